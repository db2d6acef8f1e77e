// A conversion in a folder that others write to, beside another conversion of the same song, or
// stopped half way: outputs complete or untouched, nothing written through a link, nothing left
// behind.
#include "convert/convert.h"
#include "io/console.h"
#include "io/files.h"
#include "io/output_lock.h"
#include "support/fixtures.h"
#include "support/song_files.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <linux/fs.h>
#include <optional>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include <gtest/gtest.h>

namespace torvin {
namespace {

using fixture::Bytes;
using test::Convert;
using test::TempDir;

constexpr const char* kSections[] = {"Intro", "Normal", "Vari", "Fill1", "Fill2", "Ending", "User"};

// Every library file, each holding pattern 0 as given.
void WriteLibrary(const TempDir& dir, const fixture::Pattern& pattern)
{
    for (const char* section : kSections)
        fixture::WriteFile(dir / (std::string(section) + ".$LB"), fixture::LibraryFile({pattern}));
}

// A song long enough to be stopped while it converts: a four-measure pattern of a note on every
// 16th in every part, a chord on every beat, and a long sequence track.
void WriteLongSong(const TempDir& dir, int measures)
{
    fixture::Pattern pattern;
    pattern.LastMeasure = 3;
    for (std::size_t p = 0; p < 4; ++p) {
        fixture::SequenceCode code;
        for (int step = 0; step < 64; ++step)
            code.Note(20, 40 + (step * 5 + static_cast<int>(p) * 7) % 40, 90).Rest(24);
        pattern.Parts[p] = fixture::PatternPart{code.End().Code(), static_cast<std::uint8_t>(p)};
    }
    WriteLibrary(dir, pattern);
    Bytes measuresStream = {0xF4, 0x00};
    for (int m = 1; m < measures; ++m)
        measuresStream.insert(measuresStream.end(), {0xC0, 0x01});
    measuresStream.insert(measuresStream.end(), {0xC0, 0x01, 0xF9, 0x7F});
    Bytes chords;
    for (int beat = 0; beat < 4 * measures; ++beat)
        chords.insert(chords.end(), {static_cast<std::uint8_t>(0xD0 | beat % 12),
                                     static_cast<std::uint8_t>(beat % 25), 0x80, 0x01});
    fixture::SequenceCode melody;
    for (int i = 0; i < 20000; ++i)
        melody.Note(30, 50 + i % 30, 80).Rest(12);
    fixture::WriteFile(dir / "SONG.EX",
                       fixture::ExchangeFile({}, fixture::Dump()
                                                     .Sequence(0, melody.End().Code())
                                                     .Song(measuresStream, chords, std::nullopt)
                                                     .Stream()));
}

const Bytes kOldMidi = {'o', 'l', 'd', 'm'};
const Bytes kOldListing = {'o', 'l', 'd', 's'};
const Bytes kPrecious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};

// A song with a sequence track and backing from a full library, or a sequence track alone.
void WriteSong(const TempDir& dir, bool withSong, const std::string& name = "SONG.EX")
{
    fixture::Dump dump;
    dump.Sequence(0,
                  fixture::SequenceCode().Note(48, 60, 100).Rest(48).Note(48, 64, 90).End().Code());
    if (withSong)
        dump.Song(Bytes{0xC0, 0x03, 0xF9, 0x7F}, Bytes{0xD2, 0x01}, std::nullopt);
    fixture::WriteFile(dir / name, fixture::ExchangeFile({}, dump.Stream()));
    WriteLibrary(dir, test::OneNotePerPart(60));
}

std::vector<std::string> Without(std::vector<std::string> entries, const std::string& suffix)
{
    std::erase_if(entries, [&](const std::string& e) { return e.ends_with(suffix); });
    return entries;
}

// Sets the immutable flag; false where the file system or the user cannot.
bool SetImmutable(const std::filesystem::path& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// What a conversion that died holding the lock of SONG leaves: the lock file with its process
// number.
void LeaveDeadLock(const TempDir& dir)
{
    fixture::WriteFile(dir / "SONG.$LK", {'4', '2', '\n'});
}

TEST(Safety, LinksAtTemporaryNamesAreNeverWrittenThrough)
{
    // Every name a conversion of an earlier version has used: these go at every conversion.
    const std::vector<std::string> fixed = {"SONG.$MI", "SONG.$SL", "SONG.$SG", "SONG.$MD",
                                            "SONG.$SQ", "SONG.$S1", "SONG.$S2", "SONG.$S3"};
    // Names of the form the temporary files have now: these go when a conversion died.
    const std::vector<std::string> random = {"SONG.$MI-AAAAAAAA", "SONG.$SL-zzzzzzz9",
                                             "SONG.$MI-AAAAAAAA-old"};
    for (const bool withSong : {false, true}) {
        for (const bool died : {false, true}) {
            std::vector<std::string> names = fixed;
            names.insert(names.end(), random.begin(), random.end());
            for (const std::string& name : names) {
                SCOPED_TRACE(name + (withSong ? " with a song" : "") +
                             (died ? " after a run died" : ""));
                TempDir dir;
                WriteSong(dir, withSong);
                fixture::WriteFile(dir / "target", kPrecious);
                std::filesystem::create_symlink(dir / "target", dir / name);
                if (died)
                    LeaveDeadLock(dir);
                const auto run = Convert(dir / "SONG.EX", dir.Path());
                ASSERT_EQ(run.Result, ConvertResult::Converted);
                EXPECT_EQ(fixture::ReadFile(dir / "target"), kPrecious);
                EXPECT_FALSE(std::filesystem::is_symlink(dir / "SONG.MID"));
                EXPECT_FALSE(std::filesystem::is_symlink(dir / "SONG.SLG"));
                // A link that goes goes itself, its target stays.
                std::vector<std::string> left = {"SONG.EX", "SONG.MID", "SONG.SLG", "target"};
                const bool goes =
                    died || std::find(fixed.begin(), fixed.end(), name) != fixed.end();
                if (!goes)
                    left.push_back(name);
                std::sort(left.begin(), left.end());
                EXPECT_EQ(Without(dir.Entries(), ".$LB"), left);
            }
        }
    }
}

TEST(Safety, LinksAtTheOutputsAreReplacedNotWrittenThrough)
{
    for (const char* name : {"SONG.MID", "SONG.SLG"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        WriteSong(dir, true);
        fixture::WriteFile(dir / "target", kPrecious);
        std::filesystem::create_symlink(dir / "target", dir / name);
        ASSERT_EQ(Convert(dir / "SONG.EX", dir.Path()).Result, ConvertResult::Converted);
        EXPECT_EQ(fixture::ReadFile(dir / "target"), kPrecious);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / name)));
    }
}

