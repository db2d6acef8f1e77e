// Songs end to end: pattern library, conductor track and backing tracks, built from exchange
// files and library files made in code.

#include "backing/pattern_library.h"
#include "backing/song_plan.h"
#include "dump/sequence_decoder.h"
#include "io/console.h"
#include "io/files.h"
#include "song/arrangement.h"
#include "support/fixtures.h"
#include "support/song_files.h"
#include "support/song_streams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace torvin {
namespace {

using fixture::Bytes;
using fixture::Dump;
using fixture::Info;
using fixture::Pattern;
using fixture::PatternPart;
using fixture::SequenceCode;
using test::Concat;
using test::Convert;
using test::ConvertSong;
using test::kBackingSetup;
using test::Lines;
using test::ListingTracks;
using test::NotExist;
using test::OneNotePerPart;
using test::Part;
using test::SongFiles;
using test::TempDir;
using test::TrackCount;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Follows the smallest complete song through conversion: one measure, one chord, one sequence
// track and a pattern with all four parts. Console lines, track order and note contents are
// compared exactly, so a change in the order of the conversion steps shows up here first.
TEST(Song, OneMeasureWithAChordGivesEveryTrack)
{
    TempDir dir;
    SongFiles song;
    // The low three bits of the first byte and the seven bits of the second make the number of
    // measures to advance: 0 * 128 + 1 = 1. The pair 0xF9 0x7F is the end mark, so the song is one
    // measure long.
    song.measures = {0xC0, 0x01, 0xF9, 0x7F};
    song.chords = Bytes{0xD0, 0x00}; // C M7: pitch class F moves down to E
    Pattern pattern = OneNotePerPart(65);
    // The C beside the F shows that the chord moves single pitch classes and not the whole part:
    // 65 comes out as E4, while 60 stays C4. Program 11 replaces the part's usual 10, which is why
    // the first two backing tracks both list PROG 11.
    pattern.Parts[0] = Part(SequenceCode().Note(96, 65, 80).Note(96, 60, 70).End(), 11);
    song.library = {{"Normal.$LB", {pattern}}};
    // This adds a sequence track with nothing but its end code. It makes the sixth track of the
    // output and takes second place, so the backing tracks start at index 2 here and at index 1 in
    // the tests without a sequence.
    song.sequences = Dump().Sequence(0, {0xF2}).Stream();
    const auto run = ConvertSong(dir, song);
    EXPECT_EQ(run.Result, ConvertResult::Converted);
    // The dump walk converts the sequence track before the song is laid out.
    EXPECT_EQ(
        run.Lines,
        Concat(Concat({"Track2(CH 1) Convert[..Reading....Writing..] End"},
                      NotExist({"Intro", "Vari", "Fill1", "Fill2", "Ending", "User"})),
               {"Backing Track ..Reading.. End", "Track1(Tempo) Convert..Writing.. End",
                "Track6,7,8,9(CH 5,6,7,10) Convert", "Pattern Reading.", "Track6.[Writing]End",
                "Track7.[Writing]End", "Track8.[Writing]End", "Track9.[Writing]End", "Complete!"}));
    // In the outputs the conductor track leads.
    EXPECT_EQ(TrackCount(dir / "SONG.MID"), 6);
    const auto tracks = ListingTracks(dir / "SONG.SLG");
    // ASSERT rather than EXPECT, because the lines below index the vector up to 5 and would read
    // past its end if a track were absent.
    ASSERT_EQ(tracks.size(), 6u);
    EXPECT_THAT(tracks[0],
                ElementsAre("@Mtrk  1", "       0 @TXT TESTSONG", "       0 @TXT TESTSONG",
                            "       0 @TXT Mes.1 Pattern [Normal]", "       0 @BEAT  4/4",
                            "       0 @TEMPO   120"));
    EXPECT_EQ(tracks[1][0], "@Mtrk  2");
    EXPECT_EQ(tracks[2], Concat(kBackingSetup[0],
                                {"       0 PROG        11", "       0   E4        80        96",
                                 "       0   C4        70        96"}));
    EXPECT_EQ(tracks[3], Concat(kBackingSetup[1],
                                {"       0 PROG        11", "       0   E4        80        96"}));
    EXPECT_EQ(tracks[4], Concat(kBackingSetup[2],
                                {"       0 PROG        12", "       0   E4        80        96"}));
    // Drums are never re-keyed.
    EXPECT_EQ(tracks[5], Concat(kBackingSetup[3],
                                {"       0 PROG        13", "       0   F4        80        96"}));
    // The exact directory listing also proves that the conversion leaves no further file behind
    // besides its two outputs.
    EXPECT_EQ(dir.Entries(),
              (std::vector<std::string>{"Normal.$LB", "SONG.EX", "SONG.MID", "SONG.SLG"}));
}

// A song whose library directory holds no library file still gives all its tracks. The result is
// Incomplete rather than Failed, and the outputs are written.
TEST(Song, WithoutAnyLibraryFileTheTracksHoldOnlyTheirSetup)
{
    TempDir dir;
    SongFiles song;
    song.measures = {0xC0, 0x02, 0xF9, 0x7F};
    const auto run = ConvertSong(dir, song);
    // The song plays its start section, Normal, for both measures: without its file it is
    // incomplete.
    EXPECT_EQ(run.Result, ConvertResult::Incomplete);
    // Both silent measures are reported in one entry, not in one entry each.
    EXPECT_EQ(run.Outcome.Silent, (std::vector<SilentSection>{{1, 1, 2}}));
    // One problem for each of the seven section names, including the six that this song never
    // plays.
    EXPECT_EQ(run.Outcome.LibraryProblems.size(), 7u);
    // The track lines have no dot between the track number and the bracket here: a dot stands for
    // a playing of a present pattern, and there is none. Compare "Track6." for one playing and
    // "Track6...." for four.
    EXPECT_EQ(
        run.Lines,
        Concat(NotExist({"Intro", "Normal", "Vari", "Fill1", "Fill2", "Ending", "User"}),
               {"Backing Track ..Reading.. End", "Track1(Tempo) Convert..Writing.. End",
                "Track6,7,8,9(CH 5,6,7,10) Convert", "Pattern Reading.", "Track6[Writing]End",
                "Track7[Writing]End", "Track8[Writing]End", "Track9[Writing]End", "Complete!"}));
    const auto tracks = ListingTracks(dir / "SONG.SLG");
    ASSERT_EQ(tracks.size(), 5u);
    // An absent pattern still gets its time signature; no marker.
    EXPECT_THAT(tracks[0],
                ElementsAre("@Mtrk  1", "       0 @TXT TESTSONG", "       0 @TXT TESTSONG",
                            "       0 @BEAT  4/4", "       0 @TEMPO   120"));
    // The setup lines must be the whole track: no program change and no note may follow when the
    // pattern is absent.
    for (std::size_t p = 0; p < 4; ++p)
        EXPECT_EQ(tracks[p + 1], kBackingSetup[p]);
}

// A one-measure pattern fills a longer song by repeating. Playing n starts at (n - 1) * 384, so
// the fourth starts at 1152, and the program change is written once before the first playing, not
// again for each.
TEST(Song, OnePatternPlayedFourTimes)
{
    TempDir dir;
    SongFiles song;
    song.measures = {0xC0, 0x04, 0xF9, 0x7F};
    song.library = {{"Normal.$LB", {OneNotePerPart(60)}}};
    const auto run = ConvertSong(dir, song);
    EXPECT_THAT(run.Lines, testing::Contains("Pattern Reading."));
    EXPECT_THAT(run.Lines, testing::Contains("Track6....[Writing]End"));
    const auto tracks = ListingTracks(dir / "SONG.SLG");
    ASSERT_EQ(tracks.size(), 5u);
    EXPECT_EQ(tracks[1],
              Concat(kBackingSetup[0],
                     {"       0 PROG        10", "       0   C4        80        96",
                      "     384   C4        80        96", "     768   C4        80        96",
                      "    1152   C4        80        96"}));
    // A marker at the start only: the later playings continue the pattern.
    EXPECT_EQ(
        std::count_if(tracks[0].begin(), tracks[0].end(),
                      [](const std::string& l) { return l.find("Mes.") != std::string::npos; }),
        1);
}

// Covers the two ways a note changes length: it is cut at the end of the playing, and it is split
// where a chord arrives while it sounds. The two halves must join without a gap, here 480 + 288 =
// 768 ticks.
TEST(Song, ChordInATwoMeasurePatternSplitsANoteSoundingAcrossIt)
{
    TempDir dir;
    SongFiles song;
    song.measures = {0xC0, 0x02, 0xF9, 0x7F};
    // 0x80 0x05 advances five beats. With four beats to the measure that passes measure 1 and one
    // beat of measure 2, so the chord falls on tick 5 * 96 = 480. The root D lies two semitones
    // above C, which turns C4 into D4 and C3 into D3.
    song.chords = Bytes{0x80, 0x05, 0xD2, 0x19}; // measure 2, beat 2: D, no shift
    Pattern pattern;
    // LastMeasure counts from zero, so 1 means two measures, or 768 ticks. The song's two measures
    // are therefore one playing of this pattern.
    pattern.LastMeasure = 1;
    // The first note is exactly as long as the playing and the second overruns it by 232 ticks.
    // Both must end at 768, so their second halves have the same length of 288.
    pattern.Parts[0] = Part(SequenceCode().Note(768, 60, 80).Note(1000, 48, 80).End(), 1);
    // The drum part gets a note of full length to show that a chord neither re-keys nor splits it:
    // it comes out as a single C2 of 768 ticks.
    pattern.Parts[3] = Part(SequenceCode().Note(768, 36, 80).End(), 2);
    song.library = {{"Normal.$LB", {pattern}}};
    ConvertSong(dir, song);
    const auto tracks = ListingTracks(dir / "SONG.SLG");
    ASSERT_EQ(tracks.size(), 5u);
    // Cut to the playing's 768 ticks; the chord at 384 + 96 moves what sounds from there on.
    EXPECT_EQ(tracks[1],
              Concat(kBackingSetup[0],
                     {"       0 PROG         1", "       0   C4        80       480",
                      "       0   C3        80       480", "     480   D4        80       288",
                      "     480   D3        80       288"}));
    // A part the pattern lacks leaves its track with the setup alone, though the pattern itself is
    // present.
    EXPECT_EQ(tracks[2], kBackingSetup[1]);
    EXPECT_EQ(tracks[4], Concat(kBackingSetup[3],
                                {"       0 PROG         2", "       0   C2        80       768"}));
}

// Collects patterns that are valid but unusual: an in-use word with its top bit set, an absent
// first part, no parts at all, and a library file without patterns. None of them may make the
// result Incomplete.
TEST(Song, LibraryEdgeCases)
{
    TempDir dir;
    SongFiles song;
    // Measure 1 plays pattern 0, measure 2 pattern 1, measure 3 pattern 2.
    song.measures = {0xC0, 0x01, 0xF4, 0x01, 0xC0, 0x01, 0xF4, 0x02, 0xC0, 0x01, 0xF9, 0x7F};
    Pattern negativeWord = OneNotePerPart(60);
    negativeWord.InUse = 0x8000; // present, but gives no marker
    Pattern noFirstPart = OneNotePerPart(62);
    noFirstPart.Number = 1;
    // With no first part in pattern 1, the first backing track must have neither a note nor a
    // program change at 384, while the second and fourth tracks change program there.
    noFirstPart.Parts[0].reset();
    noFirstPart.Parts[1]->Program = 21;
    noFirstPart.Parts[2]->Program = 22;
    noFirstPart.Parts[3]->Program = 23;
    Pattern noParts;
    noParts.Number = 2;
    // The change to 3/4 must reach the conductor track although the pattern has nothing to play.
    // Pattern 1 keeps 4/4, so no second BEAT line is expected at 384.
    noParts.Numerator = 3;
    noParts.Name = "Silent";
    song.library = {{"Normal.$LB", {negativeWord, noFirstPart, noParts}}};
    fixture::WriteFile(dir / "Intro.$LB", Bytes(600, 0)); // the index alone: no pattern, no line
    const auto run = ConvertSong(dir, song);
    EXPECT_EQ(run.Result, ConvertResult::Converted);
    // The first line names Vari because Intro now has a file and Normal has one too: a file counts
    // as existing even if its index lists no pattern.
    EXPECT_EQ(run.Lines[0], "Pattern[Vari] Not Exist!");
    const auto tracks = ListingTracks(dir / "SONG.SLG");
    ASSERT_EQ(tracks.size(), 5u);
    EXPECT_THAT(tracks[0],
                ElementsAre("@Mtrk  1", "       0 @TXT TESTSONG", "       0 @TXT TESTSONG",
                            "       0 @BEAT  4/4", "       0 @TEMPO   120",
                            "     384 @TXT Mes.2 Pattern [Normal]",
                            "     768 @TXT Mes.3 Silent  [Normal]", "     768 @BEAT  3/4"));
    EXPECT_EQ(tracks[1], Concat(kBackingSetup[0],
                                {"       0 PROG        10", "       0   C4        80        96"}));
    EXPECT_EQ(tracks[2], Concat(kBackingSetup[1],
                                {"       0 PROG        11", "       0   C4        80        96",
                                 "     384 PROG        21", "     384   D4        80        96"}));
    EXPECT_EQ(tracks[4], Concat(kBackingSetup[3],
                                {"       0 PROG        13", "       0   C4        80        96",
                                 "     384 PROG        23", "     384   D4        80        96"}));
}

// The library directory is separate from the song's directory here, and the file name is in lower
// case. The file must be found all the same, so Normal is missing from the "Not Exist" lines and
// each track line shows its one dot.
TEST(Song, LibraryCaseAndDirectory)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "lib");
    fixture::WriteFile(dir / "lib" / "normal.$lb", fixture::LibraryFile({OneNotePerPart(60)}));
    // A match on the name alone would accept this entry, so Vari must still be listed as not
    // existing.
    std::filesystem::create_directory(dir / "lib" / "Vari.$LB"); // a directory is no library file
    SongFiles song;
    song.measures = {0xC0, 0x01, 0xF9, 0x7F};
    fixture::WriteFile(dir / "SONG.EX",
                       fixture::ExchangeFile({}, Dump().Song(song.measures, {}, {}).Stream()));
    const auto run = Convert(dir / "SONG.EX", dir / "lib");
    EXPECT_EQ(
        run.Lines,
        Concat(NotExist({"Intro", "Vari", "Fill1", "Fill2", "Ending", "User"}),
               {"Backing Track ..Reading.. End", "Track1(Tempo) Convert..Writing.. End",
                "Track6,7,8,9(CH 5,6,7,10) Convert", "Pattern Reading.", "Track6.[Writing]End",
                "Track7.[Writing]End", "Track8.[Writing]End", "Track9.[Writing]End", "Complete!"}));
}

