// The one body of the two answers to a pending save (an extraction's or a PDF's used password):
// the token's entry is taken whatever the answer, and only a "keep" with a live entry reaches the
// ledger. No lock gate: the password came from the job, not from the ledger.
#pragma once

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/blocking_work.hpp"
#include "commands/context.hpp"
#include "commands/door.hpp"
#include "kesra/auto_backup.hpp"
#include "state/pending_saves.hpp"

namespace kesra::app {

struct SaveAnswerArgs {
    Uuid token;
    bool save = false;
    static constexpr auto fields() {
        return std::array{field<&SaveAnswerArgs::token>("token"), field<&SaveAnswerArgs::save>("save")};
    }
};

// Null when the token has no live entry or the answer is "don't keep"; else the id of the record
// that holds the password, which `keep` (LedgerContext&, Entry&) -> Result<Uuid> gives.
template <class Entry, class Keep>
Result<Answer> answer_pending_save(CommandContext& context, PendingSaves<Entry>& saves, const SaveAnswerArgs& args,
                                   Keep&& keep) {
    std::optional<Entry> entry = saves.take(context.clock(), args.token);
    if (!entry || !args.save)
        return Answer();
    const LedgerAccess ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    // Keeping hashes the whole archive or PDF: on the blocking pool.
    KESRA_TRY_ASSIGN(id, blocking_wait(context, [&] { return std::forward<Keep>(keep)(*ledger, *entry); }));
    backup_auto_request(ledger->ledger);
    return nlohmann::json(id.to_string());
}

} // namespace kesra::app
