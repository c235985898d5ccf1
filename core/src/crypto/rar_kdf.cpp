// The key derivations of RAR archives. RAR 5 runs PBKDF2-HMAC-SHA256 up to 2^24 iterations and
// reads three values off one run, so the loop below works on the SHA-256 block function directly,
// with the HMAC pads hashed once (two compressions per iteration, as pbkdf2_sha1.cpp does for
// SHA-1). RAR 3.x hashes 2^18 rounds of password and salt with a SHA-1 that writes its message
// schedule back into the password buffer; that is reproduced here, since keys differ without it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "kesra/crypto.hpp"
#include "kesra/secret.hpp"

namespace kesra::crypto {
namespace {

constexpr std::size_t kBlock = 64;
constexpr std::size_t kSha256 = 32;

std::uint32_t big_endian(std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap32(v);
    return v;
}

void state_bytes(const SHA256_CTX& c, std::uint8_t* out) {
    std::uint32_t h[8];
    for (int i = 0; i < 8; ++i)
        h[i] = big_endian(c.h[i]);
    std::memcpy(out, h, sizeof h);
}

struct Sha256Work {
    std::array<std::uint8_t, kBlock> pad{};
    SHA256_CTX inner{};
    SHA256_CTX outer{};
    SHA256_CTX c{};
    // A padded second block whose first 32 bytes are the message: 96 bytes after a 64-byte pad.
    std::array<std::uint8_t, kBlock> msg{};
    std::array<std::uint8_t, kSha256> u{};
    std::array<std::uint8_t, kSha256> t{};

    ~Sha256Work() {
        secure_wipe(pad.data(), pad.size());
        secure_wipe(&inner, sizeof inner);
        secure_wipe(&outer, sizeof outer);
        secure_wipe(&c, sizeof c);
        secure_wipe(msg.data(), msg.size());
        secure_wipe(u.data(), u.size());
        secure_wipe(t.data(), t.size());
    }
};

CoreError kdf_failure(const char* what) {
    return CoreError::internal(std::string("crypto failure: ") + what);
}

// RAR 3.x's SHA-1 rewrites each 64-byte block it hashes straight from the caller's buffer (every
// block that does not start in its own partial buffer) with the last 16 words of the message
// schedule, stored little-endian. The schedule depends on the block alone.
void rar29_rewrite_block(std::uint8_t* block) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
               (std::uint32_t{block[4 * i + 2]} << 8) | block[4 * i + 3];
    for (int i = 16; i < 80; ++i)
        w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t v = w[64 + i];
        block[4 * i] = static_cast<std::uint8_t>(v);
        block[4 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        block[4 * i + 2] = static_cast<std::uint8_t>(v >> 16);
        block[4 * i + 3] = static_cast<std::uint8_t>(v >> 24);
    }
    secure_wipe(w, sizeof w);
}

} // namespace

