#!/usr/bin/env bash
# The ledger view's memory as rows accumulate, in Chromium over the page-test build
# (ledger_rows_memory.js).
set -euo pipefail
node "$(dirname "$0")/ledger_rows_memory.js" "$PWD/${1:-build}/app/frontend/dist-pagetest"
