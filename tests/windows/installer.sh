#!/usr/bin/env bash
# The Windows installer as a user and an administrator run it, in a Wine prefix
# of its own made fresh: silent installs for the current user and for every
# user, the files, the Start menu shortcuts and their targets, the Apps &
# features key, the installed programs running, a reinstall and an upgrade
# over an earlier version, PATH added and taken out again, and an uninstall
# that removes what the installer made and keeps what the user put there.
# Usage: installer.sh SETUP_EXE INSTALLER_NSI DEMO_SONG WORK_DIR
set -euo pipefail
setup="$1" nsi="$2" song="$3" work="$4"

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
# No Mono or Gecko installer to wait for, and no desktop entries on this machine.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
screenshots="$(dirname "$setup")/screenshots"
mkdir -p "$screenshots"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() {   # DESCRIPTION COMMAND...
    local what="$1"; shift
    if "$@"; then echo "ok: $what"; else fail "$what"; fi
}
trap 'wineserver -k 2>/dev/null || true' EXIT

wine cmd /c exit >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
wineserver -w

unix_path() { wine winepath -u "$1" 2>/dev/null | tr -d '\r'; }
windows_env() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }

# The value of a registry value, or nothing (status 1) when it is absent.
reg_value() {   # KEY VALUE
    wine reg query "$1" /v "$2" /reg:64 2>/dev/null | tr -d '\r' \
        | awk -v v="$2" 'tolower($1) == tolower(v) { $1 = ""; $2 = ""; sub(/^  */, ""); print; found = 1 } END { exit !found }'
}
key_exists() { wine reg query "$1" /reg:64 >/dev/null 2>&1; }
key_absent() { ! key_exists "$1"; }

# The target a .lnk file points at (its LinkInfo's local path).
lnk_target() {
    python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 0x14)[0]
pos = 0x4C
if flags & 0x1:                                   # HasLinkTargetIDList
    pos += 2 + struct.unpack_from("<H", data, pos)[0]
if not flags & 0x2:                               # HasLinkInfo
    sys.exit("no LinkInfo")
header_size = struct.unpack_from("<I", data, pos + 4)[0]
if header_size >= 0x24:
    at = pos + struct.unpack_from("<I", data, pos + 0x1C)[0]
    end = data.index(b"\0\0", at)
    end += (end - at) % 2
    print(data[at:end].decode("utf-16-le"))
else:
    at = pos + struct.unpack_from("<I", data, pos + 0x10)[0]
    print(data[at:data.index(b"\0", at)].decode("latin-1"))
EOF
}

uninstall_key='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\VT9R Tunewright'
installed_files=(tunewright.exe tunewright-demo.exe tunewright-cli.exe LICENSE.txt README.txt uninstall.exe)
shortcuts=("VT9R Tunewright.lnk" "VT9R Tunewright Demo (no hardware).lnk")

