// The app lock's gate before a password leaves the ledger: passes while the lock is off.
#pragma once

#include "kesra/ledger_context.hpp"
#include "kesra/result.hpp"

namespace kesra::app {

// Passes when the ledger may be used now; LEDGER_LOCKED, or the status's read error, otherwise.
// The unlocked period after an identity check comes with the app lock itself.
Status lock_require_unlocked(LedgerContext& ledger);

} // namespace kesra::app
