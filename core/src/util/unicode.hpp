// The core's one wrapper over ICU for whole texts: Normalization Form C and locale-independent
// lower-casing of UTF-8. Invalid sequences come out as U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include "kesra/result.hpp"

namespace kesra::util {

// The text in Normalization Form C; a text already in it comes back unchanged. Internal when ICU
// cannot normalize; InvalidArgument for a text beyond 2 GiB.
Result<std::string> unicode_nfc(std::string_view utf8);

// Full Unicode lower-casing, the same in every locale. InvalidArgument for a text beyond 2 GiB.
Result<std::string> unicode_lower(std::string_view utf8);

} // namespace kesra::util
