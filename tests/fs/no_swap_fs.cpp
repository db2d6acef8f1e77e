// no_swap_fs: a FUSE file system that passes everything through to a backing directory, except
// that it can neither swap names nor make hard links, as FAT through FUSE cannot: a rename with
// flags (RENAME_NOREPLACE, RENAME_EXCHANGE) fails with EINVAL, link with EPERM. Conversions onto
// it show how the outputs are put in place there.
//
//   no_swap_fs BACKING_DIR MOUNT_POINT [FUSE options, e.g. -f]
//
// On unmounting it prints how many renames with flags and links it refused. Locks are left to
// the kernel, which keeps flock locks of a FUSE file system that does not handle them itself.
#define FUSE_USE_VERSION 31

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

int backing = -1; // the backing directory, opened once; every call works relative to it
std::atomic<int> refusedRenames{0};
std::atomic<int> refusedLinks{0};

// The path FUSE gives ("/", "/DEMO.EX") relative to the backing directory.
const char* Relative(const char* path)
{
    return path[1] == '\0' ? "." : path + 1;
}

int Result(int returned)
{
    return returned < 0 ? -errno : 0;
}

void* Init(fuse_conn_info*, fuse_config* config)
{
    // No caching of names or attributes: the program checks what stands at a name just before
    // each rename, and must see the backing directory as it is.
    config->use_ino = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return nullptr;
}

void Destroy(void*)
{
    std::fprintf(stderr, "no_swap_fs: refused %d renames with flags and %d links\n",
                 refusedRenames.load(), refusedLinks.load());
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi)
{
    if (fi != nullptr)
        return Result(::fstat(static_cast<int>(fi->fh), st));
    return Result(::fstatat(backing, Relative(path), st, AT_SYMLINK_NOFOLLOW));
}

int Access(const char* path, int mask)
{
    return Result(::faccessat(backing, Relative(path), mask, AT_SYMLINK_NOFOLLOW));
}

int ReadLink(const char* path, char* buffer, size_t size)
{
    const ssize_t length = ::readlinkat(backing, Relative(path), buffer, size - 1);
    if (length < 0)
        return -errno;
    buffer[length] = '\0';
    return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags)
{
    const int fd = ::openat(backing, Relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
            break;
    }
    ::closedir(dir);
    return 0;
}

int MakeNode(const char* path, mode_t mode, dev_t device)
{
    return Result(::mknodat(backing, Relative(path), mode, device));
}

int MakeDir(const char* path, mode_t mode)
{
    return Result(::mkdirat(backing, Relative(path), mode));
}

int Unlink(const char* path)
{
    return Result(::unlinkat(backing, Relative(path), 0));
}

int RemoveDir(const char* path)
{
    return Result(::unlinkat(backing, Relative(path), AT_REMOVEDIR));
}

int SymLink(const char* to, const char* path)
{
    return Result(::symlinkat(to, backing, Relative(path)));
}

int Rename(const char* from, const char* to, unsigned int flags)
{
    if (flags != 0) {
        ++refusedRenames;
        return -EINVAL;
    }
    return Result(::renameat(backing, Relative(from), backing, Relative(to)));
}

int Link(const char*, const char*)
{
    ++refusedLinks;
    return -EPERM;
}

int ChangeMode(const char* path, mode_t mode, fuse_file_info* fi)
{
    if (fi != nullptr)
        return Result(::fchmod(static_cast<int>(fi->fh), mode));
    return Result(::fchmodat(backing, Relative(path), mode, 0));
}

int ChangeOwner(const char* path, uid_t user, gid_t group, fuse_file_info* fi)
{
    if (fi != nullptr)
        return Result(::fchown(static_cast<int>(fi->fh), user, group));
    return Result(::fchownat(backing, Relative(path), user, group, AT_SYMLINK_NOFOLLOW));
}

int Truncate(const char* path, off_t size, fuse_file_info* fi)
{
    if (fi != nullptr)
        return Result(::ftruncate(static_cast<int>(fi->fh), size));
    const int fd = ::openat(backing, Relative(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int result = Result(::ftruncate(fd, size));
    ::close(fd);
    return result;
}

int SetTimes(const char* path, const timespec times[2], fuse_file_info* fi)
{
    if (fi != nullptr)
        return Result(::futimens(static_cast<int>(fi->fh), times));
    return Result(::utimensat(backing, Relative(path), times, AT_SYMLINK_NOFOLLOW));
}

int Open(const char* path, fuse_file_info* fi)
{
    const int fd = ::openat(backing, Relative(path), fi->flags | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi)
{
    const int fd = ::openat(backing, Relative(path), fi->flags | O_CLOEXEC, mode);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    const ssize_t got = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    const ssize_t put = ::pwrite(static_cast<int>(fi->fh), buffer, size, offset);
    return put < 0 ? -errno : static_cast<int>(put);
}

int StatFs(const char* path, struct statvfs* st)
{
    const int fd = ::openat(backing, Relative(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int result = Result(::fstatvfs(fd, st));
    ::close(fd);
    return result;
}

int Flush(const char*, fuse_file_info* fi)
{
    // Called at every close of a descriptor: a duplicate closed reports what close would.
    return Result(::close(::dup(static_cast<int>(fi->fh))));
}

int Release(const char*, fuse_file_info* fi)
{
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int FSync(const char*, int dataOnly, fuse_file_info* fi)
{
    const int fd = static_cast<int>(fi->fh);
    return Result(dataOnly != 0 ? ::fdatasync(fd) : ::fsync(fd));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: no_swap_fs BACKING_DIR MOUNT_POINT [FUSE options]\n");
        return 2;
    }
    backing = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backing < 0) {
        std::perror(argv[1]);
        return 1;
    }
    fuse_operations operations{};
    operations.init = Init;
    operations.destroy = Destroy;
    operations.getattr = GetAttr;
    operations.access = Access;
    operations.readlink = ReadLink;
    operations.readdir = ReadDir;
    operations.mknod = MakeNode;
    operations.mkdir = MakeDir;
    operations.unlink = Unlink;
    operations.rmdir = RemoveDir;
    operations.symlink = SymLink;
    operations.rename = Rename;
    operations.link = Link;
    operations.chmod = ChangeMode;
    operations.chown = ChangeOwner;
    operations.truncate = Truncate;
    operations.utimens = SetTimes;
    operations.open = Open;
    operations.create = Create;
    operations.read = Read;
    operations.write = Write;
    operations.statfs = StatFs;
    operations.flush = Flush;
    operations.release = Release;
    operations.fsync = FSync;

    // FUSE sees the arguments without the backing directory.
    std::vector<char*> arguments = {argv[0]};
    for (int i = 2; i < argc; ++i)
        arguments.push_back(argv[i]);
    return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &operations, nullptr);
}
