/*
** The ledger's page codec: a SQLite VFS shim ("kesra-cipher") over the system's default VFS that
** stores every database opened through it in the SQLCipher 4 format (see page_codec.hpp for one
** page). The format, file by file:
**
**   main database   every page encrypted as page_codec.hpp says; the file starts with the salt.
**   WAL             the 32-byte header and the 24-byte frame headers in the clear, as SQLite
**                   writes them, except that a frame's checksum is taken over the encrypted page
**                   (what SQLCipher stores). Frame pages are encrypted like database pages. SQLite
**                   checks checksums over what it reads, the plaintext, so this layer converts
**                   them both ways and keeps the plaintext chain of the frames it has seen.
**                   A checkpoint copies frame pages into the main file as they are stored.
**   rollback journal  header, page numbers in the clear; each page image encrypted; the record
**                   checksum taken over the encrypted image (SQLCipher's form), converted back
**                   for SQLite on reading.
**   temporary files  (sort runs, statement journals, TEMP tables) kept in memory, never on disk.
**   super-journal   passed through: it holds only file names.
**
** The key comes with PRAGMA key (SQLITE_FCNTL_PRAGMA on the main file); the WAL and journal of
** a database use the key of its main file. It fails closed: without a key nothing is decrypted
** (SQLite then sees no database) and nothing is written; a wrong key or a changed page fails the
** tag, which is SQLITE_CORRUPT for a changed page and SQLITE_NOTADB for a page 1 that no other
** page of the file vouches for (a wrong key). Memory-mapped I/O is not
** offered (io_methods version 2), so SQLite never reads the file around this layer.
**
** ATTACH and VACUUM INTO open their file inside the statement of a connection; a connection
** opened by cipher_open_connection() has an authorizer that sees the ATTACH (VACUUM INTO attaches
** its target) and marks, for this thread, the next main-file open of exactly that path as
** inheriting the connection's key. The target gets its own fresh salt, as SQLCipher does.
*/
#include "kesra/ledger_cipher.hpp"

#include <sqlite3.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ledger/cipher/page_codec.hpp"
#include "ledger/cipher/wal_batches.hpp"
#include "ledger/cipher/wal_checksum.hpp"
#include "util/byte_order.hpp"

namespace kesra::ledger {
namespace {

using cipher::KeyMaterial;
using cipher::kPageSize;
using cipher::PageCodec;
using cipher::Salt;
using cipher::wal_checksum;

using cipher::kFrameHeaderSize;
using cipher::kFrameSize;
using cipher::kWalHeaderSize;
using cipher::wal_frame_offset;
constexpr int kPage = static_cast<int>(kPageSize);

using util::be32;
using util::put_be32;

/*
** The key of one database, shared by its main file, WAL and journal. The codec is derived once
** the salt is known: from the first 16 bytes of the main file, or fresh for a new file.
*/
struct KeyState {
    std::optional<KeyMaterial> key;
    std::unique_ptr<PageCodec> codec;
    std::optional<Salt> fresh_salt;
    sqlite3_file* main_real = nullptr; // the main file below this layer, while it is open
    std::string log_level = "NONE";
    // Changes whenever this connection takes or drops the WAL write lock; what the WAL handle
    // remembers about the file is good only while it stays the same.
    std::uint64_t write_epoch = 0;
    // Between SQLITE_FCNTL_CKPT_START and _DONE (or the release of the checkpoint lock) SQLite
    // only copies WAL pages to the main file: those reads get the stored page as it is, and the
    // main file takes it back as it is, as SQLCipher copies them; nothing is decrypted or
    // encrypted again. The page handed out last, to recognise it when it comes back.
    bool checkpointing = false;
    std::uint32_t copied_pgno = 0;
    std::vector<std::uint8_t> copied_page;
    // The WAL handle of this connection, while it is open: its queued frames go to disk before
    // the connection's locks on the wal-index change.
    struct FileState* wal = nullptr;
};

enum class Kind { main_db, wal, journal, memory, plain };

/* What a WAL handle keeps between SQLite's calls. */
struct WalState {
    // A frame header SQLite wrote, held back until its page is encrypted.
    bool pending = false;
    std::uint32_t pending_frame = 0;
    std::array<std::uint8_t, kFrameHeaderSize> pending_header{};

    // The checksum chain as this connection has seen it, by frame number.
    struct FrameSums {
        bool known = false;
        std::uint32_t stored[2] = {0, 0}; // checksum on disk, over the ciphertext
        std::uint32_t plain[2] = {0, 0};  // checksum SQLite computes, over the plaintext
        std::uint32_t pgno = 0;
        // The write_epoch in which this connection, holding the write lock, wrote or read the
        // frame: while that lasts, nothing else can change it, and it need not be read again.
        std::uint64_t epoch = ~std::uint64_t{0};
    };
    std::vector<FrameSums> sums;
    // Within one write transaction (same write_epoch): the WAL header and the checksum stored
    // after the frame written last.
    std::uint64_t cache_epoch = ~std::uint64_t{0};
    std::array<std::uint8_t, kWalHeaderSize> cached_header{};
    std::uint32_t last_frame = 0;
    std::uint32_t last_sum[2] = {0, 0};

    // The stored frame read last, with its number (0: none) and the write_epoch then, so that a
    // checksum rewrite of that frame, which follows at once, need not read it again.
    std::vector<std::uint8_t> viewed;
    std::uint32_t viewed_frame = 0;
    std::uint64_t viewed_epoch = ~std::uint64_t{0};

    // Frames and rewritten pages on their way to disk (wal_batches.hpp). Rewrites go before any
    // queued frame, so a commit frame never lands before them.
    cipher::WalFrameQueue queue;
    cipher::WalRewrites rewrites;
};

/* What a rollback journal handle keeps: the last page image written or read, for the record
** checksum that follows it. */
struct JournalState {
    sqlite3_int64 write_off = -1;
    std::uint32_t write_delta = 0;
    sqlite3_int64 read_off = -1;
    std::uint32_t read_delta = 0;
};

struct FileState {
    Kind kind = Kind::plain;
    sqlite3_file* real = nullptr;
    const char* db_name = nullptr; // the registry key of a main file
    std::shared_ptr<KeyState> keys;
    // A stored page or WAL frame on its way through this layer, kept for the next one.
    std::vector<std::uint8_t> buf;

