/*
 * Expands a 256-bit AES key and runs CBC with the processor's AES instructions. AesKeys::set fills
 * an encryption and a decryption schedule, which cbc_encrypt and cbc_decrypt then read. Decryption
 * works on many blocks of one buffer at once, because each block needs only ciphertext that is
 * already there. Encryption has to wait for the block before, so it runs several independent
 * buffers side by side instead. Callers ask the availability functions first; where the build is
 * not for x86-64 these return false and the other functions do no work.
 */
#include "kesra/aes_lanes.hpp"

#include <algorithm>
#include <utility>

#include "kesra/secret.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace kesra::crypto::lanes {

// The first two round keys are the AES key itself and the decryption schedule can be turned back
// into it, so both are as secret as the key.
AesKeys::~AesKeys() {
    secure_wipe(round_keys.data(), round_keys.size());
    secure_wipe(decrypt_keys.data(), decrypt_keys.size());
}

#if defined(__x86_64__)
namespace {

#define KESRA_AES_TARGET __attribute__((target("aes,sse4.1")))

// The two shift-and-xor steps turn the words a, b, c, d into a, a^b, a^b^c, a^b^c^d, the running
// xor the key schedule asks for. Shuffle 0xff copies the top word of the assist, which is rotated,
// substituted and mixed with the round constant, into all four places.
KESRA_AES_TARGET inline __m128i expand_even(__m128i key, __m128i assist) {
    assist = _mm_shuffle_epi32(assist, 0xff);
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 8));
    return _mm_xor_si128(key, assist);
}
// AES-256 puts an extra substitution between the rotated ones. Shuffle 0xaa picks the assist word
// that is substituted but not rotated, and no round constant goes in.
KESRA_AES_TARGET inline __m128i expand_odd(__m128i even, __m128i key) {
    const __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0), 0xaa);
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 8));
    return _mm_xor_si128(key, assist);
}

KESRA_AES_TARGET void expand_key(const std::uint8_t* key, std::uint8_t* out, std::uint8_t* decrypt_out) {
    __m128i rk[15];
    rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    rk[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
// A macro rather than a loop, since the round constant must be a compile-time immediate of the
// instruction. Each use makes two round keys from the two before it; the fifteenth key is made
// alone after the last pair.
#define KESRA_EXPAND(i, rcon)                                                                                          \
    rk[i] = expand_even(rk[i - 2], _mm_aeskeygenassist_si128(rk[i - 1], rcon));                                        \
    rk[(i) + 1] = expand_odd(rk[i], rk[i - 1]);
    KESRA_EXPAND(2, 0x01)
    KESRA_EXPAND(4, 0x02)
    KESRA_EXPAND(6, 0x04)
    KESRA_EXPAND(8, 0x08)
    KESRA_EXPAND(10, 0x10)
    KESRA_EXPAND(12, 0x20)
    rk[14] = expand_even(rk[12], _mm_aeskeygenassist_si128(rk[13], 0x40));
#undef KESRA_EXPAND
    for (int i = 0; i < 15; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), rk[i]);
    // The inverse cipher takes the round keys backwards, the inner ones through InvMixColumns.
    for (int i = 0; i < 15; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(decrypt_out + 16 * i),
                         i == 0 || i == 14 ? rk[14 - i] : _mm_aesimc_si128(rk[14 - i]));
    secure_wipe(rk, sizeof(rk));
}

// The blocks from `off` to `len` one at a time, after the ciphertext block `prev`.
KESRA_AES_TARGET inline void cbc_decrypt_rest(const __m128i* dk, __m128i prev, const std::uint8_t* in,
                                              std::uint8_t* out, std::size_t off, std::size_t len) {
    // `len` must be a multiple of 16, because a shorter last block would still be read and written
    // as 16 bytes, past the end.
    for (; off < len; off += 16) {
        // The ciphertext is held in a register before the store below, so it can still serve as
        // `prev` for the next block when `out` is `in`.
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + off));
        __m128i x = _mm_xor_si128(c, _mm_load_si128(dk));
        for (int r = 1; r < 14; ++r)
            x = _mm_aesdec_si128(x, _mm_load_si128(dk + r));
        x = _mm_aesdeclast_si128(x, _mm_load_si128(dk + 14));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + off), _mm_xor_si128(x, prev));
        prev = c;
    }
}

#define KESRA_VAES_TARGET __attribute__((target("aes,vaes,avx2,avx512f")))