// Damaged library files must fail the whole conversion with one final line that names the file and
// the reason. Outputs from an earlier run have to survive, and no partial output may appear.
TEST(Song, BadLibraryFilesEndWithAnErrorLine)
{
    Pattern good = OneNotePerPart(60);
    Bytes valid = fixture::LibraryFile({good});
    // The index starts with the data offset of pattern 0, four bytes with the lowest first.
    // Overwriting just these bytes leaves the rest of the file valid, so the offset is the one
    // cause of the failure. For -5 the bytes become FB FF FF FF.
    auto withOffset = [&](std::int32_t offset) {
        Bytes file = valid;
        for (int i = 0; i < 4; ++i)
            file[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(offset >> (8 * i));
        return file;
    };
    // The parts are stored last, so removing the file's final byte leaves the index and the
    // pattern header whole. The failure then appears when the part is read up to its end code.
    Bytes noEndCode = valid;
    noEndCode.pop_back(); // the drum part's 0xF2
    struct Case
    {
        const char* name;
        Bytes library;
        std::string reason;
    };
    // The index is 600 bytes long, so 599 is the longest file that is too short for it. An offset
    // two bytes before the end leaves room for two of the three header bytes. A negative offset
    // has its own message, as no read is tried there.
    const Case cases[] = {
        {"shorter than its index", Bytes(599, 0), "unexpected end of file"},
        {"offset past the end", withOffset(100000), "unexpected end of file"},
        {"offset inside the last bytes", withOffset(static_cast<std::int32_t>(valid.size()) - 2),
         "unexpected end of file"},
        {"negative offset", withOffset(-5), "pattern data offset -5 lies outside the file"},
        {"part data without end code", noEndCode, "unexpected end of file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Stands in for the output of an earlier conversion. Its three bytes must be unchanged
        // after the failure, which shows that the target is not opened for writing before the
        // library has been read.
        fixture::WriteFile(dir / "SONG.MID", {'o', 'l', 'd'});
        fixture::WriteFile(dir / "Normal.$LB", c.library);
        fixture::WriteFile(
            dir / "SONG.EX",
            fixture::ExchangeFile(
                {},
                Dump().Song(Bytes{0xC0, 0x01, 0xF9, 0x7F}, Bytes{0xD0, 0x01}, Bytes{}).Stream()));
        const auto run = Convert(dir / "SONG.EX", dir.Path());
        EXPECT_EQ(run.Result, ConvertResult::Failed);
        // back() on an empty vector is undefined, so the test has to stop here if nothing was
        // printed.
        ASSERT_FALSE(run.Lines.empty());
        EXPECT_EQ(run.Lines.back(),
                  "Error: reading " + (dir / "Normal.$LB").string() + " failed: " + c.reason);
        EXPECT_EQ(fixture::ReadFile(dir / "SONG.MID"), (Bytes{'o', 'l', 'd'}));
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"Normal.$LB", "SONG.EX", "SONG.MID"}));
    }
}

