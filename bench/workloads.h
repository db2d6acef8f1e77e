// Generated inputs for the benchmarks: dumps of a given number of events, and songs of a given
// number of measures played from dense four-part patterns in all seven library files.
#pragma once

#include "fixture/builders.h"

#include <filesystem>
#include <string>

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

// A song of `measures` 4/4 measures: an Intro, then Normal and Vari alternating every eight
// measures with fills between, a chord on every beat, a tempo change every sixteen measures.
inline Bytes DenseSong(int measures)
{
    Bytes stream1 = {0xF3, 0x00, 0xF4, 0x00};
    for (int m = 2; m <= measures; ++m) {
        stream1.insert(stream1.end(), {0xC0, 0x01});
        if (m % 8 == 0)
            stream1.insert(stream1.end(), {0xF3, static_cast<std::uint8_t>(m % 16 ? 3 : 4)});
    }
    stream1.insert(stream1.end(), {0xC0, 0x01, 0xF9, 0x7F});
    Bytes stream2;
    for (int beat = 0; beat < 4 * measures; ++beat) {
        stream2.insert(stream2.end(), {static_cast<std::uint8_t>(0xD0 | (beat * 5) % 12),
                                       static_cast<std::uint8_t>(beat % 25)});
        if (beat % 7 == 3)
            stream2.insert(stream2.end(), {static_cast<std::uint8_t>(0xE0 | beat % 12), 0x00});
        stream2.insert(stream2.end(), {0x80, 0x01});
    }
    Bytes stream3;
    for (int m = 1; m <= measures; m += 16) {
        stream3.insert(stream3.end(), {0xF6, 0x00, static_cast<std::uint8_t>(128 + m % 20), 3});
        stream3.insert(stream3.end(), {0x80, 0x40});
    }
    return fixture::Dump().Sequence(0, DenseTrack(400)).Song(stream1, stream2, stream3).Stream();
}

} // namespace torvin::bench
