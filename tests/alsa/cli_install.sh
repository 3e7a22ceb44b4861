#!/usr/bin/env bash
# Inside the ALSA VM: tunewright-cli lists the sequencer's ports and installs a
# song into tunewright-emulator by port names, byte-exact; a port name that
# matches several ports is a usage error; a unit that never confirms the last
# packet ends in exit status 3, not "Completed!".
# Usage: cli_install.sh CLI EMULATOR SONG.mid
set -u
cli="$(realpath "$1")"; emulator="$(realpath "$2")"; song="$(realpath "$3")"
work=$(mktemp -d); log="$work/emulator.log"
fail() { echo "FAIL: $*"; echo "--- emulator:"; cat "$log"; exit 1; }
trap 'kill $emu_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# A deadline, not a count of tries: under TCG each try takes a while.
wait_for() {   # PATTERN SECONDS: a line in the emulator's log
    local end=$((SECONDS + $2))
    until grep -q "$1" "$log"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.02
    done
}

"$emulator" > "$log" 2>&1 & emu_pid=$!
wait_for '^ready' 30 || fail "the emulator did not start"

"$cli" list > "$work/list" || fail "list exited $?"
cat "$work/list"
for line in "in  14-0  Midi Through Port-0" "out 14-1  Midi Through Port-1"; do
    grep -qxF "$line" "$work/list" || fail "list lacks '$line'"
done
grep -qE '^in  [0-9]+-[0-9]+  VT9R Emulator$' "$work/list" || fail "list lacks the emulator's input"
grep -qE '^out [0-9]+-[0-9]+  VT9R Emulator$' "$work/list" || fail "list lacks the emulator's output"

"$cli" install "$song" --slot 1 --in "midi through" --out "VT9R Emulator" > /dev/null 2> "$work/err"
[ $? -eq 2 ] || fail "an ambiguous port name must be a usage error"
grep -q "Midi Through Port-1" "$work/err" || fail "the usage error lists the candidates: $(cat "$work/err")"

start=$(date +%s%N)
"$cli" install "$song" --slot 2 --in "vt9r emulator" --out "VT9R Emulator" --log "$work/transfer.log" \
    > "$work/out" 2> "$work/progress"
status=$?; end=$(date +%s%N)
[ $status -eq 0 ] || fail "install exited $status: $(cat "$work/out" "$work/progress")"
[ "$(tail -n1 "$work/out")" = "Completed!" ] || fail "last line: $(tail -n1 "$work/out")"

"$cli" convert "$song" --song-image "$work/image.bin" > /dev/null || fail "convert"
want=$(python3 -c 'import sys, zlib; print("0x%08X" % zlib.crc32(open(sys.argv[1], "rb").read()[:16384]))' "$work/image.bin")
wait_for "song stored" 10
grep -q "song stored in SONG 02: .* CRC-32 $want" "$log" || fail "the stored song is not the song image ($want)"
echo "install over ALSA: $(( (end - start) / 1000000 )) ms in all (floor 2560 ms); CRC-32 $want"

# The same unit silent after the last packet: every packet went, but only its
# answer would say the song was stored.
kill "$emu_pid"; wait "$emu_pid" 2>/dev/null
"$emulator" --fault silent:255 > "$log" 2>&1 & emu_pid=$!
wait_for '^ready' 30 || fail "the emulator did not start again"
"$cli" install "$song" --slot 3 --in "vt9r emulator" --out "VT9R Emulator" --timeout 2 \
    > "$work/out" 2> "$work/progress"
status=$?
[ $status -eq 3 ] || fail "silent after the last packet: install exited $status: $(cat "$work/out" "$work/progress")"
last="The unit did not confirm the last packet: the song may not be stored"
[ "$(tail -n1 "$work/out")" = "$last" ] || fail "silent after the last packet, last line: $(tail -n1 "$work/out")"
grep -q "packet 255 received" "$log" || fail "the last packet did not reach the unit"
echo "install into a unit silent after the last packet: exit status 3"
