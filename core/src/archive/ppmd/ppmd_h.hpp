// PPMd variant H as the 7z method PPMD (03 04 01) stores it: the context model with its own
// sub-allocator, driven by 7z's range decoder. Encoder and decoder must build the same model in the
// same memory, so the sub-allocator's placement and its restarts are part of the format. Not for:
// PPMd variant I (ZIP's method 98, ppmd_i.cpp behind codecs/decoders.hpp), or RAR's variant H with
// its other range coder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "archive/sevenz/coders.hpp"
#include "kesra/result.hpp"

namespace kesra::sevenz::detail {

struct PpmdProps {
    unsigned order = 0;       // 2..64
    std::uint32_t memory = 0; // the model's size in bytes
};

// The 5 property bytes: the order, then the model size as 32 bits little-endian. Damage for a
// wrong length or values outside what the method allows.
Result<PpmdProps> ppmd_props(std::span<const std::uint8_t> props);

class PpmdDecoder {
public:
    // Refuses (UNSUPPORTED_ARCHIVE, memory) a model larger than `memory_limit` before allocating it.
    static Result<std::unique_ptr<PpmdDecoder>> create(const PpmdProps& props, std::uint64_t memory_limit);
    ~PpmdDecoder();
    PpmdDecoder(const PpmdDecoder&) = delete;
    PpmdDecoder& operator=(const PpmdDecoder&) = delete;

    // Fills `out` with the next decoded bytes, pulling coded bytes from `in`. The end mark, or
    // coded data that ends or breaks off, before `out` is full is damage: callers ask only for
    // bytes the stream declares.
    Result<std::size_t> decode(Stream& in, std::span<std::uint8_t> out);

    struct Model;

private:
    PpmdDecoder();
    std::unique_ptr<Model> model_;
};

} // namespace kesra::sevenz::detail
