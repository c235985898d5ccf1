#include "main/cli_paths.hpp"

namespace kesra::cli {
namespace fs = std::filesystem;

fs::path absolute_path(const fs::path& p) {
    std::error_code ec;
    const fs::path made = fs::absolute(p, ec);
    if (ec)
        return p;
    fs::path out;
    for (const auto& part : made) {
        // "" is what a trailing slash leaves; both it and "." name the folder before them.
        if (part != "." && !part.empty())
            out /= part;
    }
    return out;
}

} // namespace kesra::cli
