// The ZIP writer. Each entry's local header goes out first with its sizes still unknown and is patched
// in place when the entry ends (in the output buffer while it is still there, else in the file), so no
// data descriptors are needed. AES entries are AE-2: their CRC field is 0 and the HMAC protects the data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "archive/zip/format.hpp"
#include "archive/zip/zip_crypto.hpp"
#include "kesra/crypto.hpp"
#include "kesra/zip.hpp"
#include "util/fd.hpp"

namespace kesra::zip {

using namespace detail;

namespace {

// Builds an archive front to back through one output buffer, with State behind Writer holding the
// file position, the open entry and the directory so far. A file entry begins with its options
// checked and its header buffered; its data then passes through CRC, deflate and AES, or arrives
// already encoded, and close_entry() settles sizes and queues the directory record. finish()
// writes the queued records and the end records, then syncs the file. One file entry can be open
// at a time, and an error in writing or encoding marks the writer failed, after which
// check_usable() refuses further entries and finish().
constexpr std::size_t kOutBuffer = 1 << 20;
constexpr std::size_t kCentralChunk = 64 << 10;
constexpr std::uint16_t kMadeBy = (3 << 8) | 63; // Unix, APPNOTE 6.3
// In a 32-bit size or offset field this value means that the real number is in the ZIP64 record,
// so a size equal to it already counts as too big.
constexpr std::uint32_t k32Max = 0xFFFFFFFF;
// Code 3 is AES-256 in the WinZip scheme, which goes with the 16-byte salt in start_entry().
constexpr std::uint8_t kAesStrength = 3;

CoreError too_large() {
    return CoreError::io(
        IoError::other(IoError::Kind::InvalidInput, "entry reached 4 GiB without being marked as a large file"));
}

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass the
// comparison.
bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Feeds both the local header and the central record. `stored_method` is what the header's method
// field says; `method` is the real compression, which for AES entries goes into the AES extra
// field instead.
struct CentralRecord {
    std::string name;
    std::uint16_t version_needed = 20;
    std::uint16_t flags = 0;
    std::uint16_t stored_method = 0;
    std::uint16_t method = 0;
    DosDateTime modified;
    std::uint32_t crc = 0;
    std::uint64_t csize = 0;
    std::uint64_t usize = 0;
    std::uint64_t offset = 0;
    std::uint32_t external = 0;
    // Fixed when the entry begins, because it decides whether the local header has room for 64-bit
    // sizes; it can't be turned on later.
    bool large = false;
    bool aes = false;
};

std::string aes_extra(std::uint16_t real_method) {
    Builder b;
    b.u16(kExtraAes);
    // The payload length: version 2, vendor 2, strength 1 and method 2 bytes make 7.
    b.u16(7);
    b.u16(2); // AE-2
    b.bytes("AE");
    b.out.push_back(static_cast<char>(kAesStrength));
    b.u16(real_method);
    return std::move(b.out);
}

// The central-directory record of a finished entry, as finish() writes it.
std::string central_record(const CentralRecord& r) {
    // An entry marked large keeps 64-bit sizes here even if it ended small, in line with its local
    // header, which got its ZIP64 record before the size was known.
    const bool big_sizes = r.large || r.csize >= k32Max || r.usize >= k32Max;
    const bool big_offset = r.offset >= k32Max;
    Builder x;
    if (big_sizes || big_offset) {
        x.u16(kExtraZip64);
        // The record holds just the fields whose 32-bit slots are set to the marker. A small entry
        // that starts at 5 GiB gets 8 bytes (offset), a large one near the start 16 (sizes), a
        // large one at 5 GiB all 24.
        x.u16(static_cast<std::uint16_t>((big_sizes ? 16 : 0) + (big_offset ? 8 : 0)));
        if (big_sizes) {
            x.u64(r.usize);
            x.u64(r.csize);
        }
        if (big_offset)
            x.u64(r.offset);
    }
    if (r.aes)
        x.bytes(aes_extra(r.method));
    // Raises 10 or 20 to 45 when a ZIP64 record is present; the 51 of an AES entry is higher
    // already and stays.
    std::uint16_t needed = r.version_needed;
    if ((big_sizes || big_offset) && needed < 45)
        needed = 45;
    Builder b;
    b.u32(kCentralSig);
    b.u16(kMadeBy);
    b.u16(needed);
    b.u16(r.flags);
    b.u16(r.stored_method);
    b.u16(r.modified.time);
    b.u16(r.modified.date);
    b.u32(r.crc);
    b.u32(big_sizes ? k32Max : static_cast<std::uint32_t>(r.csize));
    b.u32(big_sizes ? k32Max : static_cast<std::uint32_t>(r.usize));
    b.u16(static_cast<std::uint16_t>(r.name.size()));
    b.u16(static_cast<std::uint16_t>(x.out.size()));
    b.u16(0); // comment
    b.u16(0); // disk
    b.u16(0); // internal attributes
    b.u32(r.external);
    b.u32(big_offset ? k32Max : static_cast<std::uint32_t>(r.offset));
    b.bytes(r.name);
    b.bytes(x.out);
    return std::move(b.out);
}

} // namespace

struct Writer::State {
    int fd = -1;
    bool owns_fd = false;
    bool failed = false;
    bool finished = false;
    // Bytes [0, used) are waiting to be written. The size stays fixed until finish() releases the
    // buffer.
    std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(kOutBuffer);
    std::size_t used = 0;
    std::uint64_t flushed = 0; // file offset of buf[0]
    // The central directory so far, in chunks: one record per entry as it ends, so that only the
    // open entry keeps its fields and name apart.
    std::vector<std::string> central;
    // Kept apart because one chunk of `central` can hold many records.
    std::uint64_t record_count = 0;
    std::string comment;

