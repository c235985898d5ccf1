// SHA1_Transform (one block into a running state) is all this needs and OpenSSL 3 has it only in
// its deprecated low-level interface; its EVP path copies a context with an allocation per HMAC,
// which made a key derivation cost more than twice the hashing itself.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "crypto/pbkdf2_sha1.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "kesra/secret.hpp"

namespace kesra::crypto::detail {
namespace {

constexpr std::size_t kBlock = 64;
constexpr std::size_t kDigest = 20;

std::uint32_t big_endian(std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap32(v);
    return v;
}

// The state words as a digest.
void state_bytes(const SHA_CTX& c, std::uint8_t* out) {
    const std::uint32_t h[5] = {big_endian(c.h0), big_endian(c.h1), big_endian(c.h2), big_endian(c.h3),
                                big_endian(c.h4)};
    std::memcpy(out, h, sizeof h);
}

// Everything that holds key material, wiped in one place.
struct Work {
    std::array<std::uint8_t, kBlock> pad{};
    SHA_CTX inner{};
    SHA_CTX outer{};
    SHA_CTX c{};
    // A padded second block whose first 20 bytes are the message: one 20-byte message after a
    // 64-byte pad, 672 bits in all.
    std::array<std::uint8_t, kBlock> msg{};
    std::array<std::uint8_t, kDigest> u{};
    std::array<std::uint8_t, kDigest> t{};

    ~Work() {
        secure_wipe(pad.data(), pad.size());
        secure_wipe(&inner, sizeof inner);
        secure_wipe(&outer, sizeof outer);
        secure_wipe(&c, sizeof c);
        secure_wipe(msg.data(), msg.size());
        secure_wipe(u.data(), u.size());
        secure_wipe(t.data(), t.size());
    }
};

} // namespace

bool pbkdf2_hmac_sha1(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      std::uint32_t iterations, std::span<std::uint8_t> out) {
    if (out.size() / kDigest >= 0xFFFFFFFFu)
        return false;
    Work w;
    bool ok = true; // the SHA1_* results; SHA1_Transform has none
    // The HMAC key: the password, or its digest when it is longer than a block; zero-padded.
    if (password.size() > kBlock) {
        ok = SHA1_Init(&w.c) == 1 && SHA1_Update(&w.c, password.data(), password.size()) == 1 &&
             SHA1_Final(w.pad.data(), &w.c) == 1;
    } else if (!password.empty()) {
        std::memcpy(w.pad.data(), password.data(), password.size());
    }
    for (auto& b : w.pad)
        b ^= 0x36;
    ok = ok && SHA1_Init(&w.inner) == 1 && SHA1_Update(&w.inner, w.pad.data(), kBlock) == 1;
    for (auto& b : w.pad)
        b ^= 0x36 ^ 0x5c;
    ok = ok && SHA1_Init(&w.outer) == 1 && SHA1_Update(&w.outer, w.pad.data(), kBlock) == 1;
    if (!ok)
        return false;

    w.msg[kDigest] = 0x80;
    w.msg[kBlock - 2] = static_cast<std::uint8_t>((8 * (kBlock + kDigest)) >> 8);
    w.msg[kBlock - 1] = static_cast<std::uint8_t>(8 * (kBlock + kDigest));

    std::size_t done = 0;
    for (std::uint32_t index = 1; done < out.size(); ++index) {
        const std::uint8_t be[4] = {static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
                                    static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
        // U1 = HMAC(password, salt || INT(index)), through the general path: the salt has any length.
        w.c = w.inner;
        ok = SHA1_Update(&w.c, salt.data(), salt.size()) == 1 && SHA1_Update(&w.c, be, sizeof be) == 1 &&
             SHA1_Final(w.u.data(), &w.c) == 1;
        w.c = w.outer;
        if (!ok || SHA1_Update(&w.c, w.u.data(), kDigest) != 1 || SHA1_Final(w.u.data(), &w.c) != 1)
            return false;
        w.t = w.u;
        // U2.. each take one block for the inner and one for the outer hash.
        for (std::uint32_t i = 1; i < iterations; ++i) {
            std::memcpy(w.msg.data(), w.u.data(), kDigest);
            w.c = w.inner;
            SHA1_Transform(&w.c, w.msg.data());
            state_bytes(w.c, w.msg.data());
            w.c = w.outer;
            SHA1_Transform(&w.c, w.msg.data());
            state_bytes(w.c, w.u.data());
            for (std::size_t k = 0; k < kDigest; ++k)
                w.t[k] ^= w.u[k];
        }
        const std::size_t n = std::min(kDigest, out.size() - done);
        std::memcpy(out.data() + done, w.t.data(), n);
        done += n;
    }
    return true;
}

} // namespace kesra::crypto::detail
