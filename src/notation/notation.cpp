/*
 * Turns played notes into written notation in two stages. QuantizeNotes picks a sixteenth or
 * triplet grid for each quarter-note beat, snaps onsets and ends to it and deals the notes out to
 * at most four voices. NotatePart then gathers each voice into chords and has a VoiceWriter cut
 * them, measure by measure, into items with a written value, ties and tuplet marks. The beats made
 * in the first stage travel with the notes to the second, so both stages must be given the same
 * measures, in ascending order. Percussion takes the same path, but on a single line and with
 * rests in place of ties.
 */
#include "notation/notation.h"

#include "notation/meter.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <tuple>

namespace torvin {

namespace {

constexpr int kSixteenth = 24;
constexpr int kEighth = 48;
constexpr int kTripletEighth = 32;
// QuantizeNotes opens no further line beyond this many, and NotatePart clamps voice numbers to it.
constexpr int kMaxVoices = 4;
// Ticks by which the triplet grid must explain a beat's onsets better than the 16th grid:
// an onset halfway between the two, or a 16th played a little late, stays straight.
constexpr int kTripletMargin = 3;

struct NoteValue
{
    // The full length with its dots counted in: 144 is a quarter of 96 with one dot.
    int Ticks;
    std::string_view Type;
    int Dots;
};

// Written values, longest first.
constexpr std::array<NoteValue, 15> kValues = {{
    {768, "breve", 0},
    {576, "whole", 1},
    {384, "whole", 0},
    {288, "half", 1},
    {192, "half", 0},
    {144, "quarter", 1},
    {96, "quarter", 0},
    {72, "eighth", 1},
    {48, "eighth", 0},
    {36, "16th", 1},
    {24, "16th", 0},
    {18, "32nd", 1},
    {12, "32nd", 0},
    {6, "64th", 0},
    {3, "128th", 0},
}};

// Three in the time of two, longest first.
constexpr std::array<NoteValue, 7> kTripletValues = {{
    {256, "whole", 0},
    {128, "half", 0},
    {64, "quarter", 0},
    {32, "eighth", 0},
    {16, "16th", 0},
    {8, "32nd", 0},
    {4, "64th", 0},
}};

// The quarter-note beats of the measures; tripletAllowed says which may take the triplet grid
// (whole quarters outside compound meters).
std::vector<NotationBeat> GridBeatsOf(std::span<const LeadSheetMeasure> measures,
                                      std::vector<bool>& tripletAllowed)
{
    // Both vectors grow in step, so an index into the beats also serves tripletAllowed.
    std::vector<NotationBeat> beats;
    for (const LeadSheetMeasure& measure : measures) {
        const int length = measure.Ticks();
        const bool compound = MetricOf(measure).Compound;
        for (int t = 0; t < length; t += kTicksPerQuarter) {
            // The last beat of a measure may fall short: 336 ticks give three beats of 96 and one
            // of 48, and the short one may not take triplets.
            const int beatLength = std::min(kTicksPerQuarter, length - t);
            beats.push_back({measure.StartTick + t, beatLength, false, false});
            tripletAllowed.push_back(!compound && beatLength == kTicksPerQuarter);
        }
    }
    return beats;
}

// The beat holding tick, or null outside the beats.
const NotationBeat* BeatAt(std::span<const NotationBeat> beats, int tick)
{
    // Needs the beats sorted by start. The search finds the first beat that begins after tick, and
    // the one before it is the only candidate. A tick on a boundary therefore belongs to the later
    // beat.
    auto it = std::upper_bound(beats.begin(), beats.end(), tick,
                               [](int t, const NotationBeat& b) { return t < b.Start; });
    if (it == beats.begin())
        return nullptr;
    --it;
    if (tick >= it->Start + it->Length)
        return nullptr;
    return &*it;
}

// The point of the beat's grid of the given step nearest to tick (the beat's end included):
// halfway between two, the earlier one, or with later the later one.
int Snap(int tick, const NotationBeat& beat, int step, bool later)
{
    // With a step of 24, an offset of 12 lies as near to 0 as to 24: it goes to 0, or with later
    // to 24.
    const int offset = tick - beat.Start;
    int best = 0;
    auto consider = [&](int p) {
        const int d = std::abs(offset - p), bestD = std::abs(offset - best);
        if (d < bestD || (later && d == bestD))
            best = p;
    };
    for (int p = step; p < beat.Length; p += step)
        consider(p);
    // The end is offered apart from the loop, because a short beat need not be a multiple of the
    // step. A result equal to the end is the start of the next beat.
    consider(beat.Length);
    return beat.Start + best;
}

// A chord of one line as the quantizer builds it.
struct LineChord
{
    // Chords in one line have strictly rising values here, which is what lets an end be limited by
    // the next onset and still leave a length above zero.
    int Start = 0;    // quantized onset
    int RawStart = 0; // as played: the earliest onset and the latest end of its notes
    int RawEnd = 0;
    // Set only when the line is complete, as it depends on the chord that follows.
    int End = 0;
    // Set when a later chord takes over this line while the notes still sound; the maximum means
    // no cut.
    int CutAt = std::numeric_limits<int>::max();
    // Indices into the notes handed to QuantizeNotes.
    std::vector<std::size_t> Notes;
};

// Where a point of a swung beat stands once the beat is written straight: its first two
// triplet eighths fill its first eighth, the third triplet eighth fills the second.
int Straightened(int tick, std::span<const NotationBeat> beats)
{
    // In a swung beat an offset of 32 becomes 24, 64 becomes 48 and 80 becomes 72. An end on the
    // beat's boundary is found as the start of the next beat and so stays where it is.
    const NotationBeat* beat = BeatAt(beats, tick);
    if (!beat || !beat->Swung || tick == beat->Start)
        return tick;
    const int offset = tick - beat->Start;
    const int longPart = 2 * kTripletEighth;
    return beat->Start +
           (offset <= longPart ? offset * 3 / 4 : kEighth + (offset - longPart) * 3 / 2);
}

} // namespace

// Works in passes that build on each other: the grid of each beat, snapped starts, lines, ends,
// swing, and last the order of the voices. Lines are compared by snapped start, ends need finished
// lines, and swing is recognised from positions on the triplet grid, so the passes cannot trade
// places.
Quantized QuantizeNotes(std::span<const LeadSheetNote> notes,
                        std::span<const LeadSheetMeasure> measures, QuantizeOptions options)
{
    Quantized result;
    std::vector<bool> tripletAllowed;
    result.Beats = GridBeatsOf(measures, tripletAllowed);
    // The vector keeps its size from here on; pointers from BeatAt and their distance from
    // beats.data() are used as indices below.
    std::vector<NotationBeat>& beats = result.Beats;

    // The grid of each beat, from the onsets in it.
    std::vector<std::array<int, 2>> cost(beats.size(), {0, 0});
    for (const LeadSheetNote& note : notes) {
        const NotationBeat* beat = BeatAt(beats, note.Start);
        if (!beat)
            continue;
        // Entry 0 sums the distances to the sixteenth grid, entry 1 those to the triplet grid.
        // Onsets at 0, 32 and 64 cost 16 on the first and nothing on the second.
        auto& c = cost[static_cast<std::size_t>(beat - beats.data())];
        c[0] += std::abs(Snap(note.Start, *beat, kSixteenth, false) - note.Start);
        c[1] += std::abs(Snap(note.Start, *beat, kTripletEighth, false) - note.Start);
    }
    // A beat the triplet grid explains only a little better follows its neighbours: a swung
    // pair played a little uneven stays swung among the others, a 16th played a little late
    // among straight beats stays straight.
    std::vector<bool> leaning(beats.size(), false);
    for (std::size_t b = 0; b < beats.size(); ++b) {
        // A single onset at 30 gives 6 - 2 = 4 and makes a triplet beat at once; one at 29 gives 5
        // - 3 = 2, which only leans. A beat without onsets has a lead of 0, so it never leans and
        // the spreading stops at it.
        const int lead = cost[b][0] - cost[b][1];
        beats[b].Triplet = tripletAllowed[b] && lead > kTripletMargin;
        leaning[b] = tripletAllowed[b] && lead > 0;
    }
    // Repeats until a pass changes nothing, since a beat set late in one pass can win over the
    // beat before it only in the next. It ends because flags are only ever set. Neighbours count
    // across barlines too.
    for (bool spread = true; spread;) {
        spread = false;
        for (std::size_t b = 0; b < beats.size(); ++b)
            if (leaning[b] && !beats[b].Triplet &&
                ((b > 0 && beats[b - 1].Triplet) ||
                 (b + 1 < beats.size() && beats[b + 1].Triplet))) {
                beats[b].Triplet = true;
                spread = true;
            }
    }
    auto gridStep = [&](const NotationBeat& beat) {
        return beat.Triplet ? kTripletEighth : kSixteenth;
    };
    // Ends use a coarser grid than onsets in straight beats, eighths instead of sixteenths, and a
    // tie goes to the later point: an end at offset 72 becomes 96, one at 70 becomes 48. An end
    // outside the beats stays as played.
    auto snapEnd = [&](int tick) {
        const NotationBeat* beat = BeatAt(beats, tick);
        return beat ? Snap(tick, *beat, beat->Triplet ? kTripletEighth : kEighth, true) : tick;
    };

    std::vector<int> starts(notes.size());
    std::vector<int> rawEnds(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const NotationBeat* beat = BeatAt(beats, notes[i].Start);
        starts[i] = beat ? Snap(notes[i].Start, *beat, gridStep(*beat), false) : notes[i].Start;
        // The end of the last beat is where the music stops: a note snapped there would stand
        // in no measure, so it takes the last point of the grid before it.
        if (beat == &beats.back() && starts[i] == beat->Start + beat->Length) {
            const int step = gridStep(*beat);
            // For a full beat this gives 95 / 24 * 24 = 72 on the straight grid and 95 / 32 * 32 =
            // 64 on the triplet grid.
            starts[i] = beat->Start + (beat->Length - 1) / step * step;
        }
        // At least one tick long, so that the raw end lies after the onset even for a duration of
        // zero.
        rawEnds[i] = notes[i].Start + std::max(notes[i].Duration, 1);
    }

    // Lines.
    std::vector<std::size_t> order(notes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Rising starts mean that the last chord of a line is the only one a new note has to be
    // compared with. Within one onset the notes that ring longest come first and open the chords.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::tuple(starts[a], -rawEnds[a], notes[a].Key) <
               std::tuple(starts[b], -rawEnds[b], notes[b].Key);
    });
    std::vector<std::vector<LineChord>> voices;
    for (const std::size_t i : order) {
        const int start = starts[i];
        const int rawStart = notes[i].Start;
        const int rawEnd = rawEnds[i];
        const LineChord chord{start, rawStart, rawEnd, 0, std::numeric_limits<int>::max(), {i}};
        // The snapped start needs no update, because a note joins only a chord with the same one.
        auto join = [&](LineChord& into) {
            into.Notes.push_back(i);
            into.RawStart = std::min(into.RawStart, rawStart);
            into.RawEnd = std::max(into.RawEnd, rawEnd);
        };
        // Drums keep to one line: hits with the same snapped onset form one chord however long
        // they ring.
        if (options.Percussion) {
            if (voices.empty())
                voices.emplace_back();
            if (!voices[0].empty() && voices[0].back().Start == start)
                join(voices[0].back());
            else
                voices[0].push_back(chord);
            continue;
        }
        // Notes struck together share a chord if their ends differ by less than an eighth: raw
        // ends of 96 and 130 join, 96 and 150 go to different lines. A line is created with its
        // first chord in it, so back() is valid.
        auto together = std::find_if(voices.begin(), voices.end(), [&](const auto& v) {
            return v.back().Start == start && std::abs(v.back().RawEnd - rawEnd) < kEighth;
        });
        if (together != voices.end()) {
            join(together->back());
            continue;
        }
        // Of the voices free by then, the one whose last chord lies nearest in pitch.
        auto free = voices.end();
        int nearest = std::numeric_limits<int>::max();
        for (auto v = voices.begin(); v != voices.end(); ++v) {
            const LineChord& last = v->back();
            // The overlap a line may have and still count as free: three quarters of the distance
            // between the onsets, at most a quarter note. With onsets 48 apart, up to 36 ticks of
            // overlap pass as legato playing; with 192 apart the limit is 96.
            const int legato = std::min(kTicksPerQuarter, 3 * (start - last.Start) / 4);
            // A line that already has a chord on this onset cannot take a second one, whatever the
            // overlap.
            if (last.Start >= start || last.RawEnd - rawStart > legato)
                continue;
            // The distance to a chord is that to its nearest key, so a melody can follow on from
            // the closest note of a wide chord. On a tie the line opened earlier wins.
            int distance = std::numeric_limits<int>::max();
            for (const std::size_t n : last.Notes)
                distance = std::min(distance, std::abs(notes[n].Key - notes[i].Key));
            if (distance < nearest) {
                nearest = distance;
                free = v;
            }
        }
        if (free != voices.end()) {
            free->push_back(chord);
            continue;
        }
        if (static_cast<int>(voices.size()) < kMaxVoices) {
            voices.push_back({chord});
            continue;
        }
        // Every voice is busy: the chord that ends first makes room.
        auto first =
            std::min_element(voices.begin(), voices.end(), [](const auto& a, const auto& b) {
                return a.back().RawEnd < b.back().RawEnd;
            });
        if (first->back().Start < start) {
            // Caps the written end of the interrupted chord at the new onset, though its notes
            // ring on.
            first->back().CutAt = start;
            first->push_back(chord);
        } else {
            // The chord has the same onset, so cutting it would leave it no length; the new note
            // joins it despite its different end.
            join(first->back());
        }
    }

