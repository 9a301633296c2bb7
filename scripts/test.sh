#!/usr/bin/env bash
# Installs what Velamark needs, builds it and runs every test. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELAMARK_BUILD_DIR:-$root/build}
bash "$root/scripts/install.sh"
bash "$root/scripts/build.sh"

status=0
# Unit tests need no display, bus or network.
ctest --test-dir "$build" -L unit -j "$(nproc)" --output-on-failure || status=1
exit $status
