/*
 * Turns an encrypted or plain RAR archive into a stream of plain headers and decrypted data,
 * pulled one chunk at a time through read(). Each block from the scanner sets up a literal header
 * and a range of data; read() drains the header, then the data, and only then asks for the next
 * block. start_data picks the key, IV and true data length, and read_data carries the CBC chain
 * from chunk to chunk. Members are queued on the way, and MemberChecksum later checks their
 * decoded data with the key kept in the queue.
 */
#include "archive/rar/plain_view.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "archive/rar/errors.hpp"

namespace kesra::rar {
namespace {

constexpr std::size_t kAes = 16;
constexpr std::uint64_t kWalkWindow = 64 * 1024;

std::uint64_t round_up16(std::uint64_t n) {
    return (n + 15) & ~std::uint64_t{15};
}

} // namespace

// The signature is loaded as the first literal, so it goes out before any block is scanned.
PlainView::PlainView(std::unique_ptr<HeaderScanner> scanner, Keys* keys) : scanner_(std::move(scanner)), keys_(keys) {
    const auto sig = scanner_->signature();
    literal_.assign(sig.begin(), sig.end());
}

// The span points into literal_ or buffer_ and holds only until the next call. An empty span means
// the end, so the loop passes over blocks that give nothing instead of returning early. After an
// error, each further call returns that same error.
Result<std::span<const std::uint8_t>> PlainView::read() {
    if (error_)
        return *error_;
    for (;;) {
        if (literal_at_ < literal_.size()) {
            const std::size_t n = std::min(kViewChunk, literal_.size() - literal_at_);
            const std::span<const std::uint8_t> out(literal_.data() + literal_at_, n);
            literal_at_ += n;
            return out;
        }
        if (data_left_ > 0) {
            auto data = read_data();
            if (!data.ok())
                error_ = data.error();
            return data;
        }
        if (finished_)
            return std::span<const std::uint8_t>();
        if (Status s = next_block(); !s.ok()) {
            error_ = s.error();
            return *error_;
        }
    }
}

// Called only once the literal and the data are used up, so both can be overwritten. A block that
// is left out touches neither, and read() goes straight on to the next.
Status PlainView::next_block() {
    KESRA_TRY_ASSIGN(block, scanner_->next());
    if (!block) {
        finished_ = true;
        return ok_status();
    }
    // Only use_key turns this on again; without the reset, a plain block after an encrypted one
    // would be run through the old cipher.
    decrypting_ = false;
    switch (block->kind) {
    case BlockKind::main:
    case BlockKind::end:
        literal_ = block->plain_header(block->data_size);
        literal_at_ = 0;
        data_at_ = block->data_offset;
        data_left_ = block->data_size;
        break;
    case BlockKind::member: {
        // Counted before start_data, while queueing comes after it: a member whose key or data
        // setup fails is counted but not queued.
        ++members_seen_;
        QueuedMember queued;
        queued.member = std::move(*block->member);
        const Member& m = queued.member;
        queued.given = !m.is_dir && m.link == LinkKind::none;
        if (queued.given)
            KESRA_TRY(start_data(*block, queued));
        queue_.push_back(std::move(queued));
        break;
    }
    case BlockKind::other:
        break;
    }
    return ok_status();
}

Status PlainView::start_data(const Block& block, QueuedMember& queued) {
    const Member& m = queued.member;
    std::uint64_t give = block.data_size;
    if (m.encryption) {
        const Encryption& e = *m.encryption;
        if (!keys_)
            return CoreError::no_password_candidate();
        // read_data rounds its last chunk up to 16 bytes, which stays inside the block's data only
        // because of this check.
        if (block.data_size % kAes != 0)
            return damaged("encrypted RAR data is not in whole AES blocks");
        if (block.version == Version::rar5) {
            KESRA_TRY_ASSIGN(key, keys_->rar5(e.salt, e.lg2_count));
            // Without a check value a wrong password goes unnoticed here, and password_checked
            // stays false.
            if (e.check) {
                if (!std::equal(key->check.begin(), key->check.end(), e.check->begin()))
                    return CoreError::wrong_password();
                queued.password_checked = true;
            }
            // The cipher and iv_ must be set before rar5_compressed_end, which decrypts with both.
            // It chains from its own copy, so iv_ still holds the member's first IV when read_data
            // starts.
            KESRA_TRY(use_key(key, key->key.bytes()));
            iv_ = e.iv;
            queued.key5 = std::move(key);
            if (m.stored) {
                // A stored file of 20 bytes takes 32 encrypted; give becomes 20 and the 12 bytes
                // of padding are dropped.
                give = m.size ? std::min(*m.size, block.data_size) : block.data_size;
            } else {
                KESRA_TRY_ASSIGN(end,
                                 rar5_compressed_end(*scanner_, block.data_offset, block.data_size, *cipher_, iv_));
                // When the walk finds no end, give stays at the full padded size.
                if (end)
                    give = *end;
            }
        } else {
            const std::span<const std::uint8_t> salt =
                e.salt8 ? std::span<const std::uint8_t>(*e.salt8) : std::span<const std::uint8_t>();
            KESRA_TRY_ASSIGN(key, keys_->rar3(salt));
            KESRA_TRY(use_key(key, key->key.bytes()));
            iv_ = key->iv;
            // libarchive stops compressed data at its declared size and passes over the padding.
            if (m.stored && m.size)
                give = std::min(*m.size, block.data_size);
        }
    }
    // The header is written with the cut length, so the size it states agrees with the bytes that
    // follow it.
    literal_ = block.plain_header(give);
    literal_at_ = 0;
    data_at_ = block.data_offset;
    data_left_ = give;
    return ok_status();
}

// Keys are compared by address. Holding cipher_key_ keeps that address from being reused after
// Keys drops the entry, so equal pointers do mean the same key. Both members are cleared before
// create, so a failure cannot leave an old cipher behind.
Status PlainView::use_key(std::shared_ptr<const void> key, std::span<const std::uint8_t> bytes) {
    if (!cipher_ || cipher_key_ != key) {
        cipher_.reset();
        cipher_key_.reset();
        KESRA_TRY_ASSIGN(cipher, crypto::AesCbcDecrypt::create(bytes));
        cipher_.emplace(std::move(cipher));
        cipher_key_ = std::move(key);
    }
    decrypting_ = true;
    return ok_status();
}

Result<std::span<const std::uint8_t>> PlainView::read_data() {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kViewChunk, data_left_));
    // Whole blocks when decrypting: the data given ends at or before the padded end, and every
    // chunk before the last is a whole number of blocks. The buffer grows to what members need.
    const std::size_t blocks = static_cast<std::size_t>(round_up16(n));
    if (buffer_.size() < blocks)
        buffer_.resize(blocks);
    if (!decrypting_) {
        KESRA_TRY(scanner_->read_data(data_at_, std::span(buffer_).first(n)));
    } else {
        const std::span<std::uint8_t> chunk = std::span(buffer_).first(blocks);
        KESRA_TRY(scanner_->read_data(data_at_, chunk));
        // CBC chains the next chunk from this chunk's last ciphertext block, which the in-place
        // decryption is about to overwrite, so it is copied first.
        std::array<std::uint8_t, 16> next_iv{};
        std::copy(chunk.end() - kAes, chunk.end(), next_iv.begin());
        KESRA_TRY(cipher_->decrypt(iv_, chunk, chunk));
        iv_ = next_iv;
    }
    // Advances by n, not by the rounded size; the two differ only in a last chunk. With 20 bytes
    // left, 32 are read and decrypted and 20 are returned.
    data_at_ += n;
    data_left_ -= n;
    return std::span<const std::uint8_t>(buffer_.data(), n);
}

