/*
 * Turns an argument list into a LaunchRequest by matching the argument after the program's name
 * against one table of switches, and turns requests into JSON for the page. Parsing leaves paths
 * as given; a forwarded start then passes its request through absolute_against. Invalid UTF-8 is
 * replaced only while the JSON is built, so the request itself still names the files by their
 * original bytes.
 */
#include "launch/launch_grammar.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "kesra/utf8.hpp"

namespace kesra::app {
namespace {

struct Switch {
    std::string_view text;
    LaunchKind kind;
    bool folder;
    bool flat;
};

// --extract-to and --extract-here share a kind and differ only in flat. A row with folder set
// makes the argument after the switch the folder, not a path.
constexpr std::array<Switch, 12> kSwitches{{
    {"--extract-to", LaunchKind::extract_to, true, false},
    {"--extract-here", LaunchKind::extract_to, true, true},
    {"--compress-here", LaunchKind::compress_here, true, false},
    {"--compress-each-here", LaunchKind::compress_each_here, true, false},
    {"--compress", LaunchKind::compress, false, false},
    {"--compress-each", LaunchKind::compress_each, false, false},
    {"--extract", LaunchKind::extract, false, false},
    {"--identify", LaunchKind::inspect, false, false},
    {"--list", LaunchKind::list, false, false},
    {"--org", LaunchKind::org, false, false},
    {"--pdf-protect", LaunchKind::pdf_protect, false, false},
    {"--pdf-unprotect", LaunchKind::pdf_unprotect, false, false},
}};

std::string text(std::string_view bytes) { return utf8_lossy(bytes); }

// An empty cwd leaves the path as it is. The join does not normalise: "../a.zip" against "/home/u"
// becomes "/home/u/../a.zip".
std::string absolute_path(std::string_view path, std::string_view cwd) {
    const std::filesystem::path p{std::string(path)};
    if (p.is_absolute() || cwd.empty())
        return std::string(path);
    return (std::filesystem::path(std::string(cwd)) / p).string();
}

} // namespace

std::string_view launch_kind_name(LaunchKind kind) {
    static constexpr std::array<std::string_view, 12> kNames{
        "compress", "compress_each", "extract", "inspect", "extract_to", "compress_here",
        "compress_each_here", "list", "stage", "org", "pdf_protect", "pdf_unprotect"};
    // The enum's value is the index, so the names must stay in the order of LaunchKind's
    // enumerators, and a new kind needs its name here.
    return kNames[static_cast<std::size_t>(kind)];
}

bool is_launch_switch(std::string_view arg) {
    return std::any_of(kSwitches.begin(), kSwitches.end(), [arg](const Switch& s) { return s.text == arg; });
}

// "--extract-here /tmp a.zip" gives kind extract_to, dir "/tmp", flat true and the one path a.zip.
// A missing or empty folder gives no request, and neither does a list whose paths are all empty,
// since empty ones are dropped.
std::optional<LaunchRequest> parse_launch_request(std::span<const std::string> args) {
    if (args.size() < 2)
        return std::nullopt;
    const Switch* found = nullptr;
    for (const auto& s : kSwitches) {
        if (args[1] == s.text)
            found = &s;
    }
    if (!found)
        return std::nullopt;
    LaunchRequest request{.kind = found->kind, .flat = found->flat};
    std::size_t first = 2;
    if (found->folder) {
        if (args.size() < 3 || args[2].empty())
            return std::nullopt;
        request.dir = args[2];
        first = 3;
    }
    for (std::size_t i = first; i < args.size(); ++i) {
        if (!args[i].empty())
            request.paths.push_back(args[i]);
    }
    if (request.paths.empty())
        return std::nullopt;
    return request;
}

LaunchRequest absolute_against(LaunchRequest request, std::string_view cwd) {
    for (auto& path : request.paths)
        path = absolute_path(path, cwd);
    if (request.has_dir())
        request.dir = absolute_path(request.dir, cwd);
    return request;
}

// With its default settings dump() throws on invalid UTF-8, so the folder and the paths go through
// text() first.
nlohmann::ordered_json launch_request_json(const LaunchRequest& request) {
    nlohmann::ordered_json out;
    out["kind"] = launch_kind_name(request.kind);
    if (request.has_dir())
        out["dir"] = text(request.dir);
    nlohmann::ordered_json paths = nlohmann::ordered_json::array();
    for (const auto& p : request.paths)
        paths.push_back(text(p));
    out["paths"] = std::move(paths);
    if (request.kind == LaunchKind::extract_to)
        out["flat"] = request.flat;
    return out;
}

std::string launch_requests_text(std::span<const LaunchRequest> requests) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& r : requests)
        out.push_back(launch_request_json(r));
    return out.dump();
}

} // namespace kesra::app
