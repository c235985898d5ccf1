#include "output/output_sink.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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

void standard_fds_open() noexcept {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one, as every lower one is open by now.
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null != fd)
            std::_Exit(70);
    }
}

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

void write_all(int fd, std::string_view text) noexcept {
    (void)write_fully(fd, text);
}

void write_out(std::string_view text) noexcept {
    if (const int err = write_fully(g_out.load(), text); err != 0) {
        int none = 0;
        g_out_failed.compare_exchange_strong(none, err);
    }
}

int output_write_error() noexcept {
    return g_out_failed.load();
}
void write_err(std::string_view text) noexcept {
    write_all(g_err.load(), text);
}

} // namespace kesra::cli
