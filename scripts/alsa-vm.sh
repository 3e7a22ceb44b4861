#!/usr/bin/env bash
# Runs a command as root inside a throwaway QEMU virtual machine whose kernel has
# the ALSA sequencer loaded, for tests that need the real one (this machine has no
# sound devices and no /dev/kvm).
#
#   scripts/alsa-vm.sh [--cpus N] [--memory MB] [--no-card] [--timeout SECONDS]
#                      [--env NAME]... [--] CMD [ARGS...]
#
# Inside: sequencer client 14 "Midi Through" (ports 0 and 1) and two virtual
# raw-MIDI devices (card 0, clients 16 and 17); with --no-card the sequencer
# alone, no sound card (a browser's Web MIDI, which counts cards through udev,
# then lists other programs' ports). 1024 MB of memory unless --memory says
# otherwise; the loopback interface is up. The guest sees this machine's /
# read-only under a tmpfs, so it can write, but its writes vanish; its /tmp is
# its own, empty but for what of this machine's /tmp holds the checkout, the
# current directory or a path named in CMD's arguments, carried over as it is. CMD runs in the current directory with PATH, HOME, LANG, LC_*,
# TUNEWRIGHT_*, GTEST_*, *SAN_OPTIONS and each --env NAME. CMD's output streams
# to ours and its exit status is ours; 125 when the machine failed or timed out
# (--timeout, 300 s by default).
#
# TUNEWRIGHT_ALSA_VM_CACHE  where the kernel and initramfs are kept (build/alsa-vm);
#                           Debian's kernel and busybox are downloaded there, never installed
# TUNEWRIGHT_ALSA_VM_APPEND kernel arguments in place of "quiet", e.g. "" for the whole boot log
# TUNEWRIGHT_ALSA_VM_KEEP=1 keep the run's folder (console log, output) and print its name
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="${TUNEWRIGHT_ALSA_VM_CACHE:-$ROOT/build/alsa-vm}"

cpus=1
memory_mb=1024
no_card=""
timeout_s=300
env_names=()

usage() {
    sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "${BASH_SOURCE[0]}"
    exit "${1:-2}"
}

die() { echo "alsa-vm: $*" >&2; exit 125; }

while [ $# -gt 0 ]; do
    case "$1" in
        --cpus) [ $# -ge 2 ] || usage; cpus="$2"; shift 2 ;;
        --memory) [ $# -ge 2 ] || usage; memory_mb="$2"; shift 2 ;;
        --no-card) no_card=1; shift ;;
        --timeout) [ $# -ge 2 ] || usage; timeout_s="$2"; shift 2 ;;
        --env)
            [[ "${2:-}" =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || die "--env wants a variable's name, not '${2:-}'"
            env_names+=("$2"); shift 2 ;;
        -h|--help) usage 0 ;;
        --) shift; break ;;
        -*) usage ;;
        *) break ;;
    esac
