/*
 * Makes, opens and removes folders relative to open directory descriptors, and splits or builds
 * the names used with them. Creation goes one path component at a time, each step working from the
 * descriptor the step before returned. Removal is best effort: it returns nothing, and what cannot
 * be deleted stays behind while the rest is still tried. The name helpers at the end work on text
 * alone and never touch the disk.
 */
#include "archive/extract/tree.hpp"

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

namespace kesra::extract {
namespace {

// O_NOFOLLOW guards only the last component of a path, so a symlink is refused at every level only
// when names are passed one component at a time, as make_dirs_at does.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One entry of the open folder that is not "." or ".."; with `is_dir` set when it is a folder.
bool next_child(DIR* d, int fd, std::string& name, bool& is_dir) {
    while (dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n == "." || n == "..")
            continue;
        name.assign(n);
        // Some filesystems report DT_UNKNOWN, so the type is then asked for without following
        // links. If that fails, the entry counts as a non-folder.
        if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        } else {
            is_dir = false;
        }
        return true;
    }
    return false;
}

} // namespace

Result<util::UniqueFd> open_dir_at(int dir, std::string_view name) {
    const std::string n(name);
    util::UniqueFd fd(::openat(dir, n.c_str(), kDirFlags));
    if (!fd)
        return CoreError::io_errno(errno);
    return fd;
}

Result<util::UniqueFd> make_dir_at(int dir, std::string_view name) {
    const std::string n(name);
    // Made first and opened after: a fresh tree, the usual case, takes two calls a folder.
    if (::mkdirat(dir, n.c_str(), 0777) != 0 && errno != EEXIST)
        return CoreError::io_errno(errno);
    // EEXIST may also mean a file or a symlink of that name; this open then fails, so only a real
    // folder is returned.
    util::UniqueFd fd(::openat(dir, n.c_str(), kDirFlags));
    if (!fd)
        return CoreError::io_errno(errno);
    return fd;
}

Result<util::UniqueFd> make_dirs_at(int root, std::string_view rel) {
    // A duplicate lets the loop replace and close `cur` while the caller's root stays open. An
    // empty `rel` returns this duplicate.
    util::UniqueFd cur(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!cur)
        return CoreError::io_errno(errno);
    std::size_t start = 0;
    while (start < rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string_view::npos)
            end = rel.size();
        const std::string part(rel.substr(start, end - start));
        start = end + 1;
        // Doubled and trailing slashes give empty parts: "a//b/" makes a, then b inside it.
        if (part.empty())
            continue;
        KESRA_TRY_ASSIGN(next, make_dir_at(cur.get(), part));
        cur = std::move(next);
    }
    return cur;
}

void remove_tree_at(int dir, std::string_view name) {
    const std::string top(name);
    struct stat st {};
    if (::fstatat(dir, top.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(dir, top.c_str(), 0);
        return;
    }
    // Walks down by descriptor and back up through "..", keeping only the names on the way.
    std::vector<std::string> names;
    // Holds one level more than `names`, as the top folder has a set too. Each return to a parent
    // lists it from the start, so without these sets a folder that cannot be removed would be
    // entered again forever.
    std::vector<std::set<std::string>> kept(1); // per level: folders that could not be emptied
    int cur = ::openat(dir, top.c_str(), kDirFlags);
    if (cur < 0)
        return;
    for (;;) {
        // closedir closes the descriptor it was given, so the stream gets a duplicate and `cur`
        // stays usable for "..".
        DIR* d = ::fdopendir(::fcntl(cur, F_DUPFD_CLOEXEC, 0));
        std::string child;
        bool is_dir = false;
        bool descended = false;
        while (d && next_child(d, cur, child, is_dir)) {
            if (!is_dir) {
                ::unlinkat(cur, child.c_str(), 0);
                continue;
            }
            if (kept.back().count(child) != 0)
                continue;
            const int sub = ::openat(cur, child.c_str(), kDirFlags);
            if (sub < 0 || ::unlinkat(cur, child.c_str(), AT_REMOVEDIR) == 0) {
                if (sub >= 0)
                    ::close(sub);
                continue; // gone already, or empty and now removed
            }
            ::close(cur);
            cur = sub;
            names.push_back(child);
            kept.emplace_back();
            descended = true;
            break;
        }
        if (d)
            ::closedir(d);
        if (descended)
            continue;
        if (names.empty()) {
            ::close(cur);
            ::unlinkat(dir, top.c_str(), AT_REMOVEDIR);
            return;
        }
        const int up = ::openat(cur, "..", kDirFlags);
        ::close(cur);
        if (up < 0)
            return;
        // Drops the set of the folder being left, so that a failed removal below is recorded in
        // its parent's set.
        kept.pop_back();
        if (::unlinkat(up, names.back().c_str(), AT_REMOVEDIR) != 0)
            kept.back().insert(names.back());
        names.pop_back();
        cur = up;
    }
}

// "a/b/c.txt" gives "a/b" and "c.txt"; without a slash the parent is empty. Both views point into
// `rel` and must not outlive its text.
std::pair<std::string_view, std::string_view> split_parent(std::string_view rel) {
    const std::size_t slash = rel.rfind('/');
    if (slash == std::string_view::npos)
        return {std::string_view{}, rel};
    return {rel.substr(0, slash), rel.substr(slash + 1)};
}

std::pair<std::string, std::string> split_stem(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A leading dot starts no extension: ".profile" is all stem, while "a.tar.gz" splits into
    // "a.tar" and ".gz".
    if (dot == std::string_view::npos || dot == 0)
        return {std::string(name), std::string()};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

// `ext` brings its own dot, as split_stem returns it: "a", ".txt" and 2 give "a (2).txt".
std::string numbered_name(std::string_view stem, std::string_view ext, unsigned n) {
    return fmt::format("{} ({}){}", stem, n, ext);
}

} // namespace kesra::extract
