#!/usr/bin/env bash
# Inside the ALSA VM: tunewright-cli lists the sequencer's ports as
# client:port and installs a song into tunewright-emulator by the identifiers
# and by the name the emulator prints, byte-exact; a port name that matches
# several ports is a usage error; both programs show their own names in
# aconnect -l; a unit that never confirms the last packet ends in exit status
# 3, not "Completed!".
# Usage: cli_install.sh CLI EMULATOR SONG.mid
set -u
cli="$(realpath "$1")"; emulator="$(realpath "$2")"; song="$(realpath "$3")"
work=$(mktemp -d); log="$work/emulator.log"
fail() { echo "FAIL: $*"; echo "--- emulator:"; cat "$log"; exit 1; }
trap 'kill $emu_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/emulator-log.sh"   # wait_for PATTERN SECONDS

"$emulator" > "$log" 2>&1 & emu_pid=$!
wait_for '^ready' 30 || fail "the emulator did not start"

"$cli" list > "$work/list" || fail "list exited $?"
cat "$work/list"
for line in "in  +14:0 +Midi Through Port-0" "out +14:1 +Midi Through Port-1"; do
    grep -qE "^$line\$" "$work/list" || fail "list lacks '$line'"
done
grep -qE '^in  [0-9]+:[0-9]+ +VT9R Emulator$' "$work/list" || fail "list lacks the emulator's input"
grep -qE '^out [0-9]+:[0-9]+ +VT9R Emulator$' "$work/list" || fail "list lacks the emulator's output"
# The names start in one column.
[ "$(awk '{ print index($0, $3) }' "$work/list" | sort -u | wc -l)" -eq 1 ] || fail "the names are not aligned"

# What the emulator printed, given to install as it stands: the identifiers
# for --in and --out, or the shared name for -p.
ready=$(grep '^ready' "$log")
echo "$ready"
ports=$(sed -n 's/^ready: "[^"]*": \(--in [0-9]*:[0-9]* --out [0-9]*:[0-9]*\), or .*/\1/p' "$log")
pair=$(sed -n 's/^ready: .*, or \(-p ".*"\)$/\1/p' "$log")
[ -n "$ports" ] && [ -n "$pair" ] || fail "the emulator's ready line names no ports: $ready"
"$cli" install "$song" --slot 1 --in "midi through" --out "VT9R Emulator" > /dev/null 2> "$work/err"
[ $? -eq 2 ] || fail "an ambiguous port name must be a usage error"
grep -q "Midi Through Port-1" "$work/err" || fail "the usage error lists the candidates: $(cat "$work/err")"
grep -qE "^  14:1  Midi Through Port-1" "$work/err" || fail "the candidates as client:port: $(cat "$work/err")"

# -p as printed, and the old client-port form of the identifiers.
eval "\"\$cli\" install \"\$song\" -s 1 $pair -t 20" > "$work/out" 2> "$work/progress"
status=$?
[ $status -eq 0 ] || fail "install $pair exited $status: $(cat "$work/out" "$work/progress")"
old_form=$(echo "$ports" | tr ':' '-')
# shellcheck disable=SC2086  # the words as the emulator printed them
"$cli" install "$song" -s 1 $old_form -t 20 > "$work/out" 2> "$work/progress" \
    || fail "install $old_form exited $?: $(cat "$work/out" "$work/progress")"

start=$(date +%s%N)
# shellcheck disable=SC2086
"$cli" install "$song" --slot 2 $ports --log "$work/transfer.log" \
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
    > "$work/out" 2> "$work/progress" & cli_pid=$!
# Both programs under their own names on the sequencer, not the framework's "JUCE".
wait_for "packet 127 received" 30 || fail "the transfer into the silent unit did not start"
aconnect -l > "$work/clients"
kill -0 "$cli_pid" 2>/dev/null || fail "install ended before aconnect -l looked"
grep -q "^client [0-9]*: 'tunewright-cli'" "$work/clients" || fail "no client 'tunewright-cli': $(cat "$work/clients")"
grep -q "^client [0-9]*: 'tunewright-emulator'" "$work/clients" \
    || fail "no client 'tunewright-emulator': $(cat "$work/clients")"
grep -q "'JUCE'" "$work/clients" && fail "a client is still called JUCE: $(cat "$work/clients")"
echo "aconnect -l: $(grep -c "^client [0-9]*: 'tunewright-" "$work/clients") clients named by their programs"
wait "$cli_pid"
status=$?
[ $status -eq 3 ] || fail "silent after the last packet: install exited $status: $(cat "$work/out" "$work/progress")"
last="The unit did not confirm the last packet: the song may not be stored"
[ "$(tail -n1 "$work/out")" = "$last" ] || fail "silent after the last packet, last line: $(tail -n1 "$work/out")"
grep -q "packet 255 received" "$log" || fail "the last packet did not reach the unit"
echo "install into a unit silent after the last packet: exit status 3"
