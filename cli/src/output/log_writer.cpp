#include "output/log_writer.hpp"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

#include "kesra/clock.hpp"
#include "output/output_sink.hpp"

namespace kesra::cli {
namespace {

struct LogState {
    int fd = -1;
    std::string started_at;
};

std::mutex g_log_mutex;
std::optional<LogState> g_log;

void drop_locked() {
    if (g_log && g_log->fd >= 0)
        ::close(g_log->fd);
    g_log.reset();
}

} // namespace

Status log_open(const std::filesystem::path& path) {
    // The log holds no secrets; its mode is the user's choice through the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return CoreError::io_errno(errno);
    std::string started_at = clock_now_text();
    std::lock_guard lock(g_log_mutex);
    drop_locked();
    g_log = LogState{fd, std::move(started_at)};
    return ok_status();
}

void log_close() {
    std::lock_guard lock(g_log_mutex);
    drop_locked();
}

void log_append_result(const Json& value) noexcept {
    try {
        std::lock_guard lock(g_log_mutex);
        if (!g_log)
            return;
        Json line = json_without_passwords(value);
        if (line.is_object()) {
            line["started_at"] = g_log->started_at;
            line["logged_at"] = clock_now_text();
            line["version"] = std::string(kLogVersion);
        }
        std::string text = json_dump(line);
        text.push_back('\n');
        write_all(g_log->fd, text);
    } catch (...) {
        // The log never stops a result from being printed.
    }
}

} // namespace kesra::cli
