/*
 * Maps the password mode and output location settings to wire names and back, reading either bare
 * text or a JSON value. Both enums share two templates and differ only in the name table they
 * pass: the JSON reader checks that the value is a string, then hands it to the text reader. A bad
 * value comes back as an invalid-argument error listing the accepted names.
 */
#include "kesra/settings_types.hpp"

#include <array>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "util/enum_names.hpp"

namespace kesra {
namespace {

// The lookup helpers get only this table and the enum type, so an entry's position is what ties it
// to its enumerator.
constexpr std::array<std::string_view, 4> kPasswordModeNames{"random", "manual", "fixed", "none"};
constexpr std::array<std::string_view, 3> kOutputLocationNames{"beside_input", "folder", "ask"};

// The reader's message for a name that is not one of the wire names, listing those in order.
CoreError unknown_variant(std::string_view text, std::span<const std::string_view> names) {
    // For "foo" as a password mode this gives: unknown variant "foo", expected one of random,
    // manual, fixed, none.
    std::string msg = "unknown variant " + json::quote(text) +
                      ", expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            msg += ", ";
        msg += names[i];
    }
    return CoreError::invalid_argument(std::move(msg));
}

template <class E>
Result<E> variant_from_name(std::string_view text, std::span<const std::string_view> names) {
    if (const auto e = detail::enum_from_name<E>(names, text))
        return *e;
    return unknown_variant(text, names);
}

// A value that is not a string gets a type mismatch listing the names; a string with a wrong name
// gets the unknown variant message instead.
template <class E>
Result<E> variant_from_json(const json::Value& value, std::span<const std::string_view> names) {
    const std::string* s = value.as_string();
    if (!s) {
        std::string expected = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i)
            expected += (i > 0 ? ", " : "") + std::string(names[i]);
        return CoreError::invalid_argument(json::type_mismatch(value, expected));
    }
    return variant_from_name<E>(*s, names);
}

} // namespace

// The fallback "unknown" is not in the table, so password_mode_variant would refuse it if it were
// read back.
std::string_view password_mode_name(PasswordMode mode) {
    return detail::enum_name(kPasswordModeNames, mode, "unknown");
}

Result<PasswordMode> password_mode_variant(std::string_view text) {
    return variant_from_name<PasswordMode>(text, kPasswordModeNames);
}

Result<PasswordMode> password_mode_from_json_value(const json::Value& value) {
    return variant_from_json<PasswordMode>(value, kPasswordModeNames);
}

nlohmann::json password_mode_to_json(PasswordMode mode) {
    return std::string(password_mode_name(mode));
}

std::string_view output_location_name(OutputLocation location) {
    return detail::enum_name(kOutputLocationNames, location, "unknown");
}

Result<OutputLocation> output_location_variant(std::string_view text) {
    return variant_from_name<OutputLocation>(text, kOutputLocationNames);
}

Result<OutputLocation> output_location_from_json_value(const json::Value& value) {
    return variant_from_json<OutputLocation>(value, kOutputLocationNames);
}

} // namespace kesra