// The temporary files of a conversion that died go with the next conversion of the same
// outputs, which finds its lock file left with a number in it; without that mark the folder is
// not searched, and only the fixed names of earlier versions go.
TEST(Safety, TemporariesLeftByADeadRunGoWithTheNextOne)
{
    for (const bool died : {true, false}) {
        SCOPED_TRACE(died ? "a run died" : "no run died");
        TempDir dir;
        WriteSong(dir, true);
        const char* stale[] = {"SONG.$MI-Ab3dEf7h", "SONG.$SL-00000000", "SONG.$MI-Ab3dEf7h-old",
                               "SONG.$XM-abcdefgh"};
        const char* fixedNames[] = {"SONG.$SG", "SONG.$S2"};
        // Names the program never makes stay.
        const char* others[] = {"SONG.$MI-short", "SONG.$MIXabcdefgh", "SONG.$MI-Ab3d_f7h",
                                "OTHER.$MI-Ab3dEf7h"};
        for (const char* name : stale)
            fixture::WriteFile(dir / name, kPrecious);
        for (const char* name : fixedNames)
            fixture::WriteFile(dir / name, kPrecious);
        for (const char* name : others)
            fixture::WriteFile(dir / name, kPrecious);
        if (died)
            LeaveDeadLock(dir);
        ASSERT_EQ(Convert(dir / "SONG.EX", dir.Path()).Result, ConvertResult::Converted);
        for (const char* name : stale)
            EXPECT_EQ(std::filesystem::exists(dir / name), !died) << name;
        for (const char* name : fixedNames)
            EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
        for (const char* name : others)
            EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
        // The lock goes with its last holder.
        EXPECT_FALSE(std::filesystem::exists(dir / "SONG.$LK"));
    }
}

