/*
 * Runs whole conversions in temporary directories and checks what a user would see: the result
 * code, the console lines, the files left behind and the contents of the listing (.SLG) and the
 * MIDI file (.MID). Each test builds an exchange file from a dump and an info block, converts it,
 * and compares the outputs with literal lines and bytes. Conversions that fail run beside planted
 * older outputs, which must survive unchanged. The last tests drive the number of tracks up to and
 * past the limit of the MIDI header.
 */
#include "convert/convert.h"
#include "io/files.h"
#include "support/fixtures.h"

#include <iostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace torvin {
namespace {

using fixture::Bytes;
using fixture::Dump;
using fixture::Info;
using fixture::SequenceCode;
using test::Convert;
using test::ListingLines;
using test::TempDir;
using testing::ElementsAre;

// These five lines open the listing, so the conductor track's text, beat and tempo lines are found
// at indexes 6, 7 and 8.
const std::vector<std::string> kFileHeader = {"%MIDIFILE ABSOLUTE FORM", "@MThd", "@FORMAT 1",
                                              "@TIMEBASE 96", "@END"};

// The 14-byte MIDI header: a length of 6, format 1, the track count with its high byte first, and
// 96 ticks to the quarter note, as in the listing's @TIMEBASE. 301 tracks give the count bytes 1
// and 45. The count includes the conductor track.
Bytes MThd(int tracks)
{
    return {'M',
            'T',
            'h',
            'd',
            0,
            0,
            0,
            6,
            0,
            1,
            static_cast<std::uint8_t>(tracks >> 8),
            static_cast<std::uint8_t>(tracks),
            0,
            96};
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Wraps the dump in a complete exchange file. Tests that care about the tempo or the song name
// pass their own info; an empty dump gives a song without blocks.
void WriteExchange(const std::filesystem::path& path, const Bytes& dump, const Info& info = {})
{
    fixture::WriteFile(path, fixture::ExchangeFile(info, dump));
}

TEST(Convert, DumpWithoutBlocksGivesThePlainConductorTrackAlone)
{
    TempDir dir;
    Info info;
    // The text is hexadecimal: 0x64 is 100.
    info.TempoText = "64"; // 100 bpm
    WriteExchange(dir / "SONG.EX", {}, info);
    const auto run = Convert(dir / "SONG.EX", dir.Path());
    EXPECT_EQ(run.Result, ConvertResult::Converted);
    EXPECT_TRUE(run.Lines.empty());
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"SONG.EX", "SONG.MID", "SONG.SLG"}));

    EXPECT_EQ(ListingLines(dir / "SONG.SLG"),
              Concat(kFileHeader, {"@Mtrk  1", "       0 @TXT TESTSONG", "       0 @BEAT  4/4",
                                   "       0 @TEMPO   100", "@END", ""}));
    // The chunk length 31 is the sum of its events: 12 bytes of text, 8 of time signature, 7 of
    // tempo and 4 of end of track. At 100 bpm a quarter note lasts 60,000,000 / 100 = 600,000
    // microseconds, which is 0x0927C0.
    Bytes expected = MThd(1);
    const Bytes track = {
        'M', 'T',  'r',  'k', 0,   0,    0,    31,  0,    0xFF, 0x01, 8,
        'T', 'E',  'S',  'T', 'S', 'O',  'N',  'G', 0,    0xFF, 0x58, 4,
        4,   2,    24,   8,   0,   0xFF, 0x51, 3,   0x09, 0x27, 0xC0, // 600000 microseconds
        0,   0xFF, 0x2F, 0};
    expected.insert(expected.end(), track.begin(), track.end());
    EXPECT_EQ(fixture::ReadFile(dir / "SONG.MID"), expected);
}

