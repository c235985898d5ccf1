// The two header formats, as RAR's published technical notes describe them.
//
// RAR 4: after the 7-byte marker, blocks of CRC16 (the low half of the CRC32 of the rest of the
// header), type, flags, size (2 bytes each but the type) and, with the long-block flag, a 4-byte
// data size. Archive (0x73), file (0x74), service (0x7A) and end (0x7B) headers matter; the rest
// is passed over. With encrypted headers (archive flag 0x80) every block after the archive header
// is an 8-byte salt and the header in AES-128-CBC, padded to 16 bytes.
//
// RAR 5: after the 8-byte signature, blocks of CRC32, a size, type, flags, optional extra area and
// data sizes (variable-length integers), fields by type and extra records. Archive (1), file (2),
// service (3), encryption (4) and end (5) headers. After an encryption header every header is a
// 16-byte IV and the header in AES-256-CBC, padded to 16 bytes.
#include "archive/rar/headers.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "archive/rar/errors.hpp"
#include "kesra/cp437.hpp"
#include "kesra/crypto.hpp"
#include "kesra/utf8.hpp"
#include "util/fd.hpp"

namespace kesra::rar {
namespace {

// RAR 4 block types and flags.
constexpr std::uint8_t kMainHead = 0x73, kFileHead = 0x74, kNewSubHead = 0x7A, kEndHead = 0x7B;
constexpr std::uint16_t kLongBlock = 0x8000;
constexpr std::uint16_t kMainVolume = 0x0001, kMainSolid = 0x0008, kMainPassword = 0x0080, kMainFirstVolume = 0x0100;
// The three bits of `kFileWindowMask` do double duty: all set marks a folder, other values give
// the dictionary size as a power of two.
constexpr std::uint16_t kFileSplitBefore = 0x0001, kFileSplitAfter = 0x0002, kFilePassword = 0x0004,
                        kFileSolid = 0x0010, kFileWindowMask = 0x00E0, kFileLarge = 0x0100, kFileUnicode = 0x0200,
                        kFileSalt = 0x0400, kFileExtTime = 0x1000;
constexpr std::uint16_t kEndNextVolume = 0x0001, kEndDataCrc = 0x0002, kEndVolumeNumber = 0x0008;
// The sum is 7 bytes common to blocks and 4+4+1+4+4+1+1+2+4 = 25 of file fields. With
// `kFileLarge`, the high halves of the packed and unpacked sizes start at this offset, before the
// name.
constexpr std::size_t kFileFixed = 32;          // a RAR 4 file header up to its name size and attributes
constexpr std::uint64_t kReadAhead = 64 * 1024; // header bytes read at once

// RAR 5 header types and flags.
constexpr std::uint64_t kMain5 = 1, kFile5 = 2, kCrypt5 = 4, kEnd5 = 5; // service headers are 3
constexpr std::uint64_t kHasExtra = 0x0001, kHasData = 0x0002, kSplitBefore5 = 0x0008, kSplitAfter5 = 0x0010;
// Bits of the file's own flags field, not of the block flags above, though the values overlap.
constexpr std::uint64_t kFileIsDir = 0x0001, kFileHasTime = 0x0002, kFileHasCrc = 0x0004, kFileUnknownSize = 0x0008;
constexpr std::uint64_t kRecordCrypt = 1, kRecordHash = 2, kRecordTime = 3, kRecordRedir = 5;

// The AES block size, which is also the length of the IV stored before an encrypted RAR 5 header.
constexpr std::size_t kAes = 16;

// 33 gives 48 and 32 stays 32. Callers pass header sizes, far too small for the addition to
// overflow.
std::uint64_t round_up16(std::uint64_t n) {
    return (n + 15) & ~std::uint64_t{15};
}

// Reads header bytes without running past them: a read beyond the end gives zeros and marks the
// cursor bad, which the caller checks once.
class Cursor {
public:
    // Keeps a view and copies nothing, so the bytes must outlive the cursor.
    explicit Cursor(std::span<const std::uint8_t> b) : b_(b) {}
    bool ok() const { return ok_; }
    std::size_t at() const { return at_; }
    std::size_t size() const { return b_.size(); }
    // Seeking to the very end is allowed. A seek past it leaves the position alone and marks the
    // cursor bad; a later good seek does not clear that.
    void seek(std::size_t to) {
        if (to > b_.size())
            ok_ = false;
        else
            at_ = to;
    }
    std::uint8_t u8() { return need(1) ? b_[at_++] : 0; }
    // Little-endian, built from the last byte down: 34 12 gives 0x1234. `n` is at most 8, or high
    // bytes would be shifted out.
    std::uint64_t le(std::size_t n) {
        if (!need(n))
            return 0;
        std::uint64_t v = 0;
        for (std::size_t i = n; i-- > 0;)
            v = (v << 8) | b_[at_ + i];
        at_ += n;
        return v;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(le(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(le(4)); }
    std::uint64_t u64() { return le(8); }
    // RAR 5's variable-length integer: 7 bits a byte, least significant first, at most 64 bits.
    std::uint64_t vint() {
        // For example 96 01: the first byte gives 22 and says more follows, the second adds 1 <<
        // 7, together 150.
        std::uint64_t v = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            if (!need(1))
                return 0;
            const std::uint8_t c = b_[at_++];
            // The tenth byte has room for bit 63 alone, so another value bit would be lost. If it
            // asks for an eleventh byte, the loop ends and the number is refused as well.
            if (shift == 63 && (c & 0x7E) != 0)
                break;
            v |= std::uint64_t{c & 0x7Fu} << shift;
            if ((c & 0x80) == 0)
                return v;
        }
        ok_ = false;
        return 0;
    }
    std::span<const std::uint8_t> bytes(std::uint64_t n) {
        // Compared in 64 bits before the cast, since a huge length could shrink to a plausible one
        // where `size_t` is narrower.
        if (n > b_.size()) {
            ok_ = false;
            return {};
        }
        if (!need(static_cast<std::size_t>(n)))
            return {};
        const auto s = b_.subspan(at_, static_cast<std::size_t>(n));
        at_ += static_cast<std::size_t>(n);
        return s;
    }
    // Gives zeros if too few bytes are left; only `ok()` tells that from stored zeros.
    template <std::size_t N> std::array<std::uint8_t, N> array() {
        std::array<std::uint8_t, N> out{};
        const auto s = bytes(N);
        if (s.size() == N)
            std::copy(s.begin(), s.end(), out.begin());
        return out;
    }

private:
    // `at_` never exceeds the size, so the subtraction cannot wrap. Once bad, the cursor refuses
    // further reads, which is why one check after a series of reads is enough.
    bool need(std::size_t n) {
        if (!ok_ || b_.size() - at_ < n) {
            ok_ = false;
            return false;
        }
        return true;
    }
    std::span<const std::uint8_t> b_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// The inverse of `Cursor::vint`, in the shortest form: 300 becomes AC 02. Testing at the end of
// the loop lets 0 produce its one byte.
void put_vint(std::vector<std::uint8_t>& out, std::uint64_t v) {
    do {
        const auto c = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
        out.push_back(v ? static_cast<std::uint8_t>(c | 0x80) : c);
    } while (v);
}

// Writes the low `n` bytes and drops the rest; the caller makes sure there is room.
void put_le(std::uint8_t* p, std::uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void utf16_to_utf8(const std::vector<std::uint16_t>& units, std::string& out) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        // A high surrogate followed by a low one makes a single character: D83D DE00 gives 0x10000
        // + 0xF400 + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            // A surrogate without its partner has no valid UTF-8 form, so the replacement
            // character takes its place.
            cp = U'\uFFFD';
        }
        utf8_append(out, cp);
    }
}

// RAR 4's compressed UTF-16: a high byte for the name, then per two bits of a flag byte one unit
// as a low byte, a low byte under the high byte, a whole unit, or a run taken from the OEM name
// at the same place (optionally shifted by a correction under the high byte).
std::string rar4_unicode_name(std::span<const std::uint8_t> oem, std::span<const std::uint8_t> enc) {
    // Bounds the output, since a run turns two or three encoded bytes into as many as 129 units.
    constexpr std::size_t kMaxUnits = 4096;
    std::vector<std::uint16_t> out;
    if (enc.empty())
        return zip_name_text(std::string_view(reinterpret_cast<const char*>(oem.data()), oem.size()));
    const std::uint16_t high = static_cast<std::uint16_t>(enc[0] << 8);
    std::size_t pos = 1;
    unsigned flags = 0, bits = 0;
    while (pos < enc.size() && out.size() < kMaxUnits) {
        if (bits == 0) {
            flags = enc[pos++];
            bits = 8;
            if (pos >= enc.size())
                break;
        }
        // Codes are taken from the top of the flag byte: 0x1B means cases 0, 1, 2 and 3 in turn.
        // As an example, 04 40 1F 2E has high byte 04 and flags 40, so 1F becomes U+041F and 2E
        // becomes a plain full stop.
        switch ((flags >> 6) & 3) {
        case 0:
            out.push_back(enc[pos++]);
            break;
        case 1:
            out.push_back(static_cast<std::uint16_t>(high | enc[pos++]));
            break;
        case 2:
            // Half a unit at the end is dropped, and moving `pos` to the end stops the outer loop.
            if (pos + 1 >= enc.size()) {
                pos = enc.size();
                break;
            }
            out.push_back(static_cast<std::uint16_t>(enc[pos] | (enc[pos + 1] << 8)));
            pos += 2;
            break;
        default: {
            // The low seven bits plus 2 are the run's length and the top bit announces a
            // correction. 83 10 covers five units, each the OEM byte plus 0x10, kept to eight bits
            // and put under the high byte.
            const unsigned length = enc[pos++];
            unsigned correction = 0;
            if (length & 0x80) {
                if (pos >= enc.size())
                    break;
                correction = enc[pos++];
            }
            const unsigned run = (length & 0x7F) + 2;
            for (unsigned n = 0; n < run && out.size() < oem.size() && out.size() < kMaxUnits; ++n) {
                // The number of units written so far is also the place in the OEM name, so a run
                // resumes where the decoded name stands.
                const std::uint8_t b = oem[out.size()];
                out.push_back(length & 0x80 ? static_cast<std::uint16_t>(high | ((b + correction) & 0xFF)) : b);
            }
            break;
        }
        }
        flags <<= 2;
        bits -= 2;
    }
    // The name ends at its first zero unit; what was decoded after it is dropped.
    if (const auto zero = std::find(out.begin(), out.end(), 0); zero != out.end())
        out.erase(zero, out.end());
    std::string text;
    utf16_to_utf8(out, text);
    return text;
}

// The spans point into the block's header, so a record must not outlive it or a change to it.
struct Rar5Record {
    std::uint64_t type = 0;
    std::span<const std::uint8_t> whole; // size, type and data, as stored
    std::span<const std::uint8_t> data;
};

} // namespace

// Three storage forms: without the flag, text in the OEM character set; with the flag and no zero
// byte, UTF-8; with a zero byte, the OEM name, the zero and then the compressed UTF-16 that
// `rar4_unicode_name` unpacks with the OEM name's help.
std::string rar4_name_text(std::span<const std::uint8_t> raw, bool unicode) {
    const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
    if (!unicode)
        return zip_name_text(text);
    const auto zero = std::find(raw.begin(), raw.end(), std::uint8_t{0});
    if (zero == raw.end())
        return utf8_lossy(text); // RAR 3.x and later store UTF-8 here
    const auto at = static_cast<std::size_t>(zero - raw.begin());
    return rar4_unicode_name(raw.first(at), raw.subspan(at + 1));
}

// RAR 5 headers compare the full 32 bits; RAR 4 headers compare the low 16.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(::crc32_z(0, bytes.data(), bytes.size()));
}

