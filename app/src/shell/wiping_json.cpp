/*
 * Parses JSON text that may hold secrets while clearing the traces the parsing leaves, and wipes
 * parsed values on request. json_parse_wiping runs a recursive Reader over the text and then
 * overwrites the stack its frames had used. The Reader's methods share one position, which only
 * moves forward; a failure in any of them ends the whole parse and comes out as a discarded value,
 * without a partial result. Strings are decoded in one shared scratch buffer, so each is copied
 * out before the next is read. The returned value belongs to the caller, who can clear its strings
 * with json_wipe.
 */
#include "shell/wiping_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <string>

#include <locale.h>

#include "kesra/hex.hpp"
#include "kesra/utf8.hpp"

namespace kesra::shell {
namespace {

using nlohmann::json;

// Deeper than any call the bridge script lets through (256 levels of arguments).
constexpr int kMaxDepth = 512;

// A strict JSON reader (RFC 8259, UTF-8) whose only scratch text is a wiping one; numbers as the
// library reads them: unsigned without a sign, signed with one, a double past either or with a
// fraction or an exponent.
class Reader {
public:
    // Only a view is kept, so the text must outlive the reader.
    explicit Reader(std::string_view text) : s_(text) {}
    // Covers a parse that stopped in the middle of a string, where the scratch still holds the
    // decoded part.
    ~Reader() { scratch_.assign(scratch_.size(), '\0'); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    std::optional<json> document() {
        auto v = value(0);
        space();
        // Only white space may follow the value: "1 2" is refused although 1 reads well.
        if (!v || at_ != s_.size())
            return std::nullopt;
        return v;
    }

private:
    void space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
            ++at_;
    }
    bool eat(char c) {
        space();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Unlike eat(), this skips no white space first: the text has to stand exactly at the current
    // position.
    bool word(std::string_view w) {
        if (s_.substr(at_, w.size()) != w)
            return false;
        at_ += w.size();
        return true;
    }

    std::optional<json> value(int depth) {
        // Bounds the recursion, and so the stack, whatever the input: a value at depth 512 is
        // still read, one at 513 fails the whole document.
        if (depth > kMaxDepth)
            return std::nullopt;
        space();
        if (at_ >= s_.size())
            return std::nullopt;
        switch (s_[at_]) {
        case '{':
            return object(depth);
        case '[':
            return array(depth);
        case '"': {
            if (!string(scratch_))
                return std::nullopt;
            json out = std::string(scratch_.data(), scratch_.size());
            // Cleared as soon as the value has its own copy, not only when the next string comes.
            scratch_.assign(scratch_.size(), '\0');
            return out;
        }
        case 't':
            return word("true") ? std::optional<json>(true) : std::nullopt;
        case 'f':
            return word("false") ? std::optional<json>(false) : std::nullopt;
        case 'n':
            return word("null") ? std::optional<json>(nullptr) : std::nullopt;
        default:
            return number();
        }
    }

    // The items of an object or an array after its opening character, up to `close`: none, or
    // `item` with a comma between each; false when one does not read.
    template <class Item> bool items(char close, Item item) {
        // Only an empty list may close straight away. After a comma an item is required, so "[1,]"
        // fails: the item reader meets the bracket and finds no value.
        ++at_;
        if (eat(close))
            return true;
        for (;;) {
            if (!item())
                return false;
            if (eat(close))
                return true;
            if (!eat(','))
                return false;
        }
    }

    std::optional<json> object(int depth) {
        json out = json::object();
        const bool read = items('}', [&] {
            space();
            if (at_ >= s_.size() || s_[at_] != '"' || !string(scratch_))
                return false;
            // The key needs its own copy before value() runs, because a string inside the item
            // reuses the scratch.
            std::string key(scratch_.data(), scratch_.size());
            if (!eat(':'))
                return false;
            auto item = value(depth + 1);
            if (!item)
                return false;
            // A repeated key overwrites the earlier one: {"a":1,"a":2} gives a the value 2.
            out[std::move(key)] = std::move(*item);
            return true;
        });
        return read ? std::optional<json>(std::move(out)) : std::nullopt;
    }

    std::optional<json> array(int depth) {
        json out = json::array();
        const bool read = items(']', [&] {
            auto item = value(depth + 1);
            if (!item)
                return false;
            out.push_back(std::move(*item));
            return true;
        });
        return read ? std::optional<json>(std::move(out)) : std::nullopt;
    }

    // First checks the grammar by walking over the characters, then converts exactly that range.
    // So 5 becomes unsigned, -5 signed, and 5.0 or 5e0 a double.
    std::optional<json> number() {
        const std::size_t start = at_;
        bool negative = false;
        bool whole = true;
        if (at_ < s_.size() && s_[at_] == '-') {
            negative = true;
            ++at_;
        }
        const auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9')
                ++at_;
            return at_ - from;
        };
        const std::size_t lead = at_;
        const std::size_t n = digits();
        // At least one digit, and no leading zero before others: 0 and 0.5 pass, 01 does not.
        if (n == 0 || (n > 1 && s_[lead] == '0'))
            return std::nullopt;
        if (at_ < s_.size() && s_[at_] == '.') {
            whole = false;
            ++at_;
            if (digits() == 0)
                return std::nullopt;
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            whole = false;
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-'))
                ++at_;
            if (digits() == 0)
                return std::nullopt;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + at_;
        if (whole && negative) {
            std::int64_t v = 0;
            // A whole number too large for 64 bits falls through to the double below:
            // 18446744073709551615 still fits unsigned, 18446744073709551616 does not.
            if (const auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last)
                return json(v);
        } else if (whole) {
            std::uint64_t v = 0;
            if (const auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last)
                return json(v);
        }
        // As the library reads it: strtod in the C locale; past the largest double is refused.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
        if (!c_locale)
            return std::nullopt;
        // strtod needs a terminating null, which a view into the middle of the text does not have.
        const std::string token(first, last);
        char* end = nullptr;
        const double v = strtod_l(token.c_str(), &end, c_locale);
        // Overflow shows as infinity, so 1e400 is refused.
        if (end != token.c_str() + token.size() || !std::isfinite(v))
            return std::nullopt;
        return json(v);
    }

    std::optional<std::uint32_t> unit() {
        // The position never passes the end, so this subtraction cannot wrap.
        if (s_.size() - at_ < 4)
            return std::nullopt;
        std::uint32_t u = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex_value(s_[at_++]);
            if (h < 0)
                return std::nullopt;
            u = u * 16 + static_cast<std::uint32_t>(h);
        }
        return u;
    }
    // The string at `at_` (its opening quote), decoded into `out`.
    bool string(WipingText& out) {
        // Overwrites the old characters before clear(), which by itself only resets the length.
        out.assign(out.size(), '\0');
        out.clear();
        ++at_;
        while (at_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            // Raw control characters are refused; JSON allows them only as escapes.
            if (c < 0x20)
                return false;
            if (c >= 0x80) {
                std::size_t end = at_;
                // Moves end past one whole UTF-8 sequence, which is then copied unchanged; a
                // malformed one fails the document.
                if (!utf8_next(s_, end))
                    return false;
                out.append(s_.data() + at_, end - at_);
                at_ = end;
                continue;
            }
            ++at_;
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            if (at_ >= s_.size())
                return false;
            switch (s_[at_++]) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                auto u = unit();
                // A low surrogate may only come second, so one standing first is refused.
                if (!u || (*u >= 0xDC00 && *u <= 0xDFFF))
                    return false;
                std::uint32_t cp = *u;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (!word("\\u"))
                        return false;
                    const auto low = unit();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF)
                        return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                }
                utf8_append(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    std::string_view s_;
    std::size_t at_ = 0;
    // Reserved once, so that no growth leaves a part of a string behind in a freed block.
    WipingText scratch_;
};

// Kept out of line so that the parser's frames lie below the caller's and are finished when it
// returns; inlined, they would be part of the frame that stack_wipe_below leaves alone.
[[gnu::noinline]] json parse(std::string_view text) {
    Reader reader(text);
    auto value = reader.document();
    return value ? std::move(*value) : json(json::value_t::discarded);
}

} // namespace

// Deeper than the frames of a call or a task (a worker's copy was found 10 KiB down); some
// microseconds.
[[gnu::noinline]] void stack_wipe_below() noexcept {
    // The calling thread needs these 131072 bytes of stack free.
    volatile unsigned char area[128 * 1024];
    secure_wipe(const_cast<unsigned char*>(area), sizeof area);
}

void json_wipe(json& v) noexcept {
    if (v.is_string()) {
        // A reference to the stored string itself; wiping a copy would leave the original as it
        // was.
        auto& s = v.get_ref<std::string&>();
        secure_wipe(s.data(), s.size());
        s.clear();
    } else if (v.is_array() || v.is_object()) {
        // Goes through nested values, so arrays and objects keep their shape with empty strings
        // inside; numbers and booleans stay as they are.
        for (auto& item : v)
            json_wipe(item);
    }
}

json json_parse_wiping(std::string_view text) {
    json value = parse(text);
    // Has to come after parse() has returned, and from this same frame, so that the wiped area
    // lies where the parser's frames were.
    stack_wipe_below();
    return value;
}

} // namespace kesra::shell
