#!/usr/bin/env bash
# Builds the web page and serves it on http://localhost:PORT (default 8123):
#   scripts/web.sh [PORT]
# Uses build/ when it is configured (the tunewright_web_site target), else
# compiles the core with scripts/build-web-core.sh and puts the page together
# beside it. Needs Debian's emscripten (scripts/setup.sh installs it) and python3.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
PORT="${1:-8123}"
case "$PORT" in
    ''|*[!0-9]*) echo "usage: scripts/web.sh [PORT]" >&2; exit 2 ;;
esac

BUILD="$ROOT/build"
if [[ -f "$BUILD/CMakeCache.txt" ]] && grep -q '^TUNEWRIGHT_EMXX:FILEPATH=.*em++' "$BUILD/CMakeCache.txt"; then
    cmake --build "$BUILD" --target tunewright_web_site
else
    command -v em++ >/dev/null || { echo "scripts/web.sh: em++ not found: apt-get install emscripten" >&2; exit 1; }
    "$ROOT/scripts/build-web-core.sh" "$BUILD/web"
    cmake "-DSOURCE_DIR=$ROOT" "-DCORE_DIR=$BUILD/web" "-DSITE_DIR=$BUILD/web/site" -P "$ROOT/web/assemble-site.cmake"
fi

exec python3 "$ROOT/scripts/serve-web.py" --port "$PORT" --directory "$BUILD/web/site"
