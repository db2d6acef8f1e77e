/*
 * Moves bytes between files, memory and sinks, and puts finished outputs in place of their targets
 * as a group. InputFile tracks its own position and reads with pread, while OutputFile appends at
 * the descriptor's offset and patches with pwrite, which leaves that offset alone. A new output
 * starts as a TempFile under a random name and is filled through Out(). CommitTogether then closes
 * all the files, places them one by one with Place and rolls back with Undo when one fails. The
 * rename helpers report failure as false with errno set, which Place reads to choose the next way
 * or to build a FileError.
 */
#include "io/files.h"

#include "io/stop.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace torvin {

namespace {

// Shared by the input window, the space OutputFile reserves and the smallest piece of a PieceSink.
constexpr std::size_t kBufferSize = 64 * 1024;

// Writes every byte, at offset when one is given, else at the file's position.
void WriteFully(int fd, const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                std::optional<std::uint64_t> offset = std::nullopt)
{
    // A closed or moved-from OutputFile holds -1. The test stands before the loop, so even an
    // empty write to such a file throws.
    if (fd < 0)
        throw FileError("writing", path, "file is closed");
    std::size_t done = 0;
    // One call may take only part of the bytes. If the first takes 60 of 100, the second starts at
    // data() + 60 with 40 left, and with an offset it writes at *offset + 60.
    while (done < bytes.size()) {
        const ssize_t put = offset ? ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                              static_cast<off_t>(*offset + done))
                                   : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            // A signal interrupted the call before it wrote anything; done is unchanged, so the
            // same range is tried again.
            if (errno == EINTR)
                continue;
            throw FileError::FromErrno("writing", path, errno);
        }
        done += static_cast<std::size_t>(put);
    }
}

// An input buffer, not cleared: every byte is written before it is read.
std::unique_ptr<std::uint8_t[]> UnclearedBuffer()
{
#ifdef __cpp_lib_smart_ptr_for_overwrite
    return std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
#else
    // The web build's C++ library does not have it yet.
    return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[kBufferSize]);
#endif
}

// Changes A to Z alone and ignores the locale, so the bytes of a UTF-8 sequence pass through as
// they are and the length stays the same.
std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

} // namespace

