/*
 * Turns a tar byte stream into a sequence of entries and their data. next() reads 512-byte header
 * blocks, gathers the pax and GNU headers that come before a real entry, and merges them with its
 * own header; read() then hands out the data, rebuilding the holes of sparse files as zeros. The
 * input only moves forward, so the position is kept as the stored bytes left plus the padding up
 * to the next header. A caller may stop reading an entry early, because next() first passes over
 * what is left of it. Input that ends inside an entry's data sets a flag that makes the following
 * next() fail.
 */
#include "archive/extract/tar_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>

#include "kesra/archive_framing.hpp"
#include "kesra/archive_issue.hpp"

namespace kesra::extract::tar {
namespace {

// Field offsets of a ustar header block.
constexpr std::size_t kName = 0, kNameLen = 100;
constexpr std::size_t kMode = 100, kSize = 124, kMtime = 136, kChecksum = 148, kType = 156;
constexpr std::size_t kLink = 157, kLinkLen = 100, kMagic = 257, kPrefix = 345, kPrefixLen = 155;
// The old GNU sparse header: four map entries, the extension flag and the whole size.
constexpr std::size_t kGnuSparse = 386, kGnuExtended = 482, kGnuRealSize = 483;
constexpr std::size_t kNumberLen = 12;

// No real entry comes near this; it keeps every offset and padding sum far from overflowing.
constexpr std::uint64_t kMaxStoredSize = 1ull << 62;
// 4 MiB; the cap is checked before memory is reserved, so a record cannot claim more by its length
// alone.
constexpr std::size_t kMaxPaxValue = 1 << 22; // a pax sparse map; other values are names
constexpr std::size_t kMaxPaxKeyword = 1024;
constexpr std::size_t kScratchSize = 65536;

using Block = std::array<std::uint8_t, kBlockSize>;

CoreError damaged(std::string message) {
    return CoreError::corrupt_archive(ArchiveIssue{IssueReason::damaged, std::nullopt, std::move(message), nullptr});
}

CoreError sparse_too_large() {
    return CoreError::unsupported_archive(
        ArchiveIssue{IssueReason::memory, std::nullopt, "tar sparse map needs more memory than allowed", nullptr});
}

// Zero bytes between the end of the data and the next block boundary. A size of 1000 leaves 488 in
// its last block, so 24 follow; for 1024 the inner result is 512 and the outer remainder turns it
// into 0.
std::uint64_t padding_of(std::uint64_t size) {
    return (kBlockSize - size % kBlockSize) % kBlockSize;
}

// A NUL-terminated text field.
std::string field_text(std::span<const std::uint8_t> block, std::size_t at, std::size_t len) {
    const auto* p = reinterpret_cast<const char*>(block.data() + at);
    // A field filled to its last byte has no NUL, so the length bounds the search: a name of
    // exactly 100 bytes stays whole and does not run on into the mode field.
    return std::string(p, strnlen(p, len));
}

bool is_octal(std::uint8_t c) {
    return c >= '0' && c <= '7';
}

// A numeric header field: octal text (leading spaces, ended by NUL or space; empty is 0), or
// GNU base-256 with the top bit of the first byte set. Negative base-256 values give nullopt.
std::optional<std::uint64_t> parse_number(std::span<const std::uint8_t> block, std::size_t at, std::size_t len) {
    const std::uint8_t* f = block.data() + at;
    if (f[0] & 0x80) {
        if (f[0] & 0x40)
            return std::nullopt; // negative
        // The marker and sign bits are dropped; the rest is big-endian, so a field ending in the
        // bytes 01 00 with zeros before them gives 256.
        std::uint64_t v = f[0] & 0x3F;
        for (std::size_t i = 1; i < len; ++i) {
            // The next shift pushes out the top 8 bits, so they must still be clear; leading zero
            // bytes in a 12-byte field therefore do no harm.
            if (v > (std::numeric_limits<std::uint64_t>::max() >> 8))
                return std::nullopt;
            v = (v << 8) | f[i];
        }
        return v;
    }
    // A field of nothing but spaces or NULs falls through every loop and gives 0. "0000644"
    // followed by a NUL gives 6*64 + 4*8 + 4 = 420, while an 8 or a letter stops the digit loop
    // and is then refused by the last one.
    std::size_t i = 0;
    while (i < len && f[i] == ' ')
        ++i;
    std::uint64_t v = 0;
    for (; i < len && is_octal(f[i]); ++i) {
        if (v > (std::numeric_limits<std::uint64_t>::max() >> 3))
            return std::nullopt;
        v = (v << 3) | (f[i] - '0');
    }
    for (; i < len; ++i)
        if (f[i] != 0 && f[i] != ' ')
            return std::nullopt;
    return v;
}

struct Sums {
    std::uint32_t unsigned_sum = 0;
    std::int32_t signed_sum = 0;
};

// The sums of the block with the checksum field counted as spaces.
Sums header_sums(std::span<const std::uint8_t> block) {
    Sums s;
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        const std::uint8_t b = (i >= kChecksum && i < kChecksum + 8) ? std::uint8_t{' '} : block[i];
        s.unsigned_sum += b;
        // The two sums differ only for bytes from 0x80 up: 0xE9 adds 233 to the unsigned sum and
        // -23 to the signed one. A pure ASCII header gives the same value in both.
        s.signed_sum += static_cast<std::int8_t>(b);
    }
    return s;
}

// Writers differ in the sum they store: unsigned as POSIX says, or signed as some old ones did.
bool checksum_matches(std::span<const std::uint8_t> block) {
    const auto stored = parse_number(block, kChecksum, 8);
    if (!stored)
        return false;
    const Sums s = header_sums(block);
    // The cast cannot change the value: an 8-byte field holds at most 62 bits of base-256. Stored
    // values are never negative here, so a negative signed sum never matches.
    return *stored == s.unsigned_sum || static_cast<std::int64_t>(*stored) == s.signed_sum;
}

bool all_zero(std::span<const std::uint8_t> block) {
    return std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; });
}

