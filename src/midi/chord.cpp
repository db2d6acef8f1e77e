#include "midi/chord.h"

#include "midi/track.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace torvin {

namespace {

constexpr std::array<const char*, 12> kNoteNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                    "F#", "G",  "G#", "A",  "A#", "B"};

// Row: chord type; column: pitch class of the untransposed key. The phrases are written over C.
using ShiftTable = std::array<std::array<std::int8_t, 12>, 26>;

// Chord parts (mode 1).
constexpr ShiftTable kChordShift = {{
    {{0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0}},     // M7
    {{0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1}},     // M
    {{0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, -2}},    // 6
    {{0, 0, -2, 0, 1, 0, 0, 3, 0, -2, 0, 4}},    // m7(11)
    {{0, 0, 0, 0, 0, -1, 0, 7, 0, 0, 0, 0}},     // M9
    {{0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 3}},     // add9
    {{0, 0, -2, -1, -1, 0, 0, 0, 0, -2, 0, 1}},  // m
    {{0, 0, 0, -1, -1, -2, 0, 0, 0, 0, 0, -2}},  // m6
    {{0, 0, 0, -1, -1, 0, 0, 0, 0, -2, 0, -1}},  // m7
    {{0, 0, -2, 0, -1, -2, 0, -1, 0, 1, 0, -1}}, // M7b5
    {{0, 0, 0, -1, -1, 0, 0, 0, 0, -2, 0, 0}},   // mM7
    {{0, 0, 0, 0, -1, -2, 0, 3, 0, 0, 0, 3}},    // m9
    {{0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 3}},     // m add9
    {{0, 0, -2, 0, 0, 0, 0, 0, 0, -2, 0, -1}},   // 7
    {{0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, -1}},     // 7#5
    {{0, 0, -1, 0, 0, 0, 0, 3, 0, 1, 0, 2}},     // 7b9
    {{0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 3}},      // 9
    {{0, 0, 1, 0, 0, 0, 0, 3, 0, -1, 0, 4}},     // 7#9
    {{0, 0, 0, 0, 2, 1, 0, 3, 0, 0, 0, 5}},      // 7#11
    {{0, 0, -2, 0, 0, 0, 0, 1, 0, -1, 0, -1}},   // 7(b13)
    {{0, 0, 0, 0, 0, -1, 0, 2, 0, 0, 0, -1}},    // 7(13)
    {{0, 0, -2, 0, 1, 0, 0, 0, 0, 1, 0, -1}},    // 7sus4
    {{0, 0, 0, 0, 1, 0, 0, 0, 0, -2, 0, 1}},     // sus4
    {{0, 0, 1, 0, -1, 1, 0, -1, 0, 0, 0, -2}},   // dim
    {{0, 0, 0, 0, 0, 1, 0, 1, 0, -1, 0, 1}},     // aug
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},      // no chord
}};

// Bass parts (mode 2) without an on-bass note.
constexpr ShiftTable kBassShift = {{
    {{0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0}},       // M7
    {{0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1}},       // M
    {{0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, -2}},      // 6
    {{0, 0, 0, -1, -1, 0, 0, 0, 0, 1, 0, -1}},     // m7(11)
    {{0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0}},       // M9
    {{0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1}},       // add9
    {{0, 0, 0, -1, -1, 0, 0, 0, 0, -6, 0, 1}},     // m
    {{0, 0, 0, -1, -1, 0, 0, 0, 0, 0, 0, -2}},     // m6
    {{0, 0, 0, -1, -1, 0, 0, 0, 0, 1, 0, -1}},     // m7
    {{0, 0, 1, -1, -1, 0, -1, -1, -1, 1, -1, -1}}, // M7b5
    {{0, 0, 0, -1, -1, 0, 0, 0, 0, 0, 0, 0}},      // mM7
    {{0, 0, 0, -1, -1, 0, 0, 0, 0, 1, 0, -1}},     // m9
    {{0, 0, 0, 0, -1, 0, 0, 0, 0, -2, 0, 1}},      // m add9
    {{0, 0, -2, 0, 0, 0, 0, 0, 0, 1, 0, -1}},      // 7
    {{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, -1}},       // 7#5
    {{0, 0, -1, 0, 0, 0, 0, 0, 0, 1, 0, -1}},      // 7b9
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, -1}},       // 9
    {{0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, -1}},       // 7#9
    {{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, -1}},       // 7#11
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, -1}},      // 7(b13)
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1}},       // 7(13)
    {{0, 0, -2, 0, 1, 0, 0, 0, 0, -2, 0, -1}},     // 7sus4
    {{0, 0, -2, 2, 1, 0, 0, 0, 0, -2, 0, 1}},      // sus4
    {{0, 0, -2, 0, -1, 1, 0, -1, 0, 0, 0, 1}},     // dim
    {{0, 0, 0, 0, 0, 1, 0, 1, 0, -1, 0, 1}},       // aug
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},        // no chord
}};

