#!/usr/bin/env bash
# The robustness table (with and without --limits) and the fusion table of
# one build, into folder OUT, for comparing two builds byte for byte:
#   bench/tables_check.sh build OUT
set -euo pipefail
build=$1 out=$2
here=$(dirname "$0")
mkdir -p "$out"
for limits in "" "--limits"; do
  python3 "$here/robustness.py" --tape2voc "$build/tape2voc" --voc2tape "$build/voc2tape" --markdown $limits \
    > "$out/robustness$limits.md"
done
python3 "$here/fusion.py" --tape2voc "$build/tape2voc" --voc2tape "$build/voc2tape" --markdown > "$out/fusion.md"
