// The WAL's frames on their way to disk. SQLite writes a frame as its header and then its page, one
// frame at a time; encrypted together and written with one call, a run of frames costs less than
// one by one, and so do pages rewritten in place, encrypted side by side. What waits here is
// plaintext: it is wiped once encrypted or given up.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <vector>

#include "kesra/aes_lanes.hpp"
#include "kesra/secret.hpp"
#include "ledger/cipher/page_codec.hpp"

namespace kesra::ledger::cipher {

// The WAL as SQLite lays it out: a header, then frames of a header and a page.
inline constexpr sqlite3_int64 kWalHeaderSize = 32;
inline constexpr sqlite3_int64 kFrameHeaderSize = 24;
inline constexpr sqlite3_int64 kFrameSize = kFrameHeaderSize + static_cast<sqlite3_int64>(kPageSize);

// Where frame `frame` (from 1) starts in the WAL.
inline sqlite3_int64 wal_frame_offset(std::uint32_t frame) {
    return kWalHeaderSize + static_cast<sqlite3_int64>(frame - 1) * kFrameSize;
}

/*
** Frames SQLite wrote in a row (header and page), not yet encrypted. The frame that commits, a full
** queue, a change of the connection's wal-index locks or any other use of the file sends them.
** Other connections read committed frames only, and the commit is on disk before SQLite publishes
** it in the wal-index; the connection's own reads of a waiting page are served from here.
*/
class WalFrameQueue {
public:
    // The unix VFS writes less than 128 KiB in one call (it masks longer lengths).
    static constexpr std::uint32_t kFrames = 24;
    static_assert(kFrames * kFrameSize < 0x20000);

    bool empty() const { return count_ == 0; }
    std::uint32_t first() const { return first_; }
    // True when `frame` may join the queue: it is empty, or `frame` comes right after its last.
    bool continues(std::uint32_t frame) const { return count_ == 0 || frame == first_ + count_; }

    // The plain page of `frame` while it waits here, or null.
    std::uint8_t* page(std::uint32_t frame);

    // Adds `frame` (continues() holds) with the header SQLite wrote for it and its plain page. True
    // when the queue must go now: the frame ends a transaction, or the queue is full.
    bool add(std::uint32_t frame, const std::uint8_t* header, const std::uint8_t* page);

    // Gives the waiting frames up, their pages wiped.
    void drop();

    // The frames taken out by take(): `count` stored frames from `first` on, kFrameSize apart in
    // `frames`, their pages encrypted and their headers still to be made by the caller (the
    // checksums chain over the stored pages). Not `sealed` when the encryption failed: nothing is
    // to be written then.
    struct Taken {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        bool sealed = false;
        std::uint8_t* frames = nullptr;
        const WalFrameQueue* from = nullptr;
        // The header SQLite wrote for frame first + i.
        const std::uint8_t* sqlite_header(std::uint32_t i) const { return from->headers_[i].data(); }
    };
    // Empties the queue: the pages encrypted together by `codec` (none: not sealed), then wiped.
    Taken take(PageCodec* codec);

private:
    std::uint32_t first_ = 0;
    std::uint32_t count_ = 0;
    std::array<std::array<std::uint8_t, kFrameHeaderSize>, kFrames> headers_{};
    SecretBytes plain_;             // kFrames plain pages
    std::vector<std::uint8_t> out_; // the stored frames, as they go to disk
};

/*
** Pages SQLite rewrote in place inside its transaction (a cache spill written before and changed
** again), not yet encrypted. They go to disk before any queued frame and on any use of the file but
** another rewrite, so a commit frame never lands before them, and are read from here meanwhile.
*/
class WalRewrites {
public:
    static constexpr std::uint32_t kFrames = crypto::lanes::kAesLanes;

    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == kFrames; }

    // The plain page of `frame` while its rewrite waits here, or null.
    std::uint8_t* page(std::uint32_t frame);

    // Holds the new page of `frame`, which holds database page `pgno`; not full(), and `frame` not
    // held already.
    void add(std::uint32_t frame, std::uint32_t pgno, const std::uint8_t* page);

    // Sends the waiting pages: encrypted together by `codec` (none: SQLITE_IOERR_WRITE), each
    // written over its frame's page in `wal`. Empty afterwards, the plain pages wiped, whatever
    // the outcome.
    int send(PageCodec* codec, sqlite3_file* wal);

private:
    std::uint32_t count_ = 0;
    std::array<std::uint32_t, kFrames> frames_{};
    std::array<std::uint32_t, kFrames> pgnos_{};
    SecretBytes plain_;             // kFrames plain pages
    std::vector<std::uint8_t> out_; // their stored pages
};

} // namespace kesra::ledger::cipher
