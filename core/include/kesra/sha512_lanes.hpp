// HMAC-SHA512 of four messages at once on AVX2 (with AVX-512's rotates where there are). SHA-512
// of one message leaves most of the vector units idle; four messages side by side, one to each
// 64-bit lane, do the same work in a fraction of the time. Made for the ledger's page tags: each
// message has the page number appended. The bytes are those of OpenSSL's HMAC-SHA512, which does
// the work where these do not run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kesra::crypto::lanes {

inline constexpr std::size_t kMacLanes = 4;

// True when this processor runs page_tags(): it has AVX2.
bool mac_available();
// The fewest messages page_tags() takes in less time than OpenSSL takes for them one by one (2 with
// AVX-512, 3 with AVX2 alone).
std::size_t mac_lanes_worth_it();

// The two HMAC-SHA512 pad states of one key. Secret: wiped when they go.
class MacKeys {
public:
    MacKeys() = default;
    ~MacKeys();
    MacKeys(const MacKeys&) = delete;
    MacKeys& operator=(const MacKeys&) = delete;

    // Only when mac_available().
    void set(const std::uint8_t* key /* 32 */);

    std::array<std::uint64_t, 8> inner{}; // SHA-512 state after the key XOR ipad
    std::array<std::uint64_t, 8> outer{}; // and after the key XOR opad
};

// One message's part in a batch.
struct TagJob {
    const std::uint8_t* in = nullptr; // the signed bytes
    std::uint8_t* out = nullptr;      // the 64-byte tag
    std::size_t len = 0;              // see page_tags()
    std::uint32_t pgno = 0;           // appended to the message as 4 bytes little-endian
};

// HMAC-SHA512 over in[0 .. len) and the page number, for up to kMacLanes jobs; every len between
// 3968 and 4075, which holds for a page's signed part (ciphertext and IV: 4016 or 4032 bytes).
// False, with nothing done, for any other count or length.
bool page_tags(const MacKeys& k, const TagJob* jobs, std::size_t n);

} // namespace kesra::crypto::lanes
