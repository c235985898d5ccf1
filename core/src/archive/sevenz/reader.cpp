/*
 * Parses a 7z archive's header into entries, folders and substream sizes, then hands the entries'
 * data to a visitor in archive order. Archive::open checks the 32-byte start header, unwraps
 * encoded headers by decoding them like data folders, and fills a Database that walk reads later.
 * Parsing goes through ByteReader, whose failures travel up through the KESRA_TRY macros. A
 * folder's substreams lie back to back in one decoded stream, so walk must finish an entry before
 * it starts the next. The password and key cache in the Database serve both the header and the
 * data.
 */
#include "archive/sevenz/reader.hpp"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "archive/sevenz/coders.hpp"
#include "kesra/utf8.hpp"
#include "util/byte_order.hpp"
#include "util/fd.hpp"
#include "util/read_ahead.hpp"

namespace kesra::sevenz {

using detail::damaged;

namespace {

// Property ids of the header.
enum Id : std::uint8_t {
    // Closes a section or a list of properties; the section parsers loop until they read it.
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kNumUnpackStream = 0x0D,
    kEmptyStream = 0x0E,
    kEmptyFile = 0x0F,
    kAnti = 0x10,
    kName = 0x11,
    kMTime = 0x14,
    kWinAttributes = 0x15,
    kEncodedHeader = 0x17,
    kDummy = 0x19,
};

// Six signature bytes, two version bytes, a four-byte CRC and the 20 bytes it covers. The next
// header's offset and the pack position count from the end of these 32 bytes, not from the
// archive's start.
constexpr std::size_t kSignatureHeaderSize = 32;
// Also caps the in-streams and out-streams of one coder. Four times this, 256, caps a folder's
// totals.
constexpr std::uint32_t kMaxCodersPerFolder = 64;

CoreError bad_header() { return damaged("7z header is damaged"); }

// Bounds-checked reading of header bytes.
class ByteReader {
public:
    // Keeps a view and owns nothing: the bytes must outlive the reader and the spans that take()
    // returns.
    explicit ByteReader(std::span<const std::uint8_t> data) : d_(data) {}

    // Cannot wrap, because byte() and take() leave pos_ at or below the size.
    std::size_t left() const { return d_.size() - pos_; }

    Result<std::uint8_t> byte() {
        if (pos_ >= d_.size()) return bad_header();
        return d_[pos_++];
    }

    Result<std::span<const std::uint8_t>> take(std::uint64_t n) {
        // Compared with what is left rather than as pos_ + n, which could wrap for an n near 2^64.
        // Passing this also makes the casts to size_t lossless.
        if (n > left()) return bad_header();
        auto s = d_.subspan(pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return s;
    }

    Result<std::uint32_t> u32() {
        KESRA_TRY_ASSIGN(b, take(4));
        return util::le32(b.data());
    }

    Result<std::uint64_t> u64() {
        KESRA_TRY_ASSIGN(lo, u32());
        KESRA_TRY_ASSIGN(hi, u32());
        return static_cast<std::uint64_t>(hi) << 32 | lo;
    }

    // 7z's variable-length number: the leading one bits of the first byte count the bytes that follow.
    Result<std::uint64_t> number() {
        KESRA_TRY_ASSIGN(first, byte());
        std::uint8_t mask = 0x80;
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            if ((first & mask) == 0) {
                // The bits below the first zero bit are the top of the number. For 0x81 0x23, one
                // byte follows, so value is 0x23, and at i = 1 the mask is 0x40: high is 0x81 &
                // 0x3F = 1 and the result is 0x123.
                const std::uint64_t high = first & (mask - 1u);
                return value | high << (8 * i);
            }
            KESRA_TRY_ASSIGN(b, byte());
            value |= static_cast<std::uint64_t>(b) << (8 * i);
            mask = static_cast<std::uint8_t>(mask >> 1);
        }
        // Reached with a first byte of 0xFF: eight whole bytes follow and the first adds no bits
        // of its own.
        return value;
    }

    // A count of things that each take at least `min_bytes` of what is left.
    Result<std::uint64_t> count(std::uint64_t min_bytes, std::uint64_t most) {
        KESRA_TRY_ASSIGN(n, number());
        // Refuses a count before the caller allocates or loops on it. Dividing left() avoids the
        // overflow that n * min_bytes could have. A min_bytes of 0 skips that test, for counts
        // whose items may take no bytes.
        if (n > most || (min_bytes > 0 && n > left() / min_bytes)) return bad_header();
        return n;
    }

    Result<std::vector<bool>> bits(std::uint64_t n) {
        KESRA_TRY_ASSIGN(b, take((n + 7) / 8));
        std::vector<bool> v(static_cast<std::size_t>(n));
        // Bits run from the top of each byte down: flag 9 is in byte 1, shifted right by 6.
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = (b[i / 8] >> (7 - i % 8)) & 1;
        return v;
    }

