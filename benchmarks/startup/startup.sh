#!/usr/bin/env bash
# Start-up, memory and idle cost of Velamark side by side with another tray program (flameshot
# by default), both started the same way in the same private desktop session
# (tests/integration/session.sh: Xvfb, session bus, unlocked keyring) with a stand-in tray host.
# Run by hand, never by CI; benchmarks/README.md tells how to read it.
#
#   benchmarks/startup/startup.sh [VELAMARK [ARGS...]]      (default: build/velamark)
#
# Two states: "signed-in" (a session in the keyring, onboarding done: no window at start; the
# other program has its configuration from an earlier start) and "first-run" (no session, no
# settings: the settings window opens; the other program without its configuration).
#
# Start-up runs (RUNS counted starts of each program in each state, after one warm-up start;
# the programs take turns): start → tray icon registered; first run: start → settings page on
# screen; signed-in: after TOAST_DELAY_SECONDS the protect shortcut with text on the clipboard
# → toast on screen, against the local fake service answering at once, then the settings entry
# of the tray menu → settings on screen (the other program: its settings window mapped).
#
# Idle runs (IDLE_RUNS of each program in each state): PSS and distinct pages of the process
# tree SETTLE_SECONDS after start, then context switches and CPU time of the tree over
# IDLE_SECONDS (perf, every thread counted, short-lived ones too). Velamark signed in then goes
# on: a toast, HIDDEN_SECONDS after it hid the memory again and a second toast, and
# RELEASE_SECONDS after that one hid the settings window from the tray menu.
#
# Every figure is reported as its median over the runs. Environment, with defaults:
#   RUNS=5 TOAST_DELAY_SECONDS=2 IDLE_RUNS=1 SETTLE_SECONDS=10 IDLE_SECONDS=120
#   HIDDEN_SECONDS=90 RELEASE_SECONDS=60 STATES="signed-in first-run" IDLE_STATES=$STATES
#   OTHER=flameshot OTHER_SETTINGS_ITEM=Configuration OTHER_SETTINGS_TITLE=Configuration
#     (OTHER may be the path of another Velamark build, named velamark: it is then measured
#     with Velamark's own steps and marks, toasts included, beside the first)
#   OTHER_PACKAGE=NAME   the Debian package installed when OTHER is missing (default: OTHER)
#   RESULTS=FILE   keeps the samples ("FIGURE PROGRAM STATE VALUE" lines) in FILE
#   MENU_OPEN_MS=N  the tray menu is opened (as a tray host does when the icon is clicked) N ms
#     before its settings entry is clicked, the time a user's pointer takes to reach the entry;
#     0 (the default) clicks the entry with no menu opened. Settings is timed from the click.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VELAMARK_BUILD_DIR:-$root/build}

if [[ -z "${VELAMARK_BENCH_IN_SESSION:-}" ]]; then
  # The program compared with and perf are this benchmark's own needs, not the tests'.
  other_program=${OTHER:-flameshot}
  needed=()
  command -v "$other_program" >/dev/null 2>&1 || needed+=("${OTHER_PACKAGE:-$other_program}")
  command -v perf >/dev/null 2>&1 || needed+=(linux-perf)
  bash "$root/scripts/install.sh" test "${needed[@]}"
  export VELAMARK_BENCH_IN_SESSION=1
  exec bash "$root/tests/integration/session.sh" bash "${BASH_SOURCE[0]}" "$@"
fi

