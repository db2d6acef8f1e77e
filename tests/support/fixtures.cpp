/*
 * Gives tests a scratch directory, runs a conversion on files in it and turns what comes out into
 * values a test can compare. Convert records the console output in memory and ListingLines cuts a
 * written listing into strings, while EntriesOf sorts its names because directory iteration has no
 * set order. MakeNotAFile and WriteSpreadLibrary put unusual things on disk: nodes that are not
 * regular files, and a library file with a gap in it.
 */
#include "support/fixtures.h"

#include "fixture/seeds.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace torvin::test {

TempDir::TempDir()
{
    // The process id keeps test programs running side by side apart, and the counter keeps
    // directories within one program apart.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("torvin-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // A killed run leaves its directory behind and process ids come round again, so old contents
    // go first.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir()
{
    // With TORVIN_SEED_DIR set, every exchange file a test made becomes a fuzz seed.
    if (const char* seeds = std::getenv("TORVIN_SEED_DIR")) {
        // An exception leaving a destructor ends the program, so a failed seed write is dropped,
        // and the removal below takes an error_code for the same reason.
        try {
            fixture::WriteSeeds(path_, seeds);
        } catch (...) {
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> EntriesOf(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TempDir::Entries() const
{
    return EntriesOf(path_);
}

Conversion Convert(const std::filesystem::path& chosen, const std::filesystem::path& libraryDir)
{
    RecordingConsole console;
    ConvertOptions options;
    options.LibraryDir = libraryDir;
    ConvertOutcome outcome = ConvertExchangeFile(chosen, options, console);
    // Read before the move below: the braces are evaluated left to right, so outcome has already
    // been moved from when kind is used.
    const ConvertResult kind = outcome.Result;
    Conversion result{std::move(outcome), kind, console.Lines()};
    if (!console.Partial().empty())
        result.Lines.push_back(console.Partial());
    return result;
}

bool MakeNotAFile(const std::filesystem::path& path, NotAFile kind)
{
    switch (kind) {
    case NotAFile::Directory:
        return std::filesystem::create_directory(path) &&
               std::filesystem::create_directory(path / "inside");
    case NotAFile::NamedPipe:
        return ::mkfifo(path.c_str(), 0644) == 0;
    case NotAFile::Device:
        return ::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    case NotAFile::Socket:
        return ::mknod(path.c_str(), S_IFSOCK | 0644, 0) == 0;
    }
    return false;
}

std::vector<std::string> ListingLines(const std::filesystem::path& path)
{
    const Bytes bytes = fixture::ReadFile(path);
    const std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

void WriteSpreadLibrary(const std::filesystem::path& path,
                        const std::vector<fixture::Pattern>& patterns, std::uint64_t at,
                        std::uint64_t size)
{
    Bytes file = fixture::LibraryFile(patterns);
    const auto entry = static_cast<std::size_t>(6 * patterns.back().Number);
    std::uint32_t offset = 0;
    // Takes each byte of the old little-endian offset before overwriting it with one of at:
    // 0x00012000 is stored as 00 20 01 00. The entry holds 32 bits, so at has to be below 4 GiB.
    for (std::size_t i = 0; i < 4; ++i) {
        offset |= static_cast<std::uint32_t>(file[entry + i]) << (8 * i);
        file[entry + i] = static_cast<std::uint8_t>(at >> (8 * i));
    }
    // Relies on the last pattern's data reaching to the end of the file.
    const Bytes data(file.begin() + offset, file.end());
    file.resize(offset);
    fixture::WriteFile(path, file);
    const int fd = ::open(path.c_str(), O_WRONLY);
    // ftruncate runs only to lengthen: with at 1000 and 50 bytes of data, a size of 2000 extends
    // the file, while 1040 or the default 0 leaves its end at 1050.
    const bool written =
        fd >= 0 &&
        ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)) ==
            static_cast<ssize_t>(data.size()) &&
        (size <= at + data.size() || ::ftruncate(fd, static_cast<off_t>(size)) == 0);
    if (fd >= 0)
        ::close(fd);
    if (!written)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace torvin::test