// The header to hand on for data of `size` bytes. A block that was not rewritten returns its
// stored header and ignores `size`; otherwise the size, the header length and the checksum are
// made to fit what `file4` or `file5` left after taking the encryption out.
std::vector<std::uint8_t> Block::plain_header(std::uint64_t size) const {
    if (!rewritten)
        return header;
    if (version == Version::rar4) {
        std::vector<std::uint8_t> h = header;
        const std::uint16_t flags = static_cast<std::uint16_t>(h[3] | (h[4] << 8));
        // The low half of the size sits at offset 7 and the high half at 32, where `file4` reads
        // them.
        put_le(h.data() + 7, size & 0xFFFFFFFFu, 4);
        if (flags & kFileLarge)
            put_le(h.data() + kFileFixed, size >> 32, 4);
        // `file4` may have removed the 8 salt bytes, so the length is written anew. The checksum
        // covers both the length and the size and therefore comes last.
        put_le(h.data() + 5, h.size(), 2);
        put_le(h.data(), crc32_of(std::span(h).subspan(2)) & 0xFFFF, 2);
        return h;
    }
    std::vector<std::uint8_t> body;
    body.reserve(40 + fields5.size() + extra5.size()); // four numbers of at most 10 bytes
    put_vint(body, type5);
    // Taking out the encryption record may leave no extra area. The flag has to agree with that,
    // because a reader takes the next number for the extra size when it is set.
    const std::uint64_t flags = extra5.empty() ? flags5 & ~kHasExtra : flags5 | kHasExtra;
    put_vint(body, flags);
    if (flags & kHasExtra)
        put_vint(body, extra5.size());
    if (flags & kHasData)
        put_vint(body, size);
    body.insert(body.end(), fields5.begin(), fields5.end());
    body.insert(body.end(), extra5.begin(), extra5.end());
    // Four bytes are held for the CRC. The size counts what follows the size field itself, while
    // the CRC covers the size field too.
    std::vector<std::uint8_t> h(4);
    h.reserve(14 + body.size());
    put_vint(h, body.size());
    h.insert(h.end(), body.begin(), body.end());
    put_le(h.data(), crc32_of(std::span(h).subspan(4)), 4);
    return h;
}

