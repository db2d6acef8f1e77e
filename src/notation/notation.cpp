#include "notation/notation.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <tuple>

namespace torvin {

namespace {

constexpr int kSixteenth = 24;
constexpr int kTripletEighth = 32;
constexpr int kMaxVoices = 4;

struct NoteValue
{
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

std::vector<NotationBeat> BeatsOf(std::span<const LeadSheetMeasure> measures)
{
    std::vector<NotationBeat> beats;
    for (const LeadSheetMeasure& measure : measures) {
        const int length = measure.Ticks();
        for (int t = 0; t < length; t += kTicksPerQuarter)
            beats.push_back({measure.StartTick + t, std::min(kTicksPerQuarter, length - t), false});
    }
    return beats;
}

// The beat holding tick, or null past the last beat.
const NotationBeat* BeatAt(const std::vector<NotationBeat>& beats, int tick)
{
    auto it = std::upper_bound(beats.begin(), beats.end(), tick,
                               [](int t, const NotationBeat& b) { return t < b.Start; });
    if (it == beats.begin())
        return nullptr;
    --it;
    if (tick >= it->Start + it->Length)
        return nullptr;
    return &*it;
}

// The nearest grid point of the beat (its end included); halfway between two, the earlier one,
// or for a note's end the later one (a note played a little short keeps its written value).
int Snap(int tick, const NotationBeat& beat, bool triplet, bool end = false)
{
    const int step = triplet ? kTripletEighth : kSixteenth;
    const int offset = tick - beat.Start;
    int best = 0;
    auto consider = [&](int p) {
        const int d = std::abs(offset - p), bestD = std::abs(offset - best);
        if (d < bestD || (end && d == bestD))
            best = p;
    };
    for (int p = step; p < beat.Length; p += step)
        consider(p);
    consider(beat.Length);
    return beat.Start + best;
}

struct Group
{
    int Start;
    int End;
    std::vector<std::uint8_t> Keys;
    std::uint8_t Velocity;
};

std::vector<std::vector<Group>> Voices(const std::vector<QuantizedNote>& notes)
{
    std::vector<QuantizedNote> sorted = notes;
    std::sort(sorted.begin(), sorted.end(), [](const QuantizedNote& a, const QuantizedNote& b) {
        return std::tuple(a.Start, -a.End, a.Key) < std::tuple(b.Start, -b.End, b.Key);
    });
    std::vector<Group> groups;
    for (const QuantizedNote& note : sorted) {
        if (!groups.empty() && groups.back().Start == note.Start && groups.back().End == note.End) {
            if (groups.back().Keys.back() != note.Key)
                groups.back().Keys.push_back(note.Key);
            continue;
        }
        groups.push_back({note.Start, note.End, {note.Key}, note.Velocity});
    }
    std::vector<std::vector<Group>> voices;
    for (Group& group : groups) {
        auto free = std::find_if(voices.begin(), voices.end(), [&](const std::vector<Group>& v) {
            return v.back().End <= group.Start;
        });
        if (free != voices.end()) {
            free->push_back(std::move(group));
            continue;
        }
        if (static_cast<int>(voices.size()) < kMaxVoices) {
            voices.push_back({std::move(group)});
            continue;
        }
        // Every voice is busy: the chord that ends first makes room.
        auto first = std::min_element(voices.begin(), voices.end(),
                                      [](const std::vector<Group>& a, const std::vector<Group>& b) {
                                          return a.back().End < b.back().End;
                                      });
        Group& last = first->back();
        if (last.Start < group.Start) {
            last.End = group.Start;
            first->push_back(std::move(group));
        } else {
            // Same onset, later end: the keys join the chord there.
            for (const std::uint8_t key : group.Keys)
                if (std::find(last.Keys.begin(), last.Keys.end(), key) == last.Keys.end())
                    last.Keys.push_back(key);
            std::sort(last.Keys.begin(), last.Keys.end());
        }
    }
    return voices;
}

// Appends a stretch of one voice, from..to in ticks from the measure start, as written values.
void AppendStretch(std::vector<NotatedItem>& out, int from, int to,
                   const std::vector<std::uint8_t>& keys, std::uint8_t velocity,
                   bool tieFromPrevious, bool tieToNext, int measureStart,
                   const std::vector<NotationBeat>& beats)
{
    // Triplet beats are written beat by beat, so the stretch is cut at their bounds first.
    std::vector<std::pair<int, int>> pieces;
    int a = from;
    while (a < to) {
        int b = to;
        const NotationBeat* beat = BeatAt(beats, measureStart + a);
        if (beat) {
            const int beatEnd = beat->Start + beat->Length - measureStart;
            if (beat->Triplet)
                b = std::min(b, beatEnd);
            else
                // Up to the next triplet beat at most.
                for (const NotationBeat* next = beat; next && next->Start - measureStart < b;) {
                    if (next->Triplet) {
                        b = std::min(b, next->Start - measureStart);
                        break;
                    }
                    next = BeatAt(beats, next->Start + next->Length);
                }
        }
        pieces.emplace_back(a, b);
        a = b;
    }
    std::vector<NotatedItem> items;
    for (const auto& [start, end] : pieces) {
        const NotationBeat* beat = BeatAt(beats, measureStart + start);
        const int length = end - start;
        if (beat && beat->Triplet && length < beat->Length && length % kTripletEighth == 0) {
            NotatedItem item;
            item.Start = start;
            item.Duration = length;
            item.Type = length == kTripletEighth ? "eighth" : "quarter";
            item.Triplet = true;
            items.push_back(item);
            continue;
        }
        int at = start;
        while (at < end) {
            NotatedItem item;
            item.Start = at;
            const int left = end - at;
            const auto value = std::find_if(kValues.begin(), kValues.end(),
                                            [left](const NoteValue& v) { return v.Ticks <= left; });
            if (value == kValues.end()) {
                item.Duration = end - at;
            } else {
                item.Duration = value->Ticks;
                item.Type = value->Type;
                item.Dots = value->Dots;
            }
            at += item.Duration;
            items.push_back(item);
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        NotatedItem& item = items[i];
        item.Keys = keys;
        item.Velocity = velocity;
        if (!keys.empty()) {
            item.TieFromPrevious = i > 0 || tieFromPrevious;
            item.TieToNext = i + 1 < items.size() || tieToNext;
        }
        out.push_back(std::move(item));
    }
}

std::vector<NotatedItem> NotateVoice(const std::vector<Group>& voice,
                                     const LeadSheetMeasure& measure,
                                     const std::vector<NotationBeat>& beats,
                                     std::span<const int> restBreaks)
{
    std::vector<NotatedItem> items;
    const int start = measure.StartTick;
    const int end = start + measure.Ticks();
    // Rests from a to b (absolute ticks), cut at every break inside.
    auto rest = [&](int a, int b) {
        for (const int cut : restBreaks)
            if (cut > a && cut < b) {
                AppendStretch(items, a - start, cut - start, {}, 0, false, false, start, beats);
                a = cut;
            }
        AppendStretch(items, a - start, b - start, {}, 0, false, false, start, beats);
    };
    int at = start;
    // A voice's chords follow one another: ends rise with onsets.
    const auto first = std::partition_point(voice.begin(), voice.end(),
                                            [&](const Group& g) { return g.End <= start; });
    for (auto it = first; it != voice.end() && it->Start < end; ++it) {
        const Group& group = *it;
        const int from = std::max(group.Start, start);
        const int to = std::min(group.End, end);
        if (from > at)
            rest(at, from);
        const bool tieFrom = group.Start < start;
        const bool tieTo = group.End > end;
        AppendStretch(items, from - start, to - start, group.Keys, group.Velocity, tieFrom, tieTo,
                      start, beats);
        at = to;
    }
    const bool breaks = std::any_of(restBreaks.begin(), restBreaks.end(),
                                    [&](int cut) { return cut > start && cut < end; });
    if (at == start && !breaks) {
        NotatedItem whole;
        whole.Duration = end - start;
        whole.MeasureRest = true;
        items.push_back(whole);
        return items;
    }
    if (at < end)
        rest(at, end);
    // Tuplet brackets around the triplets of each beat.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].Triplet)
            continue;
        const NotationBeat* beat = BeatAt(beats, start + items[i].Start);
        std::size_t j = i;
        while (j + 1 < items.size() && items[j + 1].Triplet &&
               BeatAt(beats, start + items[j + 1].Start) == beat)
            ++j;
        items[i].Tuplet = TupletMark::Start;
        if (j > i)
            items[j].Tuplet = TupletMark::Stop;
        i = j;
    }
    return items;
}

} // namespace

Quantized QuantizeNotes(std::span<const LeadSheetNote> notes,
                        std::span<const LeadSheetMeasure> measures)
{
    Quantized result;
    result.Beats = BeatsOf(measures);
    std::vector<NotationBeat>& beats = result.Beats;
    std::vector<std::array<int, 2>> cost(beats.size(), {0, 0});
    auto weigh = [&](int tick) {
        const NotationBeat* beat = BeatAt(beats, tick);
        if (!beat)
            return;
        auto& c = cost[static_cast<std::size_t>(beat - beats.data())];
        c[0] += std::abs(Snap(tick, *beat, false) - tick);
        c[1] += std::abs(Snap(tick, *beat, true) - tick);
    };
    for (const LeadSheetNote& note : notes) {
        weigh(note.Start);
        weigh(note.Start + std::max(note.Duration, 1));
    }
    for (std::size_t b = 0; b < beats.size(); ++b)
        beats[b].Triplet = beats[b].Length == kTicksPerQuarter && cost[b][1] < cost[b][0];

    auto snap = [&](int tick, bool end) {
        const NotationBeat* beat = BeatAt(beats, tick);
        return beat ? Snap(tick, *beat, beat->Triplet, end) : tick;
    };
    for (const LeadSheetNote& note : notes) {
        QuantizedNote q{snap(note.Start, false),
                        snap(note.Start + std::max(note.Duration, 1), true), note.Key,
                        note.Velocity};
        if (q.End <= q.Start) {
            const NotationBeat* beat = BeatAt(beats, q.Start);
            if (beat)
                q.End = std::min(q.Start + (beat->Triplet ? kTripletEighth : kSixteenth),
                                 beat->Start + beat->Length);
            else
                q.End = q.Start + kSixteenth;
        }
        result.Notes.push_back(q);
    }
    return result;
}

std::vector<NotatedMeasure> NotatePart(std::span<const LeadSheetNote> notes,
                                       std::span<const LeadSheetMeasure> measures,
                                       std::span<const int> restBreaks)
{
    const Quantized quantized = QuantizeNotes(notes, measures);
    // Notes past the last measure have no place in it.
    std::vector<QuantizedNote> inside;
    const int end = measures.empty() ? 0 : measures.back().StartTick + measures.back().Ticks();
    for (const QuantizedNote& note : quantized.Notes)
        if (note.Start < end && note.Start >= 0)
            inside.push_back(note);
    const std::vector<std::vector<Group>> voices = Voices(inside);
    std::vector<NotatedMeasure> result;
    for (const LeadSheetMeasure& measure : measures) {
        NotatedMeasure notated;
        static const std::vector<Group> kNone;
        notated.Voices.push_back(
            NotateVoice(voices.empty() ? kNone : voices[0], measure, quantized.Beats, restBreaks));
        for (std::size_t v = 1; v < voices.size(); ++v) {
            const auto next =
                std::partition_point(voices[v].begin(), voices[v].end(),
                                     [&](const Group& g) { return g.End <= measure.StartTick; });
            const bool holds =
                next != voices[v].end() && next->Start < measure.StartTick + measure.Ticks();
            if (holds)
                notated.Voices.push_back(NotateVoice(voices[v], measure, quantized.Beats, {}));
        }
        result.push_back(std::move(notated));
    }
    return result;
}

} // namespace torvin