constexpr std::uint8_t kNoBass = 255;

// value % 12 for every byte: a look-up where the division costs a multiply and shifts, for every
// note re-keyed.
constexpr auto kPitchClassOf = [] {
    std::array<std::uint8_t, 256> classes{};
    for (std::size_t value = 0; value < classes.size(); ++value)
        classes[value] = static_cast<std::uint8_t>(value % 12);
    return classes;
}();

// Chord types past the tables shift nothing, like the last row.
int Shift(const ShiftTable& table, std::uint8_t chordType, int pitchClass)
{
    if (chordType >= table.size())
        return 0;
    return table[chordType][static_cast<std::size_t>(pitchClass)];
}

// Roots from threshold up move the phrase down by 12 - root semitones instead of up by root.
// The chord stream can give roots 12 to 15; they act as 0 to 3.
int RootMove(std::uint8_t root, int threshold)
{
    const int pitchClass = kPitchClassOf[root];
    return pitchClass < threshold ? pitchClass : pitchClass - 12;
}

std::uint8_t FoldIntoRange(int key)
{
    while (key < 0)
        key += 12;
    while (key > 127)
        key -= 12;
    return static_cast<std::uint8_t>(key);
}

} // namespace

std::string_view KeyName(std::uint8_t key)
{
    // Every listed note needs its name: made once for all 256 byte values.
    static const std::array<std::string, 256> kNames = [] {
        std::array<std::string, 256> names;
        for (std::size_t k = 0; k < names.size(); ++k)
            names[k] =
                std::string(kNoteNames[k % 12u]) + std::to_string(static_cast<int>(k / 12) - 1);
        return names;
    }();
    return kNames[key];
}

std::uint8_t TransposeKey(std::uint8_t key, std::uint8_t mode, std::uint8_t root,
                          std::uint8_t chordType, std::uint8_t onBass)
{
    const int pitchClass = kPitchClassOf[key];
    switch (mode) {
    case 1:
        return FoldIntoRange(key + Shift(kChordShift, chordType, pitchClass) + RootMove(root, 8));
    case 2: {
        if (onBass == kNoBass)
            return FoldIntoRange(key + Shift(kBassShift, chordType, pitchClass) +
                                 RootMove(root, 4));
        // The bass note keeps to the key's own octave, moved up one when the bass lies low in
        // the octave (C to D#) and again when the key lies in the upper half (F# to B).
        const int bass = onBass % 12; // 12 to 15 act as 0 to 3, as for the root
        int octave = key / 12 - 1;
        if (bass <= 3)
            ++octave;
        if (pitchClass >= 6)
            ++octave;
        return FoldIntoRange(12 * octave + bass);
    }
    default:
        return key;
    }
}

void TTrack::ApplyChord(std::int32_t time, std::uint8_t mode, std::uint8_t root,
                        std::uint8_t chordType, std::uint8_t onBass)
{
    if (mode == 0)
        return;
    std::int32_t t = 0;
    std::uint64_t visits = 0;
    for (TEvent* e = Head->Next; e != Tail; e = e->Next) {
        t += e->Time;
        ++visits;
        if (t + e->Duration <= time || e->Kind != ek_Note)
            continue;
        auto& note = static_cast<TNoteEvent&>(*e);
        if (note.SourceKey == 255)
            note.SourceKey = note.Key;
        if (t < time) {
            // The part from time on lands after every event at time, so this walk still
            // reaches it and re-keys it below. The search for its place starts at the note:
            // from the head it would cost a walk of the list for every note cut.
            InsertFrom(note, t, time,
                       std::make_unique<TNoteEvent>(0, t + note.Duration - time, note.Key,
                                                    note.SourceKey, note.Velocity));
            note.Duration = time - t;
        } else {
            note.Key = TransposeKey(note.SourceKey, mode, root, chordType, onBass);
        }
    }
    CountTrackVisits(visits);
}

