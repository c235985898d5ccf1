/*
 * Both classes gather plain pages in fixed slots, pass them to PageCodec::encrypt_many() as one
 * batch and wipe the plain copies whether or not that succeeded. The slot index ties a page to its
 * side data: the headers of queued frames, the frame and page numbers of rewrites. WalFrameQueue
 * hands its encrypted frames back for the caller to finish and write, while WalRewrites writes its
 * pages itself.
 */
#include "ledger/cipher/wal_batches.hpp"

#include <cstring>

#include "util/byte_order.hpp"

namespace kesra::ledger::cipher {

std::uint8_t* WalFrameQueue::page(std::uint32_t frame) {
    // The order matters, as the unsigned subtraction would wrap for a frame before first_. With
    // first_ 10 and count_ 3, frames 10 to 12 are found in slots 0 to 2.
    if (count_ == 0 || frame < first_ || frame - first_ >= count_)
        return nullptr;
    return plain_.data() + static_cast<std::size_t>(frame - first_) * kPageSize;
}

bool WalFrameQueue::add(std::uint32_t frame, const std::uint8_t* header, const std::uint8_t* page) {
    if (count_ == 0) {
        if (plain_.size() == 0)
            plain_.resize(kFrames * kPageSize);
        out_.resize(kFrames * static_cast<std::size_t>(kFrameSize));
        first_ = frame;
    }
    const std::uint32_t i = count_++;
    std::memcpy(headers_[i].data(), header, headers_[i].size());
    std::memcpy(plain_.data() + static_cast<std::size_t>(i) * kPageSize, page, kPageSize);
    // The frame that ends a transaction says the database size in its header.
    const bool commit = util::be32(header + 4) != 0;
    return commit || count_ == kFrames;
}

void WalFrameQueue::drop() {
    secure_wipe(plain_.data(), static_cast<std::size_t>(count_) * kPageSize);
    count_ = 0;
}

WalFrameQueue::Taken WalFrameQueue::take(PageCodec* codec) {
    // The result points into out_ and headers_, so it must be used up before the next add(), which
    // overwrites headers_ from slot 0.
    Taken taken{first_, count_, false, out_.data(), this};
    count_ = 0;
    std::array<std::uint32_t, kFrames> pgnos{};
    for (std::uint32_t i = 0; i < taken.count; ++i)
        pgnos[i] = util::be32(headers_[i].data());
    // Output starts past the first header and advances by whole frames, so page 0 lands at byte 24
    // and page 1 at 4144, each behind room for its header.
    taken.sealed = codec && codec
                                ->encrypt_many({pgnos.data(), taken.count}, plain_.data(),
                                               taken.frames + kFrameHeaderSize, static_cast<std::size_t>(kFrameSize))
                                .ok();
    secure_wipe(plain_.data(), static_cast<std::size_t>(taken.count) * kPageSize);
    return taken;
}

std::uint8_t* WalRewrites::page(std::uint32_t frame) {
    for (std::uint32_t i = 0; i < count_; ++i)
        if (frames_[i] == frame)
            return plain_.data() + static_cast<std::size_t>(i) * kPageSize;
    return nullptr;
}

void WalRewrites::add(std::uint32_t frame, std::uint32_t pgno, const std::uint8_t* page) {
    if (plain_.size() == 0) {
        plain_.resize(kFrames * kPageSize);
        out_.resize(kFrames * kPageSize);
    }
    const std::uint32_t i = count_++;
    frames_[i] = frame;
    pgnos_[i] = pgno;
    std::memcpy(plain_.data() + static_cast<std::size_t>(i) * kPageSize, page, kPageSize);
}

int WalRewrites::send(PageCodec* codec, sqlite3_file* wal) {
    const std::uint32_t n = count_;
    count_ = 0;
    std::uint8_t* out = out_.data();
    const bool sealed = codec && codec->encrypt_many({pgnos_.data(), n}, plain_.data(), out, kPageSize).ok();
    secure_wipe(plain_.data(), static_cast<std::size_t>(n) * kPageSize);
    int rc = sealed ? SQLITE_OK : SQLITE_IOERR_WRITE;
    // The first failed write ends the loop, and the remaining pages cannot be sent again from
    // here. Frame 2 has its page at 32 + 4120 + 24 = 4176.
    for (std::uint32_t i = 0; i < n && rc == SQLITE_OK; ++i)
        rc = wal->pMethods->xWrite(wal, out + static_cast<std::size_t>(i) * kPageSize, static_cast<int>(kPageSize),
                                   wal_frame_offset(frames_[i]) + kFrameHeaderSize);
    return rc;
}

} // namespace kesra::ledger::cipher
