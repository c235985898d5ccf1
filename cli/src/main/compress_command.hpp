// The compress command: turns the arguments into the core's compress request (password source,
// level, switches), resolved against the effective settings for each archive, then makes one
// archive of all inputs or, with --each, one archive per item of a folder, and prints and logs the
// results. Not the archive building (the core's compress job).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kesra/ledger_recovery.hpp"
#include "kesra/operation_plans.hpp"
#include "kesra/password.hpp"
#include "kesra/result.hpp"
#include "main/cli_args.hpp"
#include "main/cli_reporter.hpp"
#include "output/json.hpp"
#include "output/result_output.hpp"

namespace kesra::cli {

// One run's request and what the command line adds to it; each archive resolves the request
// against the settings for its own first input.
struct CompressRun {
    CompressRequest request;
    std::optional<SecretString> password; // from standard input
    std::optional<CrackTime> strength;    // absent without a password
    bool print_password = false;
};

// One archive of the plan: the result object (without "ok") and the text for people. The record
// and the journal get the paths made absolute; `cancel` stops the job at its next check.
Result<std::pair<Json, SecretString>> cli_compress_one(LedgerContext& context, const CompressRun& run,
                                                       const CompressPlan& plan,
                                                       std::vector<std::filesystem::path> inputs,
                                                       CliReporter& reporter, const CancelFlag& cancel);

// The originals a result object says were kept by the purge.
std::uint64_t compress_kept_originals(const Json& result);

// The handler. Its value is the exit status once everything is printed and logged: 0, 3 (failed
// --each items) or 4 (kept originals).
Result<std::uint8_t> compress_command(LedgerContext& context, const OutputFlags& flags, const CompressArgs& args);

} // namespace kesra::cli
