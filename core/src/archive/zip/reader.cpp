// The ZIP reader. Opening reads only the end records and the central directory; each entry's local
// header is read when the entry is first used, so one damaged entry never stops the others. Every
// length read from the archive is checked against the file before it is used, and nothing is allocated
// by a size from a header: the central directory streams through a fixed buffer, and each record's
// strings are bounded by their 16-bit lengths and by the bytes actually present.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "archive/codecs/decoders.hpp"
#include "archive/zip/format.hpp"
#include "archive/zip/zip_crypto.hpp"
#include "kesra/utf8.hpp"
#include "kesra/zip.hpp"
#include "kesra/cp437.hpp"
#include "util/fd.hpp"

namespace kesra::zip {

using namespace detail;
using codecs::ByteSource;
using codecs::Decoder;

namespace {

// The decoder of a ZIP method; nullptr for a method we do not decode.
std::unique_ptr<Decoder> make_decoder(std::uint16_t m, std::uint16_t flags, std::uint64_t uncompressed_size) {
    switch (m) {
    case method::store:
        return codecs::make_store_decoder();
    case method::deflate:
        return codecs::make_inflate_decoder();
    case method::deflate64:
        return codecs::make_deflate64_decoder();
    case method::bzip2:
        return codecs::make_bzip2_decoder();
    case method::lzma:
        return codecs::make_lzma_decoder((flags & kFlagLzmaEos) != 0, uncompressed_size);
    case method::xz:
        return codecs::make_xz_decoder();
    case method::zstd:
        return codecs::make_zstd_decoder();
    case method::ppmd:
        return codecs::make_ppmd_i_decoder(uncompressed_size);
    default:
        return nullptr;
    }
}

// Entries reserved up front at most; a larger directory grows as it is parsed.
constexpr std::uint64_t kReserveEntries = 1 << 16;

CoreError unrecognized(std::string message) {
    return CoreError::unsupported_archive(
        ArchiveIssue{IssueReason::unrecognized, std::nullopt, std::move(message), nullptr});
}

CoreError feature(std::string message) {
    return CoreError::unsupported_archive(ArchiveIssue{IssueReason::feature, std::nullopt, std::move(message), nullptr});
}

class FileInput final : public Input {
public:
    explicit FileInput(int fd) : fd_(fd) {}
    ~FileInput() override { ::close(fd_); }
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        return util::pread_full(fd_, out, offset);
    }
    Result<std::uint64_t> size() override {
        struct stat st{};
        if (::fstat(fd_, &st) != 0)
            return CoreError::io(IoError::from_errno());
        return static_cast<std::uint64_t>(st.st_size);
    }

private:
    int fd_;
};

class MemoryInput final : public Input {
public:
    explicit MemoryInput(std::span<const std::uint8_t> b) : bytes_(b.begin(), b.end()) {}
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset >= bytes_.size())
            return std::size_t{0};
        const std::size_t n = std::min<std::size_t>(out.size(), bytes_.size() - static_cast<std::size_t>(offset));
        std::memcpy(out.data(), bytes_.data() + offset, n);
        return n;
    }
    Result<std::uint64_t> size() override { return static_cast<std::uint64_t>(bytes_.size()); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads exactly out.size() bytes at offset; false when the input ends first.
Result<bool> read_exact(Input& in, std::uint64_t offset, std::span<std::uint8_t> out) {
    KESRA_TRY_ASSIGN(n, in.read_at(offset, out));
    return n == out.size();
}

// Sequential reads inside [pos, end) through a fixed buffer.
class Cursor {
public:
    // The buffer is no larger than the region: most directories are far smaller than 64 KiB.
    Cursor(Input& in, std::uint64_t pos, std::uint64_t end)
        : in_(in), pos_(pos), end_(end), buf_(static_cast<std::size_t>(std::min<std::uint64_t>(65536, end - pos))) {}

    // False when the region or the input ends before n bytes.
    Result<bool> read(std::uint8_t* dst, std::size_t n) {
        while (n > 0) {
            if (bpos_ == blen_) {
                if (pos_ >= end_)
                    return false;
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size(), end_ - pos_));
                KESRA_TRY_ASSIGN(got, in_.read_at(pos_, std::span(buf_.data(), want)));
                if (got == 0)
                    return false;
                pos_ += got;
                bpos_ = 0;
                blen_ = got;
            }
            const std::size_t k = std::min(n, blen_ - bpos_);
            if (dst) {
                std::memcpy(dst, buf_.data() + bpos_, k);
                dst += k;
            }
            bpos_ += k;
            n -= k;
        }
        return true;
    }

    // The offset of the next byte read.
    std::uint64_t at() const { return pos_ - (blen_ - bpos_); }