    // An "all defined" byte, else a bit vector.
    Result<std::vector<bool>> defined(std::uint64_t n) {
        KESRA_TRY_ASSIGN(all, byte());
        // The flags cost no further bytes here, so the size of this vector rests on the bound the
        // caller put on n.
        if (all != 0) return std::vector<bool>(static_cast<std::size_t>(n), true);
        return bits(n);
    }

private:
    std::span<const std::uint8_t> d_;
    std::size_t pos_ = 0;
};

// The flags for all n items come first, then CRCs for the defined ones alone, without gaps. With
// flags 1, 0, 1 two CRCs follow, and they go to items 0 and 2.
Result<std::vector<std::optional<std::uint32_t>>> read_digests(ByteReader& r, std::uint64_t n) {
    KESRA_TRY_ASSIGN(def, r.defined(n));
    std::vector<std::optional<std::uint32_t>> out(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (def[i]) {
            KESRA_TRY_ASSIGN(crc, r.u32());
            out[i] = crc;
        }
    }
    return out;
}

// Parallel lists: sub_sizes[f] and sub_crcs[f] describe folders[f] and have the same length, which
// is zero for a folder without substreams. pack_sizes is shared by the folders, each taking the
// run that begins at its first_pack.
struct StreamsInfo {
    // Counts from the end of the signature header; packs_of adds that header and the archive's
    // start.
    std::uint64_t pack_pos = 0;
    std::vector<std::uint64_t> pack_sizes;
    std::vector<detail::Folder> folders;
    // Per folder: its substream sizes and CRCs.
    std::vector<std::vector<std::uint64_t>> sub_sizes;
    std::vector<std::vector<std::optional<std::uint32_t>>> sub_crcs;
};

Status read_pack_info(ByteReader& r, StreamsInfo& s) {
    KESRA_TRY_ASSIGN(pos, r.number());
    s.pack_pos = pos;
    // A size takes at least one byte, so a count above the bytes left is refused before the loop
    // below runs.
    KESRA_TRY_ASSIGN(n, r.count(1, 1u << 24));
    for (;;) {
        KESRA_TRY_ASSIGN(id, r.byte());
        if (id == kEnd) break;
        if (id == kSize) {
            for (std::uint64_t i = 0; i < n; ++i) {
                KESRA_TRY_ASSIGN(size, r.number());
                s.pack_sizes.push_back(size);
            }
        } else if (id == kCrc) {
            // Read only to get past them. The checks made later are on decoded output, not on
            // packed bytes.
            KESRA_TRY_ASSIGN(unused_crcs, read_digests(r, n));
            (void)unused_crcs;
        } else {
            return bad_header();
        }
    }
    // Catches a missing or repeated size list, since packs_of later indexes pack_sizes by
    // position.
    if (s.pack_sizes.size() != n) return bad_header();
    return ok_status();
}

Result<detail::Folder> read_folder(ByteReader& r) {
    detail::Folder f;
    KESRA_TRY_ASSIGN(coders, r.count(1, kMaxCodersPerFolder));
    if (coders == 0) return bad_header();
    std::uint64_t ins = 0, outs = 0;
    for (std::uint64_t i = 0; i < coders; ++i) {
        // The low four bits are the id's length, 0x10 announces stream counts and 0x20 a property
        // block. So 0x23 means a three-byte id with properties, and the coder keeps its default of
        // one in-stream and one out-stream.
        KESRA_TRY_ASSIGN(flags, r.byte());
        if ((flags & 0xC0) != 0) return bad_header(); // alternative methods were never written
        detail::Coder c;
        KESRA_TRY_ASSIGN(id, r.take(flags & 0x0Fu));
        c.id.assign(id.begin(), id.end());
        if (flags & 0x10) {
            KESRA_TRY_ASSIGN(in, r.count(0, kMaxCodersPerFolder));
            KESRA_TRY_ASSIGN(out, r.count(0, kMaxCodersPerFolder));
            c.in_streams = static_cast<std::uint32_t>(in);
            c.out_streams = static_cast<std::uint32_t>(out);
        }
        if (flags & 0x20) {
            KESRA_TRY_ASSIGN(size, r.number());
            KESRA_TRY_ASSIGN(props, r.take(size));
            c.props.assign(props.begin(), props.end());
        }
        ins += c.in_streams;
        outs += c.out_streams;
        f.coders.push_back(std::move(c));
    }
    // The upper limits keep the searches below short, as they go through the bind pairs once per
    // stream.
    if (outs == 0 || ins > kMaxCodersPerFolder * 4 || outs > kMaxCodersPerFolder * 4) return bad_header();
    // All out-streams but one feed another coder, so outs - 1 pairs are stored. Their indices
    // count across the whole folder, not within one coder.
    for (std::uint64_t i = 0; i + 1 < outs; ++i) {
        KESRA_TRY_ASSIGN(in, r.number());
        KESRA_TRY_ASSIGN(out, r.number());
        if (in >= ins || out >= outs) return bad_header();
        f.bind_pairs.push_back({static_cast<std::uint32_t>(in), static_cast<std::uint32_t>(out)});
    }
    // At least one in-stream must be left for packed data. Tested before the subtraction, which
    // would wrap in unsigned arithmetic.
    if (ins < f.bind_pairs.size() + 1) return bad_header();
    const std::uint64_t packed = ins - f.bind_pairs.size();
    // A single packed stream has no index in the header, because it is the in-stream no pair
    // feeds. With three in-streams and pairs feeding 0 and 1, it is 2. For more than one, the
    // indices are listed in pack order.
    if (packed == 1) {
        for (std::uint32_t i = 0; i < ins; ++i) {
            const bool bound = std::any_of(f.bind_pairs.begin(), f.bind_pairs.end(),
                                           [&](const detail::BindPair& bp) { return bp.in_index == i; });
            if (!bound) {
                f.packed_streams.push_back(i);
                break;
            }
        }
        if (f.packed_streams.empty()) return bad_header();
    } else {
        for (std::uint64_t i = 0; i < packed; ++i) {
            KESRA_TRY_ASSIGN(in, r.number());
            if (in >= ins) return bad_header();
            f.packed_streams.push_back(static_cast<std::uint32_t>(in));
        }
    }
    // outs - 1 pairs cannot cover outs streams, so this finds one. Repeated pairs can leave
    // several free, and then the lowest is taken.
    for (std::uint32_t o = 0; o < outs; ++o) {
        const bool bound = std::any_of(f.bind_pairs.begin(), f.bind_pairs.end(),
                                       [&](const detail::BindPair& bp) { return bp.out_index == o; });
        if (!bound) {
            f.main_out = o;
            break;
        }
    }
    return f;
}

Status read_unpack_info(ByteReader& r, StreamsInfo& s) {
    KESRA_TRY_ASSIGN(id, r.byte());
    if (id != kFolder) return bad_header();
    // A folder takes at least two bytes: its coder count and one flag byte.
    KESRA_TRY_ASSIGN(n, r.count(2, 1u << 24));
    KESRA_TRY_ASSIGN(external, r.byte());
    if (external != 0) return bad_header();
    std::uint64_t first_pack = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        KESRA_TRY_ASSIGN(f, read_folder(r));
        // Folders take pack streams in order. If the first folder uses four, the second starts at
        // index 4.
        f.first_pack = first_pack;
        first_pack += f.packed_streams.size();
        s.folders.push_back(std::move(f));
    }
    KESRA_TRY_ASSIGN(sizes_id, r.byte());
    if (sizes_id != kCodersUnpackSize) return bad_header();
    // The sizes come after the last folder's description, hence a second pass. There is one per
    // out-stream, including those feeding other coders; unpack_size() picks the main one.
    for (auto& f : s.folders) {
        std::size_t outs = 0;
        for (const auto& c : f.coders) outs += c.out_streams;
        for (std::size_t o = 0; o < outs; ++o) {
            KESRA_TRY_ASSIGN(size, r.number());
            f.unpack_sizes.push_back(size);
        }
    }
    for (;;) {
        KESRA_TRY_ASSIGN(next, r.byte());
        if (next == kEnd) break;
        if (next != kCrc) return bad_header();
        KESRA_TRY_ASSIGN(crcs, read_digests(r, n));
        for (std::size_t i = 0; i < crcs.size(); ++i) s.folders[i].crc = crcs[i];
    }
    return ok_status();
}

// Splits the folders' outputs into substreams. The folders must be read already, because counts,
// sizes and CRCs are all laid out in folder order.
Status read_substreams(ByteReader& r, StreamsInfo& s, std::uint64_t most) {
    // Without a list of counts a folder holds one substream.
    std::vector<std::uint64_t> counts(s.folders.size(), 1);
    KESRA_TRY_ASSIGN(id0, r.byte());
    std::uint8_t id = id0;
    std::uint64_t total = s.folders.size();
    if (id == kNumUnpackStream) {
        total = 0;
        for (auto& c : counts) {
            KESRA_TRY_ASSIGN(n, r.count(0, most));
            c = n;
            total += n;
            // count() limits one folder's number, and this limits the sum, with which the size and
            // CRC lists grow.
            if (total > most) return bad_header();
        }
        KESRA_TRY_ASSIGN(next, r.byte());
        id = next;
    }
    s.sub_sizes.resize(s.folders.size());
    s.sub_crcs.resize(s.folders.size());
    const bool sizes_given = id == kSize;
    for (std::size_t f = 0; f < s.folders.size(); ++f) {
        if (counts[f] == 0) continue;
        std::uint64_t sum = 0;
        for (std::uint64_t k = 1; k < counts[f] && sizes_given; ++k) {
            KESRA_TRY_ASSIGN(size, r.number());
            sum += size;
            // sum < size shows that the addition wrapped. The second test keeps the subtraction
            // for the last size from wrapping.
            if (sum < size || sum > s.folders[f].unpack_size()) return bad_header();
            s.sub_sizes[f].push_back(size);
        }
        // Several substreams without stored sizes could not be told apart.
        if (!sizes_given && counts[f] != 1) return bad_header();
        // The last size is not stored but is what remains. A folder of 100 bytes with three
        // substreams stores 30 and 50, and the third gets 20.
        s.sub_sizes[f].push_back(s.folders[f].unpack_size() - sum);
    }
    if (sizes_given) {
        KESRA_TRY_ASSIGN(next, r.byte());
        id = next;
    }
    // Substreams of a one-stream folder with a CRC take the folder's; the rest are listed here.
    std::uint64_t unknown = 0;
    // Take three folders with 1, 3 and 1 substreams, where only the first has a CRC of its own:
    // four CRCs are left to list.
    for (std::size_t f = 0; f < s.folders.size(); ++f) {
        if (!(counts[f] == 1 && s.folders[f].crc)) unknown += counts[f];
    }
    std::vector<std::optional<std::uint32_t>> listed;
    while (id != kEnd) {
        if (id == kCrc) {
            KESRA_TRY_ASSIGN(crcs, read_digests(r, unknown));
            listed = std::move(crcs);
        } else {
            return bad_header();
        }
        KESRA_TRY_ASSIGN(next, r.byte());
        id = next;
    }
    std::size_t k = 0;
    for (std::size_t f = 0; f < s.folders.size(); ++f) {
        if (counts[f] == 1 && s.folders[f].crc) {
            s.sub_crcs[f].push_back(s.folders[f].crc);
            continue;
        }
        for (std::uint64_t i = 0; i < counts[f]; ++i) {
            // k runs on across folders, in the order the CRCs were listed. With no CRC list these
            // substreams get nullopt, and their data is then not compared with anything.
            s.sub_crcs[f].push_back(k < listed.size() ? listed[k] : std::nullopt);
            ++k;
        }
    }
    return ok_status();
}

// most_substreams caps the substreams of all folders together: open passes 1 for an encoded header
// and the entry limit for the main one.
Result<StreamsInfo> read_streams_info(ByteReader& r, std::uint64_t most_substreams) {
    StreamsInfo s;
    bool have_substreams = false;
    for (;;) {
        KESRA_TRY_ASSIGN(id, r.byte());
        if (id == kEnd) break;
        if (id == kPackInfo) {
            KESRA_TRY(read_pack_info(r, s));
        } else if (id == kUnpackInfo) {
            KESRA_TRY(read_unpack_info(r, s));
        } else if (id == kSubStreamsInfo) {
            KESRA_TRY(read_substreams(r, s, most_substreams));
            have_substreams = true;
        } else {
            return bad_header();
        }
    }
    // Without a substreams section a folder's whole output is one substream, with the folder's
    // size and CRC.
    if (!have_substreams) {
        for (const auto& f : s.folders) {
            s.sub_sizes.push_back({f.unpack_size()});
            s.sub_crcs.push_back({f.crc});
        }
    }
    std::uint64_t packs = 0;
    for (const auto& f : s.folders) packs += f.packed_streams.size();
    // packs_of indexes pack_sizes from first_pack on without a check, so the folders may not claim
    // more streams than were listed. Spare pack streams are allowed.
    if (packs > s.pack_sizes.size()) return bad_header();
    return s;
}

// UTF-16LE to UTF-8; unpaired surrogates become U+FFFD.
std::string utf8_from_utf16le(std::span<const std::uint8_t> b) {
    std::string out;
    const auto unit = [&](std::size_t i) { return static_cast<std::uint32_t>(b[2 * i] | b[2 * i + 1] << 8); };
    // Half the byte count, so an odd last byte is dropped.
    const std::size_t n = b.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra ++i steps over the low half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        utf8_append(out, static_cast<char32_t>(cp));
    }
    return out;
}

