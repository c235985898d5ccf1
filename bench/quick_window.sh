#!/usr/bin/env bash
# The wait after a menu click: with Kesra-ZIP running, a second start with --extract until the quick
# window has shown itself, beside the bare hand-off of the same second start (exec to exit), on a
# private Xvfb, session bus and keyring. Prints the medians of five runs and their ratio; the aim:
# the quick window shown within 500 ms of the click.
set -euo pipefail
build=${1:-build}
probe=$PWD/$build/app/tests/kesra-desktop-probe
runs=${KESRA_BENCH_RUNS:-5}

# shellcheck source=support/private_display.sh
. "$(dirname "$0")/support/private_display.sh"
private_display_start kesra-bench-quick
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# One run on a private bus and keyring: prints "<hand-off ms> <quick window shown ms>".
run_one() {
  bash -c '
    set -euo pipefail
    probe=$1 dir=$2 root=$3
    . "$root/tools/private-keyring.sh"
    rm -rf "$dir"; mkdir -p "$dir"
    private_keyring_start "$dir/home" >/dev/null
    trap private_keyring_stop EXIT
    now() { date +%s%N; }
    wait_for() { for _ in $(seq 4000); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.005; done; return 1; }
    export KESRAZIP_DATA_DIR=$dir/data KESRA_TEST_SCENARIO=menu KESRA_TEST_REPORT=$dir/report
    "$probe" >/dev/null 2>&1 & pid=$!
    wait_for "$dir/report" "\"shown\""
    t1=$(now)
    "$probe" --extract /tmp/a.zip >/dev/null 2>&1
    t2=$(now)
    wait_for "$dir/report" "quick-shown"
    t3=$(now)
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    echo "result $(( (t2 - t1) / 1000000 )) $(( (t3 - t1) / 1000000 ))"
  ' _ "$probe" "$tmp/run" "$PWD"
}

: >"$tmp/runs"
for _ in $(seq "$runs"); do { run_one 2>>"$tmp/err" || true; } | sed -n "s/^result //p" >>"$tmp/runs"; done
[ -s "$tmp/runs" ] || { echo "bench: no run finished:" >&2; cat "$tmp/err" >&2; exit 1; }
handoff=$(cut -d' ' -f1 "$tmp/runs" | median)
shown=$(cut -d' ' -f2 "$tmp/runs" | median)
echo "menu click to quick window, median of $runs runs (ms)"
echo "  second start's hand-off:         $handoff"
echo "  second start to quick window:    $shown  ratio $(awk -v a="$shown" -v b="$handoff" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
echo "aim: menu click to the quick window shown, median $shown ms (aim <= 500 ms) $([ "$shown" -le 500 ] && echo met || echo MISSED)"
