// Small strict readers over the JSON tree for records of the settings model: one field of an
// object at a time, with the rules every section shares (exact keys, a repeated key is an error,
// an absent key keeps the default, exact value types).
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kesra/json.hpp"
#include "kesra/result.hpp"
#include "util/enum_names.hpp"

namespace kesra::settings_detail {

inline CoreError read_error(std::string text) {
    return CoreError::invalid_argument(std::move(text));
}

// The value must be an object; the message names the record ("struct PdfSettings").
inline Status expect_record(const json::Value& v, std::string_view record) {
    if (!v.is_object())
        return read_error(json::type_mismatch(v, "struct " + std::string(record)));
    return ok_status();
}

// The member of a key: nullptr when absent, an error when the key occurs more than once.
inline Result<const json::Value*> member(const json::Value& obj, std::string_view key) {
    const std::size_t n = obj.count(key);
    if (n > 1)
        return read_error("duplicate field `" + std::string(key) + "`");
    return obj.last(key);
}

inline Result<bool> as_bool(const json::Value& v) {
    if (const auto b = v.as_bool())
        return *b;
    return read_error(json::type_mismatch(v, "a boolean"));
}

template <class T> Result<T> as_unsigned(const json::Value& v) {
    constexpr std::uint64_t max = std::numeric_limits<T>::max();
    const auto u = v.as_u64();
    if (!u) {
        const json::Number* n = v.as_number();
        if (n && n->kind == json::NumberKind::floating && n->raw.find_first_of(".eE") == std::string::npos)
            return read_error("invalid value: integer " + n->raw + ", expected an unsigned integer");
        return read_error(json::type_mismatch(v, "an unsigned integer"));
    }
    if (*u > max)
        return read_error("invalid value: integer " + std::to_string(*u) + ", expected at most " + std::to_string(max));
    return static_cast<T>(*u);
}

inline Result<std::string> as_text(const json::Value& v) {
    if (const std::string* s = v.as_string())
        return *s;
    return read_error(json::type_mismatch(v, "a string"));
}

// A path taken verbatim; null means none.
inline Result<std::optional<std::filesystem::path>> as_optional_path(const json::Value& v) {
    if (v.is_null())
        return std::optional<std::filesystem::path>{};
    if (const std::string* s = v.as_string())
        return std::optional<std::filesystem::path>(std::filesystem::path(*s));
    return read_error(json::type_mismatch(v, "a string or null"));
}

inline Result<std::optional<std::string>> as_optional_text(const json::Value& v) {
    if (v.is_null())
        return std::optional<std::string>{};
    if (const std::string* s = v.as_string())
        return std::optional<std::string>(*s);
    return read_error(json::type_mismatch(v, "a string or null"));
}

inline std::string expected_names(std::span<const std::string_view> names) {
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += names[i];
    }
    return out;
}

// A JSON string holding exactly one of the names, the index being the value.
template <class E> Result<E> as_enum(const json::Value& v, std::span<const std::string_view> names) {
    const std::string* s = v.as_string();
    if (!s)
        return read_error(json::type_mismatch(v, expected_names(names)));
    if (const auto e = detail::enum_from_name<E>(names, *s))
        return *e;
    return read_error("unknown variant " + json::quote(*s) + ", expected " + expected_names(names));
}

// Reads one field into `out` with `read` (a function of the value giving Result<T>); an absent key
// leaves `out` as it is.
template <class T, class Read> Status field(const json::Value& obj, std::string_view key, T& out, Read&& read) {
    KESRA_TRY_ASSIGN(v, member(obj, key));
    if (!v)
        return ok_status();
    auto r = read(*v);
    if (!r.ok())
        return std::move(r).error();
    out = std::move(r).value();
    return ok_status();
}

// A required field: a missing key is an error.
template <class T, class Read>
Status required_field(const json::Value& obj, std::string_view key, T& out, Read&& read) {
    KESRA_TRY_ASSIGN(v, member(obj, key));
    if (!v)
        return read_error("missing field `" + std::string(key) + "`");
    auto r = read(*v);
    if (!r.ok())
        return std::move(r).error();
    out = std::move(r).value();
    return ok_status();
}

// Each element of an array read with `read`.
template <class T, class Read> Result<std::vector<T>> as_list(const json::Value& v, Read&& read) {
    if (!v.is_array())
        return read_error(json::type_mismatch(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.items().size());
    for (const json::Value& item : v.items()) {
        auto r = read(item);
        if (!r.ok())
            return std::move(r).error();
        out.push_back(std::move(r).value());
    }
    return out;
}

} // namespace kesra::settings_detail
