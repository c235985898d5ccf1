// BLAKE2sp as RFC 7693 and the BLAKE2 paper define it: the input in 64-byte blocks dealt round
// the eight leaves in turn, each leaf a BLAKE2s with tree parameters (fanout 8, depth 2, inner
// length 32, its own node offset, the eighth marked as the last node), and a root BLAKE2s over the
// eight leaf digests. Unkeyed, 32-byte digest.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "kesra/crypto.hpp"
#include "util/byte_order.hpp"

namespace kesra::crypto {
namespace {

constexpr std::size_t kBlock = 64;
constexpr std::size_t kLeaves = 8;

constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                  0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

constexpr std::uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// One BLAKE2s node. Like the reference, it holds back the last full block until more input comes,
// so that the final block is always compressed with the final flags.
struct Blake2s {
    std::uint32_t h[8] = {};
    std::uint64_t counter = 0;
    std::uint8_t buf[kBlock] = {};
    std::size_t buflen = 0;
    bool last_node = false;

    void init(std::uint32_t node_offset, std::uint8_t node_depth, bool last) {
        // The parameter block: digest length 32, no key, fanout 8, depth 2, leaf length 0, the node
        // offset, node depth and inner length 32; no salt or personalisation.
        const std::uint32_t p[8] = {
            32u | (8u << 16) | (2u << 24), 0, node_offset, (std::uint32_t{node_depth} << 16) | (32u << 24), 0, 0, 0, 0};
        for (int i = 0; i < 8; ++i)
            h[i] = kIv[i] ^ p[i];
        last_node = last;
    }

    void compress(const std::uint8_t* block, bool final) {
        std::uint32_t m[16];
        std::uint32_t v[16];
        for (int i = 0; i < 16; ++i)
            m[i] = util::le32(block + 4 * i);
        for (int i = 0; i < 8; ++i) {
            v[i] = h[i];
            v[i + 8] = kIv[i];
        }
        v[12] ^= static_cast<std::uint32_t>(counter);
        v[13] ^= static_cast<std::uint32_t>(counter >> 32);
        if (final) {
            v[14] = ~v[14];
            if (last_node)
                v[15] = ~v[15];
        }
        const auto g = [&v](int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
            v[a] = v[a] + v[b] + x;
            v[d] = std::rotr(v[d] ^ v[a], 16);
            v[c] = v[c] + v[d];
            v[b] = std::rotr(v[b] ^ v[c], 12);
            v[a] = v[a] + v[b] + y;
            v[d] = std::rotr(v[d] ^ v[a], 8);
            v[c] = v[c] + v[d];
            v[b] = std::rotr(v[b] ^ v[c], 7);
        };
        for (const auto& s : kSigma) {
            g(0, 4, 8, 12, m[s[0]], m[s[1]]);
            g(1, 5, 9, 13, m[s[2]], m[s[3]]);
            g(2, 6, 10, 14, m[s[4]], m[s[5]]);
            g(3, 7, 11, 15, m[s[6]], m[s[7]]);
            g(0, 5, 10, 15, m[s[8]], m[s[9]]);
            g(1, 6, 11, 12, m[s[10]], m[s[11]]);
            g(2, 7, 8, 13, m[s[12]], m[s[13]]);
            g(3, 4, 9, 14, m[s[14]], m[s[15]]);
        }
        for (int i = 0; i < 8; ++i)
            h[i] ^= v[i] ^ v[i + 8];
    }

    void update(const std::uint8_t* in, std::size_t n) {
        while (n > 0) {
            if (buflen == kBlock) {
                counter += kBlock;
                compress(buf, false);
                buflen = 0;
            }
            const std::size_t take = std::min(n, kBlock - buflen);
            std::memcpy(buf + buflen, in, take);
            buflen += take;
            in += take;
            n -= take;
        }
    }

    void finish(std::uint8_t* out) {
        counter += buflen;
        std::memset(buf + buflen, 0, kBlock - buflen);
        compress(buf, true);
        for (int i = 0; i < 8; ++i) {
            out[4 * i] = static_cast<std::uint8_t>(h[i]);
            out[4 * i + 1] = static_cast<std::uint8_t>(h[i] >> 8);
            out[4 * i + 2] = static_cast<std::uint8_t>(h[i] >> 16);
            out[4 * i + 3] = static_cast<std::uint8_t>(h[i] >> 24);
        }
    }
};

} // namespace

struct Blake2sp::State {
    Blake2s leaves[kLeaves];
    Blake2s root;
    std::uint8_t block[kBlock] = {}; // the input block not yet dealt to its leaf
    std::size_t filled = 0;
    std::uint64_t dealt = 0; // full blocks dealt so far

    State() {
        for (std::uint32_t i = 0; i < kLeaves; ++i)
            leaves[i].init(i, 0, i == kLeaves - 1);
        root.init(0, 1, true);
    }
};

Blake2sp::Blake2sp() : s_(std::make_unique<State>()) {}
Blake2sp::~Blake2sp() = default;
Blake2sp::Blake2sp(Blake2sp&&) noexcept = default;
Blake2sp& Blake2sp::operator=(Blake2sp&&) noexcept = default;

void Blake2sp::update(Bytes data) {
    State& s = *s_;
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t take = std::min(data.size() - at, kBlock - s.filled);
        std::memcpy(s.block + s.filled, data.data() + at, take);
        s.filled += take;
        at += take;
        if (s.filled == kBlock) {
            s.leaves[s.dealt++ % kLeaves].update(s.block, kBlock);
            s.filled = 0;
        }
    }
}

std::array<std::uint8_t, 32> Blake2sp::finish() {
    State& s = *s_;
    if (s.filled > 0)
        s.leaves[s.dealt % kLeaves].update(s.block, s.filled);
    std::uint8_t digest[32];
    for (Blake2s& leaf : s.leaves) {
        leaf.finish(digest);
        s.root.update(digest, sizeof digest);
    }
    std::array<std::uint8_t, 32> out{};
    s.root.finish(out.data());
    return out;
}

} // namespace kesra::crypto