    // Ends, from the next onset of the same line.
    for (std::vector<LineChord>& voice : voices)
        for (std::size_t k = 0; k < voice.size(); ++k) {
            LineChord& chord = voice[k];
            const LineChord* next = k + 1 < voice.size() ? &voice[k + 1] : nullptr;
            int end = 0;
            if (options.Percussion) {
                // A hit reaches to the next one; FirstValuesOnly later turns what exceeds its
                // first written value into rest.
                end = next ? next->Start : snapEnd(chord.RawEnd);
            } else if (next) {
                // A small gap is a matter of touch and is closed: onsets 0 and 96 with an end at
                // 80 leave 16 ticks, and the chord is written up to 96. It must also be no more
                // than half the distance between the onsets, so that a short staccato note keeps
                // its rest. Overlaps give a negative gap and close as well.
                const int gap = next->RawStart - chord.RawEnd;
                end = gap < kEighth && 2 * gap <= next->Start - chord.Start
                          ? next->Start
                          : std::min(snapEnd(chord.RawEnd), next->Start);
            } else {
                end = snapEnd(chord.RawEnd);
            }
            end = std::min(end, chord.CutAt);
            // Snapping can pull an end back to the onset: a note from 0 to 20 in a straight beat
            // ends at 0. It then gets one grid step, 24 here, but never passes its beat or the
            // next chord.
            if (end <= chord.Start) {
                const NotationBeat* beat = BeatAt(beats, chord.Start);
                end = beat ? std::min(chord.Start + gridStep(*beat), beat->Start + beat->Length)
                           : chord.Start + kSixteenth;
                if (next)
                    end = std::min(end, next->Start);
            }
            chord.End = end;
        }

