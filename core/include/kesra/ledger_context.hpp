// LedgerContext: the open ledger as a program holds it while it runs, with the services its jobs
// are handed. Made by start-up recovery (ledger_recovery.hpp).
#pragma once

#include <filesystem>
#include <memory>

#include "kesra/ledger.hpp"
#include "kesra/secret_store.hpp"
#include "kesra/trash.hpp"

namespace kesra {

// The open ledger as a program holds it; dropping it closes the ledger. The settings cache is the
// ledger's own (Ledger::settings_cache), filled by the opening. Move-only, as its ledger.
struct LedgerContext {
    Ledger ledger;
    std::filesystem::path data_dir;          // as the opener gave it
    std::shared_ptr<SecretStore> store;      // the store the ledger was opened with
    std::shared_ptr<RecycleBin> recycle_bin; // the Trash that purges of originals use
};

} // namespace kesra
