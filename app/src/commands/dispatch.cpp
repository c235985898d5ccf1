/*
 * Takes one call from the page, finds its row in a fixed table, checks the arguments against the
 * row's text and runs the row's function. invoke_dispatch leads: find_command picks the row,
 * check_args walks the spec and asks type_holds about each value, and run_command fetches the
 * shared AppState and calls the function. The check must come first, since a function such as
 * copy_file_to_clipboard reads its argument with get, which throws on a wrong type. A main-thread
 * function returns before invoke_dispatch does; a task takes the call along to the pool and may
 * answer later.
 */
#include "commands/dispatch.hpp"

#include <sys/stat.h>

#include <array>
#include <memory>

#include "commands/jobs.hpp"
#include "kesra/i18n.hpp"
#include "kesra/uuid.hpp"
#include "launch/launch_requests.hpp"
#include "windows/quick_place.hpp"
#include "windows/progress_window.hpp"
#include "windows/windows.hpp"
#include "shell/pools.hpp"

namespace kesra::app {
namespace {

void reject(shell::InvokeCall& call, CoreError error) {
    call.reply.reject(error_dto_to_value(error_dto_from_core(std::move(error))));
}

void set_os_locale_hint(shell::InvokeCall& call, AppState&) {
    // The key is optional, and operator[] on a mutable object adds a null for a missing one, so an
    // absent tag, a null and an empty string all take the branch that drops the override. A tag
    // such as "de" becomes the override.
    const auto& tag = call.args["tag"];
    if (tag.is_string() && !tag.get<std::string>().empty())
        set_locale_override(tag.get<std::string>());
    else
        set_locale_override(std::nullopt);
    call.reply.resolve(nullptr);
}

void copy_file_to_clipboard(shell::InvokeCall& call, AppState&) {
    // Does not test the type itself: the row's path:text has already refused a missing key or a
    // value that is no string.
    const std::string path = call.args["path"].get<std::string>();
    struct stat info{};
    // A path that cannot be looked up gets an error naming it, so the page can tell a vanished
    // file from the refusal below, which an existing path receives.
    if (::stat(path.c_str(), &info) != 0)
        return reject(call, CoreError::input_not_found(path));
    reject(call, error_clipboard_files_unsupported());
}

void popup_title(shell::InvokeCall& call, AppState&) { command_popup_title(call); }
void window_ready(shell::InvokeCall& call, AppState&) { command_window_ready(call); }
void show_main_window(shell::InvokeCall& call, AppState&) { command_show_main_window(call); }

// Chosen per row below. An M function holds up the main thread until it returns; a T function runs
// on a pool thread, so it must not count on being on the main thread.
constexpr Runs M = Runs::main_thread;
constexpr Runs T = Runs::task;

// Sorted by name.
constexpr std::array<Command, 119> kCommands{{
    {"app_locale", "", M, nullptr},
    {"app_status", "", M, nullptr},
    {"archive_input", "paths:paths", T, nullptr},
    {"archive_list", "path:text", T, nullptr},
    {"auto_backup_now", "", M, nullptr},
    {"backup_export", "path:text passphrase:text", T, nullptr},
    {"backup_import", "source:object passphrase:text replace:bool backupPasscode:text?", T, nullptr},
    {"banner_get", "", M, nullptr},
    {"banner_snooze", "", T, nullptr},
    {"capture_release", "", M, nullptr},
    {"cli_preview", "paths:paths opts:object", M, nullptr},
    {"clipboard_files", "", M, nullptr},
    {"compress_each_start", "paths:paths opts:object", T, nullptr},
    {"compress_start", "paths:paths opts:object", T, nullptr},
    {"copy_file_to_clipboard", "path:text", M, copy_file_to_clipboard},
    {"default_password_clear", "kind:one:zip|pdf", T, nullptr},
    {"default_password_reveal", "kind:one:zip|pdf", M, nullptr},
    {"default_password_set", "kind:one:zip|pdf password:text", T, nullptr},
    {"default_password_status", "", M, nullptr},
    {"each_items", "paths:paths", T, nullptr},
    {"external_tool_disable", "format:text", T, nullptr},
    {"external_tool_enable", "tool:one:seven_zip|un_rar format:text path:text?", T, nullptr},
    {"external_tool_forget", "tool:one:seven_zip|un_rar", T, nullptr},
    {"external_tools", "", T, nullptr},
    {"extract_start", "path:text dest:text? destDir:text? manualPassword:text? flat:bool?", T, nullptr},
    {"extracted_password_reveal", "id:uuid owner:bool?", T, nullptr},
    {"extracted_save", "token:uuid save:bool", T, nullptr},
    {"identify_files", "paths:paths", T, nullptr},
    {"inspect_in_popup", "paths:paths", T, command_inspect_in_popup},
    {"interrupted_notice_take", "", T, nullptr},
    {"job_cancel", "jobId:uuid", M, command_job_cancel},
    {"job_confirm", "jobId:uuid proceed:bool", M, command_job_confirm},
    // "skip" is a conflict answer of the job questions too.
    {"job_conflict", "jobId:uuid choice:choice all:bool", M, command_job_conflict},
    {"job_describe", "jobId:uuid title:text inputs:texts?", T, command_job_describe},
    {"job_start_now", "jobId:uuid", M, command_job_start_now},
    {"jobs_snapshot", "", M, command_jobs_snapshot},
    {"kesra_reopen", "", T, nullptr},
    {"kesra_reset", "", T, nullptr},
    {"kesra_status", "", M, nullptr},
    {"ledger_page", "query:text encrypted:bool? format:text? sort:text descending:bool offset:whole limit:whole", M,
     nullptr},
    {"ledger_search", "query:text limit:whole? encrypted:bool?", M, nullptr},
    {"ledger_unlock_source", "id:uuid", M, nullptr},
    {"ledger_unlock_start", "path:text destDir:text? flat:bool?", T, nullptr},
    {"ledger_unlock_status", "", T, nullptr},
    {"linux_menu_add", "", M, nullptr},
    {"linux_menu_offer", "", M, nullptr},
    {"lock_disable", "", T, nullptr},
    {"lock_enable", "method:one:passcode|os passcode:text? confirm:text?", T, nullptr},
    {"lock_os_status", "", T, nullptr},
    {"lock_recovery_proof", "path:text passphrase:text", T, nullptr},
    {"lock_set_grace", "secs:whole", T, nullptr},
    {"lock_start_over", "", T, nullptr},
    {"lock_status", "", T, nullptr},
    {"lock_verify_os", "forChange:bool?", T, nullptr},
    {"lock_verify_passcode", "code:text forChange:bool?", T, nullptr},
    {"mail_copy", "id:uuid index:whole", T, nullptr},
    {"mail_presets", "", M, nullptr},
    {"mail_preview", "template:object", M, nullptr},
    {"mini_progress", "", M, command_mini_progress},
    {"name_preview", "paths:paths template:text?", M, nullptr},
    {"note_update", "id:uuid note:text", T, nullptr},
    {"open_default_apps", "", M, nullptr},
    {"open_guide_link", "url:text", M, nullptr},
    {"open_license_doc", "doc:text", T, nullptr},
    {"open_policies_folder", "", M, nullptr},
    // innounp has a download page as the two others do.
    {"open_tool_page", "tool:one:seven_zip|un_rar|inno_unp", M, nullptr},
    {"org_apply", "path:text sha256:text", T, nullptr},
    {"org_apply_policy", "policy:object", T, nullptr},
    {"org_export", "policy:object dest:text", T, nullptr},
    {"org_preview", "path:text", T, nullptr},
    {"owner_password_copy", "id:uuid", T, nullptr},
    {"owner_password_reveal", "id:uuid", M, nullptr},
    {"panel_release", "jobIds:uuids", M, command_panel_release},
    {"panel_take_jobs", "", M, command_panel_take_jobs},
    {"password_copy", "id:uuid", T, nullptr},
    {"password_reveal", "id:uuid", M, nullptr},
    {"pdf_candidates", "path:text", T, nullptr},
    {"pdf_inspect", "path:text", T, nullptr},
    {"pdf_password_save", "token:uuid save:bool", T, nullptr},
    {"pdf_protect_start", "paths:paths opts:object", T, nullptr},
    {"pdf_unprotect_start", "path:text password:text? outDir:text?", T, nullptr},
    {"pick_documents", "kind:text", T, nullptr},
    {"policy_status", "", M, nullptr},
    {"popup_title", "name:text?", M, popup_title},
    {"portable_change_passphrase", "old:text new:text", T, nullptr},
    {"portable_create", "passphrase:text", T, nullptr},
    {"portable_has_passphrase", "", T, nullptr},
    {"portable_unlock", "passphrase:text", T, nullptr},
    {"queue_rerun", "", M, command_queue_rerun},
    {"quick_place", "height:number show:bool", M, command_quick_place},
    {"record_entries", "id:uuid filter:text offset:whole limit:whole", T, nullptr},
    {"recovery_key_export", "path:text passphrase:text", T, nullptr},
    {"reveal_in_folder", "path:text", T, nullptr},
    {"saved_password_delete", "id:uuid", T, nullptr},
    {"saved_passwords", "", M, nullptr},
    {"saved_passwords_delete_all", "", T, nullptr},
    {"set_os_locale_hint", "tag:text?", M, set_os_locale_hint},
    {"settings_export", "path:text", T, nullptr},
    {"settings_get", "", M, nullptr},
    {"settings_import", "path:text", T, nullptr},
    {"settings_patch", "patch:object", T, nullptr},
    {"share_file", "path:text", T, nullptr},
    {"shell_set", "classicMenu:bool sendTo:bool", M, nullptr},
    {"shell_set_associations", "on:bool", M, nullptr},
    {"shell_status", "", M, nullptr},
    {"show_main_window", "", T, show_main_window},
    {"stage_in_main", "paths:paths", T, command_stage_in_main},
    {"strength_for_password", "password:text", M, nullptr},
    {"strength_for_policy", "length:whole symbols:bool excludeLookalikes:bool", M, nullptr},
    {"support_link_open", "kind:text", M, nullptr},
    {"support_links_status", "", M, nullptr},
    {"take_launch_requests", "", M, command_take_launch_requests},
    {"take_shared", "", T, nullptr},
    {"update_cancel", "", M, nullptr},
    {"update_check", "", T, nullptr},
    {"update_install", "", T, nullptr},
    {"update_open_page", "notes:bool", M, nullptr},
    {"verify_file_hash", "id:uuid path:text", T, nullptr},
    {"window_ready", "", M, window_ready},
}};

// An empty list passes, and one item of another type refuses the whole list. Serves both paths and
// texts, which differ just in the message.
bool all_strings(const nlohmann::json& v) {
    if (!v.is_array())
        return false;
    for (const auto& item : v) {
        if (!item.is_string())
            return false;
    }
    return true;
}

bool is_uuid(const nlohmann::json& v) { return v.is_string() && Uuid::parse(v.get<std::string>()).has_value(); }

// Whether the value has the type; `expected` names it for the message.
bool type_holds(std::string_view type, const nlohmann::json& v, std::string& expected) {
    // A fixed-word type is matched here and not in the table below, because its words are part of
    // the type text. For one:zip|pdf the words are zip|pdf and the message reads "one of zip|pdf".
    if (type.starts_with("one:")) {
        std::string_view words = type.substr(4);
        expected = "one of " + std::string(words);
        if (!v.is_string())
            return false;
        const std::string s = v.get<std::string>();
        // Compares one word per turn and cuts it off the front: given pdf, zip|pdf first yields
        // zip, then the rest pdf, which matches. At the last word find returns npos, so substr
        // takes all that is left and the loop ends after it. Whole words are compared, and case
        // matters.
        while (!words.empty()) {
            const auto bar = words.find('|');
            if (words.substr(0, bar) == s)
                return true;
            words = bar == std::string_view::npos ? std::string_view() : words.substr(bar + 1);
        }
        return false;
    }
    struct Kind {
        std::string_view name;
        std::string_view expected;
        bool (*holds)(const nlohmann::json&);
    };
    // Type names as a row writes them, without the question mark, which check_args strips. A row
    // using a name that is not listed here would have every non-null value for that key refused,
    // so a new type needs its entry first.
    static constexpr Kind kKinds[] = {
        {"text", "a string", [](const nlohmann::json& j) { return j.is_string(); }},
        {"uuid", "a UUID", is_uuid},
        {"uuids", "a list of UUIDs",
         [](const nlohmann::json& j) {
             if (!j.is_array())
                 return false;
             for (const auto& item : j) {
                 if (!is_uuid(item))
                     return false;
             }
             return true;
         }},
        {"whole", "a whole number",
         [](const nlohmann::json& j) { return j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0); }},
        {"number", "a number", [](const nlohmann::json& j) { return j.is_number(); }},
        {"bool", "a boolean", [](const nlohmann::json& j) { return j.is_boolean(); }},
        {"paths", "a list of paths", all_strings},
        {"texts", "a list of strings", all_strings},
        {"object", "an object", [](const nlohmann::json& j) { return j.is_object(); }},
        {"choice", "one of `overwrite`, `keep_both`, `skip`",
         [](const nlohmann::json& j) { return conflict_choice_from_value(j).has_value(); }},
    };
    for (const auto& k : kKinds) {
        if (k.name == type) {
            expected = std::string(k.expected);
            return k.holds(v);
        }
    }
    expected = "a value";
    return false;
}

void run_command(const Command& command, shell::InvokeCall& call) {
    // Looked up for each call at the moment the function is to run, so a task looks it up on the
    // pool thread. Without a state the page gets plain text naming the command, not an error
    // object.
    const auto state = shell::managed<AppState>();
    if (!state) {
        call.reply.reject_text("state not managed for command " + call.command);
        return;
    }
    if (!command.fn) {
        reject(call, CoreError::internal("not built yet"));
        return;
    }
    command.fn(call, *state);
}

} // namespace