    if (options.Swing) {
        // Gathered over the voices together, since a beat can be swung only as a whole.
        std::vector<std::vector<int>> onsets(beats.size());
        for (const auto& voice : voices)
            for (const LineChord& chord : voice)
                if (const NotationBeat* beat = BeatAt(beats, chord.Start))
                    onsets[static_cast<std::size_t>(beat - beats.data())].push_back(chord.Start -
                                                                                    beat->Start);
        for (std::size_t b = 0; b < beats.size(); ++b) {
            const auto& in = onsets[b];
            // Onsets at 0 and 64 make a long-short pair, and so does 64 alone. One at 32 shows
            // real triplets, and the beat keeps them.
            const bool longShort =
                std::find(in.begin(), in.end(), 2 * kTripletEighth) != in.end() &&
                std::all_of(in.begin(), in.end(),
                            [](int offset) { return offset == 0 || offset == 2 * kTripletEighth; });
            if (beats[b].Triplet && longShort) {
                beats[b].Triplet = false;
                beats[b].Swung = true;
            }
        }
        for (auto& voice : voices)
            for (LineChord& chord : voice) {
                // Ends move by the same rule as starts, so a chord that reached up to the next one
                // still does.
                chord.Start = Straightened(chord.Start, beats);
                chord.End = Straightened(chord.End, beats);
            }
    }