// A stream that breaks off within an item is an error and not a silent end of the song. The first
// case cuts the measure stream after 0xF4, before its pattern number; the second leaves the
// measures whole and cuts the tempo stream. The message numbers them 1 and 3.
TEST(Song, StreamEndingInsideAnItemFails)
{
    for (const auto& [measures, tempos, stream] :
         std::vector<std::tuple<Bytes, Bytes, std::string>>{
             {{0xC0, 0x01, 0xF4}, {}, "1"}, {{0xC0, 0x01, 0xF9, 0x7F}, {0xF6, 0x00, 0x8A}, "3"}}) {
        TempDir dir;
        fixture::WriteFile(dir / "SONG.EX",
                           fixture::ExchangeFile({}, Dump().Song(measures, {}, tempos).Stream()));
        const auto run = Convert(dir / "SONG.EX", dir.Path());
        EXPECT_EQ(run.Result, ConvertResult::Failed);
        EXPECT_EQ(run.Lines.back(), "Error: reading " + (dir / "SONG.EX").string() +
                                        " failed: song stream " + stream + " ends inside an item");
        // The line begun before the failure is ended first.
        EXPECT_EQ(run.Lines[run.Lines.size() - 2], "Backing Track ..Reading..");
        // The failure comes before any output is created, so the input is the only entry.
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"SONG.EX"});
    }
}

