// The freedesktop home Trash: our own same-device preflight, then GIO does the move and writes
// the .trashinfo files. GIO would put an item from another device into that device's own Trash
// (or fail across devices); we never let it get that far.
#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "kesra/trash.hpp"
#include "kesra/utf8.hpp"

namespace kesra {

namespace fs = std::filesystem;

namespace {

std::string display(const fs::path& p) {
    return utf8_lossy(p.native());
}

CoreError trash_error(std::string text) {
    return CoreError::io(IoError::other(IoError::Kind::Other, std::move(text)));
}

PurgeReason bin_unknown() {
    return {kPurgeRecycleBinUnknown, "the home Trash folder could not be found"};
}

// The device GIO compares with its home folder's: a folder's own, a file's folder's.
bool on_device(const fs::path& item, dev_t dev) {
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0 || st.st_dev != dev)
        return false;
    if (S_ISDIR(st.st_mode))
        return true;
    struct stat parent {};
    return ::stat(item.parent_path().empty() ? "." : item.parent_path().c_str(), &parent) == 0 && parent.st_dev == dev;
}

} // namespace

std::optional<fs::path> home_trash_folder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return fs::path(data) / "Trash";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".local/share" / "Trash";
    return std::nullopt;
}

std::optional<PurgeReason> FreedesktopTrash::trash_preflight(std::span<const fs::path> items) {
    const auto trash = home_trash_folder();
    if (!trash)
        return bin_unknown();
    // The Trash may not exist yet: its nearest existing ancestor tells the device.
    fs::path probe = *trash;
    struct stat st {};
    while (::stat(probe.c_str(), &st) != 0) {
        fs::path parent = probe.parent_path();
        if (parent.empty() || parent == probe)
            return bin_unknown();
        probe = std::move(parent);
    }
    const dev_t trash_dev = st.st_dev;

    for (const fs::path& item : items) {
        struct stat is {};
        if (::lstat(item.c_str(), &is) != 0 || is.st_dev != trash_dev)
            return PurgeReason{kPurgeOtherFilesystem,
                               display(item) + ": not on the same file system as the home Trash"};
    }
    return std::nullopt;
}

Status FreedesktopTrash::trash_move(std::span<const fs::path> items) {
    const auto ours = home_trash_folder();
    if (!ours)
        return trash_error("the home Trash folder could not be found");
    const fs::path gio_trash = (fs::path(g_get_user_data_dir()) / "Trash").lexically_normal();
    if (gio_trash != ours->lexically_normal())
        return trash_error("the Trash library would use " + display(gio_trash) + " instead of " + display(*ours));
    struct stat home {};
    if (::stat(g_get_home_dir(), &home) != 0)
        return CoreError::io_errno(errno);

    GVfs* vfs = g_vfs_get_local();
    for (const fs::path& item : items) {
        if (!on_device(item, home.st_dev))
            return trash_error(display(item) + ": the Trash library would not put it into the home Trash");
        GFile* file = g_vfs_get_file_for_path(vfs, item.c_str());
        GError* err = nullptr;
        const gboolean moved = g_file_trash(file, nullptr, &err);
        g_object_unref(file);
        if (!moved) {
            std::string why = err && err->message ? err->message : "unknown failure";
            g_clear_error(&err);
            return trash_error(std::move(why));
        }
    }
    return ok_status();
}

} // namespace kesra