// A console that kills its process when a line is written: the conversion dies with its
// temporary files written and its lock held.
class KillingConsole : public Console
{
public:
    explicit KillingConsole(std::string line) : line_(std::move(line)) {}

protected:
    void DoWrite(std::string_view text) override { current_ += text; }
    void DoEndLine() override
    {
        if (current_ == line_)
            ::raise(SIGKILL);
        current_.clear();
    }

private:
    std::string line_;
    std::string current_;
};

// A process that lives long (a window, a batch) finds what another process left after its own
// first conversion in the folder, at the next conversion of those outputs.
TEST(Safety, ALongLivedProcessRemovesWhatADeadOneLeft)
{
    TempDir dir;
    WriteSong(dir, true);
    ASSERT_EQ(Convert(dir / "SONG.EX", dir.Path()).Result, ConvertResult::Converted);
    const Bytes midi = fixture::ReadFile(dir / "SONG.MID");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KillingConsole console("Complete!");
        ConvertOptions options;
        options.LibraryDir = dir.Path();
        ConvertExchangeFile(dir / "SONG.EX", options, console);
        ::_exit(0); // not reached: the console kills the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const std::vector<std::string> left = Without(dir.Entries(), ".$LB");
    EXPECT_EQ(std::count_if(left.begin(), left.end(),
                            [](const std::string& e) { return e.find("$MI-") != e.npos; }),
              1);
    EXPECT_TRUE(std::filesystem::exists(dir / "SONG.$LK"));

    ASSERT_EQ(Convert(dir / "SONG.EX", dir.Path()).Result, ConvertResult::Converted);
    EXPECT_EQ(Without(dir.Entries(), ".$LB"),
              (std::vector<std::string>{"SONG.EX", "SONG.MID", "SONG.SLG"}));
    EXPECT_EQ(fixture::ReadFile(dir / "SONG.MID"), midi);
}

Bytes TextBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

const char* NameOf(Renames renames)
{
    switch (renames) {
    case Renames::All:
        return "swapping";
    case Renames::NoExchange:
        return "moving aside";
    case Renames::Plain:
        return "plain renames";
    }
    return "";
}

// The second output cannot take its place once the first has: the first is put back, by every
// way of renaming, and the error names the step and why.
TEST(Safety, OutputsChangeTogetherOrNotAtAll)
{
    const Bytes oldA = {'o', 'l', 'd', 'a'};
    struct Blocker
    {
        const char* what;
        std::string target; // where the second file goes, in the test directory
        // Puts it there; false where this machine cannot.
        std::function<bool(const std::filesystem::path&)> make;
        std::string operation;
        std::string reason;
    };
    const auto notAFile = [](test::NotAFile kind) {
        return [kind](const std::filesystem::path& path) { return test::MakeNotAFile(path, kind); };
    };
    const Blocker blockers[] = {
        {"an immutable file", "B",
         [](const std::filesystem::path& path) {
             fixture::WriteFile(path, {'o', 'l', 'd', 'b'});
             return SetImmutable(path, true);
         },
         "replacing", std::strerror(EPERM)},
        {"a directory", "B", notAFile(test::NotAFile::Directory), "replacing", "it is a directory"},
        {"a named pipe", "B", notAFile(test::NotAFile::NamedPipe), "replacing",
         "it is a named pipe"},
        {"a device", "B", notAFile(test::NotAFile::Device), "replacing", "it is a device"},
        {"a socket", "B", notAFile(test::NotAFile::Socket), "replacing", "it is a socket"},
        {"a missing folder", "gone/B", [](const std::filesystem::path&) { return true; },
         "creating", std::strerror(ENOENT)},
    };
    for (const Renames renames : {Renames::All, Renames::NoExchange, Renames::Plain}) {
        for (const Blocker& blocker : blockers) {
            SCOPED_TRACE(std::string(NameOf(renames)) + ", " + blocker.what);
            TempDir dir;
            fixture::WriteFile(dir / "A", oldA);
            const std::filesystem::path target = dir / blocker.target;
            if (!blocker.make(target)) {
                std::cout << "skipped: " << blocker.what << " cannot be made here\n";
                continue;
            }
            const auto standing = std::filesystem::symlink_status(target).type();
            {
                TempFile a(dir / "A.tmp");
                TempFile b(dir / "B.tmp");
                a.Out().WriteText("new a");
                b.Out().WriteText("new b");
                const std::pair<TempFile*, std::filesystem::path> files[] = {{&a, dir / "A"},
                                                                             {&b, target}};
                try {
                    CommitTogether(files, renames);
                    ADD_FAILURE() << "committed";
                } catch (const FileError& e) {
                    EXPECT_EQ(e.Operation(), blocker.operation);
                    EXPECT_EQ(e.File(), target);
                    EXPECT_EQ(e.Reason(), blocker.reason);
                }
            }
            if (standing == std::filesystem::file_type::regular)
                SetImmutable(target, false);
            EXPECT_EQ(fixture::ReadFile(dir / "A"), oldA);
            EXPECT_EQ(std::filesystem::symlink_status(target).type(), standing);
            EXPECT_EQ(dir.Entries(), blocker.target == "B" ? (std::vector<std::string>{"A", "B"})
                                                           : (std::vector<std::string>{"A"}));
        }

        // And when both can, both change: a target that was not there is made, a link at one is
        // replaced itself, not its target, and files that stand there are replaced.
        SCOPED_TRACE(NameOf(renames));
        TempDir dir;
        fixture::WriteFile(dir / "precious", kPrecious);
        std::filesystem::create_symlink(dir / "precious", dir / "A");
        for (const char* text : {"new", "newer"}) {
            {
                TempFile a(dir / "A.tmp");
                TempFile b(dir / "B.tmp");
                a.Out().WriteText(std::string(text) + " a");
                b.Out().WriteText(std::string(text) + " b");
                const std::pair<TempFile*, std::filesystem::path> files[] = {{&a, dir / "A"},
                                                                             {&b, dir / "B"}};
                CommitTogether(files, renames);
            }
            EXPECT_EQ(fixture::ReadFile(dir / "A"), TextBytes(std::string(text) + " a"));
            EXPECT_EQ(fixture::ReadFile(dir / "B"), TextBytes(std::string(text) + " b"));
            EXPECT_TRUE(
                std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "A")));
            EXPECT_EQ(fixture::ReadFile(dir / "precious"), kPrecious);
            EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"A", "B", "precious"}));
        }
    }
}

