#include "kesra/record_rows.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kesra/hex.hpp"
#include "kesra/json.hpp"
#include "kesra/utf8.hpp"

namespace kesra {
namespace {

// Whether a byte is kept as it stands in a JSON string of plain text: printable ASCII but for a
// quote or a backslash.
bool plain_byte(unsigned char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
}

#if defined(__SSE2__)
// Whether any of sixteen bytes is not plain_byte.
bool odd16(__m128i x) {
    const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7f), quote = _mm_set1_epi8('"'),
                  backslash = _mm_set1_epi8('\\');
    // Signed: the bytes from 0x80 on count as below the space.
    const __m128i odd = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(x, space), _mm_cmpeq_epi8(x, del)),
                                     _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
    return _mm_movemask_epi8(odd) != 0;
}
#endif

// Every byte plain_byte: sixteen at a time where the machine has SSE2, else eight.
bool plain_ascii(std::string_view text) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= text.size(); i += 16)
        if (odd16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i))))
            return false;
#else
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t x = 0;
        std::memcpy(&x, text.data() + i, 8);
        // With no high bit set, a byte below 0x20 borrows into its own high bit.
        if ((x & kHigh) != 0 || ((x - kOnes * 0x20) & ~x & kHigh) != 0 || has_zero(x ^ (kOnes * '"')) ||
            has_zero(x ^ (kOnes * '\\')) || has_zero(x ^ (kOnes * 0x7f)))
            return false;
    }
#endif
    for (; i < text.size(); ++i)
        if (!plain_byte(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

char* put(char* at, std::string_view piece) {
    std::memcpy(at, piece.data(), piece.size());
    return at + piece.size();
}

// A text as a JSON string, measured before it is written, in the JSON library's form (other
// characters as they stand, the control bytes as it escapes them). A text that is not UTF-8 goes
// through the library itself, which replaces what does not decode; that form is wiped after use.
class JsonText {
public:
    explicit JsonText(std::string_view t) : text_(t) {
        if (plain_ascii(t)) {
            size_ = t.size() + 2;
            return;
        }
        how_ = How::escaped;
        size_ = 2;
        for (std::size_t i = 0; i < t.size();) {
            const auto c = static_cast<unsigned char>(t[i]);
            if (c >= 0x80) {
                const std::size_t start = i;
                if (!utf8_next(t, i)) {
                    how_ = How::library;
                    library_ = nlohmann::json(t).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                    size_ = library_.size();
                    return;
                }
                size_ += i - start;
                continue;
            }
            // Most bytes of a text with other characters stand as they are: asked first.
            if (c >= 0x20 && c != '"' && c != '\\')
                size_ += 1;
            else
                size_ += !json::short_escape(c).empty() ? 2 : c < 0x20 ? 6 : 1;
            ++i;
        }
    }
    ~JsonText() {
        if (!library_.empty())
            secure_wipe(library_.data(), library_.size());
    }
    JsonText(const JsonText&) = delete;
    JsonText& operator=(const JsonText&) = delete;

    std::size_t size() const { return size_; }

    char* write(char* at) const {
        if (how_ == How::library)
            return put(at, library_);
        *at++ = '"';
        if (how_ == How::plain) {
            at = put(at, text_);
        } else {
            std::size_t i = 0;
#if defined(__SSE2__)
            // Sixteen bytes at a time while none of them needs an escape.
            const __m128i space = _mm_set1_epi8(0x1f), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
            for (; i + 16 <= text_.size(); i += 16) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + i));
                const __m128i odd = _mm_or_si128(_mm_cmpeq_epi8(_mm_subs_epu8(x, space), _mm_setzero_si128()),
                                                 _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
                if (_mm_movemask_epi8(odd) != 0)
                    break;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at), x);
                at += 16;
            }
#endif
            for (const char ch : text_.substr(i)) {
                const auto c = static_cast<unsigned char>(ch);
                if (c >= 0x20 && c != '"' && c != '\\') {
                    *at++ = ch; // the bytes of other characters too, checked above
                } else if (const std::string_view e = json::short_escape(c); !e.empty()) {
                    at = put(at, e);
                } else {
                    const char escaped[] = {'\\', 'u', '0', '0', kLowerHexDigits[c >> 4], kLowerHexDigits[c & 15]};
                    at = put(at, std::string_view(escaped, sizeof escaped));
                }
            }
        }
        *at++ = '"';
        return at;
    }

private:
    enum class How : std::uint8_t { plain, escaped, library };
    std::string_view text_;
    std::size_t size_ = 0;
    How how_ = How::plain;
    std::string library_;
};

