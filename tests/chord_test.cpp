// Note names, chord transposition and the re-keying of a track to chord changes.
#include "midi/chord.h"
#include "midi/track.h"
#include "support/track_checks.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace torvin {
namespace {

using Lines = std::vector<std::string>;

constexpr std::uint8_t kNoBass = 255;
constexpr std::uint8_t kTransposingModes[] = {1, 2};

TEST(KeyName, PitchClassAndOctave)
{
    const struct
    {
        std::uint8_t key;
        const char* name;
    } cases[] = {{0, "C-1"},  {1, "C#-1"}, {11, "B-1"}, {12, "C0"},  {59, "B3"}, {60, "C4"},
                 {61, "C#4"}, {62, "D4"},  {63, "D#4"}, {64, "E4"},  {65, "F4"}, {66, "F#4"},
                 {67, "G4"},  {68, "G#4"}, {69, "A4"},  {70, "A#4"}, {71, "B4"}, {127, "G9"}};
    for (const auto& c : cases)
        EXPECT_EQ(KeyName(c.key), c.name) << int{c.key};
}

struct TransposeCase
{
    std::uint8_t key, mode, root, chordType, onBass, result;
};
const TransposeCase kTransposeCases[] = {
    {64, 1, 9, 6, kNoBass, 60}, // E4 over A minor: down a semitone, root down 3
    {65, 1, 0, 1, kNoBass, 64},
    {71, 1, 0, 1, kNoBass, 72},
    {67, 1, 0, 4, kNoBass, 74},
    {60, 1, 7, 0, kNoBass, 67},
    {60, 1, 8, 0, kNoBass, 56}, // roots from G# move down
    {60, 1, 11, 0, kNoBass, 59},
    {36, 2, 7, 0, kNoBass, 31},
    {36, 2, 2, 0, kNoBass, 38},
    {36, 2, 3, 0, kNoBass, 39},
    {36, 2, 4, 0, kNoBass, 28}, // bass roots from E move down
    {45, 2, 0, 6, kNoBass, 39},
    {45, 1, 0, 6, kNoBass, 43},
    // With an on-bass note the root and the tables play no part.
    {36, 2, 0, 0, 7, 31},
    {36, 2, 9, 13, 7, 31},
    {36, 2, 0, 0, 2, 38},
    {36, 2, 5, 24, 2, 38},
    // C to D# lie low in the octave and move up one; from E they stay.
    {36, 2, 0, 0, 3, 39},
    {36, 2, 0, 0, 4, 28},
    {43, 2, 0, 0, 0, 48},
    {41, 2, 0, 0, 0, 36},
    {42, 2, 0, 0, 0, 48},
    {36, 2, 0, 0, 0, 36},
    {47, 2, 0, 0, 4, 40},
    {48, 2, 0, 0, 11, 47},
    // The on-bass note counts only in mode 2.
    {36, 1, 0, 25, 7, 36},
    // Results outside 0 to 127 move by whole octaves into range.
    {3, 1, 8, 0, kNoBass, 11},
    {127, 1, 7, 4, kNoBass, 117},
    {0, 2, 4, 0, kNoBass, 4},
    {2, 1, 8, 3, kNoBass, 8},
    {0, 2, 0, 0, 7, 7},
    {127, 2, 0, 0, 11, 119},
    {124, 1, 7, 18, kNoBass, 121},
    // Chord types past the tables shift nothing; the root still moves.
    {65, 1, 2, 26, kNoBass, 67},
    {71, 1, 0, 63, kNoBass, 71},
    {65, 2, 9, 40, kNoBass, 62},
    {65, 1, 0, 255, kNoBass, 65},
    // Mode 0 (and any mode but 1 and 2) leaves the key as it is.
    {65, 0, 7, 0, kNoBass, 65},
    {65, 3, 7, 0, kNoBass, 65},
};

TEST(TransposeKey, Values)
{
    for (const auto& c : kTransposeCases) {
        SCOPED_TRACE(testing::Message()
                     << "key " << int{c.key} << " mode " << int{c.mode} << " root " << int{c.root}
                     << " type " << int{c.chordType} << " on bass " << int{c.onBass});
        EXPECT_EQ(TransposeKey(c.key, c.mode, c.root, c.chordType, c.onBass), c.result);
    }
}

TEST(TransposeKey, NoChordAndMajorSeventhOverC)
{
    for (int k = 0; k < 128; ++k) {
        const auto key = static_cast<std::uint8_t>(k);
        for (std::uint8_t mode : kTransposingModes) {
            SCOPED_TRACE(testing::Message() << "key " << k << " mode " << int{mode});
            EXPECT_EQ(TransposeKey(key, mode, 0, 25, kNoBass), key);
            EXPECT_EQ(TransposeKey(key, mode, 0, 0, kNoBass), k % 12 == 5 ? key - 1 : key);
        }
    }
}

TEST(TransposeKey, RootsAndOnBassFrom12To15ActAs0To3)
{
    for (int k = 0; k < 128; ++k) {
        const auto key = static_cast<std::uint8_t>(k);
        for (std::uint8_t mode : kTransposingModes) {
            for (std::uint8_t type = 0; type < 26; ++type) {
                for (std::uint8_t v = 12; v <= 15; ++v) {
                    const auto low = static_cast<std::uint8_t>(v - 12);
                    ASSERT_EQ(TransposeKey(key, mode, v, type, kNoBass),
                              TransposeKey(key, mode, low, type, kNoBass))
                        << k << " " << int{mode} << " " << int{type} << " root " << int{v};
                    ASSERT_EQ(TransposeKey(key, mode, 0, type, v),
                              TransposeKey(key, mode, 0, type, low))
                        << k << " " << int{mode} << " " << int{type} << " bass " << int{v};
                }
            }
        }
    }
}

TEST(TransposeKey, ChordTypesPastTheTablesActAsNoChord)
{
    for (int k = 0; k < 128; k += 5) {
        const auto key = static_cast<std::uint8_t>(k);
        for (std::uint8_t mode : kTransposingModes) {
            for (std::uint8_t root = 0; root < 12; ++root) {
                for (int type = 26; type < 256; ++type) {
                    ASSERT_EQ(
                        TransposeKey(key, mode, root, static_cast<std::uint8_t>(type), kNoBass),
                        TransposeKey(key, mode, root, 25, kNoBass))
                        << k << " " << int{mode} << " " << int{root} << " " << type;
                }
            }
        }
    }
}

// Every result lies in 0 to 127 and, for the keys 10 to 114 that the phrases use, within an
// octave and a half of the key.
TEST(TransposeKey, ResultsInRange)
{
    for (int k = 0; k < 128; ++k) {
        const auto key = static_cast<std::uint8_t>(k);
        for (std::uint8_t mode : kTransposingModes) {
            for (std::uint8_t root = 0; root < 16; ++root) {
                for (std::uint8_t type = 0; type < 64; ++type) {
                    for (int bass = 0; bass <= 16; ++bass) {
                        const auto onBass = static_cast<std::uint8_t>(bass == 16 ? 255 : bass);
                        const int result = TransposeKey(key, mode, root, type, onBass);
                        ASSERT_LE(result, 127);
                        if (k >= 10 && k <= 114) {
                            ASSERT_LE(std::abs(result - k), 18)
                                << k << " " << int{mode} << " " << int{root} << " " << int{type}
                                << " " << bass;
                        }
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// ApplyChord

// Re-keys keys 60 (C4) and 64 (E4) visibly: A minor moves E4 to C4 and C4 to A3.
constexpr std::uint8_t kA = 9, kMinor = 6;
// G major moves C4 to G4, E4 to B4.
constexpr std::uint8_t kG = 7, kMajor = 1;

TEST(ApplyChord, ModeZeroChangesNothing)
{
    TTrack track;
    track.AddNote(0, 200, 60, 255, 100);
    track.AddNote(100, 50, 64, 255, 100);
    const Lines before = DescribeEvents(track);
    track.ApplyChord(50, 0, kA, kMinor, kNoBass);
    EXPECT_EQ(DescribeEvents(track), before);
    const ChordChange changes[] = {{10, kA, kMinor, kNoBass}, {120, kG, kMajor, kNoBass}};
    track.ApplyChords(0, changes);
    EXPECT_EQ(DescribeEvents(track), before);
}

struct ApplyCase
{
    const char* name;
    std::int32_t noteStart, noteDuration, time;
    Lines expected;
};
const ApplyCase kApplyCases[] = {
    {"ends exactly at the change: kept, not split",
     0,
     48,
     48,
     {"0 note 64 v100 d48 s255", "0 end"}},
    {"starts exactly at the change: re-keyed", 48, 48, 48, {"48 note 60 v100 d48 s64", "48 end"}},
    {"starts after the change: re-keyed", 50, 10, 48, {"50 note 60 v100 d10 s64", "50 end"}},
    {"duration 0 at the change: kept", 48, 0, 48, {"48 note 64 v100 d0 s255", "48 end"}},
    {"duration 0 after the change: re-keyed", 49, 0, 48, {"49 note 60 v100 d0 s64", "49 end"}},
    {"sounds across the change: cut there",
     0,
     96,
     48,
     {"0 note 64 v100 d48 s64", "48 note 60 v100 d48 s64", "48 end"}},
    {"ends before the change", 0, 10, 48, {"0 note 64 v100 d10 s255", "0 end"}},
};

TEST(ApplyChord, OneNote)
{
    for (const auto& c : kApplyCases) {
        SCOPED_TRACE(c.name);
        TTrack track;
        track.AddNote(c.noteStart, c.noteDuration, 64, 255, 100);
        track.ApplyChord(c.time, 1, kA, kMinor, kNoBass);
        EXPECT_EQ(DescribeEvents(track), c.expected);
        CheckLinks(track);
    }
}

TEST(ApplyChord, NoteAcrossTwoChangesBecomesThree)
{
    TTrack track;
    track.AddNote(0, 300, 64, 255, 90);
    track.AddControl(100, 7, 1); // the middle piece goes after it
    track.AddNote(0, 10, 60, 255, 80);
    track.ApplyChord(100, 1, kA, kMinor, kNoBass);
    track.ApplyChord(200, 1, kG, kMajor, kNoBass);
    EXPECT_EQ(DescribeEvents(track),
              (Lines{"0 note 64 v90 d100 s64", "100 cc 7=1", "100 note 57 v80 d10 s60",
                     "100 note 60 v90 d100 s64", "200 note 71 v90 d100 s64", "200 end"}));
    CheckLinks(track);
}

TEST(ApplyChord, PiecesOfNotesCutAtOnceFollowEveryEventAtTheChangeInListOrder)
{
    // The place of each piece is searched from its own note, not from the head: it must still
    // come after everything at the change, the pieces cut before it included.
    TTrack track;
    track.AddNote(0, 100, 64, 255, 90);
    track.AddNote(0, 100, 62, 255, 91);
    track.AddNote(10, 80, 65, 255, 92);
    track.AddControl(40, 7, 1);
    track.AddNote(0, 10, 60, 255, 80);
    track.AddNote(10, 5, 67, 255, 81);
    track.ApplyChord(50, 1, kA, kMinor, kNoBass);
    EXPECT_EQ(DescribeEvents(track),
              (Lines{"0 note 64 v90 d50 s64", "0 note 62 v91 d50 s62", "10 note 65 v92 d40 s65",
                     "50 cc 7=1", "50 note 57 v80 d10 s60", "50 note 60 v90 d50 s64",
                     "50 note 57 v91 d50 s62", "50 note 62 v92 d40 s65", "60 note 64 v81 d5 s67",
                     "60 end"}));
    CheckLinks(track);
}

TEST(ApplyChord, LaterCallsDecideFromTheSourceKey)
{
    TTrack track;
    track.AddNote(0, 24, 64, 255, 100);
    track.AddNote(48, 24, 60, 255, 100);
    track.ApplyChord(0, 1, kA, kMinor, kNoBass);
    track.ApplyChord(0, 1, kG, kMajor, kNoBass);
    track.ApplyChord(48, 1, kA, kMinor, kNoBass);
    EXPECT_EQ(DescribeEvents(track),
              (Lines{"0 note 71 v100 d24 s64", "48 note 57 v100 d24 s60", "48 end"}));
    CheckLinks(track);
}

TEST(ApplyChord, BassPartWithOnBass)
{
    TTrack track;
    track.AddNote(0, 24, 36, 255, 100);
    track.AddNote(24, 24, 42, 255, 100);
    track.AddNote(24, 24, 41, 40, 100); // a recorded source key is used as it is
    track.ApplyChord(0, 2, kA, kMinor, 0);
    EXPECT_EQ(DescribeEvents(track), (Lines{"0 note 36 v100 d24 s36", "24 note 48 v100 d24 s42",
                                            "48 note 36 v100 d24 s40", "48 end"}));
}

TEST(ApplyChord, OtherEventsAreLeftAlone)
{
    TTrack track;
    auto on = std::make_unique<TNoteEvent>(0, 100, 64, 255, 100);
    on->Kind = ek_NoteOn;
    track.Append(std::move(on));
    track.AddControl(0, 7, 1);
    track.AddPitchBend(10, 0x4000);
    const Lines before = DescribeEvents(track);
    track.ApplyChord(5, 1, kA, kMinor, kNoBass);
    EXPECT_EQ(DescribeEvents(track), before);
}

// ---------------------------------------------------------------------------------------------
// ApplyChords

std::vector<ChordChange> RandomChanges(std::mt19937& random, bool increasing)
{
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    std::vector<ChordChange> changes(static_cast<std::size_t>(pick(0, 10)));
    std::int32_t time = pick(0, 2) == 0 ? 0 : pick(0, 60);
    for (auto& change : changes) {
        change.Time = time;
        change.Root = static_cast<std::uint8_t>(pick(0, 15));
        change.ChordType = static_cast<std::uint8_t>(pick(0, 30));
        change.OnBass = static_cast<std::uint8_t>(pick(0, 2) == 0 ? pick(0, 15) : 255);
        time += increasing ? (pick(0, 1) == 0 ? 12 * pick(1, 8) : pick(1, 100)) : pick(-30, 30);
        if (time < 0)
            time = 0;
    }
    return changes;
}

// ApplyChords must build exactly the track that one ApplyChord call per change builds: the
// same events in the same order with the same times, keys, durations and source keys.
void ExpectSameAsOneCallPerChange(const TTrack& original, std::uint8_t mode,
                                  const std::vector<ChordChange>& changes)
{
    auto sequential = original.Clone();
    for (const ChordChange& c : changes)
        sequential->ApplyChord(c.Time, mode, c.Root, c.ChordType, c.OnBass);
    auto together = original.Clone();
    together->ApplyChords(mode, changes);
    ASSERT_EQ(DescribeEvents(*together), DescribeEvents(*sequential));
    ASSERT_EQ(together->Tail->Time, sequential->Tail->Time);
    CheckLinks(*together);
}

TEST(ApplyChords, SameTrackAsOneCallPerChange)
{
    for (std::uint32_t seed : {1u, 2u, 3u, 20240611u}) {
        std::mt19937 random(seed);
        for (int round = 0; round < 1500; ++round) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round);
            const auto original = RandomTrack(random);
            const bool increasing = round % 5 != 0;
            const std::vector<ChordChange> changes = RandomChanges(random, increasing);
            ExpectSameAsOneCallPerChange(*original, static_cast<std::uint8_t>(round % 3), changes);
            if (HasFatalFailure())
                return;
        }
    }
}

// Changes out of time order on the grid the notes lie on, as a playing gives them when its
// measures hold more eighths than its measure length: pieces then start where other notes and
// other pieces start, and their order there must be the one the calls made.
TEST(ApplyChords, SameTrackAsOneCallPerChangeOutOfOrder)
{
    std::mt19937 random(99);
    for (int round = 0; round < 20000; ++round) {
        SCOPED_TRACE(round);
        const auto original = RandomTrack(random);
        std::vector<ChordChange> changes(random() % 12);
        for (auto& change : changes) {
            change.Time = static_cast<std::int32_t>(12 * (random() % 30));
            change.Root = static_cast<std::uint8_t>(random() % 12);
            change.ChordType = static_cast<std::uint8_t>(random() % 26);
            change.OnBass = random() % 3 == 0 ? static_cast<std::uint8_t>(random() % 12) : 255;
        }
        ExpectSameAsOneCallPerChange(*original, static_cast<std::uint8_t>(1 + round % 2), changes);
        if (HasFatalFailure())
            return;
    }
}

// Changes in time order with runs at one time, as a playing gives them when its song measures
// are longer than its pattern's: a run's changes must leave the track as its calls do.
TEST(ApplyChords, SameTrackAsOneCallPerChangeWithRepeatedTimes)
{
    std::mt19937 random(7);
    for (int round = 0; round < 6000; ++round) {
        SCOPED_TRACE(round);
        const auto original = RandomTrack(random);
        std::vector<ChordChange> changes(1 + random() % 12);
        std::int32_t time = static_cast<std::int32_t>(12 * (random() % 4));
        for (auto& change : changes) {
            change.Time = time;
            change.Root = static_cast<std::uint8_t>(random() % 16);
            change.ChordType = static_cast<std::uint8_t>(random() % 28);
            change.OnBass = random() % 3 == 0 ? static_cast<std::uint8_t>(random() % 16) : 255;
            // Repeated about every third change, sometimes three times over.
            if (random() % 3 != 0)
                time += static_cast<std::int32_t>(random() % 2 == 0 ? 12 * (1 + random() % 6)
                                                                    : 1 + random() % 50);
        }
        ExpectSameAsOneCallPerChange(*original, static_cast<std::uint8_t>(1 + round % 2), changes);
        if (HasFatalFailure())
            return;
    }
}

// G major, not A minor, from 100; A minor, not C major, from 150.
TEST(ApplyChords, LastOfChangesAtOneTimeKeysTheNotesFromThere)
{
    TTrack track;
    track.AddNote(0, 200, 64, 255, 90); // across both times
    track.AddNote(100, 50, 60, 255, 90);
    const ChordChange changes[] = {{100, kA, kMinor, kNoBass},
                                   {100, kG, kMajor, kNoBass},
                                   {150, 0, kMajor, kNoBass},
                                   {150, kA, kMinor, kNoBass}};
    track.ApplyChords(1, changes);
    EXPECT_EQ(DescribeEvents(track),
              (Lines{"0 note 64 v90 d100 s64", "100 note 67 v90 d50 s60", "100 note 71 v90 d50 s64",
                     "150 note 60 v90 d50 s64", "150 end"}));
    CheckLinks(track);
}

TEST(ApplyChords, NoteAcrossTwoChangesBecomesThree)
{
    TTrack track;
    track.AddNote(0, 300, 64, 255, 90);
    track.AddNote(250, 10, 60, 255, 90);
    const ChordChange changes[] = {{100, kA, kMinor, kNoBass}, {200, kG, kMajor, kNoBass}};
    track.ApplyChords(1, changes);
    EXPECT_EQ(DescribeEvents(track),
              (Lines{"0 note 64 v90 d100 s64", "100 note 60 v90 d100 s64",
                     "200 note 71 v90 d100 s64", "250 note 67 v90 d10 s60", "250 end"}));
    CheckLinks(track);
}

} // namespace
} // namespace torvin