    // The highest line is the first voice (stems up), the lowest the last.
    std::vector<double> height(voices.size(), 0);
    // The mean key of the notes in the line, each counted once whatever its length.
    for (std::size_t v = 0; v < voices.size(); ++v) {
        int count = 0;
        for (const LineChord& chord : voices[v])
            for (const std::size_t i : chord.Notes) {
                height[v] += notes[i].Key;
                ++count;
            }
        height[v] /= std::max(count, 1);
    }
    std::vector<std::size_t> byHeight(voices.size());
    std::iota(byHeight.begin(), byHeight.end(), std::size_t{0});
    // Lines of equal height keep the order in which they were opened.
    std::stable_sort(byHeight.begin(), byHeight.end(),
                     [&](std::size_t a, std::size_t b) { return height[a] > height[b]; });

    // Filled by input index, so that entry i still belongs to notes[i]; each index sits in exactly
    // one chord.
    result.Notes.resize(notes.size());
    for (std::size_t v = 0; v < byHeight.size(); ++v)
        for (const LineChord& chord : voices[byHeight[v]])
            for (const std::size_t i : chord.Notes)
                result.Notes[i] = {chord.Start, chord.End, notes[i].Key, notes[i].Velocity,
                                   static_cast<int>(v)};
    return result;
}

