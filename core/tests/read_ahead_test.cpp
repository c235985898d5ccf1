// A decoder run ahead of its reader: the reader gets the decoder's bytes, end, error or exception
// in the order reading the decoder itself gives them, however the reads and the decoder's pieces
// are cut; the decoder runs on a thread of its own and never more than the ring's chunks ahead;
// notes come back on the reader's thread in order; going away mid-stream stops the decoder.
#include "util/read_ahead.hpp"

#include <atomic>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.hpp"

namespace {

using kesra::CoreError;
using kesra::Result;
using kesra::util::ReadAhead;

constexpr std::size_t kRing = ReadAhead::kChunks * ReadAhead::kChunkBytes;

std::uint8_t byte_at(std::uint64_t i) {
    return static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
}

// A decoder of `total` patterned bytes in pieces of at most `piece`, then `last`: the end (nullopt),
// an error, or an exception.
struct Decoder {
    enum class Last { end, error, exception };
    Decoder(std::uint64_t t, std::size_t p, Last l = Last::end) : total(t), piece(p), last(l) {}

    std::uint64_t total;
    std::size_t piece;
    Last last;
    std::atomic<std::uint64_t> made{0};
    std::atomic<int> calls_after_last{0};
    std::thread::id thread;

    Result<std::size_t> operator()(std::span<std::uint8_t> out) {
        thread = std::this_thread::get_id();
        const std::uint64_t at = made.load();
        if (at == total) {
            if (calls_after_last.fetch_add(1) > 0 && last != Last::end)
                ADD_FAILURE() << "the decoder was called again after its error";
            if (last == Last::error)
                return CoreError::corrupt_archive({});
            if (last == Last::exception)
                throw std::runtime_error("decoder broke");
            return std::size_t{0};
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({total - at, piece, out.size()}));
        for (std::size_t i = 0; i < n; ++i)
            out[i] = byte_at(at + i);
        made.store(at + n);
        return n;
    }
};

ReadAhead::Produce through(Decoder& d) {
    return [&d](std::span<std::uint8_t> out) { return d(out); };
}

// Reads everything in reads of `size`, checking the bytes: how many came and how it ended.
struct Drained {
    std::uint64_t bytes = 0;
    std::optional<CoreError> error;
};
Drained drain(ReadAhead& ahead, std::size_t size) {
    std::vector<std::uint8_t> buf(size);
    Drained d;
    for (;;) {
        auto n = ahead.read(buf);
        if (!n.ok()) {
            d.error = std::move(n).error();
            return d;
        }
        if (*n == 0)
            return d;
        for (std::size_t i = 0; i < *n; ++i)
            if (buf[i] != byte_at(d.bytes + i)) {
                ADD_FAILURE() << "byte " << d.bytes + i << " differs";
                return d;
            }
        d.bytes += *n;
    }
}

TEST(ReadAhead, BytesAndTheEndComeAsTheDecoderGaveThemWhateverTheCuts) {
    struct Case {
        std::uint64_t total;
        std::size_t piece;
        std::size_t read;
    };
    const Case cases[] = {
        {0, 1000, 4096},
        {1, 1, 1},
        {ReadAhead::kChunkBytes, ReadAhead::kChunkBytes, ReadAhead::kChunkBytes},
        {3 * kRing + 12345, 70001, 999},
        {kRing + 1, 1 << 20, 1 << 20},
    };
    for (const Case& c : cases) {
        Decoder d{c.total, c.piece};
        ReadAhead ahead(through(d));
        const Drained got = drain(ahead, c.read);
        EXPECT_EQ(got.bytes, c.total) << c.total << "/" << c.piece << "/" << c.read;
        EXPECT_FALSE(got.error);
        // The end stays the end.
        std::uint8_t one = 0;
        EXPECT_EQ(ahead.read(std::span<std::uint8_t>(&one, 1)).value(), 0u);
        EXPECT_NE(d.thread, std::this_thread::get_id()); // decoded on a thread of its own
    }
}

TEST(ReadAhead, AnErrorOrExceptionComesAfterTheBytesBeforeIt) {
    for (const std::uint64_t total : {std::uint64_t{0}, std::uint64_t{5000}, std::uint64_t{kRing + 777}}) {
        Decoder failing{total, 4096, Decoder::Last::error};
        ReadAhead ahead(through(failing));
        const Drained got = drain(ahead, 3000);
        EXPECT_EQ(got.bytes, total);
        ASSERT_TRUE(got.error);
        EXPECT_EQ(got.error->code(), kesra::ErrorCode::CorruptArchive);
        // Asked again, the same error, without calling the decoder again.
        std::uint8_t one = 0;
        EXPECT_FALSE(ahead.read(std::span<std::uint8_t>(&one, 1)).ok());

        Decoder throwing{total, 4096, Decoder::Last::exception};
        ReadAhead thrown(through(throwing));
        std::vector<std::uint8_t> buf(1 << 16);
        std::uint64_t before = 0;
        EXPECT_THROW(
            {
                for (;;) {
                    const std::size_t n = thrown.read(buf).value();
                    ASSERT_NE(n, 0u) << "the end came in place of the exception";
                    before += n;
                }
            },
            std::runtime_error);
        EXPECT_EQ(before, total);
    }
}

TEST(ReadAhead, TheDecoderRunsNoFurtherAheadThanTheRing) {
    Decoder d{20 * kRing, 1 << 20};
    ReadAhead ahead(through(d));
    ASSERT_TRUE(kesra::test::eventually([&] { return d.made.load() == kRing; }));
    std::vector<std::uint8_t> buf(ReadAhead::kChunkBytes);
    std::uint64_t read = 0;
    for (int i = 0; i < 3; ++i) {
        read += ahead.read(buf).value();
        // The chunk read is given back only when the next read moves past it.
        EXPECT_LE(d.made.load(), kRing + read);
    }
    ASSERT_TRUE(kesra::test::eventually([&] { return d.made.load() == kRing + 2 * ReadAhead::kChunkBytes; }));
    EXPECT_LE(d.made.load(), kRing + read);
}

TEST(ReadAhead, GoingAwayMidStreamStopsTheDecoder) {
    for (const int reads : {0, 1, 40}) {
        Decoder d{1000 * kRing, 1 << 16};
        {
            ReadAhead ahead(through(d));
            std::vector<std::uint8_t> buf(100000);
            for (int i = 0; i < reads; ++i)
                ASSERT_GT(ahead.read(buf).value(), 0u);
        }
        const std::uint64_t at_end = d.made.load();
        EXPECT_LE(at_end, kRing + static_cast<std::uint64_t>(reads) * 100000 + ReadAhead::kChunkBytes);
        EXPECT_EQ(d.made.load(), at_end); // nothing runs after it went
    }
}

TEST(ReadAhead, NotesComeBackOnTheReadersThreadInOrder) {
    Decoder d{5 * kRing + 3, 50000};
    std::uint64_t taken = 0;
    std::vector<std::uint64_t> reached;
    std::vector<std::thread::id> reached_on;
    ReadAhead ahead(through(d), ReadAhead::Notes{[&] { return ++taken; },
                                                 [&](std::uint64_t n) {
                                                     reached.push_back(n);
                                                     reached_on.push_back(std::this_thread::get_id());
                                                 }});
    const Drained got = drain(ahead, 12345);
    EXPECT_EQ(got.bytes, d.total);
    std::vector<std::uint64_t> want(taken);
    std::iota(want.begin(), want.end(), 1);
    EXPECT_EQ(reached, want); // every chunk's note, the last (the end's) included
    for (const auto& id : reached_on)
        EXPECT_EQ(id, std::this_thread::get_id());
}

} // namespace
