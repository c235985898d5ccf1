/*
 * Opens or closes the progress window according to the job rows, the settings and the main window.
 * sync_progress_window works out whether the window is wanted, compares that with whether it
 * exists and acts only on a difference, so a repeated check changes nothing. Events of the main
 * window reach it as tasks on the blocking pool.
 */
#include "windows/progress_window.hpp"

#include <cstdio>
#include <mutex>
#include <variant>

#include "jobs/registry.hpp"
#include "jobs/views.hpp"
#include "windows/program_windows.hpp"
#include "shell/pools.hpp"

namespace kesra::app {
namespace {

std::mutex& progress_window_lock() {
    static std::mutex m;
    return m;
}

bool any_row_from_main(const AppState& state) {
    auto& r = jobs_of(state).rows;
    const std::lock_guard lock(r.mutex);
    for (const auto& [id, row] : r.rows) {
        if (row.described_in_main)
            return true;
    }
    return false;
}

bool minimized_progress_on(const AppState& state) {
    // Without a ledger handle the feature counts as off, and the settings are not read.
    if (!std::holds_alternative<LedgerHandle>(ledger_handle(state)))
        return false;
    return app_settings(state).notify.minimized_progress;
}

bool main_minimized() {
    if (!shell::window_exists("main"))
        return false;
    const auto minimized = shell::window_minimized("main");
    // A failed query counts as not minimized, so the progress window is then not wanted.
    return minimized && *minimized;
}

} // namespace

void sync_progress_window(const AppState& state) {
    // Held from the tests to the change: otherwise two checks could both find the window absent
    // and both create it.
    const std::lock_guard lock(progress_window_lock());
    const bool marked = any_row_from_main(state);
    const bool wanted = marked && minimized_progress_on(state) && main_minimized();
    const bool exists = shell::window_exists("progress");
    if (exists && !wanted) {
        (void)shell::window_close("progress");
    } else if (!exists && wanted) {
        if (auto made = open_window(state, "progress", app_language(state)); !made)
            std::fprintf(stderr, "cannot create the progress window: %s\n", made.error().message().c_str());
    }
}

void spawn_progress_task(const AppState& state) {
    // The task captures the state by reference, so the state must live until the task has run.
    shell::blocking_pool().submit([&state] { sync_progress_window(state); });
}

void on_main_window_event(const AppState& state, const shell::WindowEvent& event) {
    using Kind = shell::WindowEvent::Kind;
    // X11 sends no size change when a window is minimized: its state change counts as one.
    if (event.label == "main" &&
        (event.kind == Kind::resized || event.kind == Kind::state_changed || event.kind == Kind::destroyed))
        spawn_progress_task(state);
}

} // namespace kesra::app
