#!/usr/bin/env bash
# Installs the build as a user would and checks the result with the tools that
# desktops and Debian check with.
#   install_checks.sh files    BUILD EXPECTED   cmake --install puts exactly the EXPECTED files
#   install_checks.sh desktop  BUILD            desktop entries: valid, their program and icon installed
#   install_checks.sh metainfo BUILD            AppStream metainfo is valid
#   install_checks.sh man      BUILD            man pages render without a warning
#   install_checks.sh deb      BUILD DEBDIR     cpack makes the .deb; lintian, its control fields
#   install_checks.sh deb-run  DEBDIR EXPECTED VERSION
#                                               unpacked: its files, --version, each entry's window class
set -euo pipefail

mode="$1"; shift
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

install_to() {   # BUILD PREFIX
    cmake --install "$1" --prefix "$2" >/dev/null
}

# Every file and link under a folder, relative to it, in one order.
file_list() { (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort); }

same_files() {   # ROOT EXPECTED
    if ! diff -u --label expected --label installed <(LC_ALL=C sort "$2") <(file_list "$1"); then
        fail "installed files differ from the expected list"
    fi
    # Links must point at something installed (the demo's man page).
    while read -r f; do
        [ -e "$1/$f" ] || fail "$f is a dangling link"
    done < "$2"
}

entry_key() { sed -n "s/^$2=//p" "$1" | head -n1; }   # DESKTOP-FILE KEY

case "$mode" in
files)
    build="$1"; expected="$2"
    install_to "$build" "$work/prefix"
    same_files "$work/prefix" "$expected"
    echo "installed exactly the $(wc -l < "$expected") expected files"
    ;;

desktop)
    build="$1"
    install_to "$build" "$work/prefix"
    shopt -s nullglob
    entries=("$work"/prefix/share/applications/*.desktop)
    [ ${#entries[@]} -eq 2 ] || fail "expected 2 desktop entries, found ${#entries[@]}"
    for entry in "${entries[@]}"; do
        # It prints hints too; any output is something to fix.
        out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
        [ -z "$out" ] || fail "desktop-file-validate: $out"
        exec=$(entry_key "$entry" Exec); icon=$(entry_key "$entry" Icon)
        [ -x "$work/prefix/bin/$exec" ] || fail "${entry##*/}: Exec=$exec is not an installed program"
        for size in 16 32 48 128; do
            png="$work/prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png"
            [ -f "$png" ] || fail "${entry##*/}: no ${size}px icon $icon"
            file -b "$png" | grep -q "PNG image data, $size x $size," || fail "$png is not $size pixels square"
        done
        echo "${entry##*/}: valid; runs $exec, icon $icon"
    done
    ;;

metainfo)
    build="$1"
    install_to "$build" "$work/prefix"
    shopt -s nullglob
    files=("$work"/prefix/share/metainfo/*.metainfo.xml)
    [ ${#files[@]} -eq 1 ] || fail "expected 1 metainfo file, found ${#files[@]}"
    appstreamcli validate --no-net --explain "${files[0]}" || fail "appstreamcli validate"
    # The desktop entry it names is installed.
    launch=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "${files[0]}")
    [ -f "$work/prefix/share/applications/$launch" ] || fail "launchable $launch is not installed"
    ;;

man)
    build="$1"
    install_to "$build" "$work/prefix"
    pages=("$work"/prefix/share/man/man1/*)
    [ ${#pages[@]} -ge 3 ] || fail "expected at least 3 man pages, found ${#pages[@]}"
    for page in "${pages[@]}"; do
        text=$(MANWIDTH=80 man --warnings -l "$page" 2>"$work/warnings")
        [ ! -s "$work/warnings" ] || fail "${page##*/}: $(cat "$work/warnings")"
        grep -q "^NAME" <<<"$text" || fail "${page##*/} renders without a NAME section"
        echo "${page##*/}: $(sed -n '/^NAME/{n;p;q}' <<<"$text" | sed 's/^ *//')"
    done
    ;;

deb)
    build="$1"; debdir="$2"
    rm -rf "$debdir"; mkdir -p "$debdir"
    cpack -G DEB -B "$debdir" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 \
        || { cat "$work/cpack.log"; fail "cpack -G DEB"; }
    shopt -s nullglob
    debs=("$debdir"/*.deb)
    [ ${#debs[@]} -eq 1 ] || fail "expected one .deb, found ${#debs[@]}"
    deb="${debs[0]}"
    echo "== ${deb##*/}"
    # lintian fails on errors only; its warnings and notes are printed for the log.
    lintian --display-info "$deb" 2>/dev/null || fail "lintian reports errors"
    echo "lintian: no errors"
    dpkg-deb -I "$deb" control
    depends=$(dpkg-deb -f "$deb" Depends)
    # Versions in the dependencies come from the libraries' shlibs files, so
    # dpkg-shlibdeps has looked at the programs.
    for lib in libc6 libstdc++6 libasound2 libfreetype6; do
        [[ ", $depends" == *", $lib (>= "* ]] || fail "Depends has no versioned $lib: $depends"
    done
    [ "$(dpkg-deb -f "$deb" Section)" = sound ] || fail "Section is not sound"
    ;;

deb-run)
    debdir="$1"; expected="$2"; version="$3"
    deb=$(ls "$debdir"/*.deb)
    dpkg -x "$deb" "$work/root"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
    same_files "$work/root/usr" "$expected"
    usr="$work/root/usr"
    out=$("$usr/bin/tunewright-cli" --version)
    [ "$out" = "tunewright-cli $version" ] || fail "tunewright-cli --version printed '$out'"
    echo "$out"

    [ -n "${DISPLAY:-}" ] || fail "needs a display (the test command gives one)"
    for entry in "$usr"/share/applications/*.desktop; do
        exec=$(entry_key "$entry" Exec); want=$(entry_key "$entry" StartupWMClass)
        "$usr/bin/$exec" >/dev/null 2>&1 & pid=$!; pids+=("$pid")
        win=""
        for _ in $(seq 150); do
            win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1) && [ -n "$win" ] && break
            kill -0 "$pid" 2>/dev/null || fail "$exec ended before showing its window"
            sleep 0.1
        done
        [ -n "$win" ] || fail "$exec showed no window"
        # WM_CLASS(STRING) = "instance", "class"; desktops match StartupWMClass to the class.
        class=$(xprop -id "$win" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\(.*\)"$/\1/p')
        [ "$class" = "$want" ] || fail "$exec: window class '$class', its desktop entry says '$want'"
        echo "$exec: window class '$class' as ${entry##*/} says"
        kill "$pid"; wait "$pid" 2>/dev/null || true
    done
    ;;

*)
    fail "unknown check $mode"
    ;;
esac
