# Steps shared by the start-up benchmarks (startup.sh, cycles.sh), sourced by them inside the
# private session: waiting for lines of the helpers' logs and of the program's trace, the
# helpers, the signed-in state, the protect shortcut's toast and the program's process tree.
# The sourcing script sets `build`, `work` (a scratch folder), `bench_name`, `app_id`,
# `clip_text` and the `helpers` array (the helpers' pids, for its clean-up).

now() { echo $((${EPOCHREALTIME//[.,]/} * 1000)); }  # wall clock in ns, as the marks
ms() { echo $((($2 - $1) / 1000000)); }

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

# Starts the helpers: the tray host (commands through a pipe, fd 3), the window watcher and the
# fake service answering the protect request at once; exports what Velamark needs to reach it.
start_helpers() {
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
    echo "$bench_name: a helper did not start" >&2
    exit 1
  fi
  field() {
    python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$banner" "$1"
  }
  export VELAMARK_BASE_URL SSL_CERT_FILE no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
  VELAMARK_BASE_URL=$(field base_url)
  SSL_CERT_FILE=$(field ca_file)
}

# A command to the tray host; its answer line ("clicked NS ID", "opened NS", "end" or
# "error TEXT").
tray_command() {
  local before
  before=$(count_lines "$work/tray.log" '^(clicked|opened|end|error)( |$)')
  echo "$1" >&3
  nth_line "$work/tray.log" '^(clicked|opened|end|error)( |$)' $((before + 1)) 10 ||
    echo "error no answer"
}

# shellcheck source=benchmarks/sign_in.sh
source "$(dirname "${BASH_SOURCE[0]}")/../sign_in.sh"

# Every process of the tree rooted at PID.
tree() {
  local child
  echo "$1"
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do tree "$child"; done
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

# Presses the protect shortcut: `toast_ms` is the time from the press (at `pressed_at`) to the
# toast on screen (NA when it never showed); with WAIT, `hidden_at` is when the toast window hid
# again.
toast() {  # [WAIT]
  local before unmapped shown
  toast_ms=NA hidden_at=
  clipboard_text || return 0
  before=$(count_lines "$trace" '^shown toast ')
  unmapped=$(count_lines "$work/windows.log" '^unmapped ')
  pressed_at=$(now)
  xdotool key ctrl+alt+super+p
  shown=$(next_time "$trace" '^shown toast ' "$before") || return 0
  toast_ms=$(ms "$pressed_at" "$shown")
  [[ -n "${1:-}" ]] || return 0
  hidden_at=$(nth_line "$work/windows.log" '^unmapped ' $((unmapped + 1)) 30 | awk '{print $2}') ||
    hidden_at=$(now)
}
