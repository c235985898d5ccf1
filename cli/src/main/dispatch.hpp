// The spine of kesra-zip-cli: the process entry (parse, --log, run, report, exit status) and the
// dispatcher, which prepares only what the chosen subcommand needs (data directory, language of
// the core's texts, key store, ledger) and then runs that subcommand's handler.
#pragma once

#include <cstdint>

#include "kesra/error.hpp"
#include "kesra/result.hpp"
#include "main/cli_args.hpp"

namespace kesra::cli {

// The process's exit status for an error code.
std::uint8_t exit_status_for_code(ErrorCode code);

// A handler's exit status after it has printed and logged its results: 0, or the status of a
// partial outcome that is not an error report (compress ends so with 3 or 4).
inline constexpr std::uint8_t kExitSuccess = 0;
inline const std::uint8_t kExitPartialFailure = ErrorCode(ErrorCode::PartialFailure).exit_status();
inline const std::uint8_t kExitPurgeSkipped = ErrorCode(ErrorCode::PurgeSkipped).exit_status();

// Runs the parsed command. On success the handler has printed and logged its result; the value is
// the exit status.
Result<std::uint8_t> cli_run(Cli cli);

// The program: returns the process's exit status.
int cli_main(int argc, char** argv);

} // namespace kesra::cli
