#!/usr/bin/env bash
# The ledger page and search commands through the command rig at 100,000 records against the
# core's query alone on the same ledger; prints medians, 95th percentiles and their ratios.
set -euo pipefail
"${1:-build}/bench/bench_ledger_views"