// A song holds at most 999 measures. Going over the limit still counts as Converted, but the
// console says so in the line right after the reading line. The cases lie on both sides of the
// limit.
TEST(Song, CutAt999Measures)
{
    struct Case
    {
        const char* name;
        Bytes measures;
        bool cut;
        int conductorMarkers;
    };
    const Case cases[] = {
        // End mark on measure 1000: 999 whole measures, nothing lost.
        {"complete 999", {0xC7, 0x67, 0xF9, 0x7F}, false, 1},
        // Advance to measure 1005, then the end mark.
        {"advance past 999", {0xC7, 0x6C, 0xF9, 0x7F}, true, 1},
        // A pattern named on measure 1001 falls outside the song.
        {"item after 999", {0xC7, 0x68, 0xF4, 0x00, 0xF9, 0x7F}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SongFiles song;
        song.measures = c.measures;
        song.library = {{"Normal.$LB", {OneNotePerPart(60)}}};
        const auto run = ConvertSong(dir, song);
        ASSERT_EQ(run.Result, ConvertResult::Converted);
        const auto end =
            std::find(run.Lines.begin(), run.Lines.end(), "Backing Track ..Reading.. End");
        ASSERT_NE(end, run.Lines.end());
        // Compares the presence of the message with the expectation, so a message without a cut
        // fails as well as a cut without a message. Further lines always follow the reading line
        // in a converted song, so end + 1 can be read.
        EXPECT_EQ(*(end + 1) == "Song cut at 999 measures", c.cut);
        const auto tracks = ListingTracks(dir / "SONG.SLG");
        ASSERT_EQ(tracks.size(), 5u);
        // 999 playings of the one-measure pattern, the last at 998 * 384.
        EXPECT_EQ(tracks[1].back(), "  383232   C4        80        96");
        // Four setup lines, one program change and one note for each of the 999 playings.
        EXPECT_EQ(tracks[1].size(), 4u + 1 + 999);
    }
}

// Checks the library alone, without a song: which pattern numbers are found, how an unusable time
// signature is replaced, and that lookups out of range give an empty result.
TEST(PatternLibrary, IndexAndLookup)
{
    constexpr int kIntro = SectionByte(Section::Intro), kNormal = SectionByte(Section::Normal);
    TempDir dir;
    Pattern zeroSignature = OneNotePerPart(60);
    zeroSignature.Number = 7;
    // Only the numerator is zero, yet the whole signature is replaced: keeping the 8 would give
    // 4/8, which the denominator check below rules out.
    zeroSignature.Numerator = 0;
    zeroSignature.Denominator = 8;
    zeroSignature.LastMeasure = 3;
    Pattern waltz = OneNotePerPart(60, 3, 1);
    // 99 is the highest pattern number, so this entry tests the end of the index; 100 is among the
    // lookups that must find nothing.
    waltz.Number = 99;
    waltz.Name = "Waltz";
    fixture::WriteFile(dir / "Normal.$LB", fixture::LibraryFile({zeroSignature, waltz}));
    RecordingConsole console;
    PatternLibrary library(dir.Path(), console);
    // One line for each section without a file: seven sections less Normal.
    EXPECT_EQ(console.Lines().size(), 6u);
    EXPECT_TRUE(library.Present(kNormal, 99));
    EXPECT_FALSE(library.Present(kIntro, 99));

    auto header = library.Lookup(kNormal, 7);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->Numerator, 4); // 0/8 is taken as 4/4, its length as it stands
    EXPECT_EQ(header->Denominator, 4);
    EXPECT_EQ(header->LastMeasure, 3);
    header = library.Lookup(kNormal, 99);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->Numerator, 3);
    EXPECT_EQ(header->LastMeasure, 1);
    EXPECT_EQ(library.Name(kNormal, 99), "Waltz   ");
    // Covers a free number in an existing file, a section without a file, pattern numbers past 99
    // and section values that name no section. All of them must return empty without an exception,
    // since such bytes can occur in a song.
    for (const auto& [section, pattern] : std::vector<std::pair<int, int>>{{kNormal, 0},
                                                                           {kIntro, 7},
                                                                           {kNormal, 100},
                                                                           {kNormal, 255},
                                                                           {7, 7},
                                                                           {255, 255},
                                                                           {-1, 0}}) {
        EXPECT_FALSE(library.Lookup(section, pattern)) << section << "/" << pattern;
    }
}

