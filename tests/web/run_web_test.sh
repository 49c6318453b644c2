#!/usr/bin/env bash
# Builds the web page into the build folder and drives it in headless
# Chromium (page_test.js) against the programs of that build; it keeps
# screenshots of the desktop and phone views in BUILD/web-test/.
#
#   tests/web/run_web_test.sh BUILD [--bench]
#
# It needs emscripten, chromium, node with puppeteer-core and axe-core (npm
# ci in tests/web), python3, sox and ffmpeg. Without them it is skipped
# (status 77) on a developer's machine, and fails in CI (CI=true).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "$1")
shift

missing=()
command -v emcc >/dev/null || missing+=("emcc (apt-get install emscripten)")
chromium=${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
[ -n "$chromium" ] || missing+=("chromium (apt-get install chromium, or CHROMIUM=path)")
for tool in node python3 sox ffmpeg; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if command -v node >/dev/null &&
   ! node -e "for (const m of ['puppeteer-core', 'axe-core']) require.resolve(m, {paths: ['$here/node_modules']})" 2>/dev/null; then
  missing+=("puppeteer-core and axe-core (cd tests/web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci)")
fi
if [ ${#missing[@]} -gt 0 ]; then
  if [ "${CI:-}" = true ]; then
    echo "the web page test cannot run: missing ${missing[*]}"
    exit 1
  fi
  echo "SKIPPED: the web page test needs ${missing[*]}"
  exit 77
fi

# The WebAssembly libraries are built once, in build-web-libs beside the
# sources, for every build folder; the module in the build folder.
TAPE_WEB_BUILD=$build/web-build "$root/web/build.sh" "$build/web-page"
exec node "$here/page_test.js" --page "$build/web-page" --tape2voc "$build/tape2voc" \
  --voc2tape "$build/voc2tape" --work "$build/web-test" --chromium "$chromium" "$@"
