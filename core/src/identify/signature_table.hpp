// The detector's catalogue as data (signature_table.cpp); only the detector's engine reads it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kesra/file_signature.hpp"

namespace kesra::detail {

extern const std::span<const SignatureFormat> kSignatureTable;

// The shortest bytes that satisfy a signature's first alternative, each pattern at its first
// offset and `filler` between; nullopt when that alternative needs a structural check.
std::optional<std::string> signature_example(std::string_view signature, char filler);

} // namespace kesra::detail
