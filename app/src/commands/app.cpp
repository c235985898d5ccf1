/*
 * Carries out the program's own commands. The status text is built from AppState, the settings
 * file and the system policy, so it can be answered while no ledger is open; commands that read
 * the ledger itself ask the context for it and pass its problem on. Reopening, resetting and the
 * portable steps that unlock run on the blocking pool and share one order: a ledger is put into
 * the state, then the pending interrupted work is recorded.
 */
#include "commands/app.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/blocking_work.hpp"
#include "jobs/interrupted.hpp"
#include "kesra/clipboard.hpp"
#include "kesra/ledger.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_quarantine.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/ledger_status.hpp"
#include "kesra/policy.hpp"
#include "kesra/secret_store.hpp"
#include "kesra/settings.hpp"
#include "kesra/utf8.hpp"
#include "kesra/version.hpp"
#include "state/error_field.hpp"

namespace kesra::app::commands {

Result<Answer> set_os_locale_hint(CommandContext&, const LocaleHintArgs& args) {
    if (args.tag && !args.tag->empty())
        set_locale_override(*args.tag);
    else
        set_locale_override(std::nullopt);
    return Answer();
}

Result<Answer> copy_file_to_clipboard(CommandContext&, const PathArgs& args) {
    struct stat info {};
    // Any failure of stat answers input_not_found, a folder on the way that may not be searched
    // included; a path that exists gets the unsupported error.
    if (::stat(args.path.c_str(), &info) != 0)
        return CoreError::input_not_found(args.path);
    return error_clipboard_files_unsupported();
}

Result<Answer> interrupted_notice_take(CommandContext& context, const NoArgs&) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY_ASSIGN(notice, ledger->ledger.write([](SqlConnection& conn) -> Result<InterruptedNotice> {
        KESRA_TRY_ASSIGN(stored, ledger_meta_get(conn, kMetaInterruptedNotice));
        InterruptedNotice counts;
        if (stored) {
            if (auto read = interrupted_notice_from_json(*stored); read.ok())
                counts = *read;
        }
        // Deleted in every case, so that a text nobody can read does not stay behind.
        KESRA_TRY(ledger_meta_delete(conn, kMetaInterruptedNotice));
        // Reached only after the delete succeeded: a failing delete returns its error in place of
        // the counts, so they are not handed out while still stored.
        return counts;
    }));
    return Answer::text(interrupted_notice_to_json(notice));
}

} // namespace kesra::app::commands

