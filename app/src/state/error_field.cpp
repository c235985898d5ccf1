/*
 * Writes the "error" member in both cases, so the key is present even without an error.
 */
#include "state/error_field.hpp"

namespace kesra::app {

void error_field_serialize(nlohmann::ordered_json& object, const std::optional<ErrorDto>& error) {
    object["error"] = error ? error_dto_json(*error) : nlohmann::ordered_json(nullptr);
}

} // namespace kesra::app
