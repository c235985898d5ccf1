// The operating system's random source (getrandom), for keys, salts and passwords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kesra/result.hpp"

namespace kesra {

// Fills the whole buffer from getrandom, retrying interrupted and short reads.
Status os_random_fill(std::span<std::uint8_t> out);

} // namespace kesra
