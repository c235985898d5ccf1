// The compress command: settles the run's plan (password source, level, switches) against the
// effective settings, then makes one archive of all inputs or, with --each, one archive per item
// of a folder, and prints and logs the results. Not the archive building (the core's compress job).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kesra/compress_request.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/password.hpp"
#include "kesra/result.hpp"
#include "main/cli_args.hpp"
#include "main/cli_reporter.hpp"
#include "output/json.hpp"
#include "output/result_output.hpp"

namespace kesra::cli {

// The resolved parameters of one run, shared by every archive of it.
struct CompressPlan {
    PasswordChoice password = GeneratePassword{};
    std::string note;
    std::optional<CrackTime> strength; // absent without a password
    bool stamp = true;
    bool verify = true;
    bool purge = false;
    bool print_password = false;
    CompressLevel level = CompressLevel::fast;
};

// Where the archive whose first input is `input` goes.
OutputPlace compress_output_target(const CompressArgs& args, const Settings& settings,
                                   const std::string& name_template, const std::filesystem::path& input);

// One archive: the result object (without "ok") and the text for people. The record and the
// journal get the paths made absolute; `cancel` stops the job at its next check.
Result<std::pair<Json, SecretString>> cli_compress_one(LedgerContext& context, const CompressPlan& plan,
                                                       std::vector<std::filesystem::path> inputs, OutputPlace place,
                                                       CliReporter& reporter, const CancelFlag& cancel);

// The originals a result object says were kept by the purge.
std::uint64_t compress_kept_originals(const Json& result);

// The handler. Its value is the exit status once everything is printed and logged: 0, 3 (failed
// --each items) or 4 (kept originals).
Result<std::uint8_t> compress_command(LedgerContext& context, const OutputFlags& flags, const CompressArgs& args);

} // namespace kesra::cli
