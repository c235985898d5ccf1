/*
 * Computes a file's SHA-256 as lowercase hex, reading in chunks so that memory use does not grow
 * with the file. Each round checks for cancellation, reads, hashes and reports progress; a hashing
 * failure comes out at finish_hex.
 */
#include "kesra/file_hash.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "util/fd.hpp"
#include "util/fuzz_costs.hpp"
#include "kesra/crypto.hpp"

namespace kesra {

namespace {
constexpr std::size_t kChunk = 1048576;
}

Result<std::string> file_sha256(const std::filesystem::path& path, JobReporter& reporter,
                                const CancelFlag& cancel) {
    const util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return CoreError::io_errno(errno);

    std::vector<std::uint8_t> buf(fuzz_costs::pick<std::size_t>(kChunk, 64u << 10), 0);
    crypto::Sha256 hash;
    for (;;) {
        // Tested before each read, so a cancel request waits for at most one chunk.
        if (cancel.load(std::memory_order_relaxed))
            return CoreError::cancelled();
        const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0)
            return CoreError::io_errno(errno);
        if (n == 0)
            break;
        const auto got = static_cast<std::size_t>(n);
        hash.update({buf.data(), got});
        reporter.advance(got);
    }
    return hash.finish_hex();
}

} // namespace kesra
