#!/usr/bin/env bash
# Protecting a 100 MiB PDF, ours with verification against qpdf --encrypt u o 256; prints the time
# ratio and peak memory. KESRA_BENCH_SCALE=0.1 makes a quick run.
set -euo pipefail
"${1:-build}/bench/bench_pdf_protect"
