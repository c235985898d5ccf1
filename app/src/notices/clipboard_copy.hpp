// A password put on the clipboard and taken off again after a delay, only if the clipboard still
// holds that very text, and the copy of a ledger record's password that way. A pending clear keeps
// the program alive (AppState's pending_clears).
#pragma once

#include <cstdint>
#include <string_view>

#include "kesra/ledger_context.hpp"
#include "kesra/result.hpp"
#include "kesra/uuid.hpp"
#include "state/app_state.hpp"

namespace kesra::app {

// Copies and checks the text, then clears it on a thread of its own after `clear_in_secs`; every
// window gets "clipboard://cleared" when it was cleared. The copy's error, or INTERNAL.
Status clipboard_copy_auto_clear(AppState& state, std::string_view text, std::uint32_t clear_in_secs);

// Which password of a record is copied: the one that opens it, or a PDF's owner password.
enum class RecordPassword : std::uint8_t { open, owner };

// Behind the lock gate, reads the record's password and commits its "copy" event (detail "owner"
// for the owner password) in one transaction, then copies it with timed clearing after
// clipboard.clear_after_secs of the effective settings; that delay, or the error. The event stays
// when the clipboard fails.
Result<std::uint32_t> copy_record_password(AppState& state, LedgerContext& ledger, const Uuid& record_id,
                                           RecordPassword which = RecordPassword::open);

} // namespace kesra::app
