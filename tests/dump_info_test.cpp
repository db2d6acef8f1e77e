// What the command line asks of the core: the report of a dump without writing anything, the
// DAW profile, the notices of missing library files and the output directory.
#include "backing/pattern_library.h"
#include "convert/convert.h"
#include "convert/dump_info.h"
#include "fuzz/fuzz_input.h"
#include "io/console.h"
#include "support/fixtures.h"
#include "support/song_files.h"
#include "support/song_streams.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace torvin {
namespace {

using fixture::Bytes;
using fixture::Pattern;
using fixture::SequenceCode;
using test::Lines;
using test::ListingTracks;
using test::OneNotePerPart;
using test::SongFiles;
using test::TempDir;
using namespace test::streams;

Pattern Named(Pattern pattern, int number, const std::string& name)
{
    pattern.Number = number;
    pattern.Name = name;
    return pattern;
}

// Four measures at 120 bpm: Normal 0 (every part), Normal 1 (Chord 2 and Drums absent), Vari 1
// (no Vari file), Normal 5 (not in the library); one sequence track of two notes (the second
// ends at tick 144), a control and a bend; C major, then G major from measure 2.
SongFiles FourRuns()
{
    SongFiles song;
    song.measures = Next() + SetPattern(1) + Next() + SetSection(2) + Next() + SetSection(1) +
                    SetPattern(5) + Next() + EndMark();
    song.chords = Chord(0, 0) + Beats(4) + Chord(7, 0) + Bytes{0xF2};
    Pattern partial = Named(OneNotePerPart(62), 1, "Normal1");
    partial.Parts[1].reset();
    partial.Parts[3].reset();
    song.library = {{"Normal.$LB", {Named(OneNotePerPart(60), 0, "Normal0"), partial}}};
    song.sequences = fixture::Dump()
                         .Sequence(0, SequenceCode()
                                          .Note(96, 60, 100)
                                          .Rest(96)
                                          .Note(48, 62, 90)
                                          .Control(1, 64)
                                          .Bend(70)
                                          .End()
                                          .Code())
                         .Stream();
    return song;
}

void WriteSong(const TempDir& dir, const SongFiles& song)
{
    for (const auto& [name, patterns] : song.library)
        fixture::WriteFile(dir / name, fixture::LibraryFile(patterns));
    const Bytes dump =
        fixture::Dump().Raw(song.sequences).Song(song.measures, song.chords, song.tempos).Stream();
    fixture::WriteFile(dir / "SONG.EX", fixture::ExchangeFile(song.info, dump));
}

TEST(Inspect, ReportsTracksSongAndWhatCannotSound)
{
    TempDir dir;
    WriteSong(dir, FourRuns());
    const auto before = dir.Entries();
    ConvertOptions options;
    options.LibraryDir = dir.Path();
    RecordingConsole console;
    DumpInfo info;
    // Vari plays, and its file is missing.
    ASSERT_EQ(InspectExchangeFile(dir / "SONG.EX", options, console, info).Result,
              ConvertResult::Incomplete);
    EXPECT_TRUE(console.Lines().empty());
    EXPECT_EQ(dir.Entries(), before); // nothing written

    EXPECT_EQ(info.SongName, "TESTSONG");
    EXPECT_EQ(info.Tempo, 120);
    ASSERT_EQ(info.Tracks.size(), 1u);
    const SequenceTrackInfo& track = info.Tracks[0];
    EXPECT_EQ(std::pair(track.Track, track.Channel), std::pair(2, 1));
    EXPECT_EQ(track.Notes, 2);
    EXPECT_EQ(track.Controls, 3); // volume and pan of the set-up, then the recorded one
    EXPECT_EQ(track.Programs, 1);
    EXPECT_EQ(track.Bends, 1);
    EXPECT_EQ(track.LengthTicks, 144);
    EXPECT_DOUBLE_EQ(track.LengthSeconds, 0.75);

    ASSERT_TRUE(info.HasSong);
    const SongInfo& song = info.Song;
    EXPECT_EQ(song.MeasuresStored, 4);
    EXPECT_EQ(song.MeasuresPlayed, 4);
    EXPECT_FALSE(song.Cut);
    EXPECT_EQ(song.LengthTicks, 4 * 384);
    EXPECT_DOUBLE_EQ(song.PlaySeconds, 8.0);
    EXPECT_EQ(song.TimeSignatures, std::vector<std::string>{"4/4"});
    EXPECT_EQ(std::pair(song.TempoMin, song.TempoMax), std::pair(120, 120));
    EXPECT_EQ(song.ChordsStored, 2);
    EXPECT_EQ(song.ChordsPlayed, 2); // G major is not new where Vari 1 and Normal 5 start

    ASSERT_EQ(song.Runs.size(), 4u);
    const std::vector<std::tuple<int, int, int, std::string>> runs = {
        {1, 1, 0, "Normal0"}, {2, 1, 1, "Normal1"}, {3, 2, 1, ""}, {4, 1, 5, ""}};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        const PatternRunInfo& run = song.Runs[i];
        EXPECT_EQ(std::tuple(run.FirstMeasure, run.Section, run.Pattern, run.Name), runs[i]);
        EXPECT_EQ(run.Measures, 1);
    }

