#!/usr/bin/env bash
# PBKDF2 with HMAC-SHA1 and HMAC-SHA256 against OpenSSL's own; prints iterations per second and ratios.
set -euo pipefail
"${1:-build}/bench/bench_pbkdf2"
