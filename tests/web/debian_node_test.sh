#!/usr/bin/env bash
# The pages' tests (as `npm test` runs them) under Debian 12's own Node.js 18, unpacked beside
# the installed Node.js by scripts/debian_node.sh, with its shared library found beside it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dir=${VELAMARK_DEBIAN_NODE_DIR:-$root/build-debian-node}
node=$dir/usr/bin/node
if [[ ! -x "$node" ]]; then
  echo "no Debian Node.js in $dir: run scripts/install.sh test (or scripts/debian_node.sh)" >&2
  exit 1
fi
library=$(dirname "$(find "$dir/usr/lib" -name 'libnode.so.*' -print -quit)")
export LD_LIBRARY_PATH=$library${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export PATH=$dir/usr/bin:$PATH
version=$(node --version)
if [[ "$version" != v18.* ]]; then
  echo "expected Debian's Node.js 18 in $dir, found $version" >&2
  exit 1
fi
echo "page tests under Debian's Node.js $version"
cd "$root/web"
node build.mjs
exec node tests/run.mjs
