// The job half of the test build: test-only commands that register jobs (a compress starter over
// the core's compress_run, and a scripted operation that stands in for the workers of the
// operation commands: it waits on latches, reports, asks and throws as its steps say), read the
// job system's state, and the hook that stops the process at a step of the queue file's writer.
#pragma once

#include "shell/shell.hpp"
#include "state/app_state.hpp"

namespace kesra::test {

// From KESRA_TEST_KILL_AT ("step:n"), the hook that SIGKILLs the process at the n-th time the
// queue file code passes that step; before set-up, which reads the queue file.
void probe_jobs_setup();
// The scripted starters: the replay starter of "compress" and the background starters; after
// set-up, over the program's own.
void probe_jobs_starters(app::AppState& state);

// True when the call is one of the job test commands.
bool probe_jobs_command(app::AppState& state, shell::InvokeCall& call);

} // namespace kesra::test
