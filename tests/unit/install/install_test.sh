#!/usr/bin/env bash
# `cmake --install` places the program, the launcher entry (naming the installed program, quoted
# when its path needs it, and accepted by desktop-file-validate) and the application icon in the
# hicolor theme; with DESTDIR everything lands below it while the entry names the final path.
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

# Installs into `prefix` (below $DESTDIR when set) and checks what landed in `root`.
check_install() {
  local prefix=$1 root=$2 exec_line=$3
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }
  [[ -x "$root/bin/velamark" ]] || fail "no program in $root/bin"
  cmp -s "$root/bin/velamark" "$build/velamark" || fail "the installed program differs"
  local entry="$root/share/applications/it.velamark.desktopapp.desktop"
  local expected
  expected=$(printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=Velamark' "$exec_line" \
    'Icon=it.velamark.desktopapp' 'Terminal=false' 'StartupNotify=false' 'Categories=Utility;')
  [[ "$(cat "$entry")" == "$expected" ]] || fail "launcher entry: $(cat "$entry")"
  local verdict
  verdict=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $verdict"
  [[ -z "$verdict" ]] || fail "desktop-file-validate: $verdict"
  local icons="$root/share/icons/hicolor"
  cmp -s "$icons/scalable/apps/it.velamark.desktopapp.svg" "$source/web/src/icon.svg" ||
    fail "no scalable icon"
  for size in 48 128 256; do
    local png="$icons/${size}x${size}/apps/it.velamark.desktopapp.png"
    [[ -f "$png" ]] || fail "no ${size}px icon"
    # The PNG header carries the width and height.
    [[ "$(od -An -tx1 -j16 -N8 "$png" | tr -d ' \n')" == "$(printf '%08x%08x' "$size" "$size")" ]] ||
      fail "$png is not ${size}x${size}"
  done
}

check_install "$work/prefix" "$work/prefix" "Exec=$work/prefix/bin/velamark"

odd='/opt/Vela mark $1 "x" 100%'
DESTDIR="$work/stage" check_install "$odd" "$work/stage$odd" \
  'Exec="/opt/Vela mark \\$1 \\"x\\" 100%%/bin/velamark"'
[[ ! -e "$odd" ]] || fail "installed outside DESTDIR"
echo "install test: passed"
