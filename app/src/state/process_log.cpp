#include "state/process_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "kesra/data_dir.hpp"

namespace kesra::app {
namespace {

// Two threads must neither both rotate nor interleave their lines.
std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}

std::string escape_detail(std::string_view detail) {
    std::string out;
    out.reserve(detail.size());
    for (const char c : detail) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7f)
            out += fmt::format("\\x{:02x}", byte);
        else
            out += c;
    }
    return out;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

std::int64_t process_log_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return millis < 0 ? 0 : static_cast<std::int64_t>(millis);
}

std::string process_log_line(std::int64_t millis, pid_t pid, std::string_view event, std::string_view detail) {
    return fmt::format("{} pid={} {} {}\n", millis, pid, event, escape_detail(detail));
}

// The data folder is the user's to place; inside it every step goes by descriptor and follows no
// link: a link as logs/ or as one of the files would take the lines somewhere else.
void append_process_log_in(const std::filesystem::path& data_folder, std::string_view event, std::string_view detail) {
    std::error_code ec;
    std::filesystem::create_directories(data_folder, ec);
    const int data_fd = ::open(data_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (data_fd < 0)
        return;
    (void)::mkdirat(data_fd, "logs", 0777);
    const int logs_fd = ::openat(data_fd, "logs", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(data_fd);
    if (logs_fd < 0)
        return;
    const std::lock_guard lock(log_mutex());
    struct stat seen {};
    if (::fstatat(logs_fd, "process.log", &seen, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(seen.st_mode) &&
        static_cast<std::uintmax_t>(seen.st_size) > kProcessLogRotateAbove) {
        (void)::unlinkat(logs_fd, "process.log.1", 0);
        (void)::renameat(logs_fd, "process.log", logs_fd, "process.log.1");
    }
    const std::string line = process_log_line(process_log_millis(), ::getpid(), event, detail);
    // Non-blocking, so that a FIFO in its place cannot hold the caller.
    const int fd =
        ::openat(logs_fd, "process.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    ::close(logs_fd);
    if (fd < 0)
        return;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
        // One write per line: appends of whole lines do not interleave.
        [[maybe_unused]] const bool written = write_all(fd, line);
    }
    ::close(fd);
}

void append_process_log(std::string_view event, std::string_view detail) {
    const auto dir = data_dir_resolve();
    if (!dir.ok())
        return;
    append_process_log_in(dir->path, event, detail);
}

} // namespace kesra::app
