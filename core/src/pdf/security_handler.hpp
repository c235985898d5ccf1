// The standard security handler of ISO 32000-2, revision 6 (AES-256): the password hash
// (Algorithm 2.B), the user and owner values (Algorithms 8 and 9), the Perms block (Algorithm 10),
// and the AES-256-CBC encryption of one string or stream with a random IV. All cryptography goes
// through the crypto module.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kesra/crypto.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"

namespace kesra::pdf {

inline constexpr std::size_t kFileKeySize = 32;
inline constexpr std::size_t kMaxPasswordBytes = 127;

struct R6Values {
    std::array<std::uint8_t, 48> o{};
    std::array<std::uint8_t, 48> u{};
    std::array<std::uint8_t, 32> oe{};
    std::array<std::uint8_t, 32> ue{};
    std::array<std::uint8_t, 16> perms{};
};

// Fills `out` from the operating system's random source; a failure is INTERNAL "random source: {}".
Status random_fill(std::span<std::uint8_t> out);

// Algorithm 2.B: the 32-byte hash of a password (at most 127 bytes used) with an 8-byte salt and
// the user data (the 48-byte U for the owner, empty for the user).
Status r6_hash(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
               std::span<const std::uint8_t> udata, std::span<std::uint8_t, 32> out);

// O, U, OE, UE and Perms for a 32-byte file key, with random salts and random Perms bytes.
Result<R6Values> r6_compute(const SecretBytes& file_key, const SecretBytes& user_password,
                            const SecretBytes& owner_password, std::int64_t p, bool encrypt_metadata);

// AES-256-CBC under the file key with a fresh random IV in front and PKCS#7 padding (7.6.3).
class ObjectCipher {
public:
    explicit ObjectCipher(const SecretBytes& file_key) : key_(file_key.clone()) {}
    std::size_t encrypted_size(std::size_t plain) const { return 16 + (plain / 16 + 1) * 16; }
    // Appends the IV and the ciphertext of `plain` to `out`.
    Status encrypt(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out);

    // The same for one stream that arrives in pieces, one stream at a time: begin appends the IV,
    // add the ciphertext of every whole block so far, end the last block with the padding.
    Status stream_begin(std::vector<std::uint8_t>& out);
    Status stream_add(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out);
    Status stream_end(std::vector<std::uint8_t>& out);

private:
    Status next_iv(std::span<std::uint8_t, 16> iv);
    // Encrypts the bytes of `out` from `at` on (whole blocks) in place, chained to the blocks before.
    Status seal_from(std::vector<std::uint8_t>& out, std::size_t at);

    SecretBytes key_;
    std::optional<crypto::Aes256Cbc> aes_; // the key schedule, made on first use
    std::array<std::uint8_t, 16> chain_{}; // the last ciphertext block of the stream so far
    std::array<std::uint8_t, 16> partial_{};
    std::size_t partial_size_ = 0;
    std::array<std::uint8_t, 4096> ivs_{};
    std::size_t ivs_used_ = sizeof(ivs_);
};

} // namespace kesra::pdf
