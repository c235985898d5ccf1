#!/usr/bin/env bash
# The 7z reader's PPMd decoding against `7zz t -mmt=1` at two orders and model sizes; prints the
# best times and their ratios. KESRA_BENCH_SCALE=0.25 makes a quick run.
set -euo pipefail
build=${1:-build}
"$build/bench/bench_ppmd_7z" "$build/bench-fixtures" "${@:2}"