    // The open file entry; `encoded` when the caller encodes its data (begin_encoded).
    bool in_file = false;
    bool encoded = false;
    CentralRecord cur;
    // Lets close_entry() take everything after the header as the entry's compressed size.
    std::uint64_t header_size = 0;
    z_stream z{};
    // True while `z` holds zlib memory, so that the destructor frees the stream of an entry that
    // was never ended.
    bool z_live = false;
    std::optional<WinZipAes> aes;
    // Not owned: the cache has to outlive its use by start_entry().
    DerivedKeyCache* keys = nullptr;
    std::uint32_t crc = 0;
    // Where the caller's data begins, after the header and any salt and verifier that
    // start_entry() wrote. The running size checks measure from here.
    std::uint64_t data_start = 0;

    // Buffered bytes are not flushed here, so a writer dropped before finish() leaves an
    // incomplete archive.
    ~State() {
        if (z_live)
            deflateEnd(&z);
        if (owns_fd && fd >= 0)
            ::close(fd);
    }

    // The archive's length so far, buffered bytes included; entry offsets are taken from it.
    std::uint64_t pos() const { return flushed + used; }

    // Passes the error through and marks the writer failed, since the output may now end in the
    // middle of an entry.
    CoreError fail(CoreError e) {
        failed = true;
        return e;
    }

    Status pwrite_all(const std::uint8_t* p, std::size_t n, std::uint64_t at) {
        if (Status st = util::pwrite_full(fd, {p, n}, at); !st.ok())
            return fail(std::move(st).error());
        return ok_status();
    }

    Status flush() {
        // The counters move only after the write succeeds; from then on buf[0] stands for the new
        // `flushed` offset.
        KESRA_TRY(pwrite_all(buf.data(), used, flushed));
        flushed += used;
        used = 0;
        return ok_status();
    }

    // Appends bytes; `encrypt` runs AES over them first (entry data only).
    Status put(const std::uint8_t* p, std::size_t n, bool encrypt) {
        while (n > 0) {
            // Flushes only when more bytes are waiting, so the buffer may be left exactly full;
            // deflate_into() makes the same check before it uses the free space.
            if (used == buf.size())
                KESRA_TRY(flush());
            const std::size_t k = std::min(n, buf.size() - used);
            std::memcpy(buf.data() + used, p, k);
            // Encrypts the copy in the buffer, which leaves the caller's data untouched, and does
            // so before `used` grows, so a flush can't write the plain bytes. Pieces end wherever
            // the buffer does, so the cipher has to carry its state from call to call.
            if (encrypt) {
                if (Status st = aes->encrypt(std::span(buf.data() + used, k)); !st.ok())
                    return fail(std::move(st).error());
            }
            used += k;
            p += k;
            n -= k;
        }
        return ok_status();
    }
    Status put(std::string_view s) { return put(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), false); }

