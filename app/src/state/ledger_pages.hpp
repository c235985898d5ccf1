// The ledger's decrypted pages (each record's password is on one) leave the window's memory soon
// after the ledger's use: every call asks for a sweep, which runs kLedgerPagesAfter after the first
// call that asked for it. Calls in between share the cache; an idle ledger holds no page in the
// clear.
#pragma once

#include <chrono>

#include "state/app_state.hpp"

namespace kesra::app {

inline constexpr std::chrono::milliseconds kLedgerPagesAfter{300};

// From any thread; the sweep runs on a thread of its own, under the lock of the ledger the state had
// open (nothing when that ledger is gone by then).
void ledger_pages_forget_soon(const AppState& state);

} // namespace kesra::app
