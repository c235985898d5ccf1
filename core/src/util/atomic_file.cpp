/*
 * Puts files in place in one step: the bytes go to a randomly named temporary, are synced, and are
 * then renamed to the target, after which the folder is synced. Folder supplies the directory
 * handle, and TempFile creates, writes and commits relative to it, so a path swapped meanwhile
 * does not redirect the work. TempFolder is a scratch folder that removes itself. Each temporary
 * carries a flock while its writer holds it open, which lets a tidying process tell abandoned ones
 * from live ones. A TempFile destroyed before it is placed deletes its file.
 */
#include "util/atomic_file.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "kesra/crypto.hpp"
#include "util/fd.hpp"

namespace kesra::util {
namespace {

// Six characters out of 62 give about 56.8 billion names, so chance collisions alone will hardly
// use up this bound.
constexpr std::uint32_t kNameAttempts = 65536;
// Links followed one after another to reach a folder, as the kernel's own bound.
constexpr int kMaxFolderLinks = 40;

// A small generator for temporary names; names need to differ, not to be secret.
struct NameRng {
    std::uint64_t state = 0;
    bool seeded = false;

    // Eight shifts by 8 bits push the old state out entirely, leaving only the random bytes.
    // Without random bytes, the process id and this object's address are mixed in so that
    // processes and threads still tend to differ.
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

// Gives names such as .tmpAb3xYz or .kesrazip-Ab3xYz.part. is_temp_name recognizes the same
// shapes, so the two must change together.
std::string temp_name(NameRng& rng, TempName style) {
    std::string name = style == TempName::dot_tmp ? ".tmp" : ".kesrazip-";
    for (int i = 0; i < 6; ++i)
        name.push_back(kTempChars[rng.next() % kTempChars.size()]);
    if (style == TempName::kesrazip_part)
        name += ".part";
    return name;
}

} // namespace

// A dangling link counts as existing, since the link itself is looked at. Any failure, a denied
// search included, reads as false.
bool exists_lstat(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Checks the shape only: .tmpfolder matches dot_tmp as well, so a match does not prove that this
// program made the file.
bool is_temp_name(std::string_view name, TempName style) {
    const std::string_view head = style == TempName::dot_tmp ? ".tmp" : ".kesrazip-";
    const std::string_view tail = style == TempName::kesrazip_part ? ".part" : "";
    // The exact length is tested first, so head and tail cannot overlap and the six drawn
    // characters are surely there: 4 + 6 = 10 for dot_tmp, 10 + 6 + 5 = 21 for kesrazip_part.
    if (name.size() != head.size() + 6 + tail.size() || !name.starts_with(head) || !name.ends_with(tail))
        return false;
    const std::string_view drawn = name.substr(head.size(), 6);
    return drawn.find_first_not_of(kTempChars) == std::string_view::npos;
}

// A new name in a folder may be lost in a crash until the folder itself is synced. This is best
// effort: no failure is reported.
void sync_folder(const std::filesystem::path& folder) {
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return;
    while (::fsync(dfd) != 0 && errno == EINTR) {
    }
    ::close(dfd);
}

// Returns 0 or an errno value; a taken target gives EEXIST.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    // These three codes say that the kernel or file system cannot do the flag. Anything else is
    // the real answer to the rename and goes back as it is.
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

// Like rename_no_replace, but relative to open folders, and able to move a folder even where the
// flag is not supported.
int rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;
    struct stat st {};
    if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    // mkdirat fails on a taken name, so it reserves the target. Should someone fill the new folder
    // before the rename, the rename fails, because only an empty folder can be replaced.
    if (S_ISDIR(st.st_mode)) {
        // Our own new empty folder is the only thing the rename may replace.
        if (::mkdirat(to_dir, to, 0700) != 0)
            return errno;
        if (::renameat(from_dir, from, to_dir, to) != 0) {
            // Kept before the cleanup call, which may overwrite errno.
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

// If writing or committing fails, temp goes out of scope or is discarded and its file is removed.
// Mode 0600 keeps the content private to the user.
Status write_file_in(const Folder& folder, const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                     RenameMode mode, TempName style) {
    KESRA_TRY_ASSIGN(temp, TempFile::create(folder, 0600, style));
    KESRA_TRY(temp.write_and_sync(bytes));
    return temp.commit(target, mode);
}

// The temporary is made in the target's own folder, because a rename does not work across file
// systems.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes, RenameMode mode) {
    KESRA_TRY_ASSIGN(folder, Folder::of_target(target));
    return write_file_in(folder, target, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, mode,
                         TempName::dot_tmp);
}

// Works on the text of the path and does not check that the folder exists. From /home/u,
// sub/out.zip gives /home/u/sub and a bare out.zip gives /home/u/. with the dot kept.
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

Result<Folder> Folder::open(const std::filesystem::path& path) {
    const std::filesystem::path at = path.empty() ? std::filesystem::path(".") : path;
    KESRA_TRY_ASSIGN(fd, open_at(at, 0));
    return Folder(std::move(fd), at);
}

// The folder itself named by a link is followed only when the link is this user's or the
// system's: the rule the kernel keeps for links in shared folders, so that a link another user
// put in place of a folder (swapped in between a look and a write) leads nowhere. The link that
// was checked is the one whose text is followed.
Result<UniqueFd> Folder::open_at(const std::filesystem::path& at, int depth) {
    // O_NOFOLLOW concerns the last part of the path only; links in earlier parts are followed as
    // usual.
    UniqueFd fd(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (fd)
        return fd;
    // A link there fails as ELOOP, or as ENOTDIR where O_DIRECTORY is looked at first.
    if ((errno != ELOOP && errno != ENOTDIR) || depth >= kMaxFolderLinks)
        return CoreError::io_errno(errno);
    // O_PATH with O_NOFOLLOW opens the link itself, so the owner check and the reading of its text
    // concern one and the same link even if the name is swapped in between.
    const UniqueFd link(::open(at.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!link || ::fstat(link.get(), &st) != 0)
        return CoreError::io_errno(errno);
    if (S_ISDIR(st.st_mode)) { // a folder again by now
        // An O_PATH handle cannot be read or synced; opening "." through it gives a usable one
        // without looking the name up again.
        UniqueFd again(::openat(link.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!again)
            return CoreError::io_errno(errno);
        return again;
    }
    if (!S_ISLNK(st.st_mode))
        return CoreError::io_errno(ENOTDIR);
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return CoreError::io(
            IoError::other(IoError::Kind::PermissionDenied, "the folder is a link another user made: " + at.string()));
    // readlinkat with an empty name reads the link behind the handle. It writes no terminating
    // zero, so the length comes from its result.
    std::string text(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(link.get(), "", text.data(), text.size());
    if (n < 0)
        return CoreError::io_errno(errno);
    text.resize(static_cast<std::size_t>(n));
    const std::filesystem::path target(text);
    // Relative link text counts from the link's own folder: /a/link holding ../b leads to /a/../b.
    // Each link adds one to depth, so 40 are followed and the next one ends in an error.
    return open_at(target.is_absolute() ? target : at.parent_path() / target, depth + 1);
}

Result<Folder> Folder::of_target(const std::filesystem::path& target) {
    KESRA_TRY_ASSIGN(folder, temp_folder_for(target));
    return open(folder);
}

namespace {

// Gives one spelling per folder so that paths can be compared as text. Links are not resolved: two
// routes to one folder through a link count as different. If the current folder cannot be read, a
// relative path stays relative.
std::filesystem::path folder_key(const std::filesystem::path& folder) {
    std::filesystem::path f = folder.empty() ? std::filesystem::path(".") : folder;
    if (f.is_relative()) {
        std::error_code ec;
        const std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (!ec)
            f = cwd / f;
    }
    f = f.lexically_normal();
    // "a/b/" and "a/b" are one folder.
    if (f.has_relative_path() && !f.has_filename())
        f = f.parent_path();
    return f;
}

} // namespace

// Locks a temporary just made and reports whether the name still leads to it. Between creation and
// lock a tidying process may have locked and removed it, so false means start over with a new
// name.
Result<bool> temp_lock_taken(int dir, const char* name, int fd) {
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return CoreError::io_errno(errno);
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0)
        return CoreError::io_errno(errno);
    // A missing name is the expected trace of such a removal and not an error. Otherwise device
    // and inode decide whether it is the same file.
    if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Result<bool>(false) : Result<bool>(CoreError::io_errno(errno));
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The tidying side of the lock: the kernel drops a flock when the writer closes or dies, so a free
// lock marks an abandoned temporary. The returned handle still holds the lock, letting the caller
// remove the file under it. An empty handle means leave the name alone.
UniqueFd temp_writer_gone(int dir, const char* name) {
    // O_NONBLOCK keeps the open from hanging on a pipe that bears such a name.
    UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return {};
    // The name must still be the file whose lock was free.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) != 0 || ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        return {};
    return fd;
}

// The Folder opened here may close on return, since the file keeps its own duplicate of the
// handle.
Result<TempFile> TempFile::create(const std::filesystem::path& folder, unsigned mode, TempName style) {
    KESRA_TRY_ASSIGN(open, Folder::open(folder));
    return create(open, mode, style);
}

namespace {

// Draws names in `style` and hands each to `take`, which makes the file or folder under it: none
// means draw again (the name was taken, the call interrupted, or a tidying took the new name away).
// Up to 65,536 names; from the fourth the generator is reseeded.
template <class T, class Take> Result<T> with_temp_name(TempName style, Take take) {
    // One generator per thread needs no locking; it is seeded on first use.
    thread_local NameRng rng;
    if (!rng.seeded)
        rng.reseed();
    for (std::uint32_t attempt = 1; attempt <= kNameAttempts; ++attempt) {
        // A forked child inherits the state and draws the same names as its parent; fresh random
        // bytes separate the two.
        if (attempt == 4)
            rng.reseed();
        // Success and a lasting error both end the loop; only an empty optional leads to another
        // draw.
        if (std::optional<Result<T>> made = take(temp_name(rng, style)))
            return std::move(*made);
    }
    return CoreError::io(IoError::other(IoError::Kind::AlreadyExists, "too many temporary files exist"));
}

// Other errors, such as a missing folder or denied access, would come back under every name, so
// they are not retried.
bool draw_again(int err) {
    return err == EEXIST || err == EINTR;
}

} // namespace

Result<TempFile> TempFile::create(const Folder& folder, unsigned mode, TempName style) {
    return with_temp_name<TempFile>(style, [&](std::string name) -> std::optional<Result<TempFile>> {
        // O_EXCL makes the call fail on an existing name, links included, so the file is surely
        // new.
        const int fd = ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                static_cast<mode_t>(mode));
        if (fd < 0) {
            if (draw_again(errno))
                return std::nullopt;
            return Result<TempFile>(CoreError::io_errno(errno));
        }
        // The file's own copy of the folder handle, so that it can outlive the Folder it was made
        // in.
        UniqueFd dir_fd(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
        if (!dir_fd) {
            // No TempFile owns the new file yet, so it is removed and closed by hand, with errno
            // saved first.
            const int err = errno;
            ::unlinkat(folder.fd(), name.c_str(), 0);
            ::close(fd);
            return Result<TempFile>(CoreError::io_errno(err));
        }
        // From here on the object owns the descriptor and the name: an early return deletes the
        // file through its destructor.
        TempFile file(fd, std::move(dir_fd), name, folder.path());
        auto locked = temp_lock_taken(file.dir_.get(), name.c_str(), fd);
        if (!locked.ok())
            return Result<TempFile>(std::move(locked).error());
        if (!*locked) {
            file.release(); // a tidying opening took the name: nothing of ours is there now
            return std::nullopt;
        }
        // The umask may only narrow the mode; a private file must be exactly what was asked.
        if (mode != 0666 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0)
            return Result<TempFile>(CoreError::io_errno(errno));
        return Result<TempFile>(std::move(file));
    });
}

// Builds the error for a temporary folder that was not made, naming the path it might have had, as
// in "Permission denied: /x/.tmpAb3xYz". An I/O cause keeps its kind; any other becomes Other.
CoreError TempFolder::unmade(const CoreError& cause, const std::filesystem::path& folder) {
    thread_local NameRng rng;
    if (!rng.seeded)
        rng.reseed();
    const IoError* io = cause.cause();
    const std::string text = io ? io->text() : cause.message();
    return CoreError::io(IoError::other(io ? io->kind : IoError::Kind::Other,
                                        text + ": " + (folder / temp_name(rng, TempName::dot_tmp)).string()));
}

// The folder is locked through its own descriptor, just as a temporary file is, and stays locked
// while the TempFolder holds that descriptor.
Result<TempFolder> TempFolder::create(const Folder& parent, unsigned mode) {
    return with_temp_name<TempFolder>(TempName::dot_tmp, [&](std::string name) -> std::optional<Result<TempFolder>> {
        if (::mkdirat(parent.fd(), name.c_str(), static_cast<mode_t>(mode)) != 0) {
            if (draw_again(errno))
                return std::nullopt;
            const IoError cause = IoError::from_errno(errno);
            return Result<TempFolder>(
                CoreError::io(IoError::other(cause.kind, cause.text() + ": " + (parent.path() / name).string())));
        }
        UniqueFd parent_fd(::fcntl(parent.fd(), F_DUPFD_CLOEXEC, 0));
        UniqueFd fd(::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!parent_fd || !fd) {
            const int err = errno;
            ::unlinkat(parent.fd(), name.c_str(), AT_REMOVEDIR);
            return Result<TempFolder>(CoreError::io_errno(err));
        }
        auto locked = temp_lock_taken(parent.fd(), name.c_str(), fd.get());
        if (!locked.ok())
            return Result<TempFolder>(std::move(locked).error());
        // The name is left alone, since by now it is gone or belongs to someone else.
        if (!*locked)
            return std::nullopt;
        std::filesystem::path path = parent.path() / name;
        return Result<TempFolder>(TempFolder(std::move(parent_fd), std::move(fd), std::move(name), std::move(path)));
    });
}

TempFolder::TempFolder(TempFolder&& o) noexcept
    : parent_(std::move(o.parent_)), fd_(std::move(o.fd_)), name_(std::move(o.name_)), path_(std::move(o.path_)) {}

// Deletes the files inside, then the folder. Subfolders are not descended into, and the last call
// removes only an empty folder, so one with anything left in it stays. Errors are ignored.
TempFolder::~TempFolder() {
    if (!fd_ || !parent_)
        return;
    // Only plain files are made in it; they go through this folder's own handle.
    if (const int list_fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0); list_fd >= 0) {
        // On success the stream owns list_fd and closedir closes it; only when fdopendir fails
        // must it be closed here.
        if (DIR* dir = ::fdopendir(list_fd)) {
            // Names are gathered before any is deleted, because removing entries during readdir
            // can change what it goes on to list.
            std::vector<std::string> names;
            while (const dirent* entry = ::readdir(dir)) {
                const std::string_view n = entry->d_name;
                if (n != "." && n != "..")
                    names.emplace_back(n);
            }
            ::closedir(dir);
            for (const std::string& n : names)
                ::unlinkat(fd_.get(), n.c_str(), 0);
        } else {
            ::close(list_fd);
        }
    }
    ::unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR);
}

// The source is left with no descriptor and marked as placed, so its destructor neither closes nor
// unlinks anything.
TempFile::TempFile(TempFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), dir_(std::move(o.dir_)), name_(std::move(o.name_)),
      folder_(std::move(o.folder_)), path_(std::move(o.path_)), placed_(std::exchange(o.placed_, true)) {}

TempFile::~TempFile() {
    discard();
}

// May be called repeatedly. Once the file is placed or released, the name is no longer touched.
void TempFile::discard() noexcept {
    // Unlinked before the descriptor closes, so that the writer's lock covers the removal too.
    if (!placed_) {
        if (dir_)
            ::unlinkat(dir_.get(), name_.c_str(), 0);
        placed_ = true;
    }
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
}

// Ends writing and drops the lock with the descriptor, while the name still belongs to this object
// and can be committed. Calling it again does nothing.
Status TempFile::close() {
    if (fd_ < 0)
        return ok_status();
    // On Linux the descriptor is gone even after EINTR, so a second close could hit a number
    // already reused elsewhere.
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR)
        return CoreError::io_errno(errno);
    return ok_status();
}

// The size has to be taken while the descriptor is open; on a closed file fstat fails and that
// error is returned.
Result<std::uint64_t> TempFile::close_written() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return CoreError::io_errno(errno);
    KESRA_TRY(close());
    return static_cast<std::uint64_t>(st.st_size);
}

// Gives up the file without deleting it: marking it as placed keeps the destructor away from the
// name.
void TempFile::release() noexcept {
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    placed_ = true;
}

// Syncing before the rename keeps a crash from leaving the target's name on content that never
// reached the disk.
Status TempFile::write_and_sync(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0)
        return CoreError::internal("temporary file is closed");
    KESRA_TRY(write_full(fd_, bytes));
    while (::fsync(fd_) != 0) {
        if (errno != EINTR)
            return CoreError::io_errno(errno);
    }
    return ok_status();
}

// Returns 0 or an errno value. On failure the temporary stays as it was, so the caller may try
// another target or discard it.
int TempFile::place(const std::filesystem::path& target, RenameMode mode) {
    if (placed_ || !dir_)
        return EINVAL;
    const std::filesystem::path name = target.filename();
    // A target such as a/b/ has an empty last part and names a folder, not a file.
    if (name.empty() || name == "." || name == "..")
        return EISDIR;
    // The target's folder is this file's own handle whenever the path names it, never a new look.
    UniqueFd other;
    int to_dir = dir_.get();
    if (folder_key(target.parent_path()) != folder_key(folder_)) {
        other.reset(::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!other)
            return errno;
        to_dir = other.get();
    }
    switch (mode) {
    case RenameMode::no_replace:
        if (const int err = rename_no_replace_at(dir_.get(), name_.c_str(), to_dir, name.c_str()); err != 0)
            return err;
        break;
    // Only a regular file of this user may be overwritten; a link, a folder or another user's file
    // gives EEXIST. A missing target is fine.
    case RenameMode::replace_own_file: {
        struct stat st {};
        if (::fstatat(to_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
                return EEXIST;
        } else if (errno != ENOENT) {
            return errno;
        }
        [[fallthrough]];
    }
    // A link at the target is itself replaced; the file it points to is not written.
    case RenameMode::replace:
        if (::renameat(dir_.get(), name_.c_str(), to_dir, name.c_str()) != 0)
            return errno;
        break;
    }
    // The temporary name no longer exists, so the destructor must not unlink it.
    placed_ = true;
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    // A failed sync is not reported, since the file already stands under its final name.
    while (::fsync(to_dir) != 0 && errno == EINTR) {
    }
    return 0;
}

// Unlike place, a failure here also deletes the temporary, so one object gets one try. EEXIST
// becomes an error that names the target.
Status TempFile::commit(const std::filesystem::path& target, RenameMode mode) {
    if (placed_)
        return CoreError::internal("temporary file is not ready to be placed");
    if (const int err = place(target, mode); err != 0) {
        discard();
        if (err == EEXIST)
            return CoreError::output_exists(target);
        return CoreError::io_errno(err);
    }
    return ok_status();
}

// Here the caller chooses the temporary's name and no lock is taken. An existing temporary is an
// error when exclusive is set and is emptied and reused otherwise; the target is replaced in
// either case.
Status write_file_via(const std::filesystem::path& temp, const std::filesystem::path& target, std::string_view bytes,
                      unsigned mode, bool exclusive) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
    UniqueFd fd(::open(temp.c_str(), flags, static_cast<mode_t>(mode)));
    if (!fd)
        return CoreError::io_errno(errno);
    // The code is passed by value, so closing and unlinking cannot change the error that is
    // reported.
    auto fail = [&](int err) -> Status {
        fd.reset();
        ::unlink(temp.c_str());
        return CoreError::io_errno(err);
    };
    // The umask may have narrowed the mode given to open, and a reused file would keep its old
    // one.
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0)
        return fail(errno);
    // A write error that carries no system cause is reported as EIO.
    if (Status st = write_full(fd.get(), bytes); !st.ok())
        return fail(st.error().cause() ? st.error().cause()->os_error : EIO);
    while (::fsync(fd.get()) != 0)
        if (errno != EINTR)
            return fail(errno);
    // release hands the descriptor over first, so that fd does not close it a second time.
    if (::close(fd.release()) != 0 && errno != EINTR)
        return fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail(errno);
    sync_folder(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path());
    return ok_status();
}

} // namespace kesra::util
