#!/usr/bin/env bash
# Builds the Debian package in a build folder (cpack -G DEB), checks what it
# holds and what it depends on, installs it with dpkg into a throw-away root
# whose package database holds this machine's entries of the packages it
# depends on (so that dpkg checks their names and versions), and converts
# the example tape there and back with the installed programs.
#
#   tests/check_package.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
(cd "$build" && rm -f tape2voc_*.deb && cpack -G DEB >/dev/null 2>&1)
deb=$(ls "$build"/tape2voc_*.deb)

listing=$(dpkg-deb -c "$deb")
for f in usr/bin/tape2voc usr/bin/voc2tape usr/share/man/man1/tape2voc.1.gz \
         usr/share/man/man1/voc2tape.1.gz usr/share/doc/tape2voc/copyright; do
  grep -q " \./$f\$" <<<"$listing" || { echo "$deb lacks $f"; exit 1; }
done
# The maintainer names the project, not a machine.
maintainer=$(dpkg-deb -f "$deb" Maintainer)
grep -q "tape2voc project" <<<"$maintainer" && ! grep -q "localhost" <<<"$maintainer" ||
  { echo "$deb has the maintainer $maintainer"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
# The libraries that the programs load at run time, by the packages of
# their sonames.
for p in libsndfile1 libsoxr0 libc6; do
  grep -qE "(^|, )$p( |,|$)" <<<"$depends" || { echo "$deb does not depend on $p: $depends"; exit 1; }
done

# FFmpeg's libraries, for MP3 and AAC alone, are recommended where the
# programs were built to read through them.
recommends=$(dpkg-deb -f "$deb" Recommends)
if grep -q "^TAPE_FFMPEG:BOOL=ON" "$build/CMakeCache.txt"; then
  for p in libavformat libavcodec libavutil libswresample; do
    grep -qE "(^|, )$p[0-9]+(,|$)" <<<"$recommends" ||
      { echo "$deb does not recommend $p: $recommends"; exit 1; }
  done
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
names=$(sed 's/ ([^)]*)//g; s/,/ /g' <<<"$depends")
# shellcheck disable=SC2086
dpkg-query -s $names >"$root/var/lib/dpkg/status"
# shellcheck disable=SC2086
for p in $(dpkg-query -W -f='${binary:Package}\n' $names); do
  : >"$root/var/lib/dpkg/info/$p.list"
done
dpkg --root="$root" -i "$deb" >/dev/null
dpkg --root="$root" -s tape2voc | grep -q "^Status: install ok installed" ||
  { echo "tape2voc is not installed in $root"; exit 1; }

# The copyright file as Debian reads it (machine-readable, naming the licence).
grep -q "^License: GPL-2+" "$root/usr/share/doc/tape2voc/copyright" ||
  { echo "$deb: no licence in its copyright file"; exit 1; }
"$root/usr/bin/tape2voc" examples/DEMO.CAS "$root/DEMO.WAV"
"$root/usr/bin/voc2tape" "$root/DEMO.WAV" "$root/DEMO.CAS" >/dev/null
cmp <(cat examples/DEMO.CAS; printf '\376') "$root/DEMO.CAS"
echo "$(basename "$deb"): both programs, man pages and the copyright file, maintainer $maintainer; depends on $depends${recommends:+, recommends $recommends}; installed and working"