void TTrack::ApplyChords(std::uint8_t mode, std::span<const ChordChange> changes)
{
    if (mode == 0 || changes.empty())
        return;
#ifdef TORVIN_TEST_ONE_WALK_PER_CHORD
    // The walk of the whole track for every change that one pass replaces: built only to show
    // that the Bounded tests catch such a walk (cmake
    // -DCMAKE_CXX_FLAGS=-DTORVIN_TEST_ONE_WALK_PER_CHORD).
    for (const ChordChange& change : changes)
        ApplyChord(change.Time, mode, change.Root, change.ChordType, change.OnBass);
    return;
#endif
    bool repeats = false; // a time the change before has too
    for (std::size_t i = 1; i < changes.size(); ++i) {
        if (changes[i].Time < changes[i - 1].Time) {
            ApplyChordsOutOfOrder(mode, changes);
            return;
        }
        repeats = repeats || changes[i].Time == changes[i - 1].Time;
    }
    if (!repeats) {
        ApplyChordsInOnePass(mode, changes);
        return;
    }
    // A call at the time of the call right before it cuts nothing (that one left no note
    // sounding across the time) and re-keys the very notes it re-keyed, from their source keys:
    // of a run of changes at one time, only the last one's chord is left. A playing whose song
    // measures are longer than its pattern's gives such runs at the pattern's measure starts.
    std::vector<ChordChange> lastAtEachTime;
    lastAtEachTime.reserve(changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i)
        if (i + 1 == changes.size() || changes[i + 1].Time != changes[i].Time)
            lastAtEachTime.push_back(changes[i]);
    ApplyChordsInOnePass(mode, lastAtEachTime);
}

namespace {

// The plan of ApplyChords for changes out of time order (see ApplyChordsOutOfOrder).
class OutOfOrderChords
{
public:
    struct Event
    {
        TEvent* Item;
        std::int32_t Time; // absolute
    };
    // A piece after a cut: its note (index into the events), the cut it starts at, and the
    // piece of its note whose start the part across that cut had when the cut was made (none:
    // the note's own start).
    // Indices of 32 bits: a piece costs 16 bytes while the plan is made, and a track holds far
    // fewer than 2^31 events.
    struct Piece
    {
        std::uint32_t Note;
        std::uint32_t Cut;
        std::uint32_t From = kNone;
        std::uint32_t Rank = 0; // place among the pieces of its cut
    };
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    struct Cut
    {
        std::int32_t Time;
        std::size_t FirstCall; // the first call made at this time
        std::size_t LastUpTo;  // the last call made at this time or before it
    };

    // What a note or a piece's note becomes.
    struct NoteValues
    {
        std::int32_t Duration = 0;
        std::uint8_t Key = 0;
        std::uint8_t SourceKey = 0;
        std::uint8_t Velocity = 0;
        bool Changed = false;
    };

    // Makes every piece's note, so that nothing fails after it; the track is not touched.
    OutOfOrderChords(std::uint8_t mode, std::span<const ChordChange> changes,
                     std::vector<Event> events)
        : changes_(changes), events_(std::move(events))
    {
        MakeCuts();
        MakePieces();
        OrderPieces();
        std::vector<NoteValues> pieceValues = WorkOutNotes(mode);
        // The pieces are done with before their notes are made: the notes take 48 bytes
        // each, and the pieces would add 20 more.
        std::vector<Piece>().swap(pieces_);
        std::vector<std::uint32_t>().swap(byCut_);
        for (const NoteValues& v : pieceValues)
            made_.Append(
                std::make_unique<TNoteEvent>(0, v.Duration, v.Key, v.SourceKey, v.Velocity));
    }

