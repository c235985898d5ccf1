// The decompressors behind the ZIP reader, one per method, all pulling their input from a ByteSource
// and never allocating by a size read from the archive beyond fixed memory limits.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "kesra/result.hpp"

namespace kesra::zip::detail {

// The (decrypted) compressed bytes of one entry.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The next buffered bytes; empty only at the end of the entry's data.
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

// nullptr for a method we do not decode. `uncompressed_size` is the declared size (it bounds the LZMA
// dictionary, since no valid stream refers further back than its own output).
std::unique_ptr<Decoder> make_decoder(std::uint16_t method, std::uint16_t flags, std::uint64_t uncompressed_size);

CoreError damaged(std::string message);

} // namespace kesra::zip::detail
