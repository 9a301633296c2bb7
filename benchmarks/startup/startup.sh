#!/usr/bin/env bash
# Start-up and idle cost of the program under a private X server, session bus and keyring
# (tests/integration/session.sh), with a stand-in tray host on the bus.
#
#   benchmarks/startup/startup.sh [PROGRAM [ARGS...]]     (default: build/velamark)
#
# Reports, over RUNS starts (default 5): the time from launch to the tray icon registered with
# the tray host, and to the toast window's page loaded (median and worst). Then, for one run
# left alone: the proportional set size (PSS) of the whole process tree after SETTLE_SECONDS
# (default 10), and the CPU time, context switches and wake-ups of the tree over IDLE_SECONDS
# (default 120). Targets: tray 100 ms, toast page 400 ms, no wake-up while idle, PSS 120 MiB.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VELAMARK_BUILD_DIR:-$root/build}

if [[ -z "${VELAMARK_BENCH_IN_SESSION:-}" ]]; then
  export VELAMARK_BENCH_IN_SESSION=1
  exec bash "$root/tests/integration/session.sh" bash "${BASH_SOURCE[0]}" "$@"
fi

program=("$@")
((${#program[@]})) || program=("$build/velamark")
runs=${RUNS:-5}
settle=${SETTLE_SECONDS:-10}
idle=${IDLE_SECONDS:-120}
work=$(mktemp -d /tmp/velamark-bench.XXXXXX)
watcher_pid=
app_pid=
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [[ -n "$watcher_pid" ]] && kill "$watcher_pid" 2>/dev/null && wait "$watcher_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$build/benchmarks/velamark_tray_watcher" >"$work/watcher.log" &
watcher_pid=$!
for _ in $(seq 100); do grep -q ready "$work/watcher.log" && break; sleep 0.05; done
grep -q ready "$work/watcher.log" || { echo "startup: the tray host did not start" >&2; exit 1; }

# The value of MARK in FILE ("WHAT NAME NANOSECONDS" lines), waiting up to 10 s for it.
wait_mark() {
  local file=$1 pattern=$2 value=
  for _ in $(seq 200); do
    value=$(grep -m1 -E "$pattern" "$file" 2>/dev/null | awk '{print $NF}') || true
    [[ -n "$value" ]] && break
    sleep 0.05
  done
  echo "$value"
}

# Every process of the tree rooted at PID.
tree() {
  local pid=$1 child
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do tree "$child"; done
}

tray_ms=() toast_ms=()
for run in $(seq "$runs"); do
  trace="$work/trace.$run"
  : >"$trace"
  registered_before=$(grep -c registered "$work/watcher.log" || true)
  start=$(date +%s%N)
  VELAMARK_STARTUP_TRACE="$trace" "${program[@]}" &
  app_pid=$!
  tray=
  for _ in $(seq 200); do
    if (($(grep -c registered "$work/watcher.log" || true) > registered_before)); then
      tray=$(grep registered "$work/watcher.log" | tail -1 | awk '{print $2}')
      break
    fi
    sleep 0.02
  done
  toast=$(wait_mark "$trace" '^page toast ')
  [[ -n "$tray" ]] && tray_ms+=($(((tray - start) / 1000000))) || tray_ms+=(NA)
  [[ -n "$toast" ]] && toast_ms+=($(((toast - start) / 1000000))) || toast_ms+=(NA)
  if ((run < runs)); then
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    app_pid=
  fi
done

summary() {
  local name=$1 target=$2
  shift 2
  local sorted
  sorted=$(printf '%s\n' "$@" | sort -n)
  if grep -q NA <<<"$sorted"; then
    printf '%-26s never seen in some runs (%s)\n' "$name" "$*"
    return
  fi
  local median worst
  median=$(sed -n "$(((${#} + 1) / 2))p" <<<"$sorted")
  worst=$(tail -1 <<<"$sorted")
  local verdict=ok
  ((worst <= target)) || verdict="over the ${target} ms target"
  printf '%-26s median %5d ms, worst %5d ms (runs: %s) %s\n' "$name" "$median" "$worst" "$*" \
    "$verdict"
}

echo "program: ${program[*]}"
summary "tray icon registered" 100 "${tray_ms[@]}"
summary "toast page loaded" 400 "${toast_ms[@]}"

sleep "$settle"
pids=$(tree "$app_pid")
pss_kib=0
for pid in $pids; do
  kib=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
  pss_kib=$((pss_kib + ${kib:-0}))
  printf '  %-8s %-24s %7d KiB\n' "$pid" "$(cat "/proc/$pid/comm")" "${kib:-0}"
done
pss_verdict=ok
((pss_kib <= 120 * 1024)) || pss_verdict="over the 120 MiB target"
printf '%-26s %d MiB after %d s %s\n' "idle PSS of the tree" $((pss_kib / 1024)) "$settle" \
  "$pss_verdict"

# CPU ticks of the tree, and the context switches of each of its threads ("TID COUNT" lines).
# Threads come and go (worker pools shrink when idle): switches are counted only for threads
# seen at both ends, and for threads born in between from zero.
ticks() {
  local sum=0 pid
  for pid in $pids; do
    [[ -r /proc/$pid/stat ]] && sum=$((sum + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$sum"
}
switches() {
  local pid task
  for pid in $pids; do
    for task in /proc/"$pid"/task/*; do
      awk -v t="${task##*/}" '/ctxt_switches/ {s += $2} END {print t, s + 0}' \
        "$task/status" 2>/dev/null || true
    done
  done
}
ticks0=$(ticks)
switches >"$work/switches.0"
sleep "$idle"
pids=$(tree "$app_pid")
ticks1=$(ticks)
switches >"$work/switches.1"
hz=$(getconf CLK_TCK)
cpu_ms=$(((ticks1 - ticks0) * 1000 / hz))
switches=$(awk 'NR == FNR {before[$1] = $2; next} {s += $2 - ($1 in before ? before[$1] : 0)}
  END {print s + 0}' "$work/switches.0" "$work/switches.1")
wake_verdict=ok
((switches == 0)) || wake_verdict="$(awk -v s="$switches" -v t="$idle" \
  'BEGIN {printf "%.2f wake-ups a second", s / t}')"
printf '%-26s %d ms CPU, %d context switches over %d s: %s\n' "idle activity" "$cpu_ms" \
  "$switches" "$idle" "$wake_verdict"
