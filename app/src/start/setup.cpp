#include "start/setup.hpp"

#include "commands/compress.hpp"
#include "commands/extract.hpp"
#include "commands/pdf.hpp"
#include "jobs/interrupted.hpp"
#include "jobs/job_hooks.hpp"
#include "jobs/questions.hpp"
#include "jobs/registry.hpp"
#include "kesra/data_dir.hpp"
#include "kesra/i18n.hpp"
#include "launch/launch_args.hpp"
#include "launch/launch_requests.hpp"
#include "launch/routing.hpp"
#include "linux_menu/menu_install.hpp"
#include "notices/job_notices.hpp"
#include "session/lock_watchers.hpp"
#include "shell/desktop_services.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/lock_gate.hpp"
#include "state/process_log.hpp"
#include "windows/program_windows.hpp"
#include "windows/progress_window.hpp"

#include <thread>

namespace kesra::app {
namespace {

void menu_hidden_items_from_settings(const AppState& state) {
    (void)linux_menu_set_hidden(menu_hidden_set(app_settings(state).shell.hidden_items));
}

// The edges that point up, each given to the layer that calls it.
void hooks_give(AppState& state) {
    auto jobs = std::make_shared<JobHooks>();
    jobs->bring_up_window = [](AppState& s, std::string_view label) { window_bring_up(s, label, app_language(s)); };
    jobs->progress_rows_changed = [](AppState& s) { spawn_progress_task(s); };
    jobs->job_ended = job_end_notice;
    auto launch = std::make_shared<LaunchHooks>();
    // The operation starters come with their own parts.
    compress_starters_add(*jobs, *launch);
    extract_starters_add(*jobs, *launch);
    pdf_protect_starters_add(*jobs, *launch);
    pdf_unprotect_starters_add(*jobs);
    state.job_hooks = std::move(jobs);
    state.launch_hooks = std::move(launch);
    state.notice_hooks = std::make_shared<NoticeHooks>(NoticeHooks{
        .ask_password =
            [](AppState& s, const std::string& archive_path) {
                emit_shell_request(s, "quick", {.kind = LaunchKind::extract, .paths = {archive_path}});
            },
    });
}

} // namespace

Status app_setup(AppState& state, const std::function<void(AppState&)>& after_setup) {
    // The state's own jobs, before anything can start, count or show one.
    state.jobs = std::make_shared<JobSystem>();
    KESRA_TRY_ASSIGN(dir, data_dir_resolve());
    state.data_dir_path = dir.path;
    state.portable = dir.portable;

    if (dir.portable) {
        state.portable_store = std::make_shared<PortableKeyStore>(dir.path);
        state.secret_store = state.portable_store;
    } else {
        // Without a keyring that can keep the key the window still opens, on the screen that says
        // what is missing; the store connects on a later try once the keyring is there.
        state.secret_store = os_secret_store_for(dir.path);
    }

    KESRA_TRY_ASSIGN(clipboard, clipboard_service_create(shell::clipboard_backend()));
    state.clipboard = std::move(clipboard);
    state.services = shell::desktop_services();
    // Before anything can ask: the jobs and notices know no windows of their own.
    hooks_give(state);

    app_open_ledger(state);
    queued_work_take_over(state);

    menu_hidden_items_from_settings(state);
    // Menus this program file installed follow its path, language and hidden items; a portable
    // copy leaves the user's menus to the installed one.
    if (!state.portable)
        std::thread([language = app_language(state)] { linux_menu_refresh(language); }).detach();

    // Stepping away (a locked session, sleep, a screensaver) ends the unlocked period.
    lock_watchers_start([&state] { lock_grace_end(state); });
    if (after_setup)
        after_setup(state);

    append_process_log("running", launch_args_summary(args_to_strings()));
    // Paths keep their bytes for the jobs they start; the page sees them as UTF-8.
    handle_launch_request(state, launch_args_raw());
    return {};
}

} // namespace kesra::app
