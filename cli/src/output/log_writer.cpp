#include "output/log_writer.hpp"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kesra/clock.hpp"
#include "kesra/utf8.hpp"
#include "output/output_sink.hpp"

namespace kesra::cli {
namespace {

struct LogState {
    int fd = -1;
    std::string started_at;
    bool warned = false;
};

std::mutex g_log_mutex;
std::optional<LogState> g_log;

CoreError log_error(const std::filesystem::path& path, const std::string& why) {
    IoError e = IoError::other(IoError::Kind::Other, "--log " + utf8_lossy(path.native()) + ": " + why);
    return CoreError::io(std::move(e));
}

void drop_locked() {
    if (g_log && g_log->fd >= 0)
        ::close(g_log->fd);
    g_log.reset();
}

} // namespace

Status log_open(const std::filesystem::path& path, const OwnFiles& own) {
    KESRA_TRY(own.check(path));
    // The log holds no secrets; its mode is the user's choice through the umask. Without blocking:
    // a FIFO nobody reads would hold the open for ever.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0)
        return CoreError::io_errno(errno);
    // A device, a FIFO or a socket takes lines away (/dev/full, /dev/null) or holds the run up. On
    // the regular file that remains, O_NONBLOCK changes nothing.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return log_error(path, "not a regular file");
    }
    // Again on what was opened: a link may have been swapped in since the look.
    if (Status theirs = own.check_open(fd, path); !theirs.ok()) {
        ::close(fd);
        return theirs;
    }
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
        if (const int err = write_all(g_log->fd, text); err != 0 && !g_log->warned) {
            // Once: the run goes on and prints its result, but the person learns the log is short.
            g_log->warned = true;
            write_err("warning: the --log file could not be written: " + IoError::from_errno(err).text() + "\n");
        }
    } catch (...) {
        // The log never stops a result from being printed.
    }
}

} // namespace kesra::cli
