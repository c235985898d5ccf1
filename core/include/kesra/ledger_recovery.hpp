// Start-up recovery: the one way the programs open the ledger for use. It opens the ledger, settles
// what the jobs of dead processes left behind as their journals tell (their temporary files and
// staging folders are removed, their pending records marked ok or interrupted), counts the settled
// records into the "interrupted_notice" meta value, loads the settings, sets the language of the
// core's texts and hands back the LedgerContext that the program keeps while it runs.
// Not here: the journals themselves (journal.hpp), the desktop's queue of work that never ran, and
// taking the notice for display.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "kesra/journal.hpp"
#include "kesra/ledger.hpp"
#include "kesra/ledger_context.hpp"
#include "kesra/result.hpp"
#include "kesra/secret_store.hpp"
#include "kesra/settings.hpp"
#include "kesra/uuid.hpp"

namespace kesra {

inline constexpr std::string_view kMetaInterruptedNotice = "interrupted_notice";

// The counts the desktop shows once: records recovery marked interrupted or ok, and queued jobs
// of an earlier desktop run that never ran.
struct InterruptedNotice {
    std::uint32_t interrupted = 0;
    std::uint32_t recovered = 0;
    std::uint32_t not_run = 0;
    bool operator==(const InterruptedNotice&) const = default;
};

// Opens the ledger of the data directory and settles the journals of dead processes before anything
// else uses it. The errors are those of ledger_open (INVALID_ARGUMENT for a null store); nothing
// after the open fails the call. A journal is handled only when it can be read, has version 0 or 1
// and its writer is neither this process nor alive (journal_writer_alive): the journals of running
// jobs, of either program, stay untouched with their files.
Result<LedgerContext> ledger_recover_interrupted(const std::filesystem::path& data_dir,
                                                 std::shared_ptr<SecretStore> store);

// The settings of the context's data directory, read again only when settings.json changed.
Settings settings_load_cached(LedgerContext& context);

// Adds the counts to the stored notice (a missing or unreadable value counts as all zero) and
// stores the sums; all three 0 leaves the table alone. The caller holds the ledger lock inside a
// BEGIN IMMEDIATE transaction and commits. Errors: DB_ERROR.
Status interrupted_notice_save(SqlConnection& conn, std::uint32_t interrupted, std::uint32_t recovered,
                               std::uint32_t not_run);

// The stored notice: an object whose "interrupted" and "recovered" are unsigned 32-bit integers and
// whose "not_run", when present, is one too (absent: 0), unknown keys ignored; or an array of the
// three counts in that order. Anything else fails with INVALID_ARGUMENT.
Result<InterruptedNotice> interrupted_notice_from_json(std::string_view text);

// Compact JSON, keys "interrupted", "recovered", "not_run" in this order.
std::string interrupted_notice_to_json(const InterruptedNotice& notice);

// Marks a still pending record ok from the journal's placing; the label and output path come from
// the target (bytes that are not UTF-8 replaced), its size from its status. True when one row
// changed. The caller holds the ledger lock. Errors: DB_ERROR.
Result<bool> ledger_mark_recovered(SqlConnection& conn, const Uuid& id, const Placing& placing);

// Marks a still pending record interrupted; true when one row changed. Errors: DB_ERROR.
Result<bool> ledger_mark_interrupted(SqlConnection& conn, const Uuid& id);

} // namespace kesra
