// Page encryption for several pages at once. AES-256-CBC encryption of one page is a chain of
// rounds each waiting for the one before, and SHA-512 of one page leaves most of the vector units
// idle; the pages of one batch are independent, so running them side by side (eight AES chains,
// four SHA-512 lanes) does the same work in a fraction of the time. The bytes are those of the
// single-page code; OpenSSL does the single-page work, and these run only where the processor has
// AES-NI and AVX-512 (F and VL). A page's decryption, whose blocks are independent already, takes
// four blocks to an instruction where there is VAES too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kesra::ledger::cipher::lanes {

inline constexpr std::size_t kAesLanes = 8;
inline constexpr std::size_t kMacLanes = 4;

// True when this processor runs the lanes.
bool available();

// An AES-256 key schedule and the two HMAC-SHA512 pad states of one key pair. Secret: wiped when
// it goes.
class Keys {
public:
    Keys() = default;
    ~Keys();
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;

    // Only when available().
    void set(const std::uint8_t* aes_key /* 32 */, const std::uint8_t* hmac_key /* 32 */);

    alignas(16) std::array<std::uint8_t, 15 * 16> round_keys{};
    alignas(16) std::array<std::uint8_t, 15 * 16> decrypt_keys{}; // the inverse cipher's, in its order
    std::array<std::uint64_t, 8> inner{};                         // SHA-512 state after the key XOR ipad
    std::array<std::uint64_t, 8> outer{};                         // and after the key XOR opad
};

// One page's part in a batch.
struct Job {
    const std::uint8_t* in = nullptr; // plaintext to encrypt (cbc) or the signed bytes (tags)
    std::uint8_t* out = nullptr;      // ciphertext (cbc) or the 64-byte tag (tags)
    const std::uint8_t* iv = nullptr; // cbc only
    std::size_t len = 0;              // cbc: a multiple of 16; tags: see below
    std::uint32_t pgno = 0;           // tags: appended as 4 bytes little-endian
};

// AES-256-CBC encryption of up to kAesLanes jobs, lengths multiples of 16 (they may differ).
// `out` may equal `in`. False, with nothing done, for any other count or length.
bool cbc_encrypt(const Keys& k, const Job* jobs, std::size_t n);

// True when cbc_decrypt() runs here: it needs VAES besides what available() needs.
bool decrypt_available();

// AES-256-CBC decryption of one page's body (len a multiple of 16), four blocks to an instruction.
// `out` may equal `in`; `iv` must not lie inside `out`.
void cbc_decrypt(const Keys& k, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out, std::size_t len);

// HMAC-SHA512 over in[0 .. len) and the page number, for up to kMacLanes jobs; every len between
// 3968 and 4075, which holds for a page's signed part (ciphertext and IV: 4016 or 4032 bytes).
// False, with nothing done, for any other count or length.
bool page_tags(const Keys& k, const Job* jobs, std::size_t n);

} // namespace kesra::ledger::cipher::lanes
