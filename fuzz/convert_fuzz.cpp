// Runs the whole conversion on one input and checks what a conversion promises, whatever the
// input held: no temporary file left; earlier outputs untouched unless the conversion succeeded,
// and then a complete .MID whose header counts its chunks and whose chunk lengths are right and
// a .SLG that ends with "@END" and an empty line; a failure ends the console with its one
// "Error: " line, a refused header writes nothing.

#include "convert/convert.h"
#include "fuzz_input.h"
#include "io/console.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Library piece i of an input, counted from 1, is written under entry i - 1, so the order has to
// match the layout in fuzz_input.h. The size of the array also caps an input at 1 + 7 = 8 pieces.
constexpr std::array<const char*, 7> kLibraryNames = {
    "Intro.$LB", "Normal.$LB", "Vari.$LB", "Fill1.$LB", "Fill2.$LB", "Ending.$LB", "User.$LB"};

// Aborting is how a fuzz target reports a finding: libFuzzer treats the signal as a crash and
// keeps the input.
[[noreturn]] void Broken(const std::string& what)
{
    std::fprintf(stderr, "promise broken: %s\n", what.c_str());
    std::abort();
}

// Both texts are too short to pass the checks on new outputs (7 bytes, against at least 14 for a
// .MID and 8 for a .SLG), so a success that leaves an old file in place is caught too.
constexpr std::string_view kOldMidi = "old MID";
constexpr std::string_view kOldListing = "old SLG";

// Declared ahead because the two functions need each other: WorkDir registers this one to run at
// exit, and this one asks WorkDir for the path.
void RemoveWorkDir();