    WalState wal;                   // Kind::wal
    JournalState journal;           // Kind::journal
    std::vector<std::uint8_t> data; // Kind::memory: the file's bytes
};

/* The reusable buffer of a file, at least `n` bytes. */
std::uint8_t* scratch(FileState& f, std::size_t n) {
    if (f.buf.size() < n)
        f.buf.resize(n);
    return f.buf.data();
}

struct CipherFile {
    sqlite3_file base; // must come first: SQLite sees this
    FileState* st;
};

sqlite3_vfs g_vfs{};
sqlite3_vfs* g_base = nullptr;

FileState& state(sqlite3_file* f) {
    return *reinterpret_cast<CipherFile*>(f)->st;
}

/* Main files by the name pointer SQLite gave them; their WAL and journal find them through
** sqlite3_filename_database(), which returns that very pointer. */
std::mutex g_registry_mutex;
std::unordered_map<const char*, std::shared_ptr<KeyState>> g_registry;

/* The pending key inheritance of this thread (see the top of the file). */
struct Inheritance {
    std::string path;
    std::shared_ptr<KeyState> from;
};
thread_local std::optional<Inheritance> t_inherit;

/*
** Makes sure the codec exists. Returns SQLITE_OK, SQLITE_AUTH when there is no key, or an error.
*/
int keys_ready(KeyState& k) {
    if (k.codec)
        return SQLITE_OK;
    if (!k.key)
        return SQLITE_AUTH;
    Salt salt{};
    bool have_salt = false;
    if (k.main_real) {
        sqlite3_int64 size = 0;
        if (k.main_real->pMethods->xFileSize(k.main_real, &size) != SQLITE_OK)
            return SQLITE_IOERR_FSTAT;
        if (size >= static_cast<sqlite3_int64>(salt.size())) {
            if (k.main_real->pMethods->xRead(k.main_real, salt.data(), static_cast<int>(salt.size()), 0) != SQLITE_OK)
                return SQLITE_IOERR_READ;
            have_salt = true;
        }
    }
    if (!have_salt) {
        if (!k.fresh_salt) {
            Salt fresh{};
            if (!crypto::random_bytes(fresh).ok())
                return SQLITE_IOERR;
            k.fresh_salt = fresh;
        }
        salt = *k.fresh_salt;
    }
    auto codec = PageCodec::derive(*k.key, salt);
    if (!codec.ok())
        return SQLITE_NOMEM;
    k.codec = std::move(*codec);
    return SQLITE_OK;
}

/*
** The answer to a page whose tag fails: SQLITE_NOTADB when the key does not open page 1 of the
** main file (a wrong key), SQLITE_CORRUPT when it does (a changed page).
*/
int tag_failure(KeyState& k) {
    if (!k.codec || !k.main_real)
        return SQLITE_NOTADB;
    std::vector<std::uint8_t> page(kPageSize);
    if (k.main_real->pMethods->xRead(k.main_real, page.data(), kPage, 0) != SQLITE_OK)
        return SQLITE_NOTADB;
    return k.codec->authentic(1, page) ? SQLITE_CORRUPT : SQLITE_NOTADB;
}

/*
** The answer to a page 1 whose tag fails. The key is right when another page of the file passes
** its tag under the same salt: then page 1 itself is damaged (SQLITE_CORRUPT). When none does, a
** wrong key, a damaged salt and a file of other data look alike (SQLITE_NOTADB).
*/
int page1_failure(KeyState& k) {
    if (!k.codec || !k.main_real)
        return SQLITE_NOTADB;
    constexpr std::uint32_t kPagesTried = 16;
    std::vector<std::uint8_t> page(kPageSize);
    for (std::uint32_t pgno = 2; pgno <= kPagesTried + 1; ++pgno) {
        const sqlite3_int64 off = static_cast<sqlite3_int64>(pgno - 1) * kPage;
        if (k.main_real->pMethods->xRead(k.main_real, page.data(), kPage, off) != SQLITE_OK)
            break;
        if (k.codec->authentic(pgno, page))
            return SQLITE_CORRUPT;
    }
    return SQLITE_NOTADB;
}

/* Reads one whole stored page below this layer; SQLITE_IOERR_SHORT_READ past the end. */
int read_stored(sqlite3_file* real, std::uint8_t* buf, sqlite3_int64 off) {
    return real->pMethods->xRead(real, buf, kPage, off);
}

/* ---------------------------------------------------------------- main database file */

/*
** Reads one whole page, as SQLite reads pages: straight into SQLite's buffer, checked and
** decrypted there, so that no copy of it is made.
*/
int main_read_page(FileState& f, std::uint8_t* out, sqlite3_int64 off) {
    KeyState& k = *f.keys;
    const auto pgno = static_cast<std::uint32_t>(off / kPage + 1);
    k.codec->expect(pgno); // while the system call copies the page
    const int got = read_stored(f.real, out, off);
    if (got == SQLITE_IOERR_SHORT_READ) {
        // Past the end of the file: SQLite expects zeros and this code. A page cut short is no
        // page at all.
        bool any = false;
        for (int i = 0; i < kPage; ++i)
            any = any || out[i] != 0;
        std::memset(out, 0, kPageSize);
        return any ? SQLITE_CORRUPT : SQLITE_IOERR_SHORT_READ;
    }
    if (got != SQLITE_OK)
        return got;
    if (pgno == 1 && std::memcmp(out, k.codec->salt().data(), cipher::kSaltSize) != 0) {
        // The file is not the one the keys were made for (replaced underneath): start over.
        k.codec.reset();
        k.fresh_salt.reset();
        const int again = keys_ready(k);
        if (again != SQLITE_OK) {
            std::memset(out, 0, kPageSize);
            return again;
        }
    }
    if (!k.codec->decrypt_in_place(pgno, {out, kPageSize}))
        return pgno == 1 ? page1_failure(k) : SQLITE_CORRUPT;
    return SQLITE_OK;
}

/*
** Reads any range of the main file: each page touched is read whole, checked and decrypted.
** Without a key the caller gets zeros, which SQLite takes for "not a database".
*/
int main_read(FileState& f, std::uint8_t* out, int amt, sqlite3_int64 off) {
    KeyState& k = *f.keys;
    const int ready = keys_ready(k);
    if (ready == SQLITE_OK && amt == kPage && off % kPage == 0)
        return main_read_page(f, out, off);
    std::vector<std::uint8_t> stored(kPageSize);
    SecretBytes plain(kPageSize); // wiped on every way out
    int rc = SQLITE_OK;
    while (amt > 0) {
        const auto pgno = static_cast<std::uint32_t>(off / kPage + 1);
        const int within = static_cast<int>(off % kPage);
        const int n = std::min(amt, kPage - within);
        const int got = read_stored(f.real, stored.data(), (off / kPage) * kPage);
        if (got == SQLITE_IOERR_SHORT_READ) {
            // Past the end of the file: SQLite expects zeros and this code. A page cut short
            // is no page at all.
            std::memset(out, 0, static_cast<std::size_t>(amt));
            bool any = false;
            for (std::uint8_t b : stored)
                any = any || b != 0;
            return any ? SQLITE_CORRUPT : SQLITE_IOERR_SHORT_READ;
        }
        if (got != SQLITE_OK)
            return got;
        if (ready != SQLITE_OK) {
            std::memset(out, 0, static_cast<std::size_t>(n));
            if (ready != SQLITE_AUTH)
                return ready;
        } else {
            if (pgno == 1 && std::memcmp(stored.data(), k.codec->salt().data(), cipher::kSaltSize) != 0) {
                // The file is not the one the keys were made for (replaced underneath): start over.
                k.codec.reset();
                k.fresh_salt.reset();
                const int again = keys_ready(k);
                if (again != SQLITE_OK)
                    return again;
            }
            if (!k.codec->decrypt(pgno, stored, plain.span())) {
                std::memset(out, 0, static_cast<std::size_t>(amt));
                return pgno == 1 ? page1_failure(k) : SQLITE_CORRUPT;
            }
            std::memcpy(out, plain.data() + within, static_cast<std::size_t>(n));
        }
        out += n;
        off += n;
        amt -= n;
    }
    return rc;
}

/*
** Writes whole pages only. Page 1 must reserve the 80 bytes the format needs, or SQLite's data
** would overlap IV and tag; such a database is refused rather than written.
*/
int main_write(FileState& f, const std::uint8_t* in, int amt, sqlite3_int64 off) {
    KeyState& k = *f.keys;
    if (amt % kPage != 0 || off % kPage != 0)
        return SQLITE_IOERR_WRITE;
    const int ready = keys_ready(k);
    if (ready != SQLITE_OK)
        return ready;
    std::uint8_t* stored = scratch(f, kPageSize);
    for (int i = 0; i < amt; i += kPage) {
        const auto pgno = static_cast<std::uint32_t>((off + i) / kPage + 1);
        const std::uint8_t* page = in + i;
        const std::uint8_t* out = stored;
        if (k.checkpointing && pgno == k.copied_pgno && k.copied_page.size() == kPageSize &&
            std::memcmp(page, k.copied_page.data(), kPageSize) == 0) {
            out = page; // a WAL page a checkpoint copies, stored already
        } else {
            if (pgno == 1 && (page[16] != (kPage >> 8) || page[17] != 0 || page[20] != cipher::kReserve))
                return SQLITE_IOERR_WRITE;
            if (!k.codec->encrypt(pgno, {page, kPageSize}, {stored, kPageSize}).ok())
                return SQLITE_IOERR_WRITE;
        }
        const int rc = f.real->pMethods->xWrite(f.real, out, kPage, off + i);
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

/*
** PRAGMA key and PRAGMA cipher_log_level. Other cipher settings are refused: this codec writes
** SQLCipher's defaults only, and a setting silently ignored would make a different file than
** its caller expects.
*/
int main_pragma(FileState& f, char** args) {
    const char* name = args[1];
    char* value = args[2];
    KeyState& k = *f.keys;
    if (sqlite3_stricmp(name, "key") == 0) {
        if (!value)
            return SQLITE_NOTFOUND;
        const std::size_t len = std::strlen(value);
        auto parsed = cipher::parse_key_value({value, len});
        secure_wipe(value, len);
        if (!parsed.ok()) {
            args[0] = sqlite3_mprintf("%s", parsed.error().message().c_str());
            return SQLITE_ERROR;
        }
        k.key = std::move(*parsed);
        k.codec.reset();
        args[0] = sqlite3_mprintf("ok");
        return SQLITE_OK;
    }
    if (sqlite3_stricmp(name, "cipher_log_level") == 0) {
        static const char* const kLevels[] = {"NONE", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
        if (value) {
            const char* found = nullptr;
            for (const char* level : kLevels)
                if (sqlite3_stricmp(value, level) == 0)
                    found = level;
            if (!found) {
                args[0] = sqlite3_mprintf("unknown cipher_log_level: %s", value);
                return SQLITE_ERROR;
            }
            k.log_level = found;
        }
        args[0] = sqlite3_mprintf("%s", k.log_level.c_str());
        return SQLITE_OK;
    }
    if (sqlite3_strnicmp(name, "cipher", 6) == 0 || sqlite3_stricmp(name, "rekey") == 0 ||
        sqlite3_stricmp(name, "kdf_iter") == 0 || sqlite3_strnicmp(name, "hmac_", 5) == 0) {
        args[0] = sqlite3_mprintf("%s is not supported: the ledger uses SQLCipher 4 defaults", name);
        return SQLITE_ERROR;
    }
    return SQLITE_NOTFOUND;
}

/* ---------------------------------------------------------------- WAL file */

struct WalHeader {
    std::array<std::uint8_t, kWalHeaderSize> bytes{};
    bool big_endian_sums() const { return (bytes[3] & 1) != 0; }
    void seed(std::uint32_t s[2]) const {
        s[0] = be32(&bytes[24]);
        s[1] = be32(&bytes[28]);
    }
};

/*
** True while this connection holds the WAL write lock and has written the WAL since it took it
** (which is when cache_epoch is set): what it remembers from that time is what is on disk.
*/
bool writing(const FileState& f) {
    return f.wal.cache_epoch == f.keys->write_epoch;
}

/* The remembered sums of `frame` when they are certain without a look at the disk. */
const WalState::FrameSums* trusted_sums(const FileState& f, std::uint32_t frame) {
    if (frame == 0 || frame >= f.wal.sums.size() || !writing(f))
        return nullptr;
    const auto& slot = f.wal.sums[frame];
    return slot.known && slot.epoch == f.keys->write_epoch ? &slot : nullptr;
}

int wal_read_header(FileState& f, WalHeader& h) {
    if (writing(f)) {
        h.bytes = f.wal.cached_header;
        return SQLITE_OK;
    }
    return f.real->pMethods->xRead(f.real, h.bytes.data(), static_cast<int>(kWalHeaderSize), 0);
}

/* The checksum stored after frame `frame` (frame 0: the WAL header's). */
int wal_stored_sum(FileState& f, const WalHeader& h, std::uint32_t frame, std::uint32_t s[2]) {
    if (frame == 0) {
        h.seed(s);
        return SQLITE_OK;
    }
    if (const auto* known = trusted_sums(f, frame)) {
        s[0] = known->stored[0];
        s[1] = known->stored[1];
        return SQLITE_OK;
    }
    std::uint8_t b[8];
    const int rc = f.real->pMethods->xRead(f.real, b, 8, wal_frame_offset(frame) + 16);
    if (rc != SQLITE_OK)
        return rc;
    s[0] = be32(b);
    s[1] = be32(b + 4);
    return SQLITE_OK;
}

WalState::FrameSums& wal_sums_slot(FileState& f, std::uint32_t frame) {
    if (f.wal.sums.size() <= frame)
        f.wal.sums.resize(frame + 1);
    return f.wal.sums[frame];
}

/*
** The frame header SQLite made for `frame`, with its checksum recomputed over the stored
** (encrypted) page, chained from the stored checksum before it, into `out`; remembered as what
** the disk holds once `out` is written.
*/
int wal_make_header(FileState& f, std::uint32_t frame, const std::uint8_t* sqlite_header,
                    const std::uint8_t* stored_page, std::uint8_t* out) {
    WalHeader h;
    int rc = SQLITE_OK;
    if (writing(f)) {
        h.bytes = f.wal.cached_header;
    } else if ((rc = wal_read_header(f, h)) != SQLITE_OK) {
        return rc;
    } else {
        f.wal.cached_header = h.bytes;
        f.wal.cache_epoch = f.keys->write_epoch;
        f.wal.last_frame = 0;
    }
    std::uint32_t s[2];
    if (frame - 1 != 0 && f.wal.last_frame == frame - 1) {
        s[0] = f.wal.last_sum[0];
        s[1] = f.wal.last_sum[1];
    } else if ((rc = wal_stored_sum(f, h, frame - 1, s)) != SQLITE_OK) {
        return rc;
    }
    wal_checksum(h.big_endian_sums(), sqlite_header, 8, s);
    wal_checksum(h.big_endian_sums(), stored_page, kPageSize, s);
    std::memcpy(out, sqlite_header, 16);
    put_be32(&out[16], s[0]);
    put_be32(&out[20], s[1]);
    f.wal.last_frame = frame;
    f.wal.last_sum[0] = s[0];
    f.wal.last_sum[1] = s[1];
    auto& slot = wal_sums_slot(f, frame);
    slot.known = true;
    slot.stored[0] = s[0];
    slot.stored[1] = s[1];
    slot.plain[0] = be32(sqlite_header + 16);
    slot.plain[1] = be32(sqlite_header + 20);
    slot.pgno = be32(out);
    slot.epoch = f.keys->write_epoch;
    return SQLITE_OK;
}

/* What the disk holds from `frame` on is not known any more (a write of it failed). */
void wal_forget_from(FileState& f, std::uint32_t frame) {
    f.wal.last_frame = 0;
    if (f.wal.sums.size() > frame)
        f.wal.sums.resize(frame);
}

/* wal_make_header(), written to disk. */
int wal_put_header(FileState& f, std::uint32_t frame, const std::uint8_t* sqlite_header,
                   const std::uint8_t* stored_page) {
    std::array<std::uint8_t, kFrameHeaderSize> out{};
    int rc = wal_make_header(f, frame, sqlite_header, stored_page, out.data());
    if (rc == SQLITE_OK)
        rc = f.real->pMethods->xWrite(f.real, out.data(), static_cast<int>(kFrameHeaderSize), wal_frame_offset(frame));
    if (rc != SQLITE_OK)
        wal_forget_from(f, frame);
    return rc;
}

/*
** Sends the pages rewritten in place, each written over its frame's page. When that fails, the
** queued frames are given up too: none may land without the pages before it.
*/
int wal_drain_rewrites(FileState& f) {
    if (f.wal.rewrites.empty())
        return SQLITE_OK;
    const int rc = f.wal.rewrites.send(f.keys->codec.get(), f.real);
    if (rc != SQLITE_OK && !f.wal.queue.empty()) {
        const std::uint32_t first = f.wal.queue.first();
        f.wal.queue.drop();
        wal_forget_from(f, first);
    }
    return rc;
}

/* Holds the new page of `frame` (which holds `pgno`), written in place, with the others. */
int wal_stage_rewrite(FileState& f, std::uint32_t frame, std::uint32_t pgno, const std::uint8_t* page) {
    if (std::uint8_t* held = f.wal.rewrites.page(frame)) {
        std::memcpy(held, page, kPageSize);
        return SQLITE_OK;
    }
    if (f.wal.rewrites.full()) {
        const int rc = wal_drain_rewrites(f);
        if (rc != SQLITE_OK)
            return rc;
    }
    f.wal.rewrites.add(frame, pgno, page);
    return SQLITE_OK;
}

/*
** Sends the queued frames: each page encrypted, each header chained over the stored page before
** it, all written with one call. Pages rewritten in place go first.
*/
int wal_drain(FileState& f) {
    if (f.wal.queue.empty())
        return SQLITE_OK;
    if (const int rc = wal_drain_rewrites(f); rc != SQLITE_OK)
        return rc;
    const cipher::WalFrameQueue::Taken taken = f.wal.queue.take(f.keys->codec.get());
    if (!taken.sealed) {
        wal_forget_from(f, taken.first);
        return SQLITE_IOERR_WRITE;
    }
    int rc = SQLITE_OK;
    for (std::uint32_t i = 0; i < taken.count && rc == SQLITE_OK; ++i) {
        std::uint8_t* frame = taken.frames + static_cast<std::size_t>(i) * kFrameSize;
        rc = wal_make_header(f, taken.first + i, taken.sqlite_header(i), frame + kFrameHeaderSize, frame);
    }
    if (rc == SQLITE_OK)
        rc = f.real->pMethods->xWrite(f.real, taken.frames, static_cast<int>(taken.count * kFrameSize),
                                      wal_frame_offset(taken.first));
    if (rc != SQLITE_OK)
        wal_forget_from(f, taken.first);
    return rc;
}

/* Queues frame `frame`, whose header SQLite has just written, with its plain page. */
int wal_queue(FileState& f, std::uint32_t frame, const std::uint8_t* page) {
    if (!f.wal.queue.continues(frame)) {
        const int rc = wal_drain(f);
        if (rc != SQLITE_OK)
            return rc;
    }
    f.wal.pending = false;
    return f.wal.queue.add(frame, f.wal.pending_header.data(), page) ? wal_drain(f) : SQLITE_OK;
}

/* A held-back header whose page did not follow (SQLite rewriting checksums): its page is on disk. */
int wal_flush(FileState& f) {
    if (const int rc = wal_drain_rewrites(f); rc != SQLITE_OK)
        return rc;
    if (const int rc = wal_drain(f); rc != SQLITE_OK)
        return rc;
    if (!f.wal.pending)
        return SQLITE_OK;
    f.wal.pending = false;
    if (f.wal.viewed_frame == f.wal.pending_frame && f.wal.viewed_epoch == f.keys->write_epoch && writing(f))
        return wal_put_header(f, f.wal.pending_frame, f.wal.pending_header.data(),
                              f.wal.viewed.data() + kFrameHeaderSize);
    std::uint8_t* stored = scratch(f, kPageSize);
    const int rc = read_stored(f.real, stored, wal_frame_offset(f.wal.pending_frame) + kFrameHeaderSize);
    if (rc != SQLITE_OK)
        return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_WRITE : rc;
    return wal_put_header(f, f.wal.pending_frame, f.wal.pending_header.data(), stored);
}

/*
** Frame `frame` as SQLite must see it: `view` gets the 24-byte header and the decrypted page.
** When the stored checksum chain breaks there, the frame is not part of the log (an old or torn
** frame): the view then carries salts that cannot match, so SQLite stops there as it would. With
** `prev_plain` (the plaintext checksum before this frame), the chain is checked, the header gets
** SQLite's checksum over the plaintext and `prev_plain` moves on past this frame; without it only
** the page is checked and decrypted.
*/
int wal_frame_view(FileState& f, const WalHeader& h, std::uint32_t frame, std::uint8_t* view,
                   std::uint32_t* prev_plain) {
    KeyState& k = *f.keys;
    std::vector<std::uint8_t>& stored = f.wal.viewed;
    stored.resize(static_cast<std::size_t>(kFrameSize));
    f.wal.viewed_frame = 0;
    int rc = f.real->pMethods->xRead(f.real, stored.data(), static_cast<int>(kFrameSize), wal_frame_offset(frame));
    if (rc != SQLITE_OK) {
        std::memset(view, 0, static_cast<std::size_t>(kFrameSize));
        return rc;
    }
    f.wal.viewed_frame = frame;
    f.wal.viewed_epoch = writing(f) ? k.write_epoch : ~std::uint64_t{0};
    // Only a reader of the checksum asks whether the frame belongs to the log; a page read
    // (SQLite found the frame in its wal-index) may even hit a frame rewritten in place whose
    // checksum is not redone yet.
    std::uint32_t s[2] = {0, 0};
    bool in_log = true;
    if (prev_plain) {
        if ((rc = wal_stored_sum(f, h, frame - 1, s)) != SQLITE_OK)
            return rc;
        wal_checksum(h.big_endian_sums(), stored.data(), 8, s);
        wal_checksum(h.big_endian_sums(), stored.data() + kFrameHeaderSize, kPageSize, s);
        in_log = s[0] == be32(&stored[16]) && s[1] == be32(&stored[20]);
    }
    std::memcpy(view, stored.data(), static_cast<std::size_t>(kFrameHeaderSize));
    if (!in_log) {
        std::memset(view + kFrameHeaderSize, 0, kPageSize);
        std::memcpy(view + 8, &h.bytes[16], 8);
        view[8] ^= 0xff;
        return SQLITE_OK;
    }
    if ((rc = keys_ready(k)) != SQLITE_OK)
        return rc == SQLITE_AUTH ? SQLITE_NOTADB : rc;
    const std::uint32_t pgno = be32(stored.data());
    if (!k.codec->decrypt(pgno, {stored.data() + kFrameHeaderSize, kPageSize}, {view + kFrameHeaderSize, kPageSize}))
        return tag_failure(k);
    if (prev_plain) {
        wal_checksum(h.big_endian_sums(), view, 8, prev_plain);
        wal_checksum(h.big_endian_sums(), view + kFrameHeaderSize, kPageSize, prev_plain);
        put_be32(view + 16, prev_plain[0]);
        put_be32(view + 20, prev_plain[1]);
        auto& slot = wal_sums_slot(f, frame);
        slot.known = true;
        slot.stored[0] = s[0];
        slot.stored[1] = s[1];
        slot.plain[0] = prev_plain[0];
        slot.plain[1] = prev_plain[1];
        slot.pgno = pgno;
        slot.epoch = f.wal.viewed_epoch;
    }
    return SQLITE_OK;
}

/* True when the remembered sums of `frame` still describe what is on disk. */
bool wal_sums_current(FileState& f, const WalHeader& h, std::uint32_t frame) {
    if (frame >= f.wal.sums.size() || !f.wal.sums[frame].known)
        return false;
    if (trusted_sums(f, frame))
        return true;
    std::uint32_t s[2];
    return wal_stored_sum(f, h, frame, s) == SQLITE_OK && s[0] == f.wal.sums[frame].stored[0] &&
           s[1] == f.wal.sums[frame].stored[1];
}

/*
** SQLite's plaintext checksum after frame `frame`: from the nearest frame below whose sums are
** known, walking up through the frames between (a connection that did not write or recover them).
*/
int wal_plain_sum(FileState& f, const WalHeader& h, std::uint32_t frame, std::uint32_t out[2]) {
    std::uint32_t known = frame;
    while (known > 0 && !wal_sums_current(f, h, known))
        --known;
    if (known == 0)
        h.seed(out);
    else {
        out[0] = f.wal.sums[known].plain[0];
        out[1] = f.wal.sums[known].plain[1];
    }
    SecretBytes view(static_cast<std::size_t>(kFrameSize)); // a decrypted frame, wiped on every way out
    for (std::uint32_t i = known + 1; i <= frame; ++i) {
        const int rc = wal_frame_view(f, h, i, view.data(), out);
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

/*
** The page of frame `frame`, as SQLite reads a page it found in its wal-index: decrypted straight
** into SQLite's buffer. Inside a checkpoint the stored page goes out as it is (see KeyState).
*/
int wal_read_page(FileState& f, std::uint8_t* out, std::uint32_t frame) {
    KeyState& k = *f.keys;
    std::uint8_t* stored = scratch(f, static_cast<std::size_t>(kFrameSize));
    int rc = f.real->pMethods->xRead(f.real, stored, static_cast<int>(kFrameSize), wal_frame_offset(frame));
    if (rc != SQLITE_OK) {
        std::memset(out, 0, kPageSize);
        return rc;
    }
    if ((rc = keys_ready(k)) != SQLITE_OK) {
        std::memset(out, 0, kPageSize);
        return rc == SQLITE_AUTH ? SQLITE_NOTADB : rc;
    }
    const std::uint32_t pgno = be32(stored);
    if (k.checkpointing) {
        std::memcpy(out, stored + kFrameHeaderSize, kPageSize);
        k.copied_pgno = pgno;
        k.copied_page.assign(out, out + kPageSize);
        return SQLITE_OK;
    }
    if (!k.codec->decrypt(pgno, {stored + kFrameHeaderSize, kPageSize}, {out, kPageSize}))
        return tag_failure(k);
    return SQLITE_OK;
}

int wal_read(FileState& f, std::uint8_t* out, int amt, sqlite3_int64 off) {
    // A page SQLite found in its wal-index needs that frame only: one still queued is what SQLite
    // wrote, any other is on disk already; the queue goes on. A checkpoint copies stored pages.
    if (amt == kPage && off >= kWalHeaderSize && (off - kWalHeaderSize) % kFrameSize == kFrameHeaderSize &&
        !f.wal.pending && !f.keys->checkpointing) {
        const auto frame = static_cast<std::uint32_t>((off - kWalHeaderSize) / kFrameSize + 1);
        const std::uint8_t* held = f.wal.queue.page(frame);
        if (!held)
            held = f.wal.rewrites.page(frame);
        if (held) {
            std::memcpy(out, held, kPageSize);
            return SQLITE_OK;
        }
        return wal_read_page(f, out, frame);
    }
    int rc = wal_flush(f);
    if (rc != SQLITE_OK)
        return rc;
    if (off + amt <= kWalHeaderSize)
        return f.real->pMethods->xRead(f.real, out, amt, off);
    if (off < kWalHeaderSize)
        return SQLITE_IOERR_READ;
    if (amt == kPage && (off - kWalHeaderSize) % kFrameSize == kFrameHeaderSize)
        return wal_read_page(f, out, static_cast<std::uint32_t>((off - kWalHeaderSize) / kFrameSize + 1));
    WalHeader h;
    if ((rc = wal_read_header(f, h)) != SQLITE_OK) {
        std::memset(out, 0, static_cast<std::size_t>(amt));
        return rc;
    }
    SecretBytes view(static_cast<std::size_t>(kFrameSize)); // a decrypted frame, wiped on every way out
    while (amt > 0) {
        const auto frame = static_cast<std::uint32_t>((off - kWalHeaderSize) / kFrameSize + 1);
        const auto within = static_cast<int>((off - kWalHeaderSize) % kFrameSize);
        const int n = std::min(amt, static_cast<int>(kFrameSize) - within);
        const bool wants_sum = within < kFrameHeaderSize && within + n > 16;
        std::uint32_t plain[2];
        if (wants_sum && (rc = wal_plain_sum(f, h, frame - 1, plain)) != SQLITE_OK) {
            std::memset(out, 0, static_cast<std::size_t>(amt));
            return rc;
        }
        rc = wal_frame_view(f, h, frame, view.data(), wants_sum ? plain : nullptr);
        if (rc != SQLITE_OK) {
            std::memset(out, 0, static_cast<std::size_t>(amt));
            return rc;
        }
        std::memcpy(out, view.data() + within, static_cast<std::size_t>(n));
        out += n;
        off += n;
        amt -= n;
    }
    return SQLITE_OK;
}

/*
** SQLite writes the WAL header whole, then per frame its header and its page. The header is held
** back until its page is encrypted, because its checksum is over the stored page.
*/
int wal_write(FileState& f, const std::uint8_t* in, int amt, sqlite3_int64 off) {
    if (off == 0 && amt == kWalHeaderSize) {
        int rc = wal_flush(f);
        f.wal.sums.clear();
        f.wal.viewed_frame = 0;
        f.wal.cache_epoch = ~std::uint64_t{0};
        if (rc == SQLITE_OK)
            rc = f.real->pMethods->xWrite(f.real, in, amt, off);
        if (rc == SQLITE_OK) {
            std::memcpy(f.wal.cached_header.data(), in, f.wal.cached_header.size());
            f.wal.cache_epoch = f.keys->write_epoch;
            f.wal.last_frame = 0;
        }
        return rc;
    }
    if (off < kWalHeaderSize)
        return SQLITE_IOERR_WRITE;
    const auto frame = static_cast<std::uint32_t>((off - kWalHeaderSize) / kFrameSize + 1);
    const auto within = (off - kWalHeaderSize) % kFrameSize;
    if (within == 0 && amt == kFrameHeaderSize) {
        // A header after the queued frames joins them with its page; anything else sends them.
        const int rc = f.wal.pending || !f.wal.queue.continues(frame) ? wal_flush(f) : SQLITE_OK;
        f.wal.pending = true;
        f.wal.pending_frame = frame;
        std::memcpy(f.wal.pending_header.data(), in, static_cast<std::size_t>(kFrameHeaderSize));
        return rc;
    }
    if (within != kFrameHeaderSize || amt != kPage)
        return SQLITE_IOERR_WRITE;
    const bool with_header = f.wal.pending && f.wal.pending_frame == frame;
    // A page rewritten while its frame waits in the queue: only the newest content is encrypted.
    if (!f.wal.pending) {
        if (std::uint8_t* queued = f.wal.queue.page(frame)) {
            std::memcpy(queued, in, kPageSize);
            if (f.wal.viewed_frame == frame)
                f.wal.viewed_frame = 0;
            return SQLITE_OK;
        }
    }
    // A rewrite waits with the others; a header held back for another frame goes out first.
    int rc = with_header || !f.wal.pending ? SQLITE_OK : wal_flush(f);
    if (rc != SQLITE_OK)
        return rc;
    KeyState& k = *f.keys;
    if ((rc = keys_ready(k)) != SQLITE_OK)
        return rc;
    if (f.wal.viewed_frame == frame)
        f.wal.viewed_frame = 0;
    if (with_header)
        return wal_queue(f, frame, in);
    std::uint32_t pgno = 0;
    if (const auto* known = trusted_sums(f, frame)) {
        // A page rewritten in place within one transaction: its header is on disk already, and
        // SQLite rewrites the checksums of this frame and those after it before committing.
        pgno = known->pgno;
        f.wal.sums.resize(frame);
        f.wal.last_frame = 0;
    } else {
        std::uint8_t b[4];
        if ((rc = f.real->pMethods->xRead(f.real, b, 4, wal_frame_offset(frame))) != SQLITE_OK)
            return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_WRITE : rc;
        pgno = be32(b);
        if (f.wal.sums.size() > frame)
            f.wal.sums.resize(frame);
        f.wal.last_frame = 0;
    }
    return wal_stage_rewrite(f, frame, pgno, in);
}

/* ---------------------------------------------------------------- rollback journal */

/*
** A journal record is page number (4), page image, checksum (4); headers sit at sector-aligned
** offsets. So a page image always starts 4 bytes past a multiple of 8, and no header write does.
** The checksum is a nonce plus bytes sampled every 200 bytes of the image; the image changes
** under encryption, so the checksum moves by the difference of the samples.
*/
std::uint32_t journal_samples(const std::uint8_t* page) {
    std::uint32_t sum = 0;
    for (int i = kPage - 200; i > 0; i -= 200)
        sum += page[i];
    return sum;
}

bool is_journal_page(int amt, sqlite3_int64 off) {
    return amt == kPage && off % 8 == 4;
}

int journal_page_number(FileState& f, sqlite3_int64 page_off, std::uint32_t& pgno) {
    std::uint8_t b[4];
    const int rc = f.real->pMethods->xRead(f.real, b, 4, page_off - 4);
    pgno = be32(b);
    return rc == SQLITE_OK && pgno != 0 ? SQLITE_OK : SQLITE_CORRUPT;
}

int journal_write(FileState& f, const std::uint8_t* in, int amt, sqlite3_int64 off) {
    if (amt == 4 && f.journal.write_off >= 0 && off == f.journal.write_off + kPage) {
        std::uint8_t b[4];
        put_be32(b, be32(in) + f.journal.write_delta);
        f.journal.write_off = -1;
        return f.real->pMethods->xWrite(f.real, b, 4, off);
    }
    if (!is_journal_page(amt, off))
        return f.real->pMethods->xWrite(f.real, in, amt, off);
    KeyState& k = *f.keys;
    int rc = keys_ready(k);
    std::uint32_t pgno = 0;
    if (rc != SQLITE_OK || (rc = journal_page_number(f, off, pgno)) != SQLITE_OK)
        return rc == SQLITE_CORRUPT ? SQLITE_IOERR_WRITE : rc;
    std::vector<std::uint8_t> stored(kPageSize);
    if (!k.codec->encrypt(pgno, {in, kPageSize}, stored).ok())
        return SQLITE_IOERR_WRITE;
    if ((rc = f.real->pMethods->xWrite(f.real, stored.data(), kPage, off)) != SQLITE_OK)
        return rc;
    f.journal.write_off = off;
    f.journal.write_delta = journal_samples(stored.data()) - journal_samples(in);
    return SQLITE_OK;
}

int journal_read(FileState& f, std::uint8_t* out, int amt, sqlite3_int64 off) {
    if (amt == 4 && f.journal.read_off >= 0 && off == f.journal.read_off + kPage) {
        const int rc = f.real->pMethods->xRead(f.real, out, 4, off);
        if (rc == SQLITE_OK)
            put_be32(out, be32(out) - f.journal.read_delta);
        f.journal.read_off = -1;
        return rc;
    }
    f.journal.read_off = -1;
    if (!is_journal_page(amt, off))
        return f.real->pMethods->xRead(f.real, out, amt, off);
    std::vector<std::uint8_t> stored(kPageSize);
    int rc = read_stored(f.real, stored.data(), off);
    if (rc != SQLITE_OK) {
        std::memset(out, 0, static_cast<std::size_t>(amt));
        return rc;
    }
    KeyState& k = *f.keys;
    std::uint32_t pgno = 0;
    if ((rc = keys_ready(k)) != SQLITE_OK) {
        std::memset(out, 0, static_cast<std::size_t>(amt));
        return rc == SQLITE_AUTH ? SQLITE_NOTADB : rc;
    }
    if ((rc = journal_page_number(f, off, pgno)) != SQLITE_OK) {
        std::memset(out, 0, static_cast<std::size_t>(amt));
        return rc;
    }
    if (!k.codec->decrypt(pgno, stored, {out, kPageSize}))
        return tag_failure(k);
    f.journal.read_off = off;
    f.journal.read_delta = journal_samples(stored.data()) - journal_samples(out);
    return SQLITE_OK;
}

/* ---------------------------------------------------------------- memory files */

int memory_read(FileState& f, std::uint8_t* out, int amt, sqlite3_int64 off) {
    const auto size = static_cast<sqlite3_int64>(f.data.size());
    const sqlite3_int64 have = off >= size ? 0 : std::min<sqlite3_int64>(amt, size - off);
    if (have > 0)
        std::memcpy(out, f.data.data() + off, static_cast<std::size_t>(have));
    if (have < amt) {
        std::memset(out + have, 0, static_cast<std::size_t>(amt - have));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int memory_write(FileState& f, const std::uint8_t* in, int amt, sqlite3_int64 off) {
    const auto end = static_cast<std::size_t>(off) + static_cast<std::size_t>(amt);
    if (end > f.data.size()) {
        if (end > f.data.capacity()) {
            // Grow by hand, so that the old storage is wiped before it is freed.
            std::vector<std::uint8_t> bigger;
            bigger.reserve(std::max(end, f.data.capacity() * 2));
            bigger.assign(f.data.begin(), f.data.end());
            secure_wipe(f.data.data(), f.data.size());
            f.data.swap(bigger);
        }
        f.data.resize(end);
    }
    std::memcpy(f.data.data() + off, in, static_cast<std::size_t>(amt));
    return SQLITE_OK;
}

/* ---------------------------------------------------------------- io methods */

/*
** Close a file. A main file leaves the registry, and its keys forget the file below them.
*/
int cipherClose(sqlite3_file* file) {
    auto* cf = reinterpret_cast<CipherFile*>(file);
    FileState* f = cf->st;
    int rc = SQLITE_OK;
    if (f->kind == Kind::wal) {
        rc = wal_flush(*f);
        if (f->keys->wal == f)
            f->keys->wal = nullptr;
    }
    if (f->kind == Kind::main_db) {
        std::lock_guard lock(g_registry_mutex);
        g_registry.erase(f->db_name);
        f->keys->main_real = nullptr;
    }
    if (f->kind == Kind::memory)
        secure_wipe(f->data.data(), f->data.size());
    else if (f->real->pMethods) {
        const int closed = f->real->pMethods->xClose(f->real);
        if (rc == SQLITE_OK)
            rc = closed;
    }
    delete f;
    cf->st = nullptr;
    return rc;
}

/*
** Read data: each kind of file has its own translation (see the top of the file).
*/
int cipherRead(sqlite3_file* file, void* buf, int amt, sqlite3_int64 off) {
    FileState& f = state(file);
    auto* out = static_cast<std::uint8_t*>(buf);
    switch (f.kind) {
    case Kind::main_db:
        return main_read(f, out, amt, off);
    case Kind::wal:
        return wal_read(f, out, amt, off);
    case Kind::journal:
        return journal_read(f, out, amt, off);
    case Kind::memory:
        return memory_read(f, out, amt, off);
    case Kind::plain:
        break;
    }
    return f.real->pMethods->xRead(f.real, buf, amt, off);
}

/*
** Write data: nothing of a database, WAL or journal page reaches the file in the clear.
*/
int cipherWrite(sqlite3_file* file, const void* buf, int amt, sqlite3_int64 off) {
    FileState& f = state(file);
    const auto* in = static_cast<const std::uint8_t*>(buf);
    switch (f.kind) {
    case Kind::main_db:
        return main_write(f, in, amt, off);
    case Kind::wal:
        return wal_write(f, in, amt, off);
    case Kind::journal:
        return journal_write(f, in, amt, off);
    case Kind::memory:
        return memory_write(f, in, amt, off);
    case Kind::plain:
        break;
    }
    return f.real->pMethods->xWrite(f.real, buf, amt, off);
}

/*
** Truncate a file. The WAL forgets the checksums of frames that are gone.
*/
int cipherTruncate(sqlite3_file* file, sqlite3_int64 size) {
    FileState& f = state(file);
    if (f.kind == Kind::memory) {
        if (size >= 0 && static_cast<std::size_t>(size) < f.data.size()) {
            secure_wipe(f.data.data() + size, f.data.size() - static_cast<std::size_t>(size));
            f.data.resize(static_cast<std::size_t>(size));
        }
        return SQLITE_OK;
    }
    if (f.kind == Kind::wal) {
        const int rc = wal_flush(f);
        if (rc != SQLITE_OK)
            return rc;
        f.wal.sums.clear();
        f.wal.cache_epoch = ~std::uint64_t{0};
    }
    return f.real->pMethods->xTruncate(f.real, size);
}

/*
** Sync a file, with any held-back WAL header written first.
*/
int cipherSync(sqlite3_file* file, int flags) {
    FileState& f = state(file);
    if (f.kind == Kind::memory)
        return SQLITE_OK;
    if (f.kind == Kind::wal) {
        const int rc = wal_flush(f);
        if (rc != SQLITE_OK)
            return rc;
    }
    return f.real->pMethods->xSync(f.real, flags);
}

/*
** The size of the file in bytes: the stored size, which is the size SQLite wrote.
*/
int cipherFileSize(sqlite3_file* file, sqlite3_int64* size) {
    FileState& f = state(file);
    if (f.kind == Kind::memory) {
        *size = static_cast<sqlite3_int64>(f.data.size());
        return SQLITE_OK;
    }
    if (f.kind == Kind::wal) {
        const int rc = wal_flush(f);
        if (rc != SQLITE_OK)
            return rc;
    }
    return f.real->pMethods->xFileSize(f.real, size);
}

/*
** Locks are the system VFS's; memory files are private to one connection and need none.
*/
int cipherLock(sqlite3_file* file, int level) {
    FileState& f = state(file);
    return f.kind == Kind::memory ? SQLITE_OK : f.real->pMethods->xLock(f.real, level);
}
int cipherUnlock(sqlite3_file* file, int level) {
    FileState& f = state(file);
    return f.kind == Kind::memory ? SQLITE_OK : f.real->pMethods->xUnlock(f.real, level);
}
int cipherCheckReservedLock(sqlite3_file* file, int* out) {
    FileState& f = state(file);
    if (f.kind == Kind::memory) {
        *out = 0;
        return SQLITE_OK;
    }
    return f.real->pMethods->xCheckReservedLock(f.real, out);
}

/*
** File controls: the cipher pragmas on a main file; everything else goes below.
*/
int cipherFileControl(sqlite3_file* file, int op, void* arg) {
    FileState& f = state(file);
    if (f.kind == Kind::main_db && op == SQLITE_FCNTL_PRAGMA)
        return main_pragma(f, static_cast<char**>(arg));
    if (f.kind == Kind::main_db && (op == SQLITE_FCNTL_CKPT_START || op == SQLITE_FCNTL_CKPT_DONE)) {
        f.keys->checkpointing = op == SQLITE_FCNTL_CKPT_START;
        f.keys->copied_page.clear();
    }
    if (f.kind == Kind::memory)
        return SQLITE_NOTFOUND;
    if (f.kind == Kind::wal)
        if (const int rc = wal_flush(f); rc != SQLITE_OK)
            return rc;
    return f.real->pMethods->xFileControl(f.real, op, arg);
}

/*
** Sector size and device characteristics of the file below. Power-safe overwrite is always
** claimed: then SQLite never pads the WAL to sector boundaries, which would split frame writes.
** Batch-atomic writes are hidden, so that SQLite keeps its journal.
*/
int cipherSectorSize(sqlite3_file* file) {
    FileState& f = state(file);
    return f.kind == Kind::memory ? 4096 : f.real->pMethods->xSectorSize(f.real);
}
int cipherDeviceCharacteristics(sqlite3_file* file) {
    FileState& f = state(file);
    if (f.kind == Kind::memory)
        return SQLITE_IOCAP_POWERSAFE_OVERWRITE;
    const int dc = f.real->pMethods->xDeviceCharacteristics(f.real);
    return (dc & ~SQLITE_IOCAP_BATCH_ATOMIC) | SQLITE_IOCAP_POWERSAFE_OVERWRITE;
}

/*
** The wal-index (shared memory) is the system VFS's, as with SQLCipher: it holds frame and
** page numbers and SQLite's checksums, never page contents.
*/
int cipherShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    FileState& f = state(file);
    return f.real->pMethods->xShmMap(f.real, region, size, extend, out);
}
int cipherShmLock(sqlite3_file* file, int offset, int n, int flags) {
    FileState& f = state(file);
    // Frames still queued are written while this connection holds what it held when it wrote them.
    if (f.keys && f.keys->wal)
        if (const int rc = wal_flush(*f.keys->wal); rc != SQLITE_OK)
            return rc;
    if (offset == 0 && f.keys) // slot 0 is SQLite's WAL write lock
        ++f.keys->write_epoch;
    // Slot 1 is the checkpoint lock: a checkpoint is over at the latest when it is released.
    if (f.keys && (flags & SQLITE_SHM_UNLOCK) && offset <= 1 && 1 < offset + n) {
        f.keys->checkpointing = false;
        f.keys->copied_page.clear();
    }
    return f.real->pMethods->xShmLock(f.real, offset, n, flags);
}
void cipherShmBarrier(sqlite3_file* file) {
    FileState& f = state(file);
    f.real->pMethods->xShmBarrier(f.real);
}
int cipherShmUnmap(sqlite3_file* file, int del) {
    FileState& f = state(file);
    return f.real->pMethods->xShmUnmap(f.real, del);
}

const sqlite3_io_methods g_io_methods = {
    2, // no xFetch: SQLite must never map the stored pages into memory and read them directly
    cipherClose,
    cipherRead,
    cipherWrite,
    cipherTruncate,
    cipherSync,
    cipherFileSize,
    cipherLock,
    cipherUnlock,
    cipherCheckReservedLock,
    cipherFileControl,
    cipherSectorSize,
    cipherDeviceCharacteristics,
    cipherShmMap,
    cipherShmLock,
    cipherShmBarrier,
    cipherShmUnmap,
    nullptr,
    nullptr,
};

Kind kind_of(const char* name, int flags) {
    if (!name)
        return Kind::memory;
    if (flags & SQLITE_OPEN_MAIN_DB)
        return Kind::main_db;
    if (flags & SQLITE_OPEN_WAL)
        return Kind::wal;
    if (flags & SQLITE_OPEN_MAIN_JOURNAL)
        return Kind::journal;
    if (flags & SQLITE_OPEN_SUPER_JOURNAL)
        return Kind::plain;
    return Kind::memory;
}

/*
** Open a file. A main file gets its keys (inherited when an ATTACH of this path is pending on
** this thread); a WAL or journal takes the keys of its main file, and fails without one.
*/
int cipherOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    auto* cf = reinterpret_cast<CipherFile*>(file);
    cf->base.pMethods = nullptr;
    cf->st = nullptr;
    auto st = std::make_unique<FileState>();
    st->kind = kind_of(name, flags);
    st->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(CipherFile));
    st->real->pMethods = nullptr;

    std::optional<Inheritance> inherit;
    if (st->kind == Kind::main_db)
        inherit.swap(t_inherit);

    if (st->kind == Kind::memory) {
        if (out_flags)
            *out_flags = flags;
        cf->st = st.release();
        cf->base.pMethods = &g_io_methods;
        return SQLITE_OK;
    }
    if (st->kind == Kind::wal || st->kind == Kind::journal) {
        std::lock_guard lock(g_registry_mutex);
        const auto it = g_registry.find(sqlite3_filename_database(name));
        if (it == g_registry.end())
            return SQLITE_CANTOPEN;
        st->keys = it->second;
    }
    const int rc = g_base->xOpen(g_base, name, st->real, flags, out_flags);
    if (rc != SQLITE_OK) {
        if (st->real->pMethods)
            st->real->pMethods->xClose(st->real);
        return rc;
    }
    if (st->kind == Kind::main_db) {
        st->keys = std::make_shared<KeyState>();
        st->keys->main_real = st->real;
        if (inherit && inherit->from && inherit->from->key && inherit->path == name)
            st->keys->key = inherit->from->key->clone();
        st->db_name = name;
        std::lock_guard lock(g_registry_mutex);
        g_registry[name] = st->keys;
    }
    if (st->kind == Kind::wal)
        st->keys->wal = st.get();
    cf->st = st.release();
    cf->base.pMethods = &g_io_methods;
    return SQLITE_OK;
}

int cipherDelete(sqlite3_vfs*, const char* name, int sync_dir) {
    return g_base->xDelete(g_base, name, sync_dir);
}
int cipherAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_base->xAccess(g_base, name, flags, out);
}
int cipherFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_base->xFullPathname(g_base, name, n, out);
}
void* cipherDlOpen(sqlite3_vfs*, const char* name) {
    return g_base->xDlOpen(g_base, name);
}
void cipherDlError(sqlite3_vfs*, int n, char* out) {
    g_base->xDlError(g_base, n, out);
}
void (*cipherDlSym(sqlite3_vfs*, void* handle, const char* sym))(void) {
    return g_base->xDlSym(g_base, handle, sym);
}
void cipherDlClose(sqlite3_vfs*, void* handle) {
    g_base->xDlClose(g_base, handle);
}
int cipherRandomness(sqlite3_vfs*, int n, char* out) {
    return g_base->xRandomness(g_base, n, out);
}
int cipherSleep(sqlite3_vfs*, int us) {
    return g_base->xSleep(g_base, us);
}
int cipherCurrentTime(sqlite3_vfs*, double* out) {
    return g_base->xCurrentTime(g_base, out);
}
int cipherGetLastError(sqlite3_vfs*, int n, char* out) {
    return g_base->xGetLastError(g_base, n, out);
}
int cipherCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return g_base->xCurrentTimeInt64(g_base, out);
}

/*
** The authorizer of connections opened here: an ATTACH of a literal path (VACUUM INTO attaches
** its target this way) marks that path, on this thread, as inheriting the connection's key.
*/
int cipher_authorize(void* ctx, int action, const char* arg1, const char*, const char*, const char*) {
    if (action != SQLITE_ATTACH)
        return SQLITE_OK;
    t_inherit.reset();
    if (!arg1 || !*arg1 || std::strcmp(arg1, ":memory:") == 0)
        return SQLITE_OK;
    auto* db = static_cast<sqlite3*>(ctx);
    sqlite3_file* main = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &main) != SQLITE_OK || !main ||
        main->pMethods != &g_io_methods)
        return SQLITE_OK;
    FileState& f = state(main);
    if (f.kind != Kind::main_db || !f.keys->key)
        return SQLITE_OK;
    std::string full(static_cast<std::size_t>(g_base->mxPathname) + 1, '\0');
    if (g_base->xFullPathname(g_base, arg1, g_base->mxPathname + 1, full.data()) != SQLITE_OK)
        return SQLITE_OK;
    full.resize(std::strlen(full.c_str()));
    t_inherit = Inheritance{std::move(full), f.keys};
    return SQLITE_OK;
}

} // namespace

