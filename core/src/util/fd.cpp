#include "util/fd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace kesra::util {

Result<std::string> read_up_to(int fd, std::size_t limit) {
    std::string out;
    std::array<std::uint8_t, 16384> buf;
    while (out.size() < limit) {
        const std::size_t want = std::min(buf.size(), limit - out.size());
        KESRA_TRY_ASSIGN(n, read_full(fd, {buf.data(), want}));
        out.append(reinterpret_cast<const char*>(buf.data()), n);
        if (n < want)
            break;
    }
    return out;
}

Result<std::size_t> read_full(int fd, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return CoreError::io_errno(errno);
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Result<std::size_t> pread_full(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (offset + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
            break;
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return CoreError::io_errno(errno);
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Status write_full(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return CoreError::io_errno(errno);
        }
        if (n == 0) // no progress on a non-empty write would loop for ever
            return CoreError::io_errno(EIO);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return ok_status();
}

Status write_full(int fd, std::string_view bytes) {
    return write_full(fd, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

Status pwrite_full(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return CoreError::io_errno(errno);
        }
        if (n == 0)
            return CoreError::io_errno(EIO);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return ok_status();
}

} // namespace kesra::util
