// File access for the conversion: buffered byte input, bytes read from memory with the checks
// of a file, buffered byte output, and temporary files that disappear again unless they are
// committed.
//
// Every failed operation throws FileError at the failed call; reading past the end of a file
// counts as failed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvin {

// The path as text for a message: control characters are escaped ("\n", "\x1b"), so that every
// message stays one line.
std::string EscapedPath(const std::filesystem::path& path);

// Why what stands at a name is not a file to read, for a message: "it is a directory", "it is a
// named pipe", "it is a device", "it is a socket".
std::string NotAFile(unsigned mode);

class FileError : public std::runtime_error
{
public:
    // what(): "reading SONG.EX failed: unexpected end of file"
    FileError(std::string operation, std::filesystem::path file, std::string reason);
    static FileError FromErrno(std::string operation, std::filesystem::path file, int error);
    static FileError UnexpectedEnd(std::filesystem::path file);

    const std::string& Operation() const { return operation_; }
    const std::filesystem::path& File() const { return file_; }
    const std::string& Reason() const { return reason_; }

private:
    std::string operation_;
    std::filesystem::path file_;
    std::string reason_;
};

// Where writers put their bytes: a file, or memory in tests.
class ByteSink
{
public:
    virtual ~ByteSink() = default;
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
    void WriteText(std::string_view text);
};