Result<std::optional<std::uint64_t>> rar5_compressed_end(HeaderScanner& scanner, std::uint64_t offset,
                                                         std::uint64_t stored, crypto::AesCbcDecrypt& cipher,
                                                         const std::array<std::uint8_t, 16>& iv) {
    std::vector<std::uint8_t> window;
    std::uint64_t window_at = 0; // the data offset of window[0]
    const auto none = std::optional<std::uint64_t>();
    // The decrypted bytes [at, at + n), n at most 5, reading and decrypting a new window when needed.
    const auto bytes = [&](std::uint64_t at, std::size_t n) -> Result<const std::uint8_t*> {
        // A new window starts at the AES block holding `at`, so a header that straddles the old
        // window's edge is read whole: at 65535 with n = 2, the window restarts at 65520.
        // Refilling invalidates pointers returned earlier, and callers keep at + n within stored.
        if (window.empty() || at < window_at || at + n > window_at + window.size()) {
            const std::uint64_t start = at & ~std::uint64_t{kAes - 1};
            const std::uint64_t length = std::min(kWalkWindow, stored - start);
            // The block before the window chains into its first.
            std::array<std::uint8_t, kAes> chain = iv;
            if (start > 0)
                KESRA_TRY(scanner.read_data(offset + start - kAes, chain));
            window.resize(static_cast<std::size_t>(length));
            KESRA_TRY(scanner.read_data(offset + start, window));
            KESRA_TRY(cipher.decrypt(chain, window, window));
            window_at = start;
        }
        return window.data() + (at - window_at);
    };
    for (std::uint64_t at = 0;;) {
        // Testing stored < 3 first keeps the subtraction from wrapping.
        if (stored < 3 || at > stored - 3)
            return none;
        KESRA_TRY_ASSIGN(head, bytes(at, 2));
        const std::uint8_t flags = head[0], check = head[1];
        // Flags 0x48 give 2 size bytes, and bit 0x40 marks the last block. With size bytes 0x34
        // 0x12 the size is 4660, the expected check byte is 0x34, and a block at 0 ends at 4664.
        const unsigned size_bytes = ((flags >> 3) & 7) + 1u;
        if (size_bytes > 3 || at + 2 + size_bytes > stored)
            return none;
        KESRA_TRY_ASSIGN(sized, bytes(at + 2, size_bytes));
        std::uint32_t size = 0;
        for (unsigned i = 0; i < size_bytes; ++i)
            size |= std::uint32_t{sized[i]} << (8 * i);
        const std::uint8_t expected = static_cast<std::uint8_t>(0x5A ^ flags ^ size ^ (size >> 8) ^ (size >> 16));
        if (expected != check)
            return none;
        // Each step moves at least 3 bytes forward, so the walk ends even when sizes are zero.
        const std::uint64_t next = at + 2 + size_bytes + size;
        if (next > stored)
            return none;
        if (flags & 0x40) // the last block of the member
            return std::optional<std::uint64_t>(next);
        at = next;
    }
}