private:
    Input& in_;
    std::uint64_t pos_, end_;
    std::vector<std::uint8_t> buf_;
    std::size_t bpos_ = 0, blen_ = 0;
};

struct EndRecords {
    std::uint64_t eocd_pos = 0;
    std::uint64_t cd_end = 0; // where the central directory should end: the EOCD or the ZIP64 record
    std::uint64_t entries = 0;
    std::uint64_t cd_size = 0;
    std::uint64_t cd_offset = 0;
    bool zip64 = false;
    std::string comment;
};

// No end records: a file that starts as a ZIP does is one cut short (an interrupted download or
// copy), not some other kind of file.
CoreError no_end_records(Input& in) {
    std::uint8_t head[4];
    const Result<bool> got = read_exact(in, 0, head);
    if (!got.ok())
        return got.error();
    if (*got && le32(head) == kLocalSig)
        return CoreError::corrupt_archive(
            ArchiveIssue{IssueReason::truncated, std::nullopt,
                         "the ZIP archive is cut short: its end of central directory is missing", nullptr});
    return unrecognized("not a ZIP archive: no end of central directory");
}

Result<EndRecords> find_end_records(Input& in, std::uint64_t size) {
    if (size < kEocdSize)
        return no_end_records(in);
    const std::size_t tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEocdSize + kMaxComment));
    std::vector<std::uint8_t> tail(tail_len);
    KESRA_TRY_ASSIGN(full, read_exact(in, size - tail_len, tail));
    if (!full)
        return CoreError::io(IoError::other(IoError::Kind::UnexpectedEof, "archive shrank while being read"));

    // The last signature whose comment ends the file; failing that, the last whose comment fits.
    std::optional<std::size_t> exact, fits;
    for (std::size_t i = tail_len - kEocdSize + 1; i-- > 0;) {
        if (le32(tail.data() + i) != kEocdSig)
            continue;
        const std::size_t clen = le16(tail.data() + i + 20);
        if (i + kEocdSize + clen == tail_len) {
            exact = i;
            break;
        }
        if (!fits && i + kEocdSize + clen <= tail_len)
            fits = i;
    }
    const auto at = exact ? exact : fits;
    if (!at)
        return no_end_records(in);
    const std::uint8_t* e = tail.data() + *at;
    EndRecords r;
    r.eocd_pos = size - tail_len + *at;
    r.cd_end = r.eocd_pos;
    const std::uint16_t disk = le16(e + 4), cd_disk = le16(e + 6);
    const std::uint16_t on_disk = le16(e + 8), total = le16(e + 10);
    r.entries = total;
    r.cd_size = le32(e + 12);
    r.cd_offset = le32(e + 16);
    r.comment.assign(reinterpret_cast<const char*>(e + kEocdSize), le16(e + 20));
    bool multi = disk != 0 || cd_disk != 0 || on_disk != total;

    std::uint8_t loc[kZip64LocatorSize];
    if (r.eocd_pos >= kZip64LocatorSize) {
        KESRA_TRY_ASSIGN(got, read_exact(in, r.eocd_pos - kZip64LocatorSize, loc));
        if (got && le32(loc) == kZip64LocatorSig) {
            if (le32(loc + 16) > 1 || le32(loc + 4) != 0)
                return unrecognized("multi-volume ZIP archives are not supported");
            const std::uint64_t loc_pos = r.eocd_pos - kZip64LocatorSize;
            const std::uint64_t declared = le64(loc + 8);
            std::uint8_t rec[kZip64EocdSize];
            std::optional<std::uint64_t> rec_pos;
            // Where the locator says; else just before it (a stub was put in front without adjusting).
            for (std::uint64_t cand : {declared, loc_pos >= kZip64EocdSize ? loc_pos - kZip64EocdSize : loc_pos}) {
                if (cand > loc_pos || loc_pos - cand < kZip64EocdSize)
                    continue;
                KESRA_TRY_ASSIGN(ok, read_exact(in, cand, rec));
                if (ok && le32(rec) == kZip64EocdSig) {
                    rec_pos = cand;
                    break;
                }
            }
            if (!rec_pos)
                return unrecognized("damaged ZIP64 end of central directory");
            r.zip64 = true;
            r.cd_end = *rec_pos;
            const std::uint32_t d64 = le32(rec + 16), cd64 = le32(rec + 20);
            const std::uint64_t on64 = le64(rec + 24);
            r.entries = le64(rec + 32);
            r.cd_size = le64(rec + 40);
            r.cd_offset = le64(rec + 48);
            multi = d64 != 0 || cd64 != 0 || on64 != r.entries;
        }
    }
    if (multi)
        return unrecognized("multi-volume ZIP archives are not supported");
    return r;
}

