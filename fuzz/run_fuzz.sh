#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each from the seed corpus for a
# bounded time or number of runs. An input that makes a target fail is
# copied to fuzz/regressions/<target>/, where the tests replay it from then
# on, and the script exits 1.
#
#   fuzz/run_fuzz.sh [--jobs N] [--runs N] [seconds]
#
# seconds: per target (60 by default); --jobs: parallel fuzzing processes
# per target, each on its own (1 by default); --runs: stop each target after
# this many executions in all (shared among the jobs) instead of the time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=60
jobs=1
runs=-1
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) seconds=$1; shift ;;
  esac
done
build=build-fuzz
# Leaks inside libvorbis, which are not ours, are suppressed (tests/lsan.supp).
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

CXX=clang++ cmake -S . -B "$build" -DTAPE_FUZZ=ON -DTAPE_SANITIZE=ON -DTAPE_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_voc2tape fuzz_sound fuzz_names fuzz_fusion

status=0
for target in voc2tape sound names fusion; do
  work=$(mktemp -d)
  mkdir "$work/corpus"
  limit=(-max_total_time="$seconds")
  [ "$runs" -ge 0 ] && limit=(-runs="$(( (runs + jobs - 1) / jobs ))")
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
  echo "fuzzing $target (${limit[*]}, $jobs job(s))"
  start=$(date +%s%N)
  if ! (cd "$work" && "$OLDPWD/$build/fuzz_$target" "${parallel[@]}" "$work/corpus" \
        "$OLDPWD/fuzz/corpus/$target" "${limit[@]}" -max_len=20000 -timeout=10 \
        -rss_limit_mb=4096 -artifact_prefix="$work/" -print_final_stats=1 >"$work/log" 2>&1); then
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
  elapsed=$(awk -v a="$start" -v b="$(date +%s%N)" 'BEGIN {printf "%.1f", (b - a) / 1e9}')
  # Each process ends with its count of executions. The jobs log to
  # fuzz-N.log files of their own, and the main log repeats what they say,
  # so with jobs only their files count.
  logs=("$work/log")
  [ "$jobs" -gt 1 ] && logs=("$work"/fuzz-*.log)
  done_runs=$(cat "${logs[@]}" 2>/dev/null |
              awk '/^stat::number_of_executed_units:/ {n += $2} END {print n + 0}' || true)
  echo "fuzz_$target: $done_runs runs in $elapsed s," \
       "$(awk -v n="$done_runs" -v t="$elapsed" 'BEGIN {printf "%d", n / t}') per second"
  rm -rf "$work"
done
exit $status
