#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "kesra/file_signature.hpp"

namespace kesra {

Result<std::size_t> CappedReader::read(char* out, std::size_t n) {
    if (n == 0)
        return std::size_t{0};
    if (left_ == 0) {
        exhausted_ = true;
        return std::size_t{0};
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, left_));
    for (;;) {
        const ssize_t got = ::pread(fd_, out, want, static_cast<off_t>(pos_));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return CoreError::io_errno(errno);
        }
        const auto count = static_cast<std::size_t>(got);
        pos_ += count;
        left_ -= count;
        return count;
    }
}

Result<std::string> CappedReader::read_up_to(std::size_t n) {
    // Reads through a buffer of the thread's own and keeps only what arrived, so that a large
    // limit costs nothing on a small file.
    thread_local std::vector<char> scratch(65'536);
    std::string out;
    while (out.size() < n) {
        KESRA_TRY_ASSIGN(got, read(scratch.data(), std::min(n - out.size(), scratch.size())));
        if (got == 0)
            break;
        out.append(scratch.data(), got);
    }
    return out;
}

} // namespace kesra
