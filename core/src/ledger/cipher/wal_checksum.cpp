#include "ledger/cipher/wal_checksum.hpp"

#include <array>

#include "util/byte_order.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kesra::ledger::cipher {
namespace {

// One step over a pair (a, b) is s1 += a + s2, then s2 += b + s1: the sums go to M s plus
// (a, a + b), M = [[1, 1], [1, 2]]. Over a page of n pairs, pair i thus adds M^(n-1-i) (a, a + b)
// and the sums start from M^n s; all of it modulo 2^32. M^j is symmetric, [[p, q], [q, r]].
constexpr std::size_t kPagePairs = 512;

struct PageForm {
    // Word k of the page (a of pair k/2 when k is even, b when odd) times first[k] and second[k]
    // is its part in the first and second sum.
    alignas(32) std::array<std::uint32_t, 2 * kPagePairs> first{};
    alignas(32) std::array<std::uint32_t, 2 * kPagePairs> second{};
    std::uint32_t p = 0, q = 0, r = 0; // M^n
};

constexpr PageForm page_form() {
    PageForm f;
    std::uint32_t p = 1, q = 0, r = 1; // M^0
    for (std::size_t j = 0; j < kPagePairs; ++j) {
        const std::size_t i = kPagePairs - 1 - j;
        f.first[2 * i] = p + q;
        f.first[2 * i + 1] = q;
        f.second[2 * i] = q + r;
        f.second[2 * i + 1] = r;
        const std::uint32_t p1 = p + q, q1 = q + r, r1 = q + 2 * r;
        p = p1;
        q = q1;
        r = r1;
    }
    f.p = p;
    f.q = q;
    f.r = r;
    return f;
}

constexpr PageForm kPageSums = page_form();

#if defined(__x86_64__)
__attribute__((target("avx2"))) void page_sums_avx2(bool big_endian, const std::uint8_t* p, std::uint32_t out[2]) {
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4,
                                          11, 10, 9, 8, 15, 14, 13, 12);
    __m256i acc1 = _mm256_setzero_si256(), acc2 = _mm256_setzero_si256();
    for (std::size_t k = 0; k < 2 * kPagePairs; k += 8) {
        __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * k));
        if (big_endian)
            w = _mm256_shuffle_epi8(w, swap);
        const __m256i c1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPageSums.first.data() + k));
        const __m256i c2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPageSums.second.data() + k));
        acc1 = _mm256_add_epi32(acc1, _mm256_mullo_epi32(w, c1));
        acc2 = _mm256_add_epi32(acc2, _mm256_mullo_epi32(w, c2));
    }
    alignas(32) std::uint32_t lanes1[8], lanes2[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes1), acc1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes2), acc2);
    std::uint32_t s1 = 0, s2 = 0;
    for (int i = 0; i < 8; ++i) {
        s1 += lanes1[i];
        s2 += lanes2[i];
    }
    out[0] = s1;
    out[1] = s2;
}

bool has_avx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#endif

void stepwise(bool big_endian, const std::uint8_t* p, std::size_t n, std::uint32_t s[2]) {
    std::uint32_t s1 = s[0], s2 = s[1];
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        const std::uint32_t a = big_endian ? util::be32(p + i) : util::le32(p + i);
        const std::uint32_t b = big_endian ? util::be32(p + i + 4) : util::le32(p + i + 4);
        s1 += a + s2;
        s2 += b + s1;
    }
    s[0] = s1;
    s[1] = s2;
}

} // namespace

void wal_checksum(bool big_endian, const std::uint8_t* p, std::size_t n, std::uint32_t s[2]) {
#if defined(__x86_64__)
    if (n == 8 * kPagePairs && has_avx2()) {
        std::uint32_t words[2];
        page_sums_avx2(big_endian, p, words);
        const std::uint32_t s1 = s[0], s2 = s[1];
        s[0] = kPageSums.p * s1 + kPageSums.q * s2 + words[0];
        s[1] = kPageSums.q * s1 + kPageSums.r * s2 + words[1];
        return;
    }
#endif
    stepwise(big_endian, p, n, s);
}

} // namespace kesra::ledger::cipher