std::string EscapedPath(const std::filesystem::path& path)
{
    std::string text;
    for (const char c : path.string()) {
        // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and
        // pass the test for less than 0x20, which would escape every non-ASCII letter.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\r') {
            text += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            // Room for the backslash, the x, two hex digits and the terminating zero: byte 0x1B
            // becomes \x1b.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text;
}

// Expects the st_mode of something already found not to be a regular file; a regular file's mode
// would fall through to the last answer.
std::string NotAFile(unsigned mode)
{
    if (S_ISDIR(mode))
        return "it is a directory";
    if (S_ISFIFO(mode))
        return "it is a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device";
    if (S_ISSOCK(mode))
        return "it is a socket";
    return "it is not a file";
}

// The base class is initialised before the members, so the message is built from operation, file
// and reason before they are moved from.
FileError::FileError(std::string operation, std::filesystem::path file, std::string reason)
    : std::runtime_error(operation + " " + EscapedPath(file) + " failed: " + reason),
      operation_(std::move(operation)), file_(std::move(file)), reason_(std::move(reason))
{}

FileError FileError::FromErrno(std::string operation, std::filesystem::path file, int error)
{
    return FileError(std::move(operation), std::move(file), std::strerror(error));
}

FileError FileError::UnexpectedEnd(std::filesystem::path file)
{
    return FileError("reading", std::move(file), "unexpected end of file");
}

void ByteSink::WriteText(std::string_view text)
{
    Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void MemorySink::Write(std::span<const std::uint8_t> bytes)
{
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

// The range must lie within the bytes already written: std::copy overwrites and does not grow the
// vector.
void MemorySink::PatchAt(std::size_t offset, std::span<const std::uint8_t> bytes)
{
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void PieceSink::Write(std::span<const std::uint8_t> bytes)
{
    // A piece is filled only up to its reserved capacity, so the insert below does not reallocate
    // it. A write that does not fit opens a new piece and leaves the rest of the last one unused;
    // one of 100,000 bytes gets a piece reserved for its full size.
    if (pieces_.empty() || pieces_.back().capacity() - pieces_.back().size() < bytes.size()) {
        pieces_.emplace_back();
        pieces_.back().reserve(std::max(kBufferSize, bytes.size()));
    }
    pieces_.back().insert(pieces_.back().end(), bytes.begin(), bytes.end());
}

void PieceSink::WriteTo(ByteSink& out) const
{
    for (const auto& piece : pieces_)
        out.Write(piece);
}

// ---------------------------------------------------------------------------------------------

ByteReader::ByteReader(std::span<const std::uint8_t> bytes, std::filesystem::path name,
                       std::string endReason)
    : bytes_(bytes), name_(std::move(name)), endReason_(std::move(endReason))
{}

void ByteReader::Read(std::span<std::uint8_t> out)
{
    // Seek may have left next_ past the end, so that is tested first; otherwise the subtraction
    // would wrap round to a huge number. Comparing with the remaining count also avoids overflow
    // in next_ + out.size(). A failed read copies nothing and keeps the position.
    if (next_ > bytes_.size() || out.size() > bytes_.size() - next_)
        ThrowEnd();
    std::memcpy(out.data(), bytes_.data() + next_, out.size());
    next_ += out.size();
}

void ByteReader::ThrowEnd() const
{
    throw FileError("reading", name_, endReason_);
}

// ---------------------------------------------------------------------------------------------

InputFile::InputFile(int fd, std::filesystem::path path)
    : fd_(fd), path_(std::move(path)), buffer_(UnclearedBuffer())
{}

std::optional<InputFile> InputFile::TryOpen(const std::filesystem::path& path, std::string* whyNot)
{
    // Writes the reason only if the caller asked for one. The nullopt it returns becomes the empty
    // optional of TryOpen.
    auto refuse = [whyNot](std::string reason) {
        if (whyNot)
            *whyNot = std::move(reason);
        return std::nullopt;
    };
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open; only regular files are
    // accepted, so the flag has no effect on the reads that follow.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return refuse(errno == ENOENT || errno == ENOTDIR ? "" : std::strerror(errno));
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0) {
        // close may change errno, so the error of fstat is kept first.
        const int error = errno;
        ::close(fd);
        return refuse(std::strerror(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(NotAFile(st.st_mode));
    }
    return InputFile(fd, path);
}

// Does the same checks as TryOpen but throws. The destructor does not run for an object whose
// constructor throws, so each failure after the open closes the descriptor itself.
InputFile::InputFile(const std::filesystem::path& path) : path_(path), buffer_(UnclearedBuffer())
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0)
        throw FileError::FromErrno("opening", path, errno);
    struct stat st
    {
    };
    if (::fstat(fd_, &st) != 0) {
        int error = errno;
        ::close(fd_);
        fd_ = -1;
        throw FileError::FromErrno("opening", path, error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw FileError("opening", path, NotAFile(st.st_mode));
    }
}

// The source is left with -1, so only one of the two objects closes the descriptor.
InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)), bufferStart_(other.bufferStart_), next_(other.next_),
      end_(other.end_)
{}

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its number as if it
    // were still open.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        buffer_ = std::move(other.buffer_);
        bufferStart_ = other.bufferStart_;
        next_ = other.next_;
        end_ = other.end_;
    }
    return *this;
}

InputFile::~InputFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Call it only when the buffer is used up (next_ == end_): it moves the window on by the whole of
// end_, and unread bytes would be lost. With a full window of 65,536 bytes at position 0, the next
// one starts at 65,536.
bool InputFile::Refill(bool mustRead)
{
    bufferStart_ += end_;
    // Emptied before the read, so if pread throws, Position() still gives the place where the read
    // was to start.
    next_ = 0;
    end_ = 0;
    for (;;) {
        // The offset is passed explicitly, so Seek needs no system call and ReadAt cannot disturb
        // the buffered reads.
        ssize_t got = ::pread(fd_, buffer_.get(), kBufferSize, static_cast<off_t>(bufferStart_));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw FileError::FromErrno("reading", path_, errno);
        }
        end_ = static_cast<std::size_t>(got);
        break;
    }
    if (end_ == 0 && mustRead)
        throw FileError::UnexpectedEnd(path_);
    return end_ != 0;
}

