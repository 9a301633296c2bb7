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

# Stand-ins for the desktop's opener and file manager: nothing a test does may start the real
# ones (they would outlive the test and hold its output open). Each appends what it was asked to
# the log in VELAMARK_TEST_STAND_IN_LOG ("opener URI", "file-manager METHOD URI"). The opener is
# the default application of addresses, folders and the files the program writes (named in the
# system folders' mimeapps.list, which programs with a HOME of their own read too); the file
# manager is started by the session bus from a service folder that comes before the system's.
stand_ins=$(cd "$(dirname "${BASH_SOURCE[0]}")/stand_ins" && pwd)
export VELAMARK_TEST_STAND_IN_LOG=$session/stand-ins.log
: >"$VELAMARK_TEST_STAND_IN_LOG"
mkdir -p "$session/share/applications" "$session/share/dbus-1/services" "$session/xdg"
export XDG_DATA_DIRS=$session/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
export XDG_CONFIG_DIRS=$session/xdg:${XDG_CONFIG_DIRS:-/etc/xdg}
printf '%s\n' "[D-BUS Service]" "Name=org.freedesktop.FileManager1" \
  "Exec=/usr/bin/python3 \"$stand_ins/file_manager.py\" \"$VELAMARK_TEST_STAND_IN_LOG\"" \
  >"$session/share/dbus-1/services/org.freedesktop.FileManager1.service"
opened_types=(x-scheme-handler/http x-scheme-handler/https x-scheme-handler/mailto
  inode/directory text/plain application/pdf image/png image/jpeg image/webp image/tiff)
printf '%s\n' "[Desktop Entry]" "Type=Application" "Name=Velamark test opener" "NoDisplay=true" \
  "Exec=\"$stand_ins/opener.sh\" \"$VELAMARK_TEST_STAND_IN_LOG\" %U" \
  "MimeType=$(printf '%s;' "${opened_types[@]}")" \
  >"$session/share/applications/velamark-test-opener.desktop"
{
  echo "[Default Applications]"
  printf '%s=velamark-test-opener.desktop\n' "${opened_types[@]}"
} >"$session/xdg/mimeapps.list"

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
