#!/usr/bin/env bash
# The ledger view of the real window over 100,000 records (KESRA_BENCH_RECORDS), filled through the
# program's own ledger writer (bench_ledger_fill), timed in the page under WebKitWebDriver on a
# private Xvfb, session bus and keyring (ledger_window.js); beside it the same searches through
# kesra-zip-cli search. Aims: the first page within 150 ms, a keystroke's results within 200 ms
# (the 120 ms wait included), no frame over 50 ms while scrolling; timed in the cards of a narrow
# window and the table of a wide one (KESRA_BENCH_LAYOUTS, "cards,table"), scrolling down once or
# KESRA_BENCH_SCROLLS times.
# The filled data folder and its keyring are kept in the build folder's bench-fixtures (or
# KESRA_BENCH_LEDGER_DIR) for the next run, which then fills nothing (filling 100,000 records takes a
# minute or two). With --fixtures-only after the build folder it fills them and stops.
set -euo pipefail
build=${1:-build}
only=$([ "${2:-}" = --fixtures-only ] && echo 1 || echo 0)
root=$PWD
app=$root/$build/app/Kesra-ZIP
cli=$root/$build/cli/kesra-zip-cli
fill=$root/$build/bench/bench_ledger_fill
records=${KESRA_BENCH_RECORDS:-100000}
runs=${KESRA_BENCH_RUNS:-5}
layouts=${KESRA_BENCH_LAYOUTS:-cards,table}
scrolls=${KESRA_BENCH_SCROLLS:-1}
queries=travel,photos,budget,wedding,garden
kept=${KESRA_BENCH_LEDGER_DIR:-$root/$build/bench-fixtures/ledger-window-$records}

# shellcheck source=support/private_display.sh
. "$(dirname "$0")/support/private_display.sh"
private_display_start kesra-bench-ledger

bash -c '
  set -euo pipefail
  root=$1 app=$2 cli=$3 fill=$4 records=$5 runs=$6 queries=$7 dir=$8 kept=$9 layouts=${10} scrolls=${11} only=${12}
  if [ -n "$kept" ]; then dir=$kept; fi
  # A folder left half filled starts again.
  [ -f "$dir/filled-$records" ] || rm -rf "$dir/home" "$dir/data" "$dir/filled-"*
  mkdir -p "$dir"
  . "$root/tools/private-keyring.sh"
  driver=
  stop() { if [ -n "$driver" ]; then kill "$driver" 2>/dev/null || true; wait "$driver" 2>/dev/null || true; fi; private_keyring_stop || true; }
  trap stop EXIT
  private_keyring_start "$dir/home" >/dev/null
  unset APPIMAGE
  export KESRAZIP_DATA_DIR=$dir/data
  mkdir -p "$KESRAZIP_DATA_DIR"
  echo "{\"version\": 2, \"onboarding_dismissed\": true}" >"$KESRAZIP_DATA_DIR/settings.json"
  if [ -f "$dir/filled-$records" ]; then
    cat "$dir/filled-$records"
  else
    "$fill" "$records" | tee "$dir/filled-$records.part"
    mv "$dir/filled-$records.part" "$dir/filled-$records"
  fi
  [ "$only" = 0 ] || exit 0

  median() { sort -n | awk "{a[NR]=\$1} END {print a[int((NR+1)/2)]}"; }
  now() { date +%s%N; }
  : >"$dir/cli"
  for q in ${queries//,/ }; do
    for _ in $(seq "$runs"); do
      t0=$(now); "$cli" search "$q" --limit 200 >/dev/null 2>&1; t1=$(now)
      echo $(( (t1 - t0) / 1000000 )) >>"$dir/cli"
    done
  done
  echo "cli $(median <"$dir/cli")"

  port=$(python3 -c "import socket; s = socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])")
  WebKitWebDriver --port="$port" >"$dir/driver.log" 2>&1 &
  driver=$!
  for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
  node "$root/bench/ledger_window.js" --driver "http://127.0.0.1:$port" --app "$app" --queries "$queries" --runs "$runs" --layouts "$layouts" --scrolls "$scrolls"
' _ "$root" "$app" "$cli" "$fill" "$records" "$runs" "$queries" "$tmp/run" "$kept" "$layouts" "$scrolls" "$only" >"$tmp/out" 2>"$tmp/err" || {
  echo "bench: the ledger window run failed:" >&2
  cat "$tmp/out" "$tmp/err" >&2
  exit 1
}