std::size_t InputFile::ReadSome(std::span<std::uint8_t> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        // Reached with bytes still wanted and none buffered. With 10 bytes buffered and 100 asked
        // for, the first round copies 10, then the refill supplies the other 90 if the file has
        // them.
        if (next_ == end_ && !Refill(false))
            break;
        std::size_t n = std::min(out.size() - done, end_ - next_);
        std::memcpy(out.data() + done, buffer_.get() + next_, n);
        next_ += n;
        done += n;
    }
    return done;
}

std::size_t InputFile::ReadAt(std::uint64_t position, std::span<std::uint8_t> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got =
            ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(position + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw FileError::FromErrno("reading", path_, errno);
        }
        // Zero bytes from pread on a regular file means its end, and the caller sees that from the
        // smaller count.
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// On a short read, the bytes that were there have already been copied to out and the position
// stands at the end of the file when this throws.
void InputFile::Read(std::span<std::uint8_t> out)
{
    if (ReadSome(out) != out.size())
        throw FileError::UnexpectedEnd(path_);
}

void InputFile::Skip(std::uint64_t count)
{
    // Skipping within the buffer needs no system call. Beyond it the size is checked first,
    // because Seek accepts any position. At position 90 of a 100-byte file, Skip(10) lands on the
    // end and Skip(11) throws without moving.
    if (count <= end_ - next_) {
        next_ += static_cast<std::size_t>(count);
        return;
    }
    std::uint64_t target = Position() + count;
    if (target > Size())
        throw FileError::UnexpectedEnd(path_);
    Seek(target);
}

// May read from the file to find out. Bytes fetched this way stay in the buffer for the next read,
// and the position does not change.
bool InputFile::AtEnd()
{
    return next_ == end_ && !Refill(false);
}

void InputFile::Seek(std::uint64_t position)
{
    // Stay in the buffer when the target lies in it: the decoder seeks to where it already is.
    if (position >= bufferStart_ && position <= bufferStart_ + end_) {
        // A target right at the buffer's end counts as inside: next_ then equals end_, and the
        // next read refills from there.
        next_ = static_cast<std::size_t>(position - bufferStart_);
        return;
    }
    // An empty window at the new position; nothing is read or checked until the next read. A
    // position past the end is accepted here and shows up there as the end of the file.
    bufferStart_ = position;
    next_ = 0;
    end_ = 0;
}

std::uint64_t InputFile::Size()
{
    struct stat st
    {
    };
    if (::fstat(fd_, &st) != 0)
        throw FileError::FromErrno("reading", path_, errno);
    return static_cast<std::uint64_t>(st.st_size);
}

std::vector<std::uint8_t> InputFile::ReadRest()
{
    // The size only sets how much to reserve. The loop runs until ReadSome returns 0, so a file
    // that grew or shrank meanwhile is still read to its actual end.
    const std::uint64_t size = Size();
    std::vector<std::uint8_t> bytes;
    if (size > Position())
        bytes.reserve(static_cast<std::size_t>(size - Position()));
    std::uint8_t piece[4096];
    for (std::size_t n; (n = ReadSome(piece)) > 0;)
        bytes.insert(bytes.end(), piece, piece + n);
    return bytes;
}

// ---------------------------------------------------------------------------------------------

OutputFile::OutputFile(const std::filesystem::path& path) : path_(path)
{
    // O_TRUNC empties an existing file at once, before anything is written. Mode 0666 is narrowed
    // by the process's umask.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
        throw FileError::FromErrno("creating", path, errno);
    buffer_.reserve(kBufferSize);
}

OutputFile::OutputFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path))
{
    buffer_.reserve(kBufferSize);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_))
{}