// Accepts only digits, with no sign, spaces or empty text. Twenty digits are enough for the
// largest 64-bit value, 18446744073709551615.
std::optional<std::uint64_t> parse_decimal(std::string_view s) {
    if (s.empty() || s.size() > 20)
        return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests that v * 10 + d still fits before computing it. With v at 1844674407370955161 a
        // final 5 passes and a final 6 is refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

struct PaxTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

// "[-]seconds[.fraction]"; a negative time gives seconds below 0 and no fraction. Seconds beyond
// 64 bits are clamped: the time is only metadata, and the file system clamps it further.
std::optional<PaxTime> parse_pax_time(std::string_view s) {
    const bool negative = !s.empty() && s.front() == '-';
    if (negative)
        s.remove_prefix(1);
    const std::size_t dot = s.find('.');
    // Without a dot the position is npos, and substr then takes the whole string.
    const std::string_view digits = s.substr(0, dot);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The text is known to be all digits here, so a missing result means only that the number is
    // too large, and it is clamped like any other value above the limit.
    const auto whole = parse_decimal(digits);
    PaxTime t;
    t.seconds = static_cast<std::int64_t>(whole && *whole <= kMax ? *whole : kMax);
    // Returns before the fraction is looked at, so "-1.5" gives -1 second. The clamp to the
    // positive maximum also keeps this negation from overflowing.
    if (negative)
        return PaxTime{-t.seconds, 0};
    if (dot != std::string_view::npos) {
        const std::string_view frac = s.substr(dot + 1);
        std::uint32_t ns = 0;
        for (std::size_t i = 0; i < frac.size(); ++i) {
            if (frac[i] < '0' || frac[i] > '9')
                return std::nullopt;
            // Digits past the ninth are checked but dropped, which also keeps ns within 32 bits.
            if (i < 9)
                ns = ns * 10 + static_cast<std::uint32_t>(frac[i] - '0');
        }
        // Scales a short fraction up to nanoseconds: "25" is read as 25 and multiplied by ten
        // seven times, giving 250000000.
        for (std::size_t i = frac.size(); i < 9; ++i)
            ns *= 10;
        t.nanoseconds = ns;
    }
    return t;
}

} // namespace

