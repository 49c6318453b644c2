#!/usr/bin/env bash
# wav_limit against a plain C program doing the same (bench/wav_limit_plain.c),
# each run N times in turns on one core (taskset), on a recording made here
# (25 minutes of a 256 KiB tape, 44.1 kHz stereo WAV) or on FILE:
#   bench/wav_limit_check.sh build [N] [FILE]
# prints the median task-clock of each (perf stat), and their ratio.
set -euo pipefail
build=$(realpath "$1") n=${2:-15} file=${3:-}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gcc -O3 -o "$work/plain" "$here/wav_limit_plain.c" $(pkg-config --cflags --libs sndfile soxr)
if [ -z "$file" ]; then
  python3 -c "import random; r = random.Random(1); open('$work/big.cas', 'wb').write(bytes([0x66]) + bytes(r.randrange(256) for _ in range(256 * 1024)))"
  "$build/tape2voc" -q -f "$work/big.cas" "$work/mono.wav"
  sox "$work/mono.wav" -c 2 "$work/big.wav"
  file=$work/big.wav
fi
for ((i = 0; i < n; ++i)); do
  for p in "$work/plain" "$build/wav_limit"; do
    echo "$(basename "$p") $(perf stat -x, -e task-clock taskset -c 1 "$p" "$file" 2>&1 >/dev/null |
      awk -F, '/task-clock/ {print $1}')"
  done
done | python3 -c "
import collections, statistics, sys
d = collections.defaultdict(list)
for line in sys.stdin:
    p, t = line.split()
    d[p].append(float(t))
m = {p: statistics.median(v) for p, v in d.items()}
for p, v in m.items():
    print(f'{p}: median {v:.1f} ms of {len(d[p])} runs')
print(f'wav_limit / plain: {m[\"wav_limit\"] / m[\"plain\"]:.3f}')
"