// Bytes still in the buffer are dropped, not written; only Flush and Close bring them to the file.
OutputFile::~OutputFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void OutputFile::Write(std::span<const std::uint8_t> bytes)
{
    // The buffer must go out before a large piece is written directly, or the bytes would land out
    // of order. With 60,000 bytes held and a capacity of 65,536, a write of 10,000 flushes first
    // and is then buffered.
    if (buffer_.size() + bytes.size() > buffer_.capacity())
        Flush();
    if (bytes.size() >= buffer_.capacity()) {
        WriteFully(fd_, path_, bytes); // large pieces go out as they are, without a copy
        return;
    }
    // The bytes fit by now, so the vector does not reallocate and its capacity stays the flush
    // limit.
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void OutputFile::Flush()
{
    // The buffer is emptied even when the write fails: its bytes are lost either way, and a
    // second failure report for them would be wrong.
    try {
        WriteFully(fd_, path_, buffer_);
    } catch (...) {
        buffer_.clear();
        throw;
    }
    buffer_.clear();
}

void OutputFile::PatchAt(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    // The bytes to patch may still be in the buffer, and a later flush would then write the old
    // values after the patch. pwrite leaves the file's position alone, so appending goes on at the
    // end.
    Flush();
    WriteFully(fd_, path_, bytes, offset);
}

// A second call does nothing. If Flush throws, fd_ is still set and the destructor closes it.
void OutputFile::Close()
{
    if (fd_ < 0)
        return;
    Flush();
    // fd_ is cleared before the call, so a failing close is not repeated by the destructor on a
    // number that may belong to another file by then.
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0)
        throw FileError::FromErrno("writing", path_, errno);
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr std::string_view kNameLetters =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// TempFile::IsNameOf checks for this same length and alphabet, so names made with other values
// would no longer be recognised.
constexpr std::size_t kRandomLetters = 8;

std::string RandomLetters()
{
    // One generator per thread, so no lock is needed. The process id goes into the upper 32 bits
    // of the seed, above the random device's value.
    static thread_local std::mt19937_64 random(std::random_device{}() ^
                                               static_cast<std::uint64_t>(::getpid()) << 32);
    std::string letters(kRandomLetters, ' ');
    for (char& c : letters)
        c = kNameLetters[random() % kNameLetters.size()];
    return letters;
}

enum class RenameFlag
{
    NoReplace,
    Exchange,
};

// renameat2, where the C library has it; elsewhere (the web build's) it fails as an old kernel
// does, and the ways without its flags are taken.
int RenameAt2(const std::filesystem::path& from, const std::filesystem::path& to, RenameFlag flag)
{
#ifdef __EMSCRIPTEN__
    (void)from;
    (void)to;
    (void)flag;
    errno = ENOSYS;
    return -1;
#else
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                       flag == RenameFlag::Exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE);
#endif
}

// Swaps two existing names; false with errno set when that cannot be done.
bool Exchange(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return RenameAt2(a, b, RenameFlag::Exchange) == 0;
}

// Whether link failed because the file system has no hard links at all.
bool NoHardLinks(int error)
{
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// Renames from to to unless to exists (errno EEXIST then).
bool MoveToFreeName(const std::filesystem::path& from, const std::filesystem::path& to,
                    Renames renames)
{
    // Renames::Plain skips both ways that refuse to replace and goes straight to the lstat check.
    if (renames != Renames::Plain) {
        if (RenameAt2(from, to, RenameFlag::NoReplace) == 0)
            return true;
        // These two mean that the flag or the call is not supported. Any other error, EEXIST
        // included, is the real answer and stays in errno for the caller.
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        // A file system without it: a link cannot replace a name either.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        if (!NoHardLinks(errno))
            return false;
    }
    // Neither (FAT through FUSE): a plain rename, once lstat finds nothing at to. A file another
    // program puts at to between the two calls is replaced. That window is accepted: the names
    // taken here are a conversion's outputs and its own temporary names, conversions of one
    // output base take their turns under a lock, and such a file system offers no rename that
    // refuses to replace.
    struct stat st
    {
    };
    // lstat also finds a link whose target is missing, so such a name counts as taken. A
    // successful lstat sets no error, hence the EEXIST by hand.
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    // Only ENOENT shows that the name is free; after another error, such as a denied directory,
    // nothing is known about it.
    if (errno != ENOENT)
        return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

TempFile::TempFile(const std::filesystem::path& prefix, const std::filesystem::path& target)
{
    // O_EXCL and O_NOFOLLOW: a name taken meanwhile, or a link planted there, is never written
    // through; another name is tried.
    for (int attempt = 0;; ++attempt) {
        std::filesystem::path path = prefix.string() + "-" + RandomLetters();
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            path_ = std::move(path);
            // The OutputFile carries the target's name, so a failed write reports the file the
            // user knows. It lives on the heap, so a reference from Out() stays valid when the
            // TempFile is moved.
            out_ = std::make_unique<OutputFile>(fd, target.empty() ? path_ : target);
            exists_ = true;
            return;
        }
        // Only a taken name is worth another try; a missing directory or denied access would fail
        // again. The limit ends the loop after 101 tries.
        if ((errno != EEXIST && errno != ELOOP) || attempt == 100)
            throw FileError::FromErrno("creating", target.empty() ? path : target, errno);
    }
}

// The source gives up exists_, otherwise its destructor would remove the file that now belongs to
// this object.
TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), out_(std::move(other.out_)),
      exists_(std::exchange(other.exists_, false))
{}

