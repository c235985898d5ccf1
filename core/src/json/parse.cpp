// The strict reader over nlohmann's SAX parser. nlohmann alone would skip a byte-order mark, keep
// only the last of repeated keys and hand us numbers without their spelling; the handler below
// builds our own tree instead and stops at the nesting limit.
#include <charconv>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kesra/json.hpp"
#include "kesra/utf8.hpp"

namespace kesra::json {
namespace {

// Compared against the start of the text in parse, before nlohmann could skip the mark silently.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

CoreError json_error(std::string_view what) {
    return CoreError::invalid_argument("invalid JSON: " + std::string(what));
}

CoreError too_deep() {
    return json_error("nesting deeper than 128 levels");
}

// 24 bytes are enough for any 64-bit integer: the largest unsigned value has 20 digits, and the
// smallest signed one has 19 and a minus sign. to_chars writes no terminating zero, so the end
// comes from res.ptr.
template <class Int> std::string decimal(Int v) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// JSON allows no leading zeros or plus sign, so the digits made from the value match the source
// spelling. float_value is rounded for integers that a double can't hold exactly, while
// unsigned_value stays exact.
Number unsigned_number(std::uint64_t v) {
    Number n;
    n.kind = NumberKind::unsigned_integer;
    n.unsigned_value = v;
    n.float_value = static_cast<double>(v);
    n.raw = decimal(v);
    return n;
}

// An integer spelt with a minus sign; nlohmann reports "-0" as the integer 0.
Number negative_number(std::int64_t v) {
    Number n;
    n.kind = NumberKind::negative_integer;
    n.signed_value = v;
    n.float_value = static_cast<double>(v);
    // decimal(0) would give "0" and lose the sign.
    n.raw = v == 0 ? "-0" : decimal(v);
    return n;
}

Number float_number(double v, std::string raw) {
    Number n;
    n.kind = NumberKind::floating;
    n.float_value = v;
    n.raw = std::move(raw);
    return n;
}

// Builds the tree from SAX events. Open containers wait on a stack with the key they will be
// stored under; a finished value goes into the container below it, or becomes the root.
class TreeBuilder {
public:
    using json = nlohmann::json;

    bool null() { return add(Value::make_null()); }
    bool boolean(bool b) { return add(Value::make_bool(b)); }
    // While parsing, nlohmann sends an integer here only if it was written with a minus sign; the
    // others go to number_unsigned.
    bool number_integer(json::number_integer_t v) { return add(Value::make_number(negative_number(v))); }
    bool number_unsigned(json::number_unsigned_t v) { return add(Value::make_number(unsigned_number(v))); }
    // Integers outside the 64-bit ranges also arrive here, for example 18446744073709551616. The
    // value is then rounded to a double, but raw keeps the digits as written.
    bool number_float(json::number_float_t v, const json::string_t& raw) {
        return add(Value::make_number(float_number(v, raw)));
    }
    // nlohmann passes its token buffer as a mutable reference so that the handler may move from
    // it.
    bool string(json::string_t& s) {
        if (!utf8_valid(s))
            return fail(json_error("a string is not valid UTF-8"));
        return add(Value::make_string(std::move(s)));
    }
    bool binary(json::binary_t&) { return fail(json_error("binary value")); }

    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    // The key waits in the open object until its value is complete. The parser sends keys only
    // inside an object, so open_ is not empty here.
    bool key(json::string_t& k) {
        if (!utf8_valid(k))
            return fail(json_error("a key is not valid UTF-8"));
        open_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Called by nlohmann on a syntax error. Returning false through fail ends the parse, and the
    // message reaches the caller through error().
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // what() reads "[json.exception.parse_error.101] parse error at ..."; keep the part after
        // the tag, and never let raw input bytes that are not UTF-8 into our message.
        std::string_view text = ex.what();
        if (const auto pos = text.find("] "); pos != std::string_view::npos)
            text.remove_prefix(pos + 2);
        return fail(json_error(utf8_lossy(text)));
    }

    std::optional<CoreError>& error() { return error_; }
    Value take_root() { return std::move(root_); }

private:
    struct Open {
        bool is_array = false;
        std::string key; // the pending key when the container is an object
        std::vector<Value> items;
        std::vector<Member> members;
    };

    // The check comes before the push, so kMaxDepth containers may be open at once and the next
    // one is refused. Scalars don't count as a level.
    bool open(bool is_array) {
        if (open_.size() >= kMaxDepth)
            return fail(too_deep());
        open_.push_back(Open{is_array, {}, {}, {}});
        return true;
    }

    // The container must leave the stack before add runs, because add stores into whatever is on
    // top. Otherwise the finished value would go into itself rather than its parent.
    bool close() {
        Open top = std::move(open_.back());
        open_.pop_back();
        Value done = top.is_array ? Value::make_array(std::move(top.items))
                                  : Value::make_object(std::move(top.members));
        return add(std::move(done));
    }

    // For {"a":[1,2]} the key "a" waits in the object, 1 and 2 go into the array on top of it, and
    // closing the array stores it as member "a". Closing the object then finds the stack empty and
    // makes it the root. Members are appended without a lookup, so repeated keys all survive in
    // source order.
    bool add(Value v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return true;
        }
        Open& top = open_.back();
        if (top.is_array)
            top.items.push_back(std::move(v));
        else
            top.members.push_back(Member{std::move(top.key), std::move(v)});
        return true;
    }

