#include "kesra/path_rule.hpp"

#include <algorithm>

namespace kesra {

std::optional<std::string> path_rule_refusal(std::string_view path, PathRule rule, bool empty_allowed) {
    if (rule == PathRule::none)
        return std::nullopt;
    if (path.empty())
        return empty_allowed ? std::nullopt : std::optional<std::string>("an absolute path, found an empty string");
    // The system would read the path only up to the NUL: another file than the one named.
    if (path.find('\0') != std::string_view::npos)
        return "a path without NUL characters";
    if (path.front() != '/')
        return "an absolute path";
    if (rule == PathRule::save) {
        for (std::size_t start = 0; start <= path.size();) {
            const std::size_t slash = std::min(path.find('/', start), path.size());
            if (path.substr(start, slash - start) == "..")
                return "a path that does not go up through `..`";
            start = slash + 1;
        }
    }
    return std::nullopt;
}

} // namespace kesra
