#!/usr/bin/env bash
# What repeated show → release cycles leave in Velamark's memory, for one or more builds, each in
# a fresh process, one after the other in one private desktop session
# (tests/integration/session.sh) with the start-up benchmark's helpers. Run by hand, never by
# CI; benchmarks/README.md tells how to read it.
#
#   benchmarks/startup/cycles.sh [VELAMARK...]      (default: build/velamark)
#
# Each build starts signed in with its pages' release delay shortened to RELEASE_MS
# (VELAMARK_PAGE_RELEASE_MS), then CYCLES times: text on the clipboard, the protect shortcut, the
# toast on screen and hidden again, the pages released (no process of the program's tree but the
# program itself is left), and half a second later the program's PSS, RSS and anonymous memory
# and the tree's PSS. The summary gives each figure after the first and the last cycle and its
# slope per cycle (least squares over the cycles after the first, which loads what then stays),
# and the median time from the shortcut to the toast on screen, to its page helper started (or
# its page module loaded, in a build that had one) and to its page loaded.
#
# Environment, with defaults: CYCLES=100 RELEASE_MS=1000 SAMPLES=FILE (keeps the samples)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VELAMARK_BUILD_DIR:-$root/build}

if [[ -z "${VELAMARK_BENCH_IN_SESSION:-}" ]]; then
  export VELAMARK_BENCH_IN_SESSION=1
  exec bash "$root/tests/integration/session.sh" bash "${BASH_SOURCE[0]}" "$@"
fi

builds=("$@")
((${#builds[@]})) || builds=("$build/velamark")
cycles=${CYCLES:-100}
release_ms=${RELEASE_MS:-1000}

app_id=it.velamark.desktopapp
clip_text="Mario Rossi abita a Torino"
work=$(mktemp -d /tmp/velamark-cycles.XXXXXX)
samples=${SAMPLES:-$work/samples}
: >"$samples"
helpers=()
app_pid=
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for tool in "${builds[@]}" "$build/tests/tools/fake_service" \
  "$build/benchmarks/velamark_tray_watcher" "$build/benchmarks/velamark_window_watcher" \
  "$build/benchmarks/velamark_tree_memory"; do
  [[ -x "$tool" ]] || { echo "cycles: missing $tool (build first)" >&2; exit 1; }
done

bench_name=cycles
# shellcheck source=benchmarks/startup/steps.sh
source "$root/benchmarks/startup/steps.sh"
start_helpers
sign_in

# A field of /proc/PID/status or smaps_rollup, in KiB.
kib() {  # FILE KEY
  awk -v key="$2:" '$1 == key {print $2; exit}' "$1"
}

# True once the program is alone: its pages' processes have ended.
released() {
  [[ -z "$(ps -o pid= --ppid "$app_pid" 2>/dev/null)" ]]
}

# The ms from the last shortcut to the first mark of the trace matching PATTERN after it, or NA.
since_press() {  # PATTERN
  awk -v pattern="$1" -v pressed="$pressed_at" '
    $0 ~ pattern && $NF > pressed { printf "%d", ($NF - pressed) / 1000000; found = 1; exit }
    END { if (!found) printf "NA" }' "$trace"
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors"
began=$SECONDS
starts=0
for velamark in "${builds[@]}"; do
  trace=$work/trace.$((++starts))
  : >"$trace"
  before=$(count_lines "$work/tray.log" '^registered ')
  VELAMARK_STARTUP_TRACE=$trace VELAMARK_PAGE_RELEASE_MS=$release_ms "$velamark" \
    >>"$work/programs.log" 2>&1 &
  app_pid=$!
  if ! nth_line "$work/tray.log" '^registered ' $((before + 1)) 30 >/dev/null; then
    echo "cycles: $velamark showed no tray icon" >&2
    stop
    continue
  fi
  sleep 2
  for cycle in $(seq "$cycles"); do
    toast wait
    engine_ms=$(since_press '^(helper started|module loaded) ')
    page_ms=$(since_press '^page toast ')
    end=$((SECONDS + 30))
    until released; do
      ((SECONDS <= end)) || { echo "cycles: $velamark cycle $cycle: pages not released" >&2; break; }
      sleep 0.05
    done
    sleep 0.5
    tree_pss=$("$build/benchmarks/velamark_tree_memory" "$app_pid" | awk '/^pss_kib/ {print $2}')
    echo "$velamark $cycle $toast_ms $(kib "/proc/$app_pid/smaps_rollup" Pss)" \
      "$(kib "/proc/$app_pid/status" VmRSS) $(kib "/proc/$app_pid/status" RssAnon) $tree_pss" \
      "$engine_ms $page_ms" >>"$samples"
    ((cycle % 10)) || echo "  $(tail -1 "$samples")"
  done
  stop
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); took $((SECONDS - began)) s"
echo
python3 - "$samples" <<'PY'
import statistics, sys
from collections import defaultdict
# build: [cycle, toast_ms, program_pss, program_rss, program_anon, tree_pss, engine_ms, page_ms]
rows = defaultdict(list)
for line in open(sys.argv[1]):
    build, *fields = line.split()
    rows[build].append([None if v == "NA" else float(v) for v in fields])
names = ["program PSS", "program RSS", "program RssAnon", "tree PSS"]
print("After each show -> release cycle (KiB); slope: least squares over cycles 2..N")
for build, samples in rows.items():
    def median_ms(index):
        seen = [s[index] for s in samples if len(s) > index and s[index] is not None]
        return f"{statistics.median(seen):.0f} ms" if seen else "never seen"
    print(f"{build}: {len(samples)} cycles; from the shortcut, medians: toast on screen "
          f"{median_ms(1)}, page helper started (or module loaded) {median_ms(6)}, "
          f"toast page loaded {median_ms(7)}")
    later = [s for s in samples if s[0] > 1]
    for index, name in enumerate(names, start=2):
        points = [(s[0], s[index]) for s in later if s[index] is not None]
        slope = statistics.linear_regression(*zip(*points)).slope if len(points) > 1 else float("nan")
        first, last = samples[0][index], samples[-1][index]
        print(f"  {name:16} first {first:8.0f}  last {last:8.0f}  last - first {last - first:7.0f}"
              f"  slope {slope:7.2f} KiB/cycle")
PY
[[ -n "${SAMPLES:-}" ]] && echo "samples kept in $samples"
exit 0