std::span<const Command> command_table() { return kCommands; }

const Command* find_command(std::string_view name) {
    // Compares names exactly and in turn. The result points into the constant table, so it stays
    // valid for a task that runs later.
    for (const auto& c : kCommands) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

std::optional<std::string> check_args(const Command& command, const nlohmann::json& args) {
    // Walks the items in row order and stops at the first that fails. For path:text dest:text? the
    // first turn takes path:text and leaves dest:text?; the second finds no space, so spec becomes
    // empty and the loop ends. An empty spec accepts any arguments, and keys the row does not list
    // are ignored.
    std::string_view spec = command.args;
    while (!spec.empty()) {
        const auto space = spec.find(' ');
        const std::string_view item = spec.substr(0, space);
        spec = space == std::string_view::npos ? std::string_view() : spec.substr(space + 1);
        // The first colon divides key from type, so kind:one:zip|pdf gives the key kind and the
        // type one:zip|pdf with its own colon kept.
        const auto colon = item.find(':');
        const std::string key(item.substr(0, colon));
        std::string_view type = item.substr(colon + 1);
        // The mark is about the key's presence, not its type, and has to go before type_holds
        // compares names: text? would match nothing.
        const bool nullable = type.ends_with('?');
        if (nullable)
            type.remove_suffix(1);
        const auto it = args.find(key);
        const std::string where = "invalid args `" + key + "` for command `" + std::string(command.name) + "`: ";
        // Null and absent are one case: fine for an optional key, otherwise reported as missing. A
        // function may therefore still meet null for its optional keys.
        if (it == args.end() || it->is_null()) {
            if (nullable)
                continue;
            return where + "command " + std::string(command.name) + " missing required key " + key;
        }
        std::string expected;
        if (!type_holds(type, *it, expected))
            return where + "expected " + expected;
    }
    return std::nullopt;
}

bool invoke_dispatch(shell::InvokeCall& call) {
    const Command* command = find_command(call.command);
    if (!command)
        return false;
    if (auto bad = check_args(*command, call.args)) {
        call.reply.reject_text(std::move(*bad));
        return true;
    }
    if (command->runs == Runs::main_thread) {
        run_command(*command, call);
        return true;
    }
    // The task can outlive this function, so the call is moved to the heap; call is spent from
    // here on and replies go through moved. Sharing it keeps a hold on the reply when submit
    // refuses the task. command may be captured bare because the table is constant.
    auto moved = std::make_shared<shell::InvokeCall>(std::move(call));
    // A false submit means that the function will not run, so the error is sent from here.
    if (!shell::task_pool().submit([command, moved] { run_command(*command, *moved); }))
        moved->reply.reject(error_dto_to_value(error_dto_from_core(CoreError::internal("the task could not start"))));
    return true;
}

} // namespace kesra::app
