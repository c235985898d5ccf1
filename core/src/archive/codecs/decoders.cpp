/*
 * Decodes one stored, Deflate, BZip2, LZMA, xz or Zstandard stream into the caller's buffer, a
 * piece per call. Each library decoder wraps one step of its library in a lambda, and pump()
 * drives it: peek at the source, step, consume what the step used, and stop once output is ready.
 * The library's state stays in the decoder between calls, so one decoder must be given one source,
 * in stream order. Failures come out as damage, as memory beyond the limit or, when a library
 * cannot start, as an internal error.
 */
#include "archive/codecs/decoders.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "archive/codecs/inflate.hpp"
#include "util/byte_order.hpp"
#include "util/fuzz_costs.hpp"

namespace kesra::codecs {

CoreError damaged(std::string message) {
    return CoreError::corrupt_archive(ArchiveIssue{IssueReason::damaged, std::nullopt, std::move(message), nullptr});
}

namespace {

// The most an xz or LZMA dictionary may take.
std::uint64_t memory_limit() { return fuzz_costs::pick<std::uint64_t>(kDecoderMemoryLimit, 16u << 20); }

// Kept apart from damaged(): the stream may be intact and only ask for more memory than we grant,
// so the archive counts as unsupported, not corrupt.
CoreError memory_refused(std::string_view what) {
    return CoreError::unsupported_archive(
        ArchiveIssue{IssueReason::memory, std::nullopt, std::string(what) + " needs more memory than allowed", nullptr});
}

class StoreDecoder final : public Decoder {
public:
    Result<std::size_t> decode(ByteSource& src, std::span<std::uint8_t> out) override {
        KESRA_TRY_ASSIGN(in, src.peek());
        // The end shows only when the source runs dry, so the call after the last byte returns 0
        // and sets finished_.
        if (in.empty()) {
            finished_ = true;
            return std::size_t{0};
        }
        const std::size_t n = std::min(in.size(), out.size());
        std::memcpy(out.data(), in.data(), n);
        src.consume(n);
        return n;
    }
};

// The loop every library decoder shares: feed what the source has, stop at output, at the end of the
// stream, or with an error once the source is empty and nothing moves.
template <class Step> Result<std::size_t> pump(ByteSource& src, std::span<std::uint8_t> out, bool& finished, Step step) {
    std::size_t produced = 0;
    // Goes round again while nothing is produced, even if all input was used: a decoder may take
    // in a lot before its first byte comes out, as BZip2 does with a whole block, and 0 would read
    // as the end.
    while (produced < out.size()) {
        KESRA_TRY_ASSIGN(in, src.peek());
        std::size_t used = 0, made = 0;
        KESRA_TRY_ASSIGN(ended, step(in, out.subspan(produced), used, made));
        src.consume(used);
        produced += made;
        if (ended) {
            finished = true;
            return produced;
        }
        if (made == 0 && used == 0) {
            // A stall after some output is not an error yet. If it lasts, the next call meets it
            // with produced at 0 and reports it then, so the good bytes reach the caller first.
            if (produced > 0)
                return produced;
            return damaged(in.empty() ? "compressed data ends early" : "compressed data does not decode");
        }
        // Hands over what there is before asking the source for more. Output the library still
        // holds is not lost, since the next call steps again even if peek() is then empty.
        if (produced > 0 && used == in.size())
            return produced;
    }
    return produced;
}

class InflateDecoder final : public Decoder {
public:
    explicit InflateDecoder(Inflater::Engine engine) : inflater_(Inflater::Wrapper::raw, engine) {}
    Result<std::size_t> decode(ByteSource& src, std::span<std::uint8_t> out) override {
        if (!inflater_.ready())
            return memory_refused("Deflate");
        return pump(src, out, finished_, [&](std::span<const std::uint8_t> in, std::span<std::uint8_t> o,
                                              std::size_t& used, std::size_t& made) -> Result<bool> {
            const Inflater::Step step = inflater_.run(in, o);
            used = step.used;
            made = step.made;
            if (step.memory)
                return memory_refused("Deflate");
            if (step.error)
                return damaged("bad Deflate data: " + *step.error);
            return step.end;
        });
    }

private:
    Inflater inflater_;
};

class Bzip2Decoder final : public Decoder {
public:
    Bzip2Decoder() { ok_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK; }
    ~Bzip2Decoder() override {
        if (ok_)
            BZ2_bzDecompressEnd(&s_);
    }
    Result<std::size_t> decode(ByteSource& src, std::span<std::uint8_t> out) override {
        if (!ok_)
            return CoreError::internal("libbz2 could not start");
        return pump(src, out, finished_, [&](std::span<const std::uint8_t> in, std::span<std::uint8_t> o,
                                              std::size_t& used, std::size_t& made) -> Result<bool> {
            static char none = 0;
            // An empty span may carry a null pointer, so the library gets a real address instead;
            // with avail_in at 0 it reads nothing there.
            s_.next_in = in.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(in.data()));
            // The library's counters are 32-bit, so a span of exactly 4 GiB would be cut to 0
            // without this cap. Input beyond it stays in the source for the next turn of pump().
            s_.avail_in = static_cast<unsigned>(std::min<std::size_t>(in.size(), 1u << 30));
            s_.next_out = reinterpret_cast<char*>(o.data());
            s_.avail_out = static_cast<unsigned>(std::min<std::size_t>(o.size(), 1u << 30));
            const unsigned in0 = s_.avail_in, out0 = s_.avail_out;
            const int r = BZ2_bzDecompress(&s_);
            used = in0 - s_.avail_in;
            made = out0 - s_.avail_out;
            if (r == BZ_STREAM_END)
                return true;
            if (r == BZ_OK)
                return false;
            if (r == BZ_MEM_ERROR)
                return memory_refused("BZip2");
            return damaged("bad BZip2 data");
        });
    }

private:
    // libbz2 keeps a pointer back to this struct and checks it on each call, so the struct must
    // stay where it was initialised.
    bz_stream s_{};
    bool ok_ = false;
};

// liblzma for LZMA with the 4-byte ZIP header before the properties, fed to the .lzma "alone"
// decoder with a made-up header, and for .xz streams.
class LzmaDecoder final : public Decoder {
public:
    LzmaDecoder(bool xz, bool end_marker, std::uint64_t size) : xz_(xz), end_marker_(end_marker), size_(size) {}
    // lzma_end() does nothing for a stream that was only set to LZMA_STREAM_INIT, so no flag is
    // needed for a decoder that never started.
    ~LzmaDecoder() override { lzma_end(&s_); }