# Runs an uninstaller as Apps & features does: it copies itself away and
# returns at once, so the prefix's processes are waited for.
uninstall_quietly() {   # ROOT
    local command
    command="$(reg_value "$1\\$uninstall_key" QuietUninstallString)" || { fail "no QuietUninstallString"; return; }
    echo "running: $command"
    [[ "$command" =~ ^\"([^\"]+)\"\ (.*)$ ]] || { fail "QuietUninstallString: $command"; return; }
    local args; read -r -a args <<<"${BASH_REMATCH[2]}"
    wine "${BASH_REMATCH[1]}" "${args[@]}" >/dev/null 2>&1 || fail "$command: exit $?"
    wineserver -w
}

# Everything an installation of this mode made is there, and points at DIR.
check_installed() {   # ROOT DIR START_MENU_DIR
    local root="$1" dir="$2" menu="$3" key="$1\\$uninstall_key"
    local unix_dir; unix_dir="$(unix_path "$dir")"
    for f in "${installed_files[@]}"; do
        check "$f in $dir" test -s "$unix_dir/$f"
    done
    check "tunewright.exe is the one built" cmp -s "$unix_dir/tunewright.exe" "$(dirname "$setup")/app/tunewright.exe"
    local exe
    for s in "${shortcuts[@]}"; do
        case "$s" in *Demo*) exe=tunewright-demo.exe ;; *) exe=tunewright.exe ;; esac
        if [ -f "$menu/$s" ]; then
            local target; target="$(lnk_target "$menu/$s")"
            check "$s targets $dir\\$exe (is: $target)" [ "${target,,}" = "${dir,,}\\$exe" ]
        else
            fail "no shortcut $menu/$s"
        fi
    done
    check "DisplayName" [ "$(reg_value "$key" DisplayName)" = "VT9R Tunewright" ]
    check "DisplayVersion" [ "$(reg_value "$key" DisplayVersion)" = "$version" ]
    check "Publisher" [ -n "$(reg_value "$key" Publisher)" ]
    check "DisplayIcon" [ "$(reg_value "$key" DisplayIcon)" = "$dir\\tunewright.exe,0" ]
    check "InstallLocation" [ "$(reg_value "$key" InstallLocation)" = "$dir" ]
    check "UninstallString" grep -qF "\"$dir\\uninstall.exe\"" <<<"$(reg_value "$key" UninstallString)"
    check "QuietUninstallString has /S" grep -qF "\"$dir\\uninstall.exe\" /S" <<<"$(reg_value "$key" QuietUninstallString)"
    local size; size="$(reg_value "$key" EstimatedSize)"
    check "EstimatedSize (KB) is the programs' size ($size)" [ "$((size))" -gt 1000 ]
}

