/*
 * Turns the operating system's identity check into answers for the page, and lets saved passwords
 * be used once it is passed. Every command starts by taking the ledger from the context and
 * reports a closed one as a normal answer. The start and reveal commands go through
 * check_identity, which gives back either the check's detail or a finished answer to return as it
 * is. When the check is passed it also updates the app lock through after_verified, so the
 * unlocked period opened there can spare the next extraction a prompt.
 */
#include "commands/ledger_unlock.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <variant>

#include "capture_guard/capture_guard.hpp"
#include "commands/extract.hpp"
#include "kesra/i18n.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_query.hpp"
#include "kesra/wire.hpp"
#include "ledger_unlock/identity_check.hpp"
#include "state/lock_gate.hpp"

namespace kesra::app {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Both languages of one prompt; prompt_for gives the Japanese text to every language but English.
struct PromptText {
    std::string_view en;
    std::string_view ja;
};
constexpr PromptText kRevealPrompt{"Kesra-ZIP: checking your identity so the saved password can be shown.",
                                   "Kesra-ZIP：保存したパスワードを表示するため、本人確認をします。"};
constexpr PromptText kStartPrompt{"Kesra-ZIP: checking your identity so the ledger's passwords can be used.",
                                  "Kesra-ZIP：台帳のパスワードを使うため、本人確認をします。"};

std::string prompt_for(const CommandContext& context, const PromptText& text) {
    return i18n_fill(context.language() == Language::En ? text.en : text.ja, std::span<const I18nPair>{});
}

// Goes out as a successful answer with a result word, as a cancelled check does; a missing archive
// or a failed ledger read is returned as an error instead.
Answer unavailable(UnlockUnavailable reason) {
    OrderedJson out;
    out["result"] = "unavailable";
    out["reason"] = unlock_unavailable_name(reason);
    return Answer::text(out.dump());
}

Answer cancelled() { return Answer::text(R"({"result":"cancelled"})"); }

// No reason means available: nullopt gives {"available":true,"reason":null,"built_in":true}.
Answer status_answer(std::optional<UnlockUnavailable> reason) {
    OrderedJson out;
    out["available"] = !reason.has_value();
    out["reason"] = reason ? OrderedJson(unlock_unavailable_name(*reason)) : OrderedJson();
    out["built_in"] = true;
    return Answer::text(out.dump());
}

// A verified check stands for the lock's own proof when the lock's method is the check: its
// failures go and its unlocked period opens. Failures here change nothing.
void after_verified(AppState& state, LedgerContext& ledger) {
    // A passcode lock, a lock that is off and an unreadable status all leave here unchanged, so
    // passing the system's check does not open a lock that wants a passcode.
    auto status = ledger_lock_status(ledger);
    if (!status.ok() || !status->on || status->method != LockMethod::os)
        return;
    // The period's length comes from the reset's own result, so a failed reset opens none.
    auto reset = lock_reset_failures(ledger);
    if (reset.ok())
        lock_grace_start(state, reset->grace_secs);
}

// Asks the identity check with the command's prompt: its detail when verified (the lock updated
// first), else the answer for the page.
std::variant<std::uint8_t, Answer> check_identity(CommandContext& context, LedgerContext& ledger,
                                                  const PromptText& prompt) {
    const IdentityCheckOutcome outcome =
        identity_check(context.state().identity_check)->os_verify_task(context.label(), prompt_for(context, prompt));
    // Only a verified outcome leaves the switch; the other two return before the lock is touched.
    switch (outcome.kind) {
    case IdentityCheckOutcome::Kind::cancelled:
        return cancelled();
    case IdentityCheckOutcome::Kind::unavailable:
        return unavailable(outcome.reason);
    case IdentityCheckOutcome::Kind::verified:
        break;
    }
    after_verified(context.state(), ledger);
    return outcome.detail;
}

// False when the lock is off, still needs a method or cannot be read. ledger_unlock_start then
// asks for the identity check, so a period can stand in for it only while a configured lock is on.
bool in_unlocked_period(const AppState& state, LedgerContext& ledger) {
    auto status = ledger_lock_status(ledger);
    return status.ok() && status->on && !status->needs_method && lock_grace_active(state);
}

} // namespace

