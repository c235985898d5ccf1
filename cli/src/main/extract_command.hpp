// The extract command: fills the core's extraction request from the options, the effective
// settings and the app lock, sends the archive by its detected kind to the core's extract job,
// takes the automatic ledger backup after a password was recorded, and prints and logs the
// result. Not the extraction itself (the core's sources) nor the recording rule (the extract job).
#pragma once

#include "kesra/extract.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/result.hpp"
#include "main/cli_args.hpp"
#include "output/json.hpp"
#include "output/result_output.hpp"

namespace kesra::cli {

// The result object (without "ok") of a successful extraction; IO_ERROR "path contains invalid
// UTF-8 characters" for a destination that is not UTF-8.
Result<Json> extract_result_json(const ExtractReport& report);

// The human text: "extracted to ..." and a line per count, renamed entry and link left out.
std::string extract_result_text(const ExtractReport& report, const std::string& dest);

Status extract_command(LedgerContext& context, const OutputFlags& flags, const ExtractArgs& args);

} // namespace kesra::cli
