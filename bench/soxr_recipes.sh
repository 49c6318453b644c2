#!/usr/bin/env bash
# libsoxr's recipes against the one voc2tape uses: bench/wav_limit_plain.c
# with its quality settings changed and nothing else, each recipe run N times in
# turns on one core (taskset, perf stat), on FILE (a 44.1 kHz WAV):
#   bench/soxr_recipes.sh FILE [N]
# prints the median task-clock of each, and of the read alone (wav_limit
# --read, from build/ or $WAV_LIMIT).
set -euo pipefail
file=$(realpath "$1") n=${2:-7}
here=$(dirname "$(realpath "$0")")
limit=${WAV_LIMIT:-$here/../build/wav_limit}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Arguments after the file: quality recipe, flags, precision, passband end,
# phase response (0 or less: the recipe's own).
sed -e 's|soxr_quality_spec_t q = soxr_quality_spec(SOXR_LQ, 0);|soxr_quality_spec_t q = soxr_quality_spec(atoi(argv[2]), strtoul(argv[3], 0, 0)); if (atof(argv[4]) > 0) q.precision = atof(argv[4]); if (atof(argv[5]) > 0) q.passband_end = atof(argv[5]); if (atof(argv[6]) >= 0) q.phase_response = atof(argv[6]);|' \
  "$here/wav_limit_plain.c" > "$work/recipe.c"
grep -q 'argv\[6\]' "$work/recipe.c" || { echo "bench/soxr_recipes.sh: wav_limit_plain.c no longer has the line it changes"; exit 1; }
gcc -O3 -o "$work/recipe" "$work/recipe.c" $(pkg-config --cflags --libs sndfile soxr)
recipes=("LQ (today's)|1 0 0 0 -1" "LQ, passband to 0.5|1 0 0 0.5 -1" "LQ, minimum phase|1 0 0 0 0"
         "LQ, intermediate phase|1 0 0 0 25" "LQ, steep filter|1 0x40 0 0 -1" "MQ|2 0 0 0 -1"
         "HQ (20 bits)|4 0 0 0 -1" "QQ (cubic, no filter)|0 0 0 0 -1")
clock() { perf stat -x, -e task-clock taskset -c 1 "$@" 2>&1 >/dev/null | awk -F, '/task-clock/ {print $1}'; }
for ((i = 0; i < n; ++i)); do
  for r in "${recipes[@]}"; do
    # shellcheck disable=SC2086
    echo "${r%%|*}|$(clock "$work/recipe" "$file" ${r#*|})"
  done
  [ -x "$limit" ] && echo "the read alone|$(clock "$limit" --read "$file")"
done | python3 -c "
import collections, statistics, sys
d = collections.defaultdict(list)
for line in sys.stdin:
    name, t = line.rstrip('\n').split('|')
    d[name].append(float(t))
for name, v in d.items():
    print(f'{name:28s} median {statistics.median(v):6.1f} ms of {len(v)} runs')
"
