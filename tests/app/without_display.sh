#!/usr/bin/env bash
# Without a display the window programs say so in one line and exit 1, before
# the framework starts (it used to die of a segmentation fault); and so they do
# when the display lets them in once and is gone by the framework's own
# connection (they died placing the window).
set -u
here="$(dirname "$(realpath "$0")")"
status=0
fail() { echo "FAIL: $*"; status=1; }

work=$(mktemp -d)
xvfb_pid=""; gate_pid=""
trap 'kill $xvfb_pid $gate_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1

free_display() {   # FROM: the first display number from FROM up with no socket
    local n=$1
    while [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    echo "$n"
}
unused=$(free_display 4217)

# Unset, the framework tries :0.0; where that display is there, that case stays out.
cases=(":$unused")
[ -e /tmp/.X11-unix/X0 ] || cases+=(unset)

# A real display behind a gate that lets one client through: the programs' own
# check gets in, the framework does not.
real=$(free_display $((unused + 1)))
Xvfb ":$real" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 & xvfb_pid=$!
end=$((SECONDS + 30))
until [ -S "/tmp/.X11-unix/X$real" ] || [ $SECONDS -ge $end ]; do sleep 0.05; done
if [ -S "/tmp/.X11-unix/X$real" ]; then
    cases+=(gone)
else
    fail "Xvfb :$real did not start"
fi

for app in "$@"; do
    name=$(basename "$app")
    for how in "${cases[@]}"; do
        if [ "$how" = unset ]; then
            env -u DISPLAY timeout 20 "$app" >out.txt 2>err.txt
        elif [ "$how" = gone ]; then
            gate=$(free_display $((real + 1)))
            python3 "$here/one_client_display.py" "$gate" "$real" >gate.txt & gate_pid=$!
            until grep -q ready gate.txt 2>/dev/null || ! kill -0 $gate_pid 2>/dev/null; do sleep 0.05; done
            how=":$gate (gone after its first client)"
            DISPLAY=":$gate" timeout 20 "$app" >out.txt 2>err.txt
        else
            DISPLAY="$how" timeout 20 "$app" >out.txt 2>err.txt
        fi
        rc=$?
        what="$name with DISPLAY $how"
        [ "$rc" -eq 1 ] || fail "$what: exit status $rc, not 1"
        [ ! -s out.txt ] || fail "$what: printed on standard output: $(head -c 200 out.txt)"
        [ "$(wc -l <err.txt)" -eq 1 ] || fail "$what: not one line on standard error: $(head -c 400 err.txt)"
        grep -q "^$name: no display could be opened" err.txt || fail "$what: says $(head -c 200 err.txt)"
        if [ -n "$gate_pid" ]; then
            # The program's own check got in, and the framework was turned away:
            # else the line above came from the check, and the case proved nothing.
            [ "$(grep -c '^carried' gate.txt)" -eq 1 ] && grep -q '^refused' gate.txt \
                || fail "$what: the gate did not let exactly the first client in: $(tr '\n' ' ' <gate.txt)"
            kill $gate_pid; wait $gate_pid 2>/dev/null; gate_pid=""
        fi
    done
done
[ "$status" -eq 0 ] && echo "ok: $# programs, each says it has no display and exits 1 (DISPLAY: ${cases[*]})"
exit "$status"