TEST(Safety, AListingThatCannotBeReplacedLeavesTheOldPair)
{
    TempDir dir;
    WriteSong(dir, true);
    fixture::WriteFile(dir / "SONG.MID", kOldMidi);
    fixture::WriteFile(dir / "SONG.SLG", kOldListing);
    if (!SetImmutable(dir / "SONG.SLG", true))
        GTEST_SKIP() << "this file system does not make files immutable here";
    const auto run = Convert(dir / "SONG.EX", dir.Path());
    SetImmutable(dir / "SONG.SLG", false);
    EXPECT_EQ(run.Result, ConvertResult::Failed);
    ASSERT_FALSE(run.Lines.empty());
    EXPECT_EQ(run.Lines.back(), "Error: replacing " + (dir / "SONG.SLG").string() +
                                    " failed: " + std::strerror(EPERM));
    EXPECT_EQ(fixture::ReadFile(dir / "SONG.MID"), kOldMidi);
    EXPECT_EQ(fixture::ReadFile(dir / "SONG.SLG"), kOldListing);
    EXPECT_EQ(Without(dir.Entries(), ".$LB"),
              (std::vector<std::string>{"SONG.EX", "SONG.MID", "SONG.SLG"}));
}

// runs conversions at once, each on a thread of its own, the i-th of song(i); their results.
std::vector<ConvertResult> ConvertAtOnce(int runs,
                                         const std::function<std::filesystem::path(int)>& song,
                                         const ConvertOptions& options)
{
    std::vector<ConvertResult> results(static_cast<std::size_t>(runs));
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i)
        threads.emplace_back([&, i] {
            NullConsole console;
            results[static_cast<std::size_t>(i)] =
                ConvertExchangeFile(song(i), options, console).Result;
        });
    for (auto& thread : threads)
        thread.join();
    return results;
}

