#!/usr/bin/env bash
# The extract job against `7zz x -mmt=1` on LZMA2 7z archives of the two benchmark corpora, plain
# and encrypted, and on a one-file encrypted archive (the key stretching); prints wall-time ratios
# and our peak memory. KESRA_BENCH_SCALE=0.25 makes a quick run.
set -euo pipefail
build=${1:-build}
"$build/bench/bench_extract_7z" "$build/bench-fixtures" "${@:2}"
