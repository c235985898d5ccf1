/*
 * Reads a PDF's trailer straight from the file bytes and picks out the first /ID element and the
 * /Filter and /U of the encryption dictionary. read_raw_trailer first follows the last "startxref"
 * and falls back to the last "trailer" keyword when that gives no dictionary. Both ways end in
 * dictionary_at, which runs a Parser over the bytes and yields a tree of Value objects. An
 * /Encrypt reference is resolved by scanning the file for the object's definition rather than
 * through the cross-reference table. Failures travel as nullopt, so damaged input ends a parse
 * without an exception of its own.
 */
#include "pdf/trailer_reader.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "kesra/hex.hpp"

namespace kesra::pdf {
namespace {

// Bounds the recursion of value through array and dictionary. The outermost value has depth 0, so
// one at depth 32 is still read and one at depth 33 fails the whole parse.
constexpr int kMaxDepth = 32;
// Values one parse may produce; a trailer or an Encrypt dictionary has a few dozen.
constexpr std::size_t kMaxValues = 100000;

using ByteString = std::vector<std::uint8_t>;

// One parsed object, with kind deciding which fields carry meaning. A reference uses num and gen,
// a plain integer only num, and a signed or real number leaves num at 0. In a dictionary keys[i]
// belongs to items[i], so both lists must grow together.
struct Value {
    enum class Kind : std::uint8_t { null, boolean, number, string, name, array, dict, ref, keyword };
    Kind kind = Kind::null;
    ByteString bytes; // string and name contents, keyword text
    std::int64_t num = 0;
    std::int64_t gen = 0;
    std::vector<Value> items;     // array elements, or dictionary values
    std::vector<ByteString> keys; // dictionary keys, one per value

    // When a key occurs twice the first one wins. The pointer leads into items and is valid only
    // while this Value lives unchanged; anything but a dictionary has no keys and gives null.
    const Value* get(std::string_view key) const {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (std::string_view(reinterpret_cast<const char*>(keys[i].data()), keys[i].size()) == key)
                return &items[i];
        return nullptr;
    }
};

bool is_space(std::uint8_t c) {
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}
bool is_delim(std::uint8_t c) {
    // strchr also finds the zero that ends its list, so c == 0 has to be ruled out; is_space takes
    // it as white space.
    return std::strchr("()<>[]{}/%", c) != nullptr && c != 0;
}
bool is_regular(std::uint8_t c) {
    return !is_space(c) && !is_delim(c);
}
bool is_digit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

// A recursive-descent reader over bytes it does not own. A failed unsigned_integer or keyword
// leaves pos_ where it was, so both can be used to look ahead; a failed value leaves pos_ wherever
// reading stopped. The starting position must not lie beyond the end of the data.
class Parser {
public:
    Parser(std::span<const std::uint8_t> data, std::size_t pos) : d_(data), pos_(pos) {}

    std::size_t pos() const { return pos_; }

    void skip_space() {
        while (pos_ < d_.size()) {
            if (is_space(d_[pos_])) {
                ++pos_;
            } else if (d_[pos_] == '%') {
                // The line end itself is left for the next round, which skips it as white space.
                while (pos_ < d_.size() && d_[pos_] != '\n' && d_[pos_] != '\r')
                    ++pos_;
            } else {
                break;
            }
        }
    }

    // A non-negative integer of at most 18 digits.
    std::optional<std::int64_t> unsigned_integer() {
        std::size_t start = pos_;
        std::int64_t v = 0;
        // Eighteen digits fit in 64 bits without overflow. A 19th digit stays unread and, being a
        // regular character, makes the check below reject the whole token, as the dot does in
        // "12.5".
        while (pos_ < d_.size() && is_digit(d_[pos_]) && pos_ - start < 18)
            v = v * 10 + (d_[pos_++] - '0');
        if (pos_ == start || (pos_ < d_.size() && is_regular(d_[pos_]))) {
            pos_ = start;
            return std::nullopt;
        }
        return v;
    }

    bool keyword(std::string_view word) {
        // The subtraction cannot wrap because pos_ never passes the end of the data.
        if (d_.size() - pos_ < word.size() || std::memcmp(d_.data() + pos_, word.data(), word.size()) != 0)
            return false;
        // The word has to end here: "R" matches in "R>>" but not in "RG".
        if (pos_ + word.size() < d_.size() && is_regular(d_[pos_ + word.size()]))
            return false;
        pos_ += word.size();
        return true;
    }

