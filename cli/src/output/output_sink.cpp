#include "output/output_sink.hpp"

#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace kesra::cli {
namespace {

std::atomic<int> g_out{1};
std::atomic<int> g_err{2};

} // namespace

OutputFds output_fds() {
    return {g_out.load(), g_err.load()};
}

OutputFds set_output_fds(OutputFds fds) {
    return {g_out.exchange(fds.out), g_err.exchange(fds.err)};
}

void write_all(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(put));
    }
}

void write_out(std::string_view text) noexcept {
    write_all(g_out.load(), text);
}
void write_err(std::string_view text) noexcept {
    write_all(g_err.load(), text);
}

} // namespace kesra::cli
