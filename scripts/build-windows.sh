#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64 from the same sources:
# tunewright.exe, tunewright-cli.exe, tunewright-demo.exe and the test programs,
# all standalone (they import only Windows' own DLLs). Installs what is missing,
# builds libpng, libjpeg-turbo and GoogleTest for MinGW once into
# build-windows/deps/, and leaves the programs and a zip of them in
# build-windows/tunewright-windows/ and build-windows/tunewright-windows-x64.zip,
# and their installer in build-windows/tunewright-setup-VERSION.exe.
#
#   scripts/build-windows.sh          # build
#   scripts/build-windows.sh --test   # build, then run the tests under Wine on Xvfb
#   scripts/build-windows.sh --test -R Demo   # further arguments go to CTest
#
# BUILD_DIR overrides build-windows/.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build-windows}"
BUILD_DIR="$BUILD" BUILD_TYPE=Release
source "$ROOT/scripts/setup.sh"   # configure_and_build
DEPS="$BUILD/deps"
RUN_TESTS=0
CTEST_ARGS=()
case "${1:-}" in
    --test) RUN_TESTS=1; CTEST_ARGS=("${@:2}") ;;
    "") ;;
    *) echo "usage: scripts/build-windows.sh [--test [CTEST-ARGUMENTS...]]" >&2; exit 2 ;;
esac

PACKAGES=(
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
    juce-modules-source googletest cmake ninja-build ccache pkg-config
    libcli11-dev                            # header-only: the CLI's parser, copied into the build
    dpkg-dev icoutils
    nsis                                    # the installer, tunewright-setup-VERSION.exe
    wine wine64 xvfb xauth imagemagick
    xdotool python3                         # the installer test: its demo window, its shortcuts
)

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

apt_get() {
    # Another user's apt may hold the lock for a while: wait for it, never break it.
    for _ in $(seq 60); do
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=60 "$@" && return 0
        sleep 5
    done
    return 1
}

install_missing_packages() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    apt_get update -q
    apt_get install -y -q --no-install-recommends "${missing[@]}"
}

# libpng and libjpeg-turbo come from Debian's own source packages, which need a deb-src entry.
ensure_deb_src() {
    if ! grep -rqs -E '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        echo "Adding a deb-src entry for bookworm (libpng and libjpeg-turbo sources)"
        $sudo tee /etc/apt/sources.list.d/tunewright-deb-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
        apt_get update -q
    fi
}

toolchain=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release -G Ninja)

# Static libraries for MinGW in $DEPS, built once; delete build-windows/deps to rebuild.
build_dependencies() {
    local stamp="$DEPS/.built-v1"
    [ -f "$stamp" ] && return 0
    ensure_deb_src
    local src="$BUILD/deps-src"
    rm -rf "$src" "$DEPS"
    mkdir -p "$src"
    (cd "$src" && apt-get source -q --download-only libpng1.6/bookworm libjpeg-turbo/bookworm >/dev/null 2>&1 \
        || apt-get source -q --download-only libpng1.6/bookworm libjpeg-turbo/bookworm)
    (cd "$src" && for dsc in *.dsc; do dpkg-source -q -x "$dsc" >/dev/null; done)
    local png jpeg
    png="$(find "$src" -maxdepth 1 -type d -name 'libpng1.6-*' | head -n1)"
    jpeg="$(find "$src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n1)"

    export TUNEWRIGHT_MINGW_DEPS="$DEPS"
    echo "== Building libpng for MinGW ($(basename "$png"))"
    cmake -Wno-dev -S "$png" -B "$src/build-png" "${toolchain[@]}" -DCMAKE_INSTALL_PREFIX="$DEPS" \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DZLIB_USE_STATIC_LIBS=ON >/dev/null
    cmake --build "$src/build-png" -j2 --target install >/dev/null

    echo "== Building libjpeg-turbo for MinGW ($(basename "$jpeg"))"
    cmake -Wno-dev -S "$jpeg" -B "$src/build-jpeg" "${toolchain[@]}" -DCMAKE_INSTALL_PREFIX="$DEPS" \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF >/dev/null
    cmake --build "$src/build-jpeg" -j2 --target install >/dev/null
    # JUCE defines JPEG_INTERNALS, which makes jpeglib.h include jpegint.h.
    cp "$jpeg/jpegint.h" "$DEPS/include/"
    # JUCE includes jpeglib.h inside its own namespace and uses the "boolean"
    # declared there; jconfig.h leaves it out when windows.h came first.
    sed -i 's|^#ifndef __RPCNDR_H__.*|#if 1 /* always: JUCE reads boolean from its jpeglib namespace */|' \
        "$DEPS/include/jconfig.h"

    echo "== Building GoogleTest for MinGW (Debian's /usr/src/googletest)"
    cmake -S /usr/src/googletest -B "$src/build-gtest" "${toolchain[@]}" -DCMAKE_INSTALL_PREFIX="$DEPS" \
        -DBUILD_GMOCK=OFF >/dev/null
    cmake --build "$src/build-gtest" -j2 --target install >/dev/null

    rm -rf "$src"
    touch "$stamp"
}