class MemorySink : public ByteSink
{
public:
    void Write(std::span<const std::uint8_t> bytes) override;
    // Overwrites bytes already written.
    void PatchAt(std::size_t offset, std::span<const std::uint8_t> bytes);
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    std::string Text() const { return std::string(bytes_.begin(), bytes_.end()); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Bytes held in memory, read like a file: reading past the end throws
// FileError("reading", name, reason), the reason "unexpected end of file" unless another is
// given.
class ByteReader
{
public:
    ByteReader(std::span<const std::uint8_t> bytes, std::filesystem::path name,
               std::string endReason = "unexpected end of file");

    const std::filesystem::path& Name() const { return name_; }
    std::span<const std::uint8_t> Bytes() const { return bytes_; }

    std::uint8_t ReadByte()
    {
        if (next_ >= bytes_.size())
            ThrowEnd();
        return bytes_[static_cast<std::size_t>(next_++)];
    }
    void Read(std::span<std::uint8_t> out);
    bool AtEnd() const { return next_ >= bytes_.size(); }
    std::uint64_t Position() const { return next_; }
    // A position past the end is allowed; the next read then fails.
    void Seek(std::uint64_t position) { next_ = position; }
    std::uint64_t Size() const { return bytes_.size(); }
    [[noreturn]] void ThrowEnd() const;

private:
    std::span<const std::uint8_t> bytes_;
    std::filesystem::path name_;
    std::string endReason_;
    std::uint64_t next_ = 0;
};

// Bytes kept in pieces until they go on to another sink: growing never copies what is there.
class PieceSink : public ByteSink
{
public:
    void Write(std::span<const std::uint8_t> bytes) override;
    void WriteTo(ByteSink& out) const;

private:
    std::vector<std::vector<std::uint8_t>> pieces_;
};

// A regular file opened for reading, read through a buffer.
class InputFile
{
public:
    // Throws FileError("opening", ...) when the file cannot be opened or is not a regular file.
    explicit InputFile(const std::filesystem::path& path);
    // nullopt when the file cannot be opened for any reason (missing, a directory, no access);
    // then *whyNot, when given, is empty when nothing stands at the name, else the reason
    // (see WhyNotReadable).
    static std::optional<InputFile> TryOpen(const std::filesystem::path& path,
                                            std::string* whyNot = nullptr);
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    const std::filesystem::path& Path() const { return path_; }

    std::uint8_t ReadByte()
    {
        if (next_ == end_)
            Refill(true);
        return buffer_[next_++];
    }
    void Read(std::span<std::uint8_t> out);
    // Reads up to out.size() bytes; fewer only at the end of the file.
    std::size_t ReadSome(std::span<std::uint8_t> out);
    // The same at position, without the buffer and without moving the file's position.
    std::size_t ReadAt(std::uint64_t position, std::span<std::uint8_t> out);
    void Skip(std::uint64_t count);
    bool AtEnd();
    std::uint64_t Position() const { return bufferStart_ + next_; }
    void Seek(std::uint64_t position);
    std::uint64_t Size();
    // The rest of the file from the current position.
    std::vector<std::uint8_t> ReadRest();

private:
    InputFile(int fd, std::filesystem::path path);
    // Fills the buffer from the current position; false at the end of the file (throws
    // instead when mustRead is set).
    bool Refill(bool mustRead);

    int fd_ = -1;
    std::filesystem::path path_;
    std::unique_ptr<std::uint8_t[]> buffer_; // kBufferSize bytes, not cleared
    std::uint64_t bufferStart_ = 0;          // file position of buffer_[0]
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};

// A byte file created for writing (an existing file of that name is replaced).
class OutputFile : public ByteSink
{
public:
    explicit OutputFile(const std::filesystem::path& path);
    // Takes over fd, a file open for writing.
    OutputFile(int fd, std::filesystem::path path);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile() override; // closes without reporting; call Close() to see failures

    const std::filesystem::path& Path() const { return path_; }
    void Write(std::span<const std::uint8_t> bytes) override;
    void WriteByte(std::uint8_t byte)
    {
        if (buffer_.size() == buffer_.capacity())
            Flush();
        buffer_.push_back(byte);
    }
    void Flush();
    // Overwrites bytes already written, at offset from the start of the file.
    void PatchAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    void Close();

private:
    int fd_ = -1;
    std::filesystem::path path_;
    std::vector<std::uint8_t> buffer_;
};

// The renames CommitTogether may use: all that the file system has, or only those of a file
// system that cannot swap names, or of one that has neither swapping nor hard links (tests
// choose these on a file system that has them all).
enum class Renames
{
    All,
    NoExchange,
    Plain,
};

// A file of the conversion that must not outlive it, written under a name of its own beside where
// it goes: the prefix, "-" and eight random letters and digits. It is always created new, never
// through an existing name or link, with the permissions a new output has; the destructor
// removes it unless it was put in place. Failures to create or write it name target, the file
// it is to become, when one is given: the user never asked for the temporary name.
class TempFile
{
public:
    explicit TempFile(const std::filesystem::path& prefix,
                      const std::filesystem::path& target = {});
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    ~TempFile();

    const std::filesystem::path& Path() const { return path_; }
    OutputFile& Out() { return *out_; }

    // Whether name (a file name without directory) is one that a TempFile of prefixName made.
    static bool IsNameOf(std::string_view name, std::string_view prefixName);

private:
    friend void CommitTogether(std::span<const std::pair<TempFile*, std::filesystem::path>>,
                               Renames);

    std::filesystem::path path_;
    std::unique_ptr<OutputFile> out_;
    bool exists_ = false; // something of ours stands at path_
};

// Why a new output cannot take the place of what stands at target: "it is a directory", "it is a
// named pipe", "it is a device", "it is a socket"; empty when nothing stands there, or a file or a
// link does (a link is replaced itself, never its target).
std::string WhyNotReplaceable(const std::filesystem::path& target);

// Puts every file in place of its target, or none: when one cannot take its place, the targets
// before it are put back as they were. A target that exists is swapped with its file
// (renameat2 RENAME_EXCHANGE), and the old one removed once all are in place. On a file system
// that cannot swap, the old target is first moved to a name of its own (the file's name and
// "-old") and moved back on failure; a name is taken with RENAME_NOREPLACE, else with a hard
// link, else, where neither exists, with a plain rename once lstat finds the name free
// (docs/files.md tells the order and what a crash can leave). Refuses a target that
// WhyNotReplaceable names a reason for. Throws FileError("replacing", target, reason) when a
// target stood there, FileError("creating", target, reason) when none did.
void CommitTogether(std::span<const std::pair<TempFile*, std::filesystem::path>> files,
                    Renames renames = Renames::All);

// Whether a and b are the same text when ASCII letter case is ignored.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// The entry of dir whose name equals name when letter case is ignored; the first in byte order
// of the names when several do. nullopt when there is none, or when dir cannot be listed: then
// *error, when given, says why (it stays clear when dir does not exist).
std::optional<std::filesystem::path> FindIgnoringCase(const std::filesystem::path& dir,
                                                      std::string_view name,
                                                      std::error_code* error = nullptr);

// path itself when it names an existing regular file, else a file beside it whose name differs
// only in letter case, else nullopt.
std::optional<std::filesystem::path> ResolveExistingName(const std::filesystem::path& path);

} // namespace torvin
