// Folders of an extraction reached by descriptor only: every folder is opened with O_NOFOLLOW
// below a folder already open, never by a path string, so a link planted meanwhile is refused
// instead of followed. Also the numbered names shared by the sink and the placing step.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "kesra/result.hpp"
#include "util/fd.hpp"

namespace kesra::extract {

// The folder `name` directly below `dir`, not following a link.
Result<util::UniqueFd> open_dir_at(int dir, std::string_view name);

// The folder `name` directly below `dir`, made with mode 0777 before the umask when missing.
Result<util::UniqueFd> make_dir_at(int dir, std::string_view name);

// The folder at the relative path `rel` ("a/b/c") below `root`, each missing level made with
// mode 0777 before the umask. An empty `rel` is `root` itself.
Result<util::UniqueFd> make_dirs_at(int root, std::string_view rel);

// Removes `name` below `dir` with everything in it, never following a link; errors are ignored.
// Deep trees take no more than two descriptors.
void remove_tree_at(int dir, std::string_view name);

// "a/b/c" -> {"a/b", "c"}; a path without "/" has an empty parent.
std::pair<std::string_view, std::string_view> split_parent(std::string_view rel);

// A file name split at its last "." when that dot is not the first character: {"report", ".pdf"};
// ".bashrc" and "README" have no extension.
std::pair<std::string, std::string> split_stem(std::string_view name);

// "<stem> (<n>)<ext>".
std::string numbered_name(std::string_view stem, std::string_view ext, unsigned n);

} // namespace kesra::extract
