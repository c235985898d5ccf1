#include "windows/progress_window.hpp"

#include <cstdio>
#include <mutex>
#include <variant>

#include "jobs/registry.hpp"
#include "jobs/views.hpp"
#include "kesra/effective_settings.hpp"
#include "windows/windows.hpp"
#include "shell/pools.hpp"

namespace kesra::app {
namespace {

std::mutex& progress_window_lock() {
    static std::mutex m;
    return m;
}

bool any_row_from_main() {
    auto& r = progress_rows();
    const std::lock_guard lock(r.mutex);
    for (const auto& [id, row] : r.rows) {
        if (row.described_in_main)
            return true;
    }
    return false;
}

bool minimized_progress_on() {
    const auto state = shell::managed<AppState>();
    if (!state)
        return false;
    const auto handle = ledger_handle(*state);
    if (!std::holds_alternative<LedgerHandle>(handle))
        return false;
    const auto& ledger = std::get<LedgerHandle>(handle);
    return policy_effective(ledger->data_dir, ledger->ledger.settings_cache()).notify.minimized_progress;
}

bool main_minimized() {
    if (!shell::window_exists("main"))
        return false;
    const auto minimized = shell::window_minimized("main");
    return minimized && *minimized;
}

} // namespace

void sync_progress_window() {
    const std::lock_guard lock(progress_window_lock());
    const bool marked = any_row_from_main();
    const bool wanted = marked && minimized_progress_on() && main_minimized();
    const bool exists = shell::window_exists("progress");
    if (exists && !wanted) {
        (void)shell::window_close("progress");
    } else if (!exists && wanted) {
        if (auto made = open_window("progress"); !made)
            std::fprintf(stderr, "cannot create the progress window: %s\n", made.error().message().c_str());
    }
}

void spawn_progress_task() { shell::blocking_pool().submit([] { sync_progress_window(); }); }

void on_main_window_event(const shell::WindowEvent& event) {
    using Kind = shell::WindowEvent::Kind;
    // X11 sends no size change when a window is minimized: its state change counts as one.
    if (event.label == "main" &&
        (event.kind == Kind::resized || event.kind == Kind::state_changed || event.kind == Kind::destroyed))
        spawn_progress_task();
}

void command_job_describe(shell::InvokeCall& call, AppState&) {
    const auto id = *Uuid::parse(call.args["jobId"].get<std::string>());
    std::string title = call.args["title"].get<std::string>();
    std::vector<std::string> inputs;
    if (const auto& in = call.args["inputs"]; in.is_array())
        inputs = in.get<std::vector<std::string>>();
    jobs_panel_describe(id, title, call.label == "main");
    describe_job(id, std::move(title), std::move(inputs), call.label);
    sync_progress_window();
    call.reply.resolve(nullptr);
}

} // namespace kesra::app
