/*
 * Compares the SHA-256 of a file on disk with the one stored in a ledger record. The ledger, its
 * lock and the record are settled first, so a refused call costs no hashing; then the file is
 * hashed through blocking_wait and both values are answered.
 */
#include "commands/file_hash.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "commands/blocking_work.hpp"
#include "kesra/file_hash.hpp"
#include "kesra/ledger_query.hpp"

namespace kesra::app::commands {

Result<Answer> verify_file_hash(CommandContext& context, const VerifyFileHashArgs& args) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY(context.require_unlocked(*ledger));
    std::optional<std::string> expected;
    {
        KESRA_TRY_ASSIGN(record, ledger_record_by_id_locked(ledger->ledger, args.id.id));
        if (!record)
            return CoreError::invalid_argument("no ledger record with id " + args.id.id.to_string());
        // An empty stored hash is treated like a missing one.
        if (record->sha256 && !record->sha256->empty())
            expected = record->sha256;
    }
    KESRA_TRY_ASSIGN(actual, blocking_wait(context, [&] {
                         NullJobReporter reporter;
                         const CancelFlag never{false};
                         return file_sha256(args.path, reporter, never);
                     }));
    nlohmann::ordered_json answer;
    // Without a stored hash, matches is false and expected is null, so a caller must read expected
    // to tell "differs" from "nothing to compare".
    answer["matches"] = expected.has_value() && *expected == actual;
    answer["sha256"] = actual;
    answer["expected"] = expected ? nlohmann::ordered_json(*expected) : nlohmann::ordered_json(nullptr);
    return Answer::text(answer.dump());
}

} // namespace kesra::app::commands
