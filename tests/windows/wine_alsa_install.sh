#!/usr/bin/env bash
# Inside scripts/alsa-vm.sh's machine: tunewright-cli.exe under Wine installs a
# song into the Linux tunewright-emulator over the real ALSA sequencer (Wine's
# winealsa.drv turns the Windows MIDI API into sequencer ports), byte-exact,
# and stops at the device's checksum error without sending the next packet.
# The Linux tunewright-cli installs once in the same machine, for the times.
#
# Wine 8.0 itself crashes in midiInClose (exit status 139 after a completed
# install, at times after list too; a plain winmm program without JUCE does the same),
# so an install is judged by its last status line and the CRC-32 the emulator
# stores, and its exit status may be 139 besides its own.
#
# WINEPREFIX names a prefix made on the host with Audio=alsa and Graphics=null;
# the machine writes into it only through its own overlay.
# Usage: wine_alsa_install.sh WINDOWS_CLI LINUX_CLI EMULATOR SONG.mid
set -u
win_cli="$(realpath "$1")"; linux_cli="$(realpath "$2")"; emulator="$(realpath "$3")"; song="$(realpath "$4")"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d); log="$work/emulator.log"; emu_pid=""
# Wine runs only as its prefix's owner, who ran the tests on the host; the
# machine runs its command as root.
as_owner=()
if [ "$(stat -c %u "$WINEPREFIX")" != "$(id -u)" ]; then
    as_owner=(setpriv --reuid="$(stat -c %u "$WINEPREFIX")" --regid="$(stat -c %g "$WINEPREFIX")" --clear-groups)
    chmod 666 /dev/snd/seq   # the machine's own device node, root's alone otherwise
    chmod 777 "$work"
fi
trap 'kill $emu_pid 2>/dev/null; "${as_owner[@]}" wineserver -k 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    for f in "$work"/*.out "$work"/*.log; do
        [ -s "$f" ] && { echo "--- $(basename "$f") (last 20 lines):"; tail -n 20 "$f" | tr -d '\r'; }
    done
    exit 1
}
ms_since() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
source "$(dirname "${BASH_SOURCE[0]}")/../alsa/emulator-log.sh"   # wait_for PATTERN SECONDS
start_emulator() {   # [FAULT]
    [ -n "$emu_pid" ] && { kill "$emu_pid"; wait "$emu_pid" 2>/dev/null; }
    : > "$log"
    "$emulator" ${1:+--fault "$1"} > "$log" 2>&1 & emu_pid=$!
    wait_for '^ready' 30 || fail "the emulator did not start"
}
# The first and last message of a --log file: the update request out to the unit's last answer.
# The log's times are ISO 8601: the seconds of the day are enough for a span.
log_span_ms() {
    awk -F'\t' 'function secs(t,  hms) { split(substr(t, 12), hms, ":"); return hms[1] * 3600 + hms[2] * 60 + hms[3] }
                $2 == "out" || $2 == "in" { if (first == "") first = secs($1); last = secs($1) }
                END { printf "%.0f", (last - first) * 1000 }' "$1"
}
# Data packets are the 83-byte messages out.
packets_sent() { awk -F'\t' '$2 == "out" && split($3, bytes, " ") == 83' "$1" | wc -l; }
last_line() { tail -n 1 "$1" | tr -d '\r'; }
# "out": the unit's answer to it never reached the program, or never came.
last_message() {
    awk -F'\t' '$2 == "out" || $2 == "in" { n = split($3, b, " "); last = $2 " " n " bytes: " substr($3, 1, 20) }
                END { print last }' "$1"
}

"$linux_cli" convert "$song" --song-image "$work/image.bin" > /dev/null || fail "tunewright-cli convert"
want=$(python3 -c 'import sys, zlib; print("0x%08X" % zlib.crc32(open(sys.argv[1], "rb").read()[:16384]))' "$work/image.bin")

# winealsa reads the sequencer's ports when a process first opens the MIDI
# API: the emulator is up before each Windows program starts.
start_emulator
t0=$(date +%s%N)
"${as_owner[@]}" wineserver -p
timeout 60 "${as_owner[@]}" wine "$win_cli" list > "$work/list.out" 2>&1
status=$?
echo "wine tunewright-cli.exe list: exit $status after $(ms_since "$t0") ms (Wine's first start included)"
tr -d '\r' < "$work/list.out"
grep -qE $'^in  .*VT9R Emulator\r?$' "$work/list.out" || fail "list under Wine lacks the emulator's input"
grep -qE $'^out .*VT9R Emulator\r?$' "$work/list.out" || fail "list under Wine lacks the emulator's output"

# 1. A whole song, as a Windows user would install it.
t0=$(date +%s%N)
timeout 60 "${as_owner[@]}" wine "$win_cli" install "$song" --slot 2 --in "VT9R Emulator" --out "VT9R Emulator" \
    --log "$work/wine-transfer.log" > "$work/wine-install.out" 2> "$work/wine-progress.out"
status=$?; wine_ms=$(ms_since "$t0")
[ "$(last_line "$work/wine-install.out")" = "Completed!" ] \
    || fail "the install under Wine ended with exit status $status and last line '$(last_line "$work/wine-install.out")'" \
            "after $(packets_sent "$work/wine-transfer.log") of 256 packets;" \
            "the transfer log's last message: $(last_message "$work/wine-transfer.log")"
[ $status -eq 0 ] || [ $status -eq 139 ] || fail "a completed install under Wine exited $status"
wait_for "song stored" 10 || fail "the emulator stored no song"
grep -q "song stored in SONG 02: .* CRC-32 $want" "$log" || fail "the stored song is not the song image ($want)"
echo "tunewright-cli.exe install under Wine: $wine_ms ms start to exit (exit $status)," \
     "$(log_span_ms "$work/wine-transfer.log") ms from the update request to the last answer; CRC-32 $want"

# The Linux build in the same machine, for comparison.
start_emulator
t0=$(date +%s%N)
"$linux_cli" install "$song" --slot 2 --in "VT9R Emulator" --out "VT9R Emulator" \
    --log "$work/linux-transfer.log" > "$work/linux-install.out" 2> /dev/null
status=$?; linux_ms=$(ms_since "$t0")
[ $status -eq 0 ] || fail "the Linux install exited $status"
echo "tunewright-cli install on Linux: $linux_ms ms start to exit," \
     "$(log_span_ms "$work/linux-transfer.log") ms from the update request to the last answer (floor 2560 ms)"

# 2. The unit answers packet 40 with a checksum error: the text, and nothing more sent.
start_emulator status:40:6
timeout 60 "${as_owner[@]}" wine "$win_cli" install "$song" --slot 2 --in "VT9R Emulator" --out "VT9R Emulator" \
    --log "$work/wine-fault.log" > "$work/wine-fault.out" 2> /dev/null
status=$?
[ "$(last_line "$work/wine-fault.out")" = "CheckSum Error!" ] \
    || fail "with the fault the install under Wine ended with exit status $status and last line '$(last_line "$work/wine-fault.out")'"
[ $status -eq 4 ] || [ $status -eq 139 ] || fail "an install stopped by the device's error exited $status"
wait_for "fault at packet 40" 10 || fail "the emulator did not fail packet 40"
sent=$(packets_sent "$work/wine-fault.log")
[ "$sent" -eq 41 ] || fail "$sent data packets went out, not packets 0 to 40"
grep -q "song stored" "$log" && fail "a failed transfer stored a song"
echo "with the fault status:40:6 under Wine: 'CheckSum Error!' after packets 0 to 40 (exit $status)"
