#include "state/lock_gate.hpp"

#include "kesra/ledger_lock.hpp"

namespace kesra::app {

Status lock_require_unlocked(LedgerContext& ledger) {
    KESRA_TRY_ASSIGN(status, ledger_lock_status(ledger));
    if (status.on)
        return CoreError::ledger_locked();
    return {};
}

} // namespace kesra::app
