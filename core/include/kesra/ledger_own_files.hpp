// The data directory's own files (the ledger and its companions, settings.json, the lock and mark
// files, the portable key files), which nothing the program writes at a user's request may land
// on: an export, an output, an extracted file, the command line's log. Not here: the writing.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "kesra/result.hpp"

namespace kesra {

// True for a name the data directory keeps one of its own files under.
bool own_file_name(std::string_view name);

// The data directory as it is when taken: the folder and its own files by device and inode, so
// that a link or a second name elsewhere is known too.
class OwnFiles {
public:
    // Never fails: a data directory that cannot be looked at has nothing to protect.
    static OwnFiles of(const std::filesystem::path& data_dir);

    // INVALID_ARGUMENT naming `target` and the data directory when writing, replacing or moving
    // aside `target` would touch one of the own files: an own name in the data directory (reached
    // through any link), or a file that is one of them. Anything else, a missing folder included,
    // is left to the write.
    Status check(const std::filesystem::path& target) const;
    // The same for `name` in the open folder `dir`; `target` is how the error names it.
    Status check_at(int dir, std::string_view name, const std::filesystem::path& target) const;
    // The same for a file already open (the log appended to).
    Status check_open(int fd, const std::filesystem::path& target) const;

private:
    using Identity = std::pair<dev_t, ino_t>;
    bool own(const Identity& id) const;
    CoreError refusal(const std::filesystem::path& target) const;

    std::filesystem::path dir_;
    std::optional<Identity> folder_;
    std::vector<Identity> files_;
};

// OwnFiles::of(data_dir).check(target), for a single output.
Status own_files_check(const std::filesystem::path& data_dir, const std::filesystem::path& target);

} // namespace kesra