    const std::vector<Cut>& Cuts() const { return cuts_; }
    const std::vector<Event>& Events() const { return events_; }
    std::size_t PieceCount(std::size_t cut) const { return cutStart_[cut + 1] - cutStart_[cut]; }
    // The next piece's note, in the order of linking: cut after cut, each cut's in its order.
    std::unique_ptr<TEvent> TakeMade() { return made_.Unlink(*made_.Head->Next); }

    // Puts the keys and durations worked out into the notes. Nothing fails.
    void Rekey()
    {
        for (std::size_t n = 0; n < events_.size(); ++n) {
            if (!noteValues_[n].Changed)
                continue;
            auto& note = static_cast<TNoteEvent&>(*events_[n].Item);
            note.Duration = noteValues_[n].Duration;
            note.Key = noteValues_[n].Key;
            note.SourceKey = noteValues_[n].SourceKey;
        }
    }

    // Where the track ends: a piece linked after every event there was then moved the end up to
    // it.
    std::int32_t EndTime(std::int32_t tailTime) const
    {
        std::vector<std::size_t> byCall;
        for (std::size_t j = 0; j < cuts_.size(); ++j)
            if (PieceCount(j) > 0)
                byCall.push_back(j);
        std::sort(byCall.begin(), byCall.end(), [&](std::size_t a, std::size_t b) {
            return cuts_[a].FirstCall < cuts_[b].FirstCall;
        });
        std::int32_t endTime = tailTime;
        std::int32_t latest = events_.empty() ? 0 : events_.back().Time;
        for (const std::size_t j : byCall) {
            if (cuts_[j].Time >= latest)
                endTime = cuts_[j].Time;
            latest = std::max(latest, cuts_[j].Time);
        }
        return endTime;
    }

private:
    std::span<const std::uint32_t> PiecesAt(std::size_t cut) const
    {
        return std::span(byCut_).subspan(cutStart_[cut], PieceCount(cut));
    }

    // Keys and durations of the notes (into noteValues_) and of the pieces' notes (returned,
    // in the order of linking).
    std::vector<NoteValues> WorkOutNotes(std::uint8_t mode)
    {
        std::vector<NoteValues> pieceValues(byCut_.size());
        noteValues_.resize(events_.size());
        CutCursor noteCuts(cuts_);
        for (std::size_t n = 0, i = 0; n < events_.size(); ++n) {
            if (events_[n].Item->Kind != ek_Note)
                continue;
            const auto& note = static_cast<const TNoteEvent&>(*events_[n].Item);
            const std::int32_t start = events_[n].Time;
            const std::int32_t end = start + note.Duration;
            if (end <= cuts_.front().Time)
                continue; // no call touched it
            const std::uint8_t sourceKey = note.SourceKey == 255 ? note.Key : note.SourceKey;
            std::int32_t pieceStart = start;
            std::size_t pieceCuts = noteCuts.After(start); // the first cut later than pieceStart
            NoteValues* part = &noteValues_[n];
            auto finish = [&](std::int32_t partEnd) {
                part->Duration = partEnd - pieceStart;
                if (const ChordChange* chord = ChordOf(pieceCuts, partEnd))
                    part->Key =
                        TransposeKey(sourceKey, mode, chord->Root, chord->ChordType, chord->OnBass);
            };
            *part = {note.Duration, note.Key, sourceKey, note.Velocity, true};
            for (; i < pieces_.size() && pieces_[i].Note == n; ++i) {
                const std::int32_t cut = cuts_[pieces_[i].Cut].Time;
                finish(cut);
                part = &pieceValues[cutStart_[pieces_[i].Cut] + pieces_[i].Rank];
                *part = {0, note.Key, sourceKey, note.Velocity, true};
                pieceStart = cut;
                pieceCuts = std::size_t{pieces_[i].Cut} + 1; // cut times are distinct
            }
            finish(end);
        }
        return pieceValues;
    }

