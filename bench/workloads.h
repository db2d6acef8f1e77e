// Generated inputs for the benchmarks: dumps of a given number of events, and songs of a given
// number of measures played from dense four-part patterns in all seven library files.
#pragma once

#include "fixture/builders.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace torvin::bench {

using fixture::Bytes;

// One sequence track of `events` notes, controls and bends.
inline Bytes DenseTrack(int events)
{
    fixture::SequenceCode code;
    for (int i = 0; i < events; ++i) {
        if (i % 16 == 15)
            code.Control(1, i % 128);
        else if (i % 32 == 7)
            code.Bend(64 + i % 32);
        else
            code.Note(40 + i % 50, 48 + (i * 7) % 36, 60 + i % 60);
        code.Rest(i % 3 == 0 ? 0 : 24);
    }
    return code.End().Code();
}

// Four sequence tracks holding `events` events in all.
inline Bytes DenseDump(int events)
{
    fixture::Dump dump;
    for (int track = 0; track < 4; ++track)
        dump.Sequence(track, DenseTrack(events / 4));
    return dump.Stream();
}

// A dense pattern: three-note chords on every eighth in both chord parts, a bass note on every
// eighth, drums on every sixteenth: 72 notes a measure.
inline fixture::Pattern DensePattern(int number, int lastMeasure)
{
    fixture::Pattern pattern;
    pattern.Number = number;
    pattern.LastMeasure = static_cast<std::uint8_t>(lastMeasure);
    pattern.Name = "Dense" + std::to_string(number);
    const int measures = lastMeasure + 1;
    for (std::size_t p = 0; p < 4; ++p) {
        fixture::SequenceCode code;
        if (p < 2) {
            for (int step = 0; step < 8 * measures; ++step)
                code.Note(40, 60 + static_cast<int>(p) * 4, 80)
                    .Note(40, 64, 80)
                    .Note(40, 67 + step % 2 * 4, 80)
                    .Rest(48);
        } else if (p == 2) {
            for (int step = 0; step < 8 * measures; ++step)
                code.Note(44, 36 + (step * 7) % 12, 100).Rest(48);
        } else {
            for (int step = 0; step < 16 * measures; ++step)
                code.Note(12, step % 4 == 0 ? 36 : step % 4 == 2 ? 38 : 42, 90).Rest(24);
        }
        pattern.Parts[p] = fixture::PatternPart{code.End().Code(), static_cast<std::uint8_t>(p)};
    }
    return pattern;
}

// Writes the seven library files into dir.
inline void WriteDenseLibrary(const std::filesystem::path& dir)
{
    const char* sections[] = {"Intro", "Normal", "Vari", "Fill1", "Fill2", "Ending", "User"};
    for (const char* section : sections)
        fixture::WriteFile(dir / (std::string(section) + ".$LB"),
                           fixture::LibraryFile({DensePattern(0, 1), DensePattern(1, 0)}));
}

// Stream 1 of the dense song: an Intro, then Normal and Vari alternating every eight measures
// with fills between.
inline Bytes DenseMeasureStream(int measures)
{
    Bytes stream1 = {0xF3, 0x00, 0xF4, 0x00};
    for (int m = 2; m <= measures; ++m) {
        stream1.insert(stream1.end(), {0xC0, 0x01});
        if (m % 8 == 0)
            stream1.insert(stream1.end(), {0xF3, static_cast<std::uint8_t>(m % 16 ? 3 : 4)});
    }
    stream1.insert(stream1.end(), {0xC0, 0x01, 0xF9, 0x7F});
    return stream1;
}

// Stream 2: a chord on every one of `beats` beats, an on-bass note on some.
inline Bytes ChordOnEveryBeat(int beats)
{
    Bytes stream2;
    for (int beat = 0; beat < beats; ++beat) {
        stream2.insert(stream2.end(), {static_cast<std::uint8_t>(0xD0 | (beat * 5) % 12),
                                       static_cast<std::uint8_t>(beat % 25)});
        if (beat % 7 == 3)
            stream2.insert(stream2.end(), {static_cast<std::uint8_t>(0xE0 | beat % 12), 0x00});
        stream2.insert(stream2.end(), {0x80, 0x01});
    }
    return stream2;
}

