#!/usr/bin/env bash
# The extract job against `7zz x` with its default threads on the AES-256 ZIPs of the two benchmark
# corpora (kept under the build folder), interleaved; prints wall-time ratios, files per second and
# our peak memory. KESRA_BENCH_SCALE=0.25 makes a quick run, KESRA_BENCH_SINGLE=1 adds 7zz -mmt=1.
set -euo pipefail
build=${1:-build}
"$build/bench/bench_extract" "$build/bench-fixtures" "${@:2}"
