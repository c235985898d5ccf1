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
            static constexpr char kHex[] = "0123456789abcdef";
            for (const char ch : text_) {
                const auto c = static_cast<unsigned char>(ch);
                if (c >= 0x20 && c != '"' && c != '\\') {
                    *at++ = ch; // the bytes of other characters too, checked above
                } else if (const std::string_view e = json::short_escape(c); !e.empty()) {
                    at = put(at, e);
                } else {
                    const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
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

// A text or null.
class JsonTextOrNull {
public:
    explicit JsonTextOrNull(const std::optional<std::string>& t) {
        if (t)
            text_.emplace(*t);
    }
    std::size_t size() const { return text_ ? text_->size() : 4; }
    char* write(char* at) const { return text_ ? text_->write(at) : put(at, "null"); }

private:
    std::optional<JsonText> text_;
};

// A number or null.
class JsonNumber {
public:
    explicit JsonNumber(const std::optional<std::int64_t>& n) {
        if (n)
            size_ = static_cast<std::size_t>(std::to_chars(digits_.data(), digits_.data() + digits_.size(), *n).ptr -
                                             digits_.data());
    }
    std::size_t size() const { return size_ ? size_ : 4; }
    char* write(char* at) const { return size_ ? put(at, std::string_view(digits_.data(), size_)) : put(at, "null"); }

private:
    std::array<char, 24> digits_{};
    std::size_t size_ = 0;
};

std::string_view boolean_text(bool b) {
    return b ? "true" : "false";
}

// Byte pairs of lower-case hexadecimal digits, by byte.
constexpr std::array<char, 512> kHexPairs = [] {
    constexpr char kHex[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (std::size_t b = 0; b < 256; ++b) {
        pairs[2 * b] = kHex[b >> 4];
        pairs[2 * b + 1] = kHex[b & 15];
    }
    return pairs;
}();

constexpr std::size_t kUuidText = 36;

char* put_uuid(char* at, const Uuid& id) {
    for (std::size_t i = 0; i < id.bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *at++ = '-';
        std::memcpy(at, &kHexPairs[2 * std::size_t{id.bytes[i]}], 2);
        at += 2;
    }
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
// Beside the texts, at most: the keys, the id, the longest names, the quotes of the eight texts,
// two numbers and five booleans.
constexpr std::size_t kRowRoom = kKeys + kUuidText + std::string_view("interrupted").size() +
                                 std::string_view("extracted").size() + 3 + 8 * 2 + 2 * 20 + 5 * 5;

// One record, keys in the order of records_to_json, measured whole and then written in place at
// the end of the buffer. The status, kind and format names are plain words.
template <class Buffer> void append_record(Buffer& out, const LedgerRecord& r) {
    const std::string_view status = record_status_name(r.status), kind = record_kind_name(r.kind),
                           format = record_format_name(r.format);
    const std::string_view verified = boolean_text(r.verified), encrypted = boolean_text(r.encrypted),
                           no_print = boolean_text(r.restrictions.no_print),
                           no_copy = boolean_text(r.restrictions.no_copy),
                           no_modify = boolean_text(r.restrictions.no_modify);
    const JsonText label(r.label), source(r.source_path), output(r.output_path), note(r.note), created(r.created_at);
    const JsonTextOrNull sha(r.sha256), purged(r.purged_at), recovered(r.recovered_at);
    const JsonNumber size(r.zip_size), entries(r.entry_count);
    const std::size_t row = kKeys + kUuidText + status.size() + kind.size() + format.size() + verified.size() +
                            encrypted.size() + no_print.size() + no_copy.size() + no_modify.size() + label.size() +
                            source.size() + output.size() + note.size() + created.size() + sha.size() + purged.size() +
                            recovered.size() + size.size() + entries.size();
    const std::size_t start = out.size();
    out.resize(start + row);
    char* at = out.data() + start;
    at = put_uuid(put(at, kId), r.id);
    at = put(put(at, kStatus), status);
    at = label.write(put(at, kLabel));
    at = source.write(put(at, kSource));
    at = output.write(put(at, kOutput));
    at = size.write(put(at, kSize));
    at = entries.write(put(at, kEntries));
    at = note.write(put(at, kNote));
    at = created.write(put(at, kCreated));
    at = sha.write(put(at, kSha));
    at = put(put(at, kVerified), verified);
    at = put(put(at, kEncrypted), encrypted);
    at = purged.write(put(at, kPurged));
    at = put(put(at, kKind), kind);
    at = put(put(at, kFormat), format);
    at = put(put(at, kPrint), no_print);
    at = put(put(at, kCopy), no_copy);
    at = put(put(at, kModify), no_modify);
    at = recovered.write(put(at, kRecovered));
    put(at, kEnd);
}

template <class Buffer> void append_records(Buffer& out, std::span<const LedgerRecord> records) {
    out.push_back('[');
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        append_record(out, records[i]);
    }
    out.push_back(']');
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
