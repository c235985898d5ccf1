#!/usr/bin/env bash
# The job system against plain threads: four compress jobs at once through JobEvents with the test
# page listening, and the same jobs with NullJobReporter, in one run of the test build on a private
# Xvfb and session bus. Prints the wall-time ratio and the event delay to the page.
# KESRA_BENCH_SCALE (default 0.25) scales the corpus.
set -euo pipefail
build=${1:-build}
probe=$PWD/$build/app/tests/kesra-desktop-probe
bench=$PWD/$build/bench/bench_jobs

# shellcheck source=support/private_display.sh
. "$(dirname "$0")/support/private_display.sh"
private_display_start kesra-bench-jobs
# The session bus and the accessibility bus it starts are chatty on standard error.
dbus-run-session -- "$bench" "$probe" 2> >(grep -v -e "^dbus-daemon" -e "SpiRegistry" -e "^X connection" >&2)
