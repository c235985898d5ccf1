/*
 * Works out where the program keeps its data and creates that folder. An environment override
 * comes first, then a portable folder beside the program if a marker file lies there, and last the
 * user's own data directory. Resolving only looks things up; nothing is made on disk until
 * data_dir_create is called with a path.
 */
#include "kesra/data_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kesra {
namespace fs = std::filesystem;

namespace {

const char* env_nonempty(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

std::optional<fs::path> home_from_user_database() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size, hence the fallback of 16384 bytes.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
        !*found->pw_dir)
        return std::nullopt;
    return fs::path(found->pw_dir);
}

std::optional<fs::path> running_executable() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::nullopt;
    return p;
}

// The parent folder of a path, or nullopt when it has none (empty, a root, a bare name).
std::optional<fs::path> parent_of(const fs::path& p) {
    if (p.empty() || !p.has_relative_path())
        return std::nullopt;
    fs::path parent = p.parent_path();
    if (parent.empty())
        return std::nullopt;
    return parent;
}

// stat follows symbolic links, so a link to a regular file counts as well.
bool is_regular_marker(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

Result<fs::path> data_dir() {
    if (const char* v = env_nonempty("KESRAZIP_DATA_DIR"))
        return fs::path(v);
    return user_data_dir();
}

Result<fs::path> user_data_dir() {
    std::optional<fs::path> base;
    // A relative XDG_DATA_HOME is ignored and the home folder decides: HOME=/h gives
    // /h/.local/share/KesraZip.
    if (const char* xdg = env_nonempty("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        base = fs::path(xdg);
    } else {
        std::optional<fs::path> home;
        if (const char* h = env_nonempty("HOME"))
            home = fs::path(h);
        else
            home = home_from_user_database();
        if (home)
            base = *home / ".local" / "share";
    }
    if (!base)
        return CoreError::internal("cannot determine the user data directory");
    return *base / "KesraZip";
}

Result<DataDir> data_dir_resolve_for(const std::optional<fs::path>& program) {
    if (!env_nonempty("KESRAZIP_DATA_DIR")) {
        std::optional<fs::path> folder;
        // Inside an AppImage the running executable lies in a mounted image, so the folder of the
        // AppImage file is searched instead. Once the variable is set, even to an empty value,
        // `program` is not tried.
        if (const char* appimage = std::getenv("APPIMAGE"))
            folder = parent_of(fs::path(appimage));
        else if (program)
            folder = parent_of(*program);
        if (folder && is_regular_marker(*folder / "portable.ini"))
            return DataDir{*folder / "KesraZipData", true};
    }
    KESRA_TRY_ASSIGN(path, data_dir());
    return DataDir{std::move(path), false};
}

Result<DataDir> data_dir_resolve() { return data_dir_resolve_for(running_executable()); }

// Makes each missing level in turn, "/a" before "/a/b". New folders are open to their owner only;
// existing ones keep their mode.
Status data_dir_create(const fs::path& folder) {
    fs::path prefix;
    for (const fs::path& part : folder) {
        prefix /= part;
        if (part == "/" || part == "." || part == ".." || part.empty())
            continue;
        if (::mkdir(prefix.c_str(), 0700) == 0)
            continue;
        const int err = errno;
        struct stat st{};
        if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        // EEXIST here means that something other than a folder is in the way, which ENOTDIR
        // describes better.
        return CoreError::io_errno(err == EEXIST ? ENOTDIR : err);
    }
    return ok_status();
}

} // namespace kesra
