// Buffers handed back after use and taken again before a new one is made, so that a pipeline's
// steady state allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kesra::util {

// The last spare, or a new buffer, at least `size` bytes long.
inline std::vector<std::uint8_t> take_spare(std::vector<std::vector<std::uint8_t>>& spares, std::size_t size) {
    std::vector<std::uint8_t> buffer;
    if (!spares.empty()) {
        buffer = std::move(spares.back());
        spares.pop_back();
    }
    if (buffer.size() < size)
        buffer.resize(size);
    return buffer;
}

} // namespace kesra::util
