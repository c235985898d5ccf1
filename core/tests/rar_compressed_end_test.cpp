// Where encrypted RAR 5 compressed data ends: the walk over its blocks' headers reads and decrypts
// 64 KiB at a time through the scanner, each window chained from the AES block before it, so a
// block header beyond the first window must decrypt as it was written.
#include "archive/rar/plain_view.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "kesra/crypto.hpp"
#include "support/file_bytes.hpp"
#include "util/fd.hpp"

using namespace kesra;

namespace {

struct CompressedBlock {
    std::uint32_t size;
    bool last;
    bool check_intact = true;
};

// The blocks' headers (flags, check byte, a 3-byte size) each followed by its payload, padded to
// whole AES blocks with `padding` zero bytes more.
std::vector<std::uint8_t> compressed_data(const std::vector<CompressedBlock>& blocks, std::size_t padding) {
    std::vector<std::uint8_t> out;
    unsigned seed = 1;
    for (const CompressedBlock& b : blocks) {
        const std::uint8_t flags = static_cast<std::uint8_t>((2u << 3) | (b.last ? 0x40u : 0u));
        const std::uint8_t check = static_cast<std::uint8_t>(0x5A ^ flags ^ b.size ^ (b.size >> 8) ^ (b.size >> 16));
        out.push_back(flags);
        out.push_back(b.check_intact ? check : static_cast<std::uint8_t>(check ^ 1));
        for (int i = 0; i < 3; ++i)
            out.push_back(static_cast<std::uint8_t>(b.size >> (8 * i)));
        const std::string payload = test::random_bytes(b.size, seed++);
        out.insert(out.end(), payload.begin(), payload.end());
    }
    out.resize((out.size() + 15) / 16 * 16 + padding);
    return out;
}

} // namespace

TEST(RarCompressedEnd, BlocksAreFollowedAcrossReadWindowsToTheLastOne) {
    const std::array<std::uint8_t, 32> key{1, 2, 3, 4, 5, 6, 7, 8};
    const std::array<std::uint8_t, 16> iv{9, 8, 7, 6, 5, 4, 3, 2, 1};
    struct Case {
        const char* what;
        std::vector<CompressedBlock> blocks;
        std::optional<std::uint64_t> end;
    };
    const Case cases[] = {
        {"one window", {{100, false}, {10, true}}, 105 + 15},
        // The second header starts past the first 64 KiB, in a window chained from the one before.
        {"second header in the next window", {{70000, false}, {10, true}}, 70005 + 15},
        {"headers in three windows", {{70000, false}, {70000, false}, {3, true}}, 2 * 70005 + 8},
        {"a header beyond the first window damaged", {{70000, false}, {10, true, false}}, std::nullopt},
        {"no last block", {{70000, false}, {10, false}}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> plain = compressed_data(c.blocks, 32);
        std::vector<std::uint8_t> file(std::begin(rar::kRar5Signature), std::end(rar::kRar5Signature));
        std::vector<std::uint8_t> encrypted(plain.size());
        ASSERT_TRUE(crypto::aes256_cbc_encrypt(key, iv, plain, encrypted).ok());
        file.insert(file.end(), encrypted.begin(), encrypted.end());

        util::UniqueFd fd(::memfd_create("rar", MFD_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        ASSERT_TRUE(util::pwrite_full(fd.get(), file, 0).ok());
        auto scanner = rar::HeaderScanner::open(fd.get(), 0, file.size(), nullptr);
        ASSERT_TRUE(scanner.ok()) << scanner.error().message();
        auto cipher = crypto::AesCbcDecrypt::create(key);
        ASSERT_TRUE(cipher.ok());

        auto end = rar::rar5_compressed_end(**scanner, 8, encrypted.size(), *cipher, iv);
        ASSERT_TRUE(end.ok()) << c.what << ": " << end.error().message();
        EXPECT_EQ(*end, c.end) << c.what;
    }
}
