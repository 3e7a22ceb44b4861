#!/usr/bin/env bash
# tunewright-cli.exe convert under Wine against the Linux build's tunewright-cli
# on the same files: the same exit status, the same printed lines (the Windows
# console ends each with CR LF), and byte-identical song images and packet files,
# or none from either, and the same packets written to standard output.
# Usage: cli_convert_matches_linux.sh WINDOWS_CLI LINUX_CLI WORK_DIR SONG_FILE...
set -u
win_cli="$(realpath "$1")" linux_cli="$(realpath "$2")" work="$3"
shift 3
[ -x "$linux_cli" ] || { echo "FAIL: no Linux build of the converter at $linux_cli"; exit 1; }

rm -rf "$work"; mkdir -p "$work/in"
for f in "$@"; do cp "$f" "$work/in/"; done
# The refusal, just under it, a file that is no song, an empty one, a missing one.
head -c 24576 /dev/zero > "$work/in/too_large.mid"
{ printf 'MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\x5f\xf3'; head -c 24553 /dev/zero; } > "$work/in/just_under.mid"
printf 'RIFF....RMIDdata' > "$work/in/not_a_song.mid"
: > "$work/in/empty.mid"
cases=("$work"/in/* missing.mid)

failed=0 compared=0
cd "$work"
for path in "${cases[@]}"; do
    name="${path##*/}"
    for side in linux windows; do
        # The same command line on both sides, from folders of their own.
        mkdir -p "$side"
        rm -f "$side/image.bin" "$side/packets.syx"
        if [ "$side" = linux ]; then
            (cd linux && "$linux_cli" convert "../in/$name" --song-image image.bin --packets packets.syx \
                > out.txt 2> err.txt; echo $? > status)
        else
            (cd windows && wine "$win_cli" convert "../in/$name" --song-image image.bin --packets packets.syx \
                > out-crlf.txt 2> err.txt; echo $? > status)
        fi
    done
    problem=""
    cmp -s linux/status windows/status || problem+=" exit status $(cat linux/status) vs $(cat windows/status);"
    if grep -qv $'\r$' windows/out-crlf.txt; then problem+=" a printed line without CR LF;"; fi
    tr -d '\r' < windows/out-crlf.txt > windows/out.txt
    cmp -s linux/out.txt windows/out.txt || problem+=" printed lines differ: $(diff linux/out.txt windows/out.txt | tr '\n' ' ');"
    for file in image.bin packets.syx; do
        if [ -e "linux/$file" ] || [ -e "windows/$file" ]; then
            cmp -s "linux/$file" "windows/$file" || problem+=" $file differs;"
        fi
    done
    # Packets on standard output: the bytes alone, untouched by the console's text mode.
    if [ "$(cat linux/status)" = 0 ]; then
        (cd linux && "$linux_cli" convert "../in/$name" --packets - > stdout.syx 2>/dev/null)
        (cd windows && wine "$win_cli" convert "../in/$name" --packets - > stdout.syx 2>/dev/null)
        cmp -s linux/stdout.syx windows/stdout.syx || problem+=" packets on standard output differ;"
    fi
    if [ -n "$problem" ]; then
        echo "FAIL $name:$problem"; failed=1
    else
        echo "same: $name (exit $(cat linux/status), $(tail -n1 linux/out.txt)$([ -e linux/image.bin ] && echo ', image and packets'))"
    fi
    compared=$((compared + 1))
done
echo "$compared files compared"
exit $failed
