#!/usr/bin/env bash
# Installs what Velamark needs, builds it and starts it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install.sh"
bash "$root/scripts/build.sh"
exec "${VELAMARK_BUILD_DIR:-$root/build}/velamark" "$@"