// What the scanner carries from one block to the next. `fd` and `keys` are neither closed nor
// freed here, so they must stay valid as long as the scanner is used.
struct HeaderScanner::State {
    int fd = -1;
    std::uint64_t start = 0;
    // An end position counted from the beginning of the file, not a length from `start`: `pos` is
    // compared with it directly.
    std::uint64_t size = 0;
    Keys* keys = nullptr;
    ArchiveFacts facts;
    std::vector<std::uint8_t> signature;
    std::uint64_t pos = 0; // the next header
    bool seen_main = false;
    bool done = false;
    // Filled by `crypt5`. For RAR 5, its presence is what makes `read_header5` decrypt.
    std::optional<crypto::AesCbcDecrypt> header_cipher5;
    // An archive stores one check value with all its records: the last found intact.
    std::optional<std::array<std::uint8_t, 12>> intact_check;

    // Remembers the last good value so that members sharing it are verified once. A value that
    // fails is not remembered and is tested again.
    bool check_intact(const std::array<std::uint8_t, 12>& check) {
        if (intact_check == check)
            return true;
        if (!rar5_check_intact(check))
            return false;
        intact_check = check;
        return true;
    }

    // Headers are read a few bytes at a time: one read of up to 64 KiB serves those that follow.
    std::vector<std::uint8_t> window;
    std::uint64_t window_at = 0;

    // Written with subtractions so that no sum can overflow. With 500 bytes held from offset 1000,
    // a request at 1200 is served up to 300 bytes.
    bool holds(std::uint64_t offset, std::uint64_t n) const {
        return offset >= window_at && offset - window_at <= window.size() && n <= window.size() - (offset - window_at);
    }

    // The `n` bytes at `offset`, valid until the next read.
    Result<std::span<const std::uint8_t>> read(std::uint64_t offset, std::uint64_t n) {
        // Comes before the allocation below, so a size field cannot ask for more memory than the
        // archive has bytes left.
        if (offset > size || n > size - offset)
            return header_error("archive is truncated");
        if (!holds(offset, n)) {
            // Fetches at least 64 KiB, more if the request is larger, and less near the end of the
            // archive.
            window.assign(static_cast<std::size_t>(std::min(std::max(n, kReadAhead), size - offset)), 0);
            window_at = offset;
            auto got = util::pread_full(fd, window, offset);
            if (!got.ok()) {
                window.clear(); // nothing of a failed read is served later
                return std::move(got).error();
            }
            // The file may hold less than `size` says. The window shrinks to what was read, so the
            // zero filling is never served as data.
            window.resize(*got);
            if (*got < n)
                return header_error("archive is truncated");
        }
        return std::span<const std::uint8_t>(window).subspan(static_cast<std::size_t>(offset - window_at),
                                                             static_cast<std::size_t>(n));
    }

    // A header that does not read: with headers encrypted under an unchecked password, the sign of
    // a wrong one.
    CoreError header_error(std::string text) const {
        // Once a stored check value has matched, the password is known to fit and the same symptom
        // means damage. Whether `keys` is set decides between a wrong password and none given.
        if (facts.headers_encrypted && !facts.password_checked)
            return rar_error_to_core(ReaderError{ErrorKind::password, std::move(text), 0}, keys != nullptr);
        return damaged(std::move(text));
    }

    Result<std::optional<Block>> next4();
    Result<std::optional<Block>> next5();
    Result<std::vector<std::uint8_t>> read_header4(std::uint64_t& data_offset);
    Result<std::vector<std::uint8_t>> read_header5(std::uint64_t& data_offset);
    Status file4(Block& b, std::span<const std::uint8_t> h);
    Status crypt5(Cursor& c);
    Status file5(Block& b, std::span<const std::uint8_t> h, std::size_t fields_at, std::size_t extra_at);
};

HeaderScanner::HeaderScanner(std::unique_ptr<State> s) : s_(std::move(s)) {}
HeaderScanner::~HeaderScanner() = default;

