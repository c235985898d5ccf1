// The PBKDF2-HMAC-SHA1 iteration loop on the x86 SHA extensions. One SHA-1 block is a chain of
// round instructions, each waiting for the one before, so a single chain leaves the unit idle most
// of the time; the blocks of one derivation are independent chains (WinZip AES-256 needs four), and
// running them interleaved keeps it busy. Every message of the loop is a digest after a 64-byte
// pad, so the message words are the state words of the hash before, already in registers, and the
// rest of the block is constant.
#include "crypto/sha1_lanes.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <cstring>

#include "kesra/secret.hpp"

namespace kesra::crypto::detail {

#if defined(__x86_64__)
namespace {

#define KESRA_SHA_TARGET __attribute__((target("sha,sse4.1")))

// Runs `body` for lanes 0..N-1 with the lane as a constant `j`, unrolled.
#define KESRA_FOR_LANES(...)                                                                                           \
    {                                                                                                                  \
        constexpr std::size_t j = 0;                                                                                   \
        __VA_ARGS__                                                                                                    \
    }                                                                                                                  \
    if constexpr (N > 1) {                                                                                             \
        constexpr std::size_t j = 1;                                                                                   \
        __VA_ARGS__                                                                                                    \
    }                                                                                                                  \
    if constexpr (N > 2) {                                                                                             \
        constexpr std::size_t j = 2;                                                                                   \
        __VA_ARGS__                                                                                                    \
    }                                                                                                                  \
    if constexpr (N > 3) {                                                                                             \
        constexpr std::size_t j = 3;                                                                                   \
        __VA_ARGS__                                                                                                    \
    }

// A SHA-1 state as the instructions hold it: A..D with A in the top lane, E in the top lane.
struct State {
    __m128i abcd;
    __m128i e;
};

// Four rounds, 4k..4k+3, of N chains, with the message schedule kept four groups ahead.
template <std::size_t N, int K>
KESRA_SHA_TARGET inline __attribute__((always_inline)) void rounds4(__m128i (&a)[N], __m128i (&e0)[N], __m128i (&e1)[N],
                                                                    __m128i (&m)[4][N]) {
    constexpr int kFunction = K / 5;
    KESRA_FOR_LANES(__m128i& cur = K % 2 == 0 ? e0[j] : e1[j]; __m128i& other = K % 2 == 0 ? e1[j] : e0[j];
                    cur = _mm_sha1nexte_epu32(cur, m[K % 4][j]); other = a[j];
                    if constexpr (K >= 3 && K <= 18) m[(K + 1) % 4][j] =
                        _mm_sha1msg2_epu32(m[(K + 1) % 4][j], m[K % 4][j]);
                    a[j] = _mm_sha1rnds4_epu32(a[j], cur, kFunction);
                    if constexpr (K <= 16) m[(K + 3) % 4][j] = _mm_sha1msg1_epu32(m[(K + 3) % 4][j], m[K % 4][j]);
                    if constexpr (K >= 2 && K <= 17) m[(K + 2) % 4][j] = _mm_xor_si128(m[(K + 2) % 4][j], m[K % 4][j]);)
}

template <std::size_t N, int... K>
KESRA_SHA_TARGET inline __attribute__((always_inline)) void rounds_from_4(__m128i (&a)[N], __m128i (&e0)[N],
                                                                          __m128i (&e1)[N], __m128i (&m)[4][N],
                                                                          std::integer_sequence<int, K...>) {
    (rounds4<N, K + 1>(a, e0, e1, m), ...);
}

// One compression, from `start`, of the message "digest `s` after a 64-byte pad" (its length,
// 84 bytes, in the last word); `s` becomes the result.
template <std::size_t N>
KESRA_SHA_TARGET inline __attribute__((always_inline)) void compress(const State (&start)[N], State (&s)[N]) {
    const __m128i pad = _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0);
    const __m128i length = _mm_set_epi32(0, 0, 0, 84 * 8);
    __m128i a[N], e0[N], e1[N], m[4][N];
    KESRA_FOR_LANES(m[0][j] = s[j].abcd; m[1][j] = _mm_or_si128(s[j].e, pad); m[2][j] = _mm_setzero_si128();
                    m[3][j] = length; a[j] = start[j].abcd; e0[j] = _mm_add_epi32(start[j].e, m[0][j]); e1[j] = a[j];
                    a[j] = _mm_sha1rnds4_epu32(a[j], e0[j], 0);)
    rounds_from_4<N>(a, e0, e1, m, std::make_integer_sequence<int, 19>{});
    // The last group used e1; e0 holds the state four rounds before the end.
    KESRA_FOR_LANES(s[j].e = _mm_sha1nexte_epu32(e0[j], start[j].e); s[j].abcd = _mm_add_epi32(a[j], start[j].abcd);)
}

KESRA_SHA_TARGET State load_words(const std::uint32_t (&h)[5]) {
    return {
        _mm_set_epi32(static_cast<int>(h[0]), static_cast<int>(h[1]), static_cast<int>(h[2]), static_cast<int>(h[3])),
        _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0)};
}

