// Content classification: what a file is when archive detection does not place it, from the
// signature detector's answer refined by text kinds, encrypted Office documents and PDFs, and a
// table of extra signatures for formats the detector does not know.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kesra/identification.hpp"
#include "kesra/result.hpp"

namespace kesra {

// A byte pattern somewhere from `start` to `end`; every child must match too, and at least one of
// them when there are several.
struct MagicMatcher {
    std::string_view pattern;
    std::span<const MagicMatcher> children = {};
    std::optional<std::string_view> mask = std::nullopt; // FF past its end
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    bool nocase = false;
};

struct ExtraSignature {
    std::string_view id, name, short_name, mime, extension, reference;
    std::span<const MagicMatcher> matchers;
    FileKind kind;
    bool strong; // a match is certain rather than likely
};

// The rows in the order they are tried.
std::span<const ExtraSignature> extra_signatures();

// The first offset at which the matcher holds in `data`, or nullopt.
std::optional<std::uint32_t> magic_match(const MagicMatcher& matcher, std::string_view data);

// The identification of an open file by its content. `extension` is the file name's, lower-case
// and without the dot. Read failures are Io; the file's position afterwards is unspecified.
Result<Identification> classify_file(int fd, std::optional<std::string_view> extension);

} // namespace kesra