// Also none when the checksums are keyed but no RAR 5 key was queued, since the stored values
// could not be compared.
std::optional<MemberChecksum> MemberChecksum::for_member(const QueuedMember& queued) {
    const Member& m = queued.member;
    if (!m.crc32 && !m.blake2)
        return std::nullopt;
    MemberChecksum k;
    if (m.encryption && m.encryption->keyed_checksums) {
        if (!queued.key5)
            return std::nullopt;
        k.key_ = queued.key5;
    }
    k.crc_stored_ = m.crc32;
    k.blake2_stored_ = m.blake2;
    if (m.blake2)
        k.blake2_.emplace();
    return k;
}

void MemberChecksum::update(std::span<const std::uint8_t> data) {
    if (crc_stored_)
        crc_ = static_cast<std::uint32_t>(::crc32_z(crc_, data.data(), data.size()));
    if (blake2_)
        blake2_->update(data);
}

Result<bool> MemberChecksum::matches() {
    if (crc_stored_) {
        std::uint32_t value = crc_;
        if (key_) {
            // The HMAC is taken over the CRC as four little-endian bytes, whatever the host's byte
            // order.
            const std::uint8_t raw[4] = {static_cast<std::uint8_t>(crc_), static_cast<std::uint8_t>(crc_ >> 8),
                                         static_cast<std::uint8_t>(crc_ >> 16), static_cast<std::uint8_t>(crc_ >> 24)};
            KESRA_TRY_ASSIGN(mac, crypto::hmac(crypto::Hash::sha256, key_->hash_key.bytes(), raw));
            value = 0;
            // XORs the MAC's eight 4-byte words into one: bytes 0, 4, 8 and so on up to 28 land in
            // the low byte.
            for (std::size_t i = 0; i < mac.size(); ++i)
                value ^= std::uint32_t{mac[i]} << ((i & 3) * 8);
        }
        if (value != *crc_stored_)
            return false;
    }
    if (blake2_ && blake2_stored_) {
        const auto digest = blake2_->finish();
        std::vector<std::uint8_t> value(digest.begin(), digest.end());
        if (key_) {
            // Unlike the CRC, the keyed BLAKE2sp value is the whole MAC, with no folding.
            KESRA_TRY_ASSIGN(mac, crypto::hmac(crypto::Hash::sha256, key_->hash_key.bytes(), digest));
            value = std::move(mac);
        }
        if (!std::equal(value.begin(), value.end(), blake2_stored_->begin(), blake2_stored_->end()))
            return false;
    }
    return true;
}

} // namespace kesra::rar
