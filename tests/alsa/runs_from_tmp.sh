#!/usr/bin/env bash
# scripts/alsa-vm.sh started from a folder under this machine's /tmp, where many
# people try a project: the guest puts a /tmp of its own over ours, and used to
# fail at once ("cd: ...: No such file or directory"). The folder is carried
# over, readable and writable (writes vanish), and the rest of the guest's /tmp
# stays empty.
# Usage: runs_from_tmp.sh ALSA_VM_SCRIPT
set -u
script="$(realpath "$1")"
folder=$(mktemp -d /tmp/tunewright-alsa-vm-test.XXXXXX)
trap 'rm -rf "$folder"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

echo "from the host" > "$folder/marker"
mkdir "$folder/sub"
cd "$folder/sub" || fail "cd"

out=$("$script" --timeout 120 -- sh -c 'pwd; cat ../marker; echo written > new && cat new; ls -A /tmp')
status=$?
echo "$out"
[ "$status" -eq 0 ] || fail "exit status $status"
expected="$folder/sub
from the host
written
$(basename "$folder")"
[ "$out" = "$expected" ] || fail "expected:
$expected"
[ ! -e "$folder/sub/new" ] || fail "a write in the guest reached the host"
echo "ok: the command ran in $folder/sub"