// Recognizes the format by its signature and places the scanner on the first block. No header is
// read yet, so encryption and volume facts are filled in by later calls of `next`.
Result<std::unique_ptr<HeaderScanner>> HeaderScanner::open(int fd, std::uint64_t start, std::uint64_t size,
                                                           Keys* keys) {
    auto s = std::make_unique<State>();
    s->fd = fd;
    s->start = start;
    s->size = size;
    s->keys = keys;
    std::uint8_t sig[8] = {};
    // May return fewer than 8 bytes for a tiny file, so each comparison below checks the count
    // first.
    KESRA_TRY_ASSIGN(got, util::pread_full(fd, sig, start));
    if (got >= 7 && std::memcmp(sig, kRar4Signature, 7) == 0) {
        s->facts.version = Version::rar4;
        s->signature.assign(kRar4Signature, kRar4Signature + 7);
    } else if (got == 8 && std::memcmp(sig, kRar5Signature, 8) == 0) {
        s->facts.version = Version::rar5;
        s->signature.assign(kRar5Signature, kRar5Signature + 8);
    } else if (got >= 7 && std::memcmp(sig, kRar4Signature, 6) == 0) {
        // Six matching bytes with a different continuation are taken for another format version,
        // so the caller hears "unsupported" and not "damaged".
        return unsupported_feature(fmt::format("archive format version {}", sig[6]));
    } else {
        return damaged("not a RAR archive");
    }
    s->pos = start + s->signature.size();
    return std::unique_ptr<HeaderScanner>(new HeaderScanner(std::move(s)));
}

const ArchiveFacts& HeaderScanner::facts() const {
    return s_->facts;
}
std::span<const std::uint8_t> HeaderScanner::signature() const {
    return s_->signature;
}

// Gives one block per call, in file order, and an empty optional after the end record or at the
// end of the archive. Bytes after an end record are not looked at.
Result<std::optional<Block>> HeaderScanner::next() {
    if (s_->done)
        return std::optional<Block>();
    if (s_->pos == s_->size) { // an archive without an end record
        s_->done = true;
        return std::optional<Block>();
    }
    return s_->facts.version == Version::rar4 ? s_->next4() : s_->next5();
}

// Small data is often in the window already because of the read-ahead. Otherwise it is read
// straight into `out` and the window stays as it is.
Status HeaderScanner::read_data(std::uint64_t offset, std::span<std::uint8_t> out) {
    State& s = *s_;
    if (s.holds(offset, out.size())) {
        const auto from = s.window.begin() + static_cast<std::ptrdiff_t>(offset - s.window_at);
        std::copy(from, from + static_cast<std::ptrdiff_t>(out.size()), out.begin());
        return ok_status();
    }
    KESRA_TRY_ASSIGN(got, util::pread_full(s.fd, out, offset));
    if (got != out.size())
        return damaged("archive is truncated");
    return ok_status();
}

// ---- RAR 4 ----

Result<std::vector<std::uint8_t>> HeaderScanner::State::read_header4(std::uint64_t& data_offset) {
    // The archive header sets this flag while it is parsed, so that header itself is read plain
    // and the ones after it are read encrypted.
    const bool encrypted = facts.headers_encrypted;
    std::uint64_t at = pos;
    std::shared_ptr<const Rar3Key> key;
    if (encrypted) {
        KESRA_TRY_ASSIGN(salt, read(at, 8));
        // The key and IV are derived from this header's own salt, and before the next read,
        // because `salt` points into the window.
        KESRA_TRY_ASSIGN(k, keys->rar3(salt));
        key = std::move(k);
        at += 8;
    }
    // The fixed part first: its size field says how much more there is.
    std::array<std::uint8_t, kAes> head{};
    // A plain header shows its size in 7 bytes; an encrypted one needs a full 16-byte block before
    // anything can be decrypted.
    KESRA_TRY_ASSIGN(head_read, read(at, encrypted ? kAes : 7));
    std::copy(head_read.begin(), head_read.end(), head.begin());
    std::optional<crypto::AesCbcDecrypt> cipher;
    if (encrypted) {
        KESRA_TRY_ASSIGN(made, crypto::AesCbcDecrypt::create(key->key.bytes()));
        cipher.emplace(std::move(made));
        KESRA_TRY(cipher->decrypt(key->iv, head, head));
    }
    const std::uint64_t hsize = head[5] | (std::uint64_t{head[6]} << 8);
    // The size includes the 7 fixed bytes, so a smaller value is impossible. Accepting 0 would
    // also leave the scan standing still.
    if (hsize < 7)
        return header_error("RAR header size too small");
    // An encrypted header of 45 bytes takes up 48: the data starts after the 48, while the block
    // keeps 45.
    const std::uint64_t stored = encrypted ? round_up16(hsize) : hsize;
    // Read again from its start and decrypted from the same IV, so the first block need not be
    // joined to the rest.
    KESRA_TRY_ASSIGN(whole_read, read(at, stored));
    std::vector<std::uint8_t> whole(whole_read.begin(), whole_read.end());
    if (encrypted)
        KESRA_TRY(cipher->decrypt(key->iv, whole, whole));
    whole.resize(static_cast<std::size_t>(hsize));
    data_offset = at + stored;
    return whole;
}

