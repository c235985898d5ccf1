#!/usr/bin/env bash
# The compress job (verification on) against `7zz a`, and its read-back against `7zz t`, with 7zz's
# default threads, on about 1 GiB of text and random files and on 20,000 small files (kept under
# the build folder); prints time, size and memory ratios. KESRA_BENCH_SCALE=0.25 makes a quick run,
# KESRA_BENCH_SINGLE=1 adds 7zz single-threaded.
set -euo pipefail
build=${1:-build}
"$build/bench/bench_compress" "$build/bench-fixtures" "${@:2}"