// A library file that another program cuts short after the library opened: what was read at
// opening (the index and the pattern beside it, in the first chunk) still reads, and a read
// past the cut fails as a read past the end of the file does, not with a signal. Pattern 1 lies
// at 1 MiB, in a chunk not read at opening; the table says which of its header, name and parts
// still read.
TEST(PatternLibrary, FileCutShortAfterOpeningFailsTheRead)
{
    constexpr int kNormal = SectionByte(Section::Normal);
    constexpr std::int64_t kFar = 1 << 20;
    Pattern near = OneNotePerPart(60);
    near.Name = "Near";
    Pattern far = OneNotePerPart(62, 3);
    far.Number = 1;
    far.Name = "Far";
    // Four parts of a note and its end code, one after the other.
    const auto partBytes = static_cast<std::int64_t>(far.Parts[0]->Code.size());
    // Multiplying one size by four relies on the four parts having code of equal length, which
    // holds because each has a single note.
    const std::int64_t farEnd = kFar + kPatternHeaderBytes + 4 * partBytes;
    struct Cut
    {
        std::int64_t size;
        bool header, name, parts;
    };
    // The cuts come in pairs around each boundary, one byte short and then just enough. The header
    // takes 3 bytes, and the name ends at 3 + 8 = 11. At farEnd - 1 the last part lacks its end
    // code. 620 cuts away all of pattern 1 and leaves a piece of pattern 0.
    const Cut cuts[] = {{620, false, false, false},     {kFar + 2, false, false, false},
                        {kFar + 3, true, false, false}, {kFar + 10, true, false, false},
                        {kFar + 11, true, true, false}, {farEnd - 1, true, true, false},
                        {farEnd, true, true, true}};
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.size);
        TempDir dir;
        test::WriteSpreadLibrary(dir / "Normal.$LB", {near, far}, kFar);
        NullConsole console;
        PatternLibrary library(dir.Path(), console);
        // The cut has to follow the constructor. Done earlier, it would test the opening of a
        // short file instead of a later read from a library already open.
        std::filesystem::resize_file(dir / "Normal.$LB", static_cast<std::uintmax_t>(cut.size));

        EXPECT_EQ(library.Lookup(kNormal, 0)->Numerator, 4);
        EXPECT_EQ(library.Name(kNormal, 0), "Near    ");
        const std::string cutShort =
            "reading " + (dir / "Normal.$LB").string() + " failed: unexpected end of file";
        // Runs one read and compares how it ended with the table: a normal return is right only if
        // readable is true, a FileError only if it is false, and then with the exact message.
        // Another kind of exception passes through and fails the test.
        auto reads = [&](bool readable, auto read) {
            try {
                read();
                EXPECT_TRUE(readable);
            } catch (const FileError& error) {
                EXPECT_FALSE(readable);
                EXPECT_EQ(error.what(), cutShort);
            }
        };
        reads(cut.header, [&] { EXPECT_EQ(library.Lookup(kNormal, 1)->Numerator, 3); });
        reads(cut.name, [&] { EXPECT_EQ(library.Name(kNormal, 1), "Far     "); });
        reads(cut.parts, [&] {
            // Starts at the first part, just behind the pattern's header block. The parts lie end
            // to end, so skipping four sequences must stop exactly at farEnd; another position
            // would mean that a skip took too few or too many bytes.
            PagedFile& file = library.FileAt(kNormal, kFar + kPatternHeaderBytes);
            for (int p = 0; p < 4; ++p)
                SkipSequence(file);
            EXPECT_EQ(file.Position(), static_cast<std::uint64_t>(farEnd));
        });
    }
}

