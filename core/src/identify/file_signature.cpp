// The signature detector's engine: the table's signature texts compiled once into byte tests, the
// structural checks that byte tests cannot express, and the choice of the best-supported format.
#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "identify/signature_table.hpp"
#include "kesra/file_signature.hpp"
#include "kesra/hex.hpp"
#include "kesra/utf8.hpp"
#include "util/ascii_case.hpp"

namespace kesra {
namespace {

// The cast matters where char is signed: 0xFF would otherwise widen to -1. There is no bounds
// check here or in the readers below, so callers test the size first.
std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

std::uint32_t u16le(std::string_view s, std::size_t i) {
    return static_cast<std::uint32_t>(byte_at(s, i) | (byte_at(s, i + 1) << 8));
}
std::uint32_t u32le(std::string_view s, std::size_t i) {
    return u16le(s, i) | (u16le(s, i + 2) << 16);
}
std::uint32_t u32be(std::string_view s, std::size_t i) {
    return (static_cast<std::uint32_t>(byte_at(s, i)) << 24) | (static_cast<std::uint32_t>(byte_at(s, i + 1)) << 16) |
           (static_cast<std::uint32_t>(byte_at(s, i + 2)) << 8) | byte_at(s, i + 3);
}

// ---- structural checks -------------------------------------------------------------------------

// The offset of the "PE\0\0" (or other new-style) header an MZ stub points at, when it lies in the head.
std::optional<std::size_t> new_header(std::string_view h) {
    if (h.size() < 64 || h.substr(0, 2) != "MZ")
        return std::nullopt;
    const std::size_t at = u32le(h, 60);
    // 24 bytes are the 4-byte PE signature and the 20-byte COFF header, so check_dll can read the
    // two bytes at +22 without a test of its own. NE and LE headers have to meet the same bound.
    if (at + 24 > h.size())
        return std::nullopt;
    return at;
}

bool check_pe(std::string_view h) {
    const auto at = new_header(h);
    // The length 4 is spelled out because the literal holds NULs; without it the comparison would
    // be with "PE" alone.
    return at && h.substr(*at, 4) == std::string_view("PE\0\0", 4);
}

bool check_dll(std::string_view h) {
    constexpr std::uint32_t kImageFileDll = 0x2000;
    // The characteristics field lies 18 bytes into the COFF header, hence 4 + 18 = 22. check_pe
    // has to come first, as it proves that new_header has a value to dereference.
    return check_pe(h) && (u16le(h, *new_header(h) + 22) & kImageFileDll) != 0;
}

bool check_ne(std::string_view h) {
    const auto at = new_header(h);
    return at && h.substr(*at, 2) == "NE";
}

bool check_le(std::string_view h) {
    const auto at = new_header(h);
    return at && (h.substr(*at, 2) == "LE" || h.substr(*at, 2) == "LX");
}

// The length of the MPEG audio frame whose header starts at `at` for the given layer (1 = layer III,
// 2 = layer II in the header's coding), or 0 when no such header is there.
std::size_t mpeg_audio_frame(std::string_view h, std::size_t at, unsigned layer_code) {
    if (at + 4 > h.size())
        return 0;
    const unsigned b1 = byte_at(h, at + 1), b2 = byte_at(h, at + 2);
    if (byte_at(h, at) != 0xFF || (b1 & 0xE0) != 0xE0)
        return 0;
    const unsigned version = (b1 >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5, 1: reserved
    const unsigned bitrate_index = b2 >> 4, rate_index = (b2 >> 2) & 3;
    // Besides reserved values and the wrong layer this turns down bitrate index 0, the free
    // format, whose frame length cannot be computed from the header. It also keeps the table
    // lookups below in range and the divisor above zero.
    if (version == 1 || ((b1 >> 1) & 3) != layer_code || bitrate_index == 0 || bitrate_index == 15 ||
        rate_index == 3)
        return 0;
    static constexpr std::array<unsigned, 15> kMpeg1L3{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static constexpr std::array<unsigned, 15> kMpeg1L2{0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static constexpr std::array<unsigned, 15> kMpeg2{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static constexpr std::array<unsigned, 3> kRates{44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const unsigned kbps = mpeg1 ? (layer_code == 1 ? kMpeg1L3 : kMpeg1L2)[bitrate_index] : kMpeg2[bitrate_index];
    // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: 44100, 22050, 11025.
    const unsigned rate = kRates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    // Samples per frame divided by 8 bits: 1152 / 8 = 144 and 576 / 8 = 72. MPEG-1 layer III at
    // 128 kbit/s and 44100 Hz gives 144 * 128000 / 44100 = 417 bytes, or 418 with the padding bit.
    const unsigned samples = (mpeg1 || layer_code == 2) ? 144 : 72;
    return samples * kbps * 1000 / rate + ((b2 >> 1) & 1);
}

// MPEG audio of one layer: a frame header at the start or right behind an ID3v2 tag, and when the
// head holds it, a second header right behind the first frame.
bool check_mpeg_audio(std::string_view h, unsigned layer_code) {
    std::size_t at = 0;
    if (h.size() >= 10 && h.substr(0, 3) == "ID3") {
        // Tag sizes carry 7 bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257, so audio starts at 10
        // + 257 = 267. Flag 0x10 announces a footer of another 10 bytes.
        const std::size_t size = (std::size_t{byte_at(h, 6)} & 0x7F) << 21 | (std::size_t{byte_at(h, 7)} & 0x7F) << 14 |
                                 (std::size_t{byte_at(h, 8)} & 0x7F) << 7 | (std::size_t{byte_at(h, 9)} & 0x7F);
        at = 10 + size + ((byte_at(h, 5) & 0x10) ? 10 : 0);
    }
    // A tag that reaches beyond the head gives length 0 here, so the check fails rather than
    // guesses.
    const std::size_t length = mpeg_audio_frame(h, at, layer_code);
    if (length == 0)
        return false;
    return at + length + 4 > h.size() || mpeg_audio_frame(h, at + length, layer_code) != 0;
}

bool check_mp3(std::string_view h) { return check_mpeg_audio(h, 1); }
bool check_mp2(std::string_view h) { return check_mpeg_audio(h, 2); }

// The mask 0xF6 tests the last four sync bits and that the layer bits are 0, ignoring the MPEG
// version and checksum bits. MPEG audio frames have non-zero layer bits, so mp2 and mp3 cannot
// hold on the same first header. Sampling rate indexes from 13 up are not real rates.
bool check_adts(std::string_view h) {
    return h.size() >= 7 && byte_at(h, 0) == 0xFF && (byte_at(h, 1) & 0xF6) == 0xF0 && ((byte_at(h, 2) >> 2) & 0xF) < 13;
}

// 0xCAFEBABE starts both Java classes and universal Mach-O binaries: a class has a major version of
// 45 or more where a Mach-O has a small count of architectures.
bool check_java_class(std::string_view h) {
    // A class file stores its minor version in bytes 4 and 5 and the major one in 6 and 7, so the
    // low half is tested: Java 8 has 52. The range 45 to 99 cannot overlap the counts 1 to 39 that
    // check_mach_o_fat accepts.
    return h.size() >= 8 && u32be(h, 0) == 0xCAFEBABE && (u32be(h, 4) & 0xFFFF) >= 45 && (u32be(h, 4) & 0xFFFF) < 100;
}
bool check_mach_o_fat(std::string_view h) {
    return h.size() >= 8 && u32be(h, 0) == 0xCAFEBABE && u32be(h, 4) >= 1 && u32be(h, 4) < 40;
}

// Transport-stream packets: sync bytes every 188 bytes (192 with the BDAV time code in front).
bool sync_every(std::string_view h, std::size_t first, std::size_t step) {
    // Demands room for at least two sync bytes, since a single 0x47 proves little. The loop tests
    // up to four: with step 188 a 400-byte head is tested at 0, 188 and 376.
    if (h.size() <= first + step)
        return false;
    for (std::size_t at = first; at < h.size() && at <= first + 3 * step; at += step)
        if (byte_at(h, at) != 0x47)
            return false;
    return true;
}
bool check_mpeg_ts(std::string_view h) { return sync_every(h, 0, 188); }
bool check_bdav(std::string_view h) { return sync_every(h, 4, 192); }

// Icon and cursor directories: a plausible image count and a zero reserved byte.
bool check_icon_dir(std::string_view h) {
    // 22 bytes are the 6-byte directory header and one 16-byte image entry; offset 9 is that first
    // entry's reserved byte.
    return h.size() >= 22 && u16le(h, 4) >= 1 && u16le(h, 4) <= 256 && byte_at(h, 9) == 0;
}

// Sega 8-bit cartridges: the region nibble in the header's last byte tells Game Gear from Master System.
std::optional<unsigned> sega_region(std::string_view h) {
    if (h.size() < 0x8000 || h.substr(0x7FF0, 8) != "TMR SEGA")
        return std::nullopt;
    return byte_at(h, 0x7FFF) >> 4;
}
bool check_master_system(std::string_view h) {
    const auto r = sega_region(h);
    return r && (*r == 3 || *r == 4);
}
bool check_game_gear(std::string_view h) {
    const auto r = sega_region(h);
    return r && *r >= 5 && *r <= 7;
}

struct NamedCheck {
    std::string_view name;
    bool (*test)(std::string_view);
    unsigned weight; // counts like this many matched bytes
};

// The names are what a signature writes behind '@'. A DLL passes check_pe as well, so dll
// outweighs pe to let the narrower format win. The declared size must change along with the rows.
constexpr std::array<NamedCheck, 14> kChecks{{
    {"adts", check_adts, 2},
    {"bdav", check_bdav, 4},
    {"dll", check_dll, 8},
    {"game_gear", check_game_gear, 1},
    {"icon_dir", check_icon_dir, 2},
    {"java_class", check_java_class, 2},
    {"le", check_le, 2},
    {"mach_o_fat", check_mach_o_fat, 2},
    {"master_system", check_master_system, 1},
    {"mp2", check_mp2, 6},
    {"mp3", check_mp3, 6},
    {"mpeg_ts", check_mpeg_ts, 4},
    {"ne", check_ne, 2},
    {"pe", check_pe, 4},
}};

// ---- compiled signatures -----------------------------------------------------------------------

struct Term {
    // One of three forms: a named check, bytes whose first one lies at an offset from start to end
    // inclusive, or, with neither, a bare weight that holds on any input.
    std::uint32_t start = 0, end = 0;
    std::string bytes;
    bool nocase = false;
    const NamedCheck* check = nullptr;
    unsigned weight = 0;
};

// The terms must all hold together; score is the sum of their weights and does not depend on the
// input.
struct Alternative {
    std::vector<Term> terms;
    unsigned score = 0;
};

struct Compiled {
    const SignatureFormat* row;
    std::vector<Alternative> alternatives;
};

// Reads the unsigned decimal number at s[i], moving i past it.
std::optional<std::uint32_t> parse_number(std::string_view s, std::size_t& i) {
    std::uint32_t v = 0;
    // Fails without a digit and on a value over 32 bits, and then leaves i where it was.
    const auto [p, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
    if (ec != std::errc())
        return std::nullopt;
    i = static_cast<std::size_t>(p - s.data());
    return v;
}

// One term starting at s[i]; i moves past it.
std::optional<Term> parse_term(std::string_view s, std::size_t& i) {
    // Accepts "@pe", "+3", "0:4D5A", "4-8:'abc'" and "4-8:i'abc'". The caller guarantees i <
    // s.size(). A malformed term gives nullopt, and i may by then have moved.
    Term t;
    if (s[i] == '@') {
        const std::size_t from = ++i;
        while (i < s.size() && s[i] != ' ')
            ++i;
        const std::string_view name = s.substr(from, i - from);
        for (const NamedCheck& c : kChecks)
            if (c.name == name)
                t.check = &c;
        if (!t.check)
            return std::nullopt;
        t.weight = t.check->weight;
        return t;
    }
    if (s[i] == '+') {
        ++i;
        const auto w = parse_number(s, i);
        if (!w)
            return std::nullopt;
        t.weight = *w;
        return t;
    }
    const auto start = parse_number(s, i);
    if (!start)
        return std::nullopt;
    t.start = t.end = *start;
    if (i < s.size() && s[i] == '-') {
        ++i;
        const auto end = parse_number(s, i);
        if (!end || *end < *start)
            return std::nullopt;
        t.end = *end;
    }
    if (i >= s.size() || s[i] != ':')
        return std::nullopt;
    ++i;
    if (i < s.size() && s[i] == 'i') {
        t.nocase = true;
        ++i;
    }
    if (i < s.size() && s[i] == '\'') {
        const std::size_t close = s.find('\'', i + 1);
        // Empty text is refused because term_holds takes a term without bytes for a bare weight,
        // which would match everything.
        if (close == std::string_view::npos || close == i + 1)
            return std::nullopt;
        t.bytes = std::string(s.substr(i + 1, close - i - 1));
        i = close + 1;
    } else {
        if (t.nocase)
            return std::nullopt;
        // Takes whole pairs of digits. In "4D5" the 5 is left over, and as it is neither a space
        // nor the end, the term is refused.
        while (i + 1 < s.size() && hex_value(s[i]) >= 0 && hex_value(s[i + 1]) >= 0) {
            t.bytes.push_back(static_cast<char>(hex_value(s[i]) * 16 + hex_value(s[i + 1])));
            i += 2;
        }
        if (t.bytes.empty() || (i < s.size() && s[i] != ' '))
            return std::nullopt;
    }
    // The pattern is lowered once here, so bytes_at needs to lower just the input side.
    if (t.nocase)
        std::transform(t.bytes.begin(), t.bytes.end(), t.bytes.begin(), util::ascii_lower);
    if (i < s.size() && s[i] != ' ')
        return std::nullopt;
    t.weight = static_cast<unsigned>(t.bytes.size());
    return t;
}

// "0:4D5A @pe | 0:5A4D" gives two alternatives with scores 2 + 4 = 6 and 2. An empty signature is
// valid and gives an empty list, whereas an alternative without terms, as after a closing '|',
// makes the whole signature invalid.
std::optional<std::vector<Alternative>> compile(std::string_view signature) {
    std::vector<Alternative> out;
    Alternative alt;
    std::size_t i = 0;
    while (i < signature.size()) {
        if (signature[i] == ' ') {
            ++i;
            continue;
        }
        if (signature[i] == '|') {
            if (alt.terms.empty())
                return std::nullopt;
            out.push_back(std::move(alt));
            alt = {};
            ++i;
            continue;
        }
        auto term = parse_term(signature, i);
        if (!term)
            return std::nullopt;
        alt.score += term->weight;
        alt.terms.push_back(std::move(*term));
    }
    if (alt.terms.empty())
        return signature.empty() ? std::optional(std::move(out)) : std::nullopt;
    out.push_back(std::move(alt));
    return out;
}

bool bytes_at(std::string_view head, std::size_t at, const Term& t) {
    for (std::size_t j = 0; j < t.bytes.size(); ++j) {
        const char c = t.nocase ? util::ascii_lower(head[at + j]) : head[at + j];
        if (c != t.bytes[j])
            return false;
    }
    return true;
}

bool term_holds(std::string_view head, const Term& t) {
    if (t.check)
        return t.check->test(head);
    if (t.bytes.empty())
        return true; // a bare weight
    // The size comparison comes first, as the unsigned subtraction would wrap for a head shorter
    // than the pattern.
    if (head.size() < t.bytes.size() || t.start > head.size() - t.bytes.size())
        return false;
    // A range that runs past the head is cut, not refused. With start 4, end 100, 2 bytes and a
    // 20-byte head, last is 18 and the window below is 18 - 4 + 2 = 16 bytes long.
    const std::size_t last = std::min<std::size_t>(t.end, head.size() - t.bytes.size());
    if (!t.nocase && t.end > t.start) {
        const auto window = head.substr(t.start, last - t.start + t.bytes.size());
        return window.find(t.bytes) != std::string_view::npos;
    }
    for (std::size_t at = t.start; at <= last; ++at)
        if (bytes_at(head, at, t))
            return true;
    return false;
}

// Compiled on the first call. Rows with an empty or invalid signature are left out, so a signature
// match cannot return them; signature_format still finds them.
const std::vector<Compiled>& compiled_table() {
    static const std::vector<Compiled> table = [] {
        std::vector<Compiled> out;
        for (const SignatureFormat& row : detail::kSignatureTable) {
            auto alternatives = compile(row.signature);
            if (alternatives && !alternatives->empty())
                out.push_back({&row, std::move(*alternatives)});
        }
        return out;
    }();
    return table;
}

// The verdict "plain text": the first 16 lines valid UTF-8 without control characters other than
// tab, line feed, vertical tab, form feed, carriage return and U+0085. A sequence cut by the end of
// a full window is not held against the text.
bool reads_as_plain_text(std::string_view head) {
    std::size_t i = 0, lines = 0;
    while (i < head.size() && lines < 16) {
        const std::size_t at = i;
        const auto cp = utf8_next(head, i);
        // A UTF-8 sequence has at most 4 bytes, so one cut by the window's end leaves fewer than
        // 4. In a head shorter than the window nothing was cut, and the bad sequence counts.
        if (!cp)
            return head.size() >= kTextVerdictWindow && head.size() - at < 4;
        if (*cp == '\n')
            ++lines;
        const bool control = *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F);
        if (control && *cp != '\t' && *cp != '\n' && *cp != 0x0B && *cp != 0x0C && *cp != '\r' && *cp != 0x85)
            return false;
    }
    return true;
}

// The id must be in the table: the assert is gone under NDEBUG and the dereference relies on it.
const SignatureFormat& generic(std::string_view id) {
    const SignatureFormat* row = signature_format(id);
    assert(row);
    return *row;
}

} // namespace

// Without a space, find gives npos and substr returns the whole text, so a single extension or an
// empty list needs no special case.
std::string_view SignatureFormat::extension() const { return extensions.substr(0, extensions.find(' ')); }

std::span<const SignatureFormat> signature_formats() { return detail::kSignatureTable; }

const SignatureFormat* signature_format(std::string_view id) {
    const auto table = signature_formats();
    // The binary search needs the table sorted by id in byte order; a row out of place could be
    // missed.
    const auto it = std::lower_bound(table.begin(), table.end(), id,
                                     [](const SignatureFormat& row, std::string_view key) { return row.id < key; });
    return it != table.end() && it->id == id ? &*it : nullptr;
}

const SignatureFormat& empty_format() { return generic("empty"); }
const SignatureFormat& plain_text_format() { return generic("plain_text"); }
const SignatureFormat& binary_data_format() { return generic("arbitrary_binary_data"); }

const SignatureFormat& detect_signature(std::string_view head) {
    if (head.empty())
        return empty_format();
    const std::string_view window = head.substr(0, kSignatureWindow);
    const SignatureFormat* best = nullptr;
    unsigned best_score = 0;
    // The score is compared before the terms, so input is tested just for alternatives that could
    // still win. The comparison is strict: of scores 4, 6 and 6 the first 6 stays, which makes
    // table order the tie-breaker, and a score of 0 cannot win.
    for (const Compiled& entry : compiled_table())
        for (const Alternative& alt : entry.alternatives)
            if (alt.score > best_score &&
                std::all_of(alt.terms.begin(), alt.terms.end(), [&](const Term& t) { return term_holds(window, t); })) {
                best = entry.row;
                best_score = alt.score;
            }
    if (best)
        return *best;
    return reads_as_plain_text(head.substr(0, kTextVerdictWindow)) ? plain_text_format() : binary_data_format();
}

Result<const SignatureFormat*> detect_signature(CappedReader& reader) {
    // A read error goes back to the caller instead of being taken for an empty file.
    KESRA_TRY_ASSIGN(head, reader.read_up_to(kTextVerdictWindow));
    return &detect_signature(head);
}

// True for an empty signature too, since compile accepts it.
bool signature_is_valid(std::string_view signature) { return compile(signature).has_value(); }

namespace detail {

// Builds input for the first alternative. "0:4D5A 10-20:4142" gives MZ, eight filler bytes and AB,
// 12 bytes in all: the cursor 2 is clamped up to 10. A named check gives nullopt, as its input
// cannot be derived from the text; a bare weight adds nothing.
std::optional<std::string> signature_example(std::string_view signature, char filler) {
    const auto alternatives = compile(signature);
    if (!alternatives || alternatives->empty())
        return std::nullopt;
    std::string out;
    std::size_t cursor = 0; // a term with a range goes behind the one before it
    for (const Term& t : alternatives->front().terms) {
        if (t.check)
            return std::nullopt;
        const std::size_t at = std::clamp<std::size_t>(cursor, t.start, t.end);
        if (out.size() < at + t.bytes.size())
            out.resize(at + t.bytes.size(), filler);
        out.replace(at, t.bytes.size(), t.bytes);
        cursor = std::max(cursor, at + t.bytes.size());
    }
    return out;
}

} // namespace detail

// Copies the texts, so the result does not depend on the table. An empty short_name leaves that
// field unset, and of several extensions the first is taken.
Identification ident_from_format(const SignatureFormat& format, Confidence confidence) {
    Identification out;
    out.id = std::string(format.id);
    out.name = std::string(format.name);
    if (!format.short_name.empty())
        out.short_name = std::string(format.short_name);
    out.kind = format.kind;
    out.mime = std::string(format.mime);
    out.extension = std::string(format.extension());
    out.confidence = confidence;
    return out;
}

} // namespace kesra
