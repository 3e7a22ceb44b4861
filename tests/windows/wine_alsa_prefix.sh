#!/usr/bin/env bash
# Makes, once, the Wine prefix that tunewright-cli.exe uses inside
# scripts/alsa-vm.sh's machine: made here, since inside it would be made again
# on every run, under TCG. MIDI through ALSA, and Wine's null graphics driver: the
# machine has no display, and with no graphics driver at all Wine cannot create
# JUCE's hidden message window (the CLI would hang after the unit's first answer).
# With --window, the prefix for the window instead: Wine's X11 driver on the
# machine's Xvfb, with a virtual desktop of the screen's size (1024 x 768).
# It must live outside /tmp (the machine's /tmp is its own); the machine
# reaches it read-only, its writes stay in its own memory.
# Usage: wine_alsa_prefix.sh PREFIX [--window]
set -euo pipefail
prefix="$1"; window="${2:-}"
mkdir -p "$(dirname "$prefix")"
exec 9> "$prefix.lock"
flock 9
# Made again when this script changed since.
made_by="$(sha1sum < "$0" | cut -d' ' -f1) $window"
[ "$(cat "$prefix/.tunewright-ready" 2>/dev/null)" = "$made_by" ] && exit 0
rm -rf "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Made without a display: nothing shows while it is made.
unset DISPLAY
wine cmd /c exit > /dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f > /dev/null 2>&1
if [ "$window" = --window ]; then
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f > /dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f > /dev/null 2>&1
    # Under Wine, JUCE 7.0.5 asks for "Bitstream Vera Sans", which Wine then
    # finds among the host's fonts: Liberation Sans where it is installed.
    # The reference pictures are drawn in DejaVu Sans.
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Bitstream Vera Sans" /d "DejaVu Sans" /f > /dev/null 2>&1
else
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f > /dev/null 2>&1
fi
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f > /dev/null 2>&1
wineserver -w
if [ "$window" = --window ]; then
    grep -q '"Default"="1024x768"' "$prefix/user.reg" || { echo "wine_alsa_prefix: the registry did not take the desktop" >&2; exit 1; }
else
    grep -q '"Graphics"="null"' "$prefix/user.reg" || { echo "wine_alsa_prefix: the registry did not take Graphics=null" >&2; exit 1; }
fi
echo "$made_by" > "$prefix/.tunewright-ready"
echo "Wine prefix for the ALSA machine: $prefix ($(du -sh "$prefix" | cut -f1))"
