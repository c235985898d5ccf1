// Plain enumerations of the settings model with their wire names, shared by the settings record,
// the machine policy and organisation files. The settings record itself is not here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kesra/json.hpp"
#include "kesra/result.hpp"

namespace kesra {

// How the password of a new archive is chosen.
enum class PasswordMode : std::uint8_t { random = 0, manual = 1, fixed = 2, none = 3 };

// How strongly new archives are compressed.
enum class Compression : std::uint8_t { store, fast, normal, max };

// Where new outputs go.
enum class OutputLocation : std::uint8_t { beside_input = 0, folder = 1, ask = 2 };

std::string_view password_mode_name(PasswordMode mode); // "random", "manual", "fixed", "none"
// Exact, case-sensitive match of a wire name; the error names the accepted values in order.
Result<PasswordMode> password_mode_variant(std::string_view text);
// A JSON string holding a wire name; any other type or spelling is an error.
Result<PasswordMode> password_mode_from_json_value(const json::Value& value);
nlohmann::json password_mode_to_json(PasswordMode mode);

std::string_view output_location_name(OutputLocation location); // "beside_input", "folder", "ask"
Result<OutputLocation> output_location_variant(std::string_view text);
Result<OutputLocation> output_location_from_json_value(const json::Value& value);

} // namespace kesra
