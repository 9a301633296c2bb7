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
#   OTHER_PACKAGE=NAME   the Debian package installed when OTHER is missing (default: OTHER)
#   RESULTS=FILE   keeps the samples ("FIGURE PROGRAM STATE VALUE" lines) in FILE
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
states=${STATES:-signed-in first-run}
idle_states=${IDLE_STATES:-$states}
other=${OTHER:-flameshot}
other_settings_item=${OTHER_SETTINGS_ITEM:-Configuration}
other_settings_title=${OTHER_SETTINGS_TITLE:-Configuration}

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

now() { echo $((${EPOCHREALTIME//[.,]/} * 1000)); }  # wall clock in ns, as the marks
ms() { echo $((($2 - $1) / 1000000)); }
record() { echo "$1 $2 $3 $4" >>"$results"; }

# The COUNT-th line of FILE that matches PATTERN (extended), waiting up to LIMIT seconds.
nth_line() {
  local file=$1 pattern=$2 count=$3 line end=$((SECONDS + ${4:-20}))
  while :; do
    line=$(grep -E -- "$pattern" "$file" 2>/dev/null | sed -n "${count}p") || true
    [[ -n "$line" ]] && { echo "$line"; return 0; }
    ((SECONDS <= end)) || return 1
    sleep 0.02
  done
}
count_lines() { grep -cE -- "$2" "$1" 2>/dev/null || true; }
# The time (last field) of the next line of FILE matching PATTERN, after BEFORE such lines.
next_time() {
  local line
  line=$(nth_line "$1" "$2" $(($3 + 1)) "${4:-20}") || return 1
  echo "${line##* }"
}
sleep_until() {  # NANOSECONDS
  local left=$((($1 - $(now)) / 1000000))
  ((left <= 0)) || sleep "$(printf '%d.%03d' $((left / 1000)) $((left % 1000)))"
}

# Helpers: the tray host (commands through a pipe), the window watcher and the fake service.
mkfifo "$work/tray.in"
"$build/benchmarks/velamark_tray_watcher" <"$work/tray.in" >"$work/tray.log" 2>&1 &
helpers+=($!)
exec 3>"$work/tray.in"
"$build/benchmarks/velamark_window_watcher" >"$work/windows.log" 2>&1 &
helpers+=($!)
cat >"$work/service.json" <<'JSON'
{"routes": [{"method": "POST", "path": "/v1/anonymize", "status": 200,
  "json": {"safe": true, "anonymized_text": "[PERSON_1] abita a [LOCATION_1]",
           "pii_types_found": ["PERSON", "LOCATION"]}}]}
JSON
"$build/tests/tools/fake_service" --script "$work/service.json" </dev/null >"$work/service.log" \
  2>&1 &
helpers+=($!)
if ! nth_line "$work/tray.log" '^ready' 1 >/dev/null ||
  ! nth_line "$work/windows.log" '^ready' 1 >/dev/null ||
  ! banner=$(nth_line "$work/service.log" base_url 1); then
  echo "startup: a helper did not start" >&2
  exit 1
fi
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$banner" "$1"; }
export VELAMARK_BASE_URL SSL_CERT_FILE no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
VELAMARK_BASE_URL=$(field base_url)
SSL_CERT_FILE=$(field ca_file)

# A command to the tray host; its answer line ("clicked NS ID", "end" or "error TEXT").
tray_command() {
  local before
  before=$(count_lines "$work/tray.log" '^(clicked|end|error)( |$)')
  echo "$1" >&3
  nth_line "$work/tray.log" '^(clicked|end|error)( |$)' $((before + 1)) 10 || echo "error no answer"
}

prepare() {  # PROGRAM STATE
  if [[ $1 == velamark ]]; then
    rm -rf "${XDG_CONFIG_HOME:?}/$app_id" "${XDG_DATA_HOME:?}/$app_id"
    secret-tool clear service "$app_id" account session_v2 2>/dev/null || true
    [[ $2 == signed-in ]] || return 0
    mkdir -p "$XDG_CONFIG_HOME/$app_id"
    cat >"$XDG_CONFIG_HOME/$app_id/settings.json" <<'JSON'
{"version": 2, "domain": "generic_professional",
 "shortcut_protect": "CommandOrControl+Control+Alt+P",
 "shortcut_restore": "CommandOrControl+Control+Alt+R",
 "shortcut_screenshot": "CommandOrControl+Control+Alt+S",
 "show_in_dock": false, "onboarded": true, "autostart_offered": true, "permission_requested": false}
JSON
    printf '%s' '{"kind":"api_key","key":"vlm_live_00112233445566778899aabbccddeeff"}' |
      secret-tool store --label="Velamark (session_v2)" service "$app_id" account session_v2
  elif [[ $2 == first-run ]]; then
    rm -rf "${XDG_CONFIG_HOME:?}/$other"
  fi
}

# Every process of the tree rooted at PID.
tree() {
  local child
  echo "$1"
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do tree "$child"; done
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
  else
    "$other" >>"$work/programs.log" 2>&1 &
  fi
  app_pid=$!
  # "registered NANOSECONDS SERVICE PATH"
  tray_at=$(nth_line "$work/tray.log" '^registered ' $((before + 1)) 30 | awk '{print $2}') ||
    tray_at=
}

# Ends the program and waits until every process of its tree is gone.
stop() {
  local pids pid
  pids=$(tree "$app_pid")
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  for pid in $pids; do
    for _ in $(seq 250); do kill -0 "$pid" 2>/dev/null || continue 2; sleep 0.02; done
    kill -9 "$pid" 2>/dev/null || true  # still there after 5 s
  done
  app_pid=
}

# Puts the text on the clipboard (xclip keeps serving it) and waits until it is readable.
clipboard_text() {
  printf '%s' "$clip_text" | xclip -selection clipboard -i >/dev/null 2>&1
  for _ in $(seq 250); do
    [[ $(xclip -selection clipboard -o 2>/dev/null) == "$clip_text" ]] && return 0
    sleep 0.02
  done
  return 1
}

# Presses the protect shortcut: `toast_ms` is the time from the press to the toast on screen
# (NA when it never showed); with WAIT, `hidden_at` is when the toast window hid again.
toast() {  # [WAIT]
  local before unmapped shown pressed
  toast_ms=NA hidden_at=
  clipboard_text || return 0
  before=$(count_lines "$trace" '^shown toast ')
  unmapped=$(count_lines "$work/windows.log" '^unmapped ')
  pressed=$(now)
  xdotool key ctrl+alt+super+p
  shown=$(next_time "$trace" '^shown toast ' "$before") || return 0
  toast_ms=$(ms "$pressed" "$shown")
  [[ -n "${1:-}" ]] || return 0
  hidden_at=$(nth_line "$work/windows.log" '^unmapped ' $((unmapped + 1)) 30 | awk '{print $2}') ||
    hidden_at=$(now)
}

# Clicks the settings entry of the tray menu; the ms to the settings on screen, or NA.
settings() {  # PROGRAM
  local before answer clicked shown
  if [[ $1 == velamark ]]; then
    before=$(count_lines "$trace" '^shown settings ')
    answer=$(tray_command "click Impostazioni…")
  else
    before=$(count_lines "$work/windows.log" "^mapped .* $other_settings_title\$")
    answer=$(tray_command "click $other_settings_item")
  fi
  [[ $answer == clicked* ]] || { echo "startup: $answer" >&2; echo NA; return; }
  clicked=$(awk '{print $2}' <<<"$answer")
  if [[ $1 == velamark ]]; then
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
  if [[ $program == velamark ]]; then  # where Velamark's start-up time goes
    for mark in shell setup tray; do
      value=$(next_time "$trace" "^$mark " 0 5) && value=$(ms "$started" "$value") || value=NA
      (($3)) && record "mark_$mark" velamark "$state" "$value"
    done
  fi
  if [[ $program == velamark && $state == first-run ]]; then
    value=$(next_time "$trace" '^shown settings ' 0 30) && value=$(ms "$started" "$value") ||
      value=NA
    (($3)) && record start_settings velamark "$state" "$value"
  elif [[ $state == signed-in && -n "$tray_at" ]]; then
    if [[ $program == velamark ]]; then
      sleep_until $((tray_at + toast_delay * 1000000000))
      toast
      (($3)) && record toast_first velamark "$state" "$toast_ms"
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
  if [[ $program == velamark && $state == signed-in ]]; then
    toast wait
    record toast_after_idle velamark "$state" "$toast_ms"
    sleep_until $((${hidden_at:-$(now)} + hidden * 1000000000))
    memory velamark "$state" hidden
    toast wait
    record toast_after_release velamark "$state" "$toast_ms"
    sleep_until $((${hidden_at:-$(now)} + release * 1000000000))
    record settings_after_release velamark "$state" "$(settings velamark)"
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
