#!/usr/bin/env bash
# Installs the Debian and npm packages Velamark needs, by purpose:
#   install.sh run    what building and running it need (scripts/run.sh)
#   install.sh test   that and what its tests need (scripts/test.sh; the default)
# Further arguments name more Debian packages (a benchmark's program to compare with).
# Idempotent: when everything is present it only checks and returns. When another package tool
# holds the package lock (unattended upgrades after boot, a software centre) it waits for it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
purpose=${1:-test}
case "$purpose" in
  run | test) ;;
  *) echo "usage: install.sh [run|test] [DEBIAN_PACKAGE...]" >&2 && exit 2 ;;
esac
shift $(($# > 0 ? 1 : 0))

# Building the program and its page module. One group a line.
build_packages=(
  build-essential cmake ninja-build pkg-config
  nlohmann-json3-dev libssl-dev libcurl4-openssl-dev libasio-dev libcpp-httplib-dev
  libpng-dev libjpeg62-turbo-dev libwebp-dev libtiff-dev libdeflate-dev zlib1g-dev
  libsecret-1-dev libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-gtk3-dev libx11-dev
  # reading the screen for the screenshot: XCB with shared memory
  libxcb1-dev libxcb-shm0-dev libxext-dev libxtst-dev
)
# Running it, beyond the libraries the build brings. One group a line.
run_packages=(
  ca-certificates
  # GTK's SVG loader: the tray's symbolic icons are SVG files
  librsvg2-common
  # the screenshot's region selection
  slop
  # update-desktop-database, for the file managers' entry
  desktop-file-utils
)
# The tests and the benchmark programs, on top of both. One group a line.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  # the fuzz targets: clang with libFuzzer and the sanitizers
  clang libclang-rt-14-dev
  # the private desktop session: X server, session bus, unlocked keyring and its prompt (gcr)
  xvfb xauth dbus-daemon dbus-bin gnome-keyring libsecret-tools gcr libglib2.0-bin
  # driving and reading the X session
  xdotool xclip x11-utils procps openssl curl
  # a window manager and an X11 system tray for the tests of the program on a desktop; a
  # settings daemon (XSETTINGS: theme and font) and a compositor for its looks
  openbox trayer xsettingsd xcompmgr
  # window shots in a program test
  maim
  # a real file manager whose context menu the tests drive (Thunar reads Velamark's action)
  thunar
  # the session's stand-in file manager (a D-Bus service in Python)
  python3 python3-gi
  # the pages' browser tests
  chromium
  # the modules Debian's Node.js 18 loads from /usr/share/nodejs, for the pages' tests under it
  node-acorn node-cjs-module-lexer node-undici
  # real panels with StatusNotifier hosts, for the tests of the tray icon on desktop panels
  lxqt-panel mate-panel
)

wanted=("${build_packages[@]}" "${run_packages[@]}")
[[ "$purpose" == test ]] && wanted+=("${test_packages[@]}")
wanted+=("$@")

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
# Node.js and npm build the pages: Debian 12's own Node.js 18 or any later one will do.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
lock_wait_seconds=600

# apt-get, waiting up to ten minutes for another package tool to let go of the lock: dpkg's
# locks are waited for by apt itself; the package lists' lock is tried again while it is held.
apt_get() {
  local deadline=$((SECONDS + lock_wait_seconds)) output status
  while :; do
    status=0
    output=$("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q \
      -o DPkg::Lock::Timeout="$lock_wait_seconds" "$@" 2>&1) || status=$?
    printf '%s\n' "$output"
    if ((status != 0)) && ((SECONDS < deadline)) && grep -q "Could not get lock" <<<"$output"; then
      echo "install: another package tool holds the lock; waiting for it"
      sleep 5
      continue
    fi
    return "$status"
  done
}

if ((${#missing[@]})); then
  echo "install: Debian packages: ${missing[*]}"
  # The package lists are refreshed once when they are older than a day or absent.
  if [[ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*_Packages' -mmin -1440 2>/dev/null | head -1)" ]]; then
    apt_get update
  fi
  if ! apt_get install -y --no-install-recommends "${missing[@]}"; then
    apt_get update
    apt_get install -y --no-install-recommends "${missing[@]}"
  fi
fi

# npm packages of the pages' build and tests, from the committed lock file.
web="$root/web"
if [[ -f "$web/package-lock.json" ]]; then
  stamp="$web/node_modules/.install-stamp"
  if [[ ! -f "$stamp" || "$web/package-lock.json" -nt "$stamp" ]]; then
    (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
fi

# The pages' tests run under Debian 12's own Node.js 18 too, whatever Node.js is installed: its
# packages are unpacked into a folder of their own (with its library beside it).
if [[ "$purpose" == test ]]; then
  bash "$root/scripts/debian_node.sh"
fi
