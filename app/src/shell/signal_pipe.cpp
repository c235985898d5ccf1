// SIGTERM, SIGINT and SIGHUP: the first one reaches the program's hook on the main loop through a
// pipe, so that it can end its work and leave the normal way; a second one ends the process at once.
#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "shell/internal.hpp"

namespace kesra::shell::internal {
namespace {

constexpr std::array<int, 3> kStopSignals{SIGTERM, SIGINT, SIGHUP};

static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> g_stops{0};
int g_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int signal) {
    if (g_stops.fetch_add(1) > 0) {
        // The signal stays blocked until the handler returns, and then ends the process.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // The pipe is empty at the first signal: the write cannot block or fall short.
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

gboolean on_stop_byte(gint fd, GIOCondition, gpointer) {
    unsigned char byte = 0;
    if (::read(fd, &byte, 1) == 1 && shell().options.on_stop_signal)
        shell().options.on_stop_signal(byte);
    return G_SOURCE_CONTINUE;
}

} // namespace

void stop_signals_install() {
    if (!shell().options.on_stop_signal)
        return;
    GError* error = nullptr;
    if (!g_unix_open_pipe(g_pipe, FD_CLOEXEC, &error)) {
        std::fprintf(stderr, "kesra-zip: signals keep their usual effect: %s\n", error->message);
        g_error_free(error);
        return;
    }
    if (!g_unix_set_fd_nonblocking(g_pipe[1], TRUE, nullptr) || !g_unix_set_fd_nonblocking(g_pipe[0], TRUE, nullptr))
        std::fprintf(stderr, "kesra-zip: the signal pipe stays blocking\n");
    g_unix_fd_add(g_pipe[0], G_IO_IN, on_stop_byte, nullptr);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const int s : kStopSignals)
        sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (const int s : kStopSignals) {
        struct sigaction before {};
        if (::sigaction(s, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            ::sigaction(s, &action, nullptr);
    }
}

} // namespace kesra::shell::internal
