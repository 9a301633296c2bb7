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

# The pages: helper tests under node's test runner and browser tests in headless Chromium.
if [[ -f "$root/web/package.json" ]]; then
  (cd "$root/web" && npm test --silent) || status=1
fi

# Integration tests run inside a private desktop session (Xvfb, session bus, keyring).
if ctest --test-dir "$build" -L integration -N | grep -q "Total Tests: [1-9]"; then
  bash "$root/tests/integration/session.sh" \
    ctest --test-dir "$build" -L integration -j 4 --output-on-failure || status=1
fi
exit $status