bool looks_like_tar(std::span<const std::uint8_t> block) {
    if (block.size() < kBlockSize)
        return false;
    // Five bytes match both the POSIX magic, which goes on with a NUL, and the GNU one, which goes
    // on with a space. Headers older than the magic can only be told by their checksum.
    if (std::memcmp(block.data() + kMagic, "ustar", 5) == 0)
        return true;
    return tar_header_checksum_valid(std::string_view(reinterpret_cast<const char*>(block.data()), kBlockSize));
}

// Records of pax and GNU headers that apply to the next real entry.
struct Reader::Extended {
    // Set once an x, L or K header has been read; if the archive then ends, that header has no
    // entry to describe and next() reports damage.
    bool pending = false;
    // The pax and GNU names are kept apart because next() prefers the pax one, whichever header
    // came first.
    std::optional<std::string> path, linkpath, long_name, long_link;
    std::optional<std::uint64_t> size;
    std::optional<PaxTime> mtime;
    // The GNU sparse keywords of pax headers.
    std::optional<std::string> sparse_name, sparse_map;
    std::optional<std::uint64_t> sparse_major, sparse_minor, sparse_realsize, sparse_size;
    // Built from GNU.sparse.offset and GNU.sparse.numbytes records, which come in pairs and repeat
    // once per segment.
    std::vector<Segment> sparse_pairs;
    std::optional<std::uint64_t> sparse_offset; // waiting for its numbytes
};

// Gives true for a full block and false when the input ends exactly on a block boundary; an end
// partway through is damage. The loop is needed because one read may give fewer bytes than asked.
Result<bool> Reader::read_block(std::span<std::uint8_t, kBlockSize> block) {
    std::size_t got = 0;
    while (got < kBlockSize) {
        KESRA_TRY_ASSIGN(n, in_.read(block.subspan(got)));
        if (n == 0)
            break;
        got += n;
    }
    if (got == 0)
        return false;
    if (got < kBlockSize)
        return damaged("tar archive ends inside a header");
    return true;
}

// Reads the current entry's stored bytes and stops at their end, so padding and the next header
// are never handed out as data. It returns 0 both at the normal end and when the input breaks off;
// truncated_ tells the two apart.
Result<std::size_t> Reader::read_stored(std::span<std::uint8_t> out) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), stored_left_));
    if (want == 0)
        return std::size_t{0};
    KESRA_TRY_ASSIGN(n, in_.read(out.first(want)));
    if (n == 0) {
        // Cut short: nothing after this can be read.
        stored_left_ = 0;
        padding_ = 0;
        truncated_ = true;
        return std::size_t{0};
    }
    stored_left_ -= n;
    return n;
}

// Takes bytes straight from the input and leaves stored_left_ alone, so callers must do that
// accounting themselves.
Status Reader::skip_stored(std::uint64_t n) {
    if (scratch_.empty())
        scratch_.resize(kScratchSize);
    while (n > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, scratch_.size()));
        KESRA_TRY_ASSIGN(got, in_.read(std::span<std::uint8_t>(scratch_).first(want)));
        if (got == 0) {
            truncated_ = true;
            return damaged("tar archive ends inside an entry");
        }
        n -= got;
    }
    return ok_status();
}

Status Reader::finish_entry() {
    // The sum is taken before the fields are cleared. It counts stored bytes, not expanded ones,
    // so a half-read sparse file is passed over correctly too. Sizes are capped at 2^62, so adding
    // the padding cannot overflow.
    const std::uint64_t rest = stored_left_ + padding_;
    stored_left_ = padding_ = 0;
    sparse_ = false;
    // The sparse readers append to this list, so an old map left here would mix with the next
    // entry's.
    segments_.clear();
    real_size_ = position_ = 0;
    segment_ = 0;
    return skip_stored(rest);
}