    // The first cut later than time.
    static std::size_t CutAfter(const std::vector<Cut>& cuts, std::int32_t time)
    {
        return static_cast<std::size_t>(
            std::upper_bound(cuts.begin(), cuts.end(), time,
                             [](std::int32_t t, const Cut& c) { return t < c.Time; }) -
            cuts.begin());
    }
    // CutAfter for the notes in list order: their start times seldom go back, so the answer
    // mostly moves forward a cut or two from the last one.
    class CutCursor
    {
    public:
        explicit CutCursor(const std::vector<Cut>& cuts) : cuts_(cuts) {}
        std::size_t After(std::int32_t time)
        {
            if (time < last_)
                after_ = CutAfter(cuts_, time);
            else
                while (after_ < cuts_.size() && cuts_[after_].Time <= time)
                    ++after_;
            last_ = time;
            return after_;
        }

    private:
        const std::vector<Cut>& cuts_;
        std::size_t after_ = 0;
        std::int32_t last_ = std::numeric_limits<std::int32_t>::min();
    };

    // The distinct times in order, each with its first call and the last call up to it.
    void MakeCuts()
    {
        std::vector<std::size_t> byTime(changes_.size());
        for (std::size_t i = 0; i < byTime.size(); ++i)
            byTime[i] = i;
        std::stable_sort(byTime.begin(), byTime.end(), [&](std::size_t a, std::size_t b) {
            return changes_[a].Time < changes_[b].Time;
        });
        for (const std::size_t call : byTime) {
            if (cuts_.empty() || cuts_.back().Time != changes_[call].Time)
                cuts_.push_back({changes_[call].Time, call, call});
            cuts_.back().LastUpTo = std::max(cuts_.back().LastUpTo, call);
        }
        for (std::size_t j = 1; j < cuts_.size(); ++j)
            cuts_[j].LastUpTo = std::max(cuts_[j].LastUpTo, cuts_[j - 1].LastUpTo);
    }

    // The first cut at or after time.
    std::size_t CutFrom(std::int32_t time) const
    {
        return static_cast<std::size_t>(
            std::lower_bound(cuts_.begin(), cuts_.end(), time,
                             [](const Cut& c, std::int32_t t) { return c.Time < t; }) -
            cuts_.begin());
    }

    // A piece for every cut strictly inside a note, its note still to be made. The pieces are
    // counted first, each cut's with them, so that every list is made at its size.
    void MakePieces()
    {
        std::vector<std::size_t> perCut(cuts_.size() + 1);
        std::size_t count = 0;
        {
            CutCursor noteCuts(cuts_);
            for (const Event& event : events_) {
                if (event.Item->Kind != ek_Note)
                    continue;
                const std::size_t first = noteCuts.After(event.Time);
                const std::size_t end =
                    std::max(first, CutFrom(event.Time +
                                            static_cast<const TNoteEvent&>(*event.Item).Duration));
                ++perCut[first];
                --perCut[end];
                count += end - first;
            }
        }
        cutStart_.assign(cuts_.size() + 1, 0);
        for (std::size_t j = 0, open = 0; j < cuts_.size(); ++j) {
            open += perCut[j];
            cutStart_[j + 1] = cutStart_[j] + open;
        }
        pieces_.reserve(count);
        byCut_.resize(count);
        std::vector<std::size_t> filled(cutStart_.begin(), cutStart_.end() - 1);

        std::vector<std::uint32_t> earlier; // indices into pieces_
        CutCursor noteCuts(cuts_);
        for (std::size_t n = 0; n < events_.size(); ++n) {
            if (events_[n].Item->Kind != ek_Note)
                continue;
            const auto& note = static_cast<const TNoteEvent&>(*events_[n].Item);
            const std::int32_t end = events_[n].Time + note.Duration;
            // The note's cuts so far whose first calls came before every later one's: the last
            // of them made before a cut's first call is where the note's part across that cut
            // started then.
            earlier.clear();
            for (std::size_t j = noteCuts.After(events_[n].Time);
                 j < cuts_.size() && cuts_[j].Time < end; ++j) {
                while (!earlier.empty() &&
                       cuts_[pieces_[earlier.back()].Cut].FirstCall > cuts_[j].FirstCall)
                    earlier.pop_back();
                const auto index = static_cast<std::uint32_t>(pieces_.size());
                pieces_.push_back({static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(j),
                                   earlier.empty() ? kNone : earlier.back(), 0});
                earlier.push_back(index);
                byCut_[filled[j]++] = index;
            }
        }
    }

