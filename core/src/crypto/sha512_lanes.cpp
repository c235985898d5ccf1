#include "kesra/sha512_lanes.hpp"

#include <algorithm>
#include <cstring>

#include "kesra/secret.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kesra::crypto::lanes {

MacKeys::~MacKeys() {
    secure_wipe(inner.data(), sizeof(inner));
    secure_wipe(outer.data(), sizeof(outer));
}

#if defined(__x86_64__)
namespace {

#define KESRA_MAC_TARGET __attribute__((target("avx2,avx512f,avx512vl")))

constexpr std::uint64_t kK[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

constexpr std::uint64_t kInit[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                                    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// ---- SHA-512, four messages side by side: 64-bit lane i of every vector belongs to message i.

using V = __m256i;

KESRA_MAC_TARGET inline V add(V a, V b) {
    return _mm256_add_epi64(a, b);
}
KESRA_MAC_TARGET inline V xor3(V a, V b, V c) {
    return _mm256_ternarylogic_epi64(a, b, c, 0x96);
}

#define KESRA_INLINE KESRA_MAC_TARGET inline __attribute__((always_inline))

KESRA_INLINE V big_sigma0(V a) {
    return xor3(_mm256_ror_epi64(a, 28), _mm256_ror_epi64(a, 34), _mm256_ror_epi64(a, 39));
}
KESRA_INLINE V big_sigma1(V e) {
    return xor3(_mm256_ror_epi64(e, 14), _mm256_ror_epi64(e, 18), _mm256_ror_epi64(e, 41));
}

// One round; the caller turns the names of the eight state words instead of moving them.
KESRA_INLINE void round(V a, V b, V c, V& d, V e, V f, V g, V& h, V w, std::uint64_t k) {
    const V ch = _mm256_ternarylogic_epi64(e, f, g, 0xca);
    const V t1 = add(add(h, big_sigma1(e)), add(add(ch, w), _mm256_set1_epi64x(static_cast<long long>(k))));
    const V maj = _mm256_ternarylogic_epi64(a, b, c, 0xe8);
    d = add(d, t1);
    h = add(t1, add(big_sigma0(a), maj));
}

// Message word I of the next sixteen, in place of the one sixteen back.
template <int I> KESRA_INLINE V expand(V (&w)[16]) {
    const V w15 = w[(I + 1) & 15], w2 = w[(I + 14) & 15];
    const V s0 = xor3(_mm256_ror_epi64(w15, 1), _mm256_ror_epi64(w15, 8), _mm256_srli_epi64(w15, 7));
    const V s1 = xor3(_mm256_ror_epi64(w2, 19), _mm256_ror_epi64(w2, 61), _mm256_srli_epi64(w2, 6));
    w[I] = add(add(w[I], s0), add(w[(I + 9) & 15], s1));
    return w[I];
}

template <bool Expand, int I> KESRA_INLINE V word(V (&w)[16]) {
    if constexpr (Expand)
        return expand<I>(w);
    else
        return w[I];
}

// Sixteen rounds from round number t on.
template <bool Expand>
KESRA_INLINE void rounds16(V& a, V& b, V& c, V& d, V& e, V& f, V& g, V& h, V (&w)[16], const std::uint64_t* k) {
    round(a, b, c, d, e, f, g, h, word<Expand, 0>(w), k[0]);
    round(h, a, b, c, d, e, f, g, word<Expand, 1>(w), k[1]);
    round(g, h, a, b, c, d, e, f, word<Expand, 2>(w), k[2]);
    round(f, g, h, a, b, c, d, e, word<Expand, 3>(w), k[3]);
    round(e, f, g, h, a, b, c, d, word<Expand, 4>(w), k[4]);
    round(d, e, f, g, h, a, b, c, word<Expand, 5>(w), k[5]);
    round(c, d, e, f, g, h, a, b, word<Expand, 6>(w), k[6]);
    round(b, c, d, e, f, g, h, a, word<Expand, 7>(w), k[7]);
    round(a, b, c, d, e, f, g, h, word<Expand, 8>(w), k[8]);
    round(h, a, b, c, d, e, f, g, word<Expand, 9>(w), k[9]);
    round(g, h, a, b, c, d, e, f, word<Expand, 10>(w), k[10]);
    round(f, g, h, a, b, c, d, e, word<Expand, 11>(w), k[11]);
    round(e, f, g, h, a, b, c, d, word<Expand, 12>(w), k[12]);
    round(d, e, f, g, h, a, b, c, word<Expand, 13>(w), k[13]);
    round(c, d, e, f, g, h, a, b, word<Expand, 14>(w), k[14]);
    round(b, c, d, e, f, g, h, a, word<Expand, 15>(w), k[15]);
}

// One compression of the four lanes' states `s` with the message words `w` (already words).
KESRA_MAC_TARGET inline void compress(V (&s)[8], V (&w)[16]) {
    V a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
    rounds16<false>(a, b, c, d, e, f, g, h, w, kK);
#pragma GCC unroll 4
    for (int t = 16; t < 80; t += 16)
        rounds16<true>(a, b, c, d, e, f, g, h, w, kK + t);
    s[0] = add(s[0], a);
    s[1] = add(s[1], b);
    s[2] = add(s[2], c);
    s[3] = add(s[3], d);
    s[4] = add(s[4], e);
    s[5] = add(s[5], f);
    s[6] = add(s[6], g);
    s[7] = add(s[7], h);
}

// The sixteen big-endian words of one 128-byte block of each lane, lane i from p[i].
KESRA_MAC_TARGET inline void load_block(const std::uint8_t* const (&p)[kMacLanes], V (&w)[16]) {
    const V swap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15,
                                    14, 13, 12, 11, 10, 9, 8);
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        // Words 4q .. 4q+3 of each lane, then transposed so that each vector holds one word.
        V r[4];
#pragma GCC unroll 4
        for (std::size_t i = 0; i < kMacLanes; ++i)
            r[i] = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const V*>(p[i] + 32 * q)), swap);
        const V lo01 = _mm256_unpacklo_epi64(r[0], r[1]), hi01 = _mm256_unpackhi_epi64(r[0], r[1]);
        const V lo23 = _mm256_unpacklo_epi64(r[2], r[3]), hi23 = _mm256_unpackhi_epi64(r[2], r[3]);
        w[4 * q + 0] = _mm256_permute2x128_si256(lo01, lo23, 0x20);
        w[4 * q + 1] = _mm256_permute2x128_si256(hi01, hi23, 0x20);
        w[4 * q + 2] = _mm256_permute2x128_si256(lo01, lo23, 0x31);
        w[4 * q + 3] = _mm256_permute2x128_si256(hi01, hi23, 0x31);
    }
}

