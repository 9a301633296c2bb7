#!/usr/bin/env bash
# Unpacks Debian 12's own Node.js (its nodejs and libnode108 packages, without installing them)
# into a folder of its own, beside whatever Node.js is installed: the pages' tests run under it
# too (tests/web/debian_node_test.sh). Run again, it only checks the folder.
# The folder: $VELAMARK_DEBIAN_NODE_DIR, else build-debian-node/ in the repository.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${VELAMARK_DEBIAN_NODE_DIR:-$root/build-debian-node}

# Only Debian ships libnode108, so its candidate is Debian's version of Node.js whatever other
# source the installed nodejs came from.
version=$(apt-cache policy libnode108 2>/dev/null | sed -n 's/^ *Candidate: //p')
if [[ -z "$version" || "$version" == "(none)" ]]; then
  echo "debian_node: libnode108 is not in the package lists (not Debian 12?)" >&2
  exit 1
fi
if [[ -x "$dir/usr/bin/node" && "$(cat "$dir/version" 2>/dev/null)" == "$version" ]]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# As root, apt would hand the download to its own user, which cannot write the folder.
sandbox=()
[[ $(id -u) -ne 0 ]] || sandbox=(-o APT::Sandbox::User=root)
download() {
  (cd "$work" && apt-get download -q "${sandbox[@]}" "nodejs=$version" "libnode108=$version")
}
if ! download; then
  # The lists name a version the mirror no longer has: refresh them once.
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get -q -o DPkg::Lock::Timeout=600 update
  version=$(apt-cache policy libnode108 | sed -n 's/^ *Candidate: //p')
  download
fi
rm -rf "$dir"
mkdir -p "$dir"
for deb in "$work"/*.deb; do
  dpkg-deb -x "$deb" "$dir"
done
echo "$version" >"$dir/version"
echo "debian_node: Node.js $version unpacked in $dir"
