// Readers for the typed values of command-line arguments: unsigned numbers, record ids and the
// --on-conflict words. The parser runs them on every given value; a refusal carries the reason
// that its usage error shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kesra/uuid.hpp"

namespace kesra::cli {

template <class T> struct ArgValue {
    std::optional<T> value;
    std::string_view why; // set when value is empty
};

// An optional sign, then decimal digits; 0 to 4294967295 ("-0" reads as 0).
ArgValue<std::uint32_t> parse_u32_arg(std::string_view text);
// An optional "+", then decimal digits; the whole unsigned 64-bit range.
ArgValue<std::uint64_t> parse_u64_arg(std::string_view text);
// 32 hex digits, the 8-4-4-4-12 form, that form in braces, or "urn:uuid:" and that form.
std::optional<Uuid> parse_uuid_arg(std::string_view text);

} // namespace kesra::cli