    // The order of the pieces of each cut, earliest cut first: by where their notes' parts
    // started, original notes before pieces at one time, then by list order or by rank. No
    // two pieces of a cut share a place in that order (a note has one piece at a cut; the
    // pieces they come from lie at distinct cuts or have distinct ranks at one), so the order
    // is a plain sort by one number per piece.
    void OrderPieces()
    {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
        for (std::size_t j = 0; j < cuts_.size(); ++j) {
            keyed.clear();
            for (const std::uint32_t i : PiecesAt(j)) {
                const Piece& piece = pieces_[i];
                const bool fromPiece = piece.From != kNone;
                const std::int32_t start =
                    fromPiece ? cuts_[pieces_[piece.From].Cut].Time : events_[piece.Note].Time;
                const std::uint32_t then = fromPiece ? pieces_[piece.From].Rank : piece.Note;
                keyed.emplace_back(OrderKey(start, fromPiece, then), i);
            }
            if (!std::is_sorted(keyed.begin(), keyed.end()))
                std::sort(keyed.begin(), keyed.end());
            for (std::size_t r = 0; r < keyed.size(); ++r) {
                byCut_[cutStart_[j] + r] = keyed[r].second;
                pieces_[keyed[r].second].Rank = static_cast<std::uint32_t>(r);
            }
        }
    }

    // (start, fromPiece, then) in the order of the tuple, as one number: the time with its
    // sign bit flipped, then a bit, then 31 bits of index.
    static std::uint64_t OrderKey(std::int32_t start, bool fromPiece, std::uint32_t then)
    {
        const std::uint32_t time = static_cast<std::uint32_t>(start) ^ 0x80000000u;
        return std::uint64_t{time} << 32 | std::uint64_t{fromPiece} << 31 | then;
    }

    // The chord a piece [start, end) takes: that of the last call made at a time up to start
    // and before end; null when there is none. after: the first cut later than start.
    const ChordChange* ChordOf(std::size_t after, std::int32_t end) const
    {
        while (after > 0 && cuts_[after - 1].Time >= end)
            --after;
        return after == 0 ? nullptr : &changes_[cuts_[after - 1].LastUpTo];
    }

    std::span<const ChordChange> changes_;
    std::vector<Event> events_;
    std::vector<Cut> cuts_;
    std::vector<Piece> pieces_;
    // The pieces of cut j, by index, are byCut_[cutStart_[j]] up to byCut_[cutStart_[j + 1]].
    std::vector<std::uint32_t> byCut_;
    std::vector<std::size_t> cutStart_;
    std::vector<NoteValues> noteValues_; // by event
    // The pieces' notes, waiting in the order of linking, made in that order so that the walks
    // of the finished track go through memory front to back.
    TTrack made_;
};

} // namespace

// What one ApplyChord call per change, in the given order, makes of the track, worked out at
// once:
// - every note is cut at each distinct change time strictly inside it;
// - a piece starting at s (ending at e) takes the chord of the last call, in call order, made
//   at a time T with T <= s and T < e, and keeps its key when there is none;
// - the pieces starting at T are linked by the first call made at T, after every event at T
//   that is there already, in the list order that their notes had at that moment. A note's
//   part that sounds across T then started where the note did, or at its latest cut made by a
//   call before that one; pieces made at one time keep the order they were made in.
void TTrack::ApplyChordsOutOfOrder(std::uint8_t mode, std::span<const ChordChange> changes)
{
    std::vector<OutOfOrderChords::Event> events;
    std::int32_t absTime = 0;
    for (TEvent* e = Head->Next; e != Tail; e = e->Next) {
        absTime += e->Time;
        events.push_back({e, absTime});
    }
    CountTrackVisits(events.size());
    const std::int32_t tailTime = absTime + Tail->Time;
    // Every piece is made before a link is touched, so that running out of memory leaves the
    // track as it was.
    OutOfOrderChords plan(mode, changes, std::move(events));
    plan.Rekey();
    const std::int32_t endTime = plan.EndTime(tailTime);

    // The events up to each cut's time, then the cut's pieces.
    Head->Next = Tail;
    Tail->Prev = Head;
    std::int32_t linkedTime = 0;
    auto link = [&](std::unique_ptr<TEvent> e, std::int32_t time) {
        e->Time = time - linkedTime;
        linkedTime = time;
        LinkBefore(*Tail, std::move(e));
    };
    const auto& cuts = plan.Cuts();
    const auto& all = plan.Events();
    std::size_t n = 0;
    for (std::size_t j = 0; j <= cuts.size(); ++j) {
        for (; n < all.size() && (j == cuts.size() || all[n].Time <= cuts[j].Time); ++n) {
            TEvent* e = all[n].Item;
            e->Next = nullptr;
            e->Prev = nullptr;
            link(std::unique_ptr<TEvent>(e), all[n].Time);
        }
        if (j < cuts.size())
            for (std::size_t k = plan.PieceCount(j); k > 0; --k)
                link(plan.TakeMade(), cuts[j].Time);
    }
    Tail->Time = endTime - linkedTime;
}

