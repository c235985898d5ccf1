/*
 * Reads a descriptor up to a limit and writes a file so that its name appears only with the full
 * contents. write_file_atomic creates a randomly named file beside the target, fills it, syncs it
 * if asked, closes it and only then renames it. Staying in the same folder keeps both names on one
 * file system, which a rename needs. Without replace, the last step goes through
 * rename_file_no_replace.
 */
#include "util/file_io.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kesra/os_random.hpp"

namespace kesra::detail {
namespace fs = std::filesystem;

void Fd::reset() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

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

namespace {

constexpr std::string_view kNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameTries = 16;

// Six random letters and digits; bytes past the last whole multiple of 62 are drawn again.
Result<std::string> random_suffix() {
    std::string out;
    while (out.size() < 6) {
        std::array<std::uint8_t, 16> bytes{};
        KESRA_TRY(os_random_fill(bytes));
        for (const auto b : bytes) {
            if (out.size() == 6)
                break;
            // 248 is 4 times 62, so each character has four byte values: 247 % 62 is 61, the last
            // one, "9". Taking 248 to 255 as well would favour "A" to "H".
            if (b < 248)
                out += kNameChars[b % kNameChars.size()];
        }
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

} // namespace

int rename_file_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
        return err;
    // link fails with EEXIST when the new name is taken, so this way does not replace a file
    // either.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

Status write_file_atomic(const fs::path& target, std::string_view bytes, AtomicWrite how) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    fs::path temp;
    Fd fd;
    for (int attempt = 0; attempt < kNameTries && !fd.valid(); ++attempt) {
        KESRA_TRY_ASSIGN(suffix, random_suffix());
        temp = folder / (".tmp" + suffix);
        fd = Fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        // Only a taken name is worth another try. errno is still that of open, as assigning an
        // invalid Fd over another closes nothing.
        if (!fd.valid() && errno != EEXIST)
            return CoreError::io_errno(errno);
    }
    if (!fd.valid())
        return CoreError::io(IoError::other(IoError::Kind::AlreadyExists, "no free temporary file name"));

    // Callers build the error before the call, so the close and unlink in here cannot overwrite
    // the errno it was made from.
    auto fail = [&](CoreError e) -> Status {
        fd.reset();
        ::unlink(temp.c_str());
        return e;
    };
    // The umask may only narrow the mode; make it exactly owner read and write.
    if (::fchmod(fd.get(), 0600) != 0)
        return fail(CoreError::io_errno(errno));
    if (auto st = write_all(fd.get(), bytes); !st.ok())
        return fail(std::move(st).error());
    // This has to come before the rename; otherwise a crash could leave the target name on
    // contents that never reached the disk.
    if (how.sync && ::fsync(fd.get()) != 0)
        return fail(CoreError::io_errno(errno));
    // Ownership is given up before the close, so that fail does not close the same number again
    // when close reports an error; by then it could belong to another file.
    const int fd_raw = fd.release();
    if (::close(fd_raw) != 0)
        return fail(CoreError::io_errno(errno));

    if (how.replace) {
        if (::rename(temp.c_str(), target.c_str()) != 0)
            return fail(CoreError::io_errno(errno));
        return ok_status();
    }
    if (const int err = rename_file_no_replace(temp, target); err != 0) {
        if (err == EEXIST)
            return fail(CoreError::output_exists(target));
        return fail(CoreError::io_errno(err));
    }
    return ok_status();
}

} // namespace kesra::detail