    // Overwrites bytes written earlier, in the buffer or in the file.
    Status patch(std::uint64_t at, const std::uint8_t* p, std::size_t n) {
        // The range must have been written already, that is, end at or before pos().
        if (at >= flushed) {
            std::memcpy(buf.data() + (at - flushed), p, n);
            return ok_status();
        }
        // The range may straddle the flush point. With flushed = 1,048,576, at = 1,048,570 and n =
        // 12, the first 6 bytes go to the file and the other 6 to the start of the buffer.
        const std::size_t on_disk = static_cast<std::size_t>(std::min<std::uint64_t>(n, flushed - at));
        KESRA_TRY(pwrite_all(p, on_disk, at));
        if (on_disk < n)
            std::memcpy(buf.data(), p + on_disk, n - on_disk);
        return ok_status();
    }

    Status check_usable() const {
        if (failed)
            return CoreError::internal("ZIP writer used after a failure");
        if (finished)
            return CoreError::internal("ZIP writer used after finish");
        return ok_status();
    }

    void add_record(const CentralRecord& r) {
        const std::string bytes = central_record(r);
        // A new chunk starts when the record doesn't fit the last one, so growth never copies the
        // whole directory. A record with a name near 65,535 bytes exceeds 64 KiB and gets a chunk
        // of its own size.
        if (central.empty() || central.back().size() + bytes.size() > kCentralChunk) {
            central.emplace_back();
            central.back().reserve(std::max(kCentralChunk, bytes.size()));
        }
        central.back() += bytes;
        ++record_count;
    }

    std::string local_header(const CentralRecord& r, std::string_view extra) const {
        Builder b;
        b.u32(kLocalSig);
        b.u16(r.version_needed);
        b.u16(r.flags);
        b.u16(r.stored_method);
        b.u16(r.modified.time);
        b.u16(r.modified.date);
        b.u32(r.crc);
        // For file entries the CRC and sizes are still 0 here, or the marker if large;
        // close_entry() patches them.
        b.u32(r.large ? k32Max : static_cast<std::uint32_t>(r.csize));
        b.u32(r.large ? k32Max : static_cast<std::uint32_t>(r.usize));
        b.u16(static_cast<std::uint16_t>(r.name.size()));
        b.u16(static_cast<std::uint16_t>(extra.size()));
        b.bytes(r.name);
        b.bytes(extra);
        return std::move(b.out);
    }

    std::string local_extra(const CentralRecord& r) const {
        Builder b;
        // The ZIP64 record has to come first, because close_entry() patches it at a fixed distance
        // after the name.
        if (r.large) {
            b.u16(kExtraZip64);
            b.u16(16);
            b.u64(r.usize);
            b.u64(r.csize);
        }
        if (r.aes)
            b.bytes(aes_extra(r.method));
        return std::move(b.out);
    }

    // Runs deflate into the output buffer until it has taken all input (or, finishing, until the end).
    Status deflate_into(int flush_mode) {
        while (true) {
            if (used == buf.size())
                KESRA_TRY(flush());
            // Deflate writes straight into the free part of the buffer, which saves a copy.
            z.next_out = buf.data() + used;
            z.avail_out = static_cast<uInt>(buf.size() - used);
            const uInt before = z.avail_out;
            const int r = deflate(&z, flush_mode);
            const std::size_t made = before - z.avail_out;
            // Compressed bytes are encrypted in place before they count as used, so they can't be
            // flushed in the clear.
            if (aes && made) {
                if (Status st = aes->encrypt(std::span(buf.data() + used, made)); !st.ok())
                    return fail(std::move(st).error());
            }
            used += made;
            if (r == Z_STREAM_END)
                return ok_status();
            // Z_BUF_ERROR just means that no progress was possible in this round, so it is not a
            // failure.
            if (r != Z_OK && r != Z_BUF_ERROR)
                return fail(CoreError::internal("zlib deflate failed"));
            // Having no input left is not enough: if the output space was filled too, zlib may
            // still hold output, so the loop goes round again with a fresh buffer.
            if (flush_mode == Z_NO_FLUSH && z.avail_in == 0 && z.avail_out != 0)
                return ok_status();
        }
    }

