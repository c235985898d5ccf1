#include "util/fd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

namespace kesra::util {

Result<std::string> read_up_to(int fd, std::size_t limit) {
    std::string out;
    std::array<char, 16384> buf;
    while (out.size() < limit) {
        const std::size_t want = std::min(buf.size(), limit - out.size());
        const ssize_t n = ::read(fd, buf.data(), want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return CoreError::io_errno(errno);
        }
        if (n == 0)
            break;
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    return out;
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return CoreError::io_errno(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok_status();
}

} // namespace kesra::util
