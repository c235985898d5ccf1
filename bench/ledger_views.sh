#!/usr/bin/env bash
# The ledger page and search commands through the command rig at 100,000 records against the
# core's query alone on the same ledger; prints medians, 95th percentiles and their ratios. The
# filled ledger is kept in the build folder's bench-fixtures for later runs.
set -euo pipefail
build=${1:-build}
"$build/bench/bench_ledger_views" "$build/bench-fixtures"
