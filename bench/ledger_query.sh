#!/usr/bin/env bash
# Ledger searches and deep pages at 1,000,000 records (KESRA_BENCH_RECORDS sets another number)
# against plain SQLite; prints medians, 95th percentiles and ratios. Filling the two databases
# takes about three minutes on a busy machine; they are kept under the build folder for later runs.
set -euo pipefail
build=${1:-build}
KESRA_BENCH_RECORDS=${KESRA_BENCH_RECORDS:-1000000} "$build/bench/bench_ledger_query" "$build/bench-fixtures" "${@:2}"
