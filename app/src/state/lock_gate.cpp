#include "state/lock_gate.hpp"

#include "kesra/ledger_lock.hpp"

namespace kesra::app {

std::optional<ErrorDto> lock_require_unlocked(LedgerContext& ledger) {
    const auto status = ledger_lock_status(ledger);
    if (!status)
        return error_dto_from_core(status.error());
    if (!status->on)
        return std::nullopt;
    return ErrorDto{.code = "LEDGER_LOCKED", .message = "the ledger is locked: confirm it is you first"};
}

} // namespace kesra::app