// Reads the data of an L or K header and leaves the input at the next header block. The size is
// checked before the string is allocated.
Result<std::string> Reader::read_long_name(std::uint64_t size) {
    if (size > kMaxNameBytes)
        return damaged("tar long name is longer than 65536 bytes");
    std::string name(static_cast<std::size_t>(size), '\0');
    stored_left_ = size;
    std::size_t got = 0;
    while (got < name.size()) {
        KESRA_TRY_ASSIGN(n, read_stored({reinterpret_cast<std::uint8_t*>(name.data()) + got, name.size() - got}));
        if (n == 0)
            return damaged("tar archive ends inside a long name");
        got += n;
    }
    KESRA_TRY(skip_stored(padding_of(size)));
    // The stored size usually counts a closing NUL; the name is cut at the first one.
    name.resize(strnlen(name.c_str(), name.size()));
    return name;
}

// Parses the records of one pax header into ext, where later records replace earlier ones. Bytes
// come through a small buffer, so a record may cross a refill. On success the input stands at the
// next header block.
Status Reader::read_pax(std::uint64_t size, Extended& ext) {
    stored_left_ = size;
    std::array<std::uint8_t, 4096> buf{};
    std::size_t at = 0, have = 0;
    // The next byte of the header's data; nullopt at its end.
    auto next_byte = [&]() -> Result<std::optional<std::uint8_t>> {
        if (at == have) {
            KESRA_TRY_ASSIGN(n, read_stored(buf));
            if (n == 0) {
                // A read of 0 is the proper end of the header's data unless read_stored found the
                // input itself cut short.
                if (truncated_)
                    return damaged("tar archive ends inside an extended header");
                return std::optional<std::uint8_t>{};
            }
            at = 0;
            have = n;
        }
        return std::optional<std::uint8_t>{buf[at++]};
    };
    auto need_byte = [&]() -> Result<std::uint8_t> {
        KESRA_TRY_ASSIGN(b, next_byte());
        if (!b)
            return damaged("tar extended header record is cut short");
        return *b;
    };

    for (;;) {
        // "<length> <keyword>=<value>\n", the length counting the whole record.
        std::uint64_t length = 0;
        std::size_t digits = 0;
        for (;;) {
            KESRA_TRY_ASSIGN(b, next_byte());
            // The data may end only between records, before any digit of a new length.
            if (!b) {
                if (digits != 0)
                    return damaged("tar extended header record is cut short");
                KESRA_TRY(skip_stored(padding_of(size)));
                return ok_status();
            }
            if (digits == 0 && *b == 0) {
                // NUL padding after the last record.
                while (at < have)
                    if (buf[at++] != 0)
                        return damaged("bad tar extended header record");
                // Data not yet buffered is still counted in stored_left_, so it has to be skipped
                // together with the block padding.
                KESRA_TRY(skip_stored(stored_left_ + padding_of(size)));
                return ok_status();
            }
            if (*b == ' ' && digits > 0)
                break;
            // Nineteen digits stay below 10^19, which fits in 64 bits, so the sum below cannot
            // overflow.
            if (*b < '0' || *b > '9' || ++digits > 19)
                return damaged("bad tar extended header record");
            length = length * 10 + (*b - '0');
        }
        // Counts the digits and the space. For "12 path=abc" and its newline this starts at 3 and
        // reaches 8 after the "=", leaving 12 - 8 - 1 = 3 bytes of value.
        std::uint64_t used = digits + 1;
        std::string keyword;
        for (;;) {
            KESRA_TRY_ASSIGN(b, need_byte());
            ++used;
            if (b == '=')
                break;
            if (keyword.size() >= kMaxPaxKeyword)
                return damaged("bad tar extended header record");
            keyword += static_cast<char>(b);
        }
        // Must come before the value size is computed, since the unsigned subtraction would wrap
        // around.
        if (used > length)
            return damaged("bad tar extended header record");
        // Some writers end an empty value at the record's length, without its newline.
        const bool bare = used == length;
        const std::uint64_t value_size = bare ? 0 : length - used - 1; // the newline ends it

        const bool is_name = keyword == "path" || keyword == "linkpath" || keyword == "GNU.sparse.name";
        // Values of other keywords are passed over without being stored, so they need no size cap.
        const bool wanted = is_name || keyword == "size" || keyword == "mtime" || keyword.rfind("GNU.sparse.", 0) == 0;
        std::string value;
        if (wanted) {
            const std::size_t cap = is_name ? kMaxNameBytes : kMaxPaxValue;
            if (value_size > cap) {
                if (keyword == "GNU.sparse.map")
                    return sparse_too_large();
                return damaged("tar extended header value is too long");
            }
            value.reserve(static_cast<std::size_t>(value_size));
        }
        for (std::uint64_t i = 0; i < value_size; ++i) {
            if (at < have && !wanted) {
                // Pass over what is buffered in one step.
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(have - at, value_size - i));
                at += n;
                // The loop's own ++i adds the last one. n is at least 1 here because both the
                // buffer and the value have bytes left.
                i += n - 1;
                continue;
            }
            KESRA_TRY_ASSIGN(b, need_byte());
            if (wanted)
                value += static_cast<char>(b);
        }
        if (!bare) {
            KESRA_TRY_ASSIGN(newline, need_byte());
            if (newline != '\n')
                return damaged("bad tar extended header record");
        }
        if (!wanted)
            continue;

        // An empty value takes the keyword back.
        auto number = [&](std::optional<std::uint64_t>& slot) -> Status {
            if (value.empty()) {
                slot.reset();
                return ok_status();
            }
            const auto v = parse_decimal(value);
            if (!v)
                return damaged("bad number in tar extended header: " + keyword);
            slot = *v;
            return ok_status();
        };
        auto text = [&](std::optional<std::string>& slot) {
            if (value.empty())
                slot.reset();
            else
                slot = std::move(value);
        };
        if (keyword == "path") {
            text(ext.path);
        } else if (keyword == "linkpath") {
            text(ext.linkpath);
        } else if (keyword == "size") {
            KESRA_TRY(number(ext.size));
        } else if (keyword == "mtime") {
            if (value.empty()) {
                ext.mtime.reset();
            } else {
                // A time no reader can make sense of leaves the header's own.
                const auto t = parse_pax_time(value);
                if (t)
                    ext.mtime = *t;
                else
                    ext.mtime.reset();
            }
        } else if (keyword == "GNU.sparse.name") {
            text(ext.sparse_name);
        } else if (keyword == "GNU.sparse.map") {
            text(ext.sparse_map);
        } else if (keyword == "GNU.sparse.major") {
            KESRA_TRY(number(ext.sparse_major));
        } else if (keyword == "GNU.sparse.minor") {
            KESRA_TRY(number(ext.sparse_minor));
        } else if (keyword == "GNU.sparse.realsize") {
            KESRA_TRY(number(ext.sparse_realsize));
        } else if (keyword == "GNU.sparse.size") {
            KESRA_TRY(number(ext.sparse_size));
        } else if (keyword == "GNU.sparse.offset") {
            std::optional<std::uint64_t> v;
            KESRA_TRY(number(v));
            // An empty value clears the waiting offset, and a numbytes record after it is then
            // refused.
            ext.sparse_offset = v;
        } else if (keyword == "GNU.sparse.numbytes") {
            std::optional<std::uint64_t> v;
            KESRA_TRY(number(v));
            if (!v || !ext.sparse_offset)
                return damaged("bad sparse map in tar extended header");
            if (ext.sparse_pairs.size() >= kMaxSparseSegments)
                return sparse_too_large();
            ext.sparse_pairs.push_back({*ext.sparse_offset, *v});
            // Each numbytes uses up its offset. One still waiting when the entry arrives makes
            // next() refuse the map.
            ext.sparse_offset.reset();
        }
    }
}

