#!/usr/bin/env bash
# The ledger codec against plain SQLite (100,000 inserts and indexed reads, five rounds each);
# prints the ratios.
set -euo pipefail
"${1:-build}/bench/bench_ledger_codec"
