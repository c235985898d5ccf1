/*
 * Opens files and moves whole buffers between memory and descriptors. The read and write functions
 * hand one system call as a lambda to whole, which repeats it with a growing offset until the
 * buffer is done, and read_up_to builds on read_full in pieces. Failures carry the errno of the
 * call that failed, so it is read before anything else can change it. folder_names returns a bare
 * errno instead of a Result.
 */
#include "util/fd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

namespace kesra::util {

Result<std::optional<RegularFile>> open_regular_file(const std::filesystem::path& path, bool follow_link) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one. O_NOFOLLOW makes a link as the last path part fail with
    // ELOOP.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW);
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd) {
        if (errno == ENOENT)
            return CoreError::input_not_found(path);
        // When links are followed, ELOOP means a real loop of links and is reported as an error
        // below.
        if (errno == ELOOP && !follow_link)
            return std::optional<RegularFile>();
        return CoreError::io_errno(errno);
    }
    struct stat st {};
    // The type and size come from the open descriptor, not the path, so they describe the very
    // file that will be read.
    if (::fstat(fd.get(), &st) != 0)
        return CoreError::io_errno(errno);
    if (S_ISDIR(st.st_mode))
        return CoreError::io_errno(EISDIR);
    if (!S_ISREG(st.st_mode))
        return std::optional<RegularFile>();
    // Reads of a regular file never wait; the flag is left as it is.
    return std::optional<RegularFile>(RegularFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)});
}

Result<std::string> read_up_to(int fd, std::size_t limit) {
    std::string out;
    std::array<std::uint8_t, 16384> buf;
    while (out.size() < limit) {
        // With a limit of 20000 the first round asks for 16384 bytes and the second for 3616.
        const std::size_t want = std::min(buf.size(), limit - out.size());
        KESRA_TRY_ASSIGN(n, read_full(fd, {buf.data(), want}));
        out.append(reinterpret_cast<const char*>(buf.data()), n);
        // read_full falls short only at end of file, so no further read is needed to find it.
        if (n < want)
            break;
    }
    return out;
}

namespace {

// Runs `call(done)`, one read or write from `done` bytes in, until all `size` bytes are done;
// interrupted calls are retried. A read that returns 0 has reached the end of the file.
template <bool writing, class Call> Result<std::size_t> whole(std::size_t size, Call call) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = call(done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return CoreError::io_errno(errno);
        }
        if (n == 0) {
            if constexpr (writing) // no progress on a non-empty write would loop for ever
                return CoreError::io_errno(EIO);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool beyond_off_t(std::uint64_t offset) {
    return offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
}

} // namespace

Result<std::size_t> read_full(int fd, std::span<std::uint8_t> out) {
    return whole<false>(out.size(), [&](std::size_t done) { return ::read(fd, out.data() + done, out.size() - done); });
}

Result<std::size_t> pread_full(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
    return whole<false>(out.size(), [&](std::size_t done) -> ssize_t {
        // Returning 0 makes whole stop as at end of file, before the cast to off_t could turn the
        // offset negative.
        if (beyond_off_t(offset + done))
            return 0;
        return ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    });
}

Status write_full(int fd, std::span<const std::uint8_t> bytes) {
    KESRA_TRY(whole<true>(bytes.size(),
                          [&](std::size_t done) { return ::write(fd, bytes.data() + done, bytes.size() - done); }));
    return ok_status();
}

Status write_full(int fd, std::string_view bytes) {
    return write_full(fd, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

Status pwrite_full(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    KESRA_TRY(whole<true>(bytes.size(), [&](std::size_t done) {
        return ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    }));
    return ok_status();
}

int folder_names(int dfd, std::vector<std::string>& names) {
    const int listing_fd = ::dup(dfd);
    if (listing_fd < 0)
        return errno;
    DIR* dir = ::fdopendir(listing_fd);
    if (!dir) {
        const int err = errno;
        ::close(listing_fd);
        return err;
    }
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            // Saved first, as closedir may change errno. closedir also closes listing_fd, which
            // the stream took over.
            const int err = errno;
            ::closedir(dir);
            return err;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
}

} // namespace kesra::util
