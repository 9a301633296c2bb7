#!/usr/bin/env bash
# Installs what Velamark needs, builds it and runs every test. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELAMARK_BUILD_DIR:-$root/build}
bash "$root/scripts/install.sh" test
bash "$root/scripts/build.sh" -DVELAMARK_TESTS=ON -DVELAMARK_BENCHMARKS=ON

status=0
# Unit tests need no display, bus or network.
ctest --test-dir "$build" -L unit -j "$(nproc)" --output-on-failure || status=1

# The pages: helper tests under node's test runner and browser tests in headless Chromium
# (`npm test` in web/), with the installed Node.js and again with Debian 12's own Node.js 18.
ctest --test-dir "$build" -L web --output-on-failure || status=1

# Integration tests run inside a private desktop session (Xvfb, session bus, keyring).
if ctest --test-dir "$build" -L integration -N | grep -q "Total Tests: [1-9]"; then
  bash "$root/tests/integration/session.sh" \
    ctest --test-dir "$build" -L integration -j 4 --output-on-failure || status=1
fi
# Fuzz targets: built with clang and the sanitizers in their own folder, then every fuzz_*
# executable runs briefly from its seeds (tests/fuzz/corpus/<name>/) and with its dictionary
# (tests/fuzz/<name>.dict), each when present.
if [[ -f "$root/tests/fuzz/CMakeLists.txt" ]]; then
  fuzz_build=${VELAMARK_FUZZ_BUILD_DIR:-$root/build-fuzz}
  fuzz_seconds=${VELAMARK_FUZZ_SECONDS:-5}
  if CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz_build" -G Ninja -DVELAMARK_FUZZ=ON \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build "$fuzz_build" --target fuzz_targets -j "$(nproc)"; then
    for target in "$fuzz_build"/tests/fuzz/fuzz_*; do
      [[ -f "$target" && -x "$target" ]] || continue
      name=$(basename "$target")
      work=$(mktemp -d)
      seeds=()
      [[ -d "$root/tests/fuzz/corpus/$name" ]] && seeds=("$root/tests/fuzz/corpus/$name")
      options=()
      [[ -f "$root/tests/fuzz/$name.dict" ]] && options=(-dict="$root/tests/fuzz/$name.dict")
      if timeout $((fuzz_seconds + 120)) "$target" -max_total_time="$fuzz_seconds" -timeout=10 \
          -rss_limit_mb=2048 -artifact_prefix="$fuzz_build/$name-" "${options[@]}" "$work" "${seeds[@]}" \
          >"$fuzz_build/$name.log" 2>&1; then
        echo "fuzz: $name passed ($(grep -o 'Done [0-9]* runs' "$fuzz_build/$name.log" || true))"
      else
        echo "fuzz: $name FAILED; its log:" && tail -40 "$fuzz_build/$name.log"
        status=1
      fi
      rm -rf "$work"
    done
  else
    echo "fuzz: building the fuzz targets failed"
    status=1
  fi
fi
exit $status