Result<std::optional<Block>> HeaderScanner::State::next4() {
    std::uint64_t data_offset = 0;
    KESRA_TRY_ASSIGN(read_h, read_header4(data_offset));
    Block b;
    b.version = Version::rar4;
    b.header = std::move(read_h);
    // Read through `h`; the rewrites of the block's header below come after its last read.
    const std::span<const std::uint8_t> h(b.header);
    Cursor c(h);
    const std::uint16_t crc = c.u16();
    const std::uint8_t type = c.u8();
    const std::uint16_t flags = c.u16();
    c.u16();
    // In a plain archive, other block types pass without a checksum test. With encrypted headers
    // the type does not matter, because the checksum is what gives a wrong password away.
    const bool checked_type = type == kMainHead || type == kFileHead || type == kNewSubHead || type == kEndHead;
    if ((checked_type || facts.headers_encrypted) && (crc32_of(h.subspan(2)) & 0xFFFF) != crc)
        return header_error("RAR header checksum mismatch");
    if (!seen_main && type != kMainHead)
        return damaged("RAR archive header missing");

    // The low half follows the fixed 7 bytes. Large files keep the high half at offset 32: low
    // 0x10 and high 1 give 0x100000010, 4 GiB and 16 bytes.
    std::uint64_t data_size = 0;
    if (type == kFileHead || type == kNewSubHead || (flags & kLongBlock)) {
        data_size = c.u32();
        if ((type == kFileHead || type == kNewSubHead) && (flags & kFileLarge)) {
            Cursor high(h);
            high.seek(kFileFixed);
            data_size |= std::uint64_t{high.u32()} << 32;
            if (!high.ok())
                return header_error("RAR file header too short");
        }
        if (!c.ok())
            return header_error("RAR header too short");
    }
    switch (type) {
    case kMainHead:
        if (seen_main)
            return damaged("second RAR archive header");
        if (h.size() < 13)
            return damaged("RAR archive header too short");
        seen_main = true;
        b.kind = BlockKind::main;
        b.kept = true;
        facts.volume = (flags & (kMainVolume | kMainFirstVolume)) != 0;
        facts.solid = (flags & kMainSolid) != 0;
        if (flags & kMainPassword) {
            // Set before the test for keys, so that `facts()` tells of the encryption even when
            // the scan stops here.
            facts.headers_encrypted = true;
            if (!keys)
                return rar_error_to_core(ReaderError{ErrorKind::password, "encrypted headers", 0}, false);
            // libarchive is given the headers decrypted, so the archive header says nothing of it.
            put_le(b.header.data() + 3, flags & ~kMainPassword, 2);
            put_le(b.header.data(), crc32_of(std::span(b.header).subspan(2)) & 0xFFFF, 2);
        }
        break;
    case kFileHead:
        b.kind = BlockKind::member;
        b.kept = true;
        KESRA_TRY(file4(b, h));
        break;
    case kEndHead: {
        b.kind = BlockKind::end;
        b.kept = true;
        done = true;
        facts.more_volumes = (flags & kEndNextVolume) != 0;
        // The optional fields lie one after the other, so a data CRC has to be read past to reach
        // the volume number.
        Cursor e(h);
        e.seek(7);
        if (flags & kEndDataCrc)
            e.u32();
        if (flags & kEndVolumeNumber) {
            const std::uint16_t number = e.u16();
            // Stored from 0 and reported from 1. A header too short for the number leaves it unset
            // and is not an error.
            if (e.ok())
                facts.volume_number = std::uint64_t{number} + 1;
        }
        break;
    }
    default:
        break; // comments, recovery records, signatures, service data: not for libarchive
    }
    // Checked by subtraction, so a huge data size cannot wrap around. It also keeps `pos` at or
    // below `size`, which `next` and the next header read depend on.
    if (data_offset > size || data_size > size - data_offset)
        return header_error("RAR data runs past the end of the archive");
    b.data_offset = data_offset;
    b.data_size = data_size;
    pos = data_offset + data_size;
    return std::optional<Block>(std::move(b));
}

// Fills the member from a file header. For an encrypted member it then alters `b.header`, the very
// bytes `h` views, so the reading has to be finished by then.
Status HeaderScanner::State::file4(Block& b, std::span<const std::uint8_t> h) {
    if (h.size() < kFileFixed)
        return header_error("RAR file header too short");
    Cursor c(h);
    c.seek(3);
    const std::uint16_t flags = c.u16();
    c.seek(7);
    const std::uint32_t pack_low = c.u32(), unpack_low = c.u32();
    const std::uint8_t host = c.u8();
    const std::uint32_t crc = c.u32(), dos_time = c.u32();
    const std::uint8_t version = c.u8(), method = c.u8();
    const std::uint16_t name_size = c.u16();
    const std::uint32_t attributes = c.u32();
    std::uint64_t packed = pack_low, unpacked = unpack_low;
    if (flags & kFileLarge) {
        packed |= std::uint64_t{c.u32()} << 32;
        unpacked |= std::uint64_t{c.u32()} << 32;
    }
    const auto raw_name = c.bytes(name_size);
    // Kept even when there is no salt, since the extended time field starts here in that case.
    const std::size_t salt_at = c.at();
    std::optional<std::array<std::uint8_t, 8>> salt;
    if (flags & kFileSalt)
        salt = c.array<8>();
    if (!c.ok())
        return header_error("RAR file header too short");

    Member m;
    m.name = rar4_name_text(raw_name, (flags & kFileUnicode) != 0);
    constexpr std::uint8_t kDos = 0, kWindows = 2, kUnix = 3;
    // Any one of three signs makes a folder: the window bits all set, the folder attribute of DOS
    // or Windows, or the folder type in a Unix mode.
    m.is_dir = (flags & kFileWindowMask) == kFileWindowMask ||
               ((host == kDos || host == kWindows) && (attributes & 0x10) != 0) ||
               (host == kUnix && (attributes & 0xF000) == 0x4000);
    if (host == kUnix && (attributes & 0xF000) == 0xA000)
        m.link = LinkKind::symlink;
    m.size = unpacked;
    m.packed = packed;
    m.split_before = (flags & kFileSplitBefore) != 0;
    m.split_after = (flags & kFileSplitAfter) != 0;
    m.solid = (flags & kFileSolid) != 0;
    m.stored = method == 0x30;
    // The window bits are an exponent: a value of 4 gives 64 KiB << 4, which is 1 MiB.
    m.dictionary = m.is_dir ? 0 : std::uint64_t{64} * 1024 << ((flags & kFileWindowMask) >> 5);
    m.crc32 = crc;
    StoredTime t;
    t.dos = true;
    t.dos_value = dos_time;
    if (flags & kFileExtTime) {
        // Four nibbles, the modification time's first: present (8), one second more (4), and the
        // number of bytes of its 100-nanosecond remainder, high bytes first. Only that one matters.
        Cursor ext(h);
        ext.seek(salt ? salt_at + 8 : salt_at);
        const std::uint16_t eflags = ext.u16();
        const unsigned mode = eflags >> 12;
        if (mode & 8) {
            const unsigned count = mode & 3;
            std::uint32_t remainder = 0;
            // Fewer than three bytes fill the high end, so one byte is shifted by 16. Three bytes
            // 40 42 0F give 1,000,000 units of 100 nanoseconds, a tenth of a second.
            for (unsigned j = 0; j < count; ++j)
                remainder |= std::uint32_t{ext.u8()} << ((j + 3 - count) * 8);
            // Ten million units would be a full second. A remainder that large, or a field cut
            // short, leaves the plain DOS time in use and does not fail the header.
            if (ext.ok() && remainder < 10'000'000) {
                t.extra_seconds = (mode & 4) ? 1 : 0;
                t.nanoseconds = remainder * 100;
            }
        }
    }
    m.mtime = t;
    if (flags & kFilePassword) {
        Encryption e;
        e.salt8 = salt;
        m.encryption = e;
        // A version of 20 is reported as 2.0. The member is only marked, so the scan can go on to
        // the others.
        if (version < 29)
            m.unsupported_feature = fmt::format("RAR {}.{} encryption", version / 10, version % 10);
        // The view gives the data decrypted: no password flag, no salt.
        std::vector<std::uint8_t>& out = b.header;
        if (salt)
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(salt_at),
                      out.begin() + static_cast<std::ptrdiff_t>(salt_at + 8));
        // The length and checksum fields still hold the stored values here; `plain_header`
        // corrects them because `rewritten` is set.
        put_le(out.data() + 3, flags & ~(kFilePassword | kFileSalt), 2);
        b.rewritten = true;
    }
    b.member = std::move(m);
    return ok_status();
}

