#!/usr/bin/env bash
# Ledger searches and deep pages at 100,000 records against plain SQLite; prints medians, 95th
# percentiles and ratios.
set -euo pipefail
"${1:-build}/bench/bench_ledger_query"
