/*
 * Derives a short identity for an archive from its size and its two ends, without reading the
 * whole file. The SHA-256 runs over a 13-byte prefix, then the first and last span of at most 64
 * KiB, so a change in the middle that keeps the size leaves the result the same. The span, the
 * prefix and the order of updates all shape the value, and changing one makes earlier fingerprints
 * stop matching.
 */
#include "kesra/archive_fingerprint.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "util/fd.hpp"
#include "kesra/crypto.hpp"

namespace kesra {
namespace {

constexpr std::uint64_t kSpan = 65536;

// Reads exactly out.size() bytes at `offset`; a file that ends first is an I/O error.
Status read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
    KESRA_TRY_ASSIGN(got, util::pread_full(fd, out, offset));
    if (got < out.size())
        return CoreError::io(IoError::other(IoError::Kind::UnexpectedEof, "failed to fill whole buffer"));
    return ok_status();
}

} // namespace

Result<std::string> archive_fingerprint(const std::filesystem::path& path) {
    const util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return CoreError::io_errno(errno);
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0)
        return CoreError::io_errno(errno);
    const auto size = static_cast<std::uint64_t>(end);

    crypto::Sha256 hash;
    std::array<std::uint8_t, 13> prefix{'K', 'R', 'F', 'P', '1'};
    for (std::size_t i = 0; i < 8; ++i)
        prefix[5 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    hash.update(prefix);

    // The two reads overlap below 128 KiB: 100000 bytes hash 0 to 65535, then 34464 to 99999.
    const std::uint64_t span = std::min(size, kSpan);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(span));
    KESRA_TRY(read_exact_at(fd.get(), 0, buf));
    hash.update(buf);
    KESRA_TRY(read_exact_at(fd.get(), size - span, buf));
    hash.update(buf);
    return hash.finish_hex();
}

} // namespace kesra
