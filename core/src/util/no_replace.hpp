// Moving a file to a name that must not exist yet.
#pragma once

#include <filesystem>

namespace kesra::detail {

// Renames the file `from` to `to` unless `to` exists (as anything, a dangling link included).
// Returns 0, or the errno of the failure: EEXIST when `to` is taken. Where the file system
// refuses RENAME_NOREPLACE, a hard link and the removal of `from` do the same; a plain rename,
// which could replace, is never used.
int rename_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

} // namespace kesra::detail