Result<std::vector<Entry>> read_files(ByteReader& r, std::uint64_t most) {
    KESRA_TRY_ASSIGN(n, r.count(0, most));
    // Every file costs at least one bit of some property; a count far beyond the header is a lie.
    if (n > static_cast<std::uint64_t>(r.left()) * 8 + 8) return bad_header();
    std::vector<Entry> files(static_cast<std::size_t>(n));
    // empty_stream has a flag per file, while empty_file and anti have one only per file without a
    // stream.
    std::vector<bool> empty_stream(files.size()), empty_file, anti;
    std::size_t empties = 0;
    for (;;) {
        KESRA_TRY_ASSIGN(type, r.number());
        if (type == kEnd) break;
        KESRA_TRY_ASSIGN(size, r.number());
        KESRA_TRY_ASSIGN(data, r.take(size));
        // A property is parsed from its own bytes only, so one that is unknown or not read to its
        // end cannot shift the next.
        ByteReader p(data);
        switch (type) {
        case kEmptyStream: {
            KESRA_TRY_ASSIGN(v, p.bits(n));
            empty_stream = std::move(v);
            empties = static_cast<std::size_t>(std::count(empty_stream.begin(), empty_stream.end(), true));
            break;
        }
        case kEmptyFile: {
            // empties comes from kEmptyStream, so that property has to precede this one and kAnti.
            // Until it is read the count is 0 and no bits are taken.
            KESRA_TRY_ASSIGN(v, p.bits(empties));
            empty_file = std::move(v);
            break;
        }
        case kAnti: {
            KESRA_TRY_ASSIGN(v, p.bits(empties));
            anti = std::move(v);
            break;
        }
        case kName: {
            KESRA_TRY_ASSIGN(external, p.byte());
            if (external != 0) return bad_header();
            // Names follow one another in file order, each ended by a zero unit. A missing
            // terminator runs out of bytes and fails in take().
            for (auto& f : files) {
                std::vector<std::uint8_t> units;
                for (;;) {
                    KESRA_TRY_ASSIGN(pair, p.take(2));
                    if (pair[0] == 0 && pair[1] == 0) break;
                    units.insert(units.end(), pair.begin(), pair.end());
                }
                f.name = utf8_from_utf16le(units);
            }
            break;
        }
        case kMTime: {
            KESRA_TRY_ASSIGN(def, p.defined(n));
            KESRA_TRY_ASSIGN(external, p.byte());
            if (external != 0) return bad_header();
            for (std::size_t i = 0; i < files.size(); ++i) {
                // A file without a defined time takes no bytes in the list, so skipping it must
                // not read.
                if (!def[i]) continue;
                KESRA_TRY_ASSIGN(t, p.u64());
                files[i].mtime = t;
            }
            break;
        }
        case kWinAttributes: {
            KESRA_TRY_ASSIGN(def, p.defined(n));
            KESRA_TRY_ASSIGN(external, p.byte());
            if (external != 0) return bad_header();
            for (std::size_t i = 0; i < files.size(); ++i) {
                if (!def[i]) continue;
                KESRA_TRY_ASSIGN(a, p.u32());
                files[i].attributes = a;
            }
            break;
        }
        default:
            break; // times we do not use, start positions, padding
        }
    }
    // e counts the files without a stream and indexes empty_file and anti. If A has a stream, B
    // and C have none, and the empty_file bits are 1, 0, then B is an empty file and C a
    // directory. Absent lists read as false, which makes such entries directories.
    std::size_t e = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto& f = files[i];
        f.has_stream = !empty_stream[i];
        if (!f.has_stream) {
            const bool is_file = e < empty_file.size() && empty_file[e];
            f.is_anti = e < anti.size() && anti[e];
            f.is_dir = !is_file;
            ++e;
        }
        // Applies to entries with a stream too, and only ever sets the flag: attributes without
        // this bit leave a directory a directory.
        if (f.attributes && (*f.attributes & 0x10) != 0) f.is_dir = true; // FILE_ATTRIBUTE_DIRECTORY
    }
    return files;
}

