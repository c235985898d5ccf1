// The small progress window: while the main window is minimized, the jobs described from it show
// their progress in a small window ("progress") in the corner of the screen. Each check decides
// afresh whether that window should exist, one check at a time.
#pragma once

#include "shell/shell.hpp"
#include "state/app_state.hpp"

namespace kesra::app {

// Opens or closes the progress window as the jobs, the settings and the main window ask.
void sync_progress_window(const AppState& state);
// The same check as a task of the blocking pool, not waited for.
void spawn_progress_task(const AppState& state);

// The shell's window-event handler: a size change, a state change (minimized or restored) and the
// end of the main window each start a check.
void on_main_window_event(const AppState& state, const shell::WindowEvent& event);

} // namespace kesra::app
