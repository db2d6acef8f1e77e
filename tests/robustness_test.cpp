// Bad and odd inputs end to end: every failure ends with one "Error: " line, leaves no file of
// its own behind and leaves earlier outputs exactly as they were; inputs that are merely odd
// convert.

#include "convert/convert.h"
#include "support/fixtures.h"
#include "support/song_files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <vector>

#include <gtest/gtest.h>

namespace torvin {
namespace {

using fixture::Bytes;
using fixture::Dump;
using fixture::Info;
using fixture::Pattern;
using fixture::PatternPart;
using fixture::SequenceCode;
using test::Convert;
using test::EntriesOf;
using test::ListingLines;
using test::TempDir;

using Lines = std::vector<std::string>;

const Bytes kOldMidi = {'o', 'l', 'd', ' ', 'M', 'I', 'D'};
const Bytes kOldListing = {'o', 'l', 'd', ' ', 'S', 'L', 'G'};
const std::string kUnexpectedEnd = "failed: unexpected end of file";

constexpr std::size_t kFirstBlockAt = 62;
constexpr std::size_t kBlockBytes = 525;
constexpr std::size_t kTextInBlock = 12;

// One input: the files of a test directory and how the conversion must end. "<dir>" in a line
// stands for the test directory.
struct Case
{
    std::string name;
    Bytes exchange = {}; // SONG.EX
    std::vector<std::pair<std::string, Bytes>> files = {};
    std::vector<std::string> directories = {}; // each made with an entry inside
    ConvertResult result = ConvertResult::Converted;
    Lines ending = {};               // the last console lines; empty: nothing on the console
    Lines runs = {};                 // consecutive console lines that must appear somewhere
    int tracks = 0;                  // chunks the .MID announces and holds; 0: not checked
    std::vector<Lines> listing = {}; // consecutive .SLG lines that must appear
};

std::string InDir(std::string line, const TempDir& dir)
{
    for (auto at = line.find("<dir>"); at != std::string::npos; at = line.find("<dir>"))
        line.replace(at, 5, dir.Path().string());
    return line;
}

bool HasRun(const Lines& lines, const Lines& run)
{
    return std::search(lines.begin(), lines.end(), run.begin(), run.end()) != lines.end();
}

std::uint32_t U32At(const Bytes& b, std::size_t at)
{
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The number of track chunks when the file is a header chunk and whole track chunks, each
// ending with end of track, as many as the header announces; -1 otherwise.
int WholeMidiTracks(const Bytes& midi)
{
    if (midi.size() < 14 || !std::equal(midi.begin(), midi.begin() + 4, "MThd") ||
        U32At(midi, 4) != 6)
        return -1;
    const int announced = midi[10] * 256 + midi[11];
    int chunks = 0;
    for (std::size_t at = 14; at < midi.size(); ++chunks) {
        if (midi.size() - at < 8 || !std::equal(midi.begin() + static_cast<long>(at),
                                                midi.begin() + static_cast<long>(at) + 4, "MTrk"))
            return -1;
        const std::uint32_t length = U32At(midi, at + 4);
        if (length < 3 || midi.size() - at - 8 < length)
            return -1;
        at += 8 + length;
        if (midi[at - 3] != 0xFF || midi[at - 2] != 0x2F || midi[at - 1] != 0x00)
            return -1;
    }
    return chunks == announced ? chunks : -1;
}

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

void Check(const Case& c)
{
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> inputs = {"SONG.EX"};
    for (const auto& name : c.directories) {
        std::filesystem::create_directory(dir / name);
        std::filesystem::create_directory(dir / name / "inside");
        inputs.push_back(name);
    }
    if (!Contains(c.directories, "SONG.EX"))
        fixture::WriteFile(dir / "SONG.EX", c.exchange);
    for (const auto& [name, bytes] : c.files) {
        fixture::WriteFile(dir / name, bytes);
        inputs.push_back(name);
    }
    // Earlier outputs, where no directory stands in their place.
    const bool plantMidi = !Contains(c.directories, "SONG.MID");
    const bool plantListing = !Contains(c.directories, "SONG.SLG");
    if (plantMidi)
        fixture::WriteFile(dir / "SONG.MID", kOldMidi);
    if (plantListing)
        fixture::WriteFile(dir / "SONG.SLG", kOldListing);

    const auto run = Convert(dir / "SONG.EX", dir.Path());

    EXPECT_EQ(run.Result, c.result);
    if (c.ending.empty()) {
        EXPECT_EQ(run.Lines, Lines{});
    } else {
        Lines expected;
        for (const auto& line : c.ending)
            expected.push_back(InDir(line, dir));
        ASSERT_GE(run.Lines.size(), expected.size()) << testing::PrintToString(run.Lines);
        EXPECT_EQ(Lines(run.Lines.end() - static_cast<long>(expected.size()), run.Lines.end()),
                  expected);
    }
    if (!c.runs.empty()) {
        EXPECT_TRUE(HasRun(run.Lines, c.runs)) << testing::PrintToString(run.Lines);
    }

    std::vector<std::string> left = inputs;
    if (plantMidi)
        left.push_back("SONG.MID");
    if (plantListing)
        left.push_back("SONG.SLG");
    std::sort(left.begin(), left.end());
    left.erase(std::unique(left.begin(), left.end()), left.end());
    EXPECT_EQ(dir.Entries(), left);

    if (!run.Outcome.Written()) {
        if (plantMidi) {
            EXPECT_EQ(fixture::ReadFile(dir / "SONG.MID"), kOldMidi);
        }
        if (plantListing) {
            EXPECT_EQ(fixture::ReadFile(dir / "SONG.SLG"), kOldListing);
        }
        return;
    }
    const int tracks = WholeMidiTracks(fixture::ReadFile(dir / "SONG.MID"));
    EXPECT_GE(tracks, 1);
    if (c.tracks != 0) {
        EXPECT_EQ(tracks, c.tracks);
    }
    const Lines listing = ListingLines(dir / "SONG.SLG");
    ASSERT_GE(listing.size(), 7u);
    EXPECT_EQ(listing.front(), "%MIDIFILE ABSOLUTE FORM");
    EXPECT_EQ(listing[listing.size() - 2], "@END");
    EXPECT_EQ(listing.back(), "");
    EXPECT_EQ(std::count(listing.begin(), listing.end(), "@END"), tracks + 1);
    for (const auto& lines : c.listing)
        EXPECT_TRUE(HasRun(listing, lines)) << testing::PrintToString(lines);
}

// ---------------------------------------------------------------------------------------------
// Fixtures

// A sequence track that touches every kind of event.
Bytes SmallSequence(int key)
{
    return SequenceCode()
        .Program(5)
        .Note(48, key, 100)
        .Rest(96)
        .Control(7, 90)
        .Bend(0x50)
        .Rest(200)
        .Note(3000, key + 7, 64)
        .End()
        .Code();
}

// Pattern 0 (or another number), one 4/4 measure: the chord parts play every pitch class and a
// note held through the measure, the bass every pitch class, the drums three notes.
Pattern Groove(int number = 0)
{
    Pattern pattern;
    pattern.Number = number;
    pattern.Name = "Groove" + std::to_string(number);
    for (std::size_t p = 0; p < 4; ++p) {
        SequenceCode code;
        if (p < 3) {
            const int base = p == 2 ? 36 : 60;
            code.Note(384, base + 7, 70);
            for (int k = 0; k < 12; ++k)
                code.Note(24, base + k, 80).Rest(32);
        } else {
            code.Note(10, 36, 100).Rest(96).Note(10, 38, 100).Rest(96).Note(10, 42, 90);
        }
        pattern.Parts[p] = PatternPart{code.End().Code(), static_cast<std::uint8_t>(10 + p)};
    }
    return pattern;
}

const char* const kSectionFiles[] = {"Intro.$LB", "Normal.$LB", "Vari.$LB", "Fill1.$LB",
                                     "Fill2.$LB", "Ending.$LB", "User.$LB"};

// All seven library files, each holding the groove as pattern 0.
std::vector<std::pair<std::string, Bytes>> FullLibrary()
{
    std::vector<std::pair<std::string, Bytes>> files;
    for (const char* name : kSectionFiles)
        files.emplace_back(name, fixture::LibraryFile({Groove()}));
    return files;
}

// The same with one file replaced.
std::vector<std::pair<std::string, Bytes>> LibraryWith(const std::string& name, const Bytes& file)
{
    auto files = FullLibrary();
    for (auto& entry : files)
        if (entry.first == name)
            entry.second = file;
    return files;
}

Bytes SongExchange(const Bytes& measures, const std::optional<Bytes>& chords = std::nullopt,
                   const std::optional<Bytes>& tempos = std::nullopt, const Info& info = {})
{
    return fixture::ExchangeFile(
        info, Dump().Sequence(1, SmallSequence(62)).Song(measures, chords, tempos).Stream());
}

Bytes PlainExchange()
{
    return fixture::ExchangeFile({}, {});
}

// Three sequence tracks whose dump fills more than one block.
Bytes SequencesExchange()
{
    Dump dump;
    for (int block = 0; block < 3; ++block) {
        SequenceCode code;
        for (int i = 0; i < 40; ++i)
            code.Note(40, 50 + i, 90).Rest(48);
        dump.Sequence(block, code.End().Code());
    }
    return fixture::ExchangeFile({}, dump.Stream());
}

std::string Dots(int n)
{
    return std::string(static_cast<std::size_t>(n), '.');
}

// The line of the sequence track of block byte 1, which every song fixture holds.
const std::string kSequenceLine = "Track3(CH 2) Convert[..Reading....Writing..] End";

// The last lines of a song whose backing tracks hold `playings` playings of library patterns.
Lines SongEnding(int playings)
{
    Lines lines;
    for (int track = 6; track <= 9; ++track)
        lines.push_back("Track" + std::to_string(track) + Dots(playings) + "[Writing]End");
    lines.push_back("Complete!");
    return lines;
}

const Lines kNotCut = {"Backing Track ..Reading.. End", "Track1(Tempo) Convert..Writing.. End"};
const Lines kCut = {"Backing Track ..Reading.. End", "Song cut at 999 measures",
                    "Track1(Tempo) Convert..Writing.. End"};

// A song that converts with every library file present, its backing tracks holding that many
// playings of library patterns.
Case SongCase(std::string name, const Bytes& exchange, int playings, bool cut = false)
{
    Case c{std::move(name), exchange, FullLibrary()};
    c.ending = SongEnding(playings);
    c.runs = cut ? kCut : kNotCut;
    c.tracks = 6;
    return c;
}

Case ErrorCase(std::string name, const Bytes& exchange, Lines ending)
{
    Case c{std::move(name), exchange};
    c.result = ConvertResult::Failed;
    c.ending = std::move(ending);
    return c;
}

Bytes Truncated(const Bytes& bytes, std::size_t size)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(size));
}

// The reason a conversion gives for an exchange file cut to size bytes (16 or more).
std::string CutReason(std::size_t size)
{
    if (size < 56)
        return "the exchange file ends inside its info block (file offset 16)";
    if (size < kFirstBlockAt)
        return "the exchange file ends inside the 6 bytes after its info block (file offset 56)";
    const std::size_t whole = (size - kFirstBlockAt) / kBlockBytes;
    const std::size_t start = kFirstBlockAt + whole * kBlockBytes;
    if (size > start)
        return "the exchange file ends inside block " + std::to_string(whole + 1) +
               " (file offset " + std::to_string(start) + ")";
    if (whole == 0)
        return "the exchange file ends after its info block without a block or end byte (file "
               "offset 62)";
    return "the exchange file ends after block " + std::to_string(whole) + " without its end byte";
}

// Offset of data byte i of block k inside the exchange file (its high digit).
std::size_t TextAt(std::size_t block, std::size_t i)
{
    return kFirstBlockAt + block * kBlockBytes + kTextInBlock + 2 * i;
}

// ---------------------------------------------------------------------------------------------
// The exchange file

TEST(Robustness, EveryFixtureTruncated)
{
    struct Fixture
    {
        const char* name;
        Bytes exchange;
        std::vector<std::pair<std::string, Bytes>> files;
        Lines whole; // how the complete file ends
    };
    const Fixture fixtures[] = {
        {"plain", PlainExchange(), {}, {}},
        {"sequences",
         SequencesExchange(),
         {},
         {kSequenceLine, "Track4(CH 3) Convert[..Reading....Writing..] End"}},
        {"song",
         SongExchange({0xC0, 0x02, 0xF9, 0x7F}, Bytes{0xD2, 0x01}, Bytes{0xF6, 0x00, 0x90, 0x01}),
         FullLibrary(), SongEnding(2)},
    };
    for (const auto& f : fixtures) {
        const std::size_t size = f.exchange.size();
        std::vector<std::size_t> cuts = {0, 1, 8, 15, 16, 17, 33, 49, 50, 55, 56, 61, 62};
        for (std::size_t block = 0; kFirstBlockAt + (block + 1) * kBlockBytes < size; ++block) {
            const std::size_t m = kFirstBlockAt + block * kBlockBytes;
            for (std::size_t offset : {1u, 2u, 11u, 12u, 13u, 100u, 523u, 524u, 525u})
                cuts.push_back(m + offset);
        }
        cuts.push_back(size - 1);
        for (const std::size_t cut : cuts) {
            if (cut >= size)
                continue;
            Case c{std::string(f.name) + " cut at " + std::to_string(cut),
                   Truncated(f.exchange, cut), f.files};
            if (cut < 16) {
                c.result = ConvertResult::NotExchangeFile;
            } else {
                c.result = ConvertResult::Failed;
                c.ending = {"Error: reading <dir>/SONG.EX failed: " + CutReason(cut)};
            }
            Check(c);
        }
        Case whole{std::string(f.name) + " whole", f.exchange, f.files};
        whole.ending = f.whole;
        Check(whole);
    }
}

TEST(Robustness, HeaderByte)
{
    for (const int value : {0x00, 0x01, 0x50, 0x52, 0x71, 0xD1, 0xFF}) {
        Bytes exchange = SequencesExchange();
        exchange[15] = static_cast<std::uint8_t>(value);
        Case c{"header byte " + std::to_string(value), exchange};
        c.result = ConvertResult::NotExchangeFile;
        Check(c);
    }
    // The other fifteen header bytes are not looked at.
    Bytes exchange = SequencesExchange();
    std::fill(exchange.begin(), exchange.begin() + 15, 0xFF);
    Case c{"only byte 15 counts", exchange};
    c.ending = {kSequenceLine, "Track4(CH 3) Convert[..Reading....Writing..] End"};
    c.tracks = 4;
    Check(c);
}

TEST(Robustness, TextThatIsNotHexadecimal)
{
    const Bytes sequences = SequencesExchange();
    auto replaced = [](Bytes exchange, std::size_t at, std::size_t count, std::uint8_t byte) {
        std::fill(exchange.begin() + static_cast<long>(at),
                  exchange.begin() + static_cast<long>(at + count), byte);
        return exchange;
    };
    // Every block's text replaced.
    auto text = [&](std::uint8_t byte) {
        Bytes exchange = sequences;
        for (std::size_t block = 0; TextAt(block, 256) < exchange.size(); ++block)
            exchange = replaced(exchange, TextAt(block, 0), 512, byte);
        return exchange;
    };
    auto lowerCase = [](Bytes exchange) {
        for (std::size_t block = 0; TextAt(block, 256) < exchange.size(); ++block)
            for (std::size_t i = 0; i < 512; ++i) {
                auto& ch = exchange[TextAt(block, 0) + i];
                if (ch >= 'A' && ch <= 'F')
                    ch = static_cast<std::uint8_t>(ch - 'A' + 'a');
            }
        return exchange;
    };
    const Bytes dump = Dump().Sequence(0, SequenceCode().Note(5, 60, 90).End().Code()).Stream();
    const Bytes oneTrack = fixture::ExchangeFile({}, dump);
    const std::size_t endCode = TextAt(0, dump.size() - 1);
    ASSERT_EQ(oneTrack[endCode], 'F');
    ASSERT_EQ(oneTrack[endCode + 1], '2');
    Info badTempo;
    badTempo.TempoText = "7G";
    Info blankTempo;
    blankTempo.TempoText = "  ";
    const Lines plainConductor = {"@Mtrk  1", "       0 @TXT TESTSONG", "       0 @BEAT  4/4",
                                  "@END"};
    const std::string oneTrackLine = "Track2(CH 1) Convert[..Reading....Writing..] End";

    const Case cases[] = {
        {"all text G", text('G'), {}, {}, ConvertResult::Converted, {}, {}, 1},
        {"all text blank", text(' '), {}, {}, ConvertResult::Converted, {}, {}, 1},
        {"all text zero bytes", text(0), {}, {}, ConvertResult::Converted, {}, {}, 1},
        {"lower-case digits",
         lowerCase(sequences),
         {},
         {},
         ConvertResult::Converted,
         {kSequenceLine, "Track4(CH 3) Convert[..Reading....Writing..] End"},
         {},
         4},
        // F0 becomes 00: no block at all.
        {"block start not hexadecimal",
         replaced(oneTrack, TextAt(0, 0), 1, 'X'),
         {},
         {},
         ConvertResult::Converted,
         {},
         {},
         1},
        // F2 becomes 00: the sequence runs on to the end of the dump.
        {"end code not hexadecimal",
         replaced(oneTrack, endCode + 1, 1, 'g'),
         {},
         {},
         ConvertResult::Failed,
         {"Track2(CH 1) Convert[..Reading..",
          "Error: reading <dir>/SONG.EX failed: unexpected end of the dump (sequence block at dump "
          "offset 0)"}},
        // Tempo 0: no tempo event.
        {"tempo not hexadecimal",
         fixture::ExchangeFile(badTempo, dump),
         {},
         {},
         ConvertResult::Converted,
         {oneTrackLine},
         {},
         2,
         {plainConductor}},
        {"tempo blank",
         fixture::ExchangeFile(blankTempo, dump),
         {},
         {},
         ConvertResult::Converted,
         {oneTrackLine},
         {},
         2,
         {plainConductor}},
    };
    for (const auto& c : cases)
        Check(c);
}

TEST(Robustness, EveryBlockByte)
{
    // As a sequence the bytes after the block byte are ignored codes and the end code; as a
    // song control block they are offsets 0x0008 (stream 1 empty, right at the 0xF2) and two
    // absent streams.
    for (int b = 0; b <= 255; ++b) {
        const Bytes dump = {0xF0, static_cast<std::uint8_t>(b), 0x00, 0x08, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xF2};
        Case c{"block byte " + std::to_string(b), fixture::ExchangeFile({}, dump)};
        const int number = b % 5 + 1;
        if (number == 5) {
            c.files = FullLibrary();
            c.ending = SongEnding(1);
            c.tracks = 5;
        } else {
            c.ending = {"Track" + std::to_string(number + 1) + "(CH " + std::to_string(number) +
                        ") Convert[..Reading....Writing..] End"};
            c.tracks = 2;
        }
        Check(c);
    }
}

// ---------------------------------------------------------------------------------------------
// The song control block

// A song control block with the given offsets, followed by body (whose first byte lies at offset
// 8), then padding up to `padTo` bytes from the block's 0xF0 and the tail there.
Bytes SongBlock(std::uint16_t first, std::uint16_t second, std::uint16_t third, const Bytes& body,
                std::size_t padTo = 0, const Bytes& tail = {})
{
    Bytes block = {0xF0,
                   0x04,
                   static_cast<std::uint8_t>(first >> 8),
                   static_cast<std::uint8_t>(first),
                   static_cast<std::uint8_t>(second >> 8),
                   static_cast<std::uint8_t>(second),
                   static_cast<std::uint8_t>(third >> 8),
                   static_cast<std::uint8_t>(third)};
    block.insert(block.end(), body.begin(), body.end());
    if (block.size() < padTo)
        block.resize(padTo, 0x00);
    block.insert(block.end(), tail.begin(), tail.end());
    return block;
}

Bytes WithBlock(const Bytes& block)
{
    return fixture::ExchangeFile({}, Dump().Sequence(1, SmallSequence(62)).Raw(block).Stream());
}

Case PlainWithTrack(std::string name, const Bytes& exchange)
{
    Case c{std::move(name), exchange, FullLibrary()};
    c.ending = {kSequenceLine};
    c.tracks = 2;
    return c;
}

TEST(Robustness, SongStreamOffsets)
{
    // Stream 1 of a two-measure song, with its end code.
    const Bytes twoMeasures = {0xC0, 0x02, 0xF9, 0x7F, 0xF2};
    std::vector<Case> cases = {
        // Offset 0: stream 1 is read from the block's 0xF0: F0 04 advances 4 measures, the
        // offset bytes are codes below 0xC0, then the end mark.
        SongCase("stream 1 at 0", WithBlock(SongBlock(0x0000, 0x000A, 0x000A, {0xF9, 0x7F, 0xF2})),
                 4),
        // Offset 7: stream 1 starts with the low byte of the third offset (0xFFC1, absent):
        // C1 01 advances 129 measures.
        SongCase("stream 1 at 7",
                 WithBlock(SongBlock(0x0007, 0xFFFF, 0xFFC1, {0x01, 0xF9, 0x7F, 0xF2})), 129),
        SongCase("stream 1 at 8", WithBlock(SongBlock(0x0008, 0xFFFF, 0xFFFF, twoMeasures)), 2),
        SongCase("stream 1 at 0xFE00",
                 WithBlock(SongBlock(0xFE00, 0xFFFF, 0xFFFF, {}, 0xFE00, twoMeasures)), 2),
        PlainWithTrack("stream 1 at 0xFE01 is absent",
                       WithBlock(SongBlock(0xFE01, 0x0008, 0x0008, twoMeasures))),
        PlainWithTrack("stream 1 at 0xFFFF is absent",
                       WithBlock(SongBlock(0xFFFF, 0x0008, 0x0008, twoMeasures))),
        SongCase("streams 2 and 3 at 0xFE01 and 0xFFFF are absent",
                 WithBlock(SongBlock(0x0008, 0xFE01, 0xFFFF, twoMeasures)), 2),
        // Stream 3 read from the block's 0xF0: none of its bytes is a tempo change.
        SongCase("stream 3 at 0", WithBlock(SongBlock(0x0008, 0xFFFF, 0x0000, twoMeasures)), 2),
        // Stream 2 at 7 starts with the third offset's low byte: D1 C0 is a chord, then stream
        // 1's bytes, up to the byte after its end mark, as codes of no meaning here.
        SongCase("stream 2 at 7",
                 WithBlock(SongBlock(0x0008, 0x0007, 0xFFD1, {0xC0, 0x02, 0xF9, 0x7F, 0x00, 0xF2})),
                 2),
        // Stream 2 at 0xFE00 and stream 3 at 8: the scan goes on after stream 3.
        SongCase(
            "stream 2 at 0xFE00",
            WithBlock(SongBlock(0x0008, 0xFE00, 0x0008, twoMeasures, 0xFE00, {0x80, 0x01, 0xF2})),
            2),
    };
    struct Failing
    {
        std::string name;
        Bytes block;
        std::string reason; // of the error line, before " (... at dump offset N)"
    };
    const std::string noEnd = "has no end code (song control block";
    for (const auto& [name, block, reason] : std::vector<Failing>{
             {"stream 1 at 0xFE00 past the end", SongBlock(0xFE00, 0xFFFF, 0xFFFF, twoMeasures),
              "song stream 1 " + noEnd},
             {"stream 2 past the end", SongBlock(0x0008, 0x4000, 0xFFFF, twoMeasures),
              "song stream 2 " + noEnd},
             {"stream 3 past the end", SongBlock(0x0008, 0xFFFF, 0xFE00, twoMeasures),
              "song stream 3 " + noEnd},
             {"stream 1 without its end code", SongBlock(0x0008, 0xFFFF, 0xFFFF, {0xC0, 0x01}),
              "song stream 1 " + noEnd},
             {"offsets cut short", Bytes{0xF0, 0x04, 0x00, 0x08, 0x00},
              "unexpected end of the dump (song control block"},
             {"block byte is the last byte", Bytes{0xF0}, "unexpected end of the dump (block"},
         }) {
        // The exchange file pads the dump with zero bytes to a whole block: put the block at
        // the very end so that "past the end" is past the dump stream's end.
        Dump dump;
        dump.Sequence(1, SmallSequence(62));
        Bytes bytes = dump.Stream();
        const std::size_t padded = (bytes.size() + block.size() + 255) / 256 * 256;
        const std::size_t blockAt = padded - block.size();
        bytes.resize(blockAt, 0x00);
        bytes.insert(bytes.end(), block.begin(), block.end());
        Case c = ErrorCase(name, fixture::ExchangeFile({}, bytes),
                           {kSequenceLine, "Error: reading <dir>/SONG.EX failed: " + reason +
                                               " at dump offset " + std::to_string(blockAt) + ")"});
        c.files = FullLibrary();
        cases.push_back(c);
    }
    for (const auto& c : cases)
        Check(c);
}

TEST(Robustness, StreamsOfOddLength)
{
    const Bytes measures = {0xC0, 0x01, 0xF9, 0x7F};
    auto fails = [&](std::string name, const Bytes& exchange, const std::string& stream) {
        Case c =
            ErrorCase(std::move(name), exchange,
                      {"Backing Track ..Reading..", "Error: reading <dir>/SONG.EX failed: song "
                                                    "stream " +
                                                        stream + " ends inside an item"});
        c.files = FullLibrary();
        return c;
    };
    const Case cases[] = {
        fails("stream 1 of one byte", SongExchange({0xF4}), "1"),
        fails("stream 1 ends after an advance code", SongExchange({0xF4, 0x00, 0xC1}), "1"),
        fails("stream 2 of one byte", SongExchange(measures, Bytes{0xD0}), "2"),
        fails("stream 2 ends after an advance",
              SongExchange(measures, Bytes{0xD0, 0x01, 0x80, 0x01, 0xE3}), "2"),
        fails("stream 3 of one byte", SongExchange(measures, Bytes{}, Bytes{0x80}), "3"),
        fails("stream 3 ends inside a tempo change", SongExchange(measures, Bytes{}, Bytes{0xF6}),
              "3"),
        fails("stream 3 ends after its ramp byte is missing",
              SongExchange(measures, Bytes{}, Bytes{0xF6, 0x01, 0x10}), "3"),
        // A stream is read only as far as the song reaches: bytes after the end mark, and chords
        // and tempo changes past the song's last measure, are never read.
        SongCase("stream 1 odd after its end mark", SongExchange({0xC0, 0x01, 0xF9, 0x7F, 0xF4}),
                 1),
        SongCase("stream 2 odd past the last measure",
                 SongExchange(measures, Bytes{0x80, 0x04, 0xD1}), 1),
        SongCase("stream 3 odd past the last measure",
                 SongExchange(measures, Bytes{}, Bytes{0x80, 0x05, 0xF6, 0x00}), 1),
    };
    for (const auto& c : cases)
        Check(c);
}

TEST(Robustness, SongLengthLimits)
{
    // Advance codes: C0-CF with a 7-bit operand move (code & 0x0F) * 128 + operand measures on.
    auto advance = [](int n) {
        return Bytes{static_cast<std::uint8_t>(0xC0 | (n >> 7)),
                     static_cast<std::uint8_t>(n & 0x7F)};
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const Bytes end = {0xF9, 0x7F};
    const Bytes repeatStart = {0xF9, 0x00};
    auto repeatEnd = [](int count) { return Bytes{0xF9, static_cast<std::uint8_t>(count)}; };
    Info ending;
    ending.StartSection = 5; // the song starts in the Ending section
    Pattern longEnding = Groove();
    longEnding.LastMeasure = 9;

    std::vector<Case> cases = {
        // The end mark on measure 1: no measure at all.
        SongCase("end mark on measure 1",
                 SongExchange(end, Bytes{0xD1, 0x00}, Bytes{0xF6, 0x00, 0x90, 0x00}), 0),
        SongCase("advance to measure 999, no end mark", SongExchange(advance(998)), 999),
        SongCase("advance to measure 999, end mark there", SongExchange(join({advance(998), end})),
                 998),
        SongCase("advance to measure 1000, end mark there", SongExchange(join({advance(999), end})),
                 999),
        SongCase("advance to measure 1000, no end mark", SongExchange(advance(999)), 999, true),
        SongCase("two longest advances", SongExchange(join({advance(2047), advance(2047), end})),
                 999, true),
        SongCase("longest advances without end", SongExchange(join({advance(2047), advance(2047)})),
                 999, true),
        SongCase("items past measure 999",
                 SongExchange(join({advance(1500),
                                    {0xF4, 0x01, 0xF7, 0x1C},
                                    repeatStart,
                                    repeatEnd(3),
                                    advance(10),
                                    end})),
                 999, true),
        // The Ending rule makes a ten-measure Ending pattern started on measure 995 end on 1004.
        [&] {
            Case c = SongCase("Ending rule past 999",
                              SongExchange(join({advance(994), {0xF3, 0x05}})), 999, true);
            c.files = LibraryWith("Ending.$LB", fixture::LibraryFile({longEnding}));
            // 994 playings of the Normal groove, then five measures of the Ending: one playing.
            c.ending = SongEnding(995);
            return c;
        }(),
        // Repeats: a block of three measures played 255 more times, then 231 measures: 999.
        SongCase("repeats reaching 999 exactly",
                 SongExchange(join({repeatStart, advance(3), repeatEnd(255), advance(231), end})),
                 999),
        SongCase("repeats reaching 1000",
                 SongExchange(join({repeatStart, advance(3), repeatEnd(255), advance(232), end})),
                 999, true),
        // Repeat ends refer to the latest start; the second one repeats the copies of the first.
        SongCase("nested repeats past 999",
                 SongExchange(join({repeatStart, advance(2), repeatStart, advance(2),
                                    repeatEnd(126), advance(2), repeatEnd(126), end})),
                 999, true),
        SongCase("nested repeats, every level 255",
                 SongExchange(join({repeatStart, advance(1), repeatStart, advance(1), repeatStart,
                                    advance(1), repeatEnd(255), advance(1), repeatEnd(255),
                                    advance(1), repeatEnd(255), end})),
                 999, true),
        SongCase("repeat end before any start",
                 SongExchange(join({advance(2), repeatEnd(200), end})), 2),
        SongCase("repeat end on the start's own measure",
                 SongExchange(join({advance(2), repeatStart, repeatEnd(200), advance(1), end})), 3),
    };
    // Without an end mark a song that starts in the Ending section lasts as long as its Ending
    // pattern, ten measures, whatever the stream says: one playing.
    Case startsInEnding = SongCase("song starts in Ending",
                                   SongExchange(advance(2), std::nullopt, std::nullopt, ending), 1);
    startsInEnding.files = LibraryWith("Ending.$LB", fixture::LibraryFile({longEnding}));
    cases.push_back(startsInEnding);
    for (const auto& c : cases)
        Check(c);
}

TEST(Robustness, EveryTimeSignatureByte)
{
    // The byte lies on measure 2, which continues the pattern of measure 1, so that it is not
    // replaced by the pattern's own time signature.
    for (int t = 0; t <= 255; ++t) {
        if (t == 0xF2)
            continue; // ends the stream: no operand can hold it
        Case c = SongCase(
            "time signature byte " + std::to_string(t),
            SongExchange({0xC0, 0x01, 0xF7, static_cast<std::uint8_t>(t), 0xC0, 0x01, 0xF9, 0x7F}),
            1);
        // Measure 2 plays on in the groove's one-measure pattern: a second playing.
        c.ending = SongEnding(2);
        const int numerator = ((t >> 3) & 0x0F) + 1;
        const int denominator = (t & 7) != 0 ? 16 / (t & 7) : 0;
        if (denominator != 0 && !(numerator == 4 && denominator == 4)) {
            // The file stores the power of two at or below the denominator.
            int shown = 1;
            while (shown * 2 <= denominator)
                shown *= 2;
            c.listing = {
                {"     384 @BEAT  " + std::to_string(numerator) + "/" + std::to_string(shown)}};
        } else {
            // Ignored, or 4/4 again: the conductor has a single time signature.
            c.listing = {{"       0 @BEAT  4/4", "       0 @TEMPO   120", "@END"}};
        }
        Check(c);
    }
}

TEST(Robustness, EveryChordTypeAndRoot)
{
    // Per root: chord bytes 0 to 127 (every type, with and without anticipation), one per beat,
    // with an on-bass note of every value on the way; 32 measures.
    for (int root = 0; root <= 15; ++root) {
        Bytes chords;
        for (int k = 0; k <= 127; ++k) {
            chords.push_back(static_cast<std::uint8_t>(0xD0 | root));
            chords.push_back(static_cast<std::uint8_t>(k));
            if (k % 8 == 0)
                chords.insert(chords.end(), {static_cast<std::uint8_t>(0xE0 | (k / 8)), 0x00});
            chords.insert(chords.end(), {0x80, 0x01});
        }
        Case c = SongCase("root " + std::to_string(root),
                          SongExchange({0xC0, 0x20, 0xF9, 0x7F}, chords), 32);
        Check(c);
    }
    // Chord bytes with the top bit set give the same types (0xF2 would end the stream).
    Bytes high;
    for (int k = 128; k <= 255; ++k)
        if (k != 0xF2)
            high.insert(high.end(), {0xD5, static_cast<std::uint8_t>(k), 0x80, 0x01});
    Check(SongCase("chord bytes 128 to 255", SongExchange({0xC0, 0x20, 0xF9, 0x7F}, high), 32));
}

// ---------------------------------------------------------------------------------------------
// The pattern library

Bytes WithOffset(Bytes file, std::int64_t offset)
{
    for (std::size_t i = 0; i < 4; ++i)
        file[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(offset) >> (8 * i));
    return file;
}

// The groove library with one pattern header byte (from the pattern's data start) replaced.
Bytes WithHeaderByte(std::size_t at, std::uint8_t value, Pattern pattern = Groove())
{
    Bytes file = fixture::LibraryFile({pattern});
    file[600 + at] = value;
    return file;
}

TEST(Robustness, BadLibraryFiles)
{
    const Bytes song = SongExchange({0xC0, 0x01, 0xF9, 0x7F}, Bytes{0xD3, 0x01});
    const Bytes groove = fixture::LibraryFile({Groove()});
    const auto size = static_cast<std::int64_t>(groove.size());
    auto fails = [&](std::string name, const std::string& file, const Bytes& bytes, Lines ending) {
        Case c = ErrorCase(std::move(name), song, std::move(ending));
        c.files = LibraryWith(file, bytes);
        return c;
    };
    const std::string normalEnd = "Error: reading <dir>/Normal.$LB " + kUnexpectedEnd;
    auto outside = [](std::int64_t offset) {
        return "Error: reading <dir>/Normal.$LB failed: pattern data offset " +
               std::to_string(offset) + " lies outside the file";
    };
    std::vector<Case> cases = {
        fails("Intro empty", "Intro.$LB", {}, {"Error: reading <dir>/Intro.$LB " + kUnexpectedEnd}),
        fails("Normal of one byte", "Normal.$LB", {0x01}, {normalEnd}),
        fails("Normal of 598 bytes", "Normal.$LB", Truncated(groove, 598), {normalEnd}),
        fails("User of 599 bytes", "User.$LB", Truncated(groove, 599),
              {"Error: reading <dir>/User.$LB " + kUnexpectedEnd}),
        fails("offset at the end", "Normal.$LB", WithOffset(groove, size),
              {"Backing Track ..Reading..", normalEnd}),
        fails("offset 2^31 - 1", "Normal.$LB", WithOffset(groove, INT32_MAX),
              {"Backing Track ..Reading..", normalEnd}),
        fails("offset -1", "Normal.$LB", WithOffset(groove, -1),
              {"Backing Track ..Reading..", outside(-1)}),
        fails("offset -2^31", "Normal.$LB", WithOffset(groove, INT32_MIN),
              {"Backing Track ..Reading..", outside(INT32_MIN)}),
        // Header readable, name not.
        fails("name past the end", "Normal.$LB", WithOffset(groove, size - 5),
              {"Track1(Tempo) Convert..Writing..", normalEnd}),
        // Header and name readable, part pointers not.
        fails("part pointers past the end", "Normal.$LB", WithOffset(groove, size - 15),
              {"Pattern Reading.", normalEnd}),
        // A pointer whose first byte is not 0xFE is present, however far it points.
        fails("part pointer past the end", "Normal.$LB", WithHeaderByte(11, 0xFD),
              {"Pattern Reading.", normalEnd}),
    };
    // Each part in turn the only one, its data without the end code.
    for (std::size_t p = 0; p < 4; ++p) {
        Pattern pattern;
        Bytes code = SequenceCode().Note(96, 60, 80).Rest(96).Note(96, 62, 80).Code();
        pattern.Parts[p] = PatternPart{code, 3};
        cases.push_back(fails("part " + std::to_string(p + 1) + " without end code", "Normal.$LB",
                              fixture::LibraryFile({pattern}), {"Pattern Reading.", normalEnd}));
    }
    // Truncated anywhere after the index entry of the pattern in use.
    for (const std::int64_t cut : {600L, 601L, 603L, 610L, 611L, 619L, 623L, size - 1}) {
        Lines ending = {normalEnd};
        if (cut < 603)
            ending.insert(ending.begin(), "Backing Track ..Reading..");
        else if (cut < 611)
            ending.insert(ending.begin(), "Track1(Tempo) Convert..Writing..");
        else
            ending.insert(ending.begin(), "Pattern Reading.");
        cases.push_back(fails("Normal cut at " + std::to_string(cut), "Normal.$LB",
                              Truncated(groove, static_cast<std::size_t>(cut)), ending));
    }
    for (const auto& c : cases)
        Check(c);
}

TEST(Robustness, OddLibraryFiles)
{
    const Bytes song = SongExchange({0xC0, 0x01, 0xF9, 0x7F}, Bytes{0xD3, 0x01});
    Pattern negativeInUse = Groove();
    negativeInUse.InUse = 0x8000;
    Pattern zeroSignature = Groove();
    zeroSignature.Numerator = 0;
    zeroSignature.Denominator = 0;
    Pattern longest = Groove();
    longest.LastMeasure = 255;
    // playings: 1 when the pattern is taken from the file, 0 when the file holds none.
    auto odd = [&](std::string name, const Bytes& library, int playings, Lines listing) {
        Case c = SongCase(std::move(name), song, playings);
        c.files = LibraryWith("Normal.$LB", library);
        if (!listing.empty())
            c.listing = {listing};
        return c;
    };
    const Case cases[] = {
        odd("index only", Bytes(600, 0), 0,
            {"@Mtrk  6", "       0 @CH          5", "       0 CONT         7        90",
             "       0 CONT        10        48", "@END"}),
        odd("index only and more", Bytes(5000, 0), 0, {}),
        // In use as far as the backing tracks go, but no marker text.
        odd("in-use word 0x8000", fixture::LibraryFile({negativeInUse}), 1,
            {"@Mtrk  1", "       0 @TXT TESTSONG", "       0 @TXT TESTSONG",
             "       0 @BEAT  4/4"}),
        odd("time signature 0/0", fixture::LibraryFile({zeroSignature}), 1,
            {"       0 @BEAT  4/4"}),
        odd("numerator 0", WithHeaderByte(0, 0), 1, {"       0 @BEAT  4/4"}),
        odd("denominator 0", WithHeaderByte(1, 0), 1, {"       0 @BEAT  4/4"}),
        odd("name of control bytes", WithHeaderByte(3, 0x01), 1, {}),
        odd("256-measure pattern", fixture::LibraryFile({longest}), 1, {}),
    };
    for (const auto& c : cases)
        Check(c);
}

TEST(Robustness, ChordChangesOutOfTimeOrder)
{
    // A run of a 1/16 pattern plays every measure in 24 ticks, while its later measures say 16/2
    // and hold a chord in each of their 16 eighth slots: the changes of a playing then go back
    // and forth in time. Notes held across many of them are cut again and again.
    Pattern sixteenth = Groove();
    sixteenth.Numerator = 1;
    sixteenth.Denominator = 16;
    sixteenth.LastMeasure = 255;
    SequenceCode held;
    for (int i = 0; i < 40; ++i)
        held.Note(3000, 48 + i % 24, 80).Rest(i % 3);
    sixteenth.Parts[0] = PatternPart{held.End().Code(), 1};
    sixteenth.Parts[2] = PatternPart{held.Code(), 2};
    Bytes measures;
    Bytes chords;
    for (int m = 1; m <= 60; ++m) {
        if (m > 1)
            measures.insert(measures.end(), {0xF7, 0x7F});
        measures.insert(measures.end(), {0xC0, 0x01});
        for (int b = 0; b < 8; ++b)
            chords.insert(chords.end(),
                          {static_cast<std::uint8_t>(0xD0 | (m + b) % 12),
                           static_cast<std::uint8_t>(0x40 | (m * 3 + b) % 26), 0x80, 0x01});
        chords.insert(chords.end(), {0x80, static_cast<std::uint8_t>(m == 1 ? 0 : 24)});
    }
    Case c = SongCase("out of order", SongExchange(measures, chords), 1);
    c.files = LibraryWith("Normal.$LB", fixture::LibraryFile({sixteenth}));
    Check(c);
}

TEST(Robustness, PartPointersBelow40AreAbsentParts)
{
    const Bytes song = SongExchange({0xC0, 0x01, 0xF9, 0x7F});
    // Programs 10 to 13 are stored for parts 1 to 4; a part found absent takes none, and the
    // parts after it take the bytes in turn.
    for (std::size_t absent = 0; absent < 4; ++absent) {
        for (const int pointer : {0, 1, 39, 40}) {
            const std::size_t at = 11 + 2 * absent;
            Bytes library = fixture::LibraryFile({Groove()});
            const int original = library[600 + at] * 256 + library[600 + at + 1];
            // 40 is the first byte after the header: part data still, read from its start, so
            // the case is valid only for the first part.
            if (pointer == 40 && original != 40)
                continue;
            library[600 + at] = static_cast<std::uint8_t>(pointer >> 8);
            library[600 + at + 1] = static_cast<std::uint8_t>(pointer);
            Case c = SongCase("part " + std::to_string(absent + 1) + " pointer " +
                                  std::to_string(pointer),
                              song, 1);
            c.files = LibraryWith("Normal.$LB", library);
            int program = 10;
            for (std::size_t p = 0; p < 4; ++p) {
                Lines lines = test::kBackingSetup[p];
                if (p == absent && pointer < 40) {
                    lines.push_back("@END");
                } else {
                    const std::string number = std::to_string(program++);
                    lines.push_back("       0 PROG " + std::string(9 - number.size(), ' ') +
                                    number);
                }
                c.listing.push_back(lines);
            }
            Check(c);
        }
    }
}

TEST(Robustness, LibraryFileThatIsADirectory)
{
    for (std::size_t s = 0; s < 7; ++s) {
        const std::string name = kSectionFiles[s];
        Case c = SongCase(name + " is a directory", SongExchange({0xC0, 0x01, 0xF9, 0x7F}),
                          name == "Normal.$LB" ? 0 : 1);
        std::erase_if(c.files, [&](const auto& file) { return file.first == name; });
        c.directories = {name};
        const std::string section = name.substr(0, name.find('.'));
        c.runs = {"Pattern[" + section + "] Not Exist!", "Backing Track ..Reading.. End"};
        // The song plays Normal alone: without it, its backing is lost.
        if (name == "Normal.$LB")
            c.result = ConvertResult::Incomplete;
        Check(c);
    }
}

TEST(Robustness, DirectoryWhereAFileMustBeCreated)
{
    const Bytes song =
        SongExchange({0xC0, 0x01, 0xF9, 0x7F}, Bytes{0xD3, 0x01}, Bytes{0xF6, 0x00, 0x90, 0x00});
    std::vector<Case> cases;
    // Found before anything is written: the outputs go first, after the dump walk.
    for (const auto& [blocked, ending] : std::vector<std::pair<std::string, Lines>>{
             {"SONG.MID", {"Track3(CH 2) Convert[..Reading....Writing..] End"}},
             {"SONG.SLG", {"Track3(CH 2) Convert[..Reading....Writing..] End"}},
         }) {
        Lines lines = ending;
        lines.push_back("Error: replacing <dir>/" + blocked + " failed: it is a directory");
        Case c = ErrorCase(blocked + " is a directory", song, lines);
        c.files = FullLibrary();
        c.directories = {blocked};
        cases.push_back(c);
    }
    // Names of temporary files that earlier versions made: a directory there is in nobody's way,
    // as temporary files now have names of their own.
    for (const std::string name :
         {"SONG.$SG", "SONG.$MD", "SONG.$SQ", "SONG.$S1", "SONG.$S3", "SONG.$MI", "SONG.$SL"}) {
        Case c = SongCase(name + " is a directory", song, 1);
        c.directories = {name};
        cases.push_back(c);
    }
    Case exchange{"SONG.EX is a directory", {}};
    exchange.directories = {"SONG.EX"};
    exchange.result = ConvertResult::NotFound;
    exchange.ending = {"SYXDMP File Not Found!"};
    cases.push_back(exchange);
    // Stream 2 is absent, so nothing is created where the directory stands.
    Case unused = SongCase("SONG.$S2 is a directory but not needed",
                           SongExchange({0xC0, 0x01, 0xF9, 0x7F}), 1);
    unused.directories = {"SONG.$S2"};
    cases.push_back(unused);
    for (const auto& c : cases)
        Check(c);
}

// ---------------------------------------------------------------------------------------------
// A full disk

// A tmpfs mounted on a directory for as long as the object lives.
class SmallDisk
{
public:
    SmallDisk(const std::filesystem::path& dir, const std::string& size) : dir_(dir)
    {
        std::filesystem::create_directory(dir_);
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        if (!mounted_)
            error_ = std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (mounted_ && ::umount(dir_.c_str()) != 0)
            ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }
    std::uint64_t Free() const
    {
        struct statvfs st
        {
        };
        if (::statvfs(dir_.c_str(), &st) != 0)
            return 0;
        return std::uint64_t{st.f_bavail} * st.f_frsize;
    }

private:
    std::filesystem::path dir_;
    bool mounted_ = false;
    std::string error_;
};

// Dense sequence tracks, with or without a song, so that every file of the conversion takes
// some room.
Bytes LargeExchange(bool withSong)
{
    Dump dump;
    for (int track = 0; track < 4; ++track) {
        SequenceCode code;
        for (int i = 0; i < 1500; ++i)
            code.Note(30 + i % 40, 40 + (i * 5 + track) % 48, 70 + i % 50).Rest(i % 2 ? 0 : 24);
        dump.Sequence(track, code.End().Code());
    }
    if (withSong) {
        Bytes chords;
        for (int beat = 0; beat < 64; ++beat)
            chords.insert(chords.end(), {static_cast<std::uint8_t>(0xD0 | beat % 12),
                                         static_cast<std::uint8_t>(beat % 26), 0x80, 0x01});
        dump.Song(Bytes{0xC0, 0x10, 0xF9, 0x7F}, chords, Bytes{0xF6, 0x00, 0x88, 0x03});
    }
    return fixture::ExchangeFile({}, dump.Stream());
}

TEST(Robustness, FullDisk)
{
    TempDir dir;
    const std::filesystem::path diskDir = dir / "disk";
    SmallDisk disk(diskDir, "2m");
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.Error() << "); needs root";
    for (const auto& [name, bytes] : FullLibrary())
        fixture::WriteFile(dir / name, bytes);

    for (const bool withSong : {false, true}) {
        SCOPED_TRACE(withSong ? "with a song" : "sequence tracks only");
        for (const auto& name : EntriesOf(diskDir))
            std::filesystem::remove_all(diskDir / name);
        // The outputs of the conversion with room enough.
        fixture::WriteFile(diskDir / "SONG.EX", LargeExchange(withSong));
        ASSERT_EQ(Convert(diskDir / "SONG.EX", dir.Path()).Result, ConvertResult::Converted);
        const Bytes midi = fixture::ReadFile(diskDir / "SONG.MID");
        const Bytes listing = fixture::ReadFile(diskDir / "SONG.SLG");

        // More and more room, 4 KiB (a page) at a time, from none at all until the conversion
        // has had room enough for a while.
        int failures = 0;
        int conversions = 0;
        for (std::uint64_t room = 0; conversions < 4 && room < 2 * 1024 * 1024; room += 4096) {
            SCOPED_TRACE("room " + std::to_string(room));
            for (const auto& name : EntriesOf(diskDir))
                if (name != "SONG.EX")
                    std::filesystem::remove_all(diskDir / name);
            fixture::WriteFile(diskDir / "SONG.MID", kOldMidi);
            fixture::WriteFile(diskDir / "SONG.SLG", kOldListing);
            const std::uint64_t free = disk.Free();
            fixture::WriteFile(diskDir / "filler", Bytes(free > room ? free - room : 0, 0x55));

            const auto run = Convert(diskDir / "SONG.EX", dir.Path());
            EXPECT_EQ(EntriesOf(diskDir),
                      (std::vector<std::string>{"SONG.EX", "SONG.MID", "SONG.SLG", "filler"}));
            if (run.Result == ConvertResult::Converted) {
                ++conversions;
                EXPECT_EQ(fixture::ReadFile(diskDir / "SONG.MID"), midi);
                EXPECT_EQ(fixture::ReadFile(diskDir / "SONG.SLG"), listing);
                continue;
            }
            ++failures;
            ASSERT_EQ(run.Result, ConvertResult::Failed);
            ASSERT_FALSE(run.Lines.empty());
            const std::string& last = run.Lines.back();
            const std::string written = "Error: writing " + diskDir.string() + "/SONG.";
            const std::string created = "Error: creating " + diskDir.string() + "/SONG.";
            const std::string reason = " failed: No space left on device";
            EXPECT_TRUE((last.rfind(written, 0) == 0 || last.rfind(created, 0) == 0) &&
                        last.size() > reason.size() &&
                        last.compare(last.size() - reason.size(), reason.size(), reason) == 0)
                << last;
            EXPECT_EQ(fixture::ReadFile(diskDir / "SONG.MID"), kOldMidi);
            EXPECT_EQ(fixture::ReadFile(diskDir / "SONG.SLG"), kOldListing);
        }
        EXPECT_GT(failures, 10);
        EXPECT_EQ(conversions, 4);
    }
}

} // namespace
} // namespace torvin
