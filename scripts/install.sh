#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing Velamark need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

debian_packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  # libraries
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libssl-dev
  libcurl4-openssl-dev libpng-dev libjpeg62-turbo-dev libwebp-dev libtiff-dev libdeflate-dev
  zlib1g-dev libsecret-1-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libayatana-appindicator3-dev libasio-dev libcpp-httplib-dev libx11-dev libxcb1-dev
  libxcb-shm0-dev libxext-dev libxtst-dev
  # runtime and test tools
  ca-certificates openssl dbus-daemon dbus-bin gnome-keyring libsecret-tools xvfb xauth
  xdotool xclip x11-utils slop maim chromium procps libglib2.0-bin python3 curl
  # a window manager and an X11 system tray for the tests of the program on a desktop; a
  # settings daemon (XSETTINGS: theme and font) and a compositor for its looks
  openbox trayer xsettingsd xcompmgr
  # the test session's stand-in file manager (a D-Bus service in Python)
  python3-gi
  # the keyring's unlock prompt (gcr-prompter); desktop-file-validate, update-desktop-database
  gcr desktop-file-utils
  # a real file manager whose context menu the tests drive (Thunar reads Velamark's action)
  thunar
  # the start-up benchmark (run by hand): the tray program it compares with, and perf
  flameshot linux-perf
)

missing=()
for pkg in "${debian_packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
# Node.js and npm: any installed Node.js of version 18 or later will do.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  echo "install: Debian packages: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  # The package lists are refreshed once when they are older than a day or absent.
  if [[ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*_Packages' -mmin -1440 2>/dev/null | head -1)" ]]; then
    "${sudo_cmd[@]}" apt-get update -q
  fi
  if ! DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q \
      --no-install-recommends "${missing[@]}"; then
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q \
      --no-install-recommends "${missing[@]}"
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
