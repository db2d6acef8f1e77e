// Files read as their bytes are reached (io/paged_file.h); names as messages show them and as
// they are matched ignoring letter case (io/files.h).

#include "dump/sequence_decoder.h"
#include "io/files.h"
#include "io/paged_file.h"
#include "midi/track.h"
#include "support/fixtures.h"
#include "support/track_checks.h"

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace torvin {
namespace {

using fixture::Bytes;
using test::TempDir;

constexpr std::uint64_t kChunk = PagedFile::kChunkBytes;
// Three whole chunks and a short last one.
constexpr std::uint64_t kSize = 3 * kChunk + 100;

// Random byte code without an end code but for one just after the first chunk's end and one in
// the second chunk: a sequence from anywhere after that runs into the end of the file.
Bytes FileBytes()
{
    std::mt19937 random(7);
    Bytes bytes(kSize);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
        if (b == kSequenceEnd)
            b = 0x33;
    }
    bytes[kChunk + 10] = kSequenceEnd;
    bytes[kChunk + 5000] = kSequenceEnd;
    return bytes;
}

enum class Op
{
    ReadByte,
    Read,
    Decode,
    Skip,
};

struct PagedCase
{
    const char* name;
    std::uint64_t at; // sought before the operation
    Op op;
    std::size_t count = 0; // bytes, for Op::Read
};

const PagedCase kPagedCases[] = {
    {"first byte", 0, Op::ReadByte},
    {"bytes across the first chunk's end", kChunk - 6, Op::Read, 12},
    {"bytes over three chunks", 1000, Op::Read, 2 * kChunk},
    {"sequence across the first chunk's end", kChunk - 20, Op::Decode},
    {"sequence within the first chunk", 100, Op::Decode},
    {"sequence skipped across two chunks", kChunk + 11, Op::Skip},
    {"last byte", kSize - 1, Op::ReadByte},
    {"byte at the end", kSize, Op::ReadByte},
    {"bytes across the end", kSize - 5, Op::Read, 10},
    {"byte far past the end", kSize + 5 * kChunk, Op::ReadByte},
    {"sequence without end code", 2 * kChunk + 50, Op::Decode},
    {"sequence skipped without end code", kChunk + 5001, Op::Skip},
};

// What an operation gave: bytes read, events decoded, the position after it, the error.
struct Outcome
{
    Bytes bytes;
    std::vector<std::string> events;
    std::uint64_t position = 0;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

template <class Reader> Outcome Apply(Reader& reader, const PagedCase& c)
{
    Outcome out;
    try {
        reader.Seek(c.at);
        switch (c.op) {
        case Op::ReadByte:
            out.bytes.push_back(reader.ReadByte());
            break;
        case Op::Read:
            out.bytes.resize(c.count);
            reader.Read(out.bytes);
            break;
        case Op::Decode: {
            TTrack track;
            DecodeSequence(reader, reader.Position(), track);
            out.events = DescribeEvents(track);
            break;
        }
        case Op::Skip:
            SkipSequence(reader);
            break;
        }
    } catch (const FileError& error) {
        out.error = error.what();
    }
    out.position = reader.Position();
    return out;
}

std::string Describe(const Outcome& o)
{
    return std::to_string(o.bytes.size()) + " bytes, " + std::to_string(o.events.size()) +
           " event lines, position " + std::to_string(o.position) + ", error \"" + o.error + "\"";
}

// Every read gives what the same read of the bytes in memory gives: bytes, events, position and
// error alike, whether it is the first read of a fresh file or follows others in any order (some
// chunks read, some not, reads going back).
TEST(PagedFile, ReadsAsTheBytesInMemory)
{
    TempDir dir;
    const Bytes bytes = FileBytes();
    fixture::WriteFile(dir / "Normal.$LB", bytes);
    ByteReader memory(bytes, dir / "Normal.$LB");
    auto check = [&](PagedFile& paged, const PagedCase& c) {
        SCOPED_TRACE(c.name);
        const Outcome expected = Apply(memory, c);
        const Outcome got = Apply(paged, c);
        EXPECT_TRUE(got == expected)
            << "paged: " << Describe(got) << "\nin memory: " << Describe(expected);
    };
    for (const auto& c : kPagedCases) {
        PagedFile fresh(InputFile(dir / "Normal.$LB"));
        check(fresh, c);
    }
    PagedFile forward(InputFile(dir / "Normal.$LB"));
    for (const auto& c : kPagedCases)
        check(forward, c);
    PagedFile backward(InputFile(dir / "Normal.$LB"));
    for (auto c = std::rbegin(kPagedCases); c != std::rend(kPagedCases); ++c)
        check(backward, *c);
    // The cases decode events and fail at the end.
    EXPECT_GT(Apply(memory, kPagedCases[3]).events.size(), 10u);
    EXPECT_EQ(Apply(memory, kPagedCases[10]).error, FileError::UnexpectedEnd(memory.Name()).what());
}

// ---- Names ----

// How each kind of byte of a name is shown in a message: the control characters and DEL by
// their code, the line breaks and tab by their letter, every other byte as it is (a UTF-8
// name stays readable).
TEST(FileNames, EscapedPathShowsControlCharactersByTheirCode)
{
    struct Case
    {
        std::string name, shown;
    };
    const Case cases[] = {
        {"SONG.EX", "SONG.EX"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x01", "\\x01"},
        {"\t", "\\t"},
        {"\n", "\\n"},
        {"\r", "\\r"},
        {"\x1b[1m", "\\x1b[1m"},
        {"\x1f", "\\x1f"},
        {" ~", " ~"},
        {"a\x7f.EX", "a\\x7f.EX"},
        {"\x80\xff", "\x80\xff"},
        {"K\xc3\xb6ln", "K\xc3\xb6ln"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(EscapedPath(c.name), c.shown);
    }
}

// Only the 26 ASCII letters have two cases: the characters next to A and Z in the code table
// (@ [ ` {) and bytes above 0x7F match only themselves.
TEST(FileNames, LetterCaseIsIgnoredForTheAsciiLetters)
{
    struct Case
    {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"SONG.EX", "song.ex", true},
        {"Intro.$LB", "INTRO.$lb", true},
        {"ABCDEFGHIJKLM", "abcdefghijklm", true},
        {"NOPQRSTUVWXYZ", "nopqrstuvwxyz", true},
        {"A", "a", true},
        {"Z", "z", true},
        {"JAZZ.EX", "jazz.ex", true},
        {"@", "`", false},
        {"[", "{", false},
        {"\xc4", "\xe4", false},
        {"SONG.EX", "SONG.EY", false},
        {"SONG.EX", "SONG.EX ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(EqualIgnoringCase(c.a, c.b), c.equal);
        EXPECT_EQ(EqualIgnoringCase(c.b, c.a), c.equal);
    }
}

TEST(FileNames, FindIgnoringCaseTakesTheFirstMatchInByteOrder)
{
    TempDir dir;
    for (const char* name : {"jazz.ex", "Jazz.Ex", "JAZZ.EY", "Zulu.$LB", "[A].EX"})
        fixture::WriteFile(dir / name, Bytes{1});
    struct Case
    {
        std::string wanted;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"JAZZ.EX", "Jazz.Ex"},   {"jazz.ex", "Jazz.Ex"}, {"ZULU.$LB", "Zulu.$LB"},
        {"zulu.$lb", "Zulu.$LB"}, {"[a].ex", "[A].EX"},   {"{a}.ex", std::nullopt},
        {"JAZZ.E", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        std::error_code error;
        const auto found = FindIgnoringCase(dir.Path(), c.wanted, &error);
        EXPECT_FALSE(error);
        if (c.found) {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(*found, dir / *c.found);
        } else {
            EXPECT_FALSE(found.has_value()) << *found;
        }
    }
}

} // namespace
} // namespace torvin