namespace {

struct Group
{
    int Start;
    int End;
    // Ascending and without duplicates once NotatePart has merged the chord.
    std::vector<std::uint8_t> Keys;
    // That of the first note merged into the chord; those of the others are dropped.
    std::uint8_t Velocity;
};

// A stretch of one voice in one measure, in ticks from the measure's start.
struct Span
{
    int From;
    int To;
    // Points into the groups given to Write, which must stay in place until the items are made.
    const Group* Note; // null: a rest
    // Set when the note began in an earlier measure.
    bool TieFrom;
    // Set when the note goes on past this measure's end.
    bool TieTo;
};

// Where a voice's notes are written in triplets: a beat (eighth triplets), a half of a 4/4
// measure (quarter triplets) or a whole one (half triplets).
struct Window
{
    int Start;
    int End;
    // The spacing of the positions in the window: 32, 64 or 128 ticks, a third of its length.
    int Unit;
};

// Serves one measure and can write its voices one after another: the meter and beats stay, while
// the triplet windows are worked out anew for each voice that has something to write.
class VoiceWriter
{
public:
    VoiceWriter(const LeadSheetMeasure& measure, std::span<const NotationBeat> beats,
                bool percussion)
        : measure_(measure), metric_(MetricOf(measure)), percussion_(percussion)
    {
        const int start = measure.StartTick;
        // The beats cover the whole piece in order, so this measure's share is one run that starts
        // at the first beat not before it.
        const auto first =
            std::lower_bound(beats.begin(), beats.end(), start,
                             [](const NotationBeat& b, int tick) { return b.Start < tick; });
        for (auto beat = first; beat != beats.end() && beat->Start < start + metric_.Ticks; ++beat)
            beats_.push_back(*beat);
    }

    // Expects groups in order of time that do not overlap and that each reach into the measure. It
    // fills the measure from end to end with note and rest spans, then turns each span into
    // written values. Positions in the items count from the measure's start, while NoteStart
    // counts from the start of the piece.
    std::vector<NotatedItem> Write(std::span<const Group> groups, std::span<const int> breaks)
    {
        const int start = measure_.StartTick;
        const int length = metric_.Ticks;
        std::vector<Span> spans;
        int at = 0;
        for (const Group& group : groups) {
            const bool tieFrom = group.Start < start;
            // A drum hit that rings on into this measure is not written again.
            if (percussion_ && tieFrom)
                continue;
            const int from = std::max(group.Start, start) - start;
            const int to = std::min(group.End, start + length) - start;
            // Time since the last note that no group covers is rest. A skipped drum hit does not
            // move the mark, so its ringing ends up here too.
            if (from > at)
                spans.push_back({at, from, nullptr, false, false});
            spans.push_back(
                {from, to, &group, tieFrom, !percussion_ && group.End > start + length});
            at = to;
        }
        if (at < length)
            spans.push_back({at, length, nullptr, false, false});
        std::vector<int> cuts;
        for (const int tick : breaks)
            if (tick > start && tick < start + length)
                cuts.push_back(tick - start);
        const bool empty =
            std::none_of(spans.begin(), spans.end(), [](const Span& s) { return s.Note; });
        // One rest stands for the whole measure whatever its meter. With a break inside, the rests
        // are written out instead, so that one of them begins at the break.
        if (empty && cuts.empty()) {
            NotatedItem whole;
            whole.Duration = length;
            whole.MeasureRest = true;
            whole.NoteStart = start;
            return {whole};
        }
        // The order matters: the windows look at span starts, so rests must be cut before, and
        // FirstValuesOnly reads windows_ through Pieces and AppendValues, so they must be set
        // before it runs.
        spans = CutRests(spans, cuts);
        windows_ = Windows(spans);
        if (percussion_)
            spans = MergeRests(FirstValuesOnly(spans), cuts);

        std::vector<NotatedItem> items;
        for (const Span& span : spans) {
            const std::size_t first = items.size();
            for (const auto& [a, b] : Pieces(span))
                AppendValues(items, a, b, span.Note != nullptr);
            for (std::size_t i = first; i < items.size(); ++i) {
                NotatedItem& item = items[i];
                item.NoteStart = start + span.From;
                if (!span.Note)
                    continue;
                item.NoteStart = span.Note->Start;
                item.Keys = span.Note->Keys;
                item.Velocity = span.Note->Velocity;
                // The values of one note are tied to each other, and the outer two also across the
                // barline where the span says so. A note from 48 to 144 cut at a beat on 96 gives
                // two eighths with one tie between them.
                item.TieFromPrevious = i > first || span.TieFrom;
                item.TieToNext = i + 1 < items.size() || span.TieTo;
            }
        }
        for (const Window& window : windows_) {
            std::vector<NotatedItem*> inside;
            for (NotatedItem& item : items)
                if (item.Start >= window.Start && item.Start < window.End)
                    inside.push_back(&item);
            // A bracket needs separate first and last items, so a window with fewer gets no marks.
            if (inside.size() >= 2) {
                inside.front()->Tuplet = TupletMark::Start;
                inside.back()->Tuplet = TupletMark::Stop;
            }
        }
        return items;
    }

private:
    static std::vector<Span> CutRests(const std::vector<Span>& spans, const std::vector<int>& cuts)
    {
        std::vector<Span> out;
        for (Span span : spans) {
            if (!span.Note)
                for (const int cut : cuts)
                    if (cut > span.From && cut < span.To) {
                        out.push_back({span.From, cut, nullptr, false, false});
                        span.From = cut;
                    }
            out.push_back(span);
        }
        return out;
    }