build_programs() {
    export TUNEWRIGHT_MINGW_DEPS="$DEPS"
    local sign=OFF
    [ -n "${TUNEWRIGHT_SIGN_PKCS12:-}" ] && sign=ON
    configure_and_build all -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
        -DTUNEWRIGHT_MINGW_DEPS="$DEPS" -DTUNEWRIGHT_TESTS=ON -DTUNEWRIGHT_SIGN="$sign"

    local dist="$BUILD/tunewright-windows"
    rm -rf "$dist"
    mkdir -p "$dist"
    cp "$BUILD/app/tunewright.exe" "$BUILD/app/tunewright-demo.exe" "$BUILD/cli/tunewright-cli.exe" "$dist/"
    cp "$ROOT/LICENSE" "$dist/LICENSE.txt"
    cp "$ROOT/packaging/windows/README.txt" "$dist/README.txt"
    (cd "$BUILD" && rm -f tunewright-windows-x64.zip \
        && cmake -E tar cf tunewright-windows-x64.zip --format=zip tunewright-windows)
    echo "Windows programs: $dist/  zip: $BUILD/tunewright-windows-x64.zip"
    echo "Windows installer: $(ls "$BUILD"/tunewright-setup-*.exe)"
}

# A Wine prefix of our own, with a virtual desktop: Xvfb has no window manager.
prepare_wine() {
    export WINEPREFIX="$BUILD/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    if [ ! -f "$WINEPREFIX/.tunewright-ready" ]; then
        rm -rf "$WINEPREFIX"
        wineboot -i >/dev/null 2>&1
        wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
        wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
        # A crashing test ends instead of waiting for someone to close Wine's crash dialog.
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
        wineserver -w
        touch "$WINEPREFIX/.tunewright-ready"
    fi
}

# The Linux build's converter, which the Windows one is compared with, and its
# emulator, which the Windows programs talk to over the ALSA machine's sequencer.
build_linux_cli() {
    local linux="$ROOT/build"
    (
        unset TUNEWRIGHT_MINGW_DEPS
        export CCACHE_BASEDIR="$ROOT"
        [ -f "$linux/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
        cmake --build "$linux" -j2 --target tunewright-cli tunewright-emulator >/dev/null
    )
}

run_tests() {
    build_linux_cli
    prepare_wine
    # One Wine server and one set of Wine's own processes (services, the
    # desktop) for all the runs, kept up by a cmd.exe that waits for input
    # until this script ends: each start of a program then takes a fraction of
    # a second instead of several, and Wine's processes, started here with no
    # output, never hold a test's output open (CTest would wait for them until
    # its time-out).
    wineserver -p
    local keepalive="$BUILD/wine-keepalive"
    rm -f "$keepalive"; mkfifo "$keepalive"
    wine cmd.exe < "$keepalive" >/dev/null 2>&1 &
    exec 9> "$keepalive"
    trap 'exec 9>&-; wineserver -k 2>/dev/null || true' EXIT
    sleep 2
    # Wine now and then fails to start a test program (it ends at once with no
    # output) or gives the foreground to the wrong window; a test gets a second
    # and a third run, so only a failure that repeats fails the step.
    local status=0
    ctest --test-dir "$BUILD" --output-on-failure -j2 --repeat until-pass:3 -LE alsa \
        "${CTEST_ARGS[@]}" || status=$?
    report_retries "$BUILD/Testing/Temporary/LastTest.log"
    echo "Screenshots of the windows under Wine: $BUILD/screenshots/"
    # The Windows programs on the real sequencer, in the ALSA machine: alone,
    # since the machine keeps a core busy, and once, since a run takes minutes
    # and a lost message is what it looks for.
    ctest --test-dir "$BUILD" --output-on-failure -L alsa "${CTEST_ARGS[@]}" || status=$?
    return "$status"
}

# Every test that failed a run: one that passed later stays quiet in CTest's
# summary, so a flaky test would never show. CTest's log has a block per run.
report_retries() {
    [ -f "$1" ] || return 0
    awk '
        /^[0-9]+\/[0-9]+ Testing: / { tail = 0; result = ""; next }
        /^<end of output>$/ { tail = 1; next }
        tail && /^Test Passed\.$/ { result = "passed"; next }
        tail && /^Test Failed\.$/ { result = "failed"; next }
        tail && /^".*" end time:/ {
            name = $0; sub(/^"/, "", name); sub(/" end time:.*$/, "", name)
            if (result == "failed") failures[name]++
            if (result == "passed") passed[name] = 1
            tail = 0
        }
        END {
            for (name in failures)
                printf "  %s: %s\n", name, passed[name] ? "failed " failures[name] " time(s), then passed" \
                                                        : "failed all " failures[name] " runs"
        }' "$1" | sort > "$BUILD/retried-tests.txt"
    if [ -s "$BUILD/retried-tests.txt" ]; then
        echo "Tests that needed another run under Wine:"
        cat "$BUILD/retried-tests.txt"
    else
        echo "No test needed another run under Wine."
    fi
}

# Signing is optional (scripts/sign-windows.sh): its tool only when asked for.
[ -n "${TUNEWRIGHT_SIGN_PKCS12:-}" ] && PACKAGES+=(osslsigncode)
install_missing_packages
if [ "$RUN_TESTS" -eq 1 ] && [ -z "${TUNEWRIGHT_UNDER_XVFB:-}" ]; then
    # Always on a screen of its own, even with a display: the tests click and
    # type. One screen for the whole run, so the Wine server outlives each test.
    TUNEWRIGHT_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
build_dependencies
build_programs
if [ "$RUN_TESTS" -eq 1 ]; then
    run_tests
fi
