// The stream decoders that ZIP entries and 7z coders share, each pulling its input from a
// ByteSource and never allocating by a size read from the archive beyond fixed memory limits.
// Not here: which archive method number means which decoder (each format's reader knows its own).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "archive/codecs/inflate.hpp"
#include "kesra/result.hpp"

namespace kesra::codecs {

// The (decrypted) compressed bytes of one stream.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The next buffered bytes; empty only at the end of the stream's data.
    virtual Result<std::span<const std::uint8_t>> peek() = 0;
    virtual void consume(std::size_t n) = 0;
};

class Decoder {
public:
    virtual ~Decoder() = default;
    // Produces up to out.size() bytes (at least one unless the stream ended). A damaged stream gives
    // CorruptArchive without an entry name; the caller adds it.
    virtual Result<std::size_t> decode(ByteSource& src, std::span<std::uint8_t> out) = 0;
    bool finished() const { return finished_; }

protected:
    bool finished_ = false;
};

// Most memory a decoder may take for its dictionary or window.
inline constexpr std::uint64_t kDecoderMemoryLimit = 1ull << 30;

std::unique_ptr<Decoder> make_store_decoder();
// Raw Deflate, without a zlib or gzip wrapper; igzip unless zlib is asked for.
std::unique_ptr<Decoder> make_inflate_decoder(Inflater::Engine engine = Inflater::Engine::igzip);
// Deflate64 ("enhanced deflate"): Deflate with a 64 KiB window, length code 285 meaning 3 + 16
// extra bits, and distance codes 30 and 31. No library decodes it, so this is ours.
std::unique_ptr<Decoder> make_deflate64_decoder();
std::unique_ptr<Decoder> make_bzip2_decoder();
// LZMA as ZIP frames it: a 2-byte version and a 2-byte properties size (5) before the properties.
// `end_marker` says the stream ends with its end mark rather than at `uncompressed_size`, which
// also bounds the dictionary, since no valid stream refers further back than its own output.
std::unique_ptr<Decoder> make_lzma_decoder(bool end_marker, std::uint64_t uncompressed_size);
// .xz streams.
std::unique_ptr<Decoder> make_xz_decoder();
std::unique_ptr<Decoder> make_zstd_decoder();
// PPMd variant I revision 1 (archive/ppmd/ppmd_i.cpp) as ZIP frames it (a 2-byte header of order,
// model size and restoration method). The stream has no length of its own: the decoder stops at
// `uncompressed_size`.
std::unique_ptr<Decoder> make_ppmd_i_decoder(std::uint64_t uncompressed_size);

CoreError damaged(std::string message);

} // namespace kesra::codecs