TEST(Convert, TempoEdgesOfThePlainConductorTrack)
{
    struct Case
    {
        std::string text;
        std::string listed; // empty: no tempo event
        Bytes event;
    };
    // The MIDI tempo is 60,000,000 / bpm in three bytes, so at most 16,777,215. 3 bpm would need
    // 20,000,000 and is held at FF FF FF, while 4 bpm needs 15,000,000 and fits as E4 E1 C0. At
    // 255 the quotient 235,294.1 is cut to 235,294. Zero and text that is not hexadecimal give no
    // tempo event, and lower case digits count.
    const Case cases[] = {
        {"00", "", {}},
        {"G0", "", {}},
        {"01", "       0 @TEMPO     1", {0, 0xFF, 0x51, 3, 0xFF, 0xFF, 0xFF}},
        {"03", "       0 @TEMPO     3", {0, 0xFF, 0x51, 3, 0xFF, 0xFF, 0xFF}},
        {"04", "       0 @TEMPO     4", {0, 0xFF, 0x51, 3, 0xE4, 0xE1, 0xC0}},
        {"ff", "       0 @TEMPO   255", {0, 0xFF, 0x51, 3, 0x03, 0x97, 0x1E}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        Info info;
        info.TempoText = c.text;
        WriteExchange(dir / "SONG.EX", {}, info);
        ASSERT_EQ(Convert(dir / "SONG.EX", dir.Path()).Result, ConvertResult::Converted);
        const auto lines = ListingLines(dir / "SONG.SLG");
        ASSERT_GE(lines.size(), 9u);
        // Without a tempo event the track's @END moves up into the place of the tempo line.
        EXPECT_EQ(lines[8], c.listed.empty() ? "@END" : c.listed);
        const Bytes midi = fixture::ReadFile(dir / "SONG.MID");
        // The file closes with the four bytes of the end-of-track event, so the tempo event, if
        // there is one, stands right before them.
        const Bytes tail(midi.end() - 4 - static_cast<std::ptrdiff_t>(c.event.size()),
                         midi.end() - 4);
        if (!c.event.empty()) {
            EXPECT_EQ(tail, c.event);
        }
        // Header, chunk header, text event, time signature, tempo event, end of track. For the
        // cases without a tempo this sum is what proves that no event was written, since their
        // tail is empty.
        EXPECT_EQ(midi.size(), 14u + 8 + 12 + 8 + c.event.size() + 4);
    }
}

TEST(Convert, SequenceTracksFollowTheConductorTrackInDumpOrder)
{
    TempDir dir;
    // Only rests move the time on; a note's length does not. The second note therefore starts at
    // 48 and the bend falls at 72, while that note sounds until 96. The bend value 0x50 is listed
    // as 0x50 * 128 - 8192 = 2048.
    const Bytes code = SequenceCode()
                           .Note(48, 60, 100)
                           .Rest(48)
                           .Note(48, 64, 90)
                           .Rest(24)
                           .Bend(0x50)
                           .Control(1, 20)
                           .Program(9)
                           .End()
                           .Code();
    // Sequence 1 is put first on purpose: a track's number comes from its sequence index (index +
    // 2, on channel index + 1), but its place in the outputs comes from the dump, so track 3
    // precedes track 2. A sequence with nothing but its end code still gets a track with the setup
    // events.
    WriteExchange(dir / "SONG.EX", Dump().Sequence(1, code).Sequence(0, {0xF2}).Stream());
    const auto run = Convert(dir / "SONG.EX", dir.Path());
    EXPECT_EQ(run.Result, ConvertResult::Converted);
    EXPECT_THAT(run.Lines, ElementsAre("Track3(CH 2) Convert[..Reading....Writing..] End",
                                       "Track2(CH 1) Convert[..Reading....Writing..] End"));
    const auto lines = ListingLines(dir / "SONG.SLG");
    const std::vector<std::string> sequenceTracks = {
        "@Mtrk  3",
        "       0 @CH          2",
        "       0 PROG        24",
        "       0 CONT         7       100",
        "       0 CONT        10        32",
        "       0   C4       100        48",
        "      48   E4        90        48",
        "      72    ~      2048",
        "      72 CONT         1        20",
        "      72 PROG         9",
        "@END",
        "",
        "@Mtrk  2",
        "       0 @CH          1",
        "       0 PROG         0",
        "       0 CONT         7       100",
        "       0 CONT        10        64",
        "@END",
        "",
    };
    // Skips the 5 header lines and the 6 of the conductor track, the empty line after its @END
    // included.
    ASSERT_EQ(lines.size(), 5u + 6 + sequenceTracks.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 11, lines.end()), sequenceTracks);

    const Bytes midi = fixture::ReadFile(dir / "SONG.MID");
    ASSERT_GE(midi.size(), 14u);
    EXPECT_EQ(Bytes(midi.begin(), midi.begin() + 14), MThd(3));
    // The first sequence chunk follows the 39-byte conductor chunk.
    const Bytes track3 = {
        'M',  'T',  'r',  'k',  0,    0,    0,  39, 0,  0xC1, 24,
        0,    0xB1, 7,    100,  0,    10,   32,                  // setup, running status
        0,    0x91, 60,   100,  0x30, 60,   0,  0,  64, 90,      // notes, the first note-off
        0x18, 0xE1, 0,    0x50, 0,    0xB1, 1,  20, 0,  0xC1, 9, // bend, control, program
        0x18, 0x91, 64,   0,                                     // the second note-off
        0,    0xFF, 0x2F, 0};
    ASSERT_GE(midi.size(), 14u + 39 + track3.size());
    // Note-offs are note-ons with velocity 0, which lets running status carry over from one note
    // to the next. The first note ends at 48, ahead of the second note's start at the same tick.
    // The bend follows 0x18 = 24 ticks later, at 72, and another 24 ticks lead to the second
    // note-off at 96. That one needs its status byte again because bend, control and program
    // changes came between.
    EXPECT_EQ(Bytes(midi.begin() + 14 + 39,
                    midi.begin() + 14 + 39 + static_cast<std::ptrdiff_t>(track3.size())),
              track3);
}

