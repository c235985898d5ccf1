// Writing a file atomically: a temporary file created exclusively in the target's folder, written,
// fsynced and renamed into place, with or without replacing the target; the folder is fsynced after.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "kesra/result.hpp"

namespace kesra::util {

enum class RenameMode : std::uint8_t { no_replace, replace };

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

// A new, empty folder named ".tmpXXXXXX" (six letters and digits) in `folder`, made with `mode`;
// a taken name is drawn again, up to 65,536 names. Io naming the folder it could not make.
Result<std::filesystem::path> create_temp_folder(const std::filesystem::path& folder, unsigned mode = 0700);

// An open temporary file; removed when the object goes away unless it was moved into place.
class TempFile {
public:
    // Up to 65,536 names are tried; Io "too many temporary files exist" when all exist.
    // The mode is applied exactly (fchmod), whatever the umask.
    static Result<TempFile> create(const std::filesystem::path& folder, unsigned mode = 0666,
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
    // Gives the name up: another step has moved or removed the file, so it is no longer unlinked.
    void release() noexcept;

    // Writes every byte, then fsyncs (retrying interrupted calls) and closes the file.
    Status write_and_sync(std::span<const std::uint8_t> bytes);
    // Renames the written file to `target`. no_replace fails with OutputExists when the target
    // exists. The folder is fsynced afterwards so that the new name survives a crash.
    Status commit(const std::filesystem::path& target, RenameMode mode);

private:
    TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    void discard() noexcept;

    int fd_ = -1;
    std::filesystem::path path_;
    bool placed_ = false;
};

// The whole write: a ".tmpXXXXXX" file with mode 0600 beside the target, fsynced, renamed
// (never replacing unless asked), the folder fsynced. The temporary file is removed on failure.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes, RenameMode mode);

// The same write through a temporary name the caller fixes: `temp` is created (exclusively when
// asked; never through a link) with exactly `mode`, written, fsynced and renamed onto `target`,
// replacing it; the folder is fsynced. On failure the temporary file is removed.
Status write_file_via(const std::filesystem::path& temp, const std::filesystem::path& target, std::string_view bytes,
                      unsigned mode, bool exclusive);

} // namespace kesra::util