// Fills a field that the fixed header marks as 0xFFFFFFFF (or 0xFFFF) from the ZIP64 extra record.
struct Zip64Fields {
    std::span<const std::uint8_t> data;
    std::size_t at = 0;
    bool get(std::uint64_t& v, std::size_t width) {
        if (at + width > data.size())
            return false;
        v = width == 8 ? le64(data.data() + at) : le32(data.data() + at);
        at += width;
        return true;
    }
};

std::span<const std::uint8_t> find_extra(std::span<const std::uint8_t> extra, std::uint16_t want) {
    std::span<const std::uint8_t> found;
    bool seen = false;
    for_each_extra(extra, [&](std::uint16_t id, std::span<const std::uint8_t> d) {
        if (id == want) {
            found = d;
            seen = true;
            return false;
        }
        return true;
    });
    return seen ? found : std::span<const std::uint8_t>{};
}

// The name a header stands for: the Info-ZIP Unicode Path (0x7075) when it was made for these very
// name bytes, else the bytes as UTF-8 when they are, else as code page 437.
std::string header_name_text(std::string_view raw, std::span<const std::uint8_t> extra) {
    const auto unicode = find_extra(extra, kExtraUnicodePath);
    const auto raw_crc =
        static_cast<std::uint32_t>(::crc32_z(0, reinterpret_cast<const Bytef*>(raw.data()), raw.size()));
    if (unicode.size() >= 5 && unicode[0] == 1 && le32(unicode.data() + 1) == raw_crc) {
        const std::string_view text(reinterpret_cast<const char*>(unicode.data() + 5), unicode.size() - 5);
        if (utf8_valid(text))
            return std::string(text);
    }
    return zip_name_text(raw);
}

// The ASCII characters of a name (separators, dots, Latin letters and digits), in order. Bytes that
// are not UTF-8 are read as the Windows code pages that write such names: a lead byte takes the
// next byte with it, which may look like ASCII.
std::string ascii_skeleton(std::string_view name) {
    const bool utf8 = utf8_valid(name);
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else if (!utf8 && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)))
            ++i;
    }
    return out;
}

// Two spellings of one name in different encodings: both hold characters outside ASCII, they are not
// both UTF-8 (two UTF-8 names that differ are two names), and their ASCII characters agree.
bool same_but_for_encoding(std::string_view a, std::string_view b) {
    if (utf8_valid(a) && utf8_valid(b))
        return false;
    const std::string left = ascii_skeleton(a);
    const std::string right = ascii_skeleton(b);
    return left.size() < a.size() && right.size() < b.size() && left == right;
}