TEST(Convert, BaseNameAndExchangeFileName)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> files; // relative to the test directory
        std::string chosen;
        ConvertResult result;
        std::string outputBase; // relative; empty when nothing is written
    };
    // Only the last extension of the chosen name is replaced, so "my.song.EX" gives "my.song" and
    // leaves "my.EX" alone, and a dot in a directory name is no extension. The search for the
    // exchange file ignores case, whereas the outputs keep the spelling of the chosen name.
    const Case cases[] = {
        {"plain", {"SONG.EX"}, "SONG.EX", ConvertResult::Converted, "SONG"},
        {"dot in a directory",
         {"V1.0/SONG.EX"},
         "V1.0/SONG.EX",
         ConvertResult::Converted,
         "V1.0/SONG"},
        {"dots in the name",
         {"my.song.EX", "my.EX"},
         "my.song.EX",
         ConvertResult::Converted,
         "my.song"},
        {"other extension", {"SONG.EX"}, "SONG.TXT", ConvertResult::Converted, "SONG"},
        {"no extension", {"SONG.EX"}, "SONG", ConvertResult::Converted, "SONG"},
        {"lower case file", {"song.ex"}, "song.EX", ConvertResult::Converted, "song"},
        {"mixed case file", {"Song.Ex"}, "Song.TXT", ConvertResult::Converted, "Song"},
        {"missing", {"OTHER.EX"}, "SONG.EX", ConvertResult::NotFound, ""},
        {"directory where the file is", {}, "DIR.EX", ConvertResult::NotFound, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& file : c.files) {
            // Needed for "V1.0/SONG.EX"; for files directly in the test directory the parent
            // exists and the call does nothing.
            std::filesystem::create_directories((dir / file).parent_path());
            WriteExchange(dir / file, {});
        }
        // Present in every case, but chosen by the last one alone: a directory with a matching
        // name must count as not found.
        std::filesystem::create_directories(dir / "DIR.EX");
        const auto run = Convert(dir / c.chosen, dir.Path());
        EXPECT_EQ(run.Result, c.result);
        if (c.outputBase.empty()) {
            EXPECT_THAT(run.Lines, ElementsAre("SYXDMP File Not Found!"));
            continue;
        }
        EXPECT_TRUE(run.Lines.empty());
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / (c.outputBase + ".MID")));
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / (c.outputBase + ".SLG")));
    }
}

TEST(Convert, SeveralCaseVariantsTakeTheFirstInByteOrder)
{
    TempDir dir;
    Info first, second;
    first.SongName = "FIRST";
    second.SongName = "SECOND";
    WriteExchange(dir / "SONG.ex", {}, first);
    WriteExchange(dir / "song.EX", {}, second);
    // The chosen "Song" matches neither file exactly, so the order decides: 'S' (0x53) sorts
    // before 's' (0x73), which makes SONG.ex the source. The song name is listed padded with
    // spaces to 8 characters.
    ASSERT_EQ(Convert(dir / "Song", dir.Path()).Result, ConvertResult::Converted);
    EXPECT_EQ(ListingLines(dir / "Song.SLG")[6], "       0 @TXT FIRST   ");
}

