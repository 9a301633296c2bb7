#!/usr/bin/env bash
# What a run of protected screenshots, each review closed, leaves in Velamark's own process: its
# anonymous memory before, after the first review and after the last, for each build given, side
# by side in one private desktop session (tests/integration/session.sh) with an X server of the
# size asked. Run by hand, never by CI; benchmarks/README.md tells how to read it.
#
#   benchmarks/screenshot/review_memory.sh [VELAMARK...]      (default: build/velamark)
#
# Environment, with defaults: REVIEWS=30 SIZE=1920x1080
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VELAMARK_BUILD_DIR:-$root/build}

if [[ -z "${VELAMARK_BENCH_IN_SESSION:-}" ]]; then
  export VELAMARK_BENCH_IN_SESSION=1
  exec bash "$root/tests/integration/session.sh" bash "${BASH_SOURCE[0]}" "$@"
fi

builds=("$@")
[[ ${#builds[@]} -gt 0 ]] || builds=("$build/velamark")
bench=$build/benchmarks/velamark_review_memory_bench
app_id=it.velamark.desktopapp

for tool in "${builds[@]}" "$bench"; do
  [[ -x "$tool" ]] || { echo "review memory: missing $tool (build first)" >&2; exit 1; }
done

# shellcheck source=benchmarks/sign_in.sh
source "$root/benchmarks/sign_in.sh"
sign_in

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 "${SIZE:-1920x1080}x24" -nolisten tcp -noreset >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
read -r -t 10 display_number <&"$displayfd"
exec {displayfd}>&-
export DISPLAY=:$display_number
status=0
"$bench" "${REVIEWS:-30}" "${builds[@]}" || status=$?
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