// Reads the old GNU map: four pairs in the header itself, then as many extension blocks as the
// flags announce. Those blocks lie between header and data and are not part of the entry's size,
// so they are read with read_block, not read_stored.
Status Reader::read_gnu_sparse(std::span<const std::uint8_t, kBlockSize> header) {
    auto take = [&](std::span<const std::uint8_t> block, std::size_t at, std::size_t count) -> Result<bool> {
        for (std::size_t i = 0; i < count; ++i) {
            // A pair is two 12-byte numbers, 24 bytes in all. Four pairs from offset 386 end at
            // 482, where the header's flag is; 21 pairs fill 504 bytes of an extension block,
            // whose flag follows at 504.
            const std::size_t off = at + i * 2 * kNumberLen;
            if (block[off] == 0)
                return false; // the list ends here
            const auto offset = parse_number(block, off, kNumberLen);
            const auto length = parse_number(block, off + kNumberLen, kNumberLen);
            if (!offset || !length)
                return damaged("bad sparse map in tar header");
            if (segments_.size() >= kMaxSparseSegments)
                return sparse_too_large();
            segments_.push_back({*offset, *length});
        }
        return true;
    };
    const auto real = parse_number(header, kGnuRealSize, kNumberLen);
    if (!real)
        return damaged("bad sparse size in tar header");
    real_size_ = *real;
    // Only an error matters here; whether the list ended early is ignored, and the flag alone
    // decides if another block follows.
    KESRA_TRY(take(header, kGnuSparse, 4));
    bool extended = header[kGnuExtended] != 0;
    while (extended) {
        Block block{};
        KESRA_TRY_ASSIGN(got, read_block(block));
        if (!got)
            return damaged("tar archive ends inside a sparse map");
        KESRA_TRY(take(block, 0, 21));
        extended = block[504] != 0;
    }
    return ok_status();
}

