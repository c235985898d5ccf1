// The PBKDF2-HMAC-SHA1 iteration loop on the x86 SHA extensions, the blocks of one derivation
// interleaved (see sha1_lanes.cpp). The bytes are those of the portable loop in pbkdf2.cpp, which
// runs where these do not.
#pragma once

#include <cstdint>
#include <span>

namespace kesra::crypto::detail {

// True when this processor has the SHA extensions the loop needs.
bool pbkdf2_sha1_lanes_available();
// Iterations 2..`iterations` of each block: `inner` and `outer` are the HMAC's pad states (h0..h4);
// each block holds its U1 on entry and its value on return.
void pbkdf2_sha1_lanes(const std::uint32_t (&inner)[5], const std::uint32_t (&outer)[5],
                       std::span<std::uint8_t[20]> blocks, std::uint32_t iterations);

} // namespace kesra::crypto::detail
