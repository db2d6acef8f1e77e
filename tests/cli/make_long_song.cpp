// make_long_song DIR: writes SONG.EX and its seven library files into DIR, a song that takes long
// enough to convert to be stopped half way: 999 measures of a dense four-part pattern, a chord
// on every beat, and a sequence track of 100,000 notes.
#include "fixture/builders.h"

#include <cstdio>
#include <string>

using torvin::fixture::Bytes;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_long_song DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    torvin::fixture::Pattern pattern;
    pattern.LastMeasure = 3;
    for (std::size_t p = 0; p < 4; ++p) {
        torvin::fixture::SequenceCode code;
        for (int step = 0; step < 64; ++step)
            code.Note(20, 40 + (step * 5 + static_cast<int>(p) * 7) % 40, 90).Rest(24);
        pattern.Parts[p] =
            torvin::fixture::PatternPart{code.End().Code(), static_cast<std::uint8_t>(p)};
    }
    for (const char* section : {"Intro", "Normal", "Vari", "Fill1", "Fill2", "Ending", "User"})
        torvin::fixture::WriteFile(dir / (std::string(section) + ".$LB"),
                                   torvin::fixture::LibraryFile({pattern}));
    constexpr int kMeasures = 999;
    Bytes measures = {0xF4, 0x00};
    for (int m = 1; m < kMeasures; ++m)
        measures.insert(measures.end(), {0xC0, 0x01});
    measures.insert(measures.end(), {0xC0, 0x01, 0xF9, 0x7F});
    Bytes chords;
    for (int beat = 0; beat < 4 * kMeasures; ++beat)
        chords.insert(chords.end(), {static_cast<std::uint8_t>(0xD0 | beat % 12),
                                     static_cast<std::uint8_t>(beat % 25), 0x80, 0x01});
    torvin::fixture::SequenceCode melody;
    for (int i = 0; i < 100000; ++i)
        melody.Note(30, 50 + i % 30, 80).Rest(12);
    torvin::fixture::WriteFile(
        dir / "SONG.EX", torvin::fixture::ExchangeFile({}, torvin::fixture::Dump()
                                                               .Sequence(0, melody.End().Code())
                                                               .Song(measures, chords, std::nullopt)
                                                               .Stream()));
    return 0;
}
