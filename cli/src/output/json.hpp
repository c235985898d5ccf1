// The JSON text that kesra-zip-cli prints and logs: compact, keys in ascending byte order at
// every level, our own number forms (shortest round trip, "3.0", "1e21", "2.5e-7", null for
// NaN and infinities). Values are nlohmann::json objects; only the writing is ours.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kesra/secret.hpp"

namespace kesra::cli {

// Objects are std::map-backed, so iteration is already in ascending byte order.
using Json = nlohmann::json;

// The shortest text that reads back as the same double, in the forms above.
std::string json_number_text(double value);

// The compact text of a value, without a line feed.
std::string json_dump(const Json& value);
// The same into wiped storage, for values that may carry a password.
SecretString json_dump_secret(const Json& value);

// The key every printed secret travels under; the log never holds it at any depth.
inline constexpr std::string_view kPasswordKey = "password";

// A copy with every "password" member removed at every depth; no password is copied on the way.
Json json_without_passwords(const Json& value);
// Overwrites the text of every "password" member, at every depth, with zeros.
void json_wipe_passwords(Json& value) noexcept;

} // namespace kesra::cli