velamark=("$@")
((${#velamark[@]})) || velamark=("$build/velamark")
runs=${RUNS:-5}
toast_delay=${TOAST_DELAY_SECONDS:-2}
idle_runs=${IDLE_RUNS:-1}
settle=${SETTLE_SECONDS:-10}
idle=${IDLE_SECONDS:-120}
hidden=${HIDDEN_SECONDS:-90}
release=${RELEASE_SECONDS:-60}
menu_open_ms=${MENU_OPEN_MS:-0}
states=${STATES:-signed-in first-run}
idle_states=${IDLE_STATES:-$states}
other=${OTHER:-flameshot}
other_settings_item=${OTHER_SETTINGS_ITEM:-Configuration}
other_settings_title=${OTHER_SETTINGS_TITLE:-Configuration}
other_is_velamark=
[[ $other == */velamark ]] && other_is_velamark=1
# True for Velamark and for another build of it given as OTHER.
is_velamark() { [[ $1 == velamark || ($1 == "$other" && -n "$other_is_velamark") ]]; }

app_id=it.velamark.desktopapp
clip_text="Mario Rossi abita a Torino"
work=$(mktemp -d /tmp/velamark-bench.XXXXXX)
results=${RESULTS:-$work/results}
: >"$results"
helpers=()
app_pid=
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for tool in "${velamark[0]}" "$(command -v "$other" || true)" "$build/tests/tools/fake_service" \
  "$build/benchmarks/velamark_tray_watcher" "$build/benchmarks/velamark_window_watcher" \
  "$build/benchmarks/velamark_tree_memory"; do
  [[ -x "$tool" ]] || { echo "startup: missing ${tool:-$other} (build first; install $other)" >&2; exit 1; }
done
# perf counts the context switches; as root it may lower the kernel's guard if it has to.
if ! perf stat -e context-switches true >/dev/null 2>&1; then
  [[ $(id -u) -eq 0 ]] && echo 1 >/proc/sys/kernel/perf_event_paranoid
  perf stat -e context-switches true >/dev/null 2>&1 ||
    { echo "startup: perf cannot count context switches here" >&2; exit 1; }
fi

record() { echo "$1 $2 $3 $4" >>"$results"; }

bench_name=startup
# shellcheck source=benchmarks/startup/steps.sh
source "$root/benchmarks/startup/steps.sh"
start_helpers

prepare() {  # PROGRAM STATE
  if is_velamark "$1"; then
    rm -rf "${XDG_CONFIG_HOME:?}/$app_id" "${XDG_DATA_HOME:?}/$app_id"
    secret-tool clear service "$app_id" account session_v2 2>/dev/null || true
    [[ $2 == signed-in ]] || return 0
    sign_in
  elif [[ $2 == first-run ]]; then
    rm -rf "${XDG_CONFIG_HOME:?}/$other"
  fi
}

# Starts PROGRAM (its start time in `started`, its trace in `trace`) and waits for its tray icon.
start() {  # PROGRAM
  local before
  trace=$work/trace.$((++starts))
  : >"$trace"
  before=$(count_lines "$work/tray.log" '^registered ')
  started=$(now)
  if [[ $1 == velamark ]]; then
    VELAMARK_STARTUP_TRACE=$trace "${velamark[@]}" >>"$work/programs.log" 2>&1 &
  elif is_velamark "$1"; then
    VELAMARK_STARTUP_TRACE=$trace "$other" >>"$work/programs.log" 2>&1 &
  else
    "$other" >>"$work/programs.log" 2>&1 &
  fi
  app_pid=$!
  # "registered NANOSECONDS SERVICE PATH"
  tray_at=$(nth_line "$work/tray.log" '^registered ' $((before + 1)) 30 | awk '{print $2}') ||
    tray_at=
}

# Clicks the settings entry of the tray menu; the ms to the settings on screen, or NA.
settings() {  # PROGRAM
  local before answer clicked shown
  if ((menu_open_ms > 0)); then
    answer=$(tray_command open)
    [[ $answer == opened* ]] || { echo "startup: $answer" >&2; echo NA; return; }
    sleep_until $(($(awk '{print $2}' <<<"$answer") + menu_open_ms * 1000000))
  fi
  if is_velamark "$1"; then
    before=$(count_lines "$trace" '^shown settings ')
    answer=$(tray_command "click Impostazioni…")
  else
    before=$(count_lines "$work/windows.log" "^mapped .* $other_settings_title\$")
    answer=$(tray_command "click $other_settings_item")
  fi
  [[ $answer == clicked* ]] || { echo "startup: $answer" >&2; echo NA; return; }
  clicked=$(awk '{print $2}' <<<"$answer")
  if is_velamark "$1"; then
    shown=$(next_time "$trace" '^shown settings ' "$before") || { echo NA; return; }
  else
    shown=$(nth_line "$work/windows.log" "^mapped .* $other_settings_title\$" $((before + 1)) |
      awk '{print $2}') || { echo NA; return; }
  fi
  ms "$clicked" "$shown"
}

# Memory of the running program's tree, recorded under SUFFIX.
memory() {  # PROGRAM STATE SUFFIX
  local report ours all
  report=$("$build/benchmarks/velamark_tree_memory" "$app_pid")
  record "pss_$3" "$1" "$2" "$(awk '/^pss_kib/ {print $2}' <<<"$report")"
  record "distinct_$3" "$1" "$2" "$(awk '/^distinct_kib/ {print ($2 == "unknown" ? "NA" : $2)}' \
    <<<"$report")"
  # Web processes of other programs share pages with ours and lower our PSS.
  ours=$(grep -c 'WebKit' <<<"$report" || true)
  all=$(pgrep -c WebKit || true)
  record others_webkit "$1" "$2" $((all - ours))
  echo "  $1 $2 memory ($3): $(awk '/^process/ {printf "%s=%d KiB ", $3, $4}' <<<"$report")"
}

# Context switches and CPU time of the whole tree, every thread counted (also those that come
# and go), over IDLE_SECONDS.
idle_activity() {  # PROGRAM STATE
  local pids
  pids=$(tree "$app_pid" | paste -sd,)
  timeout -s INT "$idle" perf stat -e context-switches,task-clock -x, -o "$work/perf" \
    -p "$pids" >/dev/null 2>&1 || true
  # A counter of a tree that never ran in that time reads "<not counted>": nothing happened.
  record switches "$1" "$2" "$(perf_value context-switches)"
  record cpu_ms "$1" "$2" "$(perf_value task-clock)"
}
perf_value() {  # EVENT
  awk -F, -v event="$1" '$3 == event {
    print ($1 ~ /^[0-9.]+$/ ? int($1) : $1 == "<not counted>" ? 0 : "NA") }' "$work/perf"
}

startup_run() {  # PROGRAM STATE COUNTED
  local program=$1 state=$2 value
  prepare "$program" "$state"
  start "$program"
  value=NA
  [[ -n "$tray_at" ]] && value=$(ms "$started" "$tray_at")
  (($3)) && record tray "$program" "$state" "$value"
  if is_velamark "$program"; then  # where Velamark's start-up time goes
    for mark in shell setup tray; do
      value=$(next_time "$trace" "^$mark " 0 5) && value=$(ms "$started" "$value") || value=NA
      (($3)) && record "mark_$mark" "$program" "$state" "$value"
    done
  fi
  if is_velamark "$program" && [[ $state == first-run ]]; then
    value=$(next_time "$trace" '^shown settings ' 0 30) && value=$(ms "$started" "$value") ||
      value=NA
    (($3)) && record start_settings "$program" "$state" "$value"
  elif [[ $state == signed-in && -n "$tray_at" ]]; then
    if is_velamark "$program"; then
      sleep_until $((tray_at + toast_delay * 1000000000))
      toast
      (($3)) && record toast_first "$program" "$state" "$toast_ms"
    fi
    value=$(settings "$program")
    (($3)) && record settings_menu "$program" "$state" "$value"
  fi
  stop
}

idle_run() {  # PROGRAM STATE
  local program=$1 state=$2
  prepare "$program" "$state"
  start "$program"
  [[ -n "$tray_at" ]] || { echo "  $program $state: no tray icon" >&2; stop; return; }
  sleep_until $((started + settle * 1000000000))
  memory "$program" "$state" settle
  idle_activity "$program" "$state"
  echo "  $program $state idle: $(tail -2 "$results" | awk '{printf "%s=%s ", $1, $4}')"
  if is_velamark "$program" && [[ $state == signed-in ]]; then
    toast wait
    record toast_after_idle "$program" "$state" "$toast_ms"
    sleep_until $((${hidden_at:-$(now)} + hidden * 1000000000))
    memory "$program" "$state" hidden
    toast wait
    record toast_after_release "$program" "$state" "$toast_ms"
    sleep_until $((${hidden_at:-$(now)} + release * 1000000000))
    record settings_after_release "$program" "$state" "$(settings "$program")"
  fi
  stop
}

starts=0
echo "Velamark: ${velamark[*]}; beside: $other ($(command -v "$other"))"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors"
began=$SECONDS
for state in $states; do
  for run in $(seq 0 "$runs"); do
    order=(velamark "$other")
    ((run % 2)) && order=("$other" velamark)
    for program in "${order[@]}"; do startup_run "$program" "$state" $((run > 0)); done
  done
  echo "start-up runs, $state: done after $((SECONDS - began)) s"
done
for run in $(seq "$idle_runs"); do
  for state in $idle_states; do
    order=(velamark "$other")
    ((run % 2)) || order=("$other" velamark)
    for program in "${order[@]}"; do idle_run "$program" "$state"; done
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); took $((SECONDS - began)) s"
echo
python3 "$root/benchmarks/startup/summary.py" "$results" "$other"
[[ -n "${RESULTS:-}" ]] && echo "samples kept in $results"
exit 0
