#include "commands/backup.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands/blocking_work.hpp"
#include "commands/lock.hpp"
#include "jobs/interrupted.hpp"
#include "kesra/backup.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_restore.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/utf8.hpp"
#include "state/lock_gate.hpp"

namespace kesra::app {
namespace {

using OrderedJson = nlohmann::ordered_json;

struct BackupSource {
    std::string path;
};
struct SnapshotSource {
    std::string key;
    std::string snapshot;
};
using RestoreSource = std::variant<BackupSource, SnapshotSource>;

const std::string* text_member(const nlohmann::json& object, std::string_view key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A member that names a file, held to the door's path rule.
const std::string* path_member(const nlohmann::json& object, std::string_view key) {
    const std::string* path = text_member(object, key);
    return path && !path_rule_refusal(*path, PathRule::input, false) ? path : nullptr;
}

std::optional<RestoreSource> restore_source_read(const nlohmann::json& source) {
    const std::string* kind = text_member(source, "kind");
    if (!kind)
        return std::nullopt;
    if (*kind == "backup") {
        if (const std::string* path = path_member(source, "path"))
            return BackupSource{*path};
    } else if (*kind == "snapshot") {
        const std::string* key = path_member(source, "key");
        const std::string* snapshot = path_member(source, "snapshot");
        if (key && snapshot)
            return SnapshotSource{*key, *snapshot};
    }
    return std::nullopt;
}

// In ImportOutcome::Kind's order.
constexpr std::array<std::string_view, 5> kOutcomeWords{"restored", "needs_check", "needs_backup_passcode", "wrong",
                                                        "waiting"};

// How long a restore waits for the commands that still hold the ledger to let it go.
constexpr std::chrono::seconds kRestorePatience{10};

enum class LockProof : std::uint8_t { none, unlocked, change_window };

// Whether the current ledger's lock already lets a restore through: open and unlocked, or else a
// verification for a change made within the change window (which this takes). Asked only once
// the ledger is the restore's alone, so that a refusal for a ledger in use spends no proof.
LockProof restore_lock_satisfied(CommandContext& context, std::optional<LedgerContext>& taken) {
    if (taken && context.require_unlocked(*taken).ok())
        return LockProof::unlocked;
    return lock_change_window_take(context.state()) ? LockProof::change_window : LockProof::none;
}

bool jobs_registered(const AppState& state) {
    const std::lock_guard lock(state.job_controls_lock);
    return !state.job_controls.empty();
}

} // namespace

namespace commands {

Result<Answer> backup_export(CommandContext& context, const BackupFileArgs& args) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY(context.require_unlocked(*ledger));
    KESRA_TRY(blocking_wait(
        context, [&] { return kesra::backup_export(ledger->ledger, *ledger->store, args.path, args.passphrase); }));
    return Answer();
}

// Without `replace`, a ledger here that holds no records is replaced all the same. One that holds
// records is refused with {"code": "BACKUP_ERROR", "message": ..., "records": N} (null when the
// ledger here does not open to be counted), which the page turns into its own question before it
// sends the request again with `replace`. The passphrase and the lock are answered first.
Result<Answer> backup_import(CommandContext& context, const BackupImportArgs& args) {
    const auto source = restore_source_read(args.source.value);
    if (!source)
        return Answer::shell_refusal(
            "invalid args `source` for command `backup_import`: expected {\"kind\": \"backup\", \"path\"} or "
            "{\"kind\": \"snapshot\", \"key\", \"snapshot\"}");
    AppState& state = context.state();
    if (jobs_registered(state))
        return CoreError::invalid_argument("wait for running jobs to finish before restoring");
    const std::filesystem::path data_dir = state.data_dir_path;
    // The core moves the database files only while no handle has them open, ours included: the
    // other holders are waited for, and only then is the lock's proof asked for.
    const auto take = [&]() -> Result<LockProof> {
        KESRA_TRY_ASSIGN(taken, ledger_take_only_holder(state, kRestorePatience));
        return restore_lock_satisfied(context, taken);
    };
    KESRA_TRY_ASSIGN(satisfied, blocking_wait(context, take));

    const ImportProof proof =
        satisfied != LockProof::none
            ? ImportProof::unlocked()
            : ImportProof::with_passcode(args.backup_passcode ? std::optional(args.backup_passcode->clone())
                                                              : std::optional<SecretString>());
    const std::shared_ptr<SecretStore> store = state.secret_store;
    auto outcome = blocking_wait(context, [&]() -> Result<ImportOutcome> {
        if (const auto* backup = std::get_if<BackupSource>(&*source))
            return backup_file_open(data_dir, store, backup->path, args.passphrase, args.replace, proof);
        const auto& snapshot = std::get<SnapshotSource>(*source);
        return recovery_key_restore(data_dir, store, snapshot.key, args.passphrase, snapshot.snapshot, args.replace,
                                    proof);
    });
    // Whatever happened, the ledger the folder now holds is opened again.
    (void)blocking_wait(context, [&]() -> Status {
        app_open_ledger(state);
        interrupted_record_pending(state);
        return ok_status();
    });
    if (!outcome.ok()) {
        // The page asks whether to replace the ledger and sends the restore again: the proof the
        // user gave for it stays good for that request.
        if (outcome.error().ledger_in_place() && satisfied == LockProof::change_window)
            lock_change_window_open(state);
        return std::move(outcome).error();
    }
    if (outcome->kind == ImportOutcome::Kind::restored) {
        // A restored ledger without a lock method under a marker that is on: its set-up needs no
        // further proof than the one the restore had.
        if (const auto ledger = context.ledger()) {
            const auto status = ledger_lock_status(*ledger);
            if (status.ok() && status->on && status->needs_method)
                lock_change_window_open(state);
        }
    }
    return Answer::text(passcode_try_text(*outcome, kOutcomeWords[static_cast<std::size_t>(outcome->kind)]));
}

Result<Answer> recovery_key_export(CommandContext& context, const BackupFileArgs& args) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY(context.require_unlocked(*ledger));
    KESRA_TRY(blocking_wait(context, [&] {
        return kesra::recovery_key_export(ledger->ledger, *ledger->store, args.path, args.passphrase);
    }));
    return Answer();
}

Result<Answer> auto_backup_now(CommandContext& context, const NoArgs&) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY_ASSIGN(written, blocking_wait(context, [&] { return backup_auto_after_change(ledger->ledger); }));
    if (!written)
        return Answer();
    return nlohmann::json(utf8_lossy(written->string()));
}

} // namespace commands
} // namespace kesra::app