    // Starts the deflate stream, buffers the local header and, for AES, salt and verifier.
    Status start_entry(const FileOptions& o, const CentralRecord& r) {
        if (o.method == method::deflate) {
            z = {};
            // Negative window bits select raw deflate with a 32 KiB window and no zlib header or
            // trailer, as ZIP requires.
            if (deflateInit2(&z, o.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                return CoreError::internal("zlib could not start");
            // Set at once, so that the destructor frees the stream if a later step here fails.
            z_live = true;
        }
        const std::string extra = local_extra(r);
        const std::string header = local_header(r, extra);
        header_size = header.size();
        KESRA_TRY(put(header));
        if (o.password) {
            std::uint8_t salt[16];
            // Each encrypted entry gets a fresh random salt, and so its own keys even under the
            // same password.
            KESRA_TRY(crypto::random_bytes(salt));
            std::array<std::uint8_t, 2> verifier{};
            KESRA_TRY_ASSIGN(material, WinZipAes::derive_material(o.password->view(), salt, kAesStrength));
            KESRA_TRY_ASSIGN(entry_keys, WinZipAes::from_material(material.bytes(), kAesStrength, verifier));
            // The material is moved into the cache, so this has to follow from_material(), which
            // reads it.
            if (keys)
                keys->put(o.password->view(), salt, std::move(material));
            aes.emplace(std::move(entry_keys));
            // Salt and verifier go out unencrypted, as a reader needs them before it can decrypt.
            // They come after the header and so count towards the compressed size.
            KESRA_TRY(put(salt, sizeof salt, false));
            KESRA_TRY(put(verifier.data(), verifier.size(), false));
        }
        return ok_status();
    }

    // The record of a new file entry at the current position, once `o` is checked.
    Result<CentralRecord> file_record(const FileOptions& o) const {
        // Every refusal in this method is a plain error, not fail(): nothing has been written yet,
        // so the writer stays usable.
        KESRA_TRY(check_usable());
        if (in_file)
            return CoreError::internal("ZIP writer: a file entry is still open");
        KESRA_TRY(check_name(o.name));
        if (o.method != method::store && o.method != method::deflate)
            return CoreError::invalid_argument("the ZIP writer stores or deflates");
        if (o.method == method::deflate && (o.level < 1 || o.level > 9))
            return CoreError::invalid_argument("Deflate levels are 1 to 9");
        CentralRecord r;
        r.name = o.name;
        r.method = o.method;
        r.stored_method = o.password ? method::winzip_aes : o.method;
        r.aes = o.password != nullptr;
        r.large = o.large;
        r.modified = o.modified;
        // Must be read before the header is buffered, as it is the header's own position.
        r.offset = pos();
        // The Unix mode sits in the upper 16 bits: 0100644 (0x81A4) becomes 0x81A40000.
        r.external = o.unix_mode << 16;
        r.flags = is_ascii(o.name) ? 0 : kFlagUtf8;
        if (o.password)
            r.flags |= kFlagEncrypted;
        // Bits 1 and 2 tell readers the deflate effort: levels 8 and 9 give 0x0002, 1 and 2 give
        // 0x0006, and 3 to 7 leave both clear.
        if (o.method == method::deflate)
            r.flags |= o.level >= 8 ? 0x0002 : o.level <= 2 ? 0x0006 : 0;
        // The most demanding feature decides: AES 51, then ZIP64 45, deflate 20 and plain storing
        // 10.
        r.version_needed = r.aes ? 51 : r.large ? 45 : o.method == method::deflate ? 20 : 10;
        return r;
    }

    // Ends the open entry, its data all written: sizes and CRC into the local header (and its
    // ZIP64 record), the record into the central directory.
    Result<std::uint64_t> close_entry(std::uint32_t content_crc) {
        CentralRecord& r = cur;
        // Counts all that follows the header. For 100 stored bytes under AES that is 16 salt + 2
        // verifier + 100 data + 10 authentication code = 128.
        r.csize = pos() - r.offset - header_size;
        // The final check: it also covers the authentication code and, for encoded entries, the
        // content size that comes only at the end.
        if (!r.large && (r.csize >= k32Max || r.usize >= k32Max))
            return fail(too_large());
        r.crc = r.aes ? 0 : content_crc; // AE-2 leaves the CRC out
        std::uint8_t fields[12];
        put_le32(fields, r.crc);
        put_le32(fields + 4, r.large ? k32Max : static_cast<std::uint32_t>(r.csize));
        put_le32(fields + 8, r.large ? k32Max : static_cast<std::uint32_t>(r.usize));
        // The CRC and the two sizes lie side by side from byte 14, after the signature (4) and
        // five 16-bit fields (10).
        KESRA_TRY(patch(r.offset + 14, fields, sizeof fields));
        if (r.large) {
            std::uint8_t z64[16];
            put_le64(z64, r.usize);
            put_le64(z64 + 8, r.csize);
            // The extra 4 skips the ZIP64 record's id and length. Here the uncompressed size comes
            // first, the reverse of the 32-bit fields.
            KESRA_TRY(patch(r.offset + kLocalSize + r.name.size() + 4, z64, sizeof z64));
        }
        // Saved first, because `r` refers to `cur`, which is cleared below.
        const std::uint64_t written = r.usize;
        add_record(r);
        cur = {};
        in_file = false;
        encoded = false;
        return written;
    }

    Status check_name(std::string_view name) const {
        // The name's length has to fit a 16-bit header field.
        if (name.empty() || name.size() > 0xFFFF)
            return CoreError::invalid_argument("ZIP entry names must be 1 to 65,535 bytes");
        return ok_status();
    }
};

Writer::Writer(std::unique_ptr<State> s) : s_(std::move(s)) {}
// Defined here, where State is complete, because unique_ptr needs the full type to destroy it.
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

Result<Writer> Writer::create(const std::filesystem::path& path) {
    // O_EXCL makes an existing file an error instead of overwriting it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return CoreError::output_exists(path);
        return CoreError::io(IoError::from_errno());
    }
    // The umask may have taken bits away, never added any; make the mode exact.
    if (::fchmod(fd, 0600) != 0) {
        // Saved because close() may change errno.
        const int err = errno;
        ::close(fd);
        return CoreError::io(IoError::from_errno(err));
    }
    auto s = std::make_unique<State>();
    s->fd = fd;
    s->owns_fd = true;
    return Writer(std::move(s));
}

// The descriptor stays the caller's to close. Writing uses explicit offsets from 0, whatever its
// current position, so it must refer to a seekable file.
Result<Writer> Writer::over_fd(int fd) {
    if (fd < 0)
        return CoreError::invalid_argument("no file to write the archive into");
    auto s = std::make_unique<State>();
    s->fd = fd;
    return Writer(std::move(s));
}

std::uint64_t Writer::size() const { return s_->pos(); }

// Affects password entries begun after the call; a null pointer turns the caching off.
void Writer::keep_keys_in(DerivedKeyCache* keys) { s_->keys = keys; }

// A directory has no data, so its zero sizes and CRC are final: the record is queued at once and
// no entry is left open.
Status Writer::add_directory(std::string_view name, DosDateTime modified, std::uint32_t unix_mode) {
    State& s = *s_;
    KESRA_TRY(s.check_usable());
    if (s.in_file)
        return CoreError::internal("ZIP writer: a file entry is still open");
    KESRA_TRY(s.check_name(name));
    CentralRecord r;
    r.name = std::string(name);
    r.version_needed = 20;
    r.flags = is_ascii(name) ? 0 : kFlagUtf8;
    r.modified = modified;
    r.offset = s.pos();
    r.external = (unix_mode << 16) | 0x10; // the MS-DOS directory bit as well
    KESRA_TRY(s.put(s.local_header(r, {})));
    s.add_record(r);
    return ok_status();
}

Status Writer::begin_file(const FileOptions& o) {
    State& s = *s_;
    // Refused options return here with nothing written, and the caller may go on with another
    // entry.
    KESRA_TRY_ASSIGN(r, s.file_record(o));
    // From here on the entry is under way (header buffered, deflate started): any failure ends the writer.
    const Status started = s.start_entry(o, r);
    if (!started.ok())
        return s.fail(started.error());
    s.data_start = s.pos();
    s.crc = 0;
    s.cur = std::move(r);
    s.in_file = true;
    return ok_status();
}

// No deflate or AES starts here; the options only describe what the caller will supply. With a
// password set, the header announces AES, so the supplied bytes must include salt, verifier and
// authentication code.
Status Writer::begin_encoded(const FileOptions& o) {
    State& s = *s_;
    KESRA_TRY_ASSIGN(r, s.file_record(o));
    const std::string header = s.local_header(r, s.local_extra(r));
    s.header_size = header.size();
    if (Status put = s.put(header); !put.ok())
        return s.fail(put.error());
    s.data_start = s.pos();
    s.cur = std::move(r);
    s.in_file = true;
    s.encoded = true;
    return ok_status();
}

Status Writer::write_encoded(std::span<const std::uint8_t> stored) {
    State& s = *s_;
    KESRA_TRY(s.check_usable());
    if (!s.in_file || !s.encoded)
        return CoreError::internal("ZIP writer: no encoded file entry is open");
    KESRA_TRY(s.put(stored.data(), stored.size(), false));
    // Stops an oversized entry while it is being written rather than at its end.
    if (!s.cur.large && s.pos() - s.data_start >= k32Max)
        return s.fail(too_large());
    return ok_status();
}

Result<std::uint64_t> Writer::end_encoded(std::uint32_t crc32, std::uint64_t content_size) {
    State& s = *s_;
    KESRA_TRY(s.check_usable());
    if (!s.in_file || !s.encoded)
        return CoreError::internal("ZIP writer: no encoded file entry is open");
    // Only the caller knows the content size, as the writer has seen just the encoded bytes.
    s.cur.usize = content_size;
    return s.close_entry(crc32);
}

Status Writer::write(std::span<const std::uint8_t> data) {
    State& s = *s_;
    KESRA_TRY(s.check_usable());
    if (!s.in_file || s.encoded)
        return CoreError::internal("ZIP writer: no file entry is open");
    // Subtracting avoids overflow in the sum, and the first test keeps the subtraction from
    // wrapping. With usize = 0xFFFFFFF0, 14 more bytes pass, but 15 would reach the marker value
    // and are refused.
    if (!s.cur.large && (data.size() >= k32Max || s.cur.usize >= k32Max - data.size()))
        return s.fail(too_large());
    s.cur.usize += data.size();
    s.crc = static_cast<std::uint32_t>(::crc32_z(s.crc, data.data(), data.size()));
    if (s.cur.method == method::store) {
        KESRA_TRY(s.put(data.data(), data.size(), s.aes.has_value()));
    } else {
        s.z.next_in = const_cast<Bytef*>(data.data());
        std::size_t left = data.size();
        while (left > 0) {
            // zlib's avail_in is a 32-bit count, so large input goes in pieces: 2.5 GiB as 1, 1
            // and 0.5 GiB. Each piece is used up before deflate_into() returns.
            const uInt chunk = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
            s.z.next_in = const_cast<Bytef*>(data.data() + (data.size() - left));
            s.z.avail_in = chunk;
            KESRA_TRY(s.deflate_into(Z_NO_FLUSH));
            left -= chunk;
        }
    }
    if (!s.cur.large && s.pos() - s.data_start >= k32Max)
        return s.fail(too_large());
    return ok_status();
}

Result<std::uint64_t> Writer::end_file() {
    State& s = *s_;
    KESRA_TRY(s.check_usable());
    if (!s.in_file || s.encoded)
        return CoreError::internal("ZIP writer: no file entry is open");
    if (s.cur.method == method::deflate) {
        s.z.next_in = nullptr;
        s.z.avail_in = 0;
        // With no new input, Z_FINISH drains what zlib still holds and ends the stream. This has
        // to come before the authentication code, which covers all encrypted bytes.
        KESRA_TRY(s.deflate_into(Z_FINISH));
        deflateEnd(&s.z);
        s.z_live = false;
    }
    if (s.aes) {
        auto mac = s.aes->finish_mac();
        if (!mac.ok())
            return s.fail(std::move(mac).error());
        KESRA_TRY(s.put(mac->data(), mac->size(), false));
        // write() and deflate_into() encrypt whenever `aes` is set, so it must be cleared before
        // an entry without a password.
        s.aes.reset();
    }
    return s.close_entry(s.crc);
}

// Just stored for finish(), so it may be called while an entry is open; a later call replaces the
// text.
Status Writer::set_comment(std::string_view comment) {
    if (comment.size() > kMaxComment)
        return CoreError::invalid_argument("a ZIP comment holds at most 65,535 bytes");
    s_->comment = std::string(comment);
    return ok_status();
}

Status Writer::finish() {
    State& s = *s_;
    KESRA_TRY(s.check_usable());
    if (s.in_file)
        return CoreError::internal("ZIP writer: a file entry is still open");
    const std::uint64_t cd_start = s.pos();
    for (const std::string& chunk : s.central)
        KESRA_TRY(s.put(chunk));
    const std::uint64_t cd_end = s.pos();
    const std::uint64_t count = s.record_count;
    const std::uint64_t cd_size = cd_end - cd_start;
    // The limits themselves count as too big, being the marker values: 65,534 entries still fit
    // the plain end record, 65,535 need ZIP64.
    const bool zip64 = count >= 0xFFFF || cd_start >= k32Max || cd_size >= k32Max;
    if (zip64) {
        Builder b;
        b.u32(kZip64EocdSig);
        // This size leaves out the signature (4) and the size field itself (8).
        b.u64(kZip64EocdSize - 12);
        b.u16(kMadeBy);
        b.u16(45);
        b.u32(0);
        b.u32(0);
        b.u64(count);
        b.u64(count);
        b.u64(cd_size);
        b.u64(cd_start);
        b.u32(kZip64LocatorSig);
        b.u32(0);
        // The ZIP64 end record starts right where the directory ends, so cd_end is its offset.
        b.u64(cd_end);
        b.u32(1);
        KESRA_TRY(s.put(b.out));
    }
    Builder e;
    e.u32(kEocdSig);
    e.u16(0);
    e.u16(0);
    // Values too big for the plain record are clamped to the marker, which sends readers to the
    // ZIP64 record: 70,000 entries are written as 0xFFFF.
    const auto count16 = static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF));
    e.u16(count16);
    e.u16(count16);
    e.u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_size, k32Max)));
    e.u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_start, k32Max)));
    e.u16(static_cast<std::uint16_t>(s.comment.size()));
    e.bytes(s.comment);
    KESRA_TRY(s.put(e.out));
    KESRA_TRY(s.flush());
    // `finished` is set only once the data has been synced, so a failed sync counts as a failed
    // archive.
    if (::fsync(s.fd) != 0)
        return s.fail(CoreError::io(IoError::from_errno()));
    s.finished = true;
    s.buf.clear();
    s.buf.shrink_to_fit();
    return ok_status();
}

std::optional<DosDateTime> dos_from_civil(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                          unsigned second) {
    // The year has 7 bits counted from 1980, hence 2107 as the last. The day is checked against 31
    // only, not against the month's length.
    if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;
    DosDateTime d;
    // 2024-03-15 gives 44 << 9 | 3 << 5 | 15 = 0x586F.
    d.date = static_cast<std::uint16_t>((static_cast<unsigned>(year - 1980) << 9) | (month << 5) | day);
    // Seconds are kept in steps of two: 13:45:31 gives 13 << 11 | 45 << 5 | 15 = 0x6DAF, which
    // reads back as 13:45:30.
    d.time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
    return d;
}

} // namespace kesra::zip
