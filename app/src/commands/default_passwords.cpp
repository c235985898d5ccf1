/*
 * Reports, reveals, stores and deletes the two default passwords held in the ledger. Each handler
 * first takes the ledger from the context and answers with its problem when there is none. Status
 * and reveal read through the ledger's own functions, while set and clear change the kind's meta
 * key inside blocking_wait. Reveal alone hands a password out, so it asks for the unlocked state
 * first.
 */
#include "commands/default_passwords.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "capture_guard/capture_guard.hpp"
#include "commands/blocking_work.hpp"
#include "kesra/effective_settings.hpp"
#include "kesra/ledger_records.hpp"
#include "kesra/password.hpp"

namespace kesra::app {
namespace {

bool is_pdf(DefaultPasswordKind kind) {
    return kind == DefaultPasswordKind::pdf;
}

// Set and clear share this mapping, so both touch the same entry for a kind.
std::string_view meta_key(DefaultPasswordKind kind) {
    return is_pdf(kind) ? kMetaDefaultPasswordPdf : kMetaDefaultPassword;
}

} // namespace

namespace commands {

Result<Answer> default_password_status(CommandContext& context, const NoArgs&) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY_ASSIGN(zip, ledger_default_password_set(ledger->ledger, false));
    KESRA_TRY_ASSIGN(pdf, ledger_default_password_set(ledger->ledger, true));
    nlohmann::ordered_json answer;
    answer["zip"] = zip;
    answer["pdf"] = pdf;
    return Answer::text(answer.dump());
}

Result<Answer> default_password_reveal(CommandContext& context, const DefaultPasswordKindArgs& args) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY(context.require_unlocked(*ledger));
    KESRA_TRY_ASSIGN(stored, ledger_default_password(ledger->ledger, is_pdf(args.kind)));
    // With nothing stored the empty answer goes back and the capture guard is not armed.
    if (!stored)
        return Answer();
    // Armed before the text is built, so the guard is up by the time the page can show the
    // password.
    capture_guard_arm(policy_effective(ledger->data_dir, ledger->ledger.settings_cache()), context.label());
    KESRA_TRY_ASSIGN(text, secret_json_text(*stored));
    return Answer::text(std::move(text));
}

Result<Answer> default_password_set(CommandContext& context, const DefaultPasswordSetArgs& args) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    // Neither set nor clear reads anything back, so neither waits for the lock.
    const auto work = [&]() -> Status {
        // Checked before the ledger is locked, so a refused password does not hold up others who
        // need it.
        KESRA_TRY(password_check_manual(args.password.view()));
        auto guard = ledger->ledger.lock();
        return ledger_meta_set(guard.conn(), meta_key(args.kind), args.password);
    };
    KESRA_TRY(blocking_wait(context, work));
    return Answer();
}

Result<Answer> default_password_clear(CommandContext& context, const DefaultPasswordKindArgs& args) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    const auto work = [&]() -> Status {
        // The guard has to live until the delete is done, since conn() comes from it.
        auto guard = ledger->ledger.lock();
        return ledger_meta_delete(guard.conn(), meta_key(args.kind));
    };
    KESRA_TRY(blocking_wait(context, work));
    return Answer();
}

} // namespace commands
} // namespace kesra::app