// ---- RAR 5 ----

Result<std::vector<std::uint8_t>> HeaderScanner::State::read_header5(std::uint64_t& data_offset) {
    const bool encrypted = header_cipher5.has_value();
    std::uint64_t at = pos;
    std::array<std::uint8_t, kAes> iv{};
    if (encrypted) {
        KESRA_TRY_ASSIGN(v, read(at, kAes));
        std::copy(v.begin(), v.end(), iv.begin());
        at += kAes;
    }
    // The CRC and the size (at most 3 bytes, so headers stay below 2 MiB) say how much follows.
    const std::size_t head_len = encrypted ? kAes : static_cast<std::size_t>(std::min<std::uint64_t>(7, size - at));
    std::array<std::uint8_t, kAes> head{};
    KESRA_TRY_ASSIGN(head_read, read(at, head_len));
    std::copy(head_read.begin(), head_read.end(), head.begin());
    if (encrypted)
        KESRA_TRY(header_cipher5->decrypt(iv, head, head));
    // Limited to 7 bytes even when 16 were decrypted, so a size number longer than three bytes
    // makes the cursor bad.
    Cursor c(std::span<const std::uint8_t>(head).first(std::min<std::size_t>(head_len, 7)));
    c.u32();
    const std::uint64_t hsize = c.vint();
    if (!c.ok() || c.at() > 7 || hsize == 0)
        return header_error("RAR header size out of range");
    // The size counts from after its own field: 20 with a one-byte field makes 4 + 1 + 20 = 25
    // bytes, or 32 as stored when encrypted.
    const std::uint64_t total = c.at() + hsize;
    const std::uint64_t stored = encrypted ? round_up16(total) : total;
    KESRA_TRY_ASSIGN(whole_read, read(at, stored));
    std::vector<std::uint8_t> whole(whole_read.begin(), whole_read.end());
    if (encrypted)
        KESRA_TRY(header_cipher5->decrypt(iv, whole, whole));
    whole.resize(static_cast<std::size_t>(total));
    data_offset = at + stored;
    return whole;
}

// Reads the archive-wide encryption header and sets up the cipher that `read_header5` uses from
// the next block on.
Status HeaderScanner::State::crypt5(Cursor& c) {
    const std::uint64_t version = c.vint();
    const std::uint64_t flags = c.vint();
    const unsigned lg2 = c.u8();
    const auto salt = c.array<16>();
    std::optional<std::array<std::uint8_t, 12>> check;
    if (flags & 1)
        check = c.array<12>();
    if (!c.ok())
        return damaged("RAR encryption header too short");
    if (version != 0)
        return unsupported_feature(fmt::format("encryption version {}", version));
    // The factor is an exponent, so one step more doubles the work. The limit has to be tested
    // before the key is derived.
    if (lg2 > kMaxRar5Lg2Count)
        return unsupported_feature(fmt::format("key derivation work factor 2^{}", lg2));
    facts.headers_encrypted = true;
    if (!keys)
        return rar_error_to_core(ReaderError{ErrorKind::password, "encrypted headers", 0}, false);
    KESRA_TRY_ASSIGN(key, keys->rar5(salt, lg2));
    // A check value that is itself damaged proves nothing about the password. It then stays
    // unchecked, and a later header that does not read is put down to a wrong one.
    if (check && check_intact(*check)) {
        if (!std::equal(key->check.begin(), key->check.end(), check->begin()))
            return CoreError::wrong_password();
        facts.password_checked = true;
    }
    KESRA_TRY_ASSIGN(cipher, crypto::AesCbcDecrypt::create(key->key.bytes()));
    header_cipher5.emplace(std::move(cipher));
    return ok_status();
}