KESRA_VAES_TARGET void cbc_decrypt_vaes(const AesKeys& k, const std::uint8_t* iv, const std::uint8_t* in,
                                        std::uint8_t* out, std::size_t len) {
    // The aligned loads from this pointer need the schedule to lie on a 16-byte boundary; an
    // unaligned one would fault.
    const auto* dk = reinterpret_cast<const __m128i*>(k.decrypt_keys.data());
    __m512i keys[15];
    for (int r = 0; r < 15; ++r)
        keys[r] = _mm512_maskz_broadcast_i32x4(0xffff, _mm_load_si128(dk + r));
    // The ciphertext block before the next one, in the top quarter. (The masked forms of the
    // intrinsics below only keep GCC 12 from warning about their unmasked forms' placeholders.)
    __m512i before =
        _mm512_inserti32x4(_mm512_setzero_si512(), _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv)), 3);
    std::size_t off = 0;
    // Sixteen blocks a step, all loaded before any is stored, so that `out` may be `in`.
    for (; off + 256 <= len; off += 256) {
        // Four vectors of four blocks each. `c` keeps the ciphertext for the chaining xor while
        // `x` goes through the rounds, and having several vectors in flight hides the latency of
        // the AES instruction.
        __m512i c[4], x[4];
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            c[j] = _mm512_loadu_si512(in + off + 64 * j);
            x[j] = _mm512_xor_si512(c[j], keys[0]);
        }
#pragma GCC unroll 13
        for (int r = 1; r < 14; ++r)
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j)
                x[j] = _mm512_aesdec_epi128(x[j], keys[r]);
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            // Shifting the joined pair right by six 64-bit words leaves the last block of the
            // previous vector followed by the first three of this one. For j = 0 in the first step
            // that is the IV, then blocks 0, 1 and 2: what plaintext blocks 0 to 3 are xored with.
            const __m512i prev = _mm512_maskz_alignr_epi64(0xff, c[j], j == 0 ? before : c[j - 1], 6);
            _mm512_storeu_si512(out + off + 64 * j, _mm512_xor_si512(_mm512_aesdeclast_epi128(x[j], keys[14]), prev));
        }
        before = c[3];
    }
    // At most fifteen blocks are left here: 400 bytes are one step of 256 and nine single blocks.
    // Below 256 bytes the loop never ran and `before` still holds the IV.
    cbc_decrypt_rest(dk, _mm512_maskz_extracti32x4_epi32(0xf, before, 3), in, out, off, len);
    secure_wipe(keys, sizeof(keys));
}

#define KESRA_VAES256_TARGET __attribute__((target("aes,vaes,avx2")))

// The same on 256-bit vectors, two blocks to an instruction, where there is no AVX-512.
KESRA_VAES256_TARGET void cbc_decrypt_vaes256(const AesKeys& k, const std::uint8_t* iv, const std::uint8_t* in,
                                              std::uint8_t* out, std::size_t len) {
    const auto* dk = reinterpret_cast<const __m128i*>(k.decrypt_keys.data());
    __m256i keys[15];
    for (int r = 0; r < 15; ++r)
        keys[r] = _mm256_broadcastsi128_si256(_mm_load_si128(dk + r));
    // The ciphertext block before the next one, in the upper half.
    __m256i before =
        _mm256_inserti128_si256(_mm256_setzero_si256(), _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv)), 1);
    std::size_t off = 0;
    // Sixteen blocks a step, all loaded before any is stored, so that `out` may be `in`.
    for (; off + 256 <= len; off += 256) {
        __m256i c[8], x[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            c[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + off + 32 * j));
            x[j] = _mm256_xor_si256(c[j], keys[0]);
        }
#pragma GCC unroll 13
        for (int r = 1; r < 14; ++r)
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j)
                x[j] = _mm256_aesdec_epi128(x[j], keys[r]);
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            // Selector 0x21 joins the upper half of the previous vector to the lower half of this
            // one, so each block meets the ciphertext block just before it.
            const __m256i prev = _mm256_permute2x128_si256(j == 0 ? before : c[j - 1], c[j], 0x21);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + off + 32 * j),
                                _mm256_xor_si256(_mm256_aesdeclast_epi128(x[j], keys[14]), prev));
        }
        before = c[7];
    }
    cbc_decrypt_rest(dk, _mm256_extracti128_si256(before, 1), in, out, off, len);
    secure_wipe(keys, sizeof(keys));
}

bool has_vaes() {
    // VAES is bit 9 of ECX in leaf 7 (not every compiler's __builtin_cpu_supports knows it).
    unsigned a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid_count returns 0 where the processor has no leaf 7, and the answer is then false
    // without looking at `c`.
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c & (1u << 9)) != 0;
}

// The 512-bit form where there is AVX-512.
bool wide_decrypt() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    }();
    return yes;
}