// Conversions of one song at once, from threads: each ends converted with a whole pair of one
// run, equal to what a conversion alone writes.
TEST(Safety, SimultaneousConversionsTakeTheirTurns)
{
    for (const bool withSong : {false, true}) {
        SCOPED_TRACE(withSong ? "with a song" : "sequence tracks only");
        TempDir dir;
        WriteSong(dir, withSong);
        ASSERT_EQ(Convert(dir / "SONG.EX", dir.Path()).Result, ConvertResult::Converted);
        const Bytes midi = fixture::ReadFile(dir / "SONG.MID");
        const Bytes listing = fixture::ReadFile(dir / "SONG.SLG");
        std::filesystem::remove(dir / "SONG.MID");
        std::filesystem::remove(dir / "SONG.SLG");

        ConvertOptions options;
        options.LibraryDir = dir.Path();
        for (const ConvertResult result : ConvertAtOnce(
                 8, [&](int) { return dir / "SONG.EX"; }, options))
            EXPECT_EQ(result, ConvertResult::Converted);
        EXPECT_EQ(fixture::ReadFile(dir / "SONG.MID"), midi);
        EXPECT_EQ(fixture::ReadFile(dir / "SONG.SLG"), listing);
        EXPECT_EQ(Without(dir.Entries(), ".$LB"),
                  (std::vector<std::string>{"SONG.EX", "SONG.MID", "SONG.SLG"}));
    }
}

// Conversions of two different songs into one output base at once take their turns: each
// finishes, and the pair left is one song's own.
TEST(OutputLock, ConversionsOfTwoSongsIntoOneBaseTakeTheirTurns)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    std::filesystem::create_directories(dir / "out");
    fixture::SequenceCode first;
    fixture::SequenceCode second;
    for (int i = 0; i < 4000; ++i) {
        first.Note(30, 50 + i % 30, 80).Rest(12);
        second.Note(20, 40 + i % 20, 90).Rest(24);
    }
    fixture::WriteFile(
        dir / "a" / "SONG.EX",
        fixture::ExchangeFile({}, fixture::Dump().Sequence(0, first.End().Code()).Stream()));
    fixture::WriteFile(
        dir / "b" / "SONG.EX",
        fixture::ExchangeFile({}, fixture::Dump().Sequence(1, second.End().Code()).Stream()));
    std::array<std::pair<Bytes, Bytes>, 2> alone;
    for (std::size_t s = 0; s < 2; ++s) {
        const std::filesystem::path song = dir / (s == 0 ? "a" : "b") / "SONG.EX";
        ASSERT_EQ(Convert(song, dir.Path()).Result, ConvertResult::Converted);
        alone[s] = {fixture::ReadFile(song.parent_path() / "SONG.MID"),
                    fixture::ReadFile(song.parent_path() / "SONG.SLG")};
    }

    ConvertOptions options;
    options.LibraryDir = dir.Path();
    options.OutputDir = dir / "out";
    for (const ConvertResult result : ConvertAtOnce(
             12, [&](int i) { return dir / (i % 2 == 0 ? "a" : "b") / "SONG.EX"; }, options))
        EXPECT_EQ(result, ConvertResult::Converted);
    const std::pair<Bytes, Bytes> left = {fixture::ReadFile(dir / "out" / "SONG.MID"),
                                          fixture::ReadFile(dir / "out" / "SONG.SLG")};
    EXPECT_TRUE(left == alone[0] || left == alone[1]);
    // Nothing else, the lock neither.
    EXPECT_EQ(test::EntriesOf(dir / "out"), (std::vector<std::string>{"SONG.MID", "SONG.SLG"}));
}

// A conversion that finds the outputs' lock held waits, says so once after the time set, and
// goes on when the lock is let go.
TEST(OutputLock, AConversionThatWaitsSaysSo)
{
    TempDir dir;
    fixture::WriteFile(dir / "SONG.EX",
                       fixture::ExchangeFile({}, fixture::Dump().Sequence(0, {0xF2}).Stream()));
    OutputLock::SetWaitNotice(std::chrono::milliseconds(20));
    std::atomic<int> told{0};
    std::optional<OutputLock> held;
    held.emplace(dir / "SONG", dir / "SONG.MID", nullptr);
    ConvertResult result = ConvertResult::Failed;
    std::thread converting([&] {
        NullConsole console;
        ConvertOptions options;
        options.LibraryDir = dir.Path();
        options.Waiting = [&](const std::filesystem::path& base) {
            EXPECT_EQ(base, dir / "SONG");
            ++told;
        };
        result = ConvertExchangeFile(dir / "SONG.EX", options, console).Result;
    });
    for (int i = 0; i < 500 && told.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(told.load(), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "SONG.MID")); // still waiting
    held.reset();
    converting.join();
    OutputLock::SetWaitNotice(std::chrono::seconds(1));
    EXPECT_EQ(result, ConvertResult::Converted);
    EXPECT_EQ(told.load(), 1);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"SONG.EX", "SONG.MID", "SONG.SLG"}));
}