Status pbkdf2_sha256_stages(Bytes password, Bytes salt, std::span<const std::uint32_t> counts, MutBytes out) {
    if (counts.empty() || counts[0] == 0 || out.size() != kSha256 * counts.size())
        return CoreError::internal("pbkdf2 stages: bad counts or output");
    for (std::size_t i = 1; i < counts.size(); ++i)
        if (counts[i] < counts[i - 1])
            return CoreError::internal("pbkdf2 stages: counts not ascending");
    Sha256Work w;
    bool ok = true;
    if (password.size() > kBlock) {
        ok = SHA256_Init(&w.c) == 1 && SHA256_Update(&w.c, password.data(), password.size()) == 1 &&
             SHA256_Final(w.pad.data(), &w.c) == 1;
    } else if (!password.empty()) {
        std::memcpy(w.pad.data(), password.data(), password.size());
    }
    for (auto& b : w.pad)
        b ^= 0x36;
    ok = ok && SHA256_Init(&w.inner) == 1 && SHA256_Update(&w.inner, w.pad.data(), kBlock) == 1;
    for (auto& b : w.pad)
        b ^= 0x36 ^ 0x5c;
    ok = ok && SHA256_Init(&w.outer) == 1 && SHA256_Update(&w.outer, w.pad.data(), kBlock) == 1;
    // U1 = HMAC(password, salt || INT(1)).
    static constexpr std::uint8_t kIndex[4] = {0, 0, 0, 1};
    w.c = w.inner;
    ok = ok && SHA256_Update(&w.c, salt.data(), salt.size()) == 1 && SHA256_Update(&w.c, kIndex, 4) == 1 &&
         SHA256_Final(w.u.data(), &w.c) == 1;
    w.c = w.outer;
    ok = ok && SHA256_Update(&w.c, w.u.data(), kSha256) == 1 && SHA256_Final(w.u.data(), &w.c) == 1;
    if (!ok)
        return kdf_failure("pbkdf2");
    w.t = w.u;

    w.msg[kSha256] = 0x80;
    constexpr std::uint32_t kBits = 8 * (kBlock + kSha256);
    w.msg[kBlock - 2] = static_cast<std::uint8_t>(kBits >> 8);
    w.msg[kBlock - 1] = static_cast<std::uint8_t>(kBits);
    std::uint32_t done = 1;
    for (std::size_t stage = 0; stage < counts.size(); ++stage) {
        for (; done < counts[stage]; ++done) {
            std::memcpy(w.msg.data(), w.u.data(), kSha256);
            w.c = w.inner;
            SHA256_Transform(&w.c, w.msg.data());
            state_bytes(w.c, w.msg.data());
            w.c = w.outer;
            SHA256_Transform(&w.c, w.msg.data());
            state_bytes(w.c, w.u.data());
            for (std::size_t k = 0; k < kSha256; ++k)
                w.t[k] ^= w.u[k];
        }
        std::memcpy(out.data() + stage * kSha256, w.t.data(), kSha256);
    }
    return ok_status();
}

Status rar3_kdf(Bytes password, Bytes salt, std::span<std::uint8_t, 16> key, std::span<std::uint8_t, 16> iv) {
    constexpr std::uint32_t kRounds = 0x40000;
    // The password and the salt are one buffer, rewritten as RAR's SHA-1 goes.
    SecretBytes raw(password);
    raw.append(salt.data(), salt.size());
    const std::size_t length = raw.size();
    SHA_CTX c{};
    SHA_CTX snapshot{};
    std::uint8_t digest[20];
    bool ok = SHA1_Init(&c) == 1;
    std::uint64_t count = 0;
    for (std::uint32_t round = 0; ok && round < kRounds; ++round) {
        ok = SHA1_Update(&c, raw.data(), length) == 1;
        // The blocks RAR's SHA-1 took straight from the buffer: those starting after the part
        // that completed its pending block.
        const std::size_t pending = count & 63;
        if (pending + length > 63) {
            for (std::size_t i = 64 - pending; i + 63 < length; i += 64)
                rar29_rewrite_block(raw.data() + i);
        }
        count += length;
        const std::uint8_t number[3] = {static_cast<std::uint8_t>(round), static_cast<std::uint8_t>(round >> 8),
                                        static_cast<std::uint8_t>(round >> 16)};
        ok = ok && SHA1_Update(&c, number, 3) == 1;
        count += 3;
        if (round % (kRounds / 16) == 0) {
            snapshot = c;
            ok = ok && SHA1_Final(digest, &snapshot) == 1;
            iv[round / (kRounds / 16)] = digest[19];
        }
    }
    ok = ok && SHA1_Final(digest, &c) == 1;
    // The key is the first four digest words, each byte-swapped.
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j)
            key[i * 4 + j] = digest[i * 4 + 3 - j];
    secure_wipe(digest, sizeof digest);
    secure_wipe(&c, sizeof c);
    secure_wipe(&snapshot, sizeof snapshot);
    if (!ok) {
        secure_wipe(key.data(), key.size());
        return kdf_failure("rar3 kdf");
    }
    return ok_status();
}

} // namespace kesra::crypto
