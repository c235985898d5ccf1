// Writing a file atomically: a temporary file created exclusively in the target's folder, written,
// fsynced and renamed into place, with or without replacing the target; the folder is fsynced after.
// The folder is opened once and every later step names files relative to that handle, so a folder
// swapped for another (or for a link) meanwhile sees none of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "kesra/result.hpp"
#include "util/fd.hpp"

namespace kesra::util {

// replace_own_file replaces only a regular file of this user, looked at in the same folder handle
// the rename goes through; a link, FIFO, device, folder or another user's file is OutputExists.
enum class RenameMode : std::uint8_t { no_replace, replace, replace_own_file };

// An open folder that the steps of one write work in; after the opening the folder is this one,
// whatever happens to its name. Links on the way to it are followed; the folder itself named by a
// link only when that link is this user's or root's (IO_ERROR naming the folder otherwise).
class Folder {
public:
    static Result<Folder> open(const std::filesystem::path& path);
    // The folder a file at `target` goes in: its parent, or the working directory.
    static Result<Folder> of_target(const std::filesystem::path& target);

    int fd() const { return fd_.get(); }
    // The path it was opened by, for messages and for records that other processes read.
    const std::filesystem::path& path() const { return path_; }

private:
    Folder(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    static Result<UniqueFd> open_at(const std::filesystem::path& at, int depth);
    UniqueFd fd_;
    std::filesystem::path path_;
};

// How temporary names look: ".kesrazip-XXXXXX.part" or ".tmpXXXXXX" (six letters and digits).
enum class TempName : std::uint8_t { kesrazip_part, dot_tmp };

// Whether anything stands at `path`, a dangling link included (lstat, never following a link).
bool exists_lstat(const std::filesystem::path& path);

// True for a name temp_name makes in `style` (so that tidying never drifts from the maker).
bool is_temp_name(std::string_view name, TempName style);

// Moves a file or folder to a new name without ever replacing one; where the file system refuses
// the no-replace rename, a hard link and an unlink do the same for files. Returns 0 or errno.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The same between open folders, never following a link in the names: files fall back to a hard
// link and an unlink, folders to making the target folder and renaming over that empty folder.
int rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to);

// fsyncs a folder so that names just made in it survive a crash; errors are ignored.
void sync_folder(const std::filesystem::path& folder);

// The folder a temporary file for `target` belongs in: the target's parent, or the working
// directory when it has none; relative folders are made absolute.
Result<std::filesystem::path> temp_folder_for(const std::filesystem::path& target);

// Takes the writer's lock of a temporary file or folder just made at `name` in `dir`: an exclusive
// flock, then a look that the name still holds it (a tidying opening may have taken the name for a
// dead writer's in between). False when the name was taken away; the caller makes another.
Result<bool> temp_lock_taken(int dir, const char* name, int fd);

// True when the writer of the temporary file or folder `name` in `dir` is gone: its lock is free.
// The descriptor that comes back holds the lock, so the caller removes the name while no writer
// can take it; none when a writer holds it or the name is not there.
UniqueFd temp_writer_gone(int dir, const char* name);

// A new, empty folder named ".tmpXXXXXX" (six letters and digits) in `parent`, made with `mode`
// and held by its writer's lock; a taken name is drawn again, up to 65,536 names. Removed with
// everything in it when the object goes away, through the handles, never by path.
class TempFolder {
public:
    static Result<TempFolder> create(const Folder& parent, unsigned mode = 0700);
    // The error of a temporary folder that cannot be made because its parent `folder` did not
    // open: Io with the cause and the temporary folder's path.
    static CoreError unmade(const CoreError& cause, const std::filesystem::path& folder);
    TempFolder(TempFolder&& o) noexcept;
    TempFolder& operator=(TempFolder&&) = delete;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }

private:
    TempFolder(UniqueFd parent, UniqueFd fd, std::string name, std::filesystem::path path)
        : parent_(std::move(parent)), fd_(std::move(fd)), name_(std::move(name)), path_(std::move(path)) {}
    UniqueFd parent_;
    UniqueFd fd_;
    std::string name_;
    std::filesystem::path path_;
};

// An open temporary file; removed when the object goes away unless it was moved into place. It
// holds its writer's lock (see temp_lock_taken) until it is placed or removed.
class TempFile {
public:
    // Up to 65,536 names are tried; Io "too many temporary files exist" when all exist.
    // The mode is applied exactly (fchmod), whatever the umask.
    static Result<TempFile> create(const std::filesystem::path& folder, unsigned mode = 0666,
                                   TempName style = TempName::kesrazip_part);
    static Result<TempFile> create(const Folder& folder, unsigned mode = 0666,
                                   TempName style = TempName::kesrazip_part);

    TempFile(TempFile&& o) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::filesystem::path& path() const { return path_; }
    // The open descriptor, -1 once closed; the object keeps owning it.
    int fd() const { return fd_; }
    // Closes the descriptor; the file stays until it is placed or the object goes away.
    Status close();
    // Closes the descriptor and gives the size of what was written.
    Result<std::uint64_t> close_written();
    // Gives the name up: another step has moved or removed the file, so it is no longer unlinked.
    void release() noexcept;
    // Removes the file from the folder it was made in, now.
    void discard() noexcept;

    // Writes every byte, then fsyncs (retrying interrupted calls); the file stays open and locked.
    Status write_and_sync(std::span<const std::uint8_t> bytes);
    // Renames the written file to `target`. no_replace fails with OutputExists when the target
    // exists. The folder is fsynced afterwards so that the new name survives a crash.
    Status commit(const std::filesystem::path& target, RenameMode mode);
    // The rename of commit, as an errno (0 when placed; EEXIST for a target that stays).
    int place(const std::filesystem::path& target, RenameMode mode);

private:
    TempFile(int fd, UniqueFd dir, std::string name, std::filesystem::path folder)
        : fd_(fd), dir_(std::move(dir)), name_(std::move(name)), folder_(std::move(folder)), path_(folder_ / name_) {}

    int fd_ = -1;
    UniqueFd dir_;
    std::string name_;
    std::filesystem::path folder_;
    std::filesystem::path path_;
    bool placed_ = false;
};

// The whole write: a ".tmpXXXXXX" file with mode 0600 beside the target, fsynced, renamed
// (never replacing unless asked), the folder fsynced. The temporary file is removed on failure.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes, RenameMode mode);
// The same write in a folder already open, the temporary name in `style`; `target` lies in it.
Status write_file_in(const Folder& folder, const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                     RenameMode mode, TempName style);

// The same write through a temporary name the caller fixes: `temp` is created (exclusively when
// asked; never through a link) with exactly `mode`, written, fsynced and renamed onto `target`,
// replacing it; the folder is fsynced. On failure the temporary file is removed.
Status write_file_via(const std::filesystem::path& temp, const std::filesystem::path& target, std::string_view bytes,
                      unsigned mode, bool exclusive);

} // namespace kesra::util