    std::optional<Value> value(int depth = 0) {
        // count_ runs across all nesting levels of this parser, so many small nested values reach
        // the limit just as one long array does.
        if (depth > kMaxDepth || ++count_ > kMaxValues)
            return std::nullopt;
        skip_space();
        if (pos_ >= d_.size())
            return std::nullopt;
        const std::uint8_t c = d_[pos_];
        if (c == '<' && pos_ + 1 < d_.size() && d_[pos_ + 1] == '<')
            return dictionary(depth);
        if (c == '<')
            return hex_string();
        if (c == '(')
            return literal_string();
        if (c == '[')
            return array(depth);
        if (c == '/')
            return name();
        if (is_digit(c) || c == '+' || c == '-' || c == '.')
            return number();
        if (is_regular(c)) {
            Value v;
            v.kind = Value::Kind::keyword;
            while (pos_ < d_.size() && is_regular(d_[pos_]))
                v.bytes.push_back(d_[pos_++]);
            const std::string_view word(reinterpret_cast<const char*>(v.bytes.data()), v.bytes.size());
            if (word == "true" || word == "false")
                v.kind = Value::Kind::boolean;
            else if (word == "null")
                v.kind = Value::Kind::null;
            return v;
        }
        // What is left is a stray delimiter such as ")" or "}", which cannot start a value.
        return std::nullopt;
    }

private:
    std::optional<Value> dictionary(int depth) {
        pos_ += 2;
        Value v;
        v.kind = Value::Kind::dict;
        for (;;) {
            skip_space();
            if (pos_ + 1 < d_.size() && d_[pos_] == '>' && d_[pos_ + 1] == '>') {
                pos_ += 2;
                return v;
            }
            // Running out of data before ">>" fails the dictionary, and so does a key that is not
            // a name.
            if (pos_ >= d_.size() || d_[pos_] != '/')
                return std::nullopt;
            auto key = name();
            auto item = value(depth + 1);
            if (!key || !item)
                return std::nullopt;
            v.keys.push_back(std::move(key->bytes));
            v.items.push_back(std::move(*item));
        }
    }

    std::optional<Value> array(int depth) {
        ++pos_;
        Value v;
        v.kind = Value::Kind::array;
        for (;;) {
            skip_space();
            if (pos_ < d_.size() && d_[pos_] == ']') {
                ++pos_;
                return v;
            }
            auto item = value(depth + 1);
            if (!item)
                return std::nullopt;
            v.items.push_back(std::move(*item));
        }
    }

    std::optional<Value> name() {
        ++pos_;
        Value v;
        v.kind = Value::Kind::name;
        while (pos_ < d_.size() && is_regular(d_[pos_])) {
            // "#42" becomes 4 * 16 + 2 = 66, the letter B. A "#" without two hex digits after it
            // is kept as an ordinary character.
            if (d_[pos_] == '#' && pos_ + 2 < d_.size() && hex_value(d_[pos_ + 1]) >= 0 &&
                hex_value(d_[pos_ + 2]) >= 0) {
                v.bytes.push_back(static_cast<std::uint8_t>(hex_value(d_[pos_ + 1]) * 16 + hex_value(d_[pos_ + 2])));
                pos_ += 3;
            } else {
                v.bytes.push_back(d_[pos_++]);
            }
        }
        return v;
    }

    std::optional<Value> hex_string() {
        ++pos_;
        Value v;
        v.kind = Value::Kind::string;
        // Holds the first digit of a pair until the second arrives; -1 means no digit is waiting,
        // since 0 is a valid digit.
        int high = -1;
        while (pos_ < d_.size() && d_[pos_] != '>') {
            const std::uint8_t c = d_[pos_++];
            if (is_space(c))
                continue;
            const int h = hex_value(c);
            if (h < 0)
                return std::nullopt;
            if (high < 0) {
                high = h;
            } else {
                v.bytes.push_back(static_cast<std::uint8_t>(high * 16 + h));
                high = -1;
            }
        }
        if (pos_ >= d_.size())
            return std::nullopt;
        ++pos_;
        // A missing last digit counts as 0, so "<41B>" gives the bytes 0x41 and 0xB0.
        if (high >= 0)
            v.bytes.push_back(static_cast<std::uint8_t>(high * 16));
        return v;
    }