Result<std::optional<Block>> HeaderScanner::State::next5() {
    std::uint64_t data_offset = 0;
    KESRA_TRY_ASSIGN(read_h, read_header5(data_offset));
    Block b;
    b.version = Version::rar5;
    b.header = std::move(read_h);
    const std::span<const std::uint8_t> h(b.header);
    Cursor c(h);
    const std::uint32_t crc = c.u32();
    // The size was already used by `read_header5`; this only moves past it.
    c.vint();
    // Tested before the fields below are used, so damage shows up as a checksum error and not as
    // odd field values.
    if (crc32_of(h.subspan(4)) != crc)
        return header_error("RAR header checksum mismatch");
    const std::uint64_t type = c.vint();
    const std::uint64_t flags = c.vint();
    const std::uint64_t extra_size = (flags & kHasExtra) ? c.vint() : 0;
    const std::uint64_t data_size = (flags & kHasData) ? c.vint() : 0;
    const std::size_t fields_at = c.at();
    if (!c.ok() || extra_size > h.size() - fields_at)
        return header_error("RAR header fields out of range");
    // The extra area is the tail of the header: with 80 bytes and an extra size of 30 it starts at
    // 50. What lies between `fields_at` and here belongs to the block's type.
    const std::size_t extra_at = h.size() - static_cast<std::size_t>(extra_size);
    if (data_offset > size || data_size > size - data_offset)
        return header_error("RAR data runs past the end of the archive");
    if (!seen_main && type != kMain5 && type != kCrypt5)
        return damaged("RAR archive header missing");

    b.type5 = type;
    b.flags5 = flags;
    b.data_offset = data_offset;
    b.data_size = data_size;
    switch (type) {
    case kCrypt5:
        // It may appear once, ahead of the archive header.
        if (seen_main || header_cipher5)
            return damaged("misplaced RAR encryption header");
        KESRA_TRY(crypt5(c));
        break;
    case kMain5: {
        if (seen_main)
            return damaged("second RAR archive header");
        seen_main = true;
        b.kind = BlockKind::main;
        b.kept = true;
        const std::uint64_t archive_flags = c.vint();
        const std::uint64_t number = (archive_flags & 0x0002) ? c.vint() : 0;
        if (!c.ok())
            return header_error("RAR archive header too short");
        facts.volume = (archive_flags & 0x0001) != 0;
        // An archive header without a number counts as volume 1; a stored 1 means the second
        // volume.
        facts.volume_number = (archive_flags & 0x0002) ? number + 1 : 1;
        facts.solid = (archive_flags & 0x0004) != 0;
        break;
    }
    case kFile5:
        b.kind = BlockKind::member;
        b.kept = true;
        KESRA_TRY(file5(b, h, fields_at, extra_at));
        break;
    case kEnd5: {
        b.kind = BlockKind::end;
        b.kept = true;
        done = true;
        facts.more_volumes = (c.vint() & 0x0001) != 0;
        break;
    }
    default:
        break; // service headers (comments, quick open, recovery), unknown types: not for libarchive
    }
    pos = data_offset + data_size;
    return std::optional<Block>(std::move(b));
}

