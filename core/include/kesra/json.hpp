// Strict JSON reading: text (or an already-parsed nlohmann value) into a small document tree whose
// objects keep every member in order, repeated keys included, and whose numbers keep their kind and
// raw text. Readers of settings, policy and organisation files walk this tree and apply their own
// rules (duplicate keys, exact types). Not for writing JSON: writers use nlohmann directly, and a
// document read here that is changed and written again goes back to nlohmann's value first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kesra/result.hpp"

namespace kesra::json {

// Containers may nest this deep; one level more is an error.
inline constexpr std::size_t kMaxDepth = 128;

enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

enum class NumberKind : std::uint8_t {
    unsigned_integer, // an integer without a minus sign that fits 64 bits
    negative_integer, // an integer with a minus sign that fits a signed 64-bit value ("-0" included)
    floating,         // anything with a fraction or exponent, or an integer too large for the above
};

struct Number {
    NumberKind kind = NumberKind::unsigned_integer;
    std::uint64_t unsigned_value = 0; // unsigned_integer
    std::int64_t signed_value = 0;    // negative_integer
    double float_value = 0;           // every kind, as near as a double gets
    std::string raw;                  // the number as the text spelt it ("30.0", "1e3", "-0")
};

struct Member;

class Value {
public:
    Value();
    ~Value();
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;

    static Value make_null();
    static Value make_bool(bool b);
    static Value make_number(Number n);
    static Value make_string(std::string s);
    static Value make_array(std::vector<Value> items);
    static Value make_object(std::vector<Member> members);

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::null; }
    bool is_bool() const { return kind_ == Kind::boolean; }
    bool is_number() const { return kind_ == Kind::number; }
    bool is_string() const { return kind_ == Kind::string; }
    bool is_array() const { return kind_ == Kind::array; }
    bool is_object() const { return kind_ == Kind::object; }

    // Typed access; each gives nothing unless the value has exactly that type.
    std::optional<bool> as_bool() const;
    const Number* as_number() const;
    const std::string* as_string() const;
    // A non-negative integer token only: 30.0, 3e1 and -1 give nothing.
    std::optional<std::uint64_t> as_u64() const;
    // An integer token that fits a signed 64-bit value.
    std::optional<std::int64_t> as_i64() const;

    // The elements of an array, the members of an object in document order; empty otherwise.
    std::span<const Value> items() const;
    std::span<const Member> members() const;

    // The value of the last member with this key, or nullptr (also when this is not an object).
    const Value* last(std::string_view key) const;
    // How often the key occurs among the members.
    std::size_t count(std::string_view key) const;

private:
    Kind kind_ = Kind::null;
    bool bool_ = false;
    Number number_;
    std::string string_;
    std::vector<Value> items_;
    std::vector<Member> members_;
};

struct Member {
    std::string key;
    Value value;
};

// Parses one document: optional white space, one value, optional white space. Refuses a byte-order
// mark, text that is not valid UTF-8, and nesting deeper than kMaxDepth, as INVALID_ARGUMENT.
Result<Value> parse(std::string_view text);

// The same tree from an already-parsed value; a repeated key there has already kept its last value.
// Refuses nesting deeper than kMaxDepth, strings that are not valid UTF-8 and binary values.
Result<Value> from_nlohmann(const nlohmann::json& value);

// The tree as nlohmann's value: a repeated key keeps its last value (in the place of its first, for
// ordered_json), integers stay integers. For nlohmann::json and nlohmann::ordered_json.
template <class Json> Json to_nlohmann(const Value& value);

// A text in double quotes for error messages: escaped, invalid UTF-8 shown as U+FFFD, long
// texts cut short.
std::string quote(std::string_view text);

// JSON's two-character escape of an ASCII byte ("\\n" for a line feed), or nothing when it has
// none; the other control bytes are written as \u00XX.
std::string_view short_escape(unsigned char c);

// Short description of a value for error texts: `string "yes"`, `integer 5`, `number 1.5`,
// `boolean true`, `null`, `array`, `object`.
std::string describe(const Value& value);

// "invalid type: string \"yes\", expected a boolean"
std::string type_mismatch(const Value& value, std::string_view expected);

} // namespace kesra::json
