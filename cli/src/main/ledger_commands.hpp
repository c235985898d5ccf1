// The commands that read the open ledger for scripts: search, reveal and status, and the standing
// warnings (missing recovery key, failed automatic backup, set-aside settings file) that status
// and the results of the writing commands carry. Not here: opening the ledger (the dispatcher).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kesra/ledger_recovery.hpp"
#include "kesra/ledger_status.hpp"
#include "kesra/result.hpp"
#include "main/cli_args.hpp"
#include "output/result_output.hpp"

namespace kesra::cli {

// The warning lines ("CODE: text") in their fixed order; empty when the summary cannot be read.
std::vector<std::string> status_warnings(LedgerContext& context);
std::vector<std::string> status_warnings(const KesraStatus& summary);

Status search_command(LedgerContext& context, const OutputFlags& flags, const SearchArgs& args);
Status reveal_command(LedgerContext& context, const OutputFlags& flags, const RevealArgs& args);
Status status_command(LedgerContext& context, const OutputFlags& flags, bool portable);
// status when the ledger does not open for want of its key: the data folder and what brings the
// key back, in place of the summary.
Status status_key_missing_command(const std::filesystem::path& data_dir, const OutputFlags& flags, bool portable,
                                  const CoreError& missing);

} // namespace kesra::cli