// The map sits at the front of the entry's stored data. It is read in whole blocks through
// read_stored, so afterwards stored_left_ counts just the file data.
Status Reader::read_sparse_1_0() {
    // Decimal numbers, one a line: the count, then offset and length of each segment; NUL padding
    // to the block boundary follows.
    std::uint64_t count = 0;
    std::optional<std::uint64_t> numbers_left;
    std::uint64_t offset = 0;
    bool have_offset = false;
    std::string digits;
    Block block{};
    while (!numbers_left || *numbers_left > 0) {
        if (stored_left_ < kBlockSize)
            return damaged("bad sparse map in tar entry");
        std::size_t got = 0;
        while (got < kBlockSize) {
            KESRA_TRY_ASSIGN(n, read_stored(std::span<std::uint8_t>(block).subspan(got)));
            if (n == 0)
                return damaged("tar archive ends inside a sparse map");
            got += n;
        }
        // digits is kept between blocks, so a number may be split across a boundary. Once the last
        // number is read, the rest of the block is padding and is not looked at.
        for (std::size_t i = 0; i < kBlockSize && (!numbers_left || *numbers_left > 0); ++i) {
            const char c = static_cast<char>(block[i]);
            if (c != '\n') {
                if (c < '0' || c > '9' || digits.size() >= 20)
                    return damaged("bad sparse map in tar entry");
                digits += c;
                continue;
            }
            const auto v = parse_decimal(digits);
            digits.clear();
            if (!v)
                return damaged("bad sparse map in tar entry");
            if (!numbers_left) {
                count = *v;
                if (count > kMaxSparseSegments)
                    return sparse_too_large();
                numbers_left = count * 2;
                segments_.reserve(static_cast<std::size_t>(count));
            } else if (!have_offset) {
                offset = *v;
                have_offset = true;
                --*numbers_left;
            } else {
                segments_.push_back({offset, *v});
                have_offset = false;
                --*numbers_left;
            }
        }
    }
    return ok_status();
}

// Needs real_size_ and segments_ set. Segments must be in order, must not overlap and must lie
// inside the real size; read() relies on this when it walks them once from front to back.
Status Reader::check_sparse(std::uint64_t stored) {
    std::uint64_t end = 0, sum = 0;
    for (const Segment& s : segments_) {
        // The length is compared first so that real_size_ - s.length cannot wrap; this also avoids
        // computing offset + length before it is known to fit.
        if (s.offset < end || s.length > real_size_ || s.offset > real_size_ - s.length)
            return damaged("bad sparse map in tar entry");
        end = s.offset + s.length;
        sum += s.length;
    }
    // Equality means that reading every segment uses up exactly the stored bytes: {0, 512} and
    // {4096, 100} need 612.
    if (sum != stored)
        return damaged("sparse map of tar entry does not match its data");
    sparse_ = true;
    return ok_status();
}