// Conversions of different songs on threads at once give the bytes they give one after another:
// nothing of one conversion, its event memory included, reaches another.
TEST(Safety, ConversionsOnThreadsGiveTheBytesOfOneAfterAnother)
{
    constexpr int kSongs = 6;
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<std::pair<Bytes, Bytes>> alone;
    for (int i = 0; i < kSongs; ++i) {
        dirs.push_back(std::make_unique<TempDir>());
        WriteLongSong(*dirs.back(), 40 + 30 * i);
        ASSERT_EQ(Convert(*dirs.back() / "SONG.EX", dirs.back()->Path()).Result,
                  ConvertResult::Converted);
        alone.emplace_back(fixture::ReadFile(*dirs.back() / "SONG.MID"),
                           fixture::ReadFile(*dirs.back() / "SONG.SLG"));
    }
    std::vector<ConvertedFiles> together(kSongs);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSongs; ++i)
        threads.emplace_back([&, i] {
            NullConsole console;
            ConvertOptions options;
            options.LibraryDir = dirs[static_cast<std::size_t>(i)]->Path();
            ConvertExchangeFileToMemory(*dirs[static_cast<std::size_t>(i)] / "SONG.EX", options,
                                        console, together[static_cast<std::size_t>(i)]);
        });
    for (auto& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < kSongs; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(together[i].Midi, alone[i].first);
        EXPECT_EQ(Bytes(together[i].Listing.begin(), together[i].Listing.end()), alone[i].second);
    }
}

// A stop asked for at a spread of moments: the conversion ends complete, or stopped with its
// line, the old outputs and nothing left behind.
TEST(Safety, StopAskedForAtAnyMoment)
{
    TempDir dir;
    WriteLongSong(dir, 300);
    ASSERT_EQ(Convert(dir / "SONG.EX", dir.Path()).Result, ConvertResult::Converted);
    const Bytes midi = fixture::ReadFile(dir / "SONG.MID");
    int stopped = 0;
    int finished = 0;
    for (int delayUs = 0; delayUs <= 20000; delayUs += delayUs < 1000 ? 100 : 1000) {
        SCOPED_TRACE(delayUs);
        fixture::WriteFile(dir / "SONG.MID", kOldMidi);
        fixture::WriteFile(dir / "SONG.SLG", kOldListing);
        std::atomic<int> stop{0};
        ConvertOptions options;
        options.LibraryDir = dir.Path();
        options.Stop = &stop;
        RecordingConsole console;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            stop.store(15);
        });
        const ConvertResult result = ConvertExchangeFile(dir / "SONG.EX", options, console).Result;
        stopper.join();
        EXPECT_EQ(Without(dir.Entries(), ".$LB"),
                  (std::vector<std::string>{"SONG.EX", "SONG.MID", "SONG.SLG"}));
        if (result == ConvertResult::Converted) {
            ++finished;
            EXPECT_EQ(fixture::ReadFile(dir / "SONG.MID"), midi);
            continue;
        }
        ++stopped;
        ASSERT_EQ(result, ConvertResult::Interrupted);
        EXPECT_EQ(console.Lines().back(),
                  "Error: converting " + (dir / "SONG.EX").string() + " failed: interrupted");
        EXPECT_TRUE(console.Partial().empty());
        EXPECT_EQ(fixture::ReadFile(dir / "SONG.MID"), kOldMidi);
        EXPECT_EQ(fixture::ReadFile(dir / "SONG.SLG"), kOldListing);
    }
    EXPECT_GT(stopped, 0);
    std::cout << stopped << " stopped, " << finished << " finished\n";
}

// A console that asks the conversion to stop when a given piece of text is written to it.
class StoppingConsole : public RecordingConsole
{
public:
    StoppingConsole(std::string_view at, std::atomic<int>& stop) : at_(at), stop_(stop) {}

protected:
    void DoWrite(std::string_view text) override
    {
        RecordingConsole::DoWrite(text);
        if (text == at_)
            stop_.store(SIGTERM);
    }

private:
    std::string_view at_;
    std::atomic<int>& stop_;
};

