// Test helpers: a fresh directory per test, conversion runs, file listings.
#pragma once

#include "convert/convert.h"
#include "fixture/builders.h"
#include "io/console.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace torvin::test {

using fixture::Bytes;

// The names in dir, sorted.
std::vector<std::string> EntriesOf(const std::filesystem::path& dir);

// A directory of its own, removed with everything in it at the end of the test.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Names of the entries, sorted.
    std::vector<std::string> Entries() const;

private:
    std::filesystem::path path_;
};

struct Conversion
{
    ConvertOutcome Outcome;
    ConvertResult Result;           // Outcome.Result
    std::vector<std::string> Lines; // console lines, a partial last line included
};

Conversion Convert(const std::filesystem::path& chosen, const std::filesystem::path& libraryDir);

// What can stand at an output's name without being a file or a link.
enum class NotAFile
{
    Directory,
    NamedPipe,
    Device,
    Socket,
};

// Makes one at path: a directory with an entry (so that no rename can replace it), a named pipe,
// a character device with the null device's numbers, a socket node. False where this machine
// does not let the test make it (a device needs the privilege to).
bool MakeNotAFile(const std::filesystem::path& path, NotAFile kind);

// The text of a listing, split at CR LF (the last, empty piece after the final CR LF dropped).
std::vector<std::string> ListingLines(const std::filesystem::path& path);

// Writes the library file of the patterns with the data of the last one moved to offset at, past
// the others, and the file made size bytes long when that is more: the bytes between are a hole,
// which costs no disk.
void WriteSpreadLibrary(const std::filesystem::path& path,
                        const std::vector<fixture::Pattern>& patterns, std::uint64_t at,
                        std::uint64_t size = 0);

} // namespace torvin::test
