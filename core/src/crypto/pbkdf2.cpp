// The block functions (SHA1_Transform, SHA256_Transform: one block into a running state) are all
// this needs, and OpenSSL 3 has them only in its deprecated low-level interface; its EVP path
// copies a context with an allocation per HMAC, which made a key derivation cost more than twice
// the hashing itself.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "crypto/pbkdf2.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#include "crypto/sha1_lanes.hpp"
#include "kesra/secret.hpp"

namespace kesra::crypto::detail {
namespace {

// Derives PBKDF2 output with HMAC-SHA1 or HMAC-SHA256 by hashing the two key pads once and
// restarting later hashes from those saved states. Run holds one derivation: key() has to succeed
// first, begin() then starts an output block and run_to() advances it. derive() repeats the last
// two for each output block, while derive_stages() stays on block 1 and reads it out at several
// counts. For SHA-1 with more than one iteration and lane support, derive() takes just the first
// iterations from Run and leaves the rest to pbkdf2_sha1_lanes.
constexpr std::size_t kBlock = 64;

std::uint32_t big_endian(std::uint32_t v) {
    // Digests are written most significant byte first while the state words are host integers:
    // 0x01020304 has to land in memory as 01 02 03 04.
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap32(v);
    return v;
}

// The hash as a policy for Run and derive, which reach it through the same static names in Sha1
// and Sha256. words() exists here alone because the lanes, which need it, are SHA-1 only.
struct Sha1 {
    using Context = SHA_CTX;
    static constexpr std::size_t kDigest = 20;
    static bool init(Context& c) { return SHA1_Init(&c) == 1; }
    static bool update(Context& c, const void* p, std::size_t n) { return SHA1_Update(&c, p, n) == 1; }
    static bool final(std::uint8_t* out, Context& c) { return SHA1_Final(out, &c) == 1; }
    static void transform(Context& c, const std::uint8_t* block) { SHA1_Transform(&c, block); }
    // Host-order words without a byte swap, the form in which pbkdf2_sha1_lanes takes its starting
    // states.
    static void words(const Context& c, std::uint32_t (&h)[5]) {
        h[0] = c.h0;
        h[1] = c.h1;
        h[2] = c.h2;
        h[3] = c.h3;
        h[4] = c.h4;
    }
    // The state words as a digest.
    static void state_bytes(const Context& c, std::uint8_t* out) {
        // The blocks given to transform() already carry their padding, so the state after one is
        // the finished digest and no final step is needed.
        const std::uint32_t h[5] = {big_endian(c.h0), big_endian(c.h1), big_endian(c.h2), big_endian(c.h3),
                                    big_endian(c.h4)};
        std::memcpy(out, h, sizeof h);
    }
};

struct Sha256 {
    using Context = SHA256_CTX;
    static constexpr std::size_t kDigest = 32;
    static bool init(Context& c) { return SHA256_Init(&c) == 1; }
    static bool update(Context& c, const void* p, std::size_t n) { return SHA256_Update(&c, p, n) == 1; }
    static bool final(std::uint8_t* out, Context& c) { return SHA256_Final(out, &c) == 1; }
    static void transform(Context& c, const std::uint8_t* block) { SHA256_Transform(&c, block); }
    static void state_bytes(const Context& c, std::uint8_t* out) {
        std::uint32_t h[8];
        for (int i = 0; i < 8; ++i)
            h[i] = big_endian(c.h[i]);
        std::memcpy(out, h, sizeof h);
    }
};

// One PBKDF2 block in progress: T = U1 ^ U2 ^ ... Everything that holds key material is wiped in
// one place.
template <class H> class Run {
public:
    static constexpr std::size_t kDigest = H::kDigest;

    // Run is a local of the derive functions, so this also covers their early returns on failure.
    ~Run() {
        secure_wipe(pad_.data(), pad_.size());
        secure_wipe(&inner_, sizeof inner_);
        secure_wipe(&outer_, sizeof outer_);
        secure_wipe(&c_, sizeof c_);
        secure_wipe(msg_.data(), msg_.size());
        secure_wipe(u_.data(), u_.size());
        secure_wipe(t_.data(), t_.size());
    }

    // The HMAC key: the password, or its digest when it is longer than a block; zero-padded.
    bool key(std::span<const std::uint8_t> password) {
        bool ok = true; // the init/update/final results; the block function has none
        // A 64-byte password is copied as it is; one of 65 bytes becomes a 20- or 32-byte digest.
        // The zero padding is pad_'s initial value, so key() relies on a fresh Run.
        if (password.size() > kBlock) {
            ok = H::init(c_) && H::update(c_, password.data(), password.size()) && H::final(pad_.data(), c_);
        } else if (!password.empty()) {
            std::memcpy(pad_.data(), password.data(), password.size());
        }
        for (auto& b : pad_)
            b ^= 0x36;
        ok = ok && H::init(inner_) && H::update(inner_, pad_.data(), kBlock);
        // The pad still holds key ^ 0x36; this one XOR cancels the 0x36 and leaves key ^ 0x5c,
        // without a second copy of the key.
        for (auto& b : pad_)
            b ^= 0x36 ^ 0x5c;
        ok = ok && H::init(outer_) && H::update(outer_, pad_.data(), kBlock);
        // Every later message is one digest after a 64-byte pad: one padded block.
        msg_[kDigest] = 0x80;
        // SHA-1 gives 8 * 84 = 672 = 0x02A0, stored as 02 A0; SHA-256 gives 8 * 96 = 768 = 0x0300.
        // Two bytes are enough, and the rest of the length field stays zero.
        constexpr std::uint32_t kBits = 8 * (kBlock + kDigest);
        msg_[kBlock - 2] = static_cast<std::uint8_t>(kBits >> 8);
        msg_[kBlock - 1] = static_cast<std::uint8_t>(kBits);
        return ok;
    }

    // U1 = HMAC(password, salt || INT(index)), through the general path: the salt has any length.
    bool begin(std::span<const std::uint8_t> salt, std::uint32_t index) {
        const std::uint8_t be[4] = {static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
                                    static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
        // Working on a copy keeps inner_ and outer_ at the state just after their pads, ready for
        // the next hash or block.
        c_ = inner_;
        bool ok = H::update(c_, salt.data(), salt.size()) && H::update(c_, be, sizeof be) && H::final(u_.data(), c_);
        c_ = outer_;
        ok = ok && H::update(c_, u_.data(), kDigest) && H::final(u_.data(), c_);
        t_ = u_;
        // U1 counts as the first iteration, so run_to(1) has nothing left to do.
        done_ = 1;
        return ok;
    }

    // Iterates until `count` iterations are done; U2.. each take one block for the inner and one
    // for the outer hash.
    void run_to(std::uint32_t count) {
        // done_ survives between calls: run_to(100) followed by run_to(116) computes just 16 more
        // iterations.
        for (; done_ < count; ++done_) {
            std::memcpy(msg_.data(), u_.data(), kDigest);
            c_ = inner_;
            H::transform(c_, msg_.data());
            // The inner digest replaces the message bytes in front of the fixed padding, so the
            // same block serves as the outer message.
            H::state_bytes(c_, msg_.data());
            c_ = outer_;
            H::transform(c_, msg_.data());
            H::state_bytes(c_, u_.data());
            for (std::size_t k = 0; k < kDigest; ++k)
                t_[k] ^= u_[k];
        }
    }

    // A view into t_, which the next begin() or run_to() changes; callers copy it out first.
    std::span<const std::uint8_t, kDigest> value() const { return t_; }
    const typename H::Context& inner() const { return inner_; }
    const typename H::Context& outer() const { return outer_; }

private:
    std::array<std::uint8_t, kBlock> pad_{};
    typename H::Context inner_{};
    typename H::Context outer_{};
    typename H::Context c_{};
    std::array<std::uint8_t, kBlock> msg_{};
    std::array<std::uint8_t, kDigest> u_{};
    std::array<std::uint8_t, kDigest> t_{};
    std::uint32_t done_ = 0;
};

// The blocks' first iterations here, the rest on the SHA extensions, four blocks at a time.
bool derive_sha1_lanes(Run<Sha1>& run, std::span<const std::uint8_t> salt, std::uint32_t iterations,
                       std::span<std::uint8_t> out) {
    struct Keys {
        std::uint32_t inner[5] = {};
        std::uint32_t outer[5] = {};
        std::uint8_t blocks[4][20] = {};
        ~Keys() { secure_wipe(this, sizeof *this); }
    } k;
    Sha1::words(run.inner(), k.inner);
    Sha1::words(run.outer(), k.outer);
    std::size_t done = 0;
    for (std::uint32_t index = 1; done < out.size();) {
        std::size_t n = 0;
        // For 50 bytes of output this starts three blocks, at offsets 0, 20 and 40, and the copy
        // below takes 20, 20 and 10 bytes. index carries on across batches.
        for (; n < 4 && done + n * Sha1::kDigest < out.size(); ++n, ++index) {
            if (!run.begin(salt, index))
                return false;
            std::memcpy(k.blocks[n], run.value().data(), Sha1::kDigest);
        }
        // The lanes replace each U1 in k.blocks with the finished T. iterations is the total, U1
        // included.
        pbkdf2_sha1_lanes(k.inner, k.outer, std::span(k.blocks, n), iterations);
        for (std::size_t b = 0; b < n; ++b) {
            const std::size_t take = std::min(Sha1::kDigest, out.size() - done);
            std::memcpy(out.data() + done, k.blocks[b], take);
            done += take;
        }
    }
    return true;
}

template <class H>
bool derive(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt, std::uint32_t iterations,
            std::span<std::uint8_t> out, bool portable = false) {
    constexpr std::size_t kDigest = H::kDigest;
    if (out.size() / kDigest >= 0xFFFFFFFFu)
        return false;
    Run<H> run;
    if (!run.key(password))
        return false;
    // The compile-time test is needed because derive_sha1_lanes accepts only Run<Sha1>. With a
    // single iteration begin() already yields the result, so the lanes would add nothing.
    if constexpr (std::is_same_v<H, Sha1>) {
        if (!portable && iterations > 1 && pbkdf2_sha1_lanes_available())
            return derive_sha1_lanes(run, salt, iterations, out);
    }
    std::size_t done = 0;
    for (std::uint32_t index = 1; done < out.size(); ++index) {
        if (!run.begin(salt, index))
            return false;
        run.run_to(iterations);
        const std::size_t n = std::min(kDigest, out.size() - done);
        std::memcpy(out.data() + done, run.value().data(), n);
        done += n;
    }
    return true;
}

// Counts of 100, 116 and 132 cost 132 iterations instead of 348. They must ascend because run_to()
// cannot go back, and `out` must have room for counts.size() digests, which is not checked here.
template <class H>
bool derive_stages(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                   std::span<const std::uint32_t> counts, std::span<std::uint8_t> out) {
    Run<H> run;
    if (!run.key(password) || !run.begin(salt, 1))
        return false;
    for (std::size_t stage = 0; stage < counts.size(); ++stage) {
        run.run_to(counts[stage]);
        std::memcpy(out.data() + stage * H::kDigest, run.value().data(), H::kDigest);
    }
    return true;
}

} // namespace

bool pbkdf2_hmac(Pbkdf2Hash hash, std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                 std::uint32_t iterations, std::span<std::uint8_t> out) {
    return hash == Pbkdf2Hash::sha1 ? derive<Sha1>(password, salt, iterations, out)
                                    : derive<Sha256>(password, salt, iterations, out);
}

bool pbkdf2_hmac_sha1_portable(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                               std::uint32_t iterations, std::span<std::uint8_t> out) {
    return derive<Sha1>(password, salt, iterations, out, true);
}

bool pbkdf2_hmac_stages(Pbkdf2Hash hash, std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                        std::span<const std::uint32_t> counts, std::span<std::uint8_t> out) {
    return hash == Pbkdf2Hash::sha1 ? derive_stages<Sha1>(password, salt, counts, out)
                                    : derive_stages<Sha256>(password, salt, counts, out);
}

} // namespace kesra::crypto::detail
