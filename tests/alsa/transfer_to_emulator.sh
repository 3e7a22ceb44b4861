#!/usr/bin/env bash
# Inside the ALSA VM, under Xvfb: the real program installs a song into
# tunewright-emulator over the sequencer, driven as a user drives it. Checks the
# slot's CRC-32 against the song image that tunewright-cli makes of the file,
# or, with a fault, that the transfer stops where the emulator failed it, and
# the status box against a picture of "Completed!" or of the fault's error text
# (status-completed.png, status-error.png beside this script).
# Usage: transfer_to_emulator.sh TUNEWRIGHT EMULATOR CLI SONG.mid [FAULT]
set -u
here="$(dirname "$(realpath "$0")")"
app="$(realpath "$1")"; emulator="$(realpath "$2")"; cli="$(realpath "$3")"; song="$(realpath "$4")"; fault="${5:-}"
source "$(dirname "$(dirname "$app")")/program-info.sh"   # TUNEWRIGHT_WINDOW_TITLE
source "$here/../../scripts/gui-driver.sh"
fail() {
    echo "FAIL: $*"; echo "--- emulator:"; cat "$log"
    # The VM's files vanish with it: the screen goes out on stdout, as base64.
    echo "--- screen (PNG, base64):"; import -window root png:- | base64 -w0; echo
    exit 1
}

work=$(mktemp -d); log="$work/emulator.log"
cleanup() { kill $app_pid $emu_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/emulator-log.sh"   # wait_for PATTERN SECONDS

"$emulator" ${fault:+--fault "$fault"} > "$log" 2>&1 & emu_pid=$!
wait_for '^ready' 30 || fail "the emulator did not start"

cp "$song" "$work/song.mid"
cd "$work"   # the file dialog starts in the working directory
# The pictures are drawn in DejaVu Sans, which the build installs. JUCE 7.0.5
# takes Liberation Sans before it wherever that is installed (browsers
# recommend it), so the program sees DejaVu's folder alone.
JUCE_FONT_PATH=/usr/share/fonts/truetype/dejavu "$app" & app_pid=$!
GUI_PID=$app_pid

# Under the guest's slow CPU the window may take seconds to be mapped and placed.
win=$(gui_window "^$TUNEWRIGHT_WINDOW_TITLE\$" 60) || fail "no window"
gui_panel "$win"

# The emulator's ports are the newest, so the last entry of each list: open the
# list, point at its first entry (keys go to the window under the pointer), and
# Up from the first entry wraps round to the last.
# Each step is checked where it shows, and tried again when a slow machine
# lost a click.
choose_last() {   # PANEL_MIDI_IN or PANEL_MIDI_OUT
    gui_click_for_popup "$1" 10 || { xdotool key Escape; return 1; }
    gui_point "$1" 0 24; sleep 0.2
    gui_point "$1" 2 25; sleep 0.2
    xdotool key Up; sleep 0.3; xdotool key Return; sleep 0.5
}
for try in 1 2 3; do
    choose_last PANEL_MIDI_OUT || continue
    wait_for "attach message received" 10 && break
done
grep -q "attach message received" "$log" || fail "the emulator's port was not chosen as the output"

for try in 1 2 3; do
    gui_click PANEL_OPEN_SMF
    dlg=$(gui_window "^Open Source file...\$" 20) || continue
    eval "$(xdotool getwindowgeometry --shell "$dlg")"
    xdotool mousemove $((X + 300)) $((Y + 437)) click 1; sleep 0.3   # the dialog's file name box
    xdotool type --delay 30 song.mid; xdotool key Return
    gui_window_gone "^Open Source file...\$" 20 && break
    xdotool key Escape
done
sleep 0.5
for try in 1 2 3; do
    gui_click_for_popup PANEL_DESTINATION 10 || continue
    gui_click PANEL_DESTINATION -6 47; sleep 0.5   # "SONG 02", the second entry of its list
    break
done

# The input is chosen last: a wrong one shows as a slot request nobody answers.
# "Update" is pressed again only when nobody answered, or when no request came
# at all within two minutes: a loaded machine can take half a minute to act on a
# click, and a second press after a late first one starts a second transfer.
requests() { grep -c "update request received" "$log"; }
presses=0
for try in 1 2 3; do
    choose_last PANEL_MIDI_IN || continue
    before=$(requests)
    start=$(date +%s%N)
    gui_click PANEL_UPDATE; presses=$((presses + 1))
    end=$((SECONDS + 120))
    until [ "$(requests)" -gt "$before" ] || [ $SECONDS -ge $end ]; do sleep 0.05; done
    [ "$(requests)" -gt "$before" ] || { echo "no update request 120 s after pressing \"Update\""; continue; }
    echo "\"Update\" reached the emulator after $(( ($(date +%s%N) - start) / 1000000 )) ms"
    wait_for "slot SONG 02 selected" 60 && break
done
wait_for "update request received" 1 || fail "\"Update\" sent nothing: was the song loaded?"
wait_for "slot SONG 02 selected" 1 || fail "the program did not answer: the emulator's port was not chosen as the input"

end_pattern=${fault:+"fault at packet"}; end_pattern=${end_pattern:-"song stored"}
wait_for "$end_pattern" 180 || fail "no '$end_pattern' from the emulator"
ended=$(date +%s%N)

# The status box, against a picture of the text it must show, once the window
# has painted it: under load its message thread lags the transfer by seconds.
gui_panel "$win"
want_status="$here/status-$([ -n "$fault" ] && echo error || echo completed).png"
end=$((SECONDS + 20))
while :; do
    gui_status_crop "$work/status.png"
    diff=$(compare -metric AE "$work/status.png" "$want_status" null: 2>&1) || true
    [ "$diff" = "0" ] || [ $SECONDS -ge $end ] && break
    sleep 0.2
done
# Never more requests than presses: a click handled twice shows here. (A click
# handled late shows as the line "no update request 120 s after pressing";
# tests/app's window test holds the program to handling it at once.)
[ "$(requests)" -le "$presses" ] || fail "the emulator got $(requests) update requests for $presses press(es) of \"Update\""
if [ "$diff" != "0" ]; then
    echo "--- status box (PNG, base64):"; base64 -w0 "$work/status.png"; echo
    fail "the status box differs from $(basename "$want_status") in $diff pixels"
fi

if [ -z "$fault" ]; then
    "$cli" convert song.mid --song-image image.bin > /dev/null || fail "tunewright-cli convert"
    want=$(python3 -c 'import sys, zlib; d = open("image.bin", "rb").read()[:16384]; print("0x%08X" % zlib.crc32(d))')
    grep -q "song stored in SONG 02: .* CRC-32 $want" "$log" || fail "the stored song is not the song image ($want)"
    echo "transfer over ALSA: $(( (ended - start) / 1000000 )) ms from Update to the song stored (floor 2560 ms); CRC-32 $want"
else
    grep -q "song stored" "$log" && fail "a failed transfer stored a song"
    packet=$(echo "$fault" | cut -d: -f2)
    grep -q "packet $((packet + 1)) received" "$log" && fail "the program sent on after the device's error"
    echo "the fault $fault stopped the transfer: $(grep 'fault at packet' "$log" | head -n1)"
fi