    // Joins the rest left over from a drum hit with the one after it, so that they are written as
    // one silence. A rest that starts at a break stays separate.
    static std::vector<Span> MergeRests(const std::vector<Span>& spans,
                                        const std::vector<int>& cuts)
    {
        std::vector<Span> out;
        for (const Span& span : spans) {
            if (!span.Note && !out.empty() && !out.back().Note &&
                std::find(cuts.begin(), cuts.end(), span.From) == cuts.end())
                out.back().To = span.To;
            else
                out.push_back(span);
        }
        return out;
    }

    // A drum hit keeps its first written value; the rest of its time is rest.
    std::vector<Span> FirstValuesOnly(const std::vector<Span>& spans) const
    {
        std::vector<Span> out;
        for (Span span : spans) {
            if (span.Note) {
                std::vector<NotatedItem> values;
                const auto pieces = Pieces(span);
                // Only the first value matters: a hit from 0 to 120 becomes a quarter of 96, and
                // 96 to 120 turns into rest.
                AppendValues(values, pieces.front().first, pieces.front().second, true);
                const int end = span.From + values.front().Duration;
                if (end < span.To) {
                    out.push_back({span.From, end, span.Note, false, false});
                    span = {end, span.To, nullptr, false, false};
                }
            }
            out.push_back(span);
        }
        return out;
    }

    std::vector<Window> Windows(const std::vector<Span>& spans) const
    {
        std::vector<int> bounds;
        for (const Span& span : spans)
            bounds.push_back(span.From);
        // A window fits if at least one span starts inside it and those that do stand on its
        // thirds. In a beat, a start at 64 fits, while one at 48 rules the window out, since 48 is
        // no multiple of 32.
        auto fits = [&](const Window& w) {
            bool inner = false;
            for (const int b : bounds)
                if (b > w.Start && b < w.End) {
                    if ((b - w.Start) % w.Unit != 0)
                        return false;
                    inner = true;
                }
            return inner;
        };
        std::vector<Window> windows;
        const int length = metric_.Ticks;
        const int half = 2 * kTicksPerQuarter;
        // Spans starting at 0, 128 and 256 make half triplets over the full 384 ticks. This is
        // tried first, and if it fits no smaller window is needed.
        const Window whole{0, 2 * half, 4 * kTripletEighth};
        if (length == whole.End && fits(whole))
            return {whole};
        // At most two halves, at 0 and 192; a measure of 288 ticks has room only for the first.
        for (int s = 0; s + half <= length && s < 2 * half; s += half) {
            const Window w{s, s + half, 2 * kTripletEighth};
            if (fits(w))
                windows.push_back(w);
        }
        const int start = measure_.StartTick;
        for (const NotationBeat& beat : beats_) {
            const Window w{beat.Start - start, beat.Start - start + beat.Length, kTripletEighth};
            // A beat within a half already taken gets no window of its own, so windows never
            // overlap.
            const bool covered = std::any_of(windows.begin(), windows.end(), [&](const Window& o) {
                return o.Start <= w.Start && w.End <= o.End;
            });
            if (!covered && beat.Length == kTicksPerQuarter && fits(w))
                windows.push_back(w);
        }
        std::sort(windows.begin(), windows.end(),
                  [](const Window& a, const Window& b) { return a.Start < b.Start; });
        return windows;
    }

    const Window* WindowOf(int from, int to) const
    {
        // A stretch that crosses a window's edge lies in no window, which is why Pieces cuts at
        // the edges before it asks.
        for (const Window& w : windows_)
            if (w.Start <= from && to <= w.End)
                return &w;
        return nullptr;
    }

