// The field readers the option records of the operations share (CompressOpts, PdfOpts): each
// record is a JSON object read by key (unknown keys ignored) or an array in field order, and each
// field takes null for "not given". Errors are the texts the shell's argument error carries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/door.hpp"
#include "jobs/payloads.hpp"
#include "kesra/json.hpp"
#include "kesra/secret.hpp"

namespace kesra::app {

// Every reader gives the message of a value that does not hold, or nothing.
std::optional<std::string> option_read(const json::Value& v, std::optional<bool>& out);
std::optional<std::string> option_read(const json::Value& v, std::optional<std::string>& out);
// A text that names a file, held to the door's path rule (empty stays "not given").
std::optional<std::string> option_read_path(const json::Value& v, std::optional<std::string>& out, PathRule rule);
// A whole number without a sign, fraction or exponent (20.0, 3e1 and -1 do not hold).
std::optional<std::string> option_read(const json::Value& v, std::optional<std::uint64_t>& out);
// A word of `words` as a string, or as an object with that word as its only key and null as its
// value; the index of the word.
std::optional<std::string> option_read_word(const json::Value& v, std::span<const std::string_view> words,
                                            std::optional<std::size_t>& out);

// Reads a record whose fields are `keys` in array order: the password field taken out of the value
// first (option_take_secret), then the form checked, then every field given, by its number, to
// `read_one`: the last member of its key in an object, its element in an array. The value is
// wiped in every case. The first message, or nothing.
using OptionFieldRead = std::function<std::optional<std::string>(std::size_t field, const json::Value& value)>;
std::optional<std::string> option_record_read(nlohmann::json& value, std::string_view record,
                                              std::span<const std::string_view> keys, std::size_t password_field,
                                              std::optional<SecretString>& password, const OptionFieldRead& read_one);

// The key's number among `keys`, their count for any other key.
std::size_t option_field_id(std::span<const std::string_view> keys, std::string_view key);

// The value, or null.
template <class T> OrderedJson option_or_null(const std::optional<T>& v) {
    return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

// Takes the secret text out of the record's JSON before anything else reads it: the member `key`
// of an object, or the element `index` of an array. The text is moved into `out` and overwritten in
// `value` (left as null), so no plain copy stays behind; a member of another type than string or null
// is an error.
std::optional<std::string> option_take_secret(nlohmann::json& value, std::string_view key, std::size_t index,
                                              std::optional<SecretString>& out);

// The checks of the record's form: an object or an array of exactly `count` values.
std::optional<std::string> option_record_form(const json::Value& v, std::string_view record, std::size_t count);

} // namespace kesra::app