Status HeaderScanner::State::file5(Block& b, std::span<const std::uint8_t> h, std::size_t fields_at,
                                   std::size_t extra_at) {
    // Spans the whole header, extra area included, so a long name could run into the records. The
    // comparison with `extra_at` below catches that.
    Cursor c(h);
    c.seek(fields_at);
    const std::uint64_t file_flags = c.vint();
    const std::uint64_t unpacked = c.vint();
    c.vint(); // attributes
    std::optional<std::uint32_t> mtime;
    if (file_flags & kFileHasTime)
        mtime = c.u32();
    // Remembered so that the four CRC bytes can be cut out if the checksum turns out to be keyed.
    const std::size_t crc_at = c.at();
    std::optional<std::uint32_t> crc;
    if (file_flags & kFileHasCrc)
        crc = c.u32();
    const std::uint64_t compression = c.vint();
    c.vint(); // host system
    const std::uint64_t name_length = c.vint();
    const auto name = c.bytes(name_length);
    if (!c.ok() || c.at() > extra_at)
        return header_error("RAR file header too short");

    Member m;
    m.name = utf8_lossy(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
    m.is_dir = (file_flags & kFileIsDir) != 0;
    if (!(file_flags & kFileUnknownSize))
        m.size = unpacked;
    m.packed = b.data_size;
    m.split_before = (b.flags5 & kSplitBefore5) != 0;
    m.split_after = (b.flags5 & kSplitAfter5) != 0;
    m.solid = (compression & 0x40) != 0;
    // One number packs four values: bits 0-5 the algorithm, 6 solid, 7-9 the method, 10-13 the
    // dictionary exponent. 0x1580 is method 3 with exponent 5, so 128 KiB << 5, which is 4 MiB.
    const unsigned algorithm = compression & 0x3F;
    const unsigned method = (compression >> 7) & 7;
    m.stored = method == 0;
    if (algorithm != 0)
        m.unsupported_method = fmt::format("compression algorithm version {}", algorithm);
    if (!m.is_dir && !m.stored)
        m.dictionary = std::uint64_t{128} * 1024 << ((compression >> 10) & 15);
    m.crc32 = crc;
    if (mtime) {
        // Whole seconds; a time record in the extra area replaces this below.
        StoredTime t;
        t.seconds = *mtime;
        m.mtime = t;
    }

    // The extra records: each a size, then that many bytes of type and data.
    std::vector<Rar5Record> records;
    if (extra_at < h.size())
        records.reserve(4); // encryption, hash, time and redirection
    Cursor e(h);
    e.seek(extra_at);
    while (e.ok() && e.at() < h.size()) {
        const std::size_t record_at = e.at();
        const std::uint64_t record_size = e.vint();
        const std::size_t body_at = e.at();
        // An empty record could not even hold its type. The size is compared in 64 bits before it
        // is cast and used for the spans.
        if (!e.ok() || record_size == 0 || record_size > h.size() - body_at)
            return header_error("RAR extra record out of range");
        Rar5Record r;
        // Includes the size field, so a record can be copied into a rewritten header byte for
        // byte.
        r.whole = std::span(h).subspan(record_at, body_at - record_at + static_cast<std::size_t>(record_size));
        // Confined to this record, so its type number cannot run on into the next one.
        Cursor rc(std::span<const std::uint8_t>(h).subspan(body_at, static_cast<std::size_t>(record_size)));
        r.type = rc.vint();
        if (!rc.ok())
            return header_error("RAR extra record out of range");
        r.data = std::span(h).subspan(body_at + rc.at(), static_cast<std::size_t>(record_size) - rc.at());
        records.push_back(r);
        e.seek(body_at + static_cast<std::size_t>(record_size));
    }

    // Unknown types are passed over. If a type is repeated, what the later record sets replaces
    // the earlier value.
    for (const Rar5Record& r : records) {
        Cursor rc(r.data);
        switch (r.type) {
        case kRecordCrypt: {
            Encryption enc;
            const std::uint64_t version = rc.vint();
            const std::uint64_t flags = rc.vint();
            enc.lg2_count = rc.u8();
            enc.salt = rc.array<16>();
            enc.iv = rc.array<16>();
            if (flags & 1) {
                const auto check = rc.array<12>();
                // A damaged check value is left out, so `enc.check` stays empty and cannot make a
                // right password look wrong.
                if (rc.ok() && check_intact(check)) {
                    enc.check.emplace();
                    std::copy(check.begin(), check.begin() + 8, enc.check->begin());
                }
            }
            enc.keyed_checksums = (flags & 2) != 0;
            // Without its salt and IV the member could not be decrypted, so a short record is an
            // error here, while a short hash or time record is merely ignored.
            if (!rc.ok())
                return header_error("RAR encryption record too short");
            if (version != 0)
                m.unsupported_feature = fmt::format("encryption version {}", version);
            else if (enc.lg2_count > kMaxRar5Lg2Count)
                m.unsupported_feature = fmt::format("key derivation work factor 2^{}", enc.lg2_count);
            m.encryption = enc;
            break;
        }
        case kRecordHash:
            if (rc.vint() == 0) { // BLAKE2sp
                const auto digest = rc.array<32>();
                if (rc.ok())
                    m.blake2 = digest;
            }
            break;
        case kRecordTime: {
            const std::uint64_t flags = rc.vint();
            // No modification time in the record: the one from the file fields, if there was one,
            // stays.
            if (!(flags & 0x2))
                break;
            const bool unix_format = (flags & 0x1) != 0;
            StoredTime t;
            if (unix_format) {
                t.seconds = rc.u32();
                // Nanoseconds follow all the times, the modification time's first.
                if (flags & 0x10) {
                    // Up to two other times of 4 bytes each lie between the seconds and the
                    // nanoseconds; with both present, 8 bytes are skipped. A seek past the end
                    // marks the cursor bad, and the record's time is then not used.
                    const unsigned others = ((flags & 0x4) ? 1u : 0u) + ((flags & 0x8) ? 1u : 0u);
                    rc.seek(rc.at() + 4 * others);
                    const std::uint32_t ns = rc.u32();
                    if (ns < 1'000'000'000)
                        t.nanoseconds = ns;
                }
            } else {
                // A Windows file time: 100-nanosecond units since 1601.
                constexpr std::uint64_t kUnixEpoch = 116444736000000000ull;
                const std::uint64_t ft = rc.u64();
                // Times before 1970 are passed over, since the unsigned subtraction below would
                // wrap.
                if (ft < kUnixEpoch)
                    break;
                // 15,000,000 units past the epoch give 1 second and 500,000,000 nanoseconds.
                t.seconds = static_cast<std::int64_t>((ft - kUnixEpoch) / 10'000'000);
                t.nanoseconds = static_cast<std::uint32_t>((ft - kUnixEpoch) % 10'000'000 * 100);
            }
            if (rc.ok())
                m.mtime = t;
            break;
        }
        case kRecordRedir: {
            const std::uint64_t kind = rc.vint();
            rc.vint(); // flags: the target is a folder
            const std::uint64_t length = rc.vint();
            const auto target = rc.bytes(length);
            if (!rc.ok())
                return header_error("RAR redirection record too short");
            switch (kind) {
            case 1:
            case 2:
                m.link = LinkKind::symlink;
                break;
            case 3:
                m.link = LinkKind::junction;
                break;
            case 4:
                m.link = LinkKind::hard_link;
                break;
            case 5:
                m.link = LinkKind::file_copy;
                break;
            default:
                // The member is marked and its target still recorded; the scan is not stopped.
                m.unsupported_feature = fmt::format("link type {}", kind);
                break;
            }
            m.link_target = utf8_lossy(std::string_view(reinterpret_cast<const char*>(target.data()), target.size()));
            break;
        }
        default:
            break;
        }
    }

    if (m.encryption) {
        // The view gives the data decrypted: no encryption record, and keyed checksums left out,
        // since libarchive would take them for plain ones; the extraction checks them itself.
        const bool keyed = m.encryption->keyed_checksums;
        std::vector<std::uint8_t> fields;
        fields.reserve(10 + (extra_at - fields_at));
        // The flag goes together with the four CRC bytes, or a reader would take the next field
        // for the checksum.
        put_vint(fields, keyed ? file_flags & ~kFileHasCrc : file_flags);
        Cursor skip(h);
        skip.seek(fields_at);
        skip.vint();
        // Copies from just after the flags, which were written anew above. With a keyed CRC this
        // stops at `crc_at` and the copy below resumes four bytes later; otherwise it runs to the
        // extra area in one piece.
        fields.insert(fields.end(), h.begin() + static_cast<std::ptrdiff_t>(skip.at()),
                      h.begin() + static_cast<std::ptrdiff_t>(keyed && crc ? crc_at : extra_at));
        if (keyed && crc)
            fields.insert(fields.end(), h.begin() + static_cast<std::ptrdiff_t>(crc_at + 4),
                          h.begin() + static_cast<std::ptrdiff_t>(extra_at));
        b.fields5 = std::move(fields);
        b.extra5.reserve(h.size() - extra_at);
        // The remaining records keep their order and their stored bytes. If none remain,
        // `plain_header` clears the extra flag.
        for (const Rar5Record& r : records)
            if (r.type != kRecordCrypt && !(keyed && r.type == kRecordHash))
                b.extra5.insert(b.extra5.end(), r.whole.begin(), r.whole.end());
        // `b.header` keeps the stored bytes; `plain_header` builds the new header from `type5`,
        // `flags5`, `fields5` and `extra5`.
        b.rewritten = true;
    }
    b.member = std::move(m);
    return ok_status();
}

} // namespace kesra::rar
