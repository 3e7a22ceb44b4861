#!/usr/bin/env bash
# tunewright-cli.exe install started without a display: Wine then has no
# graphics driver, JUCE cannot create its hidden message window, and messages
# from other threads never reach the message loop. The install must say so and
# exit 1 before it sends anything, never wait for ever.
# Usage: cli_install_without_message_loop.sh WINDOWS_CLI SONG_FILE
set -u
cli="$1" song="$2"

work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 wine "$cli" install "$song" --slot 1 --demo --timeout 2 \
    > "$work/out" 2> "$work/err"
status=$?
out="$(tr -d '\r' < "$work/out")" err="$(tr -d '\r' < "$work/err")"
printf '%s\n--- stderr:\n%s\n' "$out" "$err"

[ "$status" -ne 124 ] || { echo "FAIL: still running after 60 s"; exit 1; }
[ "$status" -eq 1 ] || { echo "FAIL: exit status $status, expected 1"; exit 1; }
[ "$(printf '%s\n' "$out" | tail -n 1)" = "Error : no message loop" ] || { echo "FAIL: last line"; exit 1; }
grep -q "message loop does not run" <<< "$err" || { echo "FAIL: no explanation on stderr"; exit 1; }
if grep -q "update request received" <<< "$err"; then echo "FAIL: something was sent"; exit 1; fi
echo "PASS"
