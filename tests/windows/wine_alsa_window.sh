#!/usr/bin/env bash
# Inside scripts/alsa-vm.sh's machine: the window, tunewright.exe under Wine,
# installs a song into the Linux tunewright-emulator over the real ALSA
# sequencer (Wine's winealsa.drv), driven as a user drives it: the MIDI lists,
# "Open SMF" and Wine's file dialog, "SONG 01", "Update". The stored song must
# be the Linux converter's song image; then, with the unit failing packet 40,
# the status box must show the error text and nothing more may be sent.
#
# Wine runs with a virtual desktop (the prefix's Explorer\Desktops setting):
# Wine then places, activates and pops up its own windows. Without one, under
# an X window manager or none, JUCE's popup lists never opened under Wine 8.
# The desktop is as large as the screen, so the window, which centres itself
# on it, stands where the panel's positions below say; it is found, and each
# step checked, by what the screen shows.
#
# WINEPREFIX names a prefix made on the host with Audio=alsa and a virtual desktop.
# Usage: wine_alsa_window.sh WINDOWS_APP LINUX_CLI EMULATOR SONG.mid
set -u
here="$(dirname "$(realpath "$0")")"
app="$(realpath "$1")"; linux_cli="$(realpath "$2")"; emulator="$(realpath "$3")"; song="$(realpath "$4")"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
work=$(mktemp -d); log="$work/emulator.log"; emu_pid=""; app_pid=""; xvfb_pid=""
as_owner=()
if [ "$(stat -c %u "$WINEPREFIX")" != "$(id -u)" ]; then
    as_owner=(setpriv --reuid="$(stat -c %u "$WINEPREFIX")" --regid="$(stat -c %g "$WINEPREFIX")" --clear-groups)
    chmod 666 /dev/snd/seq
    chmod 777 "$work"
fi
trap 'kill $emu_pid $app_pid 2>/dev/null; "${as_owner[@]}" wineserver -k 2>/dev/null; kill $xvfb_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

T0=$(date +%s%N)
say() { echo "[$(( ($(date +%s%N) - T0) / 1000 / 1000 )) ms] $*"; }
ms_since() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
fail() {
    say "FAIL: $*"; echo "--- emulator:"; cat "$log"
    # The machine's files vanish with it: the screen goes out on stdout, as base64.
    echo "--- screen (PNG, base64):"; import -window root png:- | base64 -w0; echo
    exit 1
}
source "$here/../alsa/emulator-log.sh"   # wait_for PATTERN SECONDS

# The screen is exactly the desktop's size, so the window's place is known:
# centred, 290 x 400, its panel below a 1-pixel border and the 24-pixel title bar.
screen_w=1024 screen_h=768
PX=$(( (screen_w - 290) / 2 + 1 )); PY=$(( (screen_h - 400) / 2 + 25 ))
Xvfb :7 -screen 0 "${screen_w}x${screen_h}x24" -nolisten tcp >/dev/null 2>&1 & xvfb_pid=$!
export DISPLAY=:7
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

crop() {   # X Y W H NAME: a part of the panel as on the screen
    import -window root -crop "$3x$4+$((PX + $1))+$((PY + $2))" +repage "$work/$5.png" 2>/dev/null
}
same() { [ "$(compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1)" = 0 ]; }
colours() { convert "$work/$1.png" -format %k info: 2>/dev/null || echo 0; }
# The status box once it shows something else than before "Update", settled.
status_after() {   # NAME
    local end=$((SECONDS + 30))
    until crop "${status[@]}" "$1" && ! same status-ready "$1"; do
        [ $SECONDS -lt $end ] || break
        sleep 0.5
    done
    sleep 1
    crop "${status[@]}" "$1"
}
# The status box against a picture of the text it must show; a picture that
# differs, or is not there yet, goes out on stdout for a look.
pictures_differ=0
check_picture() {   # NAME REFERENCE TEXT
    if ! compare -metric AE "$work/$1.png" "$here/$2" null: >/dev/null 2>&1; then
        echo "--- status box for $2 (PNG, base64):"; base64 -w0 "$work/$1.png"; echo
        say "the status box is not the picture of \"$3\" ($2)"
        pictures_differ=1
    fi
}
click() { xdotool mousemove $((PX + $1)) $((PY + $2)) click 1; }
# The panel's widgets, as x y w h (ui/VTZareZuzaComponent.cpp).
midi_in=(32 40 232 24) midi_out=(32 96 232 24) open_smf=(96 192 104 32)
destination=(32 256 112 24) update=(160 252 104 32) status=(32 320 224 24)
centre() { local -n w="$1"; CX=$((w[0] + w[2] / 2)); CY=$((w[1] + w[3] / 2)); }   # sets CX CY
# Opens a list and clicks its entry N (1 the first). The popup's first entry
# covers the label below the list, which nothing else changes (the lists
# themselves are drawn otherwise with the keyboard focus): its picture tells
# when the popup is open and when it has gone.
choose() {   # LIST-ARRAY N
    local -n w="$1"
    local label=("$((w[0] + 4))" "$((w[1] + w[3] + 6))" "$((w[2] - 8))" 14)
    centre "$1"
    crop "${label[@]}" closed
    click "$CX" "$CY"
    local end=$((SECONDS + 60))
    until crop "${label[@]}" open && ! same closed open; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.5
    done
    sleep 1   # the popup's entries painted
    click "$CX" $((w[1] + w[3] + 22 * $2 - 10))
    end=$((SECONDS + 60))
    until crop "${label[@]}" open && same closed open; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.5
    done
}

