// Deflate64 ("enhanced deflate", ZIP method 9): Deflate with a 64 KiB window, length code 285 meaning
// 3 + 16 extra bits, and distance codes 30 and 31. No library decodes it, so this is ours.
#pragma once

#include <memory>

#include "archive/zip/decoders.hpp"

namespace kesra::zip::detail {

std::unique_ptr<Decoder> make_deflate64_decoder();

} // namespace kesra::zip::detail
