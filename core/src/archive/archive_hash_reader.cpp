/*
 * Serves reads of an archive at given offsets and feeds a SHA-256 along the way, so whoever parses
 * the file also hashes it. read_at moves hashed_upto_, the end of the hashed prefix, forward;
 * finish reads from there to the end and closes the digest. Reads may come in any order before
 * finish, which is called once.
 */
#include "archive/archive_hash_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace kesra::archive {

Result<std::shared_ptr<ArchiveHashReader>> ArchiveHashReader::open(const std::filesystem::path& path) {
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return CoreError::io_errno(errno);
    return std::make_shared<ArchiveHashReader>(std::move(fd));
}

Result<std::size_t> ArchiveHashReader::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    KESRA_TRY_ASSIGN(k, util::pread_full(fd_.get(), out, offset));
    // Bytes before hashed_upto were hashed already; bytes after a gap wait for a later read.
    if (!finished_ && hashed_upto_ >= offset && hashed_upto_ < offset + k) {
        // With hashed_upto_ at 100, a read at 80 that returns 50 bytes skips 20, hashes 30 and
        // moves the mark to 130.
        const auto skip = static_cast<std::size_t>(hashed_upto_ - offset);
        sha_.update({out.data() + skip, k - skip});
        hashed_upto_ = offset + k;
    }
    return k;
}

Result<std::uint64_t> ArchiveHashReader::size() {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
        return CoreError::io_errno(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

Result<std::array<std::uint8_t, 32>> ArchiveHashReader::finish(std::span<std::uint8_t> buffer, JobReporter& reporter,
                                                               const CancelFlag& cancel) {
    reporter.set_phase(JobPhase::hash);
    KESRA_TRY_ASSIGN(length, size());
    // A file now shorter than the hashed prefix gives a total of 0 instead of wrapping around.
    reporter.set_total(length > hashed_upto_ ? length - hashed_upto_ : 0);
    // Each read starts where the hash stands, so read_at hashes all of it.
    for (std::uint64_t at = hashed_upto_;;) {
        if (cancel.load(std::memory_order_relaxed))
            return CoreError::cancelled();
        KESRA_TRY_ASSIGN(n, read_at(at, buffer));
        if (n == 0)
            break;
        at += n;
        reporter.advance(n);
    }
    finished_ = true;
    return sha_.finish();
}

} // namespace kesra::archive