std::string_view boolean_text(bool b) {
    return b ? "true" : "false";
}

constexpr std::size_t kUuidText = 36;

// The id in its hyphenated form.
char* put_uuid(char* at, const Uuid& id) {
    static_assert(sizeof id.bytes == 16);
    std::array<char, 32> hex{};
#if defined(__SSE2__)
    // Each byte's two digits, the high one first: the nibbles interleaved, then 0-9 and a-f.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(id.bytes.data()));
    const __m128i nibble = _mm_set1_epi8(0x0f);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble), low = _mm_and_si128(bytes, nibble);
    const auto digits = [](__m128i n) {
        const __m128i letter = _mm_cmpgt_epi8(n, _mm_set1_epi8(9));
        return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')),
                            _mm_and_si128(letter, _mm_set1_epi8('a' - '0' - 10)));
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hex.data()), digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hex.data() + 16), digits(_mm_unpackhi_epi8(high, low)));
#else
    for (std::size_t i = 0; i < id.bytes.size(); ++i) {
        hex[2 * i] = kLowerHexDigits[id.bytes[i] >> 4];
        hex[2 * i + 1] = kLowerHexDigits[id.bytes[i] & 15];
    }
#endif
    std::memcpy(at, hex.data(), 8);
    at[8] = '-';
    std::memcpy(at + 9, hex.data() + 8, 4);
    at[13] = '-';
    std::memcpy(at + 14, hex.data() + 12, 4);
    at[18] = '-';
    std::memcpy(at + 19, hex.data() + 16, 4);
    at[23] = '-';
    std::memcpy(at + 24, hex.data() + 20, 12);
    return at + kUuidText;
}

// A text of plain bytes as a JSON string, each byte checked as it is copied: sixteen at a time (the
// last step overlapping the one before it), shorter texts as two overlapping halves. Nothing is
// read or written past either text's end. Null, part of it written, when a byte is not plain.
char* put_plain_string(char* at, std::string_view t) {
    const char* p = t.data();
    const std::size_t n = t.size();
    *at++ = '"';
#if defined(__SSE2__)
    const auto load = [](const char* from) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)); };
    const auto store = [](char* to, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), x); };
    if (n >= 16) {
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i x = load(p + i);
            if (odd16(x))
                return nullptr;
            store(at + i, x);
        }
        if (i < n) {
            const __m128i x = load(p + n - 16);
            if (odd16(x))
                return nullptr;
            store(at + n - 16, x);
        }
    } else if (n >= 8) {
        const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8));
        if (odd16(_mm_unpacklo_epi64(head, tail)))
            return nullptr;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), head);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + n - 8), tail);
    } else if (n >= 4) {
        std::uint32_t head = 0, tail = 0;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, p + n - 4, 4);
        // The rest of the step is filled with a plain letter.
        constexpr int kPlain = 0x61616161;
        if (odd16(_mm_set_epi32(kPlain, kPlain, static_cast<int>(tail), static_cast<int>(head))))
            return nullptr;
        std::memcpy(at, &head, 4);
        std::memcpy(at + n - 4, &tail, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            if (!plain_byte(static_cast<unsigned char>(p[i])))
                return nullptr;
            at[i] = p[i];
        }
    }
#else
    if (!plain_ascii(t))
        return nullptr;
    std::memcpy(at, p, n);
#endif
    at += n;
    *at++ = '"';
    return at;
}

constexpr std::string_view kId = R"({"id":")", kStatus = R"(","status":")", kLabel = R"(","label":)",
                           kSource = R"(,"source_path":)", kOutput = R"(,"output_path":)", kSize = R"(,"zip_size":)",
                           kEntries = R"(,"entry_count":)", kNote = R"(,"note":)", kCreated = R"(,"created_at":)",
                           kSha = R"(,"sha256":)", kVerified = R"(,"verified":)", kEncrypted = R"(,"encrypted":)",
                           kPurged = R"(,"purged_at":)", kKind = R"(,"kind":")", kFormat = R"(","format":")",
                           kPrint = R"(","restrictions":{"no_print":)", kCopy = R"(,"no_copy":)",
                           kModify = R"(,"no_modify":)", kRecovered = R"(},"recovered_at":)", kEnd = "}";
