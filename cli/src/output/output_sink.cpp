#include "output/output_sink.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "kesra/standard_fds.hpp"

namespace kesra::cli {
namespace {

std::atomic<int> g_out{1};
std::atomic<int> g_err{2};
std::atomic<int> g_out_failed{0}; // errno of the first failed write to standard output

// 0, or the errno of the write that failed.
int write_fully(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return errno;
        if (put == 0)
            return EIO;
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return 0;
}

} // namespace

void write_signals_ignored() noexcept {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

OutputFds output_fds() {
    return {g_out.load(), g_err.load()};
}

OutputFds set_output_fds(OutputFds fds) {
    return {g_out.exchange(fds.out), g_err.exchange(fds.err)};
}

int write_all(int fd, std::string_view text) noexcept {
    return write_fully(fd, text);
}

void write_out(std::string_view text) noexcept {
    const int fd = g_out.load();
    // Closed at start, it holds our own /dev/null now: the results would go nowhere unnoticed.
    const int err = fd == STDOUT_FILENO && standard_fd_was_closed(fd) ? EBADF : write_fully(fd, text);
    if (err != 0) {
        int none = 0;
        g_out_failed.compare_exchange_strong(none, err);
    }
}

int output_write_error() noexcept {
    return g_out_failed.load();
}
void write_err(std::string_view text) noexcept {
    (void)write_all(g_err.load(), text);
}

} // namespace kesra::cli
