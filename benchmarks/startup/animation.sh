#!/usr/bin/env bash
# The tray animation's CPU cost (benchmarks/startup/tray_animation.cpp) under a private X server
# and session bus, first with a stand-in StatusNotifier host, then in an X11 tray (the test
# suite's own tray program).   benchmarks/startup/animation.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VELAMARK_BUILD_DIR:-$root/build}

if [[ -z "${VELAMARK_BENCH_IN_SESSION:-}" ]]; then
  export VELAMARK_BENCH_IN_SESSION=1
  exec bash "$root/tests/integration/session.sh" bash "${BASH_SOURCE[0]}" "$@"
fi

seconds=${1:-10}
host_pid=
trap '[[ -n "$host_pid" ]] && kill "$host_pid" 2>/dev/null; true' EXIT

# Starts a host and waits for its "ready" line.
start_host() {
  local log
  log=$(mktemp)
  "$@" >"$log" &
  host_pid=$!
  for _ in $(seq 100); do grep -q ready "$log" && break; sleep 0.05; done
  grep -q ready "$log" || { echo "animation: the tray host did not start" >&2; exit 1; }
  rm -f "$log"
}

start_host "$build/benchmarks/velamark_tray_watcher"
echo -n "StatusNotifier host: "
"$build/benchmarks/velamark_tray_animation" "$seconds"
kill "$host_pid"
wait "$host_pid" 2>/dev/null || true

start_host "$build/tests/integration/shell/x11_tray" 0x202020
echo -n "X11 tray:            "
"$build/benchmarks/velamark_tray_animation" "$seconds"