    Result<std::size_t> decode(ByteSource& src, std::span<std::uint8_t> out) override {
        if (!started_)
            KESRA_TRY(start(src));
        return pump(src, out, finished_, [&](std::span<const std::uint8_t> in, std::span<std::uint8_t> o,
                                              std::size_t& used, std::size_t& made) -> Result<bool> {
            s_.next_in = in.data();
            s_.avail_in = in.size();
            s_.next_out = o.data();
            s_.avail_out = o.size();
            // LZMA_FINISH tells liblzma that no input will follow and cannot be taken back, which
            // relies on peek() being empty only at the end.
            const lzma_ret r = lzma_code(&s_, in.empty() ? LZMA_FINISH : LZMA_RUN);
            used = in.size() - s_.avail_in;
            made = o.size() - s_.avail_out;
            if (r == LZMA_STREAM_END)
                return true;
            // LZMA_BUF_ERROR only says that no progress was possible, so it goes back as an idle
            // step and pump() decides whether the data ended early.
            if (r == LZMA_OK || r == LZMA_BUF_ERROR)
                return false;
            if (r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR)
                return memory_refused(xz_ ? "xz" : "LZMA");
            return damaged(xz_ ? "bad xz data" : "bad LZMA data");
        });
    }

private:
    Status start(ByteSource& src) {
        // Set before anything can fail, so that start() runs once: header bytes it has consumed
        // cannot be read again.
        started_ = true;
        if (xz_) {
            if (lzma_stream_decoder(&s_, memory_limit(), 0) != LZMA_OK)
                return CoreError::internal("liblzma could not start");
            return ok_status();
        }
        // Version (2 bytes), properties size (2 bytes, 5), then the 5 properties bytes.
        std::array<std::uint8_t, 9> head{};
        std::size_t got = 0;
        while (got < head.size()) {
            KESRA_TRY_ASSIGN(in, src.peek());
            if (in.empty())
                return damaged("LZMA header cut short");
            const std::size_t n = std::min(in.size(), head.size() - got);
            std::memcpy(head.data() + got, in.data(), n);
            src.consume(n);
            got += n;
        }
        if (util::le16(head.data() + 2) != 5)
            return damaged("bad LZMA properties");
        // The .lzma header: one properties byte, the dictionary size in 4 bytes and the
        // uncompressed size in 8, both little-endian.
        std::array<std::uint8_t, 13> alone{};
        std::memcpy(alone.data(), head.data() + 4, 5);
        // A stream never reaches further back than its own output, so the declared size bounds the
        // dictionary the decoder allocates.
        std::uint64_t dict = util::le32(alone.data() + 1);
        // The floor of 4096 is LZMA's smallest dictionary. A header asking for 64 MiB gets
        // 1,000,000 when size_ is 1,000,000, and 4096 when size_ is 100. The result never exceeds
        // the 32-bit value read, so the cast below loses nothing.
        dict = std::min<std::uint64_t>(dict, std::max<std::uint64_t>(size_, 4096));
        util::put_le32(alone.data() + 1, static_cast<std::uint32_t>(dict));
        // All ones means an unknown size in this header, so liblzma then reads on to the end mark;
        // otherwise it stops at size_ bytes.
        util::put_le64(alone.data() + 5, end_marker_ ? std::numeric_limits<std::uint64_t>::max() : size_);
        if (lzma_alone_decoder(&s_, memory_limit()) != LZMA_OK)
            return CoreError::internal("liblzma could not start");
        std::uint8_t sink[1];
        // `alone` and `sink` are locals, so these pointers serve this one call; decode() sets all
        // four fields anew before its next lzma_code().
        s_.next_in = alone.data();
        s_.avail_in = alone.size();
        s_.next_out = sink;
        s_.avail_out = 1; // liblzma does nothing at all without room for output
        const lzma_ret r = lzma_code(&s_, LZMA_RUN);
        if (r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR)
            return memory_refused("LZMA");
        // The header alone yields no output: the range decoder needs stream bytes first.
        if ((r != LZMA_OK && r != LZMA_BUF_ERROR) || s_.avail_in != 0 || s_.avail_out != 1)
            return damaged("bad LZMA properties");
        return ok_status();
    }

