// Our own small reader of a PDF's trailer, for files the object reader cannot open because the
// password is unknown or the security handler is not the standard one. It finds the last trailer
// (a classic one or a cross-reference stream's dictionary), follows /Encrypt to its dictionary and
// reports the few entries the fingerprint and the inspection need. It parses nothing else.
//
// The file is outside input: every scan is linear in its size, nesting is bounded, and no size read
// from the file is used for an allocation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kesra::pdf {

struct RawTrailer {
    bool encrypt_dict = false;                    // /Encrypt is (or references) a dictionary
    std::optional<std::string> filter;            // its /Filter name, without the slash
    std::optional<std::vector<std::uint8_t>> u;   // its /U string
    std::optional<std::vector<std::uint8_t>> id0; // the first /ID element, when it is a string
};

// The trailer of the file, or nullopt when no trailer dictionary can be found.
std::optional<RawTrailer> read_raw_trailer(std::span<const std::uint8_t> file);

} // namespace kesra::pdf