// Succeeds only when the whole span is filled, so callers can parse it without looking at a count.
Status read_exact(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
    auto n = util::pread_full(fd, out, offset);
    if (!n.ok()) return damaged("7z archive could not be read: " + n.error().message());
    if (*n < out.size()) return damaged("7z archive is truncated");
    return ok_status();
}

// Passing an earlier result as crc continues the checksum over the next piece, as SubstreamData
// does.
std::uint32_t crc_of(std::span<const std::uint8_t> b, std::uint32_t crc = 0) {
    return static_cast<std::uint32_t>(::crc32(crc, b.data(), static_cast<uInt>(b.size())));
}

} // namespace

struct Archive::Database {
    // Borrowed: nothing here closes it, and walk still reads from it after open has returned.
    int fd = -1;
    // Where the archive begins within the file. Offsets inside the archive need it added before a
    // read, while length is compared with offsets that leave it out.
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    Limits limits;
    std::optional<SecretBytes> password;
    // Shared by header and data folders, so a key stretched for one can serve the other.
    detail::KeyCache keys;
    StreamsInfo streams;
    std::vector<Entry> files;
    bool encrypted = false;

    // Turns a folder's run of pack streams into file ranges. With pack sizes 10, 20, 30 and
    // first_pack 1, two streams lie 10 and 30 bytes after the first pack position. check_packs has
    // to pass first, since the sums here are not checked.
    std::vector<detail::PackRange> packs_of(const StreamsInfo& s, const detail::Folder& f) const {
        std::uint64_t offset = start + kSignatureHeaderSize + s.pack_pos;
        for (std::uint64_t i = 0; i < f.first_pack; ++i) offset += s.pack_sizes[i];
        std::vector<detail::PackRange> out;
        for (std::size_t k = 0; k < f.packed_streams.size(); ++k) {
            const std::uint64_t size = s.pack_sizes[f.first_pack + k];
            out.push_back({offset, size});
            offset += size;
        }
        return out;
    }

