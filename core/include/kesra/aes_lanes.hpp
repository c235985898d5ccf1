// AES-256-CBC on AES-NI for several messages at once. Encryption of one message is a chain of
// rounds each waiting for the one before; the messages of one batch are independent, so up to eight
// chains interleaved do the same work in a fraction of the time. A message's decryption, whose
// blocks are independent already, takes two or four blocks to an instruction where there is VAES.
// The bytes are those of OpenSSL's AES-256-CBC, which does the work where these do not run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kesra::crypto::lanes {

inline constexpr std::size_t kAesLanes = 8;

// True when this processor runs cbc_encrypt(): it has AES-NI.
bool aes_available();
// True when cbc_decrypt() runs here: it needs VAES and AVX2 besides (and takes AVX-512, F and VL,
// where there is).
bool aes_decrypt_available();

// An AES-256 key schedule, both ways. Secret: wiped when it goes.
class AesKeys {
public:
    AesKeys() = default;
    ~AesKeys();
    AesKeys(const AesKeys&) = delete;
    AesKeys& operator=(const AesKeys&) = delete;

    // Only when aes_available().
    void set(const std::uint8_t* key /* 32 */);

    alignas(16) std::array<std::uint8_t, 15 * 16> round_keys{};
    alignas(16) std::array<std::uint8_t, 15 * 16> decrypt_keys{}; // the inverse cipher's, in its order
};

// One message's part in a batch.
struct CbcJob {
    const std::uint8_t* in = nullptr; // plaintext
    std::uint8_t* out = nullptr;      // ciphertext; may equal `in`
    const std::uint8_t* iv = nullptr;
    std::size_t len = 0; // a multiple of 16
};

// AES-256-CBC encryption of up to kAesLanes jobs, lengths multiples of 16 (they may differ).
// False, with nothing done, for any other count or length.
bool cbc_encrypt(const AesKeys& k, const CbcJob* jobs, std::size_t n);

// AES-256-CBC decryption of one message (len a multiple of 16), two or four blocks to an
// instruction.
// `out` may equal `in`; `iv` must not lie inside `out`.
void cbc_decrypt(const AesKeys& k, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out, std::size_t len);

} // namespace kesra::crypto::lanes
