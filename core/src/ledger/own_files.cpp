/*
 * Refuses write targets that would hit the ledger's own files in the data folder. OwnFiles::of
 * records the device and inode of the folder and of the own files it can stat there. The checks
 * then compare a target in two ways: by name within that folder, and by inode anywhere. The record
 * is not refreshed, so a file created after it was taken is caught by its name alone.
 */
#include "kesra/ledger_own_files.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "kesra/ledger.hpp"
#include "kesra/secret_store.hpp"
#include "kesra/settings.hpp"
#include "kesra/utf8.hpp"
#include "util/fd.hpp"

namespace kesra {
namespace fs = std::filesystem;

// Names match exactly: "kesra.db-wal" leaves "-wal" and counts, while "kesra.db.import-1" leaves
// ".import-1" and does not.
bool own_file_name(std::string_view name) {
    if (name.starts_with(kLedgerDbName)) {
        const std::string_view rest = name.substr(kLedgerDbName.size());
        if (rest.empty() || rest == "-wal" || rest == "-shm" || rest == "-journal")
            return true;
    }
    // kesra.key and its entries kesra.key.NAME.
    if (name == kPortableKeyFile || (name.starts_with(kPortableKeyFile) && name.size() > kPortableKeyFile.size() &&
                                     name[kPortableKeyFile.size()] == '.'))
        return true;
    return name == kSettingsFileName || name == kSettingsLockName || name == kLedgerLockName ||
           name == kLedgerMadeName;
}

// A folder that cannot be opened leaves folder_ unset, and check and check_at then accept every
// target. If only the listing fails, folder_ is set and the name test still works.
OwnFiles OwnFiles::of(const fs::path& data_dir) {
    OwnFiles own;
    own.dir_ = data_dir;
    const util::UniqueFd dir(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!dir || ::fstat(dir.get(), &st) != 0)
        return own;
    own.folder_ = Identity{st.st_dev, st.st_ino};
    // The listing takes over the descriptor it is given and closedir closes it, so it gets a
    // duplicate; dir stays valid for fstatat.
    DIR* listing = ::fdopendir(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
    if (!listing)
        return own;
    while (const dirent* e = ::readdir(listing)) {
        // Through a link too: what it reaches is what a write through it would change.
        if (own_file_name(e->d_name) && ::fstatat(dir.get(), e->d_name, &st, 0) == 0)
            own.files_.push_back({st.st_dev, st.st_ino});
    }
    ::closedir(listing);
    return own;
}

bool OwnFiles::own(const Identity& id) const {
    return std::find(files_.begin(), files_.end(), id) != files_.end();
}

CoreError OwnFiles::refusal(const fs::path& target) const {
    return CoreError::invalid_argument(fmt::format("{} is one of Kesra-ZIP's own files in its data folder {}; "
                                                   "choose another place",
                                                   utf8_lossy(target.native()), utf8_lossy(dir_.native())));
}

Status OwnFiles::check_at(int dir, std::string_view name, const fs::path& target) const {
    if (!folder_)
        return ok_status();
    struct stat st {};
    // Catches an own file that does not exist yet, such as a "-wal" still to be made, which has no
    // inode to compare.
    if (own_file_name(name) && ::fstat(dir, &st) == 0 && Identity{st.st_dev, st.st_ino} == *folder_)
        return refusal(target);
    const std::string file(name);
    // Follows links, so a symbolic or hard link under another name or in another folder is refused
    // too.
    if (::fstatat(dir, file.c_str(), &st, 0) == 0 && own({st.st_dev, st.st_ino}))
        return refusal(target);
    return ok_status();
}

Status OwnFiles::check(const fs::path& target) const {
    if (!folder_)
        return ok_status();
    fs::path parent = target.parent_path();
    if (parent.empty())
        parent = ".";
    // O_PATH suffices for fstat and fstatat and needs no read permission on the folder.
    const util::UniqueFd dir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        // No folder to write into: the write fails on its own; a file that is one of ours cannot
        // be reached through it either.
        return ok_status();
    }
    return check_at(dir.get(), target.filename().native(), target);
}

Status OwnFiles::check_open(int fd, const fs::path& target) const {
    struct stat st {};
    // The open descriptor shows which file is really reached, even if the path has since come to
    // name another.
    if (::fstat(fd, &st) == 0 && own({st.st_dev, st.st_ino}))
        return refusal(target);
    return check(target);
}

Status own_files_check(const fs::path& data_dir, const fs::path& target) {
    return OwnFiles::of(data_dir).check(target);
}

} // namespace kesra
