// Small strict readers over the JSON tree for records of the settings model: one field of an
// object at a time, with the rules every section shares (exact keys, a repeated key is an error,
// an absent key keeps the default, exact value types).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

namespace kesra::settings_detail {

// Which forms a reading accepts: settings.json's strict form (objects read in declared order, a
// repeated key an error, enumerations as strings only), or the form of settings held as a JSON
// value (also records as arrays by position and enumerations as {"word": null}, object members
// visited in the byte order of their keys).
enum class Form : std::uint8_t { file, value };

// What an absent member gives: its default, no value (an array must still carry it, as null),
// or a missing-member error.
enum class Need : std::uint8_t { defaulted, optional, required };

template <class T> struct MemberRule {
    std::string_view key;
    Need need;
    Status (*read)(const json::Value& v, Form form, T& out);
};

template <class T> Status into(T& out, Result<T> read) {
    if (!read.ok())
        return std::move(read).error();
    out = std::move(read).value();
    return ok_status();
}

// An enumeration read by `read` from a string; the value form also takes an object of exactly one
// member, the word as its key and null as its value. An unknown word is reported before a payload
// that is not null.
template <class Read> auto enum_in(Form form, Read read) {
    return [form, read](const json::Value& v) -> decltype(read(v)) {
        if (form != Form::value || !v.is_object())
            return read(v);
        const auto members = v.members();
        if (members.size() != 1)
            return read_error("invalid value: object with " + std::to_string(members.size()) +
                              " members, expected an enum as a string or an object with exactly one key");
        auto word = read(json::Value::make_string(members[0].key));
        if (!word.ok())
            return word;
        if (!members[0].value.is_null())
            return read_error(json::type_mismatch(members[0].value, "null as the enum's value"));
        return word;
    };
}

// A record with the rules of its members in declared order, read over `out` (which holds the
// defaults). The file form takes an object only; the value form also an array by position.
template <class T, std::size_t N>
Status read_record(const json::Value& v, Form form, std::string_view record, const std::array<MemberRule<T>, N>& rules,
                   T& out) {
    const std::string what = "struct " + std::string(record);
    if (form == Form::value && v.is_array()) {
        const auto items = v.items();
        if (items.size() > N)
            return read_error("invalid length " + std::to_string(items.size()) + ", expected " + what + " with at most " +
                              std::to_string(N) + " elements");
        for (std::size_t i = 0; i < N; ++i) {
            if (i >= items.size()) {
                if (rules[i].need != Need::defaulted)
                    return read_error("invalid length " + std::to_string(items.size()) + ", expected " + what +
                                      " with at least " + std::to_string(i + 1) + " elements");
                continue;
            }
            KESRA_TRY(rules[i].read(items[i], form, out));
        }
        return ok_status();
    }
    if (!v.is_object())
        return read_error(json::type_mismatch(v, what));
    std::array<bool, N> seen{};
    if (form == Form::file) {
        for (std::size_t i = 0; i < N; ++i) {
            KESRA_TRY_ASSIGN(member_value, member(v, rules[i].key));
            if (!member_value)
                continue;
            seen[i] = true;
            KESRA_TRY(rules[i].read(*member_value, form, out));
        }
    } else {
        std::vector<const json::Member*> sorted;
        for (const json::Member& m : v.members())
            sorted.push_back(&m);
        std::stable_sort(sorted.begin(), sorted.end(), [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
        for (const json::Member* m : sorted) {
            for (std::size_t i = 0; i < N; ++i) {
                if (rules[i].key != m->key)
                    continue;
                seen[i] = true;
                KESRA_TRY(rules[i].read(m->value, form, out));
            }
        }
    }
    for (std::size_t i = 0; i < N; ++i)
        if (!seen[i] && rules[i].need == Need::required)
            return read_error("missing field `" + std::string(rules[i].key) + "`");
    return ok_status();
}

} // namespace kesra::settings_detail
