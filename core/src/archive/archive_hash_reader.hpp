// The input through which verification reads an archive: every byte it hands out is fed to a
// SHA-256 the first time the reads reach it in file order, so a front-to-back reader hashes the
// file while it checks it, and the closing pass hashes only what the reader skipped.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "kesra/crypto.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/result.hpp"
#include "kesra/zip.hpp"
#include "util/fd.hpp"

namespace kesra::archive {

// Invariant: hashed_upto() never decreases, and every byte before it was hashed once, in order.
class ArchiveHashReader final : public zip::Input {
public:
    // Opens the file read-only: IO_ERROR.
    static Result<std::shared_ptr<ArchiveHashReader>> open(const std::filesystem::path& path);

    explicit ArchiveHashReader(util::UniqueFd fd) : fd_(std::move(fd)) {}

    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
    Result<std::uint64_t> size() override;

    std::uint64_t hashed_upto() const { return hashed_upto_; }

    // Hashes the rest of the file from hashed_upto() through `buffer`: phase hash, total the
    // bytes left, one advance per read; the cancel flag is read before each read. Returns the
    // digest of the whole file. The reader hashes nothing more afterwards.
    Result<std::array<std::uint8_t, 32>> finish(std::span<std::uint8_t> buffer, JobReporter& reporter,
                                                const CancelFlag& cancel);

private:
    util::UniqueFd fd_;
    std::uint64_t hashed_upto_ = 0;
    bool finished_ = false;
    crypto::Sha256 sha_;
};

} // namespace kesra::archive