// With change times strictly increasing, one ApplyChord call per change gives every note the
// key of the last change that lies at or before its start and before its end, and cuts it at
// every change strictly inside it. A call at time T leaves no note sounding across T, so the
// later calls never touch what lies before T. The piece cut off at a change lands after every
// event at the change's time, in the order in which that call met the notes it comes from,
// which is list order. So one sweep in list order can hold the pieces back until it passes the
// change's time, link them there, and then treat them like any other note.
void TTrack::ApplyChordsInOnePass(std::uint8_t mode, std::span<const ChordChange> changes)
{
    struct Piece
    {
        std::unique_ptr<TNoteEvent> Note;
        std::size_t Change; // index of the change it starts at
    };
    // In order of Change, then of linking; the ones before `linked` are in the list. Most
    // playings cut no note, and then nothing is allocated.
    std::vector<Piece> pieces;
    std::size_t linked = 0;
    auto waiting = [&] { return linked < pieces.size(); };

    // start: absolute time of note; changesUpTo: how many changes lie at or before start.
    auto rekey = [&](TNoteEvent& note, std::int32_t start, std::size_t changesUpTo) {
        const std::int32_t end = start + note.Duration;
        if (end <= changes.front().Time)
            return;
        if (note.SourceKey == 255)
            note.SourceKey = note.Key;
        std::size_t keyChange = changesUpTo;
        while (keyChange > 0 && changes[keyChange - 1].Time >= end)
            --keyChange;
        if (keyChange > 0) {
            const ChordChange& chord = changes[keyChange - 1];
            note.Key =
                TransposeKey(note.SourceKey, mode, chord.Root, chord.ChordType, chord.OnBass);
        }
        if (changesUpTo < changes.size() && changes[changesUpTo].Time < end) {
            const std::int32_t cut = changes[changesUpTo].Time;
            auto piece =
                std::make_unique<TNoteEvent>(0, end - cut, note.Key, note.SourceKey, note.Velocity);
            note.Duration = cut - start;
            pieces.push_back({std::move(piece), changesUpTo});
        }
    };

    TEvent* prev = Head;
    std::int32_t prevTime = 0;
    std::size_t changesUpTo = 0;
    std::uint64_t visits = 0;
    for (TEvent* e = Head->Next;; e = e->Next) {
        const std::int32_t t = prevTime + e->Time;
        ++visits;
        while (waiting() && (e == Tail || changes[pieces[linked].Change].Time < t)) {
            const std::size_t change = pieces[linked].Change;
            const std::int32_t cut = changes[change].Time;
            while (waiting() && pieces[linked].Change == change) {
                std::unique_ptr<TNoteEvent> piece = std::move(pieces[linked++].Note);
                auto& note =
                    static_cast<TNoteEvent&>(*InsertFrom(*prev, prevTime, cut, std::move(piece)));
                prev = &note;
                prevTime = cut;
                rekey(note, cut, change + 1);
            }
        }
        if (e == Tail)
            break;
        while (changesUpTo < changes.size() && changes[changesUpTo].Time <= t)
            ++changesUpTo;
        if (e->Kind == ek_Note)
            rekey(static_cast<TNoteEvent&>(*e), t, changesUpTo);
        prev = e;
        prevTime = t;
    }
    CountTrackVisits(visits);
}

} // namespace torvin