namespace kesra::app {
namespace {

using OrderedJson = nlohmann::ordered_json;

// The source revision the program was built from, 12 hexadecimal digits.
#ifndef KESRA_SOURCE_COMMIT
#define KESRA_SOURCE_COMMIT "000000000000"
#endif
constexpr std::string_view kSourceCommit = KESRA_SOURCE_COMMIT;

// A reset can cure a ledger whose key is gone, whose database is damaged, or that failed otherwise;
// not one that another program holds, a newer version wrote, or that the key store or the disk stops.
bool problem_allows_reset(std::optional<LedgerProblem> problem) {
    // An empty optional equals none of the three values, so no recorded problem means no reset.
    return problem == LedgerProblem::key_missing || problem == LedgerProblem::corrupt ||
           problem == LedgerProblem::other;
}

bool ledger_installed(const AppState& state) {
    const std::lock_guard lock(state.ledger_lock);
    // The slot can hold something other than a handle, or a handle that is null; both count as not
    // installed. The lock covers just this look, so the answer may be outdated once it is
    // returned.
    const auto* handle = std::get_if<LedgerHandle>(&state.ledger_slot);
    return handle && *handle;
}

std::optional<ErrorDto> open_error(const AppState& state) {
    const std::lock_guard lock(state.ledger_lock);
    if (const auto* why = std::get_if<LedgerUnavailable>(&state.ledger_slot))
        return why->error;
    return std::nullopt;
}

std::optional<std::string> path_text(const std::optional<std::filesystem::path>& path) {
    if (!path)
        return std::nullopt;
    return path->string();
}

OrderedJson optional_text(const std::optional<std::string>& text) {
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// Keeps a reset from setting aside a ledger that opens after all and has its lock on. The ledger
// is opened anew from the folder, since the state holds none at this point; that instance is local
// and gone on return, before kesra_reset goes on to the quarantine.
Status reset_lock_check(const std::filesystem::path& data_dir, SecretStore& store) {
    std::error_code error;
    if (!std::filesystem::exists(data_dir / "kesra.db", error))
        return ok_status();
    auto opened = ledger_open(data_dir, store);
    if (!opened.ok())
        return ok_status(); // what cannot be opened has no lock to keep
    auto guard = opened->lock();
    KESRA_TRY_ASSIGN(status, lock_status_compute(guard.conn(), store, LockPolicy{}));
    if (status.on)
        return CoreError::ledger_locked();
    return ok_status();
}

PortableKeyStore* portable_store(CommandContext& context) {
    return context.state().portable_store.get();
}

CoreError not_portable() {
    return CoreError::invalid_argument("not a portable copy");
}

// One step on the portable store on the blocking pool, under the opening lock so that no unlock,
// change or opening runs beside it; after a step that unlocked the store, the ledger is opened.
template <class Step> Result<Answer> portable_step(CommandContext& context, bool then_open, Step step) {
    PortableKeyStore* store = portable_store(context);
    if (!store)
        return not_portable();
    AppState& state = context.state();
    // Captures locals by reference, so it must be finished before this function returns.
    const auto work = [&]() -> Status {
        const std::lock_guard opening(state.opening_lock);
        // A failed step returns here, and the opening below is skipped.
        KESRA_TRY(step(*store));
        if (then_open) {
            // The opening lock is held already, hence this variant and not app_open_ledger, which
            // kesra_reopen calls without holding it.
            app_open_ledger_locked(state);
            interrupted_record_pending(state);
        }
        return ok_status();
    };
    KESRA_TRY(blocking_wait(context, work));
    // The answer is empty even when the ledger did not open after a good step; app_status shows
    // that.
    return Answer();
}

} // namespace

std::string app_status_text(const AppState& state) {
    const bool ready = ledger_installed(state);
    const std::optional<LedgerProblem> problem = ledger_problem(state);
    // An installed ledger settles the matter: the error is dropped here, and can_reset below is
    // false whatever the problem says.
    const std::optional<ErrorDto> error = ready ? std::nullopt : open_error(state);
    OrderedJson status;
    status["version"] = std::string(kPackageVersion);
    status["build"] = kBuildNumber;
    status["commit"] = std::string(kSourceCommit);
    status["ready"] = ready;
    error_field_serialize(status, error);
    // A folder name need not be valid UTF-8, and dump() below throws on a string that is not, so
    // the text is made valid first.
    status["data_dir"] = utf8_lossy(state.data_dir_path.string());
    status["cli_available"] = true;
    status["effects"] = state.effects;
    status["mode"] = state.portable ? "portable" : "installed";
    status["problem"] = problem ? OrderedJson(std::string(ledger_problem_word(*problem))) : OrderedJson(nullptr);
    // With no ledger installed, corrupt gives true and no recorded problem gives false.
    status["can_reset"] = !ready && problem_allows_reset(problem);
    status["update_offered"] = false;
    status["web_links"] = !policy_load_system().hide_support_links;
    // From the settings file, which needs no ledger: a screen shown while the ledger does not open
    // still takes the stored light or dark.
    status["theme"] = std::string(settings_enum_name(settings_load(state.data_dir_path).theme));
    return status.dump();
}

namespace commands {

Result<Answer> app_status(CommandContext& context, const NoArgs&) {
    return Answer::text(app_status_text(context.state()));
}

Result<Answer> kesra_status(CommandContext& context, const NoArgs&) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY_ASSIGN(summary, ledger_status_summary(ledger->ledger));
    const std::string data_dir = summary.data_dir.string();
    const auto backup_dir = path_text(summary.auto_backup_dir);
    const auto unreadable = path_text(summary.unreadable_settings);
    // Absent paths are null pointers here and are skipped. The check comes before the JSON is
    // written out because dump() would throw on invalid UTF-8; unlike app_status_text, this
    // command refuses instead of altering the path.
    for (const auto* text : {&data_dir, backup_dir ? &*backup_dir : nullptr, unreadable ? &*unreadable : nullptr})
        if (text && !utf8_valid(*text))
            return Answer::shell_refusal("path contains invalid UTF-8 characters");
    OrderedJson status;
    status["data_dir"] = data_dir;
    status["records"] = summary.records;
    status["recovery_key_created_at"] = optional_text(summary.recovery_key_created_at);
    status["auto_backup_dir"] = optional_text(backup_dir);
    status["last_auto_backup_at"] = optional_text(summary.last_auto_backup_at);
    status["last_auto_backup_error"] = optional_text(summary.last_auto_backup_error);
    status["unreadable_settings"] = optional_text(unreadable);
    OrderedJson others = OrderedJson::array();
    for (const std::filesystem::path& other : summary.other_ledger_snapshots) {
        if (!utf8_valid(other.native()))
            return Answer::shell_refusal("path contains invalid UTF-8 characters");
        others.push_back(other.string());
    }
    status["other_ledger_snapshots"] = std::move(others);
    return Answer::text(status.dump());
}

Result<Answer> kesra_reopen(CommandContext& context, const NoArgs&) {
    AppState& state = context.state();
    const auto work = [&]() -> Status {
        // A ledger that still does not open is no error of this command: the work returns ok
        // either way, and the status text below says why.
        app_open_ledger(state);
        interrupted_record_pending(state);
        return ok_status();
    };
    KESRA_TRY(blocking_wait(context, work));
    return Answer::text(app_status_text(state));
}

Result<Answer> kesra_reset(CommandContext& context, const NoArgs&) {
    AppState& state = context.state();
    KESRA_TRY_ASSIGN(folder, blocking_wait(context, [&]() -> Result<std::filesystem::path> {
                         const std::optional<LedgerProblem> problem = ledger_problem(state);
                         // Repeats the test behind can_reset, since the ledger may have opened or
                         // its problem changed after the status was answered.
                         if (ledger_installed(state) || !problem_allows_reset(problem))
                             return CoreError::invalid_argument(
                                 "the ledger can only be started over when it cannot be opened");
                         const std::filesystem::path data_dir = state.data_dir_path;
                         const std::shared_ptr<SecretStore> store = state.secret_store;
                         // Must come before the quarantine: once the ledger is moved aside, its
                         // lock could no longer refuse the reset.
                         KESRA_TRY(reset_lock_check(data_dir, *store));
                         KESRA_TRY_ASSIGN(moved, ledger_quarantine(data_dir, store, kResetReason));
                         std::filesystem::path where = moved.folder;
                         app_install_ledger(state, std::move(moved.context));
                         interrupted_record_pending(state);
                         return where;
                     }));
    return nlohmann::json(utf8_lossy(folder.string()));
}

Result<Answer> portable_has_passphrase(CommandContext& context, const NoArgs&) {
    PortableKeyStore* store = portable_store(context);
    if (!store)
        return not_portable();
    // An installed copy gets the not-portable error above, so false here concerns a portable
    // store.
    return nlohmann::json(portable_passphrase_asked(*store));
}

Result<Answer> portable_create(CommandContext& context, const PortablePassphraseArgs& args) {
    return portable_step(context, /*then_open=*/true, [&](PortableKeyStore& store) {
        return keystore_portable_create(store, args.passphrase.clone());
    });
}

Result<Answer> portable_unlock(CommandContext& context, const PortablePassphraseArgs& args) {
    return portable_step(context, /*then_open=*/true, [&](PortableKeyStore& store) {
        // The kesra:: is needed: inside this namespace, ordinary lookup of the bare name finds the
        // command itself.
        return kesra::portable_unlock(store, args.passphrase.clone());
    });
}

// The ledger stays as it is: the key does not change.
Result<Answer> portable_change_passphrase(CommandContext& context, const PortableChangeArgs& args) {
    // A ledger that is closed stays closed after this; only creating and unlocking ask for an
    // opening.
    return portable_step(context, /*then_open=*/false, [&](PortableKeyStore& store) {
        return kesra::portable_change_passphrase(store, args.old_passphrase, args.new_passphrase.clone());
    });
}

} // namespace commands
} // namespace kesra::app