Result<Entry> parse_central(Cursor& cur, std::uint64_t shift) {
    std::uint8_t h[kCentralSize];
    KESRA_TRY_ASSIGN(got, cur.read(h, sizeof h));
    if (!got || le32(h) != kCentralSig)
        return unrecognized("damaged central directory");
    Entry e;
    e.version_made_by = le16(h + 4);
    e.version_needed = le16(h + 6);
    e.flags = le16(h + 8);
    e.stored_method = e.method = le16(h + 10);
    e.modified = {le16(h + 14), le16(h + 12)};
    e.crc32 = le32(h + 16);
    e.compressed_size = le32(h + 20);
    e.uncompressed_size = le32(h + 24);
    const std::size_t nlen = le16(h + 28), xlen = le16(h + 30), clen = le16(h + 32);
    std::uint64_t disk = le16(h + 34);
    e.internal_attributes = le16(h + 36);
    e.external_attributes = le32(h + 38);
    std::uint64_t offset = le32(h + 42);

    e.name.resize(nlen);
    e.extra.resize(xlen);
    KESRA_TRY_ASSIGN(n_ok, cur.read(reinterpret_cast<std::uint8_t*>(e.name.data()), nlen));
    KESRA_TRY_ASSIGN(x_ok, cur.read(reinterpret_cast<std::uint8_t*>(e.extra.data()), xlen));
    KESRA_TRY_ASSIGN(c_ok, cur.read(nullptr, clen));
    if (!n_ok || !x_ok || !c_ok)
        return unrecognized("damaged central directory");

    const auto extra = bytes_of(e.extra);
    if (e.uncompressed_size == 0xFFFFFFFF || e.compressed_size == 0xFFFFFFFF || offset == 0xFFFFFFFF ||
        disk == 0xFFFF) {
        Zip64Fields z{find_extra(extra, kExtraZip64)};
        if ((e.uncompressed_size == 0xFFFFFFFF && !z.get(e.uncompressed_size, 8)) ||
            (e.compressed_size == 0xFFFFFFFF && !z.get(e.compressed_size, 8)) ||
            (offset == 0xFFFFFFFF && !z.get(offset, 8)) || (disk == 0xFFFF && !z.get(disk, 4)))
            return unrecognized("damaged ZIP64 extra field");
    }
    if (disk != 0)
        return unrecognized("multi-volume ZIP archives are not supported");
    if (offset > std::numeric_limits<std::uint64_t>::max() - shift)
        return unrecognized("damaged central directory");
    e.local_offset = offset + shift;

    if (e.encrypted())
        e.encryption = e.stored_method == method::winzip_aes ? Encryption::winzip_aes : Encryption::pkware;
    if (e.stored_method == method::winzip_aes) {
        const auto aes = find_extra(extra, kExtraAes);
        if (aes.size() >= 7 && aes[2] == 'A' && aes[3] == 'E') {
            e.aes_version = le16(aes.data());
            e.aes_strength = aes[4];
            e.method = le16(aes.data() + 5);
        }
    }
    return e;
}

// Where the next central-directory record signature begins in [from, end), read in pieces.
Result<std::optional<std::uint64_t>> next_central_signature(Input& in, std::uint64_t from, std::uint64_t end) {
    std::vector<std::uint8_t> buf(65536);
    while (from + 4 <= end) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), end - from));
        KESRA_TRY_ASSIGN(got, in.read_at(from, std::span(buf.data(), want)));
        if (got < 4)
            break;
        for (std::size_t i = 0; i + 4 <= got; ++i)
            if (le32(buf.data() + i) == kCentralSig)
                return std::optional<std::uint64_t>(from + i);
        from += got - 3;
    }
    return std::optional<std::uint64_t>();
}

} // namespace

bool decodes_in_little_memory(const Entry& e) {
    return e.method == method::store || e.method == method::deflate || e.method == method::deflate64;
}

bool Entry::made_on_unix() const {
    const unsigned host = version_made_by >> 8;
    return host == 3 || host == 19;
}

bool Entry::is_directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

std::optional<std::uint32_t> Entry::unix_mode() const {
    const std::uint32_t mode = external_attributes >> 16;
    if (made_on_unix() && mode != 0)
        return mode;
    return std::nullopt;
}

namespace {

// The NTFS extra field: 4 reserved bytes, then attributes tagged as the extra field's records are;
// tag 1 holds mtime, atime, ctime. True when it gave the time; a zero mtime gives none.
bool ntfs_modification_time(std::span<const std::uint8_t> d, ExtraTime& t) {
    if (d.size() < 4)
        return false;
    bool found = false;
    for_each_extra(d.subspan(4), [&](std::uint16_t tag, std::span<const std::uint8_t> a) {
        if (tag != 1 || a.size() < 8)
            return true;
        const std::uint64_t ft = le64(a.data());
        if (ft == 0)
            return false;
        found = true;
        constexpr std::uint64_t kEpoch = 116444736000000000ull;
        if (ft < kEpoch) {
            t.kind = ExtraTime::Kind::before_epoch;
            return false;
        }
        t.kind = ExtraTime::Kind::time;
        t.seconds = static_cast<std::int64_t>((ft - kEpoch) / 10000000u);
        t.nanoseconds = static_cast<std::uint32_t>((ft - kEpoch) % 10000000u * 100u);
        return false;
    });
    return found;
}

} // namespace

