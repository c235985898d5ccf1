// The two ZIP encryptions: WinZip AES (PBKDF2-HMAC-SHA1 keys, AES-CTR with a little-endian counter from 1,
// HMAC-SHA1 over the ciphertext cut to 10 bytes) and the traditional PKWARE stream cipher.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kesra/crypto.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"

namespace kesra::zip::detail {

class WinZipAes {
public:
    // Derives the keys for `strength` (1..3) from password and salt; `verifier` receives the 2-byte
    // password verification value.
    static Result<WinZipAes> derive(std::string_view password, std::span<const std::uint8_t> salt,
                                    std::uint8_t strength, std::array<std::uint8_t, 2>& verifier);
    // The two steps of derive: the PBKDF2 output (AES key, HMAC key, verifier) and the keys set up from it.
    static Result<SecretBytes> derive_material(std::string_view password, std::span<const std::uint8_t> salt,
                                               std::uint8_t strength);
    static Result<WinZipAes> from_material(std::span<const std::uint8_t> material, std::uint8_t strength,
                                           std::array<std::uint8_t, 2>& verifier);

    // Encrypts in place and feeds the ciphertext to the HMAC. When the keystream fails, `data` is
    // wiped (never left as plaintext) and the error returned.
    Status encrypt(std::span<std::uint8_t> data);
    // Feeds the ciphertext to the HMAC and decrypts in place; on failure `data` is wiped.
    Status decrypt(std::span<std::uint8_t> data);
    // Feeds ciphertext to the HMAC only (data skipped over).
    void authenticate_only(std::span<const std::uint8_t> data) { mac_.update(data); }
    // The first 10 bytes of the HMAC-SHA1 over all ciphertext; fails when any HMAC step failed.
    Result<std::array<std::uint8_t, 10>> finish_mac();

private:
    WinZipAes(crypto::AesBlock aes, crypto::Hmac mac) : aes_(std::move(aes)), mac_(std::move(mac)) {}

public:
    ~WinZipAes() { secure_wipe(pad_.data(), pad_.size()); }
    WinZipAes(WinZipAes&&) noexcept = default;
    WinZipAes& operator=(WinZipAes&&) noexcept = default;

private:
    Status crypt(std::span<std::uint8_t> data);

    crypto::AesBlock aes_;
    crypto::Hmac mac_;
    std::array<std::uint8_t, 16> counter_{};
    std::array<std::uint8_t, 4096> pad_{}; // keystream of 256 counter blocks
    std::size_t pad_used_ = 4096;
};

class Pkware {
public:
    explicit Pkware(std::string_view password);
    ~Pkware() { secure_wipe(keys_, sizeof keys_); }
    Pkware(const Pkware&) = delete;
    Pkware& operator=(const Pkware&) = delete;
    void decrypt(std::span<std::uint8_t> data);

private:
    void update(std::uint8_t plain);
    std::uint32_t keys_[3];
};

} // namespace kesra::zip::detail