TEST(Convert, RefusedHeaderIsSilentAndCreatesNothing)
{
    TempDir dir;
    Bytes file = fixture::ExchangeFile({}, {});
    // Changes the last of the 16 header bytes. The second file has 15 bytes, one too few for a
    // header. Both are reported as not being exchange files, a result separate from Failed, which
    // comes with an error line.
    file[15] = 0x52;
    fixture::WriteFile(dir / "SONG.EX", file);
    fixture::WriteFile(dir / "SHORT.EX", Bytes(15, 0x51));
    for (const char* name : {"SONG.EX", "SHORT.EX"}) {
        const auto run = Convert(dir / name, dir.Path());
        EXPECT_EQ(run.Result, ConvertResult::NotExchangeFile);
        EXPECT_TRUE(run.Lines.empty());
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"SHORT.EX", "SONG.EX"}));
}

// Earlier outputs that a failed conversion must leave as they are.
void PlantOutputs(const TempDir& dir)
{
    // The two contents differ in their last letter, so outputs that were swapped, and not just
    // lost, would show as well.
    fixture::WriteFile(dir / "SONG.MID", {'o', 'l', 'd', 'm'});
    fixture::WriteFile(dir / "SONG.SLG", {'o', 'l', 'd', 's'});
}

void ExpectOutputsUntouched(const TempDir& dir)
{
    EXPECT_EQ(fixture::ReadFile(dir / "SONG.MID"), (Bytes{'o', 'l', 'd', 'm'}));
    EXPECT_EQ(fixture::ReadFile(dir / "SONG.SLG"), (Bytes{'o', 'l', 'd', 's'}));
}

TEST(Convert, FailuresEndWithAnErrorLineAndLeaveNothingBehind)
{
    const Bytes sequence = SequenceCode().Note(10, 60, 100).End().Code();
    const Bytes whole = fixture::ExchangeFile({}, Dump().Sequence(0, sequence).Stream());
    struct Case
    {
        const char* name;
        Bytes exchange;
        std::vector<std::string> lines; // "<dir>" stands for the test directory
    };
    // The cases cut a valid file at later and later points. The reported offset is where the
    // unfinished part begins, not where the data ran out: cuts at 16 and at 40 bytes both name
    // offset 16. The last case is a complete file whose dump lacks the sequence's end code, so it
    // fails only during conversion, after the progress line was begun; the error must then come on
    // a line of its own.
    const Case cases[] = {
        {"header only",
         Bytes(whole.begin(), whole.begin() + 16),
         {"Error: reading <dir>/SONG.EX failed: the exchange file ends inside its info block (file "
          "offset 16)"}},
        {"inside the info block",
         Bytes(whole.begin(), whole.begin() + 40),
         {"Error: reading <dir>/SONG.EX failed: the exchange file ends inside its info block (file "
          "offset 16)"}},
        {"inside a block",
         Bytes(whole.begin(), whole.begin() + 300),
         {"Error: reading <dir>/SONG.EX failed: the exchange file ends inside block 1 (file offset "
          "62)"}},
        {"before the end byte",
         Bytes(whole.begin(), whole.end() - 1),
         {"Error: reading <dir>/SONG.EX failed: the exchange file ends after block 1 without its "
          "end byte"}},
        {"dump ends inside a sequence",
         fixture::ExchangeFile({}, Bytes{0xF0, 0x00, 0xC0, 0x3C, 0x64, 0x00} /* padded */),
         {"Track2(CH 1) Convert[..Reading..",
          "Error: reading <dir>/SONG.EX failed: unexpected end of the dump (sequence block at dump "
          "offset 0)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PlantOutputs(dir);
        fixture::WriteFile(dir / "SONG.EX", c.exchange);
        const auto run = Convert(dir / "SONG.EX", dir.Path());
        EXPECT_EQ(run.Result, ConvertResult::Failed);
        std::vector<std::string> expected;
        for (std::string line : c.lines) {
            // The directory is known only at run time, so its path is filled in here. Lines
            // without the mark, such as the progress line, are compared as they stand.
            const auto at = line.find("<dir>");
            if (at != std::string::npos)
                line.replace(at, 5, dir.Path().string());
            expected.push_back(line);
        }
        EXPECT_EQ(run.Lines, expected);
        ExpectOutputsUntouched(dir);
        // The exact list also shows that no temporary file stayed behind.
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"SONG.EX", "SONG.MID", "SONG.SLG"}));
        // The next conversion works normally.
        WriteExchange(dir / "SONG.EX", {});
        // Reuses the same directory, so this run also has to replace the planted outputs.
        EXPECT_EQ(Convert(dir / "SONG.EX", dir.Path()).Result, ConvertResult::Converted);
    }
}

