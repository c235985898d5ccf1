#!/usr/bin/env bash
# The job system against plain threads: four compress jobs at once through JobEvents with the test
# page listening, and the same jobs with NullJobReporter, in one run of the test build on a private
# Xvfb and session bus. Prints the wall-time ratio and the event delay to the page.
# KESRA_BENCH_SCALE (default 0.25) scales the corpus.
set -euo pipefail
build=${1:-build}
probe=$PWD/$build/app/tests/kesra-desktop-probe
bench=$PWD/$build/bench/bench_jobs

tmp=$(mktemp -d /tmp/kesra-bench-jobs-sh-XXXXXX)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
export DISPLAY=:$(cat "$tmp/display") NO_AT_BRIDGE=1 GDK_BACKEND=x11
# The session bus and the accessibility bus it starts are chatty on standard error.
dbus-run-session -- "$bench" "$probe" 2> >(grep -v -e "^dbus-daemon" -e "SpiRegistry" -e "^X connection" >&2)
