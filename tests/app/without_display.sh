#!/usr/bin/env bash
# Without a display the window programs say so in one line and exit 1, before
# the framework starts (it used to die of a segmentation fault).
set -u
status=0
fail() { echo "FAIL: $*"; status=1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

unused=4217
while [ -e "/tmp/.X11-unix/X$unused" ]; do unused=$((unused + 1)); done

# Unset, the framework tries :0.0; where that display is there, that case stays out.
cases=(":$unused")
[ -e /tmp/.X11-unix/X0 ] || cases+=(unset)

for app in "$@"; do
    name=$(basename "$app")
    for how in "${cases[@]}"; do
        if [ "$how" = unset ]; then
            env -u DISPLAY timeout 20 "$app" >out.txt 2>err.txt
        else
            DISPLAY="$how" timeout 20 "$app" >out.txt 2>err.txt
        fi
        rc=$?
        what="$name with DISPLAY $how"
        [ "$rc" -eq 1 ] || fail "$what: exit status $rc, not 1"
        [ ! -s out.txt ] || fail "$what: printed on standard output: $(head -c 200 out.txt)"
        [ "$(wc -l <err.txt)" -eq 1 ] || fail "$what: not one line on standard error: $(head -c 400 err.txt)"
        grep -q "^$name: no display could be opened" err.txt || fail "$what: says $(head -c 200 err.txt)"
    done
done
[ "$status" -eq 0 ] && echo "ok: $# programs, each says it has no display and exits 1 (DISPLAY: ${cases[*]})"
exit "$status"