    // Pack streams must lie inside the archive, or a stream would read past it.
    Status check_packs(const StreamsInfo& s) const {
        std::uint64_t end = kSignatureHeaderSize + s.pack_pos;
        if (end < s.pack_pos) return bad_header();
        for (auto size : s.pack_sizes) {
            end += size;
            // end < size shows that the sum wrapped, which the comparison with length alone could
            // miss.
            if (end < size || end > length) return damaged("7z archive is truncated");
        }
        return ok_status();
    }

    const SecretBytes* key() const { return password ? &*password : nullptr; }
};

Archive::Archive() : db_(std::make_unique<Database>()) {}
Archive::~Archive() = default;

const std::vector<Entry>& Archive::entries() const { return db_->files; }
bool Archive::encrypted() const { return db_->encrypted; }

std::uint64_t Archive::total_size() const {
    std::uint64_t total = 0;
    for (const auto& f : db_->files) {
        // Stops at the largest value, because a wrapped sum would make a huge archive look small.
        total = f.size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                         : total + f.size;
    }
    return total;
}

Result<std::unique_ptr<Archive>> Archive::open(int fd, std::uint64_t start, std::uint64_t length,
                                               const SecretBytes* password, Limits limits) {
    std::unique_ptr<Archive> a(new Archive());
    Database& db = *a->db_;
    db.fd = fd;
    db.start = start;
    db.length = length;
    db.limits = limits;
    // Cloned because walk needs the password for the data folders after open has returned.
    if (password) db.password = password->clone();

    if (length < kSignatureHeaderSize) return damaged("not a 7z archive");
    std::array<std::uint8_t, kSignatureHeaderSize> sig{};
    KESRA_TRY(read_exact(fd, start, sig));
    if (!std::equal(std::begin(kSignature), std::end(kSignature), sig.begin())) return damaged("not a 7z archive");
    if (sig[6] != 0) return damaged("7z format version " + std::to_string(sig[6]) + " is not supported");
        // Bytes 8 to 11 hold the CRC of the 20 bytes from 12 on, which are the next header's
        // offset, size and CRC. It is compared before those fields are used.
        ByteReader crc_field(std::span<const std::uint8_t>(sig).subspan(8, 4));
    KESRA_TRY_ASSIGN(start_crc, crc_field.u32());
    if (crc_of(std::span<const std::uint8_t>(sig).subspan(12, 20)) != start_crc) return damaged("7z start header is damaged");
    ByteReader next(std::span<const std::uint8_t>(sig).subspan(12));
    KESRA_TRY_ASSIGN(next_offset, next.u64());
    KESRA_TRY_ASSIGN(next_size, next.u64());
    KESRA_TRY_ASSIGN(next_crc, next.u32());
    if (next_size == 0) return a; // an empty archive
    if (next_offset > length || next_size > length - kSignatureHeaderSize - std::min(next_offset, length) ||
        next_size > limits.header_bytes) {
        return damaged("7z archive is truncated");
    }
    std::vector<std::uint8_t> header(static_cast<std::size_t>(next_size));
    KESRA_TRY(read_exact(fd, start + kSignatureHeaderSize + next_offset, header));
    if (crc_of(header) != next_crc) return damaged("7z header is damaged");

    // Encoded (packed, maybe encrypted) headers hold the real header as a folder's output.
    for (int depth = 0;; ++depth) {
        ByteReader r(header);
        KESRA_TRY_ASSIGN(id, r.byte());
        if (id == kHeader) break;
        // Depth starts at 0, so five nested encoded headers are accepted and a sixth is refused,
        // which ends the loop on endless nesting.
        if (id != kEncodedHeader || depth > 4) return bad_header();
        KESRA_TRY_ASSIGN(s, read_streams_info(r, 1));
        KESRA_TRY(db.check_packs(s));
        if (s.folders.empty()) return bad_header();
        const auto& f = s.folders[0];
        const bool aes = std::any_of(f.coders.begin(), f.coders.end(), detail::is_aes);
        db.encrypted = db.encrypted || aes;
        // The declared size decides the allocation below, so it is limited before anything is
        // decoded.
        if (f.unpack_size() > limits.header_bytes) return damaged("7z header is too large");
        const auto packs = db.packs_of(s, f);
        auto stream = detail::folder_stream(fd, f, packs, db.key(), db.keys, limits.coder_memory);
        if (!stream) return stream.error();
        std::vector<std::uint8_t> decoded(static_cast<std::size_t>(f.unpack_size()));
        std::size_t got = 0;
        // A read may return fewer bytes than asked for, so this goes on until the header is full
        // or the stream ends.
        while (got < decoded.size()) {
            auto n = (*stream)->read(std::span(decoded).subspan(got));
            if (!n) {
                if (aes) return CoreError::wrong_password();
                return n.error();
            }
            if (*n == 0) break;
            got += *n;
        }
        const bool crc_bad = f.crc && crc_of(decoded) != *f.crc;
        if (got != decoded.size() || crc_bad) {
            // A wrong key decrypts to noise, which shows up as a decoder error, a short output or
            // a CRC mismatch. Real damage looks the same, so with an AES coder these cases are all
            // reported as a wrong password.
            if (aes) return CoreError::wrong_password();
            return damaged("7z header is damaged");
        }
        header = std::move(decoded);
    }

    ByteReader r(header);
    // Steps over the kHeader byte, which the loop above has already checked.
    KESRA_TRY_ASSIGN(header_id, r.byte());
    (void)header_id;
    KESRA_TRY_ASSIGN(id0, r.byte());
    std::uint8_t id = id0;
    if (id == kArchiveProperties) {
        for (;;) {
            KESRA_TRY_ASSIGN(type, r.byte());
            if (type == kEnd) break;
            KESRA_TRY_ASSIGN(size, r.number());
            KESRA_TRY_ASSIGN(skipped, r.take(size));
            (void)skipped;
        }
        KESRA_TRY_ASSIGN(next_id, r.byte());
        id = next_id;
    }
    if (id == kAdditionalStreamsInfo) return bad_header(); // never written by any archiver we know
    // Both sections are optional, but their order is fixed: id is tested once for streams and then
    // once for files, and whatever is left must be kEnd.
    if (id == kMainStreamsInfo) {
        KESRA_TRY_ASSIGN(s, read_streams_info(r, limits.entries));
        db.streams = std::move(s);
        // Must pass before walk, which computes pack ranges without checking them again.
        KESRA_TRY(db.check_packs(db.streams));
        KESRA_TRY_ASSIGN(next_id, r.byte());
        id = next_id;
    }
    if (id == kFilesInfo) {
        KESRA_TRY_ASSIGN(files, read_files(r, limits.entries));
        db.files = std::move(files);
        KESRA_TRY_ASSIGN(next_id, r.byte());
        id = next_id;
    }
    if (id != kEnd) return bad_header();

    // Files with a stream take the substreams in order; sizes come from there.
    std::size_t folder = 0, sub = 0;
    for (auto& f : db.files) {
        if (!f.has_stream) continue;
        while (folder < db.streams.folders.size() && sub >= db.streams.sub_sizes[folder].size()) {
            ++folder;
            sub = 0;
        }
        // More files than substreams is an error. This lets walk index folders and substreams
        // without a bounds check.
        if (folder >= db.streams.folders.size()) return bad_header();
        f.size = db.streams.sub_sizes[folder][sub++];
    }
    for (const auto& f : db.streams.folders) {
        // Data folders can be encrypted under a plain header, so the coders are examined here as
        // well.
        if (std::any_of(f.coders.begin(), f.coders.end(), detail::is_aes)) db.encrypted = true;
    }
    return a;
}

