#!/usr/bin/env bash
# Drives tunewright-demo like a user: opens a song file through the file
# dialog, chooses "SONG 02", presses "Update", waits for the transfer to finish
# and saves a screenshot of the window. Prints the emulator's lines.
# Usage: demo-transfer.sh SONG.mid [SCREENSHOT.png]   (runs under Xvfb without a display)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SONG="$(realpath "$1")"
SHOT="$(realpath -m "${2:-$ROOT/build/demo-transfer.png}")"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
DEMO="${DEMO:-$BUILD_DIR/app/tunewright-demo}"

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

source "$ROOT/scripts/gui-driver.sh"
source "$BUILD_DIR/program-info.sh"   # TUNEWRIGHT_WINDOW_TITLE

cd "$(dirname "$SONG")"   # the file dialog starts in the working directory
log=$(mktemp)
"$DEMO" > "$log" 2>&1 & pid=$!
GUI_PID=$pid
trap 'kill $pid 2>/dev/null || true; rm -f "$log"' EXIT

win=$(gui_window "^$TUNEWRIGHT_WINDOW_TITLE\$")
gui_panel "$win"

gui_click PANEL_OPEN_SMF
dlg=$(gui_window "^Open Source file...\$")
eval "$(xdotool getwindowgeometry --shell "$dlg")"
# The dialog lists the working directory; type the name into its file box.
xdotool mousemove $((X + 300)) $((Y + 437)) click 1
xdotool type --delay 20 "$(basename "$SONG")"; xdotool key Return
gui_window_gone "^Open Source file...\$"
sleep 0.3

gui_click_for_popup PANEL_DESTINATION
gui_click PANEL_DESTINATION -6 47     # "SONG 02", the second entry of its list
sleep 0.3
gui_click PANEL_UPDATE

for _ in $(seq 300); do
    grep -q "song stored" "$log" && break
    sleep 0.1
done
sleep 0.5
import -window "$win" "$SHOT"
cat "$log"
echo "screenshot: $SHOT"
