#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test.
# --sanitize runs the same suite built with AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
mode=()
dir=build
if [ "${1:-}" = "--sanitize" ]; then mode=(--sanitize); dir=build-sanitize; fi
scripts/build.sh "${mode[@]}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
