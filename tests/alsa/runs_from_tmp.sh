#!/usr/bin/env bash
# scripts/alsa-vm.sh started from a folder under this machine's /tmp, where many
# people try a project: the guest puts a /tmp of its own over ours, and used to
# fail at once ("cd: ...: No such file or directory"). The folder is carried
# over, readable and writable (writes vanish); a folder beside it that nothing
# names is not. The guest's /tmp may hold more, e.g. a checkout under /tmp.
# Usage: runs_from_tmp.sh ALSA_VM_SCRIPT
set -u
script="$(realpath "$1")"
folder=$(mktemp -d /tmp/tunewright-alsa-vm-test.XXXXXX)
beside=$(mktemp -d /tmp/tunewright-alsa-vm-beside.XXXXXX)
trap 'rm -rf "$folder" "$beside"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

echo "from the host" > "$folder/marker"
mkdir "$folder/sub"
cd "$folder/sub" || fail "cd"

out=$("$script" --timeout 120 -- sh -c 'pwd; cat ../marker; echo written > new && cat new; echo "-- /tmp:"; ls -A /tmp')
status=$?
echo "$out"
[ "$status" -eq 0 ] || fail "exit status $status"

ran=$(printf '%s\n' "$out" | sed '/^-- \/tmp:$/,$d')
guest_tmp=$(printf '%s\n' "$out" | sed '1,/^-- \/tmp:$/d')
expected="$folder/sub
from the host
written"
[ "$ran" = "$expected" ] || fail "expected:
$expected"
grep -qxF "$(basename "$folder")" <<< "$guest_tmp" || fail "the guest's /tmp does not list $(basename "$folder")"
! grep -qxF "$(basename "$beside")" <<< "$guest_tmp" || fail "the guest's /tmp carries $beside, which nothing names"
[ ! -e "$folder/sub/new" ] || fail "a write in the guest reached the host"
echo "ok: the command ran in $folder/sub"