    ASSERT_EQ(song.Silent.size(), 3u);
    EXPECT_EQ(song.Silent[0].Reason, "part absent");
    EXPECT_EQ(song.Silent[0].SilentTracks, (std::vector<std::string>{"Chord 2", "Drums"}));
    EXPECT_EQ(song.Silent[1].Reason, "library file missing");
    EXPECT_EQ(song.Silent[1].LibraryFile, dir / "Vari.$LB");
    EXPECT_EQ(song.Silent[1].SilentTracks.size(), 4u);
    EXPECT_EQ(song.Silent[2].Reason, "pattern absent");
    EXPECT_EQ(std::pair(song.Silent[2].Section, song.Silent[2].Pattern), std::pair(1, 5));
    EXPECT_EQ(song.MissingLibraryFiles.size(), 6u);

    const std::string text = InfoText(info);
    for (const char* line :
         {"  Track 2 (CH 1): 2 notes, 3 controls, 1 program change, 1 bend, 144 ticks, 0.75 s\n",
          "Song: 4 measures stored, 4 as played\n", "Play time: 8.00 s (1536 ticks)\n",
          "  Mes.2 Normal 1 \"Normal1\", 1 measure\n",
          "  Normal 1 from Mes.2, 1 measure: part absent; silent: Chord 2, Drums\n",
          "  Normal 5 from Mes.4, 1 measure: pattern absent; silent: Chord 1, Chord 2, Bass, "
          "Drums\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nnot in\n" << text;
}

// A dump that ends inside a block: the same "Error: " line as the conversion, nothing more.
TEST(Inspect, BadFileGivesTheConversionsErrorLine)
{
    TempDir dir;
    const Bytes dump = fixture::Dump().Raw({0xF0, 0x00, 0xC5}).Stream();
    fixture::WriteFile(dir / "CUT.EX", fixture::ExchangeFile(fixture::Info{}, dump));
    const test::Conversion converted = test::Convert(dir / "CUT.EX", dir.Path());
    ASSERT_EQ(converted.Result, ConvertResult::Failed);
    ConvertOptions options;
    options.LibraryDir = dir.Path();
    RecordingConsole console;
    DumpInfo info;
    EXPECT_EQ(InspectExchangeFile(dir / "CUT.EX", options, console, info).Result,
              ConvertResult::Failed);
    EXPECT_EQ(console.Lines(), Lines{converted.Lines.back()});

    RecordingConsole notFound;
    EXPECT_EQ(InspectExchangeFile(dir / "NONE.EX", options, notFound, info).Result,
              ConvertResult::NotFound);
    EXPECT_EQ(notFound.Lines(), Lines{"SYXDMP File Not Found!"});
}

// The outcome names every library file that could not be used, and why; only the sections the
// song plays make it incomplete. The console stays as it is.
TEST(ConvertOutcome, NamesEveryLibraryFileThatCouldNotBeUsedAndWhatItCosts)
{
    TempDir dir;
    WriteSong(dir, FourRuns());
    const test::Conversion missing = test::Convert(dir / "SONG.EX", dir.Path());
    // A Vari file that stands there but cannot be read is no missing file.
    std::filesystem::create_directory(dir / "Vari.$LB");
    const test::Conversion unreadable = test::Convert(dir / "SONG.EX", dir.Path());
    EXPECT_EQ(unreadable.Lines, missing.Lines);

    for (const auto* run : {&missing, &unreadable}) {
        SCOPED_TRACE(run == &missing ? "missing" : "unreadable");
        EXPECT_EQ(run->Result, ConvertResult::Incomplete);
        std::vector<LibraryFileProblem> expected;
        for (const int s : {0, 2, 3, 4, 5, 6})
            expected.push_back(
                {s, dir / (std::string(kSectionNames[static_cast<std::size_t>(s)]) + ".$LB"),
                 s == 2 && run == &unreadable ? "it is a directory" : ""});
        EXPECT_EQ(run->Outcome.LibraryProblems, expected);
        // The song plays Normal, then Vari for its third measure, then Normal again.
        EXPECT_EQ(run->Outcome.Silent, (std::vector<SilentSection>{{2, 3, 1}}));
    }

    DumpInfo info;
    NullConsole quiet;
    ConvertOptions options;
    options.LibraryDir = dir.Path();
    const ConvertOutcome inspected = InspectExchangeFile(dir / "SONG.EX", options, quiet, info);
    EXPECT_EQ(inspected.Result, ConvertResult::Incomplete);
    EXPECT_EQ(inspected.LibraryProblems, unreadable.Outcome.LibraryProblems);
    EXPECT_EQ(inspected.Silent, unreadable.Outcome.Silent);
}

TEST(ConvertOptions, OutputDirTakesTheOutputsAndLeavesNoTemporary)
{
    TempDir dir;
    WriteSong(dir, FourRuns());
    const test::Conversion plain = test::Convert(dir / "SONG.EX", dir.Path());
    const Bytes midi = fixture::ReadFile(dir / "SONG.MID");
    const Bytes listing = fixture::ReadFile(dir / "SONG.SLG");
    std::filesystem::remove(dir / "SONG.MID");
    std::filesystem::remove(dir / "SONG.SLG");
    const auto before = dir.Entries();

    TempDir out;
    ConvertOptions options;
    options.LibraryDir = dir.Path();
    options.OutputDir = out.Path();
    RecordingConsole console;
    ASSERT_EQ(ConvertExchangeFile(dir / "SONG.EX", options, console).Result,
              ConvertResult::Incomplete);
    EXPECT_EQ(console.Lines(), plain.Lines);
    EXPECT_EQ(dir.Entries(), before);
    EXPECT_EQ(out.Entries(), (std::vector<std::string>{"SONG.MID", "SONG.SLG"}));
    EXPECT_EQ(fixture::ReadFile(out / "SONG.MID"), midi);
    EXPECT_EQ(fixture::ReadFile(out / "SONG.SLG"), listing);
}

// Under the DAW profile every track starts with its name, pattern starts are markers, and the
// rest of the listing is what it is without the profile.
TEST(DawProfile, NamesEveryTrackAndMarksPatternStarts)
{
    TempDir dir;
    WriteSong(dir, FourRuns());
    ConvertOptions options;
    options.LibraryDir = dir.Path();
    RecordingConsole console;
    ConvertedFiles plain;
    ASSERT_TRUE(ConvertExchangeFileToMemory(dir / "SONG.EX", options, console, plain).Written());
    options.Daw = true;
    ConvertedFiles daw;
    ASSERT_TRUE(ConvertExchangeFileToMemory(dir / "SONG.EX", options, console, daw).Written());
    fixture::WriteFile(dir / "PLAIN.SLG", Bytes(plain.Listing.begin(), plain.Listing.end()));
    fixture::WriteFile(dir / "DAW.SLG", Bytes(daw.Listing.begin(), daw.Listing.end()));
    const std::vector<Lines> plainTracks = ListingTracks(dir / "PLAIN.SLG");
    const std::vector<Lines> dawTracks = ListingTracks(dir / "DAW.SLG");
    ASSERT_EQ(dawTracks.size(), 6u);
    ASSERT_EQ(plainTracks.size(), dawTracks.size());
    const std::vector<std::string> names = {"TESTSONG", "Track 2 (CH 1)", "Chord 1",
                                            "Chord 2",  "Bass",           "Drums"};
    int markers = 0;
    for (std::size_t t = 0; t < dawTracks.size(); ++t) {
        SCOPED_TRACE(t);
        ASSERT_GE(dawTracks[t].size(), 2u);
        EXPECT_EQ(dawTracks[t][1], "       0 @NAME " + names[t]);
        Lines rest = dawTracks[t];
        rest.erase(rest.begin() + 1);
        for (auto& line : rest) {
            if (const auto at = line.find(" @MARK "); at != std::string::npos) {
                line.replace(at, 7, " @TXT ");
                ++markers;
            }
        }
        EXPECT_EQ(rest, plainTracks[t]);
    }
    EXPECT_EQ(markers, 2); // Normal 0 and Normal 1; no marker for what the library lacks

    // In the file: a track name (FF 03) and markers (FF 06) of the same text.
    const auto find = [&daw](std::initializer_list<std::uint8_t> bytes) {
        return std::search(daw.Midi.begin(), daw.Midi.end(), bytes.begin(), bytes.end()) !=
               daw.Midi.end();
    };
    EXPECT_TRUE(find({0xFF, 0x03, 8, 'T', 'E', 'S', 'T', 'S', 'O', 'N', 'G'}));
    EXPECT_TRUE(find({0xFF, 0x06, 22, 'M', 'e', 's', '.', '1', ' ', 'N'}));
    // Each name: delta 0, FF 03, its length, its characters; nothing else grows.
    std::size_t nameBytes = 0;
    for (const auto& name : names)
        nameBytes += 4 + name.size();
    EXPECT_EQ(daw.Midi.size(), plain.Midi.size() + nameBytes);
}

// The listing with the DAW profile's additions taken out: no @NAME line, @MARK as @TXT.
std::string WithoutDawEvents(const std::string& listing)
{
    // Lines end with CR LF; a song name may hold a line feed of its own.
    std::string plain;
    for (std::size_t at = 0; at < listing.size();) {
        const std::size_t end = listing.find("\r\n", at);
        std::string line = listing.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? listing.size() : end + 2;
        if (line.find(" @NAME ") == 8)
            continue;
        if (line.find(" @MARK ") == 8)
            line.replace(8, 7, " @TXT ");
        plain += line + "\r\n";
    }
    return plain;
}

// Every input of the fuzz corpus and every one that ever failed: the report fails exactly where
// the conversion fails, with its error line, and the DAW profile changes nothing but its own
// events.
TEST(Inspect, AgreesWithTheConversionOnTheFuzzInputs)
{
    constexpr std::array<const char*, 7> kLibraryNames = {
        "Intro.$LB", "Normal.$LB", "Vari.$LB", "Fill1.$LB", "Fill2.$LB", "Ending.$LB", "User.$LB"};
    std::vector<std::filesystem::path> inputs;
    std::istringstream dirs(TORVIN_FUZZ_INPUTS);
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (std::filesystem::is_directory(dir))
            for (const auto& entry : std::filesystem::directory_iterator(dir))
                inputs.push_back(entry.path());
    ASSERT_GT(inputs.size(), 50u);
    int converted = 0;
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        std::ifstream in(input, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        TempDir dir;
        std::size_t at = 0;
        for (std::size_t piece = 0; piece <= kLibraryNames.size(); ++piece) {
            const std::size_t next = bytes.find(fuzz::kSeparator, at);
            const std::string text = bytes.substr(at, next == std::string::npos ? next : next - at);
            fixture::WriteFile(dir / (piece == 0 ? "SONG.EX" : kLibraryNames[piece - 1]),
                               Bytes(text.begin(), text.end()));
            if (next == std::string::npos)
                break;
            at = next + fuzz::kSeparator.size();
        }
        ConvertOptions options;
        options.LibraryDir = dir.Path();
        RecordingConsole plainConsole;
        ConvertedFiles plain;
        const ConvertOutcome outcome =
            ConvertExchangeFileToMemory(dir / "SONG.EX", options, plainConsole, plain);
        const ConvertResult result = outcome.Result;

        RecordingConsole infoConsole;
        DumpInfo info;
        const ConvertOutcome inspected =
            InspectExchangeFile(dir / "SONG.EX", options, infoConsole, info);
        EXPECT_EQ(inspected.Result, result);
        EXPECT_EQ(inspected.Silent, outcome.Silent);
        EXPECT_EQ(inspected.Empty, outcome.Empty);
        if (result == ConvertResult::Failed)
            EXPECT_EQ(infoConsole.Lines(), Lines{plainConsole.Lines().back()});
        else
            EXPECT_TRUE(infoConsole.Lines().empty());
        if (outcome.Written()) {
            // One item a line, whatever the names in the file hold.
            static const std::vector<std::string> kStarts = {
                "File: ",   "Song name: ",  "Tempo: ",         "Sequence tracks: ",
                "  ",       "Song: ",       "Play time: ",     "Time signatures: ",
                "Chords: ", "Library file", "Patterns played", "Silent patterns"};
            const std::string text = InfoText(info);
            EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20 && c != '\n';
            }));
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);)
                EXPECT_TRUE(std::any_of(
                    kStarts.begin(), kStarts.end(),
                    [&line](const std::string& start) { return line.rfind(start, 0) == 0; }))
                    << line;
        }

        options.Daw = true;
        RecordingConsole dawConsole;
        ConvertedFiles daw;
        EXPECT_EQ(ConvertExchangeFileToMemory(dir / "SONG.EX", options, dawConsole, daw).Result,
                  result);
        EXPECT_EQ(dawConsole.Lines(), plainConsole.Lines());
        if (outcome.Written()) {
            ++converted;
            EXPECT_EQ(WithoutDawEvents(daw.Listing), WithoutDawEvents(plain.Listing));
            EXPECT_GT(daw.Midi.size(), plain.Midi.size());
        }
    }
    EXPECT_GT(converted, 10);
}

} // namespace
} // namespace torvin
