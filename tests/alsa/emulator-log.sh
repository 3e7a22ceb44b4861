# Sourced by the tests that run tunewright-emulator in the ALSA machine; the
# caller sets `log` to the file the emulator writes.

# A deadline, not a count of tries: under TCG each try takes a while.
wait_for() {   # PATTERN SECONDS: a line in the emulator's log
    local end=$((SECONDS + $2))
    until grep -q "$1" "$log"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.02
    done
}
