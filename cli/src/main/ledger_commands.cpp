/*
 * Each command reads what it needs from the open ledger, builds a JSON result and hands it, with
 * the data for the human text, to a printer from the output layer. Search and reveal first call
 * lock_refuse_if_on and stop if it fails; status skips that check and reports the state of the
 * lock instead. Errors return early through the KESRA_TRY macros, before anything is printed. The
 * password in reveal stays in a secret string or in the JSON object given to its printer, and is
 * kept out of the entry that reveal logs itself.
 */
#include "main/ledger_commands.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kesra/entry_names.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_passwords.hpp"
#include "kesra/ledger_query.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/secret.hpp"
#include "output/error_report.hpp"
#include "output/json_forms.hpp"
#include "output/log_writer.hpp"
#include "output/output_sink.hpp"

namespace kesra::cli {
namespace {

// Upper end of the clamp in search_command: a limit of 0 becomes 1 and 5000 becomes 1000, so an
// odd limit is adjusted and not refused.
constexpr std::uint32_t kSearchLimitMax = 1000;

// Returns a view into the caller's text, which must outlive it; text made up only of white space
// gives an empty view.
std::string_view trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

// A summary that cannot be read gives no warnings and no error, so a command that only attaches
// them does not fail because of them.
std::vector<std::string> status_warnings(LedgerContext& context) {
    auto summary = ledger_status_summary(context.ledger);
    if (!summary.ok())
        return {};
    return status_warnings(*summary);
}

// Scripts can tell the warnings apart by the code before the colon, so codes and order should stay
// stable. Each condition adds one line, except that every snapshot of another ledger gets its own.
std::vector<std::string> status_warnings(const KesraStatus& summary) {
    std::vector<std::string> warnings;
    if (!summary.recovery_key_created_at)
        warnings.push_back(fmt::format("{}: no recovery key has been created; if this PC is lost, every ledger "
                                       "password is lost (create one in the app or with `kesra-zip-cli "
                                       "recovery-key export`)",
                                       "RECOVERY_KEY_MISSING"));
    if (summary.last_auto_backup_error)
        warnings.push_back(fmt::format("{}: {}", "AUTO_BACKUP_FAILED", *summary.last_auto_backup_error));
    if (summary.unreadable_settings)
        warnings.push_back(fmt::format("{}: a settings file could not be read and was kept as {}; the default "
                                       "settings are in use (delete that file to stop this warning)",
                                       "SETTINGS_UNREADABLE", summary.unreadable_settings->string()));
    if (!summary.ignored_folders.empty())
        warnings.push_back(fmt::format("{}: settings.json holds folders that are not absolute paths or go up through "
                                       "`..`, and they are not used: {}",
                                       "SETTINGS_FOLDER_IGNORED", fmt::join(summary.ignored_folders, ", ")));
    for (const std::filesystem::path& other : summary.other_ledger_snapshots)
        warnings.push_back(fmt::format("{}: {} is a snapshot of another ledger (another ledger's, or one this "
                                       "key does not open); it is kept and never pruned (delete it when it is "
                                       "not needed)",
                                       "OTHER_LEDGER_SNAPSHOT", other.string()));
    return warnings;
}

Status search_command(LedgerContext& context, const OutputFlags& flags, const SearchArgs& args) {
    // Comes before any use of the ledger, so a refusal ends the command with no record read.
    KESRA_TRY(lock_refuse_if_on(context));
    RecordQuery query;
    // Copied into a string, since trim returns only a view of args.query.
    query.query = std::string(trim(args.query));
    query.limit = std::clamp<std::uint32_t>(args.limit, 1, kSearchLimitMax);
    query.sort = RecordSort::created_at;
    query.descending = true;
    RecordPage page;
    {
        // The guard lives only for this block. The rows are moved out to page, so the ledger is
        // free again while the JSON is built and printed.
        LedgerGuard guard = context.ledger.lock();
        KESRA_TRY_ASSIGN(found, ledger_query_records(guard.conn(), query));
        page = std::move(found);
    }
    Json result = Json::object();
    result["command"] = "search";
    // The rows are used twice, here for the JSON and below by print_search, so they must not be
    // moved from.
    result["results"] = record_json(page.rows);
    print_search(flags, std::move(result), page.rows);
    return ok_status();
}

Status reveal_command(LedgerContext& context, const OutputFlags& flags, const RevealArgs& args) {
    KESRA_TRY(lock_refuse_if_on(context));
    // The owner password has its own call; the other one is told that the password is handed out
    // to be revealed.
    KESRA_TRY_ASSIGN(password, args.owner ? ledger_reveal_owner_password(context.ledger, args.id)
                                          : ledger_reveal_password(context.ledger, args.id, PasswordHandOut::reveal));
    const std::string id = args.id.to_string();
    if (flags.json) {
        Json result = Json::object();
        result["command"] = "reveal";
        result["id"] = id;
        // Written straight into the object's own string, which the printer wipes; no temporary copy.
        Json& shown = result[std::string(kPasswordKey)] = std::string();
        // shown refers into result, so it has to be filled before result is moved to the printer.
        shown.get_ref<std::string&>().assign(password.view());
        print_reveal(std::move(result));
        return ok_status();
    }
    // The log entry names the record but leaves out the password.
    log_append_result(Json{{"ok", true}, {"command", "reveal"}, {"id", id}});
    // Shown even under --quiet: the password is what the command is for.
    password.push_back('\n');
    // The line end was added to the secret itself, so no ordinary string with a second copy of the
    // password is needed.
    write_out(password.view());
    return ok_status();
}

// Summary, lock state and JSON form are all fetched before the result is put together, so a
// failure in one of them returns an error and not half a status.
Status status_command(LedgerContext& context, const OutputFlags& flags, bool portable) {
    KESRA_TRY_ASSIGN(summary, ledger_status_summary(context.ledger));
    // Works on the summary already read, which spares a second read and keeps warnings and status
    // in agreement.
    const std::vector<std::string> warnings = status_warnings(summary);
    KESRA_TRY_ASSIGN(lock, ledger_lock_status(context));
    KESRA_TRY_ASSIGN(status_object, status_json(summary));
    Json result = Json::object();
    result["command"] = "status";
    result["mode"] = json_install_mode(portable);
    result["status"] = std::move(status_object);
    result["ledger_lock"] = Json{{"on", lock.on},
                                 {"method", json_lock_method(lock.method)},
                                 {"required", lock.required}};
    result["warnings"] = json_string_array(warnings);
    print_status(flags.json, std::move(result), summary, lock.on, warnings);
    return ok_status();
}

// Returns ok although the ledger did not open: the problem is the content of the status and is
// told in ledger_problem and message.
Status status_key_missing_command(const std::filesystem::path& data_dir, const OutputFlags& flags, bool portable,
                                  const CoreError& missing) {
    const std::string problem = cli_error_message(missing);
    KESRA_TRY_ASSIGN(dir_text, json_path(data_dir));
    const std::string result_dir = dir_text.get<std::string>();
    Json result = Json::object();
    result["command"] = "status";
    result["mode"] = json_install_mode(portable);
    // Null keeps the key in place for scripts that look for it.
    result["status"] = nullptr;
    result["data_dir"] = dir_text;
    result["ledger_problem"] = "key_missing";
    result["message"] = problem;
    // Only the JSON flag is passed on, so --quiet has no effect here. The lambda refers to local
    // strings and must run before this function returns.
    emit_result({flags.json, false}, std::move(result), [&] {
        return SecretString(
            fmt::format("data: {}\nledger: {}", names_display_escape(result_dir), names_display_escape(problem)));
    });
    return ok_status();
}

} // namespace kesra::cli
