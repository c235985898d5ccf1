// The keys of one encrypted RAR attempt, each derived once per salt and kept while the attempt
// lasts: RAR 5's AES-256 key, checksum key and password check value (PBKDF2-HMAC-SHA256 over the
// UTF-8 password), and RAR 3.x/4's AES-128 key and IV (SHA-1 rounds over the UTF-16LE password).
// RAR 5 archives use one salt for all their records; RAR 4 archives one per file and one per
// encrypted header. A RAR 5 derivation at the highest work factor takes seconds, so the cancel
// flag is read before each.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kesra/job_reporter.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"

namespace kesra::rar {

inline constexpr unsigned kMaxRar5Lg2Count = 24; // the most RAR itself derives with

struct Rar5Key {
    SecretBytes key;      // 32 bytes
    SecretBytes hash_key; // 32 bytes, keys the stored checksums
    std::array<std::uint8_t, 8> check{};
};

struct Rar3Key {
    SecretBytes key; // 16 bytes
    std::array<std::uint8_t, 16> iv{};
};

// How much key derivation an attempt may do. RAR 5 archives take one salt per archiving run, so
// the iterations of all their derivations stay far below the budget (8192 derivations at RAR's
// usual 2^15); a hostile archive asking for a new key at 2^24 in every record stops after 16,
// about a minute. The fuzz target keeps all of it small.
struct KeyLimits {
    unsigned max_lg2_count = kMaxRar5Lg2Count;
    std::uint64_t max_rar5_iterations = std::uint64_t{1} << 28;
    std::uint64_t max_derivations = UINT64_MAX;
};

template <class K> struct KeptKey {
    std::vector<std::uint8_t> id; // the salt, with RAR 5's work factor appended
    std::shared_ptr<const K> key;
};

class Keys {
public:
    Keys(const SecretString& password, const CancelFlag& cancel, KeyLimits limits = {});

    // CANCELLED when the flag is set before a derivation; UNSUPPORTED_ARCHIVE (feature) beyond the
    // limits; INTERNAL for a failed primitive.
    Result<std::shared_ptr<const Rar5Key>> rar5(std::span<const std::uint8_t, 16> salt, unsigned lg2_count);
    // `salt` is empty or 8 bytes.
    Result<std::shared_ptr<const Rar3Key>> rar3(std::span<const std::uint8_t> salt);

private:
    Status may_derive(std::optional<unsigned> rar5_lg2_count);

    SecretString utf8_;
    SecretBytes utf16le_;
    const CancelFlag& cancel_;
    KeyLimits limits_;
    std::uint64_t derivations_ = 0;
    std::uint64_t rar5_iterations_ = 0;
    std::vector<KeptKey<Rar5Key>> rar5_;
    std::vector<KeptKey<Rar3Key>> rar3_;
};

// Whether a RAR 5 check value (8 bytes of value, 4 of its SHA-256) is intact, so that it can
// tell a wrong password from damage.
bool rar5_check_intact(std::span<const std::uint8_t, 12> stored);

} // namespace kesra::rar
