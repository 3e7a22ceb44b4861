#!/bin/sh
# Runs inside scripts/alsa-vm.sh's machine: the ports that the ALSA tests rely on
# are there, and the sequencer routes a message from one virtual raw-MIDI device
# through "Midi Through" to the other.
set -eu
clients=/proc/asound/seq/clients

fail() {
    echo "$*" >&2
    cat "$clients" >&2 || true
    exit 1
}

grep -q '^Client  14 : "Midi Through"' "$clients" || fail "no Midi Through client 14"
grep -q '"Midi Through Port-1"' "$clients" || fail "Midi Through has no second port"
[ "$(grep -c '^Client  1[67] : "Virtual Raw MIDI 0-[01]"' "$clients")" -eq 2 ] \
    || fail "want the virtual raw-MIDI clients 16 and 17"

# Through alsa-lib, as the program reaches the sequencer.
aconnect 16:0 14:1
aconnect 14:1 17:0
aconnect -l | grep -q 'Connected From: 16:0' || fail "aconnect did not connect 16:0 to 14:1"

got="$(mktemp)"
timeout 20 head -c 3 /dev/snd/midiC0D1 | od -An -tx1 | tr -d ' \n' >"$got" &
reader=$!
# A note sent before the reader has the input open is dropped.
tries=0
until grep -q 'Owner PID' /proc/asound/card0/midi1; do
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || fail "the reader never opened /dev/snd/midiC0D1"
    sleep 0.1
done
printf '\220\100\177' >/dev/snd/midiC0D0
wait "$reader" || true
[ "$(cat "$got")" = 90407f ] || fail "sent 90 40 7f from 16:0, 17:0 received '$(cat "$got")'"
echo "Midi Through and the virtual raw-MIDI clients route a note"