TempFile::~TempFile()
{
    // Closes the file before its name is removed, without writing what is still buffered.
    out_.reset();
    if (exists_)
        ::unlink(path_.c_str());
}

// With prefixName "SONG", "SONG-a1B2c3D4" (4 + 1 + 8 characters) matches, with or without "-old"
// after it. Cutting the suffix is unambiguous, since the eight letters cannot contain a hyphen.
bool TempFile::IsNameOf(std::string_view name, std::string_view prefixName)
{
    // An old output moved aside while the new one took its place carries "-old".
    if (name.ends_with("-old"))
        name.remove_suffix(4);
    // The length is compared first, which makes the index of the hyphen valid.
    if (name.size() != prefixName.size() + 1 + kRandomLetters ||
        name.substr(0, prefixName.size()) != prefixName || name[prefixName.size()] != '-')
        return false;
    return name.substr(prefixName.size() + 1).find_first_not_of(kNameLetters) ==
           std::string_view::npos;
}

namespace {

// How a file took the place of its target, so that it can be undone.
enum class Placed
{
    New,       // there was no target
    Swapped,   // the old target now stands at the file's own name
    MovedAway, // the old target was moved to `aside`
};

Placed Place(const std::filesystem::path& path, const std::filesystem::path& target,
             Renames renames, const std::filesystem::path& aside)
{
    // Another program may create or remove the target between two calls. A round starts again when
    // the target has vanished, and the target's kind is checked afresh each time.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (const std::string why = WhyNotReplaceable(target); !why.empty())
            throw FileError("replacing", target, why);
        if (MoveToFreeName(path, target, renames))
            return Placed::New;
        // EEXIST means that a target stands there and has to be replaced; any other error is about
        // the new name itself.
        if (errno != EEXIST)
            throw FileError::FromErrno("creating", target, errno);
        if (renames == Renames::All) {
            if (Exchange(path, target))
                return Placed::Swapped;
            if (errno == ENOENT)
                continue; // the target went meanwhile
            // Only a missing swap falls through to moving the old target aside; other errors end
            // the attempt.
            if (errno != EINVAL && errno != ENOSYS)
                throw FileError::FromErrno("replacing", target, errno);
        }
        // No swapping here: the old target goes aside first.
        if (!MoveToFreeName(target, aside, renames)) {
            if (errno == ENOENT)
                continue;
            throw FileError::FromErrno("replacing", target, errno);
        }
        if (MoveToFreeName(path, target, renames))
            return Placed::MovedAway;
        // Kept because the rename that puts the old target back may change errno, and the failure
        // to report is the one before it.
        const int error = errno;
        ::rename(aside.c_str(), target.c_str());
        throw FileError::FromErrno("replacing", target, error);
    }
    throw FileError("replacing", target, "it keeps changing");
}