// Stream 3: a tempo change every sixteen measures.
inline Bytes TempoEvery16Measures(int measures)
{
    Bytes stream3;
    for (int m = 1; m <= measures; m += 16) {
        stream3.insert(stream3.end(), {0xF6, 0x00, static_cast<std::uint8_t>(128 + m % 20), 3});
        stream3.insert(stream3.end(), {0x80, 0x40});
    }
    return stream3;
}

// A song of `measures` 4/4 measures: an Intro, then Normal and Vari alternating every eight
// measures with fills between, a chord on every beat, a tempo change every sixteen measures.
inline Bytes DenseSong(int measures)
{
    return fixture::Dump()
        .Sequence(0, DenseTrack(400))
        .Song(DenseMeasureStream(measures), ChordOnEveryBeat(4 * measures),
              TempoEvery16Measures(measures))
        .Stream();
}

// ---------------------------------------------------------------------------------------------
// Inputs that once cost far more than what they produce. Each holds the dense song's sequence
// track, chords and tempos, so that its cost per written event compares with the dense song's.

// The same notes in every measure, light enough for 255 measures of them to fit the 16-bit part
// pointers: three-note chords on every quarter in both chord parts, bass and drums on every
// eighth (40 notes a measure).
inline fixture::Pattern LongPattern(int number, int lastMeasure)
{
    fixture::Pattern pattern;
    pattern.Number = number;
    pattern.LastMeasure = static_cast<std::uint8_t>(lastMeasure);
    pattern.Name = "Long" + std::to_string(lastMeasure + 1);
    const int measures = lastMeasure + 1;
    for (std::size_t p = 0; p < 4; ++p) {
        fixture::SequenceCode code;
        if (p < 2) {
            for (int step = 0; step < 4 * measures; ++step)
                code.Note(80, 60 + static_cast<int>(p) * 4, 80)
                    .Note(80, 64, 80)
                    .Note(80, 67 + step % 2 * 4, 80)
                    .Rest(96);
        } else if (p == 2) {
            for (int step = 0; step < 8 * measures; ++step)
                code.Note(44, 36 + (step * 7) % 12, 100).Rest(48);
        } else {
            for (int step = 0; step < 8 * measures; ++step)
                code.Note(12, step % 4 == 0 ? 36 : step % 4 == 2 ? 38 : 42, 90).Rest(48);
        }
        pattern.Parts[p] = fixture::PatternPart{code.End().Code(), static_cast<std::uint8_t>(p)};
    }
    return pattern;
}

// Writes the seven library files into dir, each holding `pattern` as pattern 0.
inline void WriteLibraryOf(const std::filesystem::path& dir, const fixture::Pattern& pattern)
{
    const char* sections[] = {"Intro", "Normal", "Vari", "Fill1", "Fill2", "Ending", "User"};
    for (const char* section : sections)
        fixture::WriteFile(dir / (std::string(section) + ".$LB"), fixture::LibraryFile({pattern}));
}

// Case (a): a Normal song of `measures` measures each of which names pattern 0 again, so that
// every measure starts a new playing of it; the library's pattern is LongPattern(0, last).
inline Bytes EveryMeasureStartsAPlaying(int measures)
{
    Bytes stream1 = {0xF3, 0x01, 0xF4, 0x00};
    for (int m = 2; m <= measures; ++m)
        stream1.insert(stream1.end(), {0xC0, 0x01, 0xF4, 0x00});
    stream1.insert(stream1.end(), {0xC0, 0x01, 0xF9, 0x7F});
    return fixture::Dump()
        .Sequence(0, DenseTrack(400))
        .Song(stream1, ChordOnEveryBeat(4 * measures), TempoEvery16Measures(measures))
        .Stream();
}

// Case (b): one playing of a 4/4 pattern of `measures` measures (LongPattern(0, measures - 1))
// in a Normal song whose measures from `firstFiveFour` on are marked 5/4 (none when it is past
// the end), with a chord on every beat.
inline Bytes OnePlayingLaterMeasuresFiveFour(int measures, int firstFiveFour)
{
    Bytes stream1 = {0xF3, 0x01, 0xF4, 0x00};
    int beats = 4;
    for (int m = 2; m <= measures; ++m) {
        stream1.insert(stream1.end(), {0xC0, 0x01});
        if (m >= firstFiveFour)
            stream1.insert(stream1.end(), {0xF7, (5 - 1) << 3 | 16 / 4});
        beats += m >= firstFiveFour ? 5 : 4;
    }
    stream1.insert(stream1.end(), {0xC0, 0x01, 0xF9, 0x7F});
    return fixture::Dump()
        .Sequence(0, DenseTrack(400))
        .Song(stream1, ChordOnEveryBeat(beats), TempoEvery16Measures(measures))
        .Stream();
}

