#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program. Without a display it
# starts the program under Xvfb, saves a screenshot of its window and exits.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
install_missing_packages "${BUILD_PACKAGES[@]}"
# The programs and what `cmake --install` installs with them; no tests.
configure_and_build tunewright_installed_files

APP="$BUILD_DIR/app/tunewright"
if [ -n "${DISPLAY:-}" ]; then
    exec "$APP"
fi

SHOT="$BUILD_DIR/tunewright-window.png"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    source "$3/scripts/gui-driver.sh"; source "$4/program-info.sh"
    "$1" & pid=$!
    win=$(gui_window "^$TUNEWRIGHT_WINDOW_TITLE\$") && sleep 0.2 && import -window "$win" "$2"
    kill "$pid"; wait "$pid" 2>/dev/null || true
' _ "$APP" "$SHOT" "$ROOT" "$BUILD_DIR"
echo "No display: ran the program under Xvfb; screenshot of its window: $SHOT"
