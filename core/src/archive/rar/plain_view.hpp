// The decrypted view of a RAR archive, the bytes libarchive reads: the signature, then every
// archive header, file record and end record in archive order, headers without encryption
// records, salts or keyed checksums, and data decrypted and cut to its true length (stored data to
// its declared size, RAR 5 compressed data to the end of its last block, found by walking the
// block headers). Folders, links, file copies, service and unknown blocks are left out: nothing of
// them is for libarchive to decode. Every member, given or left out, is queued in archive order for
// the extraction, with the RAR 5 key that keys its checksums.
// The view is made as libarchive reads it, a block at a time, so headers are scanned once more
// than by the checks before extraction, and no list of all members is kept.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "archive/rar/headers.hpp"
#include "archive/rar/keys.hpp"
#include "kesra/crypto.hpp"
#include "kesra/result.hpp"

namespace kesra::rar {

inline constexpr std::size_t kViewChunk = 8192; // libarchive reads the archive through 8 KiB

struct QueuedMember {
    Member member;
    bool given = false;                  // libarchive reads it (a file with its data)
    bool password_checked = false;       // a check value confirmed the password for its data
    std::shared_ptr<const Rar5Key> key5; // of its data, which keys its checksums when they are keyed
};

class PlainView {
public:
    // `keys` is null without a password. Data is read through the scanner.
    PlainView(std::unique_ptr<HeaderScanner> scanner, Keys* keys);

    // The next bytes of the view, at most kViewChunk: their count and where they are, 0 at the end,
    // or the error (kept for error() as well).
    Result<std::span<const std::uint8_t>> read();
    // The view's own error, which libarchive sees only as a failed read.
    const std::optional<CoreError>& error() const { return error_; }

    std::deque<QueuedMember>& queue() { return queue_; }
    // Whether the view has given its last byte.
    bool finished() const { return finished_; }
    std::uint64_t members_seen() const { return members_seen_; }

private:
    Status next_block();
    Status start_data(const Block& block, QueuedMember& queued);
    Status use_key(std::shared_ptr<const void> key, std::span<const std::uint8_t> bytes);
    Result<std::span<const std::uint8_t>> read_data();

    std::unique_ptr<HeaderScanner> scanner_;
    Keys* keys_;
    std::optional<CoreError> error_;
    std::deque<QueuedMember> queue_;
    bool finished_ = false;
    std::uint64_t members_seen_ = 0;

    std::vector<std::uint8_t> literal_; // a header not yet read out
    std::size_t literal_at_ = 0;
    // The data being read out: from `data_at` in the file, `data_left` bytes to give, decrypted
    // under `cipher_` when `decrypting_`, chaining from `iv_`.
    std::uint64_t data_at_ = 0;
    std::uint64_t data_left_ = 0;
    bool decrypting_ = false;
    std::array<std::uint8_t, 16> iv_{};
    // The key schedule of `cipher_key_`, kept from member to member while the key stays the same
    // (a RAR 5 archive has one for all its members).
    std::optional<crypto::AesCbcDecrypt> cipher_;
    std::shared_ptr<const void> cipher_key_;
    std::vector<std::uint8_t> buffer_; // at most kViewChunk
};

// Where RAR 5 compressed data ends: the blocks' headers (flags, checksum, a size of 1 to 3 bytes)
// followed from the start until the block marked last, over data read through `scanner` and
// decrypted from `offset` with `cipher` and `iv`. None when the headers do not follow through (a
// wrong key, damaged data).
Result<std::optional<std::uint64_t>> rar5_compressed_end(HeaderScanner& scanner, std::uint64_t offset,
                                                         std::uint64_t stored, crypto::AesCbcDecrypt& cipher,
                                                         const std::array<std::uint8_t, 16>& iv);

// The checksums a member stores, computed over its decoded data and compared at its end: CRC32 and
// BLAKE2sp, plain or, as RAR 5 stores them for encrypted members, keyed (HMAC-SHA256 under the
// checksum key). libarchive checks no checksum of stored members, so every member is checked here.
class MemberChecksum {
public:
    // None when the member stores no checksum.
    static std::optional<MemberChecksum> for_member(const QueuedMember& queued);
    void update(std::span<const std::uint8_t> data);
    // False when a stored checksum does not match.
    Result<bool> matches();

private:
    std::shared_ptr<const Rar5Key> key_; // set when the checksums are keyed
    std::optional<std::uint32_t> crc_stored_;
    std::optional<std::array<std::uint8_t, 32>> blake2_stored_;
    std::uint32_t crc_ = 0;
    std::optional<crypto::Blake2sp> blake2_;
};

} // namespace kesra::rar