ExtraTime extra_modification_time(std::string_view extra) {
    ExtraTime t;
    for_each_extra({reinterpret_cast<const std::uint8_t*>(extra.data()), extra.size()},
                   [&](std::uint16_t id, std::span<const std::uint8_t> d) {
                       if (id == kExtraNtfs)
                           return !ntfs_modification_time(d, t);
                       if (id == kExtraTimestamp && d.size() >= 5 && (d[0] & 1) != 0) {
                           t.kind = ExtraTime::Kind::time;
                           t.seconds = static_cast<std::int32_t>(le32(d.data() + 1));
                           return false;
                       }
                       return true;
                   });
    return t;
}

bool is_data_error(const CoreError& e) {
    return e.code() == ErrorCode::CorruptArchive || e.code() == ErrorCode::AuthenticationFailed;
}

Result<std::shared_ptr<Input>> open_file_input(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return CoreError::io(IoError::from_errno());
    return std::shared_ptr<Input>(std::make_shared<FileInput>(fd));
}

std::shared_ptr<Input> memory_input(std::span<const std::uint8_t> bytes) { return std::make_shared<MemoryInput>(bytes); }

struct Reader::State {
    std::shared_ptr<Input> input;
    std::uint64_t size = 0;
    std::vector<Entry> entries;
    std::vector<std::uint64_t> data_starts; // 0 = not looked up yet
    std::string comment;
    std::uint64_t cd_offset = 0;
    std::uint64_t shift = 0;
    std::uint64_t skipped = 0;
    bool zip64 = false;
};

Reader::Reader(std::unique_ptr<State> s) : s_(std::move(s)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

const std::vector<Entry>& Reader::entries() const { return s_->entries; }
const std::string& Reader::comment() const { return s_->comment; }
std::uint64_t Reader::central_directory_offset() const { return s_->cd_offset; }
std::uint64_t Reader::prefix_shift() const { return s_->shift; }
bool Reader::zip64() const { return s_->zip64; }
std::uint64_t Reader::skipped_records() const {
    return s_->skipped;
}

Result<Reader> Reader::open(const std::filesystem::path& path, DamagedRecords damaged) {
    KESRA_TRY_ASSIGN(input, open_file_input(path));
    return open(std::move(input), damaged);
}

Result<Reader> Reader::open(std::shared_ptr<Input> input, DamagedRecords damaged) {
    auto s = std::make_unique<State>();
    s->input = std::move(input);
    Input& in = *s->input;
    KESRA_TRY_ASSIGN(size, in.size());
    s->size = size;
    KESRA_TRY_ASSIGN(end, find_end_records(in, size));
    s->comment = std::move(end.comment);
    s->zip64 = end.zip64;

    if (end.cd_offset > end.cd_end || end.cd_size > end.cd_end - end.cd_offset)
        return unrecognized("damaged end of central directory");
    if (end.entries > end.cd_size / kCentralSize)
        return unrecognized("damaged end of central directory: too many entries for its size");

    // Offsets are relative to the start of the archive; bytes put in front of it without adjusting them
    // (a self-extracting stub) show as a gap between the central directory and the end records.
    std::uint64_t shift = end.cd_end - (end.cd_offset + end.cd_size);
    if (end.entries > 0) {
        auto sig_at = [&](std::uint64_t pos) -> Result<bool> {
            std::uint8_t b[4];
            KESRA_TRY_ASSIGN(got, read_exact(in, pos, b));
            return got && le32(b) == kCentralSig;
        };
        KESRA_TRY_ASSIGN(shifted, sig_at(end.cd_offset + shift));
        if (!shifted) {
            KESRA_TRY_ASSIGN(plain, sig_at(end.cd_offset));
            if (!plain)
                return unrecognized("damaged central directory: no record at its offset");
            shift = 0;
        }
    }
    s->shift = shift;
    s->cd_offset = end.cd_offset + shift;

    const std::uint64_t cd_end = s->cd_offset + end.cd_size;
    auto cur = std::make_unique<Cursor>(in, s->cd_offset, cd_end);
    // The count is bounded by the central directory's size, but that is only what the end record claims.
    s->entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(end.entries, kReserveEntries)));
    for (std::uint64_t i = 0; i < end.entries; ++i) {
        const std::uint64_t record_at = cur->at();
        Result<Entry> e = parse_central(*cur, shift);
        if (e.ok()) {
            s->entries.push_back(std::move(e).value());
            continue;
        }
        if (damaged == DamagedRecords::refuse || e.error().code() == ErrorCode::Io)
            return std::move(e).error();
        ++s->skipped;
        KESRA_TRY_ASSIGN(next, next_central_signature(in, record_at + 1, cd_end));
        if (!next)
            break;
        cur = std::make_unique<Cursor>(in, *next, cd_end);
    }
    s->data_starts.assign(s->entries.size(), 0);
    return Reader(std::move(s));
}