// Big-endian bytes, as the digest is written, to and from the instructions' lanes.
KESRA_SHA_TARGET __m128i byte_mask() {
    return _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
}

KESRA_SHA_TARGET State load_digest(const std::uint8_t* d) {
    std::uint32_t e = 0;
    std::memcpy(&e, d + 16, 4);
    return {_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d)), byte_mask()),
            _mm_set_epi32(static_cast<int>(__builtin_bswap32(e)), 0, 0, 0)};
}

KESRA_SHA_TARGET void store_digest(const State& s, std::uint8_t* d) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(s.abcd, byte_mask()));
    const std::uint32_t e = __builtin_bswap32(static_cast<std::uint32_t>(_mm_extract_epi32(s.e, 3)));
    std::memcpy(d + 16, &e, 4);
}

template <std::size_t N>
KESRA_SHA_TARGET __attribute__((noinline)) void iterate(const std::uint32_t (&inner)[5],
                                                        const std::uint32_t (&outer)[5], std::uint8_t (*blocks)[20],
                                                        std::uint32_t iterations) {
    State in[N], out[N], u[N], t[N];
    KESRA_FOR_LANES(in[j] = load_words(inner); out[j] = load_words(outer); u[j] = load_digest(blocks[j]); t[j] = u[j];)
    for (std::uint32_t i = 1; i < iterations; ++i) {
        compress<N>(in, u);
        compress<N>(out, u);
        KESRA_FOR_LANES(t[j].abcd = _mm_xor_si128(t[j].abcd, u[j].abcd); t[j].e = _mm_xor_si128(t[j].e, u[j].e);)
    }
    KESRA_FOR_LANES(store_digest(t[j], blocks[j]);)
    // What the registers held went through these; no key material stays in them.
    KESRA_FOR_LANES(u[j] = t[j] = State{_mm_setzero_si128(), _mm_setzero_si128()};)
    secure_wipe(u, sizeof u);
    secure_wipe(t, sizeof t);
}

#undef KESRA_FOR_LANES
#undef KESRA_SHA_TARGET

bool has_sha_extensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool sse41 = (c & bit_SSE4_1) != 0 && (c & bit_SSSE3) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return sse41 && (b & bit_SHA) != 0;
}

} // namespace

bool pbkdf2_sha1_lanes_available() {
    static const bool available = has_sha_extensions();
    return available;
}

void pbkdf2_sha1_lanes(const std::uint32_t (&inner)[5], const std::uint32_t (&outer)[5],
                       std::span<std::uint8_t[20]> blocks, std::uint32_t iterations) {
    std::size_t done = 0;
    while (done < blocks.size()) {
        const std::size_t n = std::min<std::size_t>(4, blocks.size() - done);
        std::uint8_t(*b)[20] = blocks.data() + done;
        switch (n) {
        case 4:
            iterate<4>(inner, outer, b, iterations);
            break;
        case 3:
            iterate<3>(inner, outer, b, iterations);
            break;
        case 2:
            iterate<2>(inner, outer, b, iterations);
            break;
        default:
            iterate<1>(inner, outer, b, iterations);
            break;
        }
        done += n;
    }
}

#else

bool pbkdf2_sha1_lanes_available() {
    return false;
}

void pbkdf2_sha1_lanes(const std::uint32_t (&)[5], const std::uint32_t (&)[5], std::span<std::uint8_t[20]>,
                       std::uint32_t) {}

#endif

} // namespace kesra::crypto::detail
