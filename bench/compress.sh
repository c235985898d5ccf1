#!/usr/bin/env bash
# The compress job (verification on) against `7zz a`, and its read-back against `7zz t`, each with
# 7zz single-threaded and with its default threads, on about 1 GiB of text and random files and on
# 20,000 small files; prints time, size and memory ratios. KESRA_BENCH_SCALE=0.25 makes a quick run.
set -euo pipefail
"${1:-build}/bench/bench_compress"