Result<std::uint64_t> Reader::data_start(std::size_t index) {
    if (index >= s_->entries.size())
        return CoreError::invalid_argument("no such ZIP entry");
    if (s_->data_starts[index] != 0)
        return s_->data_starts[index];
    const Entry& e = s_->entries[index];
    Input& in = *s_->input;
    const auto mismatch = [] { return unrecognized("local header does not match the central directory"); };

    std::uint8_t h[kLocalSize];
    if (e.local_offset > s_->size || s_->size - e.local_offset < kLocalSize)
        return unrecognized("local header beyond the end of the archive");
    KESRA_TRY_ASSIGN(got, read_exact(in, e.local_offset, h));
    if (!got || le32(h) != kLocalSig)
        return unrecognized("damaged local header");
    const std::uint16_t lflags = le16(h + 6);
    const std::size_t nlen = le16(h + 26), xlen = le16(h + 28);
    if (le16(h + 8) != e.stored_method || (lflags & kFlagEncrypted) != (e.flags & kFlagEncrypted))
        return mismatch();
    std::string var(nlen + xlen, '\0');
    KESRA_TRY_ASSIGN(got_var, read_exact(in, e.local_offset + kLocalSize,
                                         {reinterpret_cast<std::uint8_t*>(var.data()), var.size()}));
    if (!got_var)
        return unrecognized("local header beyond the end of the archive");
    // Tools write one name in two encodings (UTF-8 in one header, code page 437 with a Unicode Path
    // field in the other, or a Windows code page in the local header alone): the same name decoded,
    // or the same name outside its non-ASCII characters, is the same entry, and the central
    // directory's name is the one used.
    const std::string_view local_name = std::string_view(var).substr(0, nlen);
    const auto local_extra = bytes_of(var).subspan(nlen);
    // A Unicode Path field names the entry itself: one made for other bytes is a name of its own.
    const bool unicode_paths = !find_extra(local_extra, kExtraUnicodePath).empty() ||
                               !find_extra(bytes_of(e.extra), kExtraUnicodePath).empty();
    if (local_name != e.name && (unicode_paths || !same_but_for_encoding(local_name, e.name)) &&
        header_name_text(local_name, local_extra) != header_name_text(e.name, bytes_of(e.extra)))
        return mismatch();
    if ((lflags & kFlagDescriptor) == 0) {
        std::uint64_t csize = le32(h + 18), usize = le32(h + 22);
        if (csize == 0xFFFFFFFF || usize == 0xFFFFFFFF) {
            Zip64Fields z{find_extra(bytes_of(var).subspan(nlen), kExtraZip64)};
            if ((usize == 0xFFFFFFFF && !z.get(usize, 8)) || (csize == 0xFFFFFFFF && !z.get(csize, 8)))
                return unrecognized("damaged ZIP64 extra field in a local header");
        }
        // Some ZIP64 writers put sizes of 4 GiB and more into the local header cut to 32 bits; the
        // central directory's are the ones used, so agreeing in the low 32 bits is enough there.
        const auto same = [](std::uint64_t local, std::uint64_t central) {
            return local == central || (central > 0xFFFFFFFFu && (local & 0xFFFFFFFFu) == (central & 0xFFFFFFFFu));
        };
        if (!same(csize, e.compressed_size) || !same(usize, e.uncompressed_size) || le32(h + 14) != e.crc32)
            return mismatch();
    }
    const std::uint64_t start = e.local_offset + kLocalSize + nlen + xlen;
    if (start > s_->size || s_->size - start < e.compressed_size)
        return unrecognized("entry data beyond the end of the archive");
    if (e.encryption == Encryption::winzip_aes && e.aes_strength >= 1 && e.aes_strength <= 3 &&
        e.compressed_size < aes_salt_size(e.aes_strength) + kAesVerifierSize + kAesMacSize)
        return unrecognized("entry too small for its encryption header");
    if (e.encryption == Encryption::pkware && e.compressed_size < kPkwareHeaderSize)
        return unrecognized("entry too small for its encryption header");
    s_->data_starts[index] = start;
    return start;
}