    std::optional<Value> literal_string() {
        ++pos_;
        Value v;
        v.kind = Value::Kind::string;
        // Counts unclosed parentheses: "(a(b)c)" ends at its last one, and the inner pair is kept
        // as content.
        int open = 1;
        while (pos_ < d_.size()) {
            std::uint8_t c = d_[pos_++];
            if (c == '(') {
                ++open;
            } else if (c == ')') {
                if (--open == 0)
                    return v;
            } else if (c == '\\') {
                if (pos_ >= d_.size())
                    break;
                c = d_[pos_++];
                switch (c) {
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                // A backslash before a line end joins the two lines. The continue goes to the
                // outer loop and skips the push_back, so neither character is stored, and CR LF
                // counts as one line end.
                case '\r':
                    if (pos_ < d_.size() && d_[pos_] == '\n')
                        ++pos_;
                    continue;
                case '\n':
                    continue;
                default:
                    // Up to three octal digits make one byte: "\101" gives 65, and "\777" gives
                    // 511, cut to 255. Any other escaped character is kept without its backslash,
                    // so "\(" adds a parenthesis without changing open.
                    if (c >= '0' && c <= '7') {
                        int octal = c - '0';
                        for (int i = 0; i < 2 && pos_ < d_.size() && d_[pos_] >= '0' && d_[pos_] <= '7'; ++i)
                            octal = octal * 8 + (d_[pos_++] - '0');
                        c = static_cast<std::uint8_t>(octal & 0xff);
                    }
                    break;
                }
            } else if (c == '\r') {
                // An unescaped CR or CR LF is stored as a single LF.
                if (pos_ < d_.size() && d_[pos_] == '\n')
                    ++pos_;
                c = '\n';
            }
            v.bytes.push_back(c);
        }
        return std::nullopt;
    }

    // An integer, a real, or the reference "num gen R".
    std::optional<Value> number() {
        const std::size_t start = pos_;
        Value v;
        v.kind = Value::Kind::number;
        if (auto num = unsigned_integer()) {
            // Two integers may be the start of a reference or just neighbours. In "[1 0 2]" no R
            // follows the 0, so reading returns to just after the 1 and the 0 becomes the next
            // element.
            const std::size_t after = pos_;
            skip_space();
            if (auto gen = unsigned_integer()) {
                skip_space();
                if (keyword("R")) {
                    v.kind = Value::Kind::ref;
                    v.num = *num;
                    v.gen = *gen;
                    return v;
                }
            }
            pos_ = after;
            v.num = *num;
            return v;
        }
        // A sign or a decimal point ends up here. The token is skipped whole and num stays 0, as
        // nothing in this reader uses such a number.
        pos_ = start;
        while (pos_ < d_.size() && is_regular(d_[pos_]))
            ++pos_;
        return v;
    }

