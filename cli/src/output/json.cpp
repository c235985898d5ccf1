/*
 * Writes Json values as compact text by a recursive walk and handles the password members they may
 * carry. The printing helpers are templates over the output, so std::string and SecretString get
 * the same text from the same code. Object keys take the same escaping path as string values. Two
 * further walks deal with passwords: one builds a copy without them, which the log uses, and the
 * other zeroes them in place after printing.
 */
#include "output/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "kesra/json.hpp"
#include "kesra/utf8.hpp"

namespace kesra::cli {
namespace {

template <class Out> void put(Out& out, std::string_view s) {
    out.append(s.data(), s.size());
}


// Appends unescaped bytes in whole runs, broken only by a control byte, a quote or a backslash.
// Bytes from 0x80 up pass through unchanged, so multi-byte characters stay whole. The put after
// the loop writes the last run.
template <class Out> void put_escaped_valid(Out& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t run = 0; // start of the bytes copied as they are
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        put(out, s.substr(run, i - run));
        if (const auto esc = kesra::json::short_escape(c); !esc.empty()) {
            put(out, esc);
        } else {
            // Two hex digits are enough for a control byte: 0x1f takes kHex[1] and kHex[15] and
            // gives 001f after the u.
            const char unicode[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            put(out, std::string_view(unicode, sizeof unicode));
        }
        run = i + 1;
    }
    put(out, s.substr(run));
}

template <class Out> void put_string(Out& out, std::string_view s) {
    out.push_back('"');
    // Texts reaching the printer are UTF-8; anything else is shown with U+FFFD rather than
    // producing JSON that no reader accepts.
    if (utf8_valid(s))
        put_escaped_valid(out, s);
    else
        put_escaped_valid(out, utf8_lossy(s));
    out.push_back('"');
}

// The longest 64-bit numbers, such as -9223372036854775808, take 20 characters, so 24 bytes always
// suffice and the error code of to_chars is not needed.
template <class Int, class Out> void put_integer(Out& out, Int v) {
    std::array<char, 24> buf;
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    put(out, std::string_view(buf.data(), static_cast<std::size_t>(r.ptr - buf.data())));
}

template <class Out> void put_value(Out& out, const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        put(out, "null");
        return;
    case Json::value_t::boolean:
        put(out, v.get<bool>() ? "true" : "false");
        return;
    case Json::value_t::number_integer:
        put_integer(out, v.get<std::int64_t>());
        return;
    case Json::value_t::number_unsigned:
        put_integer(out, v.get<std::uint64_t>());
        return;
    case Json::value_t::number_float:
        put(out, json_number_text(v.get<double>()));
        return;
    case Json::value_t::string:
        put_string(out, v.get_ref<const std::string&>());
        return;
    case Json::value_t::binary:
        put(out, "null"); // never built by our forms
        return;
    case Json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& item : v) {
            if (!first)
                out.push_back(',');
            first = false;
            put_value(out, item);
        }
        out.push_back(']');
        return;
    }
    case Json::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, item] : v.items()) {
            if (!first)
                out.push_back(',');
            first = false;
            put_string(out, key);
            out.push_back(':');
            put_value(out, item);
        }
        out.push_back('}');
        return;
    }
    }
}

// "1e+21" -> "1e21", "2.5e-07" -> "2.5e-7".
std::string tidy_exponent(std::string_view s) {
    const auto e = s.find('e');
    std::string out(s.substr(0, e + 1));
    std::size_t i = e + 1;
    if (i < s.size() && s[i] == '+')
        ++i;
    else if (i < s.size() && s[i] == '-')
        out.push_back(s[i++]);
    // Stops before the last digit, so an exponent made of zeros alone would still keep one.
    while (i + 1 < s.size() && s[i] == '0')
        ++i;
    out.append(s.substr(i));
    return out;
}

} // namespace

std::string json_number_text(double value) {
    if (!std::isfinite(value))
        return "null";
    // The bounds below keep the fixed form away from huge and tiny values; 1e300 written out in
    // full would not fit in 64 characters.
    std::array<char, 64> buf;
    const double magnitude = std::fabs(value);
    // Zero is excluded from the small values, or it would print as 0e0 instead of 0.0. 1e16 itself
    // already takes the exponent form, while 0.00001 stays fixed and 0.000001 becomes 1e-6.
    const bool exponent = magnitude >= 1e16 || (magnitude != 0.0 && magnitude < 1e-5);
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                 exponent ? std::chars_format::scientific : std::chars_format::fixed);
    const std::string_view text(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
    if (exponent)
        return tidy_exponent(text);
    std::string out(text);
    if (out.find('.') == std::string::npos)
        out += ".0";
    return out;
}

std::string json_dump(const Json& value) {
    std::string out;
    put_value(out, value);
    return out;
}

SecretString json_dump_secret(const Json& value) {
    SecretString out;
    put_value(out, value);
    return out;
}

// A member is dropped by its key alone, whatever the type of its value, and the containers are
// rebuilt around the rest: {"a":[{"n":1,"password":"x"}]} becomes {"a":[{"n":1}]}.
Json json_without_passwords(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, item] : value.items())
            if (key != kPasswordKey)
                out[key] = json_without_passwords(item);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value)
            out.push_back(json_without_passwords(item));
        return out;
    }
    return value;
}

void json_wipe_passwords(Json& value) noexcept {
    if (value.is_object()) {
        for (auto& [key, item] : value.items()) {
            if (key == kPasswordKey && item.is_string()) {
                // Taken by reference, so the zeros land in the string the tree itself holds. The
                // length is kept: the member remains, as a string of zero bytes.
                auto& text = item.get_ref<std::string&>();
                secure_wipe(text.data(), text.size());
            } else {
                json_wipe_passwords(item);
            }
        }
    } else if (value.is_array()) {
        for (auto& item : value)
            json_wipe_passwords(item);
    }
}

} // namespace kesra::cli
