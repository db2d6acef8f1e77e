// Inputs that once cost far more than they write, measured: their time, the work of their tracks
// and the process's peak memory are printed. Each test runs in a process of its own (CTest), so
// the peak is its own. Beyond a successful conversion, the checks are a generous memory bound and
// a bound on the events linked and visited per event written (TrackWork), which does not depend
// on the machine as a time would: a walk of the whole track for every chord change or every
// playing, put back, goes far past it.
#include "backing/pattern_library.h"
#include "convert/convert.h"
#include "io/console.h"
#include "midi/track.h"
#include "support/fixtures.h"
#include "support/song_files.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace torvin {
namespace {

using fixture::Bytes;
using test::TempDir;

constexpr double kLimitMiB = 64.0;
// Links and visits per event written: about 5 for the chord changes below (copying, re-keying,
// flattening, both writers), 50 for the large part, which is decoded once, 130,000 events, for
// 6,000 written. A walk of the whole track per change or per playing gives thousands.
constexpr double kWorkPerEventLimit = 100.0;

double PeakMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Events written: the listing's lines but for comments and track headers.
std::uint64_t WrittenEvents(const std::filesystem::path& listing)
{
    std::ifstream in(listing, std::ios::binary);
    std::uint64_t events = 0;
    for (std::string line; std::getline(in, line);)
        events += !line.starts_with('%') && !line.starts_with("@M");
    return events;
}

void ConvertAndMeasure(const TempDir& dir, const std::string& what)
{
    NullConsole console;
    ConvertOptions options;
    options.LibraryDir = dir.Path();
    const TrackWork before = TrackWorkOnThisThread();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(ConvertExchangeFile(dir / "SONG.EX", options, console).Result,
              ConvertResult::Converted);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const TrackWork after = TrackWorkOnThisThread();
    const auto midi = std::filesystem::file_size(dir / "SONG.MID");
    const auto events = static_cast<double>(WrittenEvents(dir / "SONG.SLG"));
    const double links = static_cast<double>(after.Links - before.Links) / events;
    const double visits = static_cast<double>(after.Visits - before.Visits) / events;
    std::cout << what << ": " << took.count() << " s, peak " << PeakMiB() << " MiB, " << midi
              << " bytes of MIDI, " << events << " events written, " << links << " links and "
              << visits << " visits per event\n";
    EXPECT_LT(PeakMiB(), kLimitMiB);
    EXPECT_LT(links + visits, kWorkPerEventLimit);
}

void WriteNormalLibrary(const TempDir& dir, const fixture::Pattern& pattern)
{
    fixture::WriteFile(dir / "Normal.$LB", fixture::LibraryFile({pattern}));
}

Bytes ChordOnEveryBeat(int beats)
{
    Bytes chords;
    for (int beat = 0; beat < beats; ++beat)
        chords.insert(chords.end(), {static_cast<std::uint8_t>(0xD0 | beat % 12),
                                     static_cast<std::uint8_t>(beat % 25), 0x80, 0x01});
    return chords;
}

// A part of about 400 KB, 255 measures long, named by every one of 999 measures: every playing
// takes its first measure, four notes, while the rest of the part is 130,000 control changes.
// Each playing used to copy the whole part.
TEST(Bounded, LargePartPlayedOneMeasureAtATime)
{
    TempDir dir;
    fixture::Pattern pattern;
    pattern.LastMeasure = 254;
    fixture::SequenceCode code;
    for (int beat = 0; beat < 4; ++beat)
        code.Note(48, 60 + beat, 90).Rest(96);
    for (int i = 0; i < 130000; ++i)
        code.Control(1, i % 128).Rest(i % 4 == 0 ? 3 : 0);
    code.End();
    // Part pointers have 16 bits: a part this large can only be the pattern's last.
    pattern.Parts[0] = fixture::PatternPart{code.Code(), 0};
    WriteNormalLibrary(dir, pattern);
    Bytes measures;
    for (int m = 1; m <= 999; ++m)
        measures.insert(measures.end(), {0xF4, 0x00, 0xC0, 0x01});
    measures.insert(measures.end(), {0xF9, 0x7F});
    fixture::WriteFile(
        dir / "SONG.EX",
        fixture::ExchangeFile(
            {}, fixture::Dump().Song(measures, ChordOnEveryBeat(4 * 999), std::nullopt).Stream()));
    ConvertAndMeasure(dir, "400 KB part over 999 measures");
}

// One playing of a 1/16 pattern through 16/2 measures: the chord slots of each measure reach far
// past its 24 ticks, so the chord changes go back in time, over 3,000 long notes. Each change
// once walked the whole track.
TEST(Bounded, ChordChangesBackInTimeOverLongNotes)
{
    TempDir dir;
    fixture::Pattern pattern;
    pattern.Numerator = 1;
    pattern.Denominator = 16;
    pattern.LastMeasure = 254;
    fixture::SequenceCode code;
    for (int i = 0; i < 3000; ++i)
        code.Note(2000, 40 + i % 40, 90).Rest(2);
    code.End();
    for (std::size_t p = 0; p < 3; ++p)
        pattern.Parts[p] = fixture::PatternPart{code.Code(), static_cast<std::uint8_t>(p)};
    WriteNormalLibrary(dir, pattern);
    Bytes measures = {0xF4, 0x00, 0xF7, 0x7E}; // 16/2
    for (int m = 2; m <= 255; ++m)
        measures.insert(measures.end(), {0xC0, 0x01, 0xF7, 0x7E});
    measures.insert(measures.end(), {0xC0, 0x01, 0xF9, 0x7F});
    fixture::WriteFile(
        dir / "SONG.EX",
        fixture::ExchangeFile(
            {}, fixture::Dump().Song(measures, ChordOnEveryBeat(32 * 255), std::nullopt).Stream()));
    ConvertAndMeasure(dir, "3,000 long notes under chord changes back in time");
}

// A song playing two patterns of a Normal.$LB of 5 GiB (ftruncate: a hole but for the index and
// the patterns, no disk used): one just after the index, one as far on as reads may start (below
// 2^31), its last part running across the chunk boundary at 2^31.
constexpr std::uint64_t kHugeLibraryBytes = std::uint64_t{5} << 30;

void WriteTwoPatternSong(const TempDir& dir, bool huge)
{
    std::vector<fixture::Pattern> patterns(2);
    for (std::size_t n = 0; n < 2; ++n) {
        fixture::Pattern& pattern = patterns[n];
        pattern.Number = static_cast<int>(n);
        pattern.LastMeasure = 1;
        pattern.Name = n == 0 ? "Near" : "Far";
        for (std::size_t p = 0; p < 4; ++p) {
            fixture::SequenceCode code;
            for (int step = 0; step < 16; ++step)
                code.Note(40, 48 + static_cast<int>(n * 12 + p * 3) + step % 5, 90).Rest(48);
            pattern.Parts[p] =
                fixture::PatternPart{code.End().Code(), static_cast<std::uint8_t>(p + 4 * n)};
        }
    }
    std::uint64_t lastPart = (std::uint64_t{1} << 31) - 8;
    for (std::size_t p = 0; p < 3; ++p)
        lastPart -= patterns[1].Parts[p]->Code.size();
    if (huge)
        test::WriteSpreadLibrary(dir / "Normal.$LB", patterns, lastPart - kPatternHeaderBytes,
                                 kHugeLibraryBytes);
    else
        fixture::WriteFile(dir / "Normal.$LB", fixture::LibraryFile(patterns));
    const Bytes measures = {0xF4, 0x00, 0xC0, 0x02, 0xF4, 0x01, 0xC0, 0x02, 0xF9, 0x7F};
    fixture::WriteFile(
        dir / "SONG.EX",
        fixture::ExchangeFile(
            {}, fixture::Dump().Song(measures, ChordOnEveryBeat(16), std::nullopt).Stream()));
}

// The huge file costs only the index and the patterns read, and the outputs are those of the
// same patterns in a file of a few hundred bytes. Read whole, the file took 5.2 GB.
TEST(Bounded, HugeLibraryFileCostsOnlyWhatIsRead)
{
    TempDir compact;
    WriteTwoPatternSong(compact, false);
    NullConsole console;
    ConvertOptions options;
    options.LibraryDir = compact.Path();
    ASSERT_EQ(ConvertExchangeFile(compact / "SONG.EX", options, console).Result,
              ConvertResult::Converted);
    TempDir huge;
    WriteTwoPatternSong(huge, true);
    ASSERT_EQ(std::filesystem::file_size(huge / "Normal.$LB"), kHugeLibraryBytes);
    const test::Conversion run = test::Convert(huge / "SONG.EX", huge.Path());
    ASSERT_EQ(run.Result, ConvertResult::Converted) << run.Lines.back();
    std::cout << "5 GiB library file: peak " << PeakMiB() << " MiB\n";
    EXPECT_LT(PeakMiB(), kLimitMiB);
    for (const char* output : {"SONG.MID", "SONG.SLG"}) {
        SCOPED_TRACE(output);
        EXPECT_EQ(fixture::ReadFile(huge / output), fixture::ReadFile(compact / output));
    }
    // The drum track: its set-up, then each pattern's program change and 16 notes.
    const auto tracks = test::ListingTracks(huge / "SONG.SLG");
    ASSERT_EQ(tracks.size(), 5u);
    EXPECT_EQ(tracks[4].size(), 4u + 1 + 16 + 1 + 16);
}

// Under a limit on address space below the file's size (ulimit -v), the file gets no block of
// its own: the conversion fails with an error line naming the file, and leaves no output.
TEST(Bounded, HugeLibraryFileBeyondTheAddressSpaceLimitFailsTheConversion)
{
    TempDir huge;
    WriteTwoPatternSong(huge, true);
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    ASSERT_GT(pages, 0u);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (1u << 30);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limited), 0);
    const test::Conversion run = test::Convert(huge / "SONG.EX", huge.Path());
    ::setrlimit(RLIMIT_AS, &old);
    EXPECT_EQ(run.Result, ConvertResult::Failed);
    EXPECT_EQ(run.Lines.back(), "Error: reading " + (huge / "Normal.$LB").string() +
                                    " failed: Cannot allocate memory");
    EXPECT_EQ(huge.Entries(), (std::vector<std::string>{"Normal.$LB", "SONG.EX"}));
}

} // namespace
} // namespace torvin
