// The key derivation of RAR 3.x archives (RAR 5's is PBKDF2-HMAC-SHA256, pbkdf2.cpp). RAR 3.x
// hashes 2^18 rounds of password and salt with a SHA-1 that writes its message schedule back into
// the password buffer; that is reproduced here, since keys differ without it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <bit>
#include <cstdint>

#include "kesra/crypto.hpp"
#include "kesra/secret.hpp"
#include "util/fuzz_costs.hpp"

namespace kesra::crypto {
namespace {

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

Status rar3_kdf(Bytes password, Bytes salt, std::span<std::uint8_t, 16> key, std::span<std::uint8_t, 16> iv) {
    const std::uint32_t rounds = fuzz_costs::pick<std::uint32_t>(0x40000, 0x40);
    // The password and the salt are one buffer, rewritten as RAR's SHA-1 goes.
    SecretBytes raw(password);
    raw.append(salt.data(), salt.size());
    const std::size_t length = raw.size();
    SHA_CTX c{};
    SHA_CTX snapshot{};
    std::uint8_t digest[20];
    bool ok = SHA1_Init(&c) == 1;
    std::uint64_t count = 0;
    for (std::uint32_t round = 0; ok && round < rounds; ++round) {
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
        if (round % (rounds / 16) == 0) {
            snapshot = c;
            ok = ok && SHA1_Final(digest, &snapshot) == 1;
            iv[round / (rounds / 16)] = digest[19];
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
