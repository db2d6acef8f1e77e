#include "io/output_lock.h"

#include "io/files.h"
#include "io/stop.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace torvin {

namespace {

std::atomic<std::chrono::milliseconds::rep> waitNoticeMs{1000};

// Whether the file system gives no such locks at all: then conversions cannot take turns, and
// each goes on alone rather than fail.
bool LockingUnsupported(int error)
{
    return error == ENOLCK || error == ENOTSUP || error == EOPNOTSUPP || error == EINVAL ||
           error == ENOSYS;
}

} // namespace

void OutputLock::SetWaitNotice(std::chrono::milliseconds after)
{
    waitNoticeMs.store(after.count());
}

OutputLock::OutputLock(const std::filesystem::path& base, const std::filesystem::path& reportAs,
                       const std::atomic<int>* stop, const std::function<void()>& onWait)
    : path_(base.string() + ".$LK")
{
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::milliseconds notice(waitNoticeMs.load());
    bool told = false;
    auto pause = std::chrono::milliseconds(1);
    auto waitAMoment = [&] {
        ThrowIfStopped(stop);
        if (!told && std::chrono::steady_clock::now() - start >= notice) {
            told = true;
            if (onWait)
                onWait();
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    };
    for (int planted = 0;;) {
        ThrowIfStopped(stop);
        // Never through a link: one planted at the lock's name is removed, not followed. A lock
        // file of another user's may not be written, but it can be locked all the same.
        constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
        int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | kFlags, 0666);
        if (fd < 0 && errno == EACCES) {
            fd = ::open(path_.c_str(), O_RDONLY | kFlags);
            if (fd < 0)
                errno = EACCES; // the folder may not be written: that is the reason
        }
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ELOOP && ++planted < 8) {
                ::unlink(path_.c_str());
                continue;
            }
            if (errno == EISDIR)
                throw FileError("creating", reportAs,
                                EscapedPath(path_.filename()) +
                                    " is in the way: it is a directory");
            throw FileError::FromErrno("creating", reportAs, errno);
        }
        struct stat held
        {
        };
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            const std::string why = NotAFile(held.st_mode);
            ::close(fd);
            throw FileError("creating", reportAs,
                            EscapedPath(path_.filename()) + " is in the way: " + why);
        }
        bool locked = true;
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            if (LockingUnsupported(error)) {
                locked = false;
                break;
            }
            if (error != EWOULDBLOCK) {
                ::close(fd);
                throw FileError::FromErrno("creating", reportAs, error);
            }
            try {
                waitAMoment();
            } catch (...) {
                ::close(fd);
                throw;
            }
        }
        // The holder before removed the file while this one waited for it: the lock is the
        // file that stands at the name now.
        struct stat named
        {
        };
        if (locked && (::fstat(fd, &held) != 0 || ::lstat(path_.c_str(), &named) != 0 ||
                       held.st_dev != named.st_dev || held.st_ino != named.st_ino)) {
            ::close(fd);
            continue;
        }
        earlierHolderDied_ = held.st_size > 0;
        // The mark is a hint for the next holder, should this one die: the conversion does not
        // depend on it. Always as wide, written over what is there: some file systems (FAT
        // through FUSE) do not truncate soundly.
        char mark[16];
        const int width =
            std::snprintf(mark, sizeof mark, "%10ld\n", static_cast<long>(::getpid()));
        [[maybe_unused]] const ssize_t written =
            ::pwrite(fd, mark, static_cast<std::size_t>(width), 0);
        fd_ = fd;
        return;
    }
}

OutputLock::~OutputLock()
{
    ::unlink(path_.c_str());
    ::close(fd_);
}

void RemoveStaleTemporaries(const std::filesystem::path& base,
                            const std::vector<std::string>& prefixes, bool listFolder)
{
    const std::filesystem::path dir = base.parent_path().empty() ? "." : base.parent_path();
    const std::string name = base.filename().string();
    std::vector<std::string> stale;
    for (const char* extension : {".$SG", ".$MD", ".$SQ", ".$S1", ".$S2", ".$S3", ".$MI", ".$SL"})
        stale.push_back(name + extension);
    if (listFolder) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string entry = it->path().filename().string();
            if (std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
                    return TempFile::IsNameOf(entry, name + prefix);
                }))
                stale.push_back(entry);
        }
    }
    for (const std::string& entry : stale) {
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(dir / entry, ec);
        if (!ec &&
            (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status)))
            std::filesystem::remove(dir / entry, ec);
    }
}

} // namespace torvin
