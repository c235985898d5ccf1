/*
 * Implements the JSON value as a kind tag with separate storage per kind, along with the texts
 * used to describe values in error messages. The make functions set the tag and its matching field
 * together, and the typed accessors check the tag before they hand anything out. Objects are lists
 * of members in order, with repeated keys kept, so lookups scan them. The message helpers build on
 * each other, from quoting a string through describing a value to reporting a type mismatch.
 */
#include <algorithm>
#include <charconv>
#include <limits>

#include "kesra/json.hpp"
#include "kesra/utf8.hpp"

namespace kesra::json {

// Value holds a vector of Member and Member holds a Value, so these are defaulted here, where both
// types are complete. A moved-from Value keeps its kind even though its contents have been moved
// out.
Value::Value() = default;
Value::~Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;

Value Value::make_null() {
    return Value();
}

Value Value::make_bool(bool b) {
    Value v;
    v.kind_ = Kind::boolean;
    v.bool_ = b;
    return v;
}

Value Value::make_number(Number n) {
    Value v;
    v.kind_ = Kind::number;
    v.number_ = std::move(n);
    return v;
}

Value Value::make_string(std::string s) {
    Value v;
    v.kind_ = Kind::string;
    v.string_ = std::move(s);
    return v;
}

Value Value::make_array(std::vector<Value> items) {
    Value v;
    v.kind_ = Kind::array;
    v.items_ = std::move(items);
    return v;
}

Value Value::make_object(std::vector<Member> members) {
    Value v;
    v.kind_ = Kind::object;
    v.members_ = std::move(members);
    return v;
}

std::optional<bool> Value::as_bool() const {
    if (kind_ != Kind::boolean)
        return std::nullopt;
    return bool_;
}

const Number* Value::as_number() const {
    return kind_ == Kind::number ? &number_ : nullptr;
}

const std::string* Value::as_string() const {
    return kind_ == Kind::string ? &string_ : nullptr;
}

// Only integers written without a minus sign qualify: "-0" and 1.0 both give nullopt.
std::optional<std::uint64_t> Value::as_u64() const {
    if (kind_ != Kind::number || number_.kind != NumberKind::unsigned_integer)
        return std::nullopt;
    return number_.unsigned_value;
}

// Unsigned values fit up to 9223372036854775807; one more gives nullopt instead of wrapping to a
// negative number. "-0" gives 0.
std::optional<std::int64_t> Value::as_i64() const {
    if (kind_ != Kind::number)
        return std::nullopt;
    switch (number_.kind) {
    case NumberKind::unsigned_integer:
        if (number_.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number_.unsigned_value);
    case NumberKind::negative_integer:
        return number_.signed_value;
    case NumberKind::floating:
        break;
    }
    return std::nullopt;
}

// The span points into this Value, so it must not be used after the Value is destroyed or assigned
// to.
std::span<const Value> Value::items() const {
    return items_;
}

std::span<const Member> Value::members() const {
    return members_;
}

// Scans from the back, so the latest of repeated keys wins: for {"a":1,"a":2} it finds 2, while
// count gives 2 matches. The pointer is into this Value, and it is null when the key is absent.
const Value* Value::last(std::string_view key) const {
    for (auto it = members_.rbegin(); it != members_.rend(); ++it)
        if (it->key == key)
            return &it->value;
    return nullptr;
}

std::size_t Value::count(std::string_view key) const {
    return static_cast<std::size_t>(
        std::count_if(members_.begin(), members_.end(), [&](const Member& m) { return m.key == key; }));
}

namespace {

// Texts in error messages stay short and printable.
constexpr std::size_t kQuotedLimit = 60;

} // namespace

// The limit counts decoded characters, not bytes, and is tested only while input remains, so a
// text of exactly 60 characters is shown whole and one of 61 gets the dots. An invalid sequence
// counts as one character and shows as U+FFFD.
std::string quote(std::string_view s) {
    std::string out = "\"";
    std::size_t i = 0;
    std::size_t shown = 0;
    while (i < s.size()) {
        if (shown == kQuotedLimit) {
            out += "...";
            break;
        }
        const auto cp = utf8_next(s, i);
        ++shown;
        if (!cp) {
            utf8_append(out, U'\uFFFD');
        } else if (*cp == U'"' || *cp == U'\\') {
            out += '\\';
            out += static_cast<char>(*cp);
        } else if (*cp < 0x20 || *cp == 0x7f) {
            out += "\\u00";
            constexpr char kHex[] = "0123456789abcdef";
            out += kHex[(*cp >> 4) & 0xf];
            out += kHex[*cp & 0xf];
        } else {
            utf8_append(out, *cp);
        }
    }
    out += '"';
    return out;
}

// An empty view means the character has no two-character escape. The views refer to string
// literals, so they stay valid.
std::string_view short_escape(unsigned char c) {
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\b':
        return "\\b";
    case '\t':
        return "\\t";
    case '\n':
        return "\\n";
    case '\f':
        return "\\f";
    case '\r':
        return "\\r";
    default:
        return {};
    }
}

// Numbers appear in their raw spelling, and arrays and objects by kind alone, which keeps messages
// short whatever the contents.
std::string describe(const Value& value) {
    switch (value.kind()) {
    case Kind::null:
        return "null";
    case Kind::boolean:
        return *value.as_bool() ? "boolean true" : "boolean false";
    case Kind::number: {
        const Number& n = *value.as_number();
        return (n.kind == NumberKind::floating ? "number " : "integer ") + n.raw;
    }
    case Kind::string:
        return "string " + quote(*value.as_string());
    case Kind::array:
        return "array";
    case Kind::object:
        return "object";
    }
    return "value";
}

// A string x where a boolean was expected gives: invalid type: string "x", expected boolean.
std::string type_mismatch(const Value& value, std::string_view expected) {
    std::string out = "invalid type: " + describe(value) + ", expected ";
    out += expected;
    return out;
}

} // namespace kesra::json
