#include "midi/chord.h"

#include "midi/track.h"

#include <array>
#include <deque>
#include <memory>
#include <utility>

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
            for (const ChordChange& change : changes)
                ApplyChord(change.Time, mode, change.Root, change.ChordType, change.OnBass);
            return;
        }
    }
    ApplyChordsInOnePass(mode, changes);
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
