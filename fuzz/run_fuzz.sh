#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time (seconds, the
# first argument; 60 by default) from the seed corpus. An input that makes a
# target fail is copied to fuzz/regressions/<target>/, where the tests replay
# it from then on, and the script exits 1.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz

CXX=clang++ cmake -S . -B "$build" -DTAPE_FUZZ=ON -DTAPE_SANITIZE=ON -DTAPE_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_voc2tape fuzz_names

status=0
for target in voc2tape names; do
  work=$(mktemp -d)
  mkdir "$work/corpus"
  echo "fuzzing $target for $seconds s"
  if ! "$build/fuzz_$target" "$work/corpus" "fuzz/corpus/$target" -max_total_time="$seconds" \
      -max_len=20000 -timeout=10 -rss_limit_mb=4096 -artifact_prefix="$work/" \
      >"$work/log" 2>&1; then
    status=1
    echo "fuzz_$target FAILED:"
    tail -n 40 "$work/log"
    for found in "$work"/crash-* "$work"/timeout-* "$work"/leak-* "$work"/oom-*; do
      [ -e "$found" ] || continue
      cp "$found" "fuzz/regressions/$target/"
      echo "kept as fuzz/regressions/$target/$(basename "$found"):"
      base64 "$found"
    done
  fi
  grep -E '^Done [0-9]+ runs' "$work/log" | sed "s/^/fuzz_$target: /" || true
  rm -rf "$work"
done
exit $status