done
[ $# -gt 0 ] || usage
[[ "$cpus" =~ ^[1-9][0-9]*$ ]] || die "--cpus wants a positive number, not '$cpus'"
[[ "$memory_mb" =~ ^[1-9][0-9]*$ ]] || die "--memory wants megabytes, not '$memory_mb'"
[[ "$timeout_s" =~ ^[1-9][0-9]*$ ]] || die "--timeout wants whole seconds, not '$timeout_s'"
command -v qemu-system-x86_64 >/dev/null || die "qemu-system-x86_64 is missing: run scripts/setup.sh's installer (qemu-system-x86)"

# Modules the guest loads, in dependency order, with their options. 9p and
# overlay build the root; the rest is the sequencer and its test ports.
GUEST_MODULES=(9pnet_virtio virtio_pci 9p overlay snd-seq snd-seq-midi
    "snd-seq-dummy ports=2" "snd-virmidi midi_devs=2")
# What --no-card leaves out: the module that makes card 0.
CARD_MODULE=snd-virmidi

kernel_package() {
    local pkg
    pkg="$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)/\1/p' | head -n1)"
    if [ -z "$pkg" ] && [ "$(id -u)" -eq 0 ]; then
        apt-get update -q >&2
        pkg="$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)/\1/p' | head -n1)"
    fi
    [ -n "$pkg" ] || die "apt knows no linux-image-amd64 (run apt-get update)"
    echo "$pkg"
}

# The kernel image inside a bzImage, as an ELF that QEMU boots directly through
# its PVH entry point: that skips the real-mode setup and the decompressor,
# about 3 s under TCG. The payload's place and length are in the setup header.
extract_vmlinux() {
    local img="$1" out="$2" setup_sects offset length
    setup_sects="$(od -An -tu1 -j $((0x1f1)) -N1 "$img" | tr -d ' ')"
    [ "$setup_sects" -ne 0 ] || setup_sects=4
    offset="$(od -An -tu4 -j $((0x248)) -N4 "$img" | tr -d ' ')"
    length="$(od -An -tu4 -j $((0x24c)) -N4 "$img" | tr -d ' ')"
    dd if="$img" iflag=skip_bytes,count_bytes skip=$(( (setup_sects + 1) * 512 + offset )) \
        count="$length" bs=1M status=none | xz -dc --single-stream >"$out"
    [ "$(od -An -tx1 -N4 "$out" | tr -d ' ')" = 7f454c46 ] || die "no ELF kernel inside $img"
}

build_image() {
    local pkg="$1" work="$2"
    local debs="$work/debs" tree="$work/tree" initrd="$work/initrd" ver
    mkdir -p "$debs" "$tree" "$initrd"/{bin,dev,proc,sys,lower,rw,root,lib/modules}
    echo "alsa-vm: downloading $pkg and busybox-static into $CACHE" >&2
    local sandbox=()
    [ "$(id -u)" -eq 0 ] && sandbox=(-o APT::Sandbox::User=root)
    (cd "$debs" && apt-get -q "${sandbox[@]}" download "$pkg" busybox-static >&2)
    for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$tree"; done
    ver="$(ls "$tree/lib/modules")"
    # The package leaves modules.dep to its postinst.
    depmod -b "$tree" "$ver"

    cp "$tree/bin/busybox" "$initrd/bin/busybox"
    # The last module modprobe lists is the one asked for: it takes the options.
    local entry mod args path name seen=" " lines
    : >"$initrd/modules"
    for entry in "${GUEST_MODULES[@]}"; do
        mod="${entry%% *}"
        args=""
        [ "$mod" = "$entry" ] || args="${entry#* }"
        mapfile -t lines < <(modprobe -S "$ver" -d "$tree" --show-depends "$mod" | awk '$1 == "insmod" { print $2 }')
        [ ${#lines[@]} -gt 0 ] || die "no module $mod in $pkg"
        for path in "${lines[@]}"; do
            name="$(basename "$path")"
            [[ "$seen" == *" $name "* ]] && continue
            seen+="$name "
            cp "$path" "$initrd/lib/modules/$name"
            if [ "$path" = "${lines[-1]}" ]; then echo "$name $args"; else echo "$name"; fi >>"$initrd/modules"
        done
    done
    cp "$ROOT/scripts/alsa-vm-init.sh" "$initrd/init"
    chmod 755 "$initrd/init"
    # Uncompressed: unpacking it is quicker than decompressing it under TCG.
    (cd "$initrd" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$work/initrd.cpio"
    extract_vmlinux "$tree/boot/vmlinuz-$ver" "$work/vmlinux"
    rm -rf "$debs" "$tree" "$initrd"
}

# Builds the kernel and initramfs once; concurrent first runs wait for each other.
# Each /init and module list has its own image, so checkouts of different
# versions can share a cache; images unused for a week are removed.
prepare_image() {
    local recipe pkg
    recipe="$( (cat "$ROOT/scripts/alsa-vm-init.sh"; printf '%s\n' "${GUEST_MODULES[@]}") | sha256sum | cut -c1-16)"
    image="$CACHE/image-$recipe"
    mkdir -p "$CACHE"
    exec 9>"$CACHE/.lock"
    flock 9
    if ! [ -f "$image/vmlinux" ] || ! [ -f "$image/initrd.cpio" ]; then
        pkg="$(kernel_package)"
        build_dir="$(mktemp -d "$CACHE/build.XXXXXX")"
        build_image "$pkg" "$build_dir"
        echo "$pkg" >"$build_dir/kernel-package"
        rm -rf "$image"
        mkdir "$image"
        mv -f "$build_dir/vmlinux" "$build_dir/initrd.cpio" "$build_dir/kernel-package" "$image/"
        rm -rf "$build_dir"
        build_dir=""
        find "$CACHE" -mindepth 1 -maxdepth 1 -name 'image-*' -mtime +7 -exec rm -rf {} +
    fi
    touch "$image"
    exec 9>&-
}

image=""
qemu_pid=""
run=""
build_dir=""
tail_pids=()

# shellcheck disable=SC2317 # run by the traps
cleanup() {
    if [ -n "$qemu_pid" ]; then
        kill "$qemu_pid" 2>/dev/null || true
        wait "$qemu_pid" 2>/dev/null || true
    fi
    for p in "${tail_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$build_dir"
    if [ -n "${TUNEWRIGHT_ALSA_VM_KEEP:-}" ] && [ -n "$run" ]; then
        echo "alsa-vm: kept $run" >&2
    else
        rm -rf "$run"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

prepare_image

run="$(mktemp -d "${TMPDIR:-/tmp}/alsa-vm.XXXXXX")"
share="$run/share"
mkdir -p "$share"

# The command, as the guest's /bin/bash runs it: same directory and environment.
{
    echo 'cd -- '"$(printf '%q' "$PWD")"' || exit 125'
    names=(PATH HOME LANG LANGUAGE TZ USER LOGNAME TERM "${env_names[@]}")
    while IFS= read -r name; do
        case "$name" in LC_*|TUNEWRIGHT_*|GTEST_*|*SAN_OPTIONS) names+=("$name") ;; esac
    done < <(compgen -e)
    for name in "${names[@]}"; do
        if [ -n "${!name+x}" ]; then echo "export $name=$(printf '%q' "${!name}")"; fi
    done
    printf 'exec'
    printf ' %q' "$@"
    echo
} >"$share/run.sh"
# What of this machine's /tmp the command needs (top-level names): the guest
# puts a /tmp of its own over ours, and would not find it.
{
    for path in "$(cd "$ROOT" && pwd -P)" "$(pwd -P)" "$@"; do
        case "$path" in
            /tmp/?*) name="${path#/tmp/}"; echo "${name%%/*}" ;;
        esac
    done
} | sort -u >"$share/host-tmp"
: >"$share/stdout"
: >"$share/stderr"

console="$run/console.log"
# smap=off: with SMAP, QEMU 7.2's TCG makes every Wine process oops at its
# return from a system call (killed, exit status 137); the Linux programs do
# not care either way.
timeout -k 5 "$timeout_s" qemu-system-x86_64 \
    -accel tcg -cpu max,smap=off -smp "$cpus" -m "$memory_mb" \
    -nodefaults -no-user-config -display none -vga none -monitor none -no-reboot \
    -serial "file:$console" \
    -kernel "$image/vmlinux" -initrd "$image/initrd.cpio" \
    -append "console=ttyS0 panic=-1 ${no_card:+alsa_vm.skip=$CARD_MODULE.ko} ${TUNEWRIGHT_ALSA_VM_APPEND:-quiet}" \
    -fsdev "local,id=host,path=/,security_model=none,readonly=on,multidevs=remap" \
    -device "virtio-9p-pci,fsdev=host,mount_tag=host" \
    -fsdev "local,id=out,path=$share,security_model=none" \
    -device "virtio-9p-pci,fsdev=out,mount_tag=out" \
    </dev/null >"$run/qemu.log" 2>&1 &
qemu_pid=$!

# Stream the command's output while it runs; tail stops once QEMU is gone.
tail -q -n +1 -s 0.1 -f --pid="$qemu_pid" "$share/stdout" &
tail_pids+=($!)
tail -q -n +1 -s 0.1 -f --pid="$qemu_pid" "$share/stderr" >&2 &
tail_pids+=($!)

qemu_status=0
wait "$qemu_pid" || qemu_status=$?
qemu_pid=""
for p in "${tail_pids[@]}"; do wait "$p" 2>/dev/null || true; done
tail_pids=()

report_failure() {
    echo "alsa-vm: $*" >&2
    if [ -s "$run/qemu.log" ]; then
        echo "alsa-vm: QEMU said:" >&2
        tail -n 20 "$run/qemu.log" >&2
    fi
    if [ -s "$console" ]; then
        echo "alsa-vm: last lines of the guest's console:" >&2
        tail -n 30 "$console" | tr -d '\r' >&2
    else
        echo "alsa-vm: the guest's console is empty (the kernel did not start)" >&2
    fi
    exit 125
}

if [ "$qemu_status" -eq 124 ]; then
    report_failure "timed out after ${timeout_s} s"
fi
if [ ! -s "$share/status" ]; then
    report_failure "the machine stopped before the command reported an exit status (QEMU exit status $qemu_status)"
fi
exit "$(cat "$share/status")"