if [ "$only" = 1 ]; then
  cat "$tmp/out"
  exit 0
fi
filled=$(sed -n 's/^filled //p' "$tmp/out")
cli_ms=$(sed -n 's/^cli //p' "$tmp/out")
figures=$(sed -n 's/^figures //p' "$tmp/out")
node -e '
  const [all, cli, filled, runs] = [JSON.parse(process.argv[1]), process.argv[2], process.argv[3], process.argv[4]];
  const aim = (v, max) => `${v} (aim ${max}: ${v <= max ? "met" : "MISSED"})`;
  const aims = [];
  const aimLine = (what, v, max) => aims.push(`aim: ${what} ${v} ms (aim <= ${max} ms) ${v <= max ? "met" : "MISSED"}`);
  console.log(`ledger view in the real window, ${filled}`);
  console.log(`  the same searches through kesra-zip-cli search (ms): median ${cli} (whole process, 200 rows)`);
  for (const [layout, f] of Object.entries(all)) {
    console.log(`  ${layout === "table" ? "the table (a window 1,100 px wide or more)" : "the cards (a window narrower than 1,100 px)"}, drawn as ${f.layout}:`);
    console.log(`    opening the view to its first page painted (ms):   first ${aim(f.openFirst, 150)}, again median of ${runs} ${aim(f.openAgain, 150)}`);
    console.log(`    of which ledger_page (200 rows) through the bridge:  median ${f.command}`);
    console.log(`    keystroke to its results painted (ms, 120 ms wait): median ${aim(f.keystroke, 200)}, longest ${f.keystrokeMax}`);
    console.log(`    "Show more" to 200 more rows painted (ms):          ${f.showMore.join(", ")}`);
    console.log(`    scrolling 1,000 rows (${f.rowHeight} px each), ${f.scrollFrames} frames: longest ${aim(f.longestFrame, 50)}, median ${f.medianFrame}, over 50 ms: ${f.framesOver50}${f.longestByPass.length > 1 ? ` (longest of each pass: ${f.longestByPass.join(", ")})` : ""}`);
    console.log(`      of which scroll handling and the list update: median ${f.scrollScript}, longest ${f.scrollScriptMax}; style and layout: median ${f.scrollLayout}, longest ${f.scrollLayoutMax}`);
    console.log(`      the same rows drawn once and left, scrolled alike (the engine alone): longest ${f.stillLongest}, median ${f.stillMedian}, over 50 ms: ${f.stillOver50}`);
    console.log(`      the main thread of the page, processor time a frame (ms): scrolling ${f.scrollCpu ?? "n/a"}, the rows left still ${f.stillCpu ?? "n/a"}`);
    console.log(`    elements in the page with 1,000 rows loaded: ${f.nodes} (rows drawn at the end of scrolling: ${f.drawn})`);
    aimLine(`ledger view ${layout}, first page painted the first time`, f.openFirst, 150);
    aimLine(`ledger view ${layout}, first page painted again (median)`, f.openAgain, 150);
    aimLine(`ledger view ${layout}, the results of a keystroke painted (median, longest ${f.keystrokeMax} ms)`, f.keystroke, 200);
    aimLine(`ledger view ${layout}, scrolling 1,000 rows, longest frame (${f.framesOver50} of ${f.scrollFrames} over 50 ms; the rows left still ${f.stillLongest} ms)`, f.longestFrame, 50);
  }
  for (const line of aims) console.log(line);
' "$figures" "$cli_ms" "$filled" "$runs"
