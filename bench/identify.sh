#!/usr/bin/env bash
# File identification against `file --mime-type` on 10,000 generated mixed files; prints the ratio.
set -euo pipefail
"${1:-build}/bench/bench_identify"