namespace {

// Ends at the first read, so a visitor can treat entries without a stream like the others.
class NoData final : public EntryData {
public:
    Result<std::size_t> read(std::span<std::uint8_t>) override { return std::size_t{0}; }
};

// One substream of a folder's output, with its CRC checked when it ends.
class SubstreamData final : public EntryData {
public:
    // Holds references to the folder's stream and the cancel flag, so both must outlive it.
    // Objects on the same folder share its position and have to be used one after another.
    SubstreamData(detail::Stream& folder, std::uint64_t size, std::optional<std::uint32_t> crc, const CancelFlag& cancel)
        : folder_(folder), left_(size), crc_(crc), cancel_(cancel) {}

    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (left_ == 0) {
            // The CRC is compared on the read after the last byte, not with that byte. A visitor
            // that stops at the exact size has not triggered it; drain() does.
            if (crc_ && !checked_) {
                checked_ = true;
                if (running_ != *crc_) return damaged("7z entry data fails its CRC check");
            }
            return std::size_t{0};
        }
        if (cancel_.load()) return CoreError::cancelled();
        // Never asks for more than this substream has left, because the bytes after it belong to
        // the next one.
        const auto want = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(left_, out.size())));
        KESRA_TRY_ASSIGN(n, folder_.read(want));
        // The span must not be empty while bytes remain: a count of zero is taken to mean the
        // folder ended early.
        if (n == 0) return damaged("7z data ends before its declared size");
        running_ = crc_of(want.first(n), running_);
        left_ -= n;
        return n;
    }

    // Reads what the visitor left, which moves the folder's stream to the next substream and
    // brings on the CRC check.
    Status drain() {
        std::vector<std::uint8_t> buf(64 * 1024);
        for (;;) {
            KESRA_TRY_ASSIGN(n, read(buf));
            if (n == 0) return ok_status();
        }
    }

