/*
 * Wipes memory through explicit_bzero, which the compiler may not drop as a dead store, and
 * compares equal-length spans without stopping at the first difference.
 */
#include "kesra/secret.hpp"

#include <string.h>

namespace kesra {

void secure_wipe(void* p, std::size_t n) noexcept {
    if (p && n)
        explicit_bzero(p, n);
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
    if (a.size() != b.size())
        return false;
    volatile std::uint8_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
    return diff == 0;
}

} // namespace kesra