constexpr std::size_t kKeys = kId.size() + kStatus.size() + kLabel.size() + kSource.size() + kOutput.size() +
                              kSize.size() + kEntries.size() + kNote.size() + kCreated.size() + kSha.size() +
                              kVerified.size() + kEncrypted.size() + kPurged.size() + kKind.size() + kFormat.size() +
                              kPrint.size() + kCopy.size() + kModify.size() + kRecovered.size() + kEnd.size();
constexpr std::size_t kLongestNumber = std::string_view("-9223372036854775808").size();
// Beside the texts, at most: the keys, the id, the longest names, the quotes of the eight texts
// (or, for the three that may be unset, null: two more), two numbers and five booleans.
constexpr std::size_t kRowRoom = kKeys + kUuidText + std::string_view("interrupted").size() +
                                 std::string_view("extracted").size() + 3 + 8 * 2 + 3 * 2 + 2 * kLongestNumber +
                                 5 * 5;

// Records written in place into room made once for all of them (records_json_room, enough for every
// row whose texts need no escape). A text that needs escapes or replacements is measured and makes
// the room it needs beyond what was counted for it, so that what is left always holds the rest.
template <class Buffer> class RowWriter {
public:
    RowWriter(Buffer& out, std::size_t room) : out_(out) {
        const std::size_t start = out.size();
        out.resize(start + room);
        at_ = out.data() + start;
    }
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // The buffer cut to what was written.
    void finish() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }

    void piece(std::string_view p) { at_ = put(at_, p); }

    // Keys in the order of records_to_json; the status, kind and format names are plain words.
    void record(const LedgerRecord& r) {
        piece(kId);
        at_ = put_uuid(at_, r.id);
        word(kStatus, record_status_name(r.status));
        text(kLabel, r.label);
        text(kSource, r.source_path);
        text(kOutput, r.output_path);
        number(kSize, r.zip_size);
        number(kEntries, r.entry_count);
        text(kNote, r.note);
        text(kCreated, r.created_at);
        text_or_null(kSha, r.sha256);
        word(kVerified, boolean_text(r.verified));
        word(kEncrypted, boolean_text(r.encrypted));
        text_or_null(kPurged, r.purged_at);
        word(kKind, record_kind_name(r.kind));
        word(kFormat, record_format_name(r.format));
        word(kPrint, boolean_text(r.restrictions.no_print));
        word(kCopy, boolean_text(r.restrictions.no_copy));
        word(kModify, boolean_text(r.restrictions.no_modify));
        text_or_null(kRecovered, r.recovered_at);
        piece(kEnd);
    }

private:
    // A key (with what comes before it) and a value that stands as it is.
    void word(std::string_view key, std::string_view value) {
        piece(key);
        piece(value);
    }
    void text(std::string_view key, std::string_view t) {
        piece(key);
        if (char* end = put_plain_string(at_, t)) {
            at_ = end;
            return;
        }
        const JsonText measured(t);
        const std::size_t counted = t.size() + 2;
        if (measured.size() > counted) {
            const auto used = static_cast<std::size_t>(at_ - out_.data());
            out_.resize(out_.size() + (measured.size() - counted));
            at_ = out_.data() + used;
        }
        at_ = measured.write(at_);
    }
    void text_or_null(std::string_view key, const std::optional<std::string>& t) {
        if (t)
            text(key, *t);
        else
            word(key, "null");
    }
    void number(std::string_view key, const std::optional<std::int64_t>& n) {
        piece(key);
        if (n)
            at_ = std::to_chars(at_, at_ + kLongestNumber, *n).ptr;
        else
            piece("null");
    }

    Buffer& out_;
    char* at_ = nullptr;
};

template <class Buffer> void append_records(Buffer& out, std::span<const LedgerRecord> records) {
    RowWriter<Buffer> w(out, records_json_room(records));
    w.piece("[");
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0)
            w.piece(",");
        w.record(records[i]);
    }
    w.piece("]");
    w.finish();
}

} // namespace

void records_json_append(std::string& out, std::span<const LedgerRecord> records) {
    append_records(out, records);
}

void records_json_append(SecretString& out, std::span<const LedgerRecord> records) {
    append_records(out, records);
}

std::size_t records_json_room(std::span<const LedgerRecord> records) {
    const auto optional_size = [](const std::optional<std::string>& t) { return t ? t->size() : 0; };
    std::size_t size = 2;
    for (const LedgerRecord& r : records)
        size += kRowRoom + 1 + r.label.size() + r.source_path.size() + r.output_path.size() + r.note.size() +
                r.created_at.size() + optional_size(r.sha256) + optional_size(r.purged_at) +
                optional_size(r.recovered_at);
    return size;
}

} // namespace kesra