private:
    detail::Stream& folder_;
    std::uint64_t left_;
    std::optional<std::uint32_t> crc_;
    const CancelFlag& cancel_;
    std::uint32_t running_ = 0;
    bool checked_ = false;
};

// A folder decoded on a thread of its own, ahead of the walk: the entries' checks, CRCs and
// writing on the walk's thread overlap with the decoding of what comes next.
class AheadStream final : public detail::Stream {
public:
    // in_ is initialised before ahead_, so in_.get() sees the pointer already moved in. The lambda
    // keeps the raw pointer, whose target stays put on the heap.
    explicit AheadStream(std::unique_ptr<detail::Stream> in)
        : in_(std::move(in)), ahead_([s = in_.get()](std::span<std::uint8_t> out) { return s->read(out); }) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override { return ahead_.read(out); }

private:
    std::unique_ptr<detail::Stream> in_; // declared first: the thread stops before it goes
    util::ReadAhead ahead_;
};

// Folders packed in this many bytes or more are decoded ahead; below it the thread costs more than
// it saves.
constexpr std::uint64_t kDecodeAheadFrom = 64u << 10;

} // namespace

namespace {

// The stream of folder `index`'s output, decoded ahead when the folder is large enough.
Result<std::unique_ptr<detail::Stream>> open_folder(Archive::Database& db, std::size_t index) {
    const auto& fo = db.streams.folders[index];
    const auto packs = db.packs_of(db.streams, fo);
    KESRA_TRY_ASSIGN(s, detail::folder_stream(db.fd, fo, packs, db.key(), db.keys, db.limits.coder_memory));
    std::uint64_t packed = 0;
    for (const detail::PackRange& p : packs)
        packed += p.size;
    // The packed size decides, not the unpacked one: a folder of 65536 packed bytes is decoded
    // ahead, one of 65535 is not.
    if (packed >= kDecodeAheadFrom)
        return std::unique_ptr<detail::Stream>(std::make_unique<AheadStream>(std::move(s)));
    return s;
}

} // namespace