// Gives the next real entry, or nullopt at the end of the archive and on each call after it.
// Helper headers are collected in the loop until a real entry takes them; ext is local, so nothing
// carries over to the entry after that.
Result<std::optional<Entry>> Reader::next() {
    if (truncated_)
        return damaged("tar archive ends inside an entry");
    if (ended_)
        return std::optional<Entry>{};
    KESRA_TRY(finish_entry());
    Extended ext;
    for (;;) {
        Block h{};
        KESRA_TRY_ASSIGN(got, read_block(h));
        // The first zero block ends the archive, and a second one is not waited for. This test
        // must precede the checksum: the field counted as spaces makes a zero block sum to 8 * 32
        // = 256, while its stored value is 0.
        if (!got || all_zero(h)) {
            ended_ = true;
            if (ext.pending)
                return damaged("tar archive ends after an extended header");
            return std::optional<Entry>{};
        }
        if (!checksum_matches(h))
            return damaged("tar header checksum mismatch");
        const char type = static_cast<char>(h[kType]);
        const auto header_size = parse_number(h, kSize, kNumberLen);
        if (!header_size || *header_size > kMaxStoredSize)
            return damaged("bad size in tar header");
        switch (type) {
        case 'x':
            KESRA_TRY(read_pax(*header_size, ext));
            ext.pending = true;
            continue;
        case 'g':
        case 'V':
        case 'A':
            // Global records (git archive puts the commit id in one), GNU volume labels and the
            // ACL entries Solaris tar puts before a file change nothing we extract.
            KESRA_TRY(skip_stored(*header_size + padding_of(*header_size)));
            // pending is left as it was, so an archive may end right after one of these headers.
            continue;
        case 'L': {
            KESRA_TRY_ASSIGN(name, read_long_name(*header_size));
            ext.long_name = std::move(name);
            ext.pending = true;
            continue;
        }
        case 'K': {
            KESRA_TRY_ASSIGN(name, read_long_name(*header_size));
            ext.long_link = std::move(name);
            ext.pending = true;
            continue;
        }
        default:
            break;
        }

        Entry e;
        e.type = type;
        std::string name = field_text(h, kName, kNameLen);
        // POSIX ustar keeps the start of long names in the prefix; GNU uses those bytes otherwise.
        if (std::memcmp(h.data() + kMagic, "ustar\0", 6) == 0) {
            const std::string prefix = field_text(h, kPrefix, kPrefixLen);
            // A prefix "usr/share" and a name "doc" give "usr/share/doc"; an empty prefix must not
            // add a leading slash.
            if (!prefix.empty())
                name = prefix + "/" + name;
        }
        // A pax path wins over a GNU long name, and both win over the header's field, which may
        // hold only a shortened name. The link target below follows the same order.
        e.path = ext.path ? *ext.path : ext.long_name ? *ext.long_name : name;
        e.link = ext.linkpath ? *ext.linkpath : ext.long_link ? *ext.long_link : field_text(h, kLink, kLinkLen);
        if (const auto mode = parse_number(h, kMode, 8); mode && *mode <= 0xFFFFFFFFu)
            e.mode = static_cast<std::uint32_t>(*mode);
        if (ext.mtime) {
            e.mtime = ext.mtime->seconds;
            e.mtime_nanoseconds = ext.mtime->nanoseconds;
        } else if (const auto mtime = parse_number(h, kMtime, kNumberLen);
                   mtime && *mtime <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            e.mtime = static_cast<std::int64_t>(*mtime);
        }
        // The header's eleven octal digits end just below 8 GiB, so larger files may give their
        // size in a pax record, which takes precedence.
        const std::uint64_t stored = ext.size ? *ext.size : *header_size;
        if (stored > kMaxStoredSize)
            return damaged("bad size in tar header");
        // Set before any sparse map is read, because read_sparse_1_0 counts its blocks off this
        // number. Such a map fills whole blocks, so the padding stays the same.
        stored_left_ = stored;
        padding_ = padding_of(stored);
        e.size = stored;

        const bool regular = type == '0' || type == '\0' || type == '7';
        if (type == 'S') {
            KESRA_TRY(read_gnu_sparse(h));
            KESRA_TRY(check_sparse(stored));
            e.size = real_size_;
        } else if (regular && ext.sparse_major == 1 && ext.sparse_minor == 0) {
            if (!ext.sparse_realsize)
                return damaged("bad sparse map in tar entry");
            real_size_ = *ext.sparse_realsize;
            KESRA_TRY(read_sparse_1_0());
            // Compared with what is left, not with the full stored size, because the map was part
            // of it: 1124 stored bytes less a 512-byte map leave 612 of data.
            KESRA_TRY(check_sparse(stored_left_));
            e.size = real_size_;
        } else if (regular && (ext.sparse_map || !ext.sparse_pairs.empty() || ext.sparse_size)) {
            // The older pax forms, with the map in the header records. With a size but no map or
            // pairs, segments_ stays empty, and the entry is valid only if it stores no data: the
            // whole file is one hole.
            const auto real = ext.sparse_size ? ext.sparse_size : ext.sparse_realsize;
            if (!real || ext.sparse_offset)
                return damaged("bad sparse map in tar entry");
            real_size_ = *real;
            if (ext.sparse_map) {
                std::vector<std::uint64_t> numbers;
                std::string_view rest = *ext.sparse_map;
                while (!rest.empty()) {
                    const std::size_t comma = rest.find(',');
                    // An empty item between two commas fails to parse, while a single comma at the
                    // end just finishes the loop.
                    const auto v = parse_decimal(rest.substr(0, comma));
                    if (!v)
                        return damaged("bad sparse map in tar extended header");
                    numbers.push_back(*v);
                    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
                }
                if (numbers.size() % 2 != 0 || numbers.size() / 2 > kMaxSparseSegments)
                    return damaged("bad sparse map in tar extended header");
                for (std::size_t i = 0; i < numbers.size(); i += 2)
                    segments_.push_back({numbers[i], numbers[i + 1]});
            } else {
                segments_ = std::move(ext.sparse_pairs);
            }
            KESRA_TRY(check_sparse(stored));
            e.size = real_size_;
        }
        // GNU tar stores a sparse file under a made-up path and puts the real one in this record,
        // so it overrides the names chosen above.
        if (sparse_ && ext.sparse_name)
            e.path = *ext.sparse_name;
        return std::optional<Entry>{std::move(e)};
    }
}

