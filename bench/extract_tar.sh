#!/usr/bin/env bash
# The tar and compressed-stream source against `bsdtar -xf` and GNU `tar -xf` on .tar.gz, .tar.xz and
# .tar.zst of the two benchmark corpora, interleaved; prints wall-time ratios and our peak memory.
# KESRA_BENCH_SCALE=0.25 makes a quick run.
set -euo pipefail
build=${1:-build}
"$build/bench/bench_extract_tar" "$build/bench-fixtures" "${@:2}"
