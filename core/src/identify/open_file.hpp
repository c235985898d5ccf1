// Opening a file that identification will read, and small helpers its steps share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kesra/result.hpp"
#include "util/fd.hpp"

namespace kesra::identify {

// Read-only and never blocking, and only a regular file: a directory, FIFO or device is refused
// with Io before anything is read from it.
Result<util::UniqueFd> open_file_to_identify(const std::filesystem::path& path);

// The extension of a path's last component as archive detection takes it: the text after the
// last '.', none without a dot, for a leading only dot or for "..", lossily UTF-8 and ASCII
// lower-cased.
std::optional<std::string> ascii_extension(const std::filesystem::path& path);

// An ASCII text as UTF-16 little-endian code units, as Windows programs store their marks.
inline std::string utf16le(std::string_view ascii) {
    std::string out;
    for (const char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

} // namespace kesra::identify
