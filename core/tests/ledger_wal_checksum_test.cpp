// The WAL checksum against SQLite's own loop, word pair by word pair, in both byte orders.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kesra/crypto.hpp"
#include "ledger/cipher/wal_checksum.hpp"

using namespace kesra;
using kesra::ledger::cipher::wal_checksum;

namespace {

// SQLite's walChecksumBytes, written out again.
void sqlite_sums(bool big_endian, const std::uint8_t* p, std::size_t n, std::uint32_t s[2]) {
    std::uint32_t s1 = s[0], s2 = s[1];
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint32_t w[2];
        for (int k = 0; k < 2; ++k) {
            const std::uint8_t* b = p + i + 4 * k;
            w[k] = big_endian
                       ? (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3])
                       : (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0]);
        }
        s1 += w[0] + s2;
        s2 += w[1] + s1;
    }
    s[0] = s1;
    s[1] = s2;
}

} // namespace

TEST(LedgerWalChecksum, IsSqlitesOverPagesHeadersAndOtherLengths) {
    std::vector<std::uint8_t> bytes(4096 + 8);
    ASSERT_TRUE(crypto::random_bytes(bytes).ok());
    std::vector<std::uint8_t> ones(4096, 0xff), zeros(4096, 0);
    struct Case {
        const std::uint8_t* p;
        std::size_t n;
    };
    // A page, the same page off alignment, all bits set (every product wraps), zeros, a frame
    // header and lengths that are not a page.
    const Case cases[] = {{bytes.data(), 4096}, {bytes.data() + 4, 4096}, {ones.data(), 4096},  {zeros.data(), 4096},
                          {bytes.data(), 8},    {bytes.data(), 0},        {bytes.data(), 4088}, {bytes.data(), 4104}};
    const std::uint32_t seeds[][2] = {{0, 0}, {1, 2}, {0xffffffffu, 0xfffffffeu}, {0x9e3779b9u, 0x7f4a7c15u}};
    for (const bool big_endian : {false, true})
        for (const auto& c : cases)
            for (const auto& seed : seeds) {
                std::uint32_t want[2] = {seed[0], seed[1]}, got[2] = {seed[0], seed[1]};
                sqlite_sums(big_endian, c.p, c.n, want);
                wal_checksum(big_endian, c.p, c.n, got);
                EXPECT_EQ(got[0], want[0]) << "length " << c.n << " big-endian " << big_endian;
                EXPECT_EQ(got[1], want[1]) << "length " << c.n << " big-endian " << big_endian;
            }
}
