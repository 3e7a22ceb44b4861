#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite with CTest.
# GUI tests run in real windows, under Xvfb when there is no display.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
install_missing_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
configure_and_build all -DTUNEWRIGHT_TESTS=ON "$@"
with_display ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"

# Then the same sources cross-built for Windows and tested under Wine; the
# sanitizer build (another BUILD_DIR) skips this, and so does TUNEWRIGHT_WINDOWS=0.
if [ "${TUNEWRIGHT_WINDOWS:-1}" = 1 ] && [ "$BUILD_DIR" = "$ROOT/build" ]; then
    bash "$ROOT/scripts/build-windows.sh" --test
fi
