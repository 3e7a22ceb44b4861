#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, then configures and builds.
# Sourced by run.sh and test.sh; BUILD_DIR and BUILD_TYPE may be set by the caller.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
BUILD_TYPE="${BUILD_TYPE:-Release}"

# What building, running and installing need (scripts/run.sh).
BUILD_PACKAGES=(
    juce-modules-source cmake ninja-build g++ pkg-config ccache
    libcli11-dev                            # the command line's parser (header-only, Windows too)
    fonts-dejavu-core                       # the window's texts
    help2man                                # the tunewright-cli man page
    dpkg-dev file                           # cpack -G DEB: dpkg-shlibdeps
    xvfb xauth xdotool imagemagick          # run.sh without a display: Xvfb and a screenshot
)
# What only tests, benchmarks and fuzzing add (scripts/test.sh).
TEST_PACKAGES=(
    googletest libgtest-dev libbenchmark-dev
    x11-utils                               # xprop: the window's class
    python3 python3-mido                    # an independent MIDI file reader
    lintian desktop-file-utils appstream man-db    # checks of what is installed
    clang libclang-rt-14-dev                # libFuzzer
    qemu-system-x86 cpio kmod xz-utils alsa-utils   # scripts/alsa-vm.sh: the real ALSA sequencer
    emscripten nodejs                       # the web page's core in WebAssembly, tested with node --test
    chromium chromium-driver python3-selenium   # the web page in a real browser (tests/web/browser)
    firefox-esr                             # the page in Firefox, driven over Marionette (no geckodriver in Debian)
)

install_missing_packages() {   # PACKAGE...
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Configures BUILD_DIR with CMAKE-ARGS, every time, so a folder configured
# before with other options (run.sh's without the tests) gets these; then
# builds TARGET. A folder already configured only reconfigures, in seconds.
configure_and_build() {   # TARGET [CMAKE-ARGS...]
    local target="$1"; shift
    # Paths below the checkout are hashed relative, so clones share the compiler cache.
    export CCACHE_BASEDIR="$ROOT"
    if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
        cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" "$@"
    else
        cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" "$@" >/dev/null
    fi
    cmake --build "$BUILD_DIR" -j "$(nproc)" --target "$target"
}

# Runs a command with a display: the user's own, or a virtual one.
with_display() {
    if [ -n "${DISPLAY:-}" ]; then
        "$@"
    else
        xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
    fi
}