// What is not a file at an output's name is refused before anything moves, and the other
// output, already in place when the listing is refused, is put back.
TEST(Convert, OutputNamesTakenByWhatIsNotAFile)
{
    const Bytes dump = Dump().Sequence(0, {0xF2}).Stream();
    struct Case
    {
        const char* blocked;
        test::NotAFile kind;
        const char* reason;
        bool oldOutputs; // the other output stands there already
    };
    const Case cases[] = {
        {"SONG.MID", test::NotAFile::Directory, "it is a directory", false},
        {"SONG.SLG", test::NotAFile::Directory, "it is a directory", false},
        {"SONG.MID", test::NotAFile::Directory, "it is a directory", true},
        {"SONG.SLG", test::NotAFile::Directory, "it is a directory", true},
        {"SONG.MID", test::NotAFile::NamedPipe, "it is a named pipe", true},
        {"SONG.SLG", test::NotAFile::NamedPipe, "it is a named pipe", true},
        {"SONG.SLG", test::NotAFile::Device, "it is a device", true},
        {"SONG.MID", test::NotAFile::Socket, "it is a socket", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.blocked) + ", " + c.reason +
                     (c.oldOutputs ? ", old outputs" : ""));
        TempDir dir;
        WriteExchange(dir / "SONG.EX", dump);
        // Plants both outputs and then frees the blocked name, so that the obstacle can be made
        // there while the other output remains an ordinary older file.
        if (c.oldOutputs) {
            PlantOutputs(dir);
            std::filesystem::remove(dir / c.blocked);
        }
        // Not every system or user can create each kind, so such a case is skipped with a message
        // instead of failing.
        if (!test::MakeNotAFile(dir / c.blocked, c.kind)) {
            std::cout << "skipped: " << c.reason << " cannot be made here\n";
            continue;
        }
        // symlink_status looks at the entry itself and does not follow a link. The type is taken
        // before the run and compared after it, to show that the obstacle was neither removed nor
        // replaced.
        const auto standing = std::filesystem::symlink_status(dir / c.blocked).type();
        const auto run = Convert(dir / "SONG.EX", dir.Path());
        EXPECT_EQ(run.Result, ConvertResult::Failed);
        ASSERT_FALSE(run.Lines.empty());
        // Progress lines for the sequence may come first, so only the last line is compared.
        EXPECT_EQ(run.Lines.back(),
                  "Error: replacing " + (dir / c.blocked).string() + " failed: " + c.reason);
        EXPECT_EQ(std::filesystem::symlink_status(dir / c.blocked).type(), standing);
        if (!c.oldOutputs) {
            // Where no older output stood, none may appear: with the listing blocked, the MIDI
            // file must not be left there alone.
            EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"SONG.EX", c.blocked}));
            continue;
        }
        // One side has to be a std::string; comparing two character pointers would compare
        // addresses, not names.
        const std::string other = c.blocked == std::string("SONG.MID") ? "SONG.SLG" : "SONG.MID";
        EXPECT_EQ(fixture::ReadFile(dir / other),
                  other == "SONG.MID" ? (Bytes{'o', 'l', 'd', 'm'}) : (Bytes{'o', 'l', 'd', 's'}));
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"SONG.EX", "SONG.MID", "SONG.SLG"}));
    }
}

TEST(Convert, ReplacesEarlierOutputsAndStaleTemporaryFiles)
{
    TempDir dir;
    WriteExchange(dir / "SONG.EX", Dump().Sequence(0, {0xF2}).Stream());
    // Temporary files of this version and of earlier ones, left by a conversion that was stopped.
    for (const char* name : {"SONG.MID", "SONG.SLG", "SONG.$MI", "SONG.$SL", "SONG.$SG", "SONG.$MD",
                             "SONG.$SQ", "SONG.$S1", "SONG.$S2", "SONG.$S3"})
        fixture::WriteFile(dir / name, Bytes(5000, 0x77));
    ASSERT_EQ(Convert(dir / "SONG.EX", dir.Path()).Result, ConvertResult::Converted);
    // The run must remove all eight stale temporary files, though it was not the one that left
    // them, and put its own outputs in place of the older two.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"SONG.EX", "SONG.MID", "SONG.SLG"}));
    const Bytes midi = fixture::ReadFile(dir / "SONG.MID");
    EXPECT_EQ(Bytes(midi.begin(), midi.begin() + 14), MThd(2));
}