// The plan of a song: pattern 1 (two playings, parts 2 and 4 only), pattern 0 (all parts, with
// a chord on beat 2), pattern 2 (3/4, no part at all), pattern 9 (not in the library).
TEST(SongPlan, RunsPartsPlayingsAndConductorMeasures)
{
    using namespace test::streams;
    TempDir dir;
    Pattern twoParts = OneNotePerPart(62);
    twoParts.Number = 1;
    twoParts.Name = "TwoParts";
    twoParts.Parts[0].reset();
    twoParts.Parts[2].reset();
    twoParts.Parts[1]->Program = 21;
    twoParts.Parts[3]->Program = 23;
    Pattern noParts;
    noParts.Number = 2;
    noParts.Name = "NoParts";
    noParts.Numerator = 3;
    Pattern allParts = OneNotePerPart(60);
    allParts.Name = "AllParts";
    fixture::WriteFile(dir / "Normal.$LB", fixture::LibraryFile({allParts, twoParts, noParts}));
    NullConsole quiet;
    PatternLibrary library(dir.Path(), quiet);
    // Measures 1 and 2 come before the first SetPattern, so they play the pattern given in
    // SongStart, number 1. Then patterns 0, 2 and 9 take measures 3, 4 and 5.
    const Bytes measureBytes = Next(2) + SetPattern(0) + Next() + SetPattern(2) + Next() +
                               SetPattern(9) + Next() + EndMark();
    // Nine beats pass the eight of measures 1 and 2 and one more, so the chord falls on beat 2 of
    // measure 3, at tick 864.
    const Bytes chordBytes = Beats(9) + Chord(2, 0x19);
    ByteReader measures(measureBytes, "SONG.EX");
    ByteReader chords(chordBytes, "SONG.EX");
    const TArrangement arrangement(SongStreams{&measures, &chords, nullptr},
                                   SongStart{120, 0, 1, 1}, library);
    const SongPlan plan = PlanSong(arrangement, library);

    ASSERT_FALSE(plan.ReadError);
    // Every measure plays Normal; a measure that names a pattern names its section too.
    ASSERT_EQ(plan.Measures.size(), 5u);
    // Measure 1 counts as named through the song's start. Only measure 2 is not, since it
    // continues the pattern before it.
    const bool named[] = {true, false, true, true, true};
    for (std::size_t m = 0; m < plan.Measures.size(); ++m) {
        SCOPED_TRACE(m + 1);
        EXPECT_EQ(plan.Measures[m].Section, 1);
        EXPECT_EQ(plan.Measures[m].SectionNamed, named[m]);
        // A beat has two slots, so 4/4 gives 8 and the 3/4 measure gives 6. Pattern 9 is absent
        // and is treated as 4/4.
        EXPECT_EQ(plan.Measures[m].Slots, m == 3 ? 6 : 8);
        // The chord from beat 2 of measure 3 on, restated where each later playing starts.
        ASSERT_EQ(plan.Measures[m].Chords.size(), m >= 2 ? 1u : 0u);
        if (m >= 2) {
            // Slots count from 1, so beat 2 begins at slot 3. In measures 4 and 5 the chord is
            // already in force and stands at slot 1.
            EXPECT_EQ(plan.Measures[m].Chords[0].Slot, m == 2 ? 3 : 1);
            EXPECT_EQ(plan.Measures[m].Chords[0].Root, 2);
        }
    }
    // 3/4 makes 3 * 96 = 288 ticks, so measure 5 starts at 1440. The absent pattern's measure
    // still takes 384 ticks, which keeps the conductor track as long as the song.
    EXPECT_EQ(plan.ConductorTicks, (std::vector<std::int32_t>{384, 384, 384, 288, 384}));
    // Measure 2 gets no marker because it continues its pattern, and measure 5 gets none because
    // pattern 9 is not in the library. Names are padded to eight characters.
    EXPECT_EQ(plan.Markers, (std::vector<PatternMarker>{{1, 0, "Mes.1 TwoParts[Normal]"},
                                                        {3, 768, "Mes.3 AllParts[Normal]"},
                                                        {4, 1152, "Mes.4 NoParts [Normal]"}}));
    ASSERT_EQ(plan.Runs.size(), 4u);
    struct RunCase
    {
        int first, measures, pattern;
        bool present;
        std::int32_t measureLength;
        std::string name;
        std::array<int, 4> programs; // -1: absent part
        std::vector<int> playings;   // first measures
    };
    // The absent pattern 9 still has a run, with Present false, an empty name and the default
    // length, so the runs cover all five measures.
    const RunCase expected[] = {
        {1, 2, 1, true, 384, "TwoParts", {-1, 21, -1, 23}, {1, 2}},
        {3, 1, 0, true, 384, "AllParts", {10, 11, 12, 13}, {3}},
        {4, 1, 2, true, 288, "NoParts ", {-1, -1, -1, -1}, {4}},
        {5, 1, 9, false, 384, "", {-1, -1, -1, -1}, {5}},
    };
    for (std::size_t r = 0; r < plan.Runs.size(); ++r) {
        SCOPED_TRACE(r);
        const PlannedRun& run = plan.Runs[r];
        const RunCase& c = expected[r];
        EXPECT_EQ(run.FirstMeasure, c.first);
        EXPECT_EQ(run.Measures, c.measures);
        EXPECT_EQ(run.Section, 1);
        EXPECT_EQ(run.Pattern, c.pattern);
        EXPECT_EQ(run.Present, c.present);
        EXPECT_EQ(run.MeasureLength, c.measureLength);
        EXPECT_EQ(run.Name, c.name);
        for (std::size_t p = 0; p < 4; ++p) {
            EXPECT_EQ(run.Parts[p].Absent(), c.programs[p] < 0);
            // An absent part has no program, so both sides become 255 and the comparison also
            // proves that the optional is empty.
            EXPECT_EQ(run.Parts[p].Program.value_or(255), c.programs[p] < 0 ? 255 : c.programs[p]);
        }
        std::vector<int> playings;
        for (const PlannedPlaying& playing : run.Playings) {
            playings.push_back(playing.FirstMeasure);
            EXPECT_EQ(playing.Measures, 1);
        }
        EXPECT_EQ(playings, c.playings);
    }
    // The chord on beat 2 of measure 3: within the playing, from measure 3's start.
    ASSERT_EQ(plan.Runs[1].Playings[0].Chords.size(), 1u);
    // Chord times count from the start of the playing and not of the song: 864 - 768 = 96.
    EXPECT_EQ(plan.Runs[1].Playings[0].Chords[0].Time, 96);
    EXPECT_EQ(plan.Runs[1].Playings[0].Chords[0].Root, 2);
    EXPECT_TRUE(plan.Runs[0].Playings[0].Chords.empty());
}