struct StopCase
{
    const char* at; // the console text that asks for the stop
    LeadSheetOutput leadSheet;
};

// The steps of a conversion, up to the last: after "Complete!" every track is written and only
// the lead sheet and putting the outputs in place are left, and a stop then still keeps the old
// outputs.
const StopCase kStopCases[] = {{"Backing Track ..Reading..", LeadSheetOutput::None},
                               {"Track1(Tempo) Convert", LeadSheetOutput::None},
                               {"Pattern Reading", LeadSheetOutput::None},
                               {"[Writing", LeadSheetOutput::None},
                               {"Complete!", LeadSheetOutput::None},
                               {"Complete!", LeadSheetOutput::MusicXml},
                               {"Complete!", LeadSheetOutput::Mxl}};

TEST(Safety, StopAskedForAtEachStepKeepsTheOldOutputs)
{
    TempDir dir;
    WriteLongSong(dir, 8);
    for (const auto& c : kStopCases) {
        SCOPED_TRACE(std::string(c.at) + ", lead sheet " +
                     std::to_string(static_cast<int>(c.leadSheet)));
        fixture::WriteFile(dir / "SONG.MID", kOldMidi);
        fixture::WriteFile(dir / "SONG.SLG", kOldListing);
        std::atomic<int> stop{0};
        ConvertOptions options;
        options.LibraryDir = dir.Path();
        options.LeadSheetFormat = c.leadSheet;
        options.Stop = &stop;
        StoppingConsole console(c.at, stop);
        EXPECT_EQ(ConvertExchangeFile(dir / "SONG.EX", options, console).Result,
                  ConvertResult::Interrupted);
        EXPECT_NE(stop.load(), 0) << "the console never wrote the text";
        ASSERT_FALSE(console.Lines().empty());
        EXPECT_EQ(console.Lines().back(),
                  "Error: converting " + (dir / "SONG.EX").string() + " failed: interrupted");
        EXPECT_EQ(Without(dir.Entries(), ".$LB"),
                  (std::vector<std::string>{"SONG.EX", "SONG.MID", "SONG.SLG"}));
        EXPECT_EQ(fixture::ReadFile(dir / "SONG.MID"), kOldMidi);
        EXPECT_EQ(fixture::ReadFile(dir / "SONG.SLG"), kOldListing);
    }
}

TEST(Safety, TheNamedFileIsConvertedBeforeACaseVariant)
{
    TempDir dir;
    fixture::Info upper;
    upper.SongName = "UPPER";
    fixture::Info lower;
    lower.SongName = "lower";
    fixture::WriteFile(dir / "SONG.EX", fixture::ExchangeFile(upper, {}));
    fixture::WriteFile(dir / "song.ex", fixture::ExchangeFile(lower, {}));
    for (const auto& [chosen, base, name] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"song.ex", "song", "lower   "},
             {"SONG.EX", "SONG", "UPPER   "},
             // A name that is there in neither case: the first in byte order.
             {"Song.Ex", "Song", "UPPER   "}}) {
        SCOPED_TRACE(chosen);
        ASSERT_EQ(Convert(dir / chosen, dir.Path()).Result, ConvertResult::Converted);
        const auto lines = test::ListingLines(dir / (base + ".SLG"));
        ASSERT_GE(lines.size(), 7u);
        EXPECT_EQ(lines[6], "       0 @TXT " + name);
    }
}

TEST(Safety, ControlCharactersInNamesAreEscaped)
{
    TempDir dir;
    const std::string name = "a\nb\x1b.EX";
    fixture::WriteFile(dir / name, Bytes(20, 0x51)); // a header, then nothing
    const auto run = Convert(dir / name, dir.Path());
    EXPECT_EQ(run.Result, ConvertResult::Failed);
    ASSERT_EQ(run.Lines.size(), 1u);
    EXPECT_EQ(run.Lines[0], "Error: reading " + dir.Path().string() +
                                "/a\\nb\\x1b.EX failed: the exchange file ends inside its info "
                                "block (file offset 16)");
}

} // namespace
} // namespace torvin