// Returns the current entry's data, and 0 at its end. Each call on a sparse file serves one hole
// or one segment, so it may give less than asked. With segments {0, 512} and {4096, 100}, a real
// size of 5000 and a large buffer, the calls return 512, 3584, 100, 804 and then 0.
Result<std::size_t> Reader::read(std::span<std::uint8_t> out) {
    if (!sparse_)
        return read_stored(out);
    // A loop rather than one step, because segments of length 0 have to be passed over as well.
    while (segment_ < segments_.size() && position_ >= segments_[segment_].offset + segments_[segment_].length)
        ++segment_;
    if (position_ >= real_size_ || out.empty())
        return std::size_t{0};
    if (segment_ == segments_.size() || position_ < segments_[segment_].offset) {
        // After the last segment the hole runs to the end of the file; otherwise it runs to the
        // start of the next segment.
        const std::uint64_t hole_end = segment_ == segments_.size() ? real_size_ : segments_[segment_].offset;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), hole_end - position_));
        std::memset(out.data(), 0, n);
        position_ += n;
        return n;
    }
    const Segment& s = segments_[segment_];
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), s.offset + s.length - position_));
    KESRA_TRY_ASSIGN(n, read_stored(out.first(want)));
    // The map was checked against the stored size, so 0 here means the input broke off. Moving to
    // the end keeps later calls from giving zeros for the remaining holes as if the file were
    // complete.
    if (n == 0) {
        position_ = real_size_; // cut short; the caller sees the missing bytes
        return std::size_t{0};
    }
    position_ += n;
    return n;
}

} // namespace kesra::extract::tar