# The window, from Wine's start: once its panel is painted (many colours where
# the desktop has one).
run_window() {   # [FAULT]
    [ -n "$emu_pid" ] && { kill "$emu_pid"; wait "$emu_pid" 2>/dev/null; }
    : > "$log"
    "$emulator" ${1:+--fault "$1"} > "$log" 2>&1 & emu_pid=$!
    wait_for '^ready' 30 || fail "the emulator did not start"
    # winealsa reads the sequencer's ports when a process first opens the MIDI
    # API: the emulator is up before the window starts.
    cp "$song" "$work/song.mid"
    local t0; t0=$(date +%s%N)
    (cd "$work" && exec "${as_owner[@]}" wine "$app") > "$work/app.out" 2>&1 & app_pid=$!
    local end=$((SECONDS + 300))
    until crop 0 0 288 374 panel && [ "$(colours panel)" -gt 50 ]; do
        [ $SECONDS -lt $end ] || fail "no window within 300 s"
        sleep 1
    done
    say "window on the screen $(ms_since "$t0") ms after wine started"
    sleep 2
    crop 266 0 20 200 no-dialog   # plain background, for the file dialog's coming and going
}

# Drives one install into SONG 01; leaves the status box's picture in status.png.
install_song() {
    # Wine lists the emulator's ports first (tunewright-cli.exe list in
    # wine_alsa_install.sh shows the order): the first entry of each list.
    choose midi_out 1 || fail "the MIDI output list did not open, or did not close on its first entry"
    choose midi_in 1 || fail "the MIDI input list did not open, or did not close on its first entry"
    say "chose the first MIDI output and input"
    wait_for "attach message received" 30 || fail "the window opened no output to the emulator"

    # The dialog covers the panel: a strip of plain background at its right
    # edge tells when it is there and when it has gone (not the title bar,
    # which is drawn otherwise while the window is not the active one).
    centre open_smf
    crop 32 152 224 24 file-empty
    click "$CX" "$CY"
    local end=$((SECONDS + 120))
    until crop 266 0 20 200 dialog && ! same no-dialog dialog; do
        [ $SECONDS -lt $end ] || fail "no file dialog within 120 s"
        sleep 0.5
    done
    say "file dialog open"
    sleep 2   # its name box takes the keys once the dialog has settled
    xdotool type --delay 50 song.mid; xdotool key Return
    end=$((SECONDS + 300))
    until crop 266 0 20 200 dialog && same no-dialog dialog && crop 32 152 224 24 file-now && ! same file-empty file-now; do
        [ $SECONDS -lt $end ] || fail "the dialog did not close on the song's name, or the song did not load, within 300 s"
        sleep 1
    done
    say "song loaded"

    choose destination 1 || fail "the slot list did not open, or did not close on \"SONG 01\""
    crop 32 256 112 24 slot
    centre update
    crop "${status[@]}" status-ready
    start=$(date +%s%N)
    click "$CX" "$CY"
    wait_for "update request received" 120 || fail "\"Update\" reached no unit"
    wait_for "slot SONG 01 selected" 120 || fail "the window did not answer with SONG 01"
}

"$linux_cli" convert "$song" --song-image "$work/image.bin" > /dev/null || fail "tunewright-cli convert"
want=$(python3 -c 'import sys, zlib; print("0x%08X" % zlib.crc32(open(sys.argv[1], "rb").read()[:16384]))' "$work/image.bin")
"${as_owner[@]}" wineserver -p

# 1. A whole song.
run_window
install_song
wait_for "song stored" 300 || fail "no song stored within 300 s of \"Update\""
ended=$(date +%s%N)
grep -q "song stored in SONG 01: .* CRC-32 $want" "$log" || fail "the stored song is not the song image ($want)"
status_after status-done
same status-ready status-done && fail "the status box did not change after the transfer"
check_picture status-done wine-status-completed.png "Completed!"
echo "the window under Wine: $(( (ended - start) / 1000000 )) ms from \"Update\" to the song stored" \
     "(floor 2560 ms); CRC-32 $want"

# 2. The unit answers packet 40 with a checksum error.
kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; "${as_owner[@]}" wineserver -k 2>/dev/null
"${as_owner[@]}" wineserver -p
run_window status:40:6
install_song
wait_for "fault at packet 40" 300 || fail "the emulator did not fail packet 40"
status_after status-error
check_picture status-error wine-status-error.png "CheckSum Error!"
sleep 1
grep -q "packet 41 received" "$log" && fail "the window sent on after the device's error"
grep -q "song stored" "$log" && fail "a failed transfer stored a song"
[ "$pictures_differ" = 0 ] || fail "the status box showed another text (its pictures are above)"
echo "with the fault status:40:6: \"CheckSum Error!\" in the status box, nothing sent after packet 40"
