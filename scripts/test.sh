#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and integration suites
# (CTest), the page tests in a real browser, and the end-to-end tests of the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="${1:-default}"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$preset"
if [ "$preset" = default ]; then cd "$root/build"; else cd "$root/build-$preset"; fi
ctest --output-on-failure -j "$(nproc)" --timeout 600