namespace {

constexpr std::size_t kReadBuffer = 65536;

class EntryReaderImpl final : public EntryReader, private ByteSource {
public:
    EntryReaderImpl(std::shared_ptr<Input> in, const Entry& e, std::uint64_t offset, std::uint64_t length,
                    std::unique_ptr<Decoder> dec)
        : in_(std::move(in)), offset_(offset), left_(length), declared_(e.uncompressed_size), expect_crc_(e.crc32),
          check_crc_(!(e.encryption == Encryption::winzip_aes && e.aes_version == 2)), name_(utf8_lossy(e.name)),
          dec_(std::move(dec)), buf_(static_cast<std::size_t>(std::min<std::uint64_t>(kReadBuffer, length))) {}

    std::optional<WinZipAes> aes;
    std::uint64_t mac_offset = 0;
    std::unique_ptr<Pkware> pkware;

    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (failed_)
            return damaged_here("entry read after a failure");
        if (done_ || out.empty())
            return std::size_t{0};
        auto r = step(out);
        if (r.ok())
            return r;
        failed_ = true;
        if (r.error().code() == ErrorCode::CorruptArchive && aes && !mac_checked_) {
            // Tampered ciphertext usually breaks the stream first: the authentication code speaks first.
            KESRA_TRY(finish_mac());
        }
        return r;
    }

private:
    Result<std::size_t> step(std::span<std::uint8_t> out) {
        auto got = dec_->decode(*this, out);
        if (!got.ok()) {
            if (got.error().code() == ErrorCode::CorruptArchive && got.error().archive_issue())
                return damaged_here(got.error().archive_issue()->message);
            return std::move(got).error();
        }
        const std::size_t n = *got;
        if (n > declared_ - total_)
            return damaged_here("content longer than declared");
        total_ += n;
        if (check_crc_) // AE-2 records none: its authentication code checks the data
            crc_ = static_cast<std::uint32_t>(::crc32_z(crc_, out.data(), n));
        if (dec_->finished()) {
            if (total_ != declared_)
                return damaged_here("content shorter than declared");
            if (aes)
                KESRA_TRY(finish_mac());
            if (check_crc_ && crc_ != expect_crc_)
                return damaged_here("CRC-32 mismatch");
            done_ = true;
        }
        return n;
    }

    // Feeds the rest of the ciphertext to the HMAC and compares the stored code.
    Status finish_mac() {
        mac_checked_ = true;
        while (true) {
            KESRA_TRY_ASSIGN(rest, peek());
            if (rest.empty())
                break;
            consume(rest.size());
        }
        std::uint8_t stored[kAesMacSize];
        KESRA_TRY_ASSIGN(got, read_exact(*in_, mac_offset, stored));
        if (!got)
            return damaged_here("data cut short");
        KESRA_TRY_ASSIGN(mac, aes->finish_mac());
        if (!constant_time_equal(mac, stored))
            return CoreError::authentication_failed();
        return ok_status();
    }

    CoreError damaged_here(std::string message) const {
        return CoreError::corrupt_archive(ArchiveIssue{IssueReason::damaged, name_, std::move(message), nullptr});
    }

    Result<std::span<const std::uint8_t>> peek() override {
        if (bpos_ == blen_) {
            if (left_ == 0)
                return std::span<const std::uint8_t>{};
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size(), left_));
            KESRA_TRY_ASSIGN(got, in_->read_at(offset_, std::span(buf_.data(), want)));
            if (got != want)
                return damaged_here("data cut short");
            const std::span<std::uint8_t> fresh(buf_.data(), got);
            if (aes)
                KESRA_TRY(aes->decrypt(fresh));
            else if (pkware)
                pkware->decrypt(fresh);
            offset_ += got;
            left_ -= got;
            bpos_ = 0;
            blen_ = got;
        }
        return std::span<const std::uint8_t>(buf_.data() + bpos_, blen_ - bpos_);
    }
    void consume(std::size_t n) override { bpos_ += std::min(n, blen_ - bpos_); }

    std::shared_ptr<Input> in_;
    std::uint64_t offset_, left_;
    std::uint64_t declared_;
    std::uint64_t total_ = 0;
    std::uint32_t expect_crc_;
    std::uint32_t crc_ = 0;
    bool check_crc_;
    bool done_ = false;
    bool failed_ = false;
    bool mac_checked_ = false;
    std::string name_;
    std::unique_ptr<Decoder> dec_;
    std::vector<std::uint8_t> buf_;
    std::size_t bpos_ = 0, blen_ = 0;
};

} // namespace

