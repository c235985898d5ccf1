// The error report of a failed command: one JSON object ("ok" false, "code", "exit_code",
// "message" and the code's own keys) on standard output with --json, else one "error: " line on
// standard error, also under --quiet. Usage errors of the command line are the parser's, not this.
#pragma once

#include <cstdint>

#include "kesra/error.hpp"
#include "output/json.hpp"
#include "output/json_forms.hpp"

namespace kesra::cli {

// The error object, with "format", "policy", "reason", "entry" and "identified" where the code
// carries them and the error holds them.
Json error_json(const CoreError& error);

// Logs and prints the report; returns the exit status of the error's code.
std::uint8_t report_error(bool json, const CoreError& error);

} // namespace kesra::cli
