#!/usr/bin/env bash
# Runs a command inside a private desktop session: temporary HOME and XDG folders, an Xvfb
# display, a private D-Bus session bus and an unlocked gnome-keyring. Everything started here is
# stopped on the way out. Usage: session.sh COMMAND [ARGS...]
set -euo pipefail

session=$(mktemp -d /tmp/velamark-session.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  sleep 0.1
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$session"
}
trap cleanup EXIT

export HOME=$session/home XDG_RUNTIME_DIR=$session/run XDG_CONFIG_HOME=$session/home/.config \
  XDG_DATA_HOME=$session/home/.local/share XDG_CACHE_HOME=$session/home/.cache NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m700 "$XDG_RUNTIME_DIR"

# The bus and the keyring start without a display: with one, a locked collection would open an
# unlock prompt and a synchronous secret call would block for ever.
unset DISPLAY
read -r DBUS_SESSION_BUS_ADDRESS bus_pid < <(dbus-daemon --session --fork --print-address=1 \
  --print-pid=1 | paste -sd' ')
export DBUS_SESSION_BUS_ADDRESS
pids+=("$bus_pid")
echo -n velamark-ci | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# The daemon claims its bus name a moment after --unlock returns: wait for it (at most 10 s).
keyring_pid=
for _ in $(seq 100); do
  if reply=$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
      -m org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null); then
    keyring_pid=$(sed -E 's/.*uint32 ([0-9]+).*/\1/' <<<"$reply")
    break
  fi
  sleep 0.1
done
[[ -n "$keyring_pid" ]] || { echo "session: the keyring did not start" >&2; exit 1; }
pids+=("$keyring_pid")

exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -nolisten tcp -noreset \
  >"$session/xvfb.log" 2>&1 &
pids+=("$!")
read -r -t 10 display_number <&"$displayfd"
export DISPLAY=:$display_number
exec {displayfd}>&-

status=0
"$@" || status=$?
exit $status