KESRA_MAC_TARGET void pad_states(const std::uint8_t* key, std::array<std::uint64_t, 8>& inner,
                                 std::array<std::uint64_t, 8>& outer) {
    // Lanes 0 and 1 hash key XOR ipad and key XOR opad; the other two idle.
    alignas(32) std::uint8_t block[2][128];
    for (int i = 0; i < 128; ++i) {
        const std::uint8_t b = i < 32 ? key[i] : 0;
        block[0][i] = static_cast<std::uint8_t>(b ^ 0x36);
        block[1][i] = static_cast<std::uint8_t>(b ^ 0x5c);
    }
    const std::uint8_t* const p[kMacLanes] = {block[0], block[1], block[0], block[0]};
    V s[8], w[16];
    for (int j = 0; j < 8; ++j)
        s[j] = _mm256_set1_epi64x(static_cast<long long>(kInit[j]));
    load_block(p, w);
    compress(s, w);
    alignas(32) std::uint64_t out[kMacLanes];
    for (int j = 0; j < 8; ++j) {
        _mm256_store_si256(reinterpret_cast<V*>(out), s[j]);
        inner[static_cast<std::size_t>(j)] = out[0];
        outer[static_cast<std::size_t>(j)] = out[1];
    }
    secure_wipe(block, sizeof(block));
    secure_wipe(w, sizeof(w));
    secure_wipe(s, sizeof(s));
    secure_wipe(out, sizeof(out));
}

