// The field readers the option records of the operations share (CompressOpts, PdfOpts): each
// record is a JSON object read by key (unknown keys ignored) or an array in field order, and each
// field takes null for "not given". Errors are the texts the shell's argument error carries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kesra/json.hpp"
#include "kesra/secret.hpp"

namespace kesra::app {

// Every reader gives the message of a value that does not hold, or nothing.
std::optional<std::string> option_read(const json::Value& v, std::optional<bool>& out);
std::optional<std::string> option_read(const json::Value& v, std::optional<std::string>& out);
// A whole number without a sign, fraction or exponent (20.0, 3e1 and -1 do not hold).
std::optional<std::string> option_read(const json::Value& v, std::optional<std::uint64_t>& out);
// A word of `words` as a string, or as an object with that word as its only key and null as its
// value; the index of the word.
std::optional<std::string> option_read_word(const json::Value& v, std::span<const std::string_view> words,
                                            std::optional<std::size_t>& out);

// Takes the secret text out of the record's JSON before anything else reads it: the member `key`
// of an object, or the element `index` of an array. The text is moved into `out` and overwritten in
// `value` (left as null), so no plain copy stays behind; a member of another type than string or null
// is an error.
std::optional<std::string> option_take_secret(nlohmann::json& value, std::string_view key, std::size_t index,
                                              std::optional<SecretString>& out);

// The checks of the record's form: an object or an array of exactly `count` values.
std::optional<std::string> option_record_form(const json::Value& v, std::string_view record, std::size_t count);

// Every string inside the value overwritten, as for a refused call.
void option_wipe(nlohmann::json& value);

} // namespace kesra::app
