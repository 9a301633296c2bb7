#!/usr/bin/env bash
# What each of the program's graphics and engine settings buys while a page is on screen.
#
# The program sets, unless the environment gives them: GDK_GL=disable (GTK's GL),
# WEBKIT_DISABLE_DMABUF_RENDERER=1 and WEBKIT_WEB_RENDER_DEVICE_FILE (the web views' pictures in
# shared memory, no GL in the program), JSC_numberOfGCMarkers=1 (one garbage-collector marker
# thread in the web process). Each variant gives one of them its engine's default instead; all
# run in one private desktop session, taking turns, in the first-run state (the settings window
# opens at start, so a page lives the whole time). Per variant and run:
#   shown_ms    start → settings page on screen (the program's own trace mark)
#   pss_kib     PSS of the process tree SETTLE_SECONDS after start
#   gl_libs     GL and LLVM libraries mapped in the program itself
#   switches    context switches of the tree over IDLE_SECONDS (perf, every thread)
# Usage: [RUNS=3 SETTLE_SECONDS=10 IDLE_SECONDS=30] bash benchmarks/startup/knobs.sh [VELAMARK]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VELAMARK_BUILD_DIR:-$root/build}

if [[ -z "${VELAMARK_BENCH_IN_SESSION:-}" ]]; then
  # perf is this benchmark's own need, not the tests'.
  needed=()
  command -v perf >/dev/null 2>&1 || needed+=(linux-perf)
  bash "$root/scripts/install.sh" test "${needed[@]}"
  export VELAMARK_BENCH_IN_SESSION=1
  exec bash "$root/tests/integration/session.sh" bash "${BASH_SOURCE[0]}" "$@"
fi

program=${1:-$build/velamark}
runs=${RUNS:-3}
settle=${SETTLE_SECONDS:-10}
idle=${IDLE_SECONDS:-30}
work=$(mktemp -d /tmp/velamark-knobs.XXXXXX)
app_pid=
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
[[ -x "$program" && -x "$build/benchmarks/velamark_tree_memory" ]] ||
  { echo "knobs: build first" >&2; exit 1; }
if ! perf stat -e context-switches true >/dev/null 2>&1; then
  [[ $(id -u) -eq 0 ]] && echo 1 >/proc/sys/kernel/perf_event_paranoid
fi

# Each variant: a name and the environment entries it starts with (the engines' defaults).
variants=(
  "as-shipped|"
  "gtk-gl-on|GDK_GL="
  "dmabuf-on|WEBKIT_DISABLE_DMABUF_RENDERER=0 WEBKIT_WEB_RENDER_DEVICE_FILE="
  "gc-markers-default|JSC_numberOfGCMarkers=$(($(nproc) > 7 ? 7 : $(nproc)))"
)

now() { echo $((${EPOCHREALTIME//[.,]/} * 1000)); }
tree() {
  local child
  echo "$1"
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do tree "$child"; done
}
stop() {
  local pids pid
  pids=$(tree "$app_pid")
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  for pid in $pids; do
    for _ in $(seq 250); do kill -0 "$pid" 2>/dev/null || continue 2; sleep 0.02; done
    kill -9 "$pid" 2>/dev/null || true
  done
  app_pid=
}

results=$work/results
for ((run = 1; run <= runs; run++)); do
  for variant in "${variants[@]}"; do
    name=${variant%%|*}
    settings=${variant#*|}
    rm -rf "${XDG_CONFIG_HOME:?}/it.velamark.desktopapp" "${XDG_DATA_HOME:?}/it.velamark.desktopapp"
    trace=$work/trace.$name.$run
    : >"$trace"
    started=$(now)
    # shellcheck disable=SC2086  # the variant's entries are words
    env $settings VELAMARK_STARTUP_TRACE="$trace" "$program" >>"$work/program.log" 2>&1 &
    app_pid=$!
    shown=NA
    for _ in $(seq 1000); do
      line=$(grep -m1 '^shown settings ' "$trace" || true)
      [[ -n "$line" ]] && { shown=$(((${line##* } - started) / 1000000)); break; }
      sleep 0.02
    done
    sleep "$settle"
    pss=$("$build/benchmarks/velamark_tree_memory" "$app_pid" | awk '/^pss_kib/ {print $2}')
    gl=$(grep -cE 'libLLVM|libGLX_mesa|libEGL_mesa|dri/' "/proc/$app_pid/maps" || true)
    timeout -s INT "$idle" perf stat -e context-switches -x, -o "$work/perf" \
      -p "$(tree "$app_pid" | paste -sd,)" >/dev/null 2>&1 || true
    switches=$(awk -F, '$3 == "context-switches" {
      print ($1 ~ /^[0-9]+$/ ? $1 : $1 == "<not counted>" ? 0 : "NA") }' "$work/perf")
    echo "$name $shown $pss $gl $switches" | tee -a "$results"
    stop
  done
done

echo
echo "medians over $runs runs (settle ${settle} s, idle ${idle} s):"
printf '%-20s %10s %12s %8s %10s\n' variant shown_ms pss_MiB gl_maps switches
median() { sort -n | awk '{v[NR] = $1} END {print NR ? v[int((NR + 1) / 2)] : "NA"}'; }
for variant in "${variants[@]}"; do
  name=${variant%%|*}
  col() { awk -v n="$name" -v c="$1" '$1 == n && $c != "NA" {print $c}' "$results" | median; }
  pss=$(col 3)
  printf '%-20s %10s %12s %8s %10s\n' "$name" "$(col 2)" \
    "$([[ $pss == NA ]] && echo NA || awk -v k="$pss" 'BEGIN {printf "%.1f", k / 1024}')" \
    "$(col 4)" "$(col 5)"
done
