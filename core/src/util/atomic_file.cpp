#include "util/atomic_file.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <utility>

#include "kesra/crypto.hpp"
#include "util/fd.hpp"

namespace kesra::util {
namespace {

constexpr std::uint32_t kNameAttempts = 65536;

// A small generator for temporary names; names need to differ, not to be secret.
struct NameRng {
    std::uint64_t state = 0;
    bool seeded = false;

    void reseed() {
        std::array<std::uint8_t, 8> b{};
        if (crypto::random_bytes(b).ok()) {
            for (std::uint8_t v : b)
                state = (state << 8) | v;
        } else {
            state ^= static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                     reinterpret_cast<std::uintptr_t>(this);
        }
        seeded = true;
    }
    std::uint64_t next() { // splitmix64
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

constexpr std::string_view kTempChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string temp_name(NameRng& rng, TempName style) {
    std::string name = style == TempName::dot_tmp ? ".tmp" : ".kesrazip-";
    for (int i = 0; i < 6; ++i)
        name.push_back(kTempChars[rng.next() % kTempChars.size()]);
    if (style == TempName::kesrazip_part)
        name += ".part";
    return name;
}

} // namespace

bool exists_lstat(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_temp_name(std::string_view name, TempName style) {
    const std::string_view head = style == TempName::dot_tmp ? ".tmp" : ".kesrazip-";
    const std::string_view tail = style == TempName::kesrazip_part ? ".part" : "";
    if (name.size() != head.size() + 6 + tail.size() || !name.starts_with(head) || !name.ends_with(tail))
        return false;
    const std::string_view drawn = name.substr(head.size(), 6);
    return drawn.find_first_not_of(kTempChars) == std::string_view::npos;
}

void sync_folder(const std::filesystem::path& folder) {
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return;
    while (::fsync(dfd) != 0 && errno == EINTR) {
    }
    ::close(dfd);
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;
    // Folders cannot be linked, and a plain rename could replace an empty folder: no fallback.
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return err;
    // A hard link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

int rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;
    struct stat st {};
    if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISDIR(st.st_mode)) {
        // Our own new empty folder is the only thing the rename may replace.
        if (::mkdirat(to_dir, to, 0700) != 0)
            return errno;
        if (::renameat(from_dir, from, to_dir, to) != 0) {
            const int e = errno;
            ::unlinkat(to_dir, to, AT_REMOVEDIR);
            return e;
        }
        return 0;
    }
    if (::linkat(from_dir, from, to_dir, to, 0) != 0)
        return errno;
    ::unlinkat(from_dir, from, 0);
    return 0;
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes, RenameMode mode) {
    KESRA_TRY_ASSIGN(folder, temp_folder_for(target));
    KESRA_TRY_ASSIGN(temp, TempFile::create(folder, 0600, TempName::dot_tmp));
    KESRA_TRY(temp.write_and_sync({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    return temp.commit(target, mode);
}

Result<std::filesystem::path> temp_folder_for(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    if (folder.is_relative()) {
        std::error_code ec;
        std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (ec)
            return CoreError::io_errno(ec.value());
        folder = cwd / folder;
    }
    return folder;
}

Result<TempFile> TempFile::create(const std::filesystem::path& folder, unsigned mode, TempName style) {
    thread_local NameRng rng;
    if (!rng.seeded)
        rng.reseed();
    for (std::uint32_t attempt = 1; attempt <= kNameAttempts; ++attempt) {
        if (attempt == 4)
            rng.reseed();
        std::filesystem::path path = folder / temp_name(rng, style);
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd >= 0) {
            TempFile file(fd, std::move(path));
            // The umask may only narrow the mode; a private file must be exactly what was asked.
            if (mode != 0666 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0)
                return CoreError::io_errno(errno);
            return file;
        }
        if (errno == EEXIST)
            continue;
        if (errno == EINTR) {
            --attempt;
            continue;
        }
        return CoreError::io_errno(errno);
    }
    return CoreError::io(IoError::other(IoError::Kind::AlreadyExists, "too many temporary files exist"));
}

Result<std::filesystem::path> create_temp_folder(const std::filesystem::path& folder, unsigned mode) {
    thread_local NameRng rng;
    if (!rng.seeded)
        rng.reseed();
    for (std::uint32_t attempt = 1; attempt <= kNameAttempts; ++attempt) {
        if (attempt == 4)
            rng.reseed();
        std::filesystem::path path = folder / temp_name(rng, TempName::dot_tmp);
        if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0)
            return path;
        if (errno == EEXIST)
            continue;
        if (errno == EINTR) {
            --attempt;
            continue;
        }
        const IoError cause = IoError::from_errno(errno);
        return CoreError::io(IoError::other(cause.kind, cause.text() + ": " + path.string()));
    }
    return CoreError::io(IoError::other(IoError::Kind::AlreadyExists, "too many temporary files exist"));
}

TempFile::TempFile(TempFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)), placed_(std::exchange(o.placed_, true)) {}

TempFile::~TempFile() {
    discard();
}

void TempFile::discard() noexcept {
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    if (!placed_) {
        ::unlink(path_.c_str());
        placed_ = true;
    }
}

Status TempFile::close() {
    if (fd_ < 0)
        return ok_status();
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR)
        return CoreError::io_errno(errno);
    return ok_status();
}

void TempFile::release() noexcept {
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    placed_ = true;
}

Status TempFile::write_and_sync(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0)
        return CoreError::internal("temporary file is closed");
    KESRA_TRY(write_full(fd_, bytes));
    while (::fsync(fd_) != 0) {
        if (errno != EINTR)
            return CoreError::io_errno(errno);
    }
    const int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0 && errno != EINTR)
        return CoreError::io_errno(errno);
    return ok_status();
}

Status TempFile::commit(const std::filesystem::path& target, RenameMode mode) {
    if (fd_ >= 0 || placed_)
        return CoreError::internal("temporary file is not ready to be placed");
    if (mode == RenameMode::replace) {
        if (::rename(path_.c_str(), target.c_str()) != 0)
            return CoreError::io_errno(errno);
    } else if (const int err = rename_no_replace(path_, target); err != 0) {
        if (err == EEXIST)
            return CoreError::output_exists(target);
        return CoreError::io_errno(err);
    }
    placed_ = true;
    sync_folder(path_.parent_path());
    return ok_status();
}

Status write_file_via(const std::filesystem::path& temp, const std::filesystem::path& target, std::string_view bytes,
                      unsigned mode, bool exclusive) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
    UniqueFd fd(::open(temp.c_str(), flags, static_cast<mode_t>(mode)));
    if (!fd)
        return CoreError::io_errno(errno);
    auto fail = [&](int err) -> Status {
        fd.reset();
        ::unlink(temp.c_str());
        return CoreError::io_errno(err);
    };
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0)
        return fail(errno);
    if (Status st = write_full(fd.get(), bytes); !st.ok())
        return fail(st.error().cause() ? st.error().cause()->os_error : EIO);
    while (::fsync(fd.get()) != 0)
        if (errno != EINTR)
            return fail(errno);
    if (::close(fd.release()) != 0 && errno != EINTR)
        return fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail(errno);
    sync_folder(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path());
    return ok_status();
}

} // namespace kesra::util
