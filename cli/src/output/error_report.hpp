// The error report of a failed command: one JSON object ("ok" false, "code", "exit_code",
// "message" and the code's own keys) on standard output with --json, else one "error: " line on
// standard error, also under --quiet. Usage errors of the command line are the parser's, not this.
#pragma once

#include <cstdint>
#include <string>

#include "kesra/error.hpp"
#include "output/json.hpp"
#include "output/json_forms.hpp"

namespace kesra::cli {

// The message as the command line tells it: the lock and a missing key with the way on from here.
std::string cli_error_message(const CoreError& error);

// The refusal of a run that found no password while the app lock kept the ledger's from it: the
// lock is the reason, and typing the password or turning the lock off the way on.
CoreError lock_kept_passwords();

// The error object, with "format", "policy", "reason", "entry" and "identified" where the code
// carries them and the error holds them.
Json error_json(const CoreError& error);

// Logs and prints the report; returns the exit status of the error's code.
std::uint8_t report_error(bool json, const CoreError& error);

} // namespace kesra::cli