    std::span<const std::uint8_t> d_;
    std::size_t pos_;
    std::size_t count_ = 0;
};

std::optional<std::size_t> find_last(std::span<const std::uint8_t> d, std::string_view needle) {
    if (d.size() < needle.size())
        return std::nullopt;
    const auto* base = d.data();
    const auto it = std::find_end(base, base + d.size(), needle.begin(), needle.end(),
                                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
    if (it == base + d.size())
        return std::nullopt;
    return static_cast<std::size_t>(it - base);
}

std::optional<std::size_t> find_from(std::span<const std::uint8_t> d, std::size_t from, std::string_view needle) {
    if (from >= d.size())
        return std::nullopt;
    const void* hit = memmem(d.data() + from, d.size() - from, needle.data(), needle.size());
    if (!hit)
        return std::nullopt;
    return static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - d.data());
}

std::optional<Value> dictionary_at(std::span<const std::uint8_t> d, std::size_t pos) {
    Parser p(d, pos);
    auto v = p.value();
    if (!v || v->kind != Value::Kind::dict)
        return std::nullopt;
    return v;
}

// The dictionary that "startxref" points at: a classic table's trailer, or a cross-reference stream's.
std::optional<Value> trailer_from_startxref(std::span<const std::uint8_t> d) {
    // Incremental updates append to a PDF, so the last "startxref" belongs to the newest state.
    const auto at = find_last(d, "startxref");
    if (!at)
        return std::nullopt;
    Parser p(d, *at + 9);
    p.skip_space();
    const auto offset = p.unsigned_integer();
    if (!offset || static_cast<std::uint64_t>(*offset) >= d.size())
        return std::nullopt;
    Parser q(d, static_cast<std::size_t>(*offset));
    q.skip_space();
    if (q.keyword("xref")) {
        // Searching forward from the table finds that section's own trailer, which need not be the
        // last one in the file.
        const auto trailer = find_from(d, q.pos(), "trailer");
        return trailer ? dictionary_at(d, *trailer + 7) : std::nullopt;
    }
    // Without "xref" the offset must lead to a cross-reference stream, an object opened by "num
    // gen obj", whose dictionary serves as the trailer.
    if (!q.unsigned_integer())
        return std::nullopt;
    q.skip_space();
    if (!q.unsigned_integer())
        return std::nullopt;
    q.skip_space();
    if (!q.keyword("obj"))
        return std::nullopt;
    return dictionary_at(d, q.pos());
}

// The value of the last definition "num gen obj" in the file.
std::optional<Value> object_definition(std::span<const std::uint8_t> d, std::int64_t num, std::int64_t gen) {
    std::optional<std::size_t> found;
    // The scan goes on after a match, because an appended definition replaces an earlier one with
    // the same numbers.
    for (std::size_t from = 0;;) {
        const auto at = find_from(d, from, "obj");
        if (!at)
            break;
        from = *at + 3;
        if (from < d.size() && is_regular(d[from]))
            continue;
        // Walk back over "num gen " before the keyword.
        std::size_t i = *at;
        // Moves i back over white space and then at most 18 digits, which keeps out from
        // overflowing. It fails when there is no digit.
        auto back_number = [&](std::int64_t& out) {
            while (i > 0 && is_space(d[i - 1]))
                --i;
            std::size_t end = i;
            while (i > 0 && is_digit(d[i - 1]) && end - i < 18)
                --i;
            if (i == end)
                return false;
            out = 0;
            for (std::size_t k = i; k < end; ++k)
                out = out * 10 + (d[k] - '0');
            return true;
        };
        std::int64_t g = 0;
        std::int64_t n = 0;
        // The generation is read first because the walk goes backwards: "12 0 obj" gives g = 0,
        // then n = 12. "endobj" drops out at once, having no white space before its "obj".
        if (i == 0 || !is_space(d[i - 1]) || !back_number(g) || i == 0 || !is_space(d[i - 1]) || !back_number(n))
            continue;
        // A regular character before the number means that it is part of a longer token, or has
        // more than 18 digits.
        if ((i > 0 && is_regular(d[i - 1])) || n != num || g != gen)
            continue;
        found = from;
    }
    if (!found)
        return std::nullopt;
    Parser p(d, *found);
    return p.value();
}

} // namespace

// Only a missing trailer dictionary gives nullopt; entries that are absent or of the wrong type
// just leave their fields unset. The file is borrowed for the call, and the results are copies.
std::optional<RawTrailer> read_raw_trailer(std::span<const std::uint8_t> file) {
    auto trailer = trailer_from_startxref(file);
    if (!trailer) {
        const auto at = find_last(file, "trailer");
        if (at)
            trailer = dictionary_at(file, *at + 7);
    }
    if (!trailer)
        return std::nullopt;

    RawTrailer out;
    if (const Value* id = trailer->get("ID");
        id && id->kind == Value::Kind::array && !id->items.empty() && id->items.front().kind == Value::Kind::string)
        out.id0 = id->items.front().bytes;

    std::optional<Value> encrypt;
    if (const Value* e = trailer->get("Encrypt")) {
        // A reference is followed one step. If the object found is itself a reference, or no
        // dictionary, encrypt_dict stays false.
        if (e->kind == Value::Kind::dict)
            encrypt = *e;
        else if (e->kind == Value::Kind::ref)
            encrypt = object_definition(file, e->num, e->gen);
    }
    if (encrypt && encrypt->kind == Value::Kind::dict) {
        out.encrypt_dict = true;
        if (const Value* f = encrypt->get("Filter"); f && f->kind == Value::Kind::name)
            out.filter = std::string(f->bytes.begin(), f->bytes.end());
        if (const Value* u = encrypt->get("U"); u && u->kind == Value::Kind::string)
            out.u = u->bytes;
    }
    return out;
}

} // namespace kesra::pdf
