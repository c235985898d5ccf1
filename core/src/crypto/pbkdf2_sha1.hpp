// PBKDF2-HMAC-SHA1 with the HMAC pads hashed once: each iteration costs two SHA-1 block
// compressions and nothing else. WinZip AES derives a key per entry, so this is on the hot path
// of archives with many small files. Not for other hashes (crypto.cpp hands those to OpenSSL).
#pragma once

#include <cstdint>
#include <span>

namespace kesra::crypto::detail {

// False when `out` is longer than PBKDF2 allows (20 * (2^32 - 1) bytes) or a SHA-1 step fails.
bool pbkdf2_hmac_sha1(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      std::uint32_t iterations, std::span<std::uint8_t> out);

} // namespace kesra::crypto::detail
