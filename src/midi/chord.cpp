#include "midi/chord.h"

#include "midi/track.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <optional>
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
    const int pitchClass = root % 12;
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
    const int pitchClass = key % 12;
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
    for (TEvent* e = Head->Next; e != Tail; e = e->Next) {
        t += e->Time;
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
}

void TTrack::ApplyChords(std::uint8_t mode, std::span<const ChordChange> changes)
{
    if (mode == 0 || changes.empty())
        return;
    for (std::size_t i = 1; i < changes.size(); ++i) {
        if (changes[i].Time <= changes[i - 1].Time) {
            ApplyChordsOutOfOrder(mode, changes);
            return;
        }
    }
    ApplyChordsInOnePass(mode, changes);
}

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
    // The distinct times in order; for each, the first call made there and the last call made
    // at it or before it.
    struct Cut
    {
        std::int32_t Time;
        std::size_t FirstCall;
        std::size_t LastUpTo;
    };
    std::vector<std::size_t> byTime(changes.size());
    for (std::size_t i = 0; i < byTime.size(); ++i)
        byTime[i] = i;
    std::stable_sort(byTime.begin(), byTime.end(), [&](std::size_t a, std::size_t b) {
        return changes[a].Time < changes[b].Time;
    });
    std::vector<Cut> cuts;
    for (const std::size_t call : byTime) {
        if (cuts.empty() || cuts.back().Time != changes[call].Time)
            cuts.push_back({changes[call].Time, call, call});
        cuts.back().LastUpTo = std::max(cuts.back().LastUpTo, call);
    }
    for (std::size_t j = 1; j < cuts.size(); ++j)
        cuts[j].LastUpTo = std::max(cuts[j].LastUpTo, cuts[j - 1].LastUpTo);

    // The chord a piece [start, end) takes, if any.
    auto chordOf = [&](std::int32_t start, std::int32_t end) -> const ChordChange* {
        auto after = std::upper_bound(cuts.begin(), cuts.end(), start,
                                      [](std::int32_t t, const Cut& c) { return t < c.Time; });
        while (after != cuts.begin() && std::prev(after)->Time >= end)
            --after;
        return after == cuts.begin() ? nullptr : &changes[std::prev(after)->LastUpTo];
    };

    struct Event
    {
        TEvent* Item;
        std::int32_t Time;
    };
    std::vector<Event> events;
    std::int32_t absTime = 0;
    for (TEvent* e = Head->Next; e != Tail; e = e->Next) {
        absTime += e->Time;
        events.push_back({e, absTime});
    }
    const std::int32_t tailTime = absTime + Tail->Time;

    // Every piece after a cut: its note (index into events), the cut it starts at, and the cut
    // where the part of its note that sounds across that one started (none: at the note).
    struct Piece
    {
        std::size_t Note;
        std::size_t Cut;
        std::optional<std::size_t> From;
        std::size_t Rank = 0; // place among the pieces of its cut
        std::unique_ptr<TNoteEvent> Made;
    };
    std::vector<Piece> pieces;
    std::vector<std::vector<std::size_t>> piecesAt(cuts.size());
    for (std::size_t n = 0; n < events.size(); ++n) {
        if (events[n].Item->Kind != ek_Note)
            continue;
        const auto& note = static_cast<const TNoteEvent&>(*events[n].Item);
        const std::int32_t start = events[n].Time;
        const std::int32_t end = start + note.Duration;
        auto j = static_cast<std::size_t>(
            std::upper_bound(cuts.begin(), cuts.end(), start,
                             [](std::int32_t t, const Cut& c) { return t < c.Time; }) -
            cuts.begin());
        // Cuts of this note so far whose first calls came before every later one's: the last
        // of them made before a cut's first call is where the note's part across that cut
        // started then.
        std::vector<std::size_t> earlier; // indices into pieces
        for (; j < cuts.size() && cuts[j].Time < end; ++j) {
            while (!earlier.empty() &&
                   cuts[pieces[earlier.back()].Cut].FirstCall > cuts[j].FirstCall)
                earlier.pop_back();
            Piece piece{n, j, std::nullopt, 0, nullptr};
            if (!earlier.empty())
                piece.From = earlier.back();
            piece.Made =
                std::make_unique<TNoteEvent>(0, 0, note.Key, note.SourceKey, note.Velocity);
            earlier.push_back(pieces.size());
            piecesAt[j].push_back(pieces.size());
            pieces.push_back(std::move(piece));
        }
    }

    // The order of the pieces of each cut, earliest cut first: by where their notes' parts
    // started, original notes before pieces at one time, then by list order or by rank.
    for (std::size_t j = 0; j < cuts.size(); ++j) {
        auto& at = piecesAt[j];
        auto key = [&](std::size_t i) {
            const Piece& piece = pieces[i];
            if (!piece.From)
                return std::tuple(events[piece.Note].Time, 0, piece.Note);
            return std::tuple(cuts[pieces[*piece.From].Cut].Time, 1, pieces[*piece.From].Rank);
        };
        std::stable_sort(at.begin(), at.end(),
                         [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
        for (std::size_t r = 0; r < at.size(); ++r)
            pieces[at[r]].Rank = r;
    }

    // Everything is made: from here on nothing can fail. Keys, durations, then the links.
    std::vector<std::int32_t> pieceEnd(pieces.size());
    for (std::size_t n = 0, i = 0; n < events.size(); ++n) {
        if (events[n].Item->Kind != ek_Note)
            continue;
        auto& note = static_cast<TNoteEvent&>(*events[n].Item);
        const std::int32_t start = events[n].Time;
        const std::int32_t end = start + note.Duration;
        if (end <= cuts.front().Time)
            continue; // no call touched it
        if (note.SourceKey == 255)
            note.SourceKey = note.Key;
        std::int32_t pieceStart = start;
        TNoteEvent* part = &note;
        auto finish = [&](std::int32_t partEnd) {
            part->Duration = partEnd - pieceStart;
            if (const ChordChange* chord = chordOf(pieceStart, partEnd))
                part->Key = TransposeKey(part->SourceKey, mode, chord->Root, chord->ChordType,
                                         chord->OnBass);
        };
        const std::uint8_t key = note.Key;
        for (; i < pieces.size() && pieces[i].Note == n; ++i) {
            const std::int32_t cut = cuts[pieces[i].Cut].Time;
            finish(cut);
            part = pieces[i].Made.get();
            part->Key = key;
            part->SourceKey = note.SourceKey;
            pieceStart = cut;
        }
        finish(end);
    }

    // Where the track ends: a piece linked after every event there was then moved the end up to it.
    std::int32_t endTime = tailTime;
    {
        std::vector<std::size_t> byCall;
        for (std::size_t j = 0; j < cuts.size(); ++j)
            if (!piecesAt[j].empty())
                byCall.push_back(j);
        std::sort(byCall.begin(), byCall.end(), [&](std::size_t a, std::size_t b) {
            return cuts[a].FirstCall < cuts[b].FirstCall;
        });
        std::int32_t latest = events.empty() ? 0 : events.back().Time;
        for (const std::size_t j : byCall) {
            if (cuts[j].Time >= latest)
                endTime = cuts[j].Time;
            latest = std::max(latest, cuts[j].Time);
        }
    }

    Head->Next = Tail;
    Tail->Prev = Head;
    std::int32_t linkedTime = 0;
    auto link = [&](std::unique_ptr<TEvent> e, std::int32_t time) {
        e->Time = time - linkedTime;
        linkedTime = time;
        LinkBefore(*Tail, std::move(e));
    };
    std::size_t n = 0;
    for (std::size_t j = 0; j <= cuts.size(); ++j) {
        // The events up to this cut's time, then its pieces.
        for (; n < events.size() && (j == cuts.size() || events[n].Time <= cuts[j].Time); ++n) {
            TEvent* e = events[n].Item;
            e->Next = nullptr;
            e->Prev = nullptr;
            link(std::unique_ptr<TEvent>(e), events[n].Time);
        }
        if (j < cuts.size())
            for (const std::size_t i : piecesAt[j])
                link(std::move(pieces[i].Made), cuts[j].Time);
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
    std::deque<Piece> pieces; // in order of Change, then of linking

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
    for (TEvent* e = Head->Next;; e = e->Next) {
        const std::int32_t t = prevTime + e->Time;
        while (!pieces.empty() && (e == Tail || changes[pieces.front().Change].Time < t)) {
            const std::size_t change = pieces.front().Change;
            const std::int32_t cut = changes[change].Time;
            while (!pieces.empty() && pieces.front().Change == change) {
                std::unique_ptr<TNoteEvent> piece = std::move(pieces.front().Note);
                pieces.pop_front();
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
}

} // namespace torvin