Result<std::unique_ptr<EntryReader>> Reader::open_entry(std::size_t index, const SecretString* password,
                                                        const DerivedKeyCache* keys) {
    KESRA_TRY_ASSIGN(start, data_start(index));
    const Entry& e = s_->entries[index];
    Input& in = *s_->input;
    if (e.flags & kFlagPatched)
        return feature("patch data entries are not supported");
    if (e.encrypted() && (e.flags & kFlagStrong))
        return feature("strong encryption is not supported");
    if (e.encryption == Encryption::winzip_aes &&
        (e.aes_version < 1 || e.aes_version > 2 || e.aes_strength < 1 || e.aes_strength > 3))
        return feature("unknown WinZip AES variant");
    if (e.stored_method == method::winzip_aes && e.encryption != Encryption::winzip_aes)
        return unrecognized("AES method on an entry that is not encrypted");
    auto dec = make_decoder(e.method, e.flags, e.uncompressed_size);
    if (!dec)
        return CoreError::unsupported_archive(ArchiveIssue{IssueReason::method, utf8_lossy(e.name),
                                                           "compression method " + std::to_string(e.method) +
                                                               " is not supported",
                                                           nullptr});
    if (e.encrypted() && !password)
        return CoreError::no_password_candidate();

    std::uint64_t payload = start, length = e.compressed_size;
    std::optional<WinZipAes> aes;
    std::unique_ptr<Pkware> pk;
    if (e.encryption == Encryption::winzip_aes) {
        const std::size_t salt_len = aes_salt_size(e.aes_strength);
        std::uint8_t head[16 + kAesVerifierSize];
        KESRA_TRY_ASSIGN(got, read_exact(in, start, std::span(head, salt_len + kAesVerifierSize)));
        if (!got)
            return unrecognized("entry data beyond the end of the archive");
        const std::span<const std::uint8_t> salt(head, salt_len);
        std::array<std::uint8_t, 2> verifier{};
        const SecretBytes* cached = keys ? keys->find(password->view(), salt) : nullptr;
        if (cached && cached->size() != 2 * aes_key_size(e.aes_strength) + 2)
            cached = nullptr;
        KESRA_TRY_ASSIGN(derived, cached ? WinZipAes::from_material(cached->bytes(), e.aes_strength, verifier)
                                         : WinZipAes::derive(password->view(), salt, e.aes_strength, verifier));
        if (verifier[0] != head[salt_len] || verifier[1] != head[salt_len + 1])
            return CoreError::wrong_password();
        aes.emplace(std::move(derived));
        payload = start + salt_len + kAesVerifierSize;
        length = e.compressed_size - salt_len - kAesVerifierSize - kAesMacSize;
    } else if (e.encryption == Encryption::pkware) {
        std::uint8_t head[kPkwareHeaderSize];
        KESRA_TRY_ASSIGN(got, read_exact(in, start, head));
        if (!got)
            return unrecognized("entry data beyond the end of the archive");
        pk = std::make_unique<Pkware>(password->view());
        pk->decrypt(head);
        // The check byte is the CRC's high byte, or the time's when sizes follow the data.
        const std::uint8_t check = (e.flags & kFlagDescriptor) ? static_cast<std::uint8_t>(e.modified.time >> 8)
                                                               : static_cast<std::uint8_t>(e.crc32 >> 24);
        if (head[kPkwareHeaderSize - 1] != check)
            return CoreError::wrong_password();
        payload = start + kPkwareHeaderSize;
        length = e.compressed_size - kPkwareHeaderSize;
    }
    auto r = std::make_unique<EntryReaderImpl>(s_->input, e, payload, length, std::move(dec));
    if (aes) {
        r->aes.emplace(std::move(*aes));
        r->mac_offset = start + e.compressed_size - kAesMacSize;
    }
    r->pkware = std::move(pk);
    return std::unique_ptr<EntryReader>(std::move(r));
}

} // namespace kesra::zip
