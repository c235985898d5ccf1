// The member "error" of an answer object that may carry the page's error record: its keys in the
// order the front end reads them (code, message, then what is set of reason, entry, pdf_reason),
// where error_dto_to_value writes a failed command's record in byte order.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "state/error_dto.hpp"

namespace kesra::app {

// Appends "error": null, or the record with the members that are set.
void error_field_serialize(nlohmann::ordered_json& object, const std::optional<ErrorDto>& error);

} // namespace kesra::app
