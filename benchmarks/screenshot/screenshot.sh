#!/usr/bin/env bash
# The protected screenshot, from releasing the mouse at the end of the selection to the protected
# picture drawn in the review window, beside another program's whole full-screen capture to the
# clipboard (`flameshot full -c` by default), in one private desktop session
# (tests/integration/session.sh) with an X server of each size. Run by hand, never by CI;
# benchmarks/README.md tells how to read it.
#
#   benchmarks/screenshot/screenshot.sh [VELAMARK]      (default: build/velamark)
#
# Environment, with defaults: RUNS=7 SIZES="1920x1080 2880x1800" OTHER="flameshot full -c"
# OTHER_PACKAGE=  (the Debian package of OTHER's program, installed when it is missing; its
# program's name by default) COMPOSITOR=  (a compositor command to run on each X server, such
# as "xcompmgr")
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VELAMARK_BUILD_DIR:-$root/build}

if [[ -z "${VELAMARK_BENCH_IN_SESSION:-}" ]]; then
  # The program compared with is this benchmark's own need, not the tests'.
  read -r other_program _ <<<"${OTHER:-flameshot full -c}"
  needed=()
  command -v "$other_program" >/dev/null 2>&1 || needed+=("${OTHER_PACKAGE:-$other_program}")
  bash "$root/scripts/install.sh" test "${needed[@]}"
  export VELAMARK_BENCH_IN_SESSION=1
  exec bash "$root/tests/integration/session.sh" bash "${BASH_SOURCE[0]}" "$@"
fi

velamark=${1:-$build/velamark}
runs=${RUNS:-7}
sizes=${SIZES:-1920x1080 2880x1800}
read -r -a other <<<"${OTHER:-flameshot full -c}"
bench=$build/benchmarks/velamark_screenshot_bench
app_id=it.velamark.desktopapp

for tool in "$velamark" "$bench" "$(command -v "${other[0]}" || true)"; do
  [[ -x "$tool" ]] || { echo "screenshot: missing ${tool:-${other[0]}} (build first)" >&2; exit 1; }
done

# shellcheck source=benchmarks/sign_in.sh
source "$root/benchmarks/sign_in.sh"
sign_in

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
server=
compositor=
stop_server() {
  [[ -n "$compositor" ]] && { kill "$compositor" 2>/dev/null || true; wait "$compositor" 2>/dev/null || true; }
  [[ -n "$server" ]] && { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
  server= compositor=
}
trap stop_server EXIT
status=0
for size in $sizes; do
  exec {displayfd}<> <(:)
  Xvfb -displayfd "$displayfd" -screen 0 "${size}x24" -nolisten tcp -noreset >/dev/null 2>&1 &
  server=$!
  read -r -t 10 display_number <&"$displayfd"
  exec {displayfd}>&-
  export DISPLAY=:$display_number
  if [[ -n "${COMPOSITOR:-}" ]]; then
    $COMPOSITOR >/dev/null 2>&1 &
    compositor=$!
  fi
  "$bench" "$velamark" "$runs" "${other[@]}" || status=$?
  stop_server
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