// Afterwards the new file stands at path again, where its TempFile removes it, and the old target,
// if there was one, is back under its own name.
void Undo(Placed placed, const std::filesystem::path& path, const std::filesystem::path& target,
          const std::filesystem::path& aside)
{
    switch (placed) {
    case Placed::New:
        ::rename(target.c_str(), path.c_str());
        break;
    case Placed::Swapped:
        Exchange(path, target);
        break;
    // The new file has to leave the target's name first; the second rename would otherwise replace
    // it there.
    case Placed::MovedAway:
        ::rename(target.c_str(), path.c_str());
        ::rename(aside.c_str(), target.c_str());
        break;
    }
}

} // namespace

void CommitTogether(std::span<const std::pair<TempFile*, std::filesystem::path>> files,
                    Renames renames)
{
    // Closing writes out the buffers, so a full disk shows here, before any target has been
    // touched.
    for (const auto& [file, target] : files)
        file->out_->Close();
    // placed[i] belongs to files[i]. The file that fails gets no entry, because Place throws
    // before push_back.
    std::vector<Placed> placed;
    try {
        for (const auto& [file, target] : files)
            placed.push_back(Place(file->path_, target, renames, file->path_.string() + "-old"));
    } catch (...) {
        // Undoes in reverse order. If the third of three files fails, placed holds two entries,
        // and files[1] and then files[0] are put back. The exception then goes on, and exists_ is
        // still true, so the new files are removed by their destructors.
        while (!placed.empty()) {
            const auto& [file, target] = files[placed.size() - 1];
            Undo(placed.back(), file->path_, target, file->path_.string() + "-old");
            placed.pop_back();
        }
        throw;
    }
    // All are in place; what stands at the files' own names now is the old outputs.
    for (std::size_t i = 0; i < files.size(); ++i) {
        TempFile& file = *files[i].first;
        if (placed[i] == Placed::MovedAway)
            ::unlink((file.path_.string() + "-old").c_str());
        // After a swap the old output stands at path_, and the destructor has to remove it. In the
        // other two cases nothing of ours is left there.
        file.exists_ = placed[i] == Placed::Swapped;
    }
}

std::string WhyNotReplaceable(const std::filesystem::path& target)
{
    struct stat st
    {
    };
    // lstat looks at a link itself, not at what it points to. If it fails for any reason the
    // answer is empty, and the rename that follows reports the real error.
    if (::lstat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
        return "";
    return NotAFile(st.st_mode);
}

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    return LowerAscii(a) == LowerAscii(b);
}

std::optional<std::filesystem::path> FindIgnoringCase(const std::filesystem::path& dir,
                                                      std::string_view name, std::error_code* error)
{
    std::error_code ec;
    // An empty dir, as parent_path() gives for a bare file name, lists the current directory. The
    // result is still built from dir, so it has no "./" in front.
    std::filesystem::directory_iterator it(dir.empty() ? std::filesystem::path(".") : dir, ec);
    if (ec) {
        // A directory that does not exist simply has no such entry. *error is not written in that
        // case, so the caller should pass one that is clear.
        if (error && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
            *error = ec;
        return std::nullopt;
    }
    const std::string wanted = LowerAscii(name);
    std::optional<std::string> best;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) {
            if (error)
                *error = ec;
            return std::nullopt;
        }
        std::string entry = it->path().filename().string();
        // Listing order is not defined, so the smallest name wins: of "song.ex" and "SONG.EX" it
        // is "SONG.EX", as capitals sort first in ASCII.
        if (LowerAscii(entry) == wanted && (!best || entry < *best))
            best = entry;
    }
    if (!best)
        return std::nullopt;
    return dir / *best;
}

// The exact name is tried first, so the directory is listed only when that fails. With ec given,
// is_regular_file returns false on an error and does not throw; it follows links, so a link to a
// regular file counts.
std::optional<std::filesystem::path> ResolveExistingName(const std::filesystem::path& path)
{
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec))
        return path;
    auto found = FindIgnoringCase(path.parent_path(), path.filename().string());
    if (found && std::filesystem::is_regular_file(*found, ec))
        return found;
    return std::nullopt;
}

} // namespace torvin
