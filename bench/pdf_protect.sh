#!/usr/bin/env bash
# Protecting a 100 MiB PDF, ours with verification against qpdf --encrypt u o 256, taking turns three
# times; prints each run, the median time ratio and the peak memory beside their aims.
# KESRA_BENCH_SCALE=0.1 makes a quick run, KESRA_BENCH_RUNS another number of runs.
set -euo pipefail
"${1:-build}/bench/bench_pdf_protect"
