#!/usr/bin/env bash
# The protect shortcut's first press after start beside the later ones, from the key press to the
# request at the service, for one or more builds of Velamark side by side, in one private desktop
# session (tests/integration/session.sh). Run by hand, never by CI; see benchmarks/README.md.
#
#   benchmarks/first_action/first_action.sh [VELAMARK...]     (default: build/velamark)
#
# Environment, with defaults: RUNS=5 LATER=3
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VELAMARK_BUILD_DIR:-$root/build}

if [[ -z "${VELAMARK_BENCH_IN_SESSION:-}" ]]; then
  export VELAMARK_BENCH_IN_SESSION=1
  exec bash "$root/tests/integration/session.sh" bash "${BASH_SOURCE[0]}" "$@"
fi

programs=("$@")
[[ ${#programs[@]} -gt 0 ]] || programs=("$build/velamark")
bench=$build/benchmarks/velamark_first_action_bench
app_id=it.velamark.desktopapp
for tool in "${programs[@]}" "$bench" "$(command -v xclip || true)"; do
  [[ -x "$tool" ]] || { echo "first action: missing ${tool:-xclip} (build first; install it)" >&2; exit 1; }
done

# shellcheck source=benchmarks/sign_in.sh
source "$root/benchmarks/sign_in.sh"
sign_in

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
"$bench" "${RUNS:-5}" "${LATER:-3}" "${programs[@]}" || status=$?
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
