/*
 * Moves a file with the system's no-replace rename, and turns to a hard link only when that rename
 * is refused as unsupported.
 */
#include "util/no_replace.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace kesra::detail {

int rename_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;
    // link fails with EEXIST if the name is taken, so nothing is replaced.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    if (::unlink(from.c_str()) != 0) {
        const int unlink_err = errno;
        ::unlink(to.c_str()); // undo our own link, so that only one name remains
        return unlink_err;
    }
    return 0;
}

} // namespace kesra::detail
