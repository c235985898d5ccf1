#!/usr/bin/env bash
# Kesra-ZIP's start-up against a bare WebKitGTK program serving the same page, on a private Xvfb
# and session bus: exec to the first window shown, and a second start's hand-off to the running
# instance (exec to exit). Runs of the two kinds take turns, so that both see the same minutes of a
# loaded machine; prints the median of each kind's runs and the ratios (aim: at most 1.3).
set -euo pipefail
build=${1:-build}
probe=$PWD/$build/app/tests/kesra-desktop-probe
bare=$PWD/$build/bench/bench_bare_webkit
page=$PWD/app/tests/page
runs=${KESRA_BENCH_RUNS:-11}

# shellcheck source=support/private_display.sh
. "$(dirname "$0")/support/private_display.sh"
private_display_start kesra-bench-desktop

now() { date +%s%N; }
wait_for() { # file text
  for _ in $(seq 4000); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.005; done
  echo "bench: $2 never appeared in $1" >&2
  return 1
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# One run in a private session bus: prints "<start ms> <hand-off ms>". The run writes its result to
# a file: services the session starts (the accessibility registry) inherit the session's output and
# may outlive it, so a pipe from it would not end.
run_one() { # kind
  rm -f "$tmp/result"
  # A folder of its own: the page processes of the run before may still be writing into theirs.
  local dir
  dir=$(mktemp -d "$tmp/run-XXXXXX")
  dbus-run-session -- bash -c '
    set -euo pipefail
    kind=$1 probe=$2 bare=$3 page=$4 dir=$5 result=$6
    now() { date +%s%N; }
    wait_for() { for _ in $(seq 4000); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.005; done; return 1; }
    mkdir -p "$dir/home"; touch "$dir/portable.ini"
    export HOME=$dir/home XDG_CONFIG_HOME=$dir/home/config XDG_CACHE_HOME=$dir/home/cache APPIMAGE=$dir/Kesra-ZIP.AppImage
    unset KESRAZIP_DATA_DIR
    t0=$(now)
    if [ "$kind" = ours ]; then
      KESRA_TEST_SCENARIO=shown KESRA_TEST_REPORT=$dir/report "$probe" >"$dir/first.log" 2>&1 & pid=$!
      shown="\"shown\""
    else
      "$bare" "$page" "$dir/report" >"$dir/first.log" 2>&1 & pid=$!
      shown=shown
    fi
    # A run that stops early leaves no first start behind.
    stop_first() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
    trap stop_first EXIT
    wait_for "$dir/report" "$shown" || { echo "the first start showed no window" >"$dir/why"; exit 1; }
    t1=$(now)
    status=0
    if [ "$kind" = ours ]; then
      KESRA_TEST_REPORT=$dir/report2 "$probe" --extract /tmp/a.zip >"$dir/second.log" 2>&1 || status=$?
    else
      "$bare" "$page" "$dir/report2" --extract /tmp/a.zip >"$dir/second.log" 2>&1 || status=$?
    fi
    t2=$(now)
    [ "$status" -eq 0 ] || { echo "the second start ended with status $status" >"$dir/why"; exit 1; }
    stop_first
    echo "result $(( (t1 - t0) / 1000000 )) $(( (t2 - t1) / 1000000 ))" >"$result"
  ' _ "$1" "$probe" "$bare" "$page" "$dir" "$tmp/result" </dev/null >"$tmp/session.log" 2>&1 || true
  if [ -f "$tmp/result" ]; then
    cat "$tmp/result"
  else
    # Said, so that a run left out of the medians is seen with its reason.
    echo "bench: a run of $1 ended without a result: $(cat "$dir/why" 2>/dev/null || echo "the session ended early")" >&2
    tail -n 3 "$tmp/session.log" "$dir/first.log" "$dir/second.log" >&2 2>/dev/null || true
  fi
  rm -rf "$dir" 2>/dev/null || true
}

declare -A start handoff
: >"$tmp/bare"
: >"$tmp/ours"
for round in $(seq "$runs"); do
  # Each round swaps which kind goes first.
  if [ $((round % 2)) -eq 1 ]; then order="bare ours"; else order="ours bare"; fi
  for kind in $order; do run_one "$kind" | sed -n "s/^result //p" >>"$tmp/$kind"; done
done
declare -A done_runs
for kind in bare ours; do
  done_runs[$kind]=$(wc -l <"$tmp/$kind")
  start[$kind]=$(cut -d' ' -f1 "$tmp/$kind" | median)
  handoff[$kind]=$(cut -d' ' -f2 "$tmp/$kind" | median)
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "desktop start-up, median of the runs that ended (ms; Kesra-ZIP ${done_runs[ours]} of $runs, bare" \
  "${done_runs[bare]} of $runs): Kesra-ZIP vs bare WebKitGTK"
echo "  exec to first window shown: ${start[ours]} vs ${start[bare]}  ratio $(ratio "${start[ours]}" "${start[bare]}")"
echo "  second-start hand-off:      ${handoff[ours]} vs ${handoff[bare]}  ratio $(ratio "${handoff[ours]}" "${handoff[bare]}")"
aim_line() { # what ours bare
  local r
  # A kind with no run that ended has no figure: that is a miss, not a ratio of zero.
  if [ -z "$2" ] || [ -z "$3" ]; then
    echo "aim: desktop start-up, $1: no run ended (aim <= 1.30x) MISSED"
    return
  fi
  r=$(ratio "$2" "$3")
  echo "aim: desktop start-up, $1 ${r}x bare WebKitGTK (aim <= 1.30x) $(awk -v r="$r" 'BEGIN { print (r <= 1.3 ? "met" : "MISSED") }')"
}
aim_line "exec to the first window shown" "${start[ours]}" "${start[bare]}"
aim_line "a second start's hand-off" "${handoff[ours]}" "${handoff[bare]}"