namespace commands {

Result<Answer> ledger_unlock_status(CommandContext& context, const NoArgs&) {
    const LedgerAccess ledger = context.ledger();
    if (!ledger)
        return status_answer(UnlockUnavailable::ledger_closed);
    if (!context.settings().ledger_unlock.enabled)
        return status_answer(UnlockUnavailable::disabled);
    const auto reason = identity_check(context.state().identity_check)->os_availability_task();
    return status_answer(reason ? std::optional(unlock_unavailable_from(*reason)) : std::nullopt);
}

Result<Answer> ledger_unlock_start(CommandContext& context, const LedgerUnlockStartArgs& args) {
    const LedgerAccess ledger = context.ledger();
    if (!ledger)
        return unavailable(UnlockUnavailable::ledger_closed);
    if (!context.settings().ledger_unlock.enabled)
        return unavailable(UnlockUnavailable::disabled);
    const std::filesystem::path archive(args.path);
    struct stat st {};
    // Tested before the identity prompt, so a wrong path costs the user no prompt. stat follows
    // symbolic links: a link to a regular file passes, while a folder or a FIFO is reported as not
    // found.
    if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return CoreError::input_not_found(archive);

    // Stays 3 when the unlocked period stands in for the check; otherwise the passed check's
    // detail replaces it below.
    std::uint8_t source = kUnlockedPeriodSource;
    if (!in_unlocked_period(context.state(), *ledger)) {
        auto checked = check_identity(context, *ledger, kStartPrompt);
        if (auto* answer = std::get_if<Answer>(&checked))
            return std::move(*answer);
        source = std::get<std::uint8_t>(checked);
    }
    KESRA_TRY_ASSIGN(id, Uuid::new_v4());
    ExtractRequest request{.path = archive, .dest_dir = args.dest_dir, .flat = args.flat, .ledger_source = source};
    if (auto refused = start_extract(context, id, std::move(request)))
        return Answer::error(std::move(*refused));
    OrderedJson out;
    out["result"] = "started";
    out["job_id"] = id.to_string();
    return Answer::text(out.dump());
}

Result<Answer> extracted_password_reveal(CommandContext& context, const ExtractedPasswordRevealArgs& args) {
    const LedgerAccess ledger = context.ledger();
    if (!ledger)
        return unavailable(UnlockUnavailable::ledger_closed);
    if (auto checked = check_identity(context, *ledger, kRevealPrompt); std::holds_alternative<Answer>(checked))
        return std::get<Answer>(std::move(checked));
    // after_verified opens only a lock whose method is the check, so the app lock is asked
    // separately here.
    KESRA_TRY(context.require_unlocked(*ledger));
    KESRA_TRY_ASSIGN(password, ledger_reveal_for_record(ledger->ledger, args.id.id, args.owner.value_or(false)));
    // Comes after the password was read, so a refused reveal arms nothing, and before the answer
    // leaves for the window.
    capture_guard_arm(context.settings(), context.label());
    KESRA_TRY_ASSIGN(text, secret_json_text(password, R"({"result":"revealed","password":)", "}"));
    return Answer::text(std::move(text));
}

// Every failure answers null: the page then names no source.
Result<Answer> ledger_unlock_source(CommandContext& context, const RecordIdArgs& args) {
    const LedgerAccess ledger = context.ledger();
    // The name and time are withheld while the lock is closed.
    if (!ledger || !context.require_unlocked(*ledger).ok())
        return Answer();
    auto record = ledger_record_by_id_locked(ledger->ledger, args.id.id);
    // Two layers: the read can fail, or succeed without finding a record.
    if (!record.ok() || !*record)
        return Answer();
    OrderedJson out;
    out["name"] = (*record)->label;
    out["created_at"] = (*record)->created_at;
    return Answer::text(json_text(out));
}

} // namespace commands
} // namespace kesra::app