    // The stretches a span is written in: cut at triplet windows, then, outside them, at the
    // beats and the middle of the measure as notes and rests need.
    std::vector<std::pair<int, int>> Pieces(const Span& span) const
    {
        std::vector<int> points = {span.From, span.To};
        for (const Window& w : windows_)
            for (const int p : {w.Start, w.End})
                if (p > span.From && p < span.To)
                    points.push_back(p);
        // Two windows that touch both supply their common edge, so a piece of no length can arise;
        // AppendValues writes nothing for it.
        std::sort(points.begin(), points.end());
        std::vector<std::pair<int, int>> pieces;
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            const int a = points[i], b = points[i + 1];
            if (WindowOf(a, b)) {
                pieces.emplace_back(a, b);
                continue;
            }
            const std::vector<int> cuts = span.Note ? NoteCuts(a, b) : RestCuts(a, b);
            int from = a;
            for (const int cut : cuts) {
                pieces.emplace_back(from, cut);
                from = cut;
            }
            pieces.emplace_back(from, b);
        }
        return pieces;
    }

    // A note that starts off the beat shows the beat it reaches; from there, as one that does
    // not start the measure, it shows the middle.
    std::vector<int> NoteCuts(int a, int b) const
    {
        std::vector<int> cuts;
        // With beats every 96 ticks and the middle at 192, a note from 72 to 240 is cut at 96 and
        // 192. One that ends on or before the next beat stays whole.
        if (!metric_.OnBeat(a)) {
            const auto beat = std::upper_bound(metric_.Starts.begin(), metric_.Starts.end(), a);
            if (beat == metric_.Starts.end() || *beat >= b)
                return cuts;
            cuts.push_back(*beat);
            a = *beat;
        }
        // A note from the start of the measure may run across the middle, so that 0 to 288 can be
        // a single dotted half.
        if (a != 0 && metric_.Middle > a && metric_.Middle < b)
            cuts.push_back(metric_.Middle);
        return cuts;
    }

    // Rests go beat by beat (a half measure of them is one rest), and inside a beat by its
    // halves (a beat of three units by its thirds).
    std::vector<int> RestCuts(int a, int b) const
    {
        const int middle = metric_.Middle;
        std::vector<int> points = {a};
        for (const int beat : metric_.Starts) {
            if (beat <= a || beat >= b)
                continue;
            // A rest that fills a half skips the beats within it, but the middle itself stays a
            // cut. With beats of 96 and the middle at 192, a rest from 0 to 288 is cut only at
            // 192. A middle of 0 turns this off.
            const bool firstHalf = a == 0 && b >= middle && beat < middle;
            const bool secondHalf = a <= middle && b == metric_.Ticks && beat > middle;
            if (middle > 0 && (firstHalf || secondHalf))
                continue;
            points.push_back(beat);
        }
        points.push_back(b);
        std::vector<int> cuts;
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            const int from = points[i], to = points[i + 1];
            const int beatStart = metric_.BeatStart(from);
            const int beatLength = metric_.BeatLength(from);
            // A rest that begins on a beat and covers it needs no cut inside.
            if (from == beatStart && to - from >= beatLength)
                continue;
            // A beat of 144 with a unit of 48 splits at 48 and 96, one of 96 at 48. A rest from 24
            // to 96 in the latter thus becomes 24 to 48 and 48 to 96.
            const int parts = metric_.Unit > 0 && beatLength == 3 * metric_.Unit ? 3 : 2;
            if (beatLength % parts == 0)
                for (int p = 1; p < parts; ++p) {
                    const int inner = beatStart + p * beatLength / parts;
                    if (inner > from && inner < to)
                        cuts.push_back(inner);
                }
        }
        cuts.insert(cuts.end(), points.begin() + 1, points.end() - 1);
        std::sort(cuts.begin(), cuts.end());
        return cuts;
    }

    // Written values from a to b: triplets inside a window, else the longest value that fits,
    // dotted for notes and for the rests of compound meters.
    void AppendValues(std::vector<NotatedItem>& items, int a, int b, bool note) const
    {
        // The caller passes one piece from Pieces, which lies either wholly inside a window or
        // wholly outside them, so the answer holds for each value written here.
        const bool window = WindowOf(a, b) != nullptr;
        const bool dots = note || metric_.Compound;
        int at = a;
        while (at < b) {
            const int left = b - at;
            NotatedItem item;
            item.Start = at;
            const NoteValue* value = nullptr;
            // The plain values are all multiples of 3, so another length first needs a triplet
            // value with the same remainder. For 40 that is 16, and the 24 left over is a plain
            // 16th. The test is made again for each value.
            if (window || left % 3 != 0) {
                // What no value of the 128th grid makes is made with triplet values.
                for (const NoteValue& v : kTripletValues)
                    if (v.Ticks <= left && (window || v.Ticks % 3 == left % 3)) {
                        value = &v;
                        break;
                    }
                item.Triplet = value != nullptr;
            } else {
                for (const NoteValue& v : kValues)
                    if (v.Ticks <= left && (dots || v.Dots == 0)) {
                        value = &v;
                        break;
                    }
            }
            if (value) {
                item.Duration = value->Ticks;
                item.Type = value->Type;
                item.Dots = value->Dots;
            } else {
                // No value fits, as with 2 or 5 ticks left: the item takes the remainder without a
                // written type, which also ends the loop.
                item.Duration = left;
            }
            at += item.Duration;
            items.push_back(item);
        }
    }

    // Held by reference, so the measure must outlive the writer.
    const LeadSheetMeasure& measure_;
    MetricBeats metric_;
    bool percussion_;
    std::vector<NotationBeat> beats_;
    // Belongs to the voice being written; Write replaces it before Pieces or AppendValues reads
    // it.
    std::vector<Window> windows_;
};

} // namespace

