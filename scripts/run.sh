#!/usr/bin/env bash
# Installs what Velamark needs, builds it and starts it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install.sh" run
# The program alone: the tests and benchmarks need what only the test command installs.
bash "$root/scripts/build.sh" -DVELAMARK_TESTS=OFF -DVELAMARK_BENCHMARKS=OFF
exec "${VELAMARK_BUILD_DIR:-$root/build}/velamark" "$@"
