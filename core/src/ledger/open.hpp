// Internals of opening the ledger that tests reach directly.
#pragma once

#include <filesystem>
#include <string>

#include "kesra/ledger.hpp"
#include "kesra/result.hpp"

namespace kesra::ledger {

// The first free name "ledger-premigrate-v<version>-<time>.db" in the folder, then the same with
// "-2", "-3" ... before ".db".
std::filesystem::path premigrate_copy_path(const std::filesystem::path& folder, int version,
                                           const std::string& time_text);

// Refuses a kesra.db that is lost (missing or empty where ledger.made is) or cannot be a ledger
// (not a file, cut short, blank, a plain database) with the DB_ERROR that names the ways back.
Status ledger_file_check(const std::filesystem::path& data_dir);
// A database without any schema where ledger.made says a ledger was: its WAL is gone or damaged.
Status ledger_empty_schema_check(const std::filesystem::path& data_dir, int version);
// Reads the pages of the open ledger for damage within a bound of time (a larger ledger is
// checked as far as the bound allows): damaged pages are the DB_ERROR that names the ways back.
// A check the engine cannot run (busy, out of memory) refuses nothing.
Status ledger_pages_check(SqlConnection& conn, const std::filesystem::path& data_dir);
// Leaves ledger.made in the folder (0600); a failure only loses the protection it gives.
void ledger_made_mark(const std::filesystem::path& data_dir);
// kesra.db and its companions readable by the owner only.
Status ledger_files_private(const std::filesystem::path& db);
// Creates an empty kesra.db with mode 0600 when none exists, so that the engine's own files take it.
Status ledger_create_private(const std::filesystem::path& db);
// Removes what dead imports (kesra.db.import-* with companions) and atomic writes (.tmpXXXXXX)
// left in the folder, each only when its writer's lock is free; the caller holds ledger.lock
// exclusively.
void ledger_folder_tidy(const std::filesystem::path& data_dir);

} // namespace kesra::ledger