    // Keeps the first error and returns false, which tells the SAX parser to stop.
    bool fail(CoreError e) {
        if (!error_)
            error_ = std::move(e);
        return false;
    }

    // Innermost container last; empty before the root starts and again after it is finished.
    std::vector<Open> open_;
    Value root_;
    std::optional<CoreError> error_;
};

// Copies an nlohmann tree under the same rules as the SAX path. depth is the number of containers
// around v: the root has 0, and a container with kMaxDepth others around it is refused, which
// matches TreeBuilder::open.
Result<Value> convert(const nlohmann::json& v, std::size_t depth) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
    case T::null:
        return Value::make_null();
    case T::boolean:
        return Value::make_bool(v.get<bool>());
    case T::number_unsigned:
        return Value::make_number(unsigned_number(v.get<std::uint64_t>()));
    case T::number_integer: {
        // A tree built in code can hold a positive value as a signed integer, such as one made
        // from int 5. It becomes an unsigned number here, so as_u64 works on it just as on a
        // parsed 5.
        const auto i = v.get<std::int64_t>();
        return Value::make_number(i >= 0 ? unsigned_number(static_cast<std::uint64_t>(i))
                                         : negative_number(i));
    }
    case T::number_float:
        // The tree no longer has the source spelling, so raw is what nlohmann prints for the
        // value.
        return Value::make_number(float_number(v.get<double>(), v.dump()));
    case T::string: {
        const auto& s = v.get_ref<const std::string&>();
        if (!utf8_valid(s))
            return json_error("a string is not valid UTF-8");
        return Value::make_string(s);
    }
    case T::array: {
        if (depth >= kMaxDepth)
            return too_deep();
        std::vector<Value> items;
        items.reserve(v.size());
        for (const auto& e : v) {
            KESRA_TRY_ASSIGN(item, convert(e, depth + 1));
            items.push_back(std::move(item));
        }
        return Value::make_array(std::move(items));
    }
    case T::object: {
        if (depth >= kMaxDepth)
            return too_deep();
        std::vector<Member> members;
        members.reserve(v.size());
        for (const auto& [k, e] : v.items()) {
            if (!utf8_valid(k))
                return json_error("a key is not valid UTF-8");
            KESRA_TRY_ASSIGN(item, convert(e, depth + 1));
            members.push_back(Member{k, std::move(item)});
        }
        return Value::make_object(std::move(members));
    }
    case T::binary:
        return json_error("binary value");
    case T::discarded:
        break;
    }
    return json_error("discarded value");
}

} // namespace

// The two flags after the format make the parser reject anything but whitespace after the document
// and treat comments as syntax errors.
Result<Value> parse(std::string_view text) {
    if (text.starts_with(kBom))
        return json_error("byte-order mark before the document");
    TreeBuilder builder;
    try {
        const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                                  nlohmann::json::input_format_t::json, true, false);
        // Must be looked at before ok: a handler that stops the parse makes ok false too, and the
        // specific message would be lost behind the general one.
        if (builder.error())
            return std::move(*builder.error());
        if (!ok)
            return json_error("syntax error");
    } catch (const std::exception& e) {
        // Exceptions, such as a failed allocation, are reported as an internal error and not as
        // bad input.
        return CoreError::internal("JSON reader: " + utf8_lossy(e.what()));
    }
    return builder.take_root();
}

Result<Value> from_nlohmann(const nlohmann::json& value) {
    try {
        return convert(value, 0);
    } catch (const std::exception& e) {
        return CoreError::internal("JSON reader: " + utf8_lossy(e.what()));
    }
}

// Integers keep their exact 64-bit value and floats become doubles, but the raw spelling is not
// carried over, so 1.50 comes out as the double 1.5.
template <class Json> Json to_nlohmann(const Value& value) {
    switch (value.kind()) {
    case Kind::null:
        return nullptr;
    case Kind::boolean:
        return *value.as_bool();
    case Kind::number: {
        const Number& n = *value.as_number();
        if (n.kind == NumberKind::unsigned_integer)
            return n.unsigned_value;
        if (n.kind == NumberKind::negative_integer)
            return n.signed_value;
        return n.float_value;
    }
    case Kind::string:
        return *value.as_string();
    case Kind::array: {
        Json out = Json::array();
        for (const Value& item : value.items())
            out.push_back(to_nlohmann<Json>(item));
        return out;
    }
    case Kind::object: {
        // Assigning by key merges repeated keys, and the last value wins: {"a":1,"b":2,"a":3}
        // gives a = 3 and b = 2. In ordered_json, a stays at its first position.
        Json out = Json::object();
        for (const Member& m : value.members())
            out[m.key] = to_nlohmann<Json>(m.value);
        return out;
    }
    }
    return nullptr;
}

// The template body lives in this source file, so other sources can link only against the
// instantiations listed here.
template nlohmann::json to_nlohmann<nlohmann::json>(const Value&);
template nlohmann::ordered_json to_nlohmann<nlohmann::ordered_json>(const Value&);

} // namespace kesra::json