TEST(Convert, TwoConversionsStartFromACleanState)
{
    TempDir dir;
    WriteExchange(dir / "A.EX", Dump().Sequence(0, {0xF2}).Sequence(1, {0xF2}).Stream());
    WriteExchange(dir / "B.EX", {});
    EXPECT_EQ(Convert(dir / "A.EX", dir.Path()).Lines.size(), 2u);
    // The first run reports one line for each of its two sequences. Neither those lines nor its
    // track count may carry over: the second song has the conductor track alone, so its header
    // must say 1.
    EXPECT_EQ(Convert(dir / "B.EX", dir.Path()).Lines.size(), 0u);
    const Bytes midi = fixture::ReadFile(dir / "B.MID");
    EXPECT_EQ(Bytes(midi.begin(), midi.begin() + 14), MThd(1));
}

TEST(Convert, TrackCountIsSixteenBits)
{
    TempDir dir;
    Dump many;
    // Indexes repeat after every four blocks, yet each block gives a track of its own. With the
    // conductor track that makes 301, or 0x012D, a count that needs both bytes of the field.
    for (int i = 0; i < 300; ++i)
        many.Sequence(i % 4, {0xF2});
    WriteExchange(dir / "MANY.EX", many.Stream());
    ASSERT_EQ(Convert(dir / "MANY.EX", dir.Path()).Result, ConvertResult::Converted);
    const Bytes midi = fixture::ReadFile(dir / "MANY.MID");
    EXPECT_EQ(Bytes(midi.begin(), midi.begin() + 14), MThd(301));
}

// The conductor track and 65,534 sequence tracks: as many as the header holds.
TEST(Convert, The65535TracksTheHeaderHoldsConvert)
{
    TempDir dir;
    Bytes dump;
    // Each block is three bytes: the sequence start, index 0 and the end code. It is the smallest
    // sequence used in these tests, which keeps a dump with this many tracks below 200,000 bytes.
    for (int i = 0; i < 65534; ++i)
        dump.insert(dump.end(), {0xF0, 0x00, 0xF2});
    WriteExchange(dir / "FULL.EX", dump);
    ASSERT_EQ(Convert(dir / "FULL.EX", dir.Path()).Result, ConvertResult::Converted);
    const Bytes midi = fixture::ReadFile(dir / "FULL.MID");
    ASSERT_GE(midi.size(), 14u);
    EXPECT_EQ(Bytes(midi.begin(), midi.begin() + 14), MThd(65535));
}

TEST(Convert, MoreThan65535TracksIsRefusedBeforeAnyOutput)
{
    TempDir dir;
    Bytes dump;
    // One block more than the header can hold: with the conductor track the count is 65,536, which
    // would wrap to 0 in 16 bits.
    for (int i = 0; i < 65535; ++i)
        dump.insert(dump.end(), {0xF0, 0x00, 0xF2});
    WriteExchange(dir / "HUGE.EX", dump);
    PlantOutputs(dir);
    // PlantOutputs writes under the name SONG, so its files are renamed to stand where this
    // conversion would put its outputs.
    std::filesystem::rename(dir / "SONG.MID", dir / "HUGE.MID");
    std::filesystem::rename(dir / "SONG.SLG", dir / "HUGE.SLG");
    const auto run = Convert(dir / "HUGE.EX", dir.Path());
    EXPECT_EQ(run.Result, ConvertResult::Failed);
    EXPECT_EQ(run.Lines.back(), "Error: writing " + (dir / "HUGE.MID").string() +
                                    " failed: too many tracks (65536, at most 65535)");
    // The list is unchanged and the MIDI file keeps its old bytes, so the refusal came before
    // anything was replaced and left no temporary file.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"HUGE.EX", "HUGE.MID", "HUGE.SLG"}));
    EXPECT_EQ(fixture::ReadFile(dir / "HUGE.MID"), (Bytes{'o', 'l', 'd', 'm'}));
}

} // namespace
} // namespace torvin
