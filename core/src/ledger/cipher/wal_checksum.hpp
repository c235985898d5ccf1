// SQLite's WAL checksum: two running 32-bit sums over pairs of 32-bit words, in the byte order
// the WAL header names. The codec takes it over every page it writes to the log and every frame
// it converts, so a whole page goes through a closed form the vector units can run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kesra::ledger::cipher {

// Moves the sums `s` on over p[0 .. n), n a multiple of 8; the bytes are SQLite's.
void wal_checksum(bool big_endian, const std::uint8_t* p, std::size_t n, std::uint32_t s[2]);

} // namespace kesra::ledger::cipher
