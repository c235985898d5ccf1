// Small file helpers over the system calls: bounded reads from a descriptor and the atomic write
// through a ".tmpXXXXXX" file beside the target.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "kesra/result.hpp"

namespace kesra::detail {

// Owns a file descriptor and closes it.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_ = -1;
};

// Reads until end of file or until `limit` bytes arrived, whichever is first.
Result<std::string> read_up_to(int fd, std::size_t limit);

struct AtomicWrite {
    bool replace = false; // false: an existing target is never replaced (OUTPUT_EXISTS)
    bool sync = true;     // fsync the temporary file before the rename
};

// Writes the bytes to a new temporary file in the target's folder (the current folder when the
// target has none), named ".tmp" and six random letters and digits, created exclusively with mode
// 0600, then moves it to the target. On any failure the temporary file is removed.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes, AtomicWrite how);

// Moves a file to a new name without ever replacing one; where the file system refuses the
// no-replace rename, a hard link and an unlink do the same. Returns 0 or the errno value.
int rename_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace kesra::detail
