#include "kesra/standard_fds.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace kesra {
namespace {

std::atomic<unsigned> g_closed_at_start{0}; // bit n: descriptor n was closed

} // namespace

void standard_fds_open() noexcept {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one, as every lower one is open by now.
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null != fd)
            std::_Exit(70);
        g_closed_at_start.fetch_or(1U << fd);
    }
}

bool standard_fd_was_closed(int fd) noexcept {
    return fd >= STDIN_FILENO && fd <= STDERR_FILENO && (g_closed_at_start.load() & (1U << fd)) != 0;
}

} // namespace kesra
