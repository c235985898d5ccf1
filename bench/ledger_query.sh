#!/usr/bin/env bash
# Ledger searches and deep pages at 100,000 records (KESRA_BENCH_RECORDS sets another number)
# against plain SQLite; prints medians, 95th percentiles and ratios. The filled databases are kept
# under the build folder for the next run.
set -euo pipefail
build=${1:-build}
"$build/bench/bench_ledger_query" "$build/bench-fixtures"