KESRA_MAC_TARGET void page_tags_avx512(const MacKeys& k, const TagJob* jobs, std::size_t n) {
    constexpr std::size_t kFull = 31; // whole blocks of every message, after the pad block
    alignas(32) std::uint8_t tails[kMacLanes][128];
    const std::uint8_t* p[kMacLanes];
    std::uint64_t bits[kMacLanes];
    for (std::size_t i = 0; i < kMacLanes; ++i) {
        const TagJob& job = jobs[i < n ? i : 0];
        const std::size_t rest = job.len - kFull * 128;
        std::memset(tails[i], 0, 128);
        std::memcpy(tails[i], job.in + kFull * 128, rest);
        for (int b = 0; b < 4; ++b)
            tails[i][rest + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(job.pgno >> (8 * b));
        tails[i][rest + 4] = 0x80;
        bits[i] = (128 + job.len + 4) * 8;
        for (int b = 0; b < 8; ++b)
            tails[i][127 - b] = static_cast<std::uint8_t>(bits[i] >> (8 * b));
        p[i] = job.in;
    }
    V s[8], w[16];
    for (int j = 0; j < 8; ++j)
        s[j] = _mm256_set1_epi64x(static_cast<long long>(k.inner[static_cast<std::size_t>(j)]));
    for (std::size_t blk = 0; blk < kFull; ++blk) {
        const std::uint8_t* const q[kMacLanes] = {p[0] + 128 * blk, p[1] + 128 * blk, p[2] + 128 * blk,
                                                  p[3] + 128 * blk};
        load_block(q, w);
        compress(s, w);
    }
    const std::uint8_t* const t[kMacLanes] = {tails[0], tails[1], tails[2], tails[3]};
    load_block(t, w);
    compress(s, w);
    // The outer hash: one block of the inner digest, its padding and its length (192 bytes).
    for (int j = 0; j < 8; ++j)
        w[j] = s[j];
    w[8] = _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ULL));
    for (int j = 9; j < 15; ++j)
        w[j] = _mm256_setzero_si256();
    w[15] = _mm256_set1_epi64x(192 * 8);
    for (int j = 0; j < 8; ++j)
        s[j] = _mm256_set1_epi64x(static_cast<long long>(k.outer[static_cast<std::size_t>(j)]));
    compress(s, w);
    alignas(32) std::uint64_t out[kMacLanes];
    for (int j = 0; j < 8; ++j) {
        _mm256_store_si256(reinterpret_cast<V*>(out), s[j]);
        for (std::size_t i = 0; i < n; ++i)
            for (int b = 0; b < 8; ++b)
                jobs[i].out[8 * j + b] = static_cast<std::uint8_t>(out[i] >> (56 - 8 * b));
    }
    // The tails hold ciphertext only; the states are of public data under a secret key.
    secure_wipe(s, sizeof(s));
    secure_wipe(w, sizeof(w));
}

bool detect() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

} // namespace

bool mac_available() {
    static const bool yes = detect();
    return yes;
}

void MacKeys::set(const std::uint8_t* key) {
    pad_states(key, inner, outer);
}

bool page_tags(const MacKeys& k, const TagJob* jobs, std::size_t n) {
    if (n == 0 || n > kMacLanes ||
        std::any_of(jobs, jobs + n, [](const TagJob& j) { return j.len < 31 * 128 || j.len > 31 * 128 + 107; }))
        return false;
    page_tags_avx512(k, jobs, n);
    return true;
}

#else

bool mac_available() {
    return false;
}
void MacKeys::set(const std::uint8_t*) {}
bool page_tags(const MacKeys&, const TagJob*, std::size_t) {
    return false;
}

#endif

} // namespace kesra::crypto::lanes