    lzma_stream s_ = LZMA_STREAM_INIT;
    bool xz_;
    bool started_ = false;
    bool end_marker_;
    std::uint64_t size_;
};

class ZstdDecoder final : public Decoder {
public:
    ZstdDecoder() : d_(ZSTD_createDCtx()) {
        // A limit of 30 allows windows up to 2^30 bytes, the same as kDecoderMemoryLimit. A frame
        // that asks for more fails with windowTooLarge, which decode() reports as a memory
        // refusal.
        if (d_)
            ZSTD_DCtx_setParameter(d_, ZSTD_d_windowLogMax, fuzz_costs::pick(30, 24));
    }
    ~ZstdDecoder() override { ZSTD_freeDCtx(d_); }
    Result<std::size_t> decode(ByteSource& src, std::span<std::uint8_t> out) override {
        if (!d_)
            return CoreError::internal("libzstd could not start");
        return pump(src, out, finished_, [&](std::span<const std::uint8_t> in, std::span<std::uint8_t> o,
                                              std::size_t& used, std::size_t& made) -> Result<bool> {
            ZSTD_inBuffer ib{in.data(), in.size(), 0};
            ZSTD_outBuffer ob{o.data(), o.size(), 0};
            const std::size_t r = ZSTD_decompressStream(d_, &ob, &ib);
            used = ib.pos;
            made = ob.pos;
            if (ZSTD_isError(r)) {
                if (ZSTD_getErrorCode(r) == ZSTD_error_frameParameter_windowTooLarge)
                    return memory_refused("Zstandard");
                return damaged(std::string("bad Zstandard data: ") + ZSTD_getErrorName(r));
            }
            return r == 0; // the frame is complete and flushed
        });
    }

private:
    ZSTD_DCtx* d_;
};

} // namespace

std::unique_ptr<Decoder> make_store_decoder() { return std::make_unique<StoreDecoder>(); }
std::unique_ptr<Decoder> make_inflate_decoder(Inflater::Engine engine) {
    return std::make_unique<InflateDecoder>(engine);
}
std::unique_ptr<Decoder> make_bzip2_decoder() { return std::make_unique<Bzip2Decoder>(); }
std::unique_ptr<Decoder> make_lzma_decoder(bool end_marker, std::uint64_t uncompressed_size) {
    return std::make_unique<LzmaDecoder>(false, end_marker, uncompressed_size);
}
// An .xz stream carries its own sizes and end, so the marker flag and size passed here go unused.
std::unique_ptr<Decoder> make_xz_decoder() { return std::make_unique<LzmaDecoder>(true, false, 0); }
std::unique_ptr<Decoder> make_zstd_decoder() { return std::make_unique<ZstdDecoder>(); }

} // namespace kesra::codecs
