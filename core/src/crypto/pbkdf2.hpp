// PBKDF2 with HMAC-SHA1 and HMAC-SHA256, each iteration two block compressions and nothing else:
// the HMAC pads are hashed once and every later message is one padded block. WinZip AES derives a
// key per entry and RAR 5 runs up to 2^24 iterations, so both are on hot paths. Other hashes go to
// OpenSSL (crypto.cpp).
#pragma once

#include <cstdint>
#include <span>

namespace kesra::crypto::detail {

enum class Pbkdf2Hash : std::uint8_t { sha1, sha256 };

// Fills `out`. False when `out` is longer than PBKDF2 allows (2^32 - 1 blocks) or a hash step fails.
bool pbkdf2_hmac(Pbkdf2Hash hash, std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                 std::uint32_t iterations, std::span<std::uint8_t> out);

// The first block after each of `counts` iterations (ascending, the first at least 1), one digest
// each into `out`, from one run. False when a hash step fails.
bool pbkdf2_hmac_stages(Pbkdf2Hash hash, std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                        std::span<const std::uint32_t> counts, std::span<std::uint8_t> out);

// The same derivation through the portable loop only, for tests that compare the two.
bool pbkdf2_hmac_sha1_portable(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                               std::uint32_t iterations, std::span<std::uint8_t> out);

} // namespace kesra::crypto::detail
