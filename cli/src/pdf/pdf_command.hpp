// The pdf commands: encrypt (one or several PDFs through the core's protect job, with the run's
// plan settled once against the effective settings), decrypt (the core's unprotect job with the
// standard-input password and, unless the app lock is on, the ledger's) and check (the facts of a
// PDF and the ledger records that know it). Results are printed and logged as every command's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kesra/ledger_context.hpp"
#include "kesra/password.hpp"
#include "kesra/pdf_protect.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "main/cli_args.hpp"
#include "output/json.hpp"
#include "output/result_output.hpp"

namespace kesra::cli {

// The human text of one encrypted PDF; `password` is added last when given.
SecretString pdf_result_text(const PdfReport& report, const SecretString* password);

// The handler. Its value is the exit status once everything is printed and logged: 0, 3 (failed
// inputs of a run with several) or 4 (a source kept by the purge).
Result<std::uint8_t> pdf_command(LedgerContext& context, const OutputFlags& flags, const PdfCommand& command);

} // namespace kesra::cli
