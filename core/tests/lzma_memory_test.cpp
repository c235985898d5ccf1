// liblzma's memory from LzmaMemory: blocks of several MiB on mappings of their own aligned for huge
// pages, every block writable whole, sizes that overflow refused, and a stream whose matches reach
// MiB back decoding as encoded.
#include "archive/codecs/lzma_memory.hpp"

#include <gtest/gtest.h>

#include <lzma.h>

#include <cstdint>
#include <cstring>
#include <vector>

using kesra::codecs::LzmaMemory;

namespace {

std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint64_t seed) {
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        b = static_cast<std::uint8_t>(seed >> 56);
    }
    return out;
}

} // namespace

TEST(LzmaMemory, LargeBlocksAreAlignedEveryBlockIsWritableAndOverflowsAreRefused) {
    LzmaMemory memory;
    const lzma_allocator* a = memory.allocator();
    struct Case {
        std::size_t nmemb, size;
        bool huge;
    };
    for (const Case c : {Case{1, 100, false}, Case{1, LzmaMemory::kHugeFrom - 1, false},
                         Case{1, LzmaMemory::kHugeFrom, true}, Case{3, (5u << 20) + 7, true}, Case{1, 0, false}}) {
        auto* p = static_cast<std::uint8_t*>(a->alloc(a->opaque, c.nmemb, c.size));
        ASSERT_NE(p, nullptr) << c.size;
        const std::size_t bytes = c.nmemb * c.size;
        if (c.huge) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % LzmaMemory::kHugeFrom, 0u) << bytes;
        }
        if (bytes > 0) {
            // Every byte is there to be written.
            std::memset(p, 0xA5, bytes);
            EXPECT_EQ(p[bytes - 1], 0xA5);
        }
        a->free(a->opaque, p);
    }
    a->free(a->opaque, nullptr);
    EXPECT_EQ(a->alloc(a->opaque, SIZE_MAX / 2, 3), nullptr);
    EXPECT_EQ(a->alloc(a->opaque, 1, SIZE_MAX - 4096), nullptr);
}

TEST(LzmaMemory, AStreamWithFarMatchesDecodesThroughIt) {
    // A 1.5 MiB random block four times over: every repeat is a match 1.5 MiB back, in a dictionary
    // of 8 MiB that lies on the large blocks' path.
    const std::vector<std::uint8_t> block = random_bytes(3u << 19, 7);
    std::vector<std::uint8_t> input;
    for (int i = 0; i < 4; ++i)
        input.insert(input.end(), block.begin(), block.end());
    lzma_options_lzma opt{};
    ASSERT_FALSE(lzma_lzma_preset(&opt, 6));
    opt.dict_size = 8u << 20;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::vector<std::uint8_t> packed(input.size() + (1u << 20));
    std::size_t packed_size = 0;
    ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, input.data(), input.size(), packed.data(), &packed_size,
                                     packed.size()),
              LZMA_OK);
    ASSERT_LT(packed_size, block.size() * 2); // the repeats were found as matches

    LzmaMemory memory;
    std::vector<std::uint8_t> output(input.size());
    {
        lzma_stream strm = LZMA_STREAM_INIT;
        strm.allocator = memory.allocator();
        ASSERT_EQ(lzma_raw_decoder(&strm, filters), LZMA_OK);
        strm.next_in = packed.data();
        strm.avail_in = packed_size;
        // Out in pieces, as the reader takes it.
        std::size_t done = 0;
        lzma_ret r = LZMA_OK;
        while (r == LZMA_OK && done < output.size()) {
            strm.next_out = output.data() + done;
            strm.avail_out = std::min<std::size_t>(output.size() - done, 100000);
            const std::size_t room = strm.avail_out;
            r = lzma_code(&strm, LZMA_RUN);
            done += room - strm.avail_out;
        }
        EXPECT_EQ(done, output.size());
        lzma_end(&strm);
    }
    EXPECT_EQ(output, input);
}
