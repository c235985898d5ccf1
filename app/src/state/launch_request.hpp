// One launch request: what a start's arguments, a popup or a failed background job ask a window
// (or a background start) to do. Paths keep their bytes as given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kesra::app {

enum class LaunchKind : std::uint8_t {
    compress,
    compress_each,
    extract,
    inspect,
    extract_to,
    compress_here,
    compress_each_here,
    list,
    stage,
    org,
    pdf_protect,
    pdf_unprotect,
};

std::string_view launch_kind_name(LaunchKind kind);

struct LaunchRequest {
    LaunchKind kind = LaunchKind::compress;
    std::vector<std::string> paths{};
    std::string dir{}; // extract_to, compress_here, compress_each_here
    bool flat = false; // extract_to

    bool has_dir() const {
        return kind == LaunchKind::extract_to || kind == LaunchKind::compress_here ||
               kind == LaunchKind::compress_each_here;
    }
    bool operator==(const LaunchRequest&) const = default;
};

} // namespace kesra::app
