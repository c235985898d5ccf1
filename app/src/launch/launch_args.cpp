/*
 * Holds one copy of the process arguments for the life of the program and turns them into UTF-8
 * texts and a one-line summary; readers see an empty list until launch_args_set has filled it.
 */
#include "launch/launch_args.hpp"

#include <fmt/format.h>

#include "kesra/data_dir.hpp"
#include "kesra/utf8.hpp"
#include "launch/launch_grammar.hpp"

namespace kesra::app {
namespace {

std::vector<std::string>& raw_args() {
    static std::vector<std::string> args;
    return args;
}

} // namespace

void launch_args_set(int argc, char** argv) {
    auto& args = raw_args();
    args.clear();
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i]);
}

const std::vector<std::string>& launch_args_raw() { return raw_args(); }

std::vector<std::string> args_to_strings(std::span<const std::string> raw) {
    std::vector<std::string> out;
    out.reserve(raw.size());
    for (const auto& arg : raw)
        out.push_back(utf8_lossy(arg));
    return out;
}

std::vector<std::string> args_to_strings() { return args_to_strings(raw_args()); }

// A bare "--" counts as a flag wherever it stands. In {kesra, --extract, --list, a.zip} the first
// switch makes the later --list a path, which gives "flags=[--extract] paths=2".
std::string launch_args_summary(std::span<const std::string> args) {
    std::string flags;
    std::size_t paths = 0;
    // After a launch switch come its folder and paths only: a file named --extract is a path.
    const bool request = args.size() > 1 && is_launch_switch(args[1]);
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--" || (args[i].starts_with("--") && (!request || i == 1))) {
            if (!flags.empty())
                flags += ' ';
            flags += args[i];
        } else {
            ++paths;
        }
    }
    return fmt::format("flags=[{}] paths={}", flags, paths);
}

// A folder that cannot be resolved gives nothing too, so callers cannot tell it from a run that is
// not portable.
std::optional<std::filesystem::path> data_dir_path() {
    const auto dir = data_dir_resolve();
    if (!dir.ok() || !dir->portable)
        return std::nullopt;
    return dir->path;
}

} // namespace kesra::app