# Nothing the installer made is left; what is in KEEP (files under DIR) stays.
check_removed() {   # ROOT DIR START_MENU_DIR [KEEP...]
    local root="$1" dir="$2" menu="$3"; shift 3
    local unix_dir; unix_dir="$(unix_path "$dir")"
    for f in "${installed_files[@]}"; do
        check "$f removed" [ ! -e "$unix_dir/$f" ]
    done
    for s in "${shortcuts[@]}"; do
        check "$s removed" [ ! -e "$menu/$s" ]
    done
    check "uninstall key removed" key_absent "$root\\$uninstall_key"
    if [ $# -eq 0 ]; then
        check "the empty folder removed" [ ! -e "$unix_dir" ]
    else
        for f in "$@"; do
            check "the user's $f kept" [ -s "$unix_dir/$f" ]
        done
    fi
}

version="$(sed -n 's/^!define PRODUCT_VERSION "\(.*\)"$/\1/p' "$(dirname "$setup")/installer-info.nsh")"
local_appdata="$(windows_env LOCALAPPDATA)"
user_menu="$(unix_path "$(windows_env APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs")"
common_menu="$(unix_path "$(windows_env ProgramData)\\Microsoft\\Windows\\Start Menu\\Programs")"
user_dir="$local_appdata\\Programs\\VT9R Tunewright"
all_dir="$(windows_env ProgramW6432)\\VT9R Tunewright"

echo "== For the current user, silently"
wine "$setup" /S /CurrentUser >/dev/null 2>&1 || fail "install: exit $?"
wineserver -w
check_installed HKCU "$user_dir" "$user_menu"
check "no key for every user" key_absent "HKLM\\$uninstall_key"
unix_user_dir="$(unix_path "$user_dir")"

echo "== The installed programs"
check "tunewright-cli.exe --version" grep -qF "$version" <<<"$(wine "$unix_user_dir/tunewright-cli.exe" --version 2>&1 | tr -d '\r')"
out="$(wine "$unix_user_dir/tunewright-cli.exe" install "$(wine winepath -w "$song" 2>/dev/null | tr -d '\r')" \
       --slot 2 --demo 2>/dev/null | tr -d '\r')" || true
check "install --demo completes (last line: $(tail -n1 <<<"$out"))" [ "$(tail -n1 <<<"$out")" = "Completed!" ]
if [ -n "${DISPLAY:-}" ]; then
    wine "$unix_user_dir/tunewright-demo.exe" >/dev/null 2>&1 &
    demo=$!
    window=""
    for _ in $(seq 600); do
        window="$(xdotool search --onlyvisible --name '^VT9R Tunewright v' 2>/dev/null | head -n1)" && [ -n "$window" ] && break
        sleep 0.1
    done
    if [ -n "$window" ]; then
        # The panel is painted once the status box shows the emulated unit's "Ready".
        shot="$screenshots/installed-demo.png"
        colours=0
        for _ in $(seq 100); do
            import -window "$window" "$shot" 2>/dev/null || true
            colours="$(convert "$shot" -format %k info: 2>/dev/null || echo 0)"
            [ "$colours" -gt 200 ] && break
            sleep 0.1
        done
        check "the installed demo window shows its panel ($colours colours; $shot)" [ "$colours" -gt 200 ]
        xdotool windowclose "$window" 2>/dev/null || true
    else
        fail "the installed demo window did not appear within 60 s"
    fi
    kill "$demo" 2>/dev/null || true
    wait "$demo" 2>/dev/null || true
    wineserver -w
else
    echo "skip: no display for the demo window"
fi

echo "== Again over itself, with a file of the user's in the folder"
echo "the user's own" > "$unix_user_dir/my-song.mid"
wine "$setup" /S /CurrentUser >/dev/null 2>&1 || fail "reinstall: exit $?"
wineserver -w
check_installed HKCU "$user_dir" "$user_menu"
check "the user's file kept by the reinstall" [ -s "$unix_user_dir/my-song.mid" ]

echo "== Uninstalled, silently"
uninstall_quietly HKCU
check_removed HKCU "$user_dir" "$user_menu" my-song.mid
rm -rf "$unix_user_dir"

echo "== Over an earlier version, into a folder of the user's choice, with PATH"
wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d 'C:\mine;%USERPROFILE%\bin' /f >/dev/null 2>&1
earlier="$work/tunewright-setup-0.9.0.exe"
sed -e 's/^!define PRODUCT_VERSION .*/!define PRODUCT_VERSION "0.9.0"/' -e "s|^!define OUTFILE .*|!define OUTFILE \"$earlier\"|" \
    "$(dirname "$setup")/installer-info.nsh" > "$work/earlier-info.nsh"
makensis -V1 -NOCD "-DINFO=$work/earlier-info.nsh" "$nsi" >/dev/null
chosen='C:\Tools\Tunewright'
wine "$earlier" /S /CurrentUser /AddToPath "/D=$chosen" >/dev/null 2>&1 || fail "earlier install: exit $?"
wineserver -w
check "the earlier version installed" [ "$(reg_value "HKCU\\$uninstall_key" DisplayVersion)" = "0.9.0" ]
check "PATH has the folder, after the user's own entries" \
    [ "$(reg_value 'HKCU\Environment' Path)" = "C:\\mine;%USERPROFILE%\\bin;$chosen" ]
# Without /D= the upgrade goes where the earlier version is, and keeps it on PATH.
wine "$setup" /S /CurrentUser >/dev/null 2>&1 || fail "upgrade: exit $?"
wineserver -w
check_installed HKCU "$chosen" "$user_menu"
check "PATH has the folder once" [ "$(reg_value 'HKCU\Environment' Path)" = "C:\\mine;%USERPROFILE%\\bin;$chosen" ]
uninstall_quietly HKCU
check_removed HKCU "$chosen" "$user_menu"
check "PATH as the user had it" [ "$(reg_value 'HKCU\Environment' Path)" = 'C:\mine;%USERPROFILE%\bin' ]

echo "== For every user, silently"
wine "$setup" /S /AllUsers >/dev/null 2>&1 || fail "install for every user: exit $?"
wineserver -w
check_installed HKLM "$all_dir" "$common_menu"
check "no key for the current user" key_absent "HKCU\\$uninstall_key"
uninstall_quietly HKLM
check_removed HKLM "$all_dir" "$common_menu"

if [ "$failures" -gt 0 ]; then
    echo "installer: $failures check(s) failed" >&2
    exit 1
fi
echo "installer: every check passed"
