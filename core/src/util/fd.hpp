// Owning file descriptors, and whole reads and writes over the system calls: each retries
// interrupted and short calls, so that no caller writes that loop again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "kesra/result.hpp"

namespace kesra::util {

// Owns one file descriptor and closes it when released.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o)
            reset(std::exchange(o.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A regular file open for reading, with its size when it was opened.
struct RegularFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Opens `path` for reading without ever waiting: a FIFO without a writer, a device or a folder is
// looked at, never read. nullopt when it is not a regular file (nor, unless `follow_link`, a link
// to one); Io EISDIR for a folder, as reading it would give; the open's error otherwise, with
// ENOENT as InputNotFound.
Result<std::optional<RegularFile>> open_regular_file(const std::filesystem::path& path, bool follow_link = true);

// Reads until end of file or until `limit` bytes arrived, whichever is first.
Result<std::string> read_up_to(int fd, std::size_t limit);

// Fills `out` from the file position on; fewer bytes (the count returned) only at end of file.
Result<std::size_t> read_full(int fd, std::span<std::uint8_t> out);
// The same from `offset`, leaving the file position alone. Past the largest offset the system can
// address counts as end of file.
Result<std::size_t> pread_full(int fd, std::span<std::uint8_t> out, std::uint64_t offset);

// Writes every byte at the file position, or at `offset`.
Status write_full(int fd, std::span<const std::uint8_t> bytes);
Status write_full(int fd, std::string_view bytes);
Status pwrite_full(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);

// Adds the names in the open folder `dfd` to `names`, "." and ".." left out, read through a
// descriptor of its own so that `dfd` stays open as it was. 0, or the errno of the listing.
int folder_names(int dfd, std::vector<std::string>& names);

} // namespace kesra::util