// A read that fails is kept with where the conversion meets it, and the plan stops there.
TEST(SongPlan, ReadErrorIsMetWhereTheConversionReadsIt)
{
    using namespace test::streams;
    struct Case
    {
        const char* name;
        // The pattern starts at 600, so its name takes bytes 603 to 610 and its pointers 611 to
        // 618. Keeping 605 bytes cuts the name and keeping 615 cuts the pointers. At all three
        // sizes the index and the three header bytes are whole, so the library opens and the
        // arrangement can be built.
        std::size_t keep; // bytes of the library file kept
        int failedRun;
    };
    // The pattern's data follows the 600-byte index: 3 header bytes, 8 name bytes, 8 pointer
    // bytes, the program bytes, its parts.
    for (const Case& c :
         {Case{"name cut", 605, -1}, Case{"pointers cut", 615, 0}, Case{"a part cut", 630, 0}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Bytes file = fixture::LibraryFile({OneNotePerPart(60)});
        file.resize(c.keep);
        fixture::WriteFile(dir / "Normal.$LB", file);
        NullConsole quiet;
        PatternLibrary library(dir.Path(), quiet);
        const Bytes measureBytes = Next(2) + EndMark();
        ByteReader measures(measureBytes, "SONG.EX");
        const TArrangement arrangement(SongStreams{&measures, nullptr, nullptr},
                                       SongStart{120, 0, 0, 1}, library);
        const SongPlan plan = PlanSong(arrangement, library);
        ASSERT_TRUE(plan.ReadError);
        // -1 stands for the conductor track: its markers need the pattern name, which is read
        // before any run is planned. Pointers and parts are first needed by run 0.
        EXPECT_EQ(plan.FailedRun, c.failedRun);
        if (c.failedRun < 0) {
            EXPECT_THROW(plan.CheckConductor(), FileError);
            EXPECT_TRUE(plan.Runs.empty());
        } else {
            // The conductor data was complete before the failure, so its check has to pass and
            // only the check of the run may throw.
            EXPECT_NO_THROW(plan.CheckConductor());
            EXPECT_THROW(plan.CheckRun(0), FileError);
            // The failed run stays in the list as its last entry, so FailedRun is a valid index
            // into Runs.
            EXPECT_EQ(plan.Runs.size(), 1u);
        }
    }
}

} // namespace
} // namespace torvin