// The directory is made on the first call and shared by all inputs of the process; the process id
// in its name keeps fuzzers running side by side apart.
const fs::path& WorkDir()
{
    static const fs::path dir = [] {
        const fs::path base =
            fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path d = base / ("torvin-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    // Registered once dir is complete, so that the removal runs before dir is destroyed.
    static const bool removedAtExit = std::atexit(RemoveWorkDir) == 0;
    (void)removedAtExit;
    return dir;
}

// Runs as an exit handler, where an escaping exception would end in std::terminate, hence the
// error_code overloads. The "-precious" file lies beside the directory, not in it, and needs its
// own removal.
void RemoveWorkDir()
{
    std::error_code ec;
    fs::remove_all(WorkDir(), ec);
    fs::remove(WorkDir().parent_path() / (WorkDir().filename().string() + "-precious"), ec);
}

void WriteFile(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads four bytes, most significant first: 00 00 00 06 gives 6. The caller makes sure that at + 3
// is inside s. Without the casts to unsigned char, a byte from 0x80 up could be sign-extended and
// overwrite the higher bytes.
std::uint32_t U32(const std::string& s, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

void CheckMidi(const std::string& midi)
{
    // The size test comes first, so that the reads up to byte 13 stay in range: 8 bytes of chunk
    // header and 6 of data.
    if (midi.size() < 14 || midi.compare(0, 4, "MThd") != 0 || U32(midi, 4) != 6)
        Broken(".MID without its header chunk");
    // The track count is big-endian: bytes 01 02 mean 258.
    const unsigned count =
        static_cast<unsigned char>(midi[10]) * 256u + static_cast<unsigned char>(midi[11]);
    std::size_t at = 14;
    unsigned chunks = 0;
    while (at < midi.size()) {
        if (midi.size() - at < 8 || midi.compare(at, 4, "MTrk") != 0)
            Broken(".MID chunk " + std::to_string(chunks + 1) + " has no MTrk header");
        const std::uint32_t length = U32(midi, at + 4);
        // A track needs at least 4 bytes, a delta time and the three of the end-of-track event.
        // The test above guarantees 8 remaining bytes, so the subtraction cannot wrap: with at 14
        // in a 30-byte file, 8 bytes are left and a length of 9 is refused.
        if (length < 4 || midi.size() - at - 8 < length)
            Broken(".MID chunk " + std::to_string(chunks + 1) + " length is wrong");
        // The count of 3 is needed because the literal ends in a zero byte, which would otherwise
        // be taken for its terminator.
        if (midi.compare(at + 8 + length - 3, 3, "\xFF\x2F\x00", 3) != 0)
            Broken(".MID chunk " + std::to_string(chunks + 1) + " does not end with end of track");
        at += 8 + length;
        ++chunks;
    }
    if (chunks != count)
        Broken(".MID header counts " + std::to_string(count) + " tracks, file holds " +
               std::to_string(chunks));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path& dir = WorkDir();
    // The directory is reused, so anything left from the previous input would be reported as left
    // behind. remove_all deletes the planted links themselves, not the file they point to.
    for (const auto& entry : fs::directory_iterator(dir))
        fs::remove_all(entry.path());

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    // An input without a separator is just an exchange file, possibly an empty one, so pieces[0]
    // always exists. "A", separator, "B" gives SONG.EX holding A and Intro.$LB holding B. Whatever
    // follows an eighth separator is dropped.
    while (pieces.size() < 1 + kLibraryNames.size()) {
        const std::size_t next = input.find(torvin::fuzz::kSeparator, at);
        pieces.push_back(
            input.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
        if (next == std::string_view::npos)
            break;
        at = next + torvin::fuzz::kSeparator.size();
    }
    WriteFile(dir / "SONG.EX", pieces[0]);
    std::vector<std::string> expected = {"SONG.EX"};
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        WriteFile(dir / kLibraryNames[i - 1], pieces[i]);
        expected.push_back(kLibraryNames[i - 1]);
    }

    // Outputs of an earlier conversion, which only a successful one may replace.
    WriteFile(dir / "SONG.MID", kOldMidi);
    WriteFile(dir / "SONG.SLG", kOldListing);
    expected.push_back("SONG.MID");
    expected.push_back("SONG.SLG");

    // Links planted at every name a conversion of this or an earlier version writes under, to a
    // file outside: it must never be written through. The conversion may remove the links.
    const fs::path precious = dir.parent_path() / (dir.filename().string() + "-precious");
    WriteFile(precious, "precious");
    const char* linked[] = {"SONG.$MI", "SONG.$SL", "SONG.$SG", "SONG.$MD",         "SONG.$SQ",
                            "SONG.$S1", "SONG.$S2", "SONG.$S3", "SONG.$MI-AAAAAAAA"};
    for (const char* name : linked) {
        std::error_code ec;
        fs::create_symlink(precious, dir / name, ec);
    }

    torvin::RecordingConsole console;
    torvin::ConvertOptions options;
    options.LibraryDir = dir;
    const torvin::ConvertOutcome outcome =
        torvin::ConvertExchangeFile(dir / "SONG.EX", options, console);
    const torvin::ConvertResult result = outcome.Result;

    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir))
        found.push_back(entry.path().filename().string());
    if (ReadFile(precious) != "precious")
        Broken("a link planted at a temporary name was written through");
    // A planted name is forgiven only while it is still a link. A regular file under the same name
    // was written by the conversion and stays in the list, to be reported below.
    std::erase_if(found, [&](const std::string& name) {
        return std::find(std::begin(linked), std::end(linked), name) != std::end(linked) &&
               fs::is_symlink(dir / name);
    });
    for (const auto& name : found)
        if (std::find(expected.begin(), expected.end(), name) == expected.end())
            Broken("left behind: " + name);
    // The name check accepts these two, and ReadFile follows links, so only this test notices an
    // output that is a link.
    if (fs::is_symlink(dir / "SONG.MID") || fs::is_symlink(dir / "SONG.SLG"))
        Broken("an output is a link");
    // Every name found is an expected one by now and names in a directory are unique, so a
    // different count means that a file is missing.
    if (found.size() != expected.size())
        Broken(".MID or .SLG is gone");

    const auto& lines = console.Lines();
    const auto errors = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Error: ", 0) == 0;
    });
    if (!console.Partial().empty())
        Broken("the console line \"" + console.Partial() + "\" is left unfinished");
    switch (result) {
    case torvin::ConvertResult::Converted:
    case torvin::ConvertResult::Incomplete:
        if (errors != 0)
            Broken("a conversion that succeeded wrote an error line");
        // Two truth values are compared: it breaks when Incomplete comes with no silent section,
        // and when Converted comes with some.
        if ((result == torvin::ConvertResult::Incomplete) == outcome.Silent.empty())
            Broken("incomplete, but no section is silent, or the other way round");
        break;
    case torvin::ConvertResult::Failed:
        // The count is tested first, so lines is not empty when back() is called.
        if (errors != 1 || lines.back().rfind("Error: ", 0) != 0)
            Broken("a failed conversion does not end with its one error line");
        if (!outcome.Error || lines.back() != std::string("Error: ") + outcome.Error->what())
            Broken("the outcome's error is not the one the console shows");
        break;
    case torvin::ConvertResult::NotExchangeFile:
        if (!lines.empty())
            Broken("a refused header wrote to the console");
        break;
    // SONG.EX was written just before the conversion, so this result cannot be right.
    case torvin::ConvertResult::NotFound:
        Broken("the exchange file was not found");
        break;
    case torvin::ConvertResult::Interrupted:
        Broken("a conversion nobody stopped says it was interrupted");
        break;
    }

    const std::string midi = ReadFile(dir / "SONG.MID");
    const std::string slg = ReadFile(dir / "SONG.SLG");
    // Covers failures and refused headers alike. It has to return here, since the old contents
    // would fail the format checks below.
    if (!outcome.Written()) {
        if (midi != kOldMidi || slg != kOldListing)
            Broken("a conversion that did not succeed changed the earlier outputs");
        return 0;
    }
    CheckMidi(midi);
    // The ending is 8 characters long, 4 for the mark and 2 for each line end; the size test keeps
    // the subtraction from wrapping.
    if (slg.size() < 8 || slg.compare(slg.size() - 8, 8, "@END\r\n\r\n") != 0)
        Broken(".SLG does not end with @END and an empty line");
    return 0;
}