Status cipher_vfs_register() {
    static std::once_flag once;
    static int result = SQLITE_OK;
    std::call_once(once, [] {
        if ((result = sqlite3_initialize()) != SQLITE_OK)
            return;
        g_base = sqlite3_vfs_find(nullptr);
        if (!g_base) {
            result = SQLITE_ERROR;
            return;
        }
        g_vfs.iVersion = 2;
        g_vfs.szOsFile = static_cast<int>(sizeof(CipherFile)) + g_base->szOsFile;
        g_vfs.mxPathname = g_base->mxPathname;
        g_vfs.zName = kCipherVfsName;
        g_vfs.xOpen = cipherOpen;
        g_vfs.xDelete = cipherDelete;
        g_vfs.xAccess = cipherAccess;
        g_vfs.xFullPathname = cipherFullPathname;
        g_vfs.xDlOpen = cipherDlOpen;
        g_vfs.xDlError = cipherDlError;
        g_vfs.xDlSym = cipherDlSym;
        g_vfs.xDlClose = cipherDlClose;
        g_vfs.xRandomness = cipherRandomness;
        g_vfs.xSleep = cipherSleep;
        g_vfs.xCurrentTime = cipherCurrentTime;
        g_vfs.xGetLastError = cipherGetLastError;
        g_vfs.xCurrentTimeInt64 = cipherCurrentTimeInt64;
        result = sqlite3_vfs_register(&g_vfs, 0);
    });
    if (result != SQLITE_OK)
        return CoreError::db(std::string("cannot register the ledger cipher: ") + sqlite3_errstr(result));
    return ok_status();
}

Result<sqlite3*> cipher_open_connection(const std::string& path, int flags) {
    KESRA_TRY(cipher_vfs_register());
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, kCipherVfsName);
    if (rc == SQLITE_OK) {
        // A new database reserves the 80 bytes per page the format needs (an existing one
        // keeps what its header says).
        int reserve = static_cast<int>(cipher::kReserve);
        rc = sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_set_authorizer(db, cipher_authorize, db);
    if (rc != SQLITE_OK) {
        std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return CoreError::db(std::move(text));
    }
    return db;
}

} // namespace kesra::ledger
