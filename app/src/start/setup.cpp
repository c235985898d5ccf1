#include "start/setup.hpp"

#include "commands/compress.hpp"
#include "commands/extract.hpp"
#include "commands/pdf.hpp"
#include "jobs/interrupted.hpp"
#include "jobs/questions.hpp"
#include "kesra/data_dir.hpp"
#include "kesra/i18n.hpp"
#include "launch/launch_args.hpp"
#include "linux_menu/menu_install.hpp"
#include "jobs/registry.hpp"
#include "notices/job_notices.hpp"
#include "session/lock_watchers.hpp"
#include "state/lock_gate.hpp"
#include "launch/launch_requests.hpp"
#include "windows/progress_window.hpp"
#include "state/process_log.hpp"
#include "windows/program_windows.hpp"
#include "shell/desktop_services.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"

#include <thread>

namespace kesra::app {
namespace {

void menu_hidden_items_from_settings(const AppState& state) {
    (void)linux_menu_set_hidden(menu_hidden_set(app_settings(state).shell.hidden_items));
}

} // namespace

Status app_setup(const std::function<void()>& after_setup) {
    KESRA_TRY_ASSIGN(dir, data_dir_resolve());
    auto state = std::make_shared<AppState>();
    state->data_dir_path = dir.path;
    state->portable = dir.portable;

    if (dir.portable) {
        state->portable_store = std::make_shared<PortableKeyStore>(dir.path);
        state->secret_store = state->portable_store;
    } else {
        // Without a keyring that can keep the key the window still opens, on the screen that says
        // what is missing; the store connects on a later try once the keyring is there.
        state->secret_store = os_secret_store_for(dir.path);
    }

    KESRA_TRY_ASSIGN(clipboard, clipboard_service_create(shell::clipboard_backend()));
    state->clipboard = std::move(clipboard);
    state->services = shell::desktop_services();

    app_open_ledger(*state);
    queued_work_take_over(*state);

    set_texts_in_english(app_language(*state) == Language::En);
    menu_hidden_items_from_settings(*state);
    // Menus this program file installed follow its path, language and hidden items; a portable
    // copy leaves the user's menus to the installed one.
    if (!state->portable)
        std::thread([] { linux_menu_refresh(); }).detach();

    // Set before anything can ask: the jobs and notices know no windows of their own.
    question_window_bring_up = [](std::string_view label) { window_bring_up(label); };
    job_notice_ask_password = [](const std::string& archive_path) {
        emit_shell_request("quick", {.kind = LaunchKind::extract, .paths = {archive_path}});
    };

    shell::manage(state);

    job_notices_listen();
    // Stepping away (a locked session, sleep, a screensaver) ends the unlocked period.
    lock_watchers_start([state] { lock_grace_end(*state); });
    progress_rows_changed = [] { spawn_progress_task(); };
    // The operation starters come with their own parts, registered here,
    // before the hook.
    compress_starters_register();
    extract_starters_register();
    pdf_protect_starters_register();
    pdf_unprotect_starters_register();
    if (after_setup)
        after_setup();

    append_process_log("running", launch_args_summary(args_to_strings()));
    // Paths keep their bytes for the jobs they start; the page sees them as UTF-8.
    handle_launch_request(launch_args_raw());
    return {};
}

} // namespace kesra::app
