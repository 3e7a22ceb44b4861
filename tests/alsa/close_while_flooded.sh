#!/usr/bin/env bash
# Inside the ALSA VM, under Xvfb: the program's first input ("Midi Through
# Port-0") is flooded while the user closes the window. The program must end
# with status 0 well within a second each time; JUCE's client waits up to 3 s
# for its input thread before it ends it by force, so a slow exit means a
# thread that did not stop.
# Usage: close_while_flooded.sh TUNEWRIGHT FLOOD [RUNS]
set -u
app="$1"; flood="$2"; runs="${3:-10}"
fail() { echo "FAIL: $*"; exit 1; }

"$flood" "Midi Through Port-0" > /dev/null & flood_pid=$!
trap 'kill $flood_pid 2>/dev/null' EXIT

worst=0
for run in $(seq "$runs"); do
    "$app" & pid=$!
    win=""
    for _ in $(seq 200); do
        win=$(xdotool search --name "^VT9R Tunewright v1.0$" 2>/dev/null | head -n1) && [ -n "$win" ] && break
        sleep 0.05
    done
    [ -n "$win" ] || fail "run $run: no window"
    sleep 0.7 # the input is open and busy
    kill -0 $flood_pid 2>/dev/null || fail "the flood stopped"

    eval "$(xdotool getwindowgeometry --shell "$win")"
    start=$(date +%s%N)
    xdotool mousemove $((X + WIDTH - 12)) $((Y + 12)) click 1
    ended=""
    for _ in $(seq 2000); do
        kill -0 "$pid" 2>/dev/null || { ended=$(date +%s%N); break; }
        sleep 0.005
    done
    [ -n "$ended" ] || { kill -9 "$pid"; fail "run $run: still running 3 s after the close button"; }
    wait "$pid"; status=$?
    ms=$(( (ended - start) / 1000000 ))
    echo "run $run: ended in $ms ms with status $status"
    [ "$status" -eq 0 ] || fail "run $run: exit status $status"
    [ "$ms" -lt "${LIMIT_MS:-1000}" ] || fail "run $run: took $ms ms"
    [ "$ms" -gt "$worst" ] && worst=$ms
done
echo "all $runs runs ended cleanly; slowest $worst ms"
