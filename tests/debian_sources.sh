#!/usr/bin/env bash
# Fetches Debian source packages into a folder with apt-get source, through
# a private apt configuration whose deb-src entries are made from the
# machine's own apt sources (the system's apt setup is not touched). A
# package whose source folder is there already is not fetched again.
#
#   tests/debian_sources.sh FOLDER PACKAGE...
#
# The sources end up in FOLDER/src/PACKAGE-VERSION; FOLDER/apt holds the
# private configuration.
set -euo pipefail
root=$(realpath -m "$1")
shift
mkdir -p "$root/src"
cd "$root/src"
missing=()
for package in "$@"; do
  ls -d "$package"-[0-9]*/ >/dev/null 2>&1 || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

apt=$root/apt
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" > "$apt/sources.list.d/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
  grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "$apt/sources.list" || true
fi
cat > "$apt/apt.conf" <<CONF
Dir::Etc::SourceList "$apt/sources.list";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
APT::Sandbox::User "root";
CONF
touch "$apt/sources.list"
export APT_CONFIG=$apt/apt.conf
apt-get update -q >/dev/null
for package in "${missing[@]}"; do
  apt-get source -q "$package" >/dev/null 2>&1 || { echo "apt-get source $package failed"; exit 1; }
done
