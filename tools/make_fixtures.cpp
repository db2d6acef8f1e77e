// Writes a set of exchange files and a pattern library into a directory: the files that the
// independent-reader checks convert, and the fuzzer's seed corpus.
//
//   make_fixtures DIR

#include "fixture/builders.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace torvin::fixture;

Bytes EveryCommandKind()
{
    return SequenceCode()
        .Program(5)
        .Control(7, 100)
        .Note(48, 60, 100)
        .Rest(48)
        .Note(200, 64, 90) // 0xD0 form
        .Rest(24)
        .Bend(0x50)
        .Rest(40)                      // 0xA0 form
        .Note(3000, 67, 80)            // 0xE0 form
        .Raw({0x00, 0xF5, 0xFD, 0xFF}) // ignored bytes
        .Note(5, 72, 0)                // a silent note
        .Rest(96)
        .Bend(0xFE) // a high byte above 127
        .Note(96, 60, 70)
        .Note(96, 60, 70) // the same key struck twice at once
        .Rest(96)
        .End()
        .Code();
}

Bytes Melody(int base)
{
    SequenceCode code;
    const int steps[] = {0, 2, 4, 5, 7, 5, 4, 2};
    for (int bar = 0; bar < 4; ++bar)
        for (int step : steps)
            code.Note(44, base + step + (bar % 2) * 12, 90).Rest(48);
    return code.End().Code();
}

PatternPart Part(Bytes code, std::uint8_t program)
{
    return PatternPart{std::move(code), program};
}

Pattern Groove(int number, std::uint8_t numerator, std::uint8_t denominator,
               std::uint8_t lastMeasure, const std::string& name)
{
    const int beats = numerator * 4 / denominator;
    const int measures = lastMeasure + 1;
    SequenceCode chord1, chord2, bass, drums;
    for (int m = 0; m < measures; ++m)
        for (int b = 0; b < beats; ++b) {
            chord1.Note(90, 64, 80).Note(90, 67, 80).Note(90, 71, 80).Rest(96);
            chord2.Note(40, 60, 70).Rest(48).Note(40, 65, 70).Rest(48);
            bass.Note(90, b % 2 ? 43 : 36, 100).Rest(96);
            drums.Note(10, b % 2 ? 38 : 36, 110)
                .Note(10, 42, 80)
                .Rest(48)
                .Note(10, 42, 60)
                .Rest(48);
        }
    Pattern pattern;
    pattern.Number = number;
    pattern.Numerator = numerator;
    pattern.Denominator = denominator;
    pattern.LastMeasure = lastMeasure;
    pattern.Name = name;
    pattern.Parts = {Part(chord1.End().Code(), 0), Part(chord2.End().Code(), 48),
                     Part(bass.End().Code(), 33), Part(drums.End().Code(), 0)};
    return pattern;
}

void Write(const std::filesystem::path& dir, const std::string& name, const Info& info,
           const Bytes& dump)
{
    WriteFile(dir / (name + ".EX"), ExchangeFile(info, dump));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fixtures DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);

    // The pattern library: every section but User, one pattern missing its bass part.
    Pattern noBass = Groove(1, 3, 4, 0, "Waltz   ");
    noBass.Parts[2].reset();
    WriteFile(dir / "Intro.$LB", LibraryFile({Groove(0, 4, 4, 1, "Intro 44")}));
    WriteFile(dir / "Normal.$LB", LibraryFile({Groove(0, 4, 4, 1, "Pop8Beat"), noBass}));
    WriteFile(dir / "Vari.$LB", LibraryFile({Groove(0, 4, 4, 0, "Pop8Var ")}));
    WriteFile(dir / "Fill1.$LB", LibraryFile({Groove(0, 4, 4, 0, "Fill A  ")}));
    WriteFile(dir / "Fill2.$LB", LibraryFile({Groove(0, 4, 4, 0, "Fill B  ")}));
    WriteFile(dir / "Ending.$LB", LibraryFile({Groove(0, 4, 4, 1, "Ending  ")}));

    Info info;
    Write(dir, "PLAIN", info, {});
    Write(dir, "TRACKS", info,
          Dump()
              .Sequence(0, EveryCommandKind())
              .Sequence(1, Melody(60))
              .Sequence(2, Melody(48))
              .Sequence(3, SequenceCode().End().Code())
              .Stream());
    Write(dir, "REPEATED", info,
          Dump().Sequence(0, Melody(60)).Sequence(5, Melody(62)).Sequence(0, Melody(64)).Stream());

    // A song: Intro, Normal with a repeat, Fill1 into Vari, a 3/4 pattern, Ending.
    const Bytes measures = {
        0xF3, 0x00, 0xF4, 0x00, // measure 1: Intro pattern 0
        0xC0, 0x02,             // to measure 3 (Normal follows the Intro by itself)
        0xF9, 0x00,             // repeat start on measure 3
        0xC0, 0x02,             // measure 5
        0xF9, 0x01,             // repeat end: measures 3 and 4 once more
        0xF3, 0x03,             // Fill1, then Vari by itself
        0xC0, 0x02,             // measure 7
        0xF3, 0x01, 0xF4, 0x01, // the 3/4 Normal pattern without bass
        0xC0, 0x02,             // measure 9
        0xF3, 0x05, 0xF4, 0x00, // Ending
    };
    const Bytes chords = {
        0xD0, 0x01, 0x80, 0x04, // C, measure 2
        0xD9, 0x06, 0x80, 0x02, // Am
        0xD5, 0x01, 0x80, 0x02, // F
        0xD7, 0x4D, 0xE0, 0x0B, // G7 anticipated, over B
        0x80, 0x04, 0xD2, 0x08, 0x80, 0x04, 0xD4, 0x06,
    };
    const Bytes tempos = {0x80, 0x08, 0xF6, 0x00, 0x8A, 0x03, 0x80, 0x10, 0xF6, 0x01, 0x06, 0x02};
    Write(dir, "SONG", info,
          Dump().Sequence(0, Melody(72)).Song(measures, chords, tempos).Stream());
    Write(dir, "SONGONLY", info,
          Dump().Song(Bytes{0xF4, 0x00, 0xC0, 0x04}, std::nullopt, std::nullopt).Stream());
    return 0;
}