// Rebuilds the chords from single notes, as the quantizer hands back no grouping: notes of one
// voice with the same start and end belong together. Each voice is then searched for the groups
// that reach into each measure, and a note held over a barline is given to every measure it
// touches.
std::vector<NotatedMeasure> NotatePart(const Quantized& quantized,
                                       std::span<const LeadSheetMeasure> measures,
                                       std::span<const int> restBreaks, bool percussion)
{
    const int end = measures.empty() ? 0 : measures.back().StartTick + measures.back().Ticks();
    // Chords per voice, cut at the end of the last measure.
    std::vector<std::vector<Group>> voices;
    for (const QuantizedNote& note : quantized.Notes) {
        // Notes that start outside the measures are dropped, as no measure could hold them.
        if (note.Start < 0 || note.Start >= end)
            continue;
        const auto v = static_cast<std::size_t>(std::clamp(note.Voice, 0, kMaxVoices - 1));
        if (voices.size() <= v)
            voices.resize(v + 1);
        voices[v].push_back({note.Start, std::min(note.End, end), {note.Key}, note.Velocity});
    }
    for (std::vector<Group>& voice : voices) {
        // Brings notes of one chord next to each other for the merge below; being stable, it keeps
        // their input order.
        std::stable_sort(voice.begin(), voice.end(), [](const Group& a, const Group& b) {
            return std::tie(a.Start, a.End) < std::tie(b.Start, b.End);
        });
        std::vector<Group> chords;
        for (Group& group : voice) {
            if (!chords.empty() && chords.back().Start == group.Start &&
                chords.back().End == group.End) {
                chords.back().Keys.push_back(group.Keys.front());
                continue;
            }
            chords.push_back(std::move(group));
        }
        for (Group& chord : chords) {
            std::sort(chord.Keys.begin(), chord.Keys.end());
            // The same key struck twice at once is written as one note head.
            chord.Keys.erase(std::unique(chord.Keys.begin(), chord.Keys.end()), chord.Keys.end());
        }
        voice = std::move(chords);
    }
    std::vector<NotatedMeasure> result;
    for (const LeadSheetMeasure& measure : measures) {
        NotatedMeasure notated;
        const int start = measure.StartTick;
        const int stop = start + measure.Ticks();
        VoiceWriter writer(measure, quantized.Beats, percussion);
        // Voice 1 is written even when there are no notes at all, so that each measure has at
        // least its rest.
        for (std::size_t v = 0; v < std::max<std::size_t>(voices.size(), 1); ++v) {
            std::span<const Group> inside;
            if (v < voices.size()) {
                // The binary search relies on ends rising along the voice. A group that ends
                // exactly on the barline is left to the measure before.
                const auto first =
                    std::partition_point(voices[v].begin(), voices[v].end(),
                                         [&](const Group& g) { return g.End <= start; });
                const auto last = std::partition_point(
                    first, voices[v].end(), [&](const Group& g) { return g.Start < stop; });
                inside = std::span<const Group>(voices[v].data() + (first - voices[v].begin()),
                                                static_cast<std::size_t>(last - first));
            }
            // Other voices are left out of measures where they are silent, but voices keep their
            // numbers, so a measure may hold 1 and 3.
            if (v > 0 && inside.empty())
                continue;
            // The breaks go to the first voice alone; rests in the others are not cut for them.
            notated.Voices.push_back(
                {static_cast<int>(v + 1),
                 writer.Write(inside, v == 0 ? restBreaks : std::span<const int>{})});
        }
        result.push_back(std::move(notated));
    }
    return result;
}

// Runs both stages on the same measures and with the same percussion setting, as each stage treats
// drums in its own way.
std::vector<NotatedMeasure> NotatePart(std::span<const LeadSheetNote> notes,
                                       std::span<const LeadSheetMeasure> measures,
                                       std::span<const int> restBreaks, QuantizeOptions options)
{
    return NotatePart(QuantizeNotes(notes, measures, options), measures, restBreaks,
                      options.Percussion);
}

} // namespace torvin