// Encrypts N chains in step. Blocks of different chains do not depend on each other, so their
// rounds overlap in the pipeline, while `chain` carries each job's last ciphertext block. N is a
// template argument so that the inner loops can be unrolled fully.
template <std::size_t N> KESRA_AES_TARGET void cbc_encrypt_aesni(const AesKeys& k, const CbcJob* jobs) {
    const auto* keys = reinterpret_cast<const __m128i*>(k.round_keys.data());
    __m128i chain[N];
    std::size_t common = jobs[0].len;
    for (std::size_t i = 0; i < N; ++i) {
        chain[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(jobs[i].iv));
        // With lengths 64, 32 and 96 the shared part is 32 bytes; the first job then has two
        // blocks left, the second none and the third four. A job of length 0 sends all the others
        // through the single-block loop.
        common = std::min(common, jobs[i].len);
    }
    // Blocks every chain has, side by side; then what the longer ones have left, one by one.
    for (std::size_t off = 0; off < common; off += 16) {
        __m128i x[N];
        const __m128i first = _mm_load_si128(keys);
#pragma GCC unroll 8
        for (std::size_t i = 0; i < N; ++i)
            x[i] = _mm_xor_si128(
                _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(jobs[i].in + off)), chain[i]), first);
#pragma GCC unroll 13
        for (int r = 1; r < 14; ++r) {
            const __m128i rk = _mm_load_si128(keys + r);
#pragma GCC unroll 8
            for (std::size_t i = 0; i < N; ++i)
                x[i] = _mm_aesenc_si128(x[i], rk);
        }
        const __m128i last = _mm_load_si128(keys + 14);
#pragma GCC unroll 8
        for (std::size_t i = 0; i < N; ++i) {
            chain[i] = _mm_aesenclast_si128(x[i], last);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(jobs[i].out + off), chain[i]);
        }
    }
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t off = common; off < jobs[i].len; off += 16) {
            __m128i x = _mm_xor_si128(
                _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(jobs[i].in + off)), chain[i]),
                _mm_load_si128(keys));
            for (int r = 1; r < 14; ++r)
                x = _mm_aesenc_si128(x, _mm_load_si128(keys + r));
            chain[i] = _mm_aesenclast_si128(x, _mm_load_si128(keys + 14));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(jobs[i].out + off), chain[i]);
        }
    secure_wipe(chain, sizeof(chain));
}

} // namespace

bool aes_available() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
    }();
    return yes;
}

bool aes_decrypt_available() {
    // aes_available comes first because it also initialises the processor data that the avx2 query
    // reads. The avx2 query is needed besides the VAES bit, which says nothing about the system
    // saving the wide registers.
    static const bool yes = aes_available() && __builtin_cpu_supports("avx2") && has_vaes();
    return yes;
}

// Nothing is checked here: aes_decrypt_available must have returned true, since the fallback form
// needs VAES and AVX2 as well, and `len` must be a multiple of 16.
void cbc_decrypt(const AesKeys& k, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out, std::size_t len) {
    if (wide_decrypt())
        cbc_decrypt_vaes(k, iv, in, out, len);
    else
        cbc_decrypt_vaes256(k, iv, in, out, len);
}

// Reads 32 bytes of `key` and uses AES instructions, so aes_available must have returned true.
void AesKeys::set(const std::uint8_t* key) {
    expand_key(key, round_keys.data(), decrypt_keys.data());
}

// Entry i of the table is the function for i + 1 jobs, hence the index n - 1 in cbc_encrypt.
template <std::size_t... N> constexpr auto cbc_encrypt_table(std::index_sequence<N...>) {
    return std::array{&cbc_encrypt_aesni<N + 1>...};
}

bool cbc_encrypt(const AesKeys& k, const CbcJob* jobs, std::size_t n) {
    static constexpr auto kByCount = cbc_encrypt_table(std::make_index_sequence<kAesLanes>());
    // All jobs are checked before the first is touched, so false means that no output was written.
    // A count of 0 or above kAesLanes would index outside the table.
    if (n == 0 || n > kAesLanes || std::any_of(jobs, jobs + n, [](const CbcJob& j) { return j.len % 16 != 0; }))
        return false;
    kByCount[n - 1](k, jobs);
    return true;
}

#else

bool aes_available() {
    return false;
}
bool aes_decrypt_available() {
    return false;
}
// Leaves `out` as it was and has no way to report it, so only aes_decrypt_available tells a caller
// that nothing would be decrypted.
void cbc_decrypt(const AesKeys&, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t) {}
void AesKeys::set(const std::uint8_t*) {}
bool cbc_encrypt(const AesKeys&, const CbcJob*, std::size_t) {
    return false;
}

#endif

} // namespace kesra::crypto::lanes