// Case (c): `blocks` song control blocks, each nine bytes long, whose streams 1 and 2 point at
// the same two regions after them: the dense song's measure stream followed by `padding` bytes
// of nothing before its end code, and its chord stream. Stream 3 is the end code right after
// the block, so that the walk goes on with the next block. Played with the dense library.
inline Bytes ManyBlocksOneFarRegion(int blocks, int padding, int measures)
{
    const Bytes sequence = fixture::Dump().Sequence(0, DenseTrack(400)).Stream();
    Bytes chords = ChordOnEveryBeat(4 * measures);
    chords.push_back(0xF2);
    Bytes region = DenseMeasureStream(measures);
    region.insert(region.end(), static_cast<std::size_t>(padding), 0x00);
    region.push_back(0xF2);

    const std::size_t blocksStart = sequence.size();
    const std::size_t chordsStart = blocksStart + 9 * static_cast<std::size_t>(blocks);
    const std::size_t regionStart = chordsStart + chords.size();
    Bytes dump = sequence;
    for (int k = 0; k < blocks; ++k) {
        const std::size_t at = dump.size();
        const std::size_t toRegion = regionStart - at;
        const std::size_t toChords = chordsStart - at;
        if (toRegion > 0xFE00)
            throw std::invalid_argument("too many blocks for 16-bit stream offsets");
        dump.insert(dump.end(),
                    {0xF0, 0x04, static_cast<std::uint8_t>(toRegion >> 8),
                     static_cast<std::uint8_t>(toRegion), static_cast<std::uint8_t>(toChords >> 8),
                     static_cast<std::uint8_t>(toChords), 0x00, 0x08, 0xF2});
    }
    dump.insert(dump.end(), chords.begin(), chords.end());
    dump.insert(dump.end(), region.begin(), region.end());
    return dump;
}

// Case (d): `blocks` song control blocks whose streams 1 and 3 are empty (both point at the
// end code right after the block), then the dense song, whose block replaces them all.
inline Bytes EmptySongBlocksThenDenseSong(int blocks, int measures)
{
    Bytes dump;
    dump.reserve(9 * static_cast<std::size_t>(blocks));
    for (int k = 0; k < blocks; ++k)
        dump.insert(dump.end(), {0xF0, 0x04, 0x00, 0x08, 0xFF, 0xFF, 0x00, 0x08, 0xF2});
    const Bytes song = DenseSong(measures);
    dump.insert(dump.end(), song.begin(), song.end());
    return dump;
}

// Case (e): one playing of a 1/16 pattern (LongNotesPattern) through 255 measures marked 16/2:
// the chord slots of each measure reach far past the pattern's 24-tick measure, so the chord
// changes go back in time, over `notes` long notes in each of the three tonal parts.
inline fixture::Pattern LongNotesPattern(int notes, int length)
{
    fixture::Pattern pattern;
    pattern.Numerator = 1;
    pattern.Denominator = 16;
    pattern.LastMeasure = 254;
    pattern.Name = "LongNote";
    fixture::SequenceCode code;
    for (int i = 0; i < notes; ++i)
        code.Note(length, 40 + i % 40, 90).Rest(1);
    code.End();
    for (std::size_t p = 0; p < 3; ++p)
        pattern.Parts[p] = fixture::PatternPart{code.Code(), static_cast<std::uint8_t>(p)};
    return pattern;
}

inline Bytes ChordChangesBackInTime()
{
    constexpr int kMeasures = 255;
    Bytes stream1 = {0xF3, 0x01, 0xF4, 0x00, 0xF7, 0x7E}; // 16/2
    for (int m = 2; m <= kMeasures; ++m)
        stream1.insert(stream1.end(), {0xC0, 0x01, 0xF7, 0x7E});
    stream1.insert(stream1.end(), {0xC0, 0x01, 0xF9, 0x7F});
    return fixture::Dump()
        .Sequence(0, DenseTrack(400))
        .Song(stream1, ChordOnEveryBeat(32 * kMeasures), TempoEvery16Measures(kMeasures))
        .Stream();
}

