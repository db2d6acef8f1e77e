// What a conversion reports of itself: a damaged capture salvaged, an exchange file that stands
// there but cannot be read, a dump that holds nothing.
#include "convert/convert.h"
#include "io/console.h"
#include "io/files.h"
#include "support/fixtures.h"

#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace torvin {
namespace {

using fixture::Bytes;
using test::EntriesOf;
using test::TempDir;

constexpr std::size_t kFirstBlock = 62;
constexpr std::size_t kBlockBytes = 525;
constexpr std::size_t kTextInBlock = 12;

struct Converted
{
    ConvertOutcome Outcome;
    ConvertedFiles Files;
    std::vector<std::string> Lines;
};

Converted ConvertInMemory(const std::filesystem::path& exchange,
                          const std::filesystem::path& library, bool salvage)
{
    Converted run;
    ConvertOptions options;
    options.LibraryDir = library;
    options.Salvage = salvage;
    RecordingConsole console;
    run.Outcome = ConvertExchangeFileToMemory(exchange, options, console, run.Files);
    run.Lines = console.Lines();
    return run;
}

// The capture a salvage of whole cut at size stands for: the blocks the cut file holds whole,
// their dump zero from the dump offset from on, and an end byte after them.
Bytes ZeroFilled(const Bytes& whole, std::size_t size, std::optional<std::uint64_t> from)
{
    const std::size_t blocks = size < kFirstBlock ? 0 : (size - kFirstBlock) / kBlockBytes;
    Bytes capture(whole.begin(), whole.begin() + static_cast<long>(std::min(size, kFirstBlock)) +
                                     static_cast<long>(blocks * kBlockBytes));
    capture.resize(kFirstBlock + blocks * kBlockBytes, 0);
    capture.push_back(0xFF);
    for (std::uint64_t d = from.value_or(blocks * 256); d < blocks * 256; ++d) {
        const std::size_t at = kFirstBlock + kBlockBytes * (d / 256) + kTextInBlock + 2 * (d % 256);
        capture[at] = '0';
        capture[at + 1] = '0';
    }
    return capture;
}

// The demo cut at places through every block, its head and its end byte: a salvage gives what
// the capture with zeros from the first block that runs past the end gives, byte for byte and
// line for line, and says what it kept.
TEST(Salvage, IsTheConversionOfTheCaptureWithZerosFromTheCutOn)
{
    const std::filesystem::path demo = TORVIN_DEMO_DIR;
    const Bytes whole = fixture::ReadFile(demo / "DEMO.EX");
    const std::size_t blocks = (whole.size() - kFirstBlock) / kBlockBytes;
    std::vector<std::size_t> sizes = {56, 61, kFirstBlock};
    for (std::size_t b = 0; b < blocks; ++b)
        for (const std::size_t into : {std::size_t{1}, std::size_t{200}, std::size_t{524}})
            sizes.push_back(kFirstBlock + b * kBlockBytes + into);
    sizes.push_back(kFirstBlock + blocks * kBlockBytes); // no end byte
    int dropped = 0;
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        TempDir dir;
        fixture::WriteFile(dir / "CUT.EX",
                           Bytes(whole.begin(), whole.begin() + static_cast<long>(size)));
        const Converted plain = ConvertInMemory(dir / "CUT.EX", demo, false);
        EXPECT_EQ(plain.Outcome.Result, ConvertResult::Failed);
        EXPECT_TRUE(plain.Outcome.Salvageable);

        const Converted salvaged = ConvertInMemory(dir / "CUT.EX", demo, true);
        ASSERT_EQ(salvaged.Outcome.Result, ConvertResult::Incomplete) << salvaged.Lines.back();
        ASSERT_TRUE(salvaged.Outcome.Salvaged);
        const SalvageReport& report = *salvaged.Outcome.Salvaged;
        EXPECT_NE(report.FileCut.find("the exchange file ends "), std::string::npos);
        dropped += report.DroppedFrom ? 1 : 0;

        fixture::WriteFile(dir / "ZERO.EX", ZeroFilled(whole, size, report.DroppedFrom));
        const Converted zeros = ConvertInMemory(dir / "ZERO.EX", demo, false);
        ASSERT_EQ(zeros.Outcome.Result, ConvertResult::Converted);
        EXPECT_EQ(salvaged.Files.Midi, zeros.Files.Midi);
        EXPECT_EQ(salvaged.Files.Listing, zeros.Files.Listing);
        EXPECT_EQ(salvaged.Lines, zeros.Lines);
        // A salvage of the zero-filled capture finds nothing to drop.
        const Converted again = ConvertInMemory(dir / "ZERO.EX", demo, true);
        EXPECT_EQ(again.Outcome.Result, ConvertResult::Converted);
        EXPECT_FALSE(again.Outcome.Salvaged);
    }
    EXPECT_GT(dropped, 3);

    // Cut inside the info block there is nothing to salvage.
    TempDir dir;
    fixture::WriteFile(dir / "CUT.EX", Bytes(whole.begin(), whole.begin() + 40));
    const Converted head = ConvertInMemory(dir / "CUT.EX", demo, true);
    EXPECT_EQ(head.Outcome.Result, ConvertResult::Failed);
    // A whole file converts as without it.
    const Converted full = ConvertInMemory(demo / "DEMO.EX", demo, true);
    const Converted plainFull = ConvertInMemory(demo / "DEMO.EX", demo, false);
    EXPECT_EQ(full.Outcome.Result, ConvertResult::Converted);
    EXPECT_EQ(full.Files.Midi, plainFull.Files.Midi);
    EXPECT_EQ(full.Lines, plainFull.Lines);
}

// What stands at the exchange file's name when it cannot be opened: the console line stays the
// same, the outcome says what it is.
TEST(Outcome, AnExchangeFileThatCannotBeOpenedSaysWhy)
{
    struct Case
    {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        std::string reason; // empty: nothing there
    };
    const Case cases[] = {
        {"nothing", [](const std::filesystem::path&) {}, ""},
        {"a directory", [](const auto& at) { std::filesystem::create_directory(at); },
         "it is a directory"},
        {"a named pipe", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
         "it is a named pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.make(dir / "SONG.EX");
        const auto run = test::Convert(dir / "SONG.EX", dir.Path());
        EXPECT_EQ(run.Result, ConvertResult::NotFound);
        EXPECT_EQ(run.Lines, std::vector<std::string>{"SYXDMP File Not Found!"});
        if (c.reason.empty()) {
            EXPECT_FALSE(run.Outcome.Error);
        } else {
            ASSERT_TRUE(run.Outcome.Error);
            EXPECT_EQ(run.Outcome.Error->File(), dir / "SONG.EX");
            EXPECT_EQ(run.Outcome.Error->Reason(), c.reason);
        }
    }
}

TEST(Outcome, ADumpWithNothingToConvertSaysSo)
{
    TempDir dir;
    fixture::WriteFile(dir / "EMPTY.EX", fixture::ExchangeFile({}, {}));
    fixture::WriteFile(dir / "TRACK.EX",
                       fixture::ExchangeFile({}, fixture::Dump().Sequence(0, {0xF2}).Stream()));
    const auto empty = test::Convert(dir / "EMPTY.EX", dir.Path());
    EXPECT_EQ(empty.Result, ConvertResult::Converted);
    EXPECT_TRUE(empty.Outcome.Empty);
    EXPECT_FALSE(test::Convert(dir / "TRACK.EX", dir.Path()).Outcome.Empty);
}

} // namespace
} // namespace torvin