// Visits entries in archive order, decoding from the first folder again on each call. The
// EntryData is valid only during the visit. A visitor returning false ends the walk with success.
Status Archive::walk(const std::function<Result<bool>(const Entry&, EntryData&)>& visit, const CancelFlag& cancel) {
    Database& db = *db_;
    std::size_t folder = 0, sub = 0;
    std::unique_ptr<detail::Stream> stream;
    // Folders and empty files usually come first: the first folder starts decoding while they are
    // made. A failure to open it waits for the walk to reach its first file.
    std::optional<Result<std::unique_ptr<detail::Stream>>> first;
    // Folder 0 is opened early only if it has substreams; otherwise no file would ever read from
    // it.
    if (!db.files.empty() && !db.files.front().has_stream && !db.streams.folders.empty() &&
        !db.streams.sub_sizes[0].empty())
        first.emplace(open_folder(db, 0));
    for (const auto& f : db.files) {
        if (cancel.load()) return CoreError::cancelled();
        if (!f.has_stream) {
            NoData none;
            KESRA_TRY_ASSIGN(go_on, visit(f, none));
            if (!go_on) return ok_status();
            continue;
        }
        // Moves past used-up folders and those without substreams, and drops the old stream so
        // that the next folder opens its own. open has already matched files to substreams, so
        // folder stays in range.
        while (sub >= db.streams.sub_sizes[folder].size()) {
            ++folder;
            sub = 0;
            stream.reset();
        }
        if (!stream) {
            Result<std::unique_ptr<detail::Stream>> opened =
                folder == 0 && first ? std::move(*first) : open_folder(db, folder);
            // The early result serves one use, and its error, if it holds one, surfaces in the
            // next line.
            first.reset();
            KESRA_TRY_ASSIGN(s, std::move(opened));
            stream = std::move(s);
        }
        SubstreamData data(*stream, db.streams.sub_sizes[folder][sub], db.streams.sub_crcs[folder][sub], cancel);
        ++sub;
        KESRA_TRY_ASSIGN(go_on, visit(f, data));
        if (!go_on) return ok_status();
        // Not run when the visitor stops the walk, since nothing more is read from the stream
        // then.
        KESRA_TRY(data.drain());
    }
    return ok_status();
}

// Gives the password as UTF-16LE bytes with no terminating zero.
SecretBytes password_utf16le(std::string_view utf8) {
    SecretBytes out;
    const auto put = [&](std::uint32_t u) {
        const std::uint8_t b[2] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)};
        out.append(b, 2);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        // Bytes that are not valid UTF-8 become U+FFFD instead of an error. The loop has no step
        // of its own and relies on utf8_next to advance i.
        const std::uint32_t cp = utf8_next(utf8, i).value_or(U'\uFFFD');
        if (cp >= 0x10000) {
            // Splits a code point above 0xFFFF into two surrogates: for U+1F600 the rest is
            // 0xF600, giving D83D and DE00, stored as 3D D8 00 DE.
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

} // namespace kesra::sevenz
