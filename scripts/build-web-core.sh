#!/usr/bin/env bash
# Compiles the song code, the protocol, the emulated unit and web/core/ to WebAssembly with Debian's emscripten:
# OUTDIR/tunewright-core.js and OUTDIR/tunewright-core.wasm, for the web page
# (a module or a worker) and for the Node tests alike.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
OUTDIR="${1:-$ROOT/build/web}"
mkdir -p "$OUTDIR"

# Debian's node does not search Debian's module folder, where emscripten's
# optimizer finds acorn.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"

exports=_malloc,_free
for name in $(grep -ho '\btw_[a-z_]*\b *(' "$ROOT"/web/core/*.h | tr -d ' (' | sort -u); do
    exports="$exports,_$name"
done

# Every song/ source, however that folder is split into files, the protocol
# and handshake of device/ and the emulated unit's model, which need no framework.
em++ -std=c++17 -O2 -Wall -Wextra -I "$ROOT" \
    "$ROOT"/song/*.cpp "$ROOT"/device/Protocol.cpp "$ROOT"/device/HandshakeCore.cpp \
    "$ROOT"/emulator/UnitModel.cpp "$ROOT"/web/core/*.cpp \
    -sMODULARIZE=1 -sEXPORT_NAME=TunewrightCore -sENVIRONMENT=web,worker,node \
    -sALLOW_MEMORY_GROWTH=1 -sEXPORTED_FUNCTIONS="$exports" \
    -sEXPORTED_RUNTIME_METHODS=HEAPU8,UTF8ToString \
    -o "$OUTDIR/tunewright-core.js"