// ---------------------------------------------------------------------------------------------
// Every input the benchmarks measure, by a short name, written into a directory of its own as
// SONG.EX with its library (the batch as SONG0000.EX ... SONG0999.EX).

struct NamedInput
{
    const char* Name;
    const char* Description;
    void (*Write)(const std::filesystem::path& dir);
};

inline constexpr int kBatchSongs = 1000;
inline constexpr int kBatchMeasures = 8;

inline std::filesystem::path BatchSongName(int i)
{
    std::string number = std::to_string(i);
    return "SONG" + std::string(4 - std::min<std::size_t>(4, number.size()), '0') + number + ".EX";
}

inline void WriteSong(const std::filesystem::path& dir, const Bytes& dump)
{
    fixture::WriteFile(dir / "SONG.EX", fixture::ExchangeFile({}, dump));
}

inline const NamedInput kInputs[] = {
    {"dense999", "the dense 999-measure song",
     [](const std::filesystem::path& dir) {
         WriteDenseLibrary(dir);
         WriteSong(dir, DenseSong(999));
     }},
    {"dump100k", "a plain dump of 100,000 events",
     [](const std::filesystem::path& dir) { WriteSong(dir, DenseDump(100000)); }},
    {"batch", "1,000 songs of 8 dense measures",
     [](const std::filesystem::path& dir) {
         WriteDenseLibrary(dir);
         const Bytes file = fixture::ExchangeFile({}, DenseSong(kBatchMeasures));
         for (int i = 0; i < kBatchSongs; ++i)
             fixture::WriteFile(dir / BatchSongName(i), file);
     }},
    {"a-long-patterns", "(a) 999 measures, each starting a playing of a 255-measure pattern",
     [](const std::filesystem::path& dir) {
         WriteLibraryOf(dir, LongPattern(0, 254));
         WriteSong(dir, EveryMeasureStartsAPlaying(999));
     }},
    {"a-reference", "(a) beside: the same notes from a one-measure pattern",
     [](const std::filesystem::path& dir) {
         WriteLibraryOf(dir, LongPattern(0, 0));
         WriteSong(dir, EveryMeasureStartsAPlaying(999));
     }},
    {"b-five-four", "(b) one playing of a 255-measure 4/4 pattern, measures 128-255 marked 5/4",
     [](const std::filesystem::path& dir) {
         WriteLibraryOf(dir, LongPattern(0, 254));
         WriteSong(dir, OnePlayingLaterMeasuresFiveFour(255, 128));
     }},
    {"b-reference", "(b) beside: the same playing, all 4/4",
     [](const std::filesystem::path& dir) {
         WriteLibraryOf(dir, LongPattern(0, 254));
         WriteSong(dir, OnePlayingLaterMeasuresFiveFour(255, 256));
     }},
    {"c-shared-region", "(c) 5,000 song control blocks, stream 1 at one far region (264 KB file)",
     [](const std::filesystem::path& dir) {
         WriteDenseLibrary(dir);
         WriteSong(dir, ManyBlocksOneFarRegion(5000, 60000, 999));
     }},
    {"d-empty-blocks", "(d) 100,000 empty song control blocks, then the dense 999-measure song",
     [](const std::filesystem::path& dir) {
         WriteDenseLibrary(dir);
         WriteSong(dir, EmptySongBlocksThenDenseSong(100000, 999));
     }},
    {"e-chords-back", "(e) 2,000 long notes under chord changes back in time (16/2, 1/16)",
     [](const std::filesystem::path& dir) {
         WriteLibraryOf(dir, LongNotesPattern(6000, 16000));
         WriteSong(dir, ChordChangesBackInTime());
     }},
};

inline const NamedInput& FindInput(std::string_view name)
{
    for (const auto& input : kInputs)
        if (name == input.Name)
            return input;
    throw std::invalid_argument("no benchmark input named " + std::string(name));
}

} // namespace torvin::bench
