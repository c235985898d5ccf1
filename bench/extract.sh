#!/usr/bin/env bash
# The extract job against `7zz x` (single-threaded and with its default threads) on the AES-256
# ZIPs of the two benchmark corpora, interleaved; prints wall-time ratios, files per second and our
# peak memory. KESRA_BENCH_SCALE=0.25 makes a quick run.
set -euo pipefail
"${1:-build}/bench/bench_extract"
