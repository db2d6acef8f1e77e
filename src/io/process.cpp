#include "io/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace torvin {

void GuardProcess()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one: those below it are open by now.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    std::signal(SIGXFSZ, SIG_IGN);
#ifdef __GLIBC__
    // Each conversion of a batch frees what it took before the next one takes as much again.
    // Given back to the system at the allocator's default of 128 KiB, it came back as fresh
    // pages, each a page fault: 18 a song, a quarter of a batch of small songs.
    ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
#endif
}

} // namespace torvin
