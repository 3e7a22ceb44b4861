#!/bin/busybox sh
# shellcheck shell=dash
# /init of scripts/alsa-vm.sh's virtual machine (busybox, inside the initramfs).
# Builds a writable root from the host's / (9p tag "host") and a tmpfs, loads the
# ALSA sequencer, runs /run/alsa-vm/run.sh from the share tagged "out" there and
# leaves its exit status beside it, then powers off.
/bin/busybox --install -s /bin
export PATH=/bin

fail() {
    echo "alsa-vm: $*"
    poweroff -f
}

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

# alsa_vm.skip=NAME.ko on the kernel's command line: a module left out (--no-card).
skip=$(sed -n 's/.*alsa_vm\.skip=\([^ ]*\).*/\1/p' /proc/cmdline)
while read -r module args; do
    [ "$module" = "$skip" ] && continue
    # shellcheck disable=SC2086 # options are separate words
    insmod "/lib/modules/$module" $args || fail "cannot load $module"
done </modules

# msize: fewer round trips for large reads. cache=loose: the host's files are not
# expected to change while the machine runs, and not asking again for each one
# halves the start of a program like Xvfb.
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,ro,cache=loose host /lower || fail "cannot mount the host's /"
mount -t tmpfs -o mode=0755 tmpfs /rw
mkdir /rw/upper /rw/work
mount -t overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work overlay /root || fail "cannot mount the overlay"

# Programs serve and reach pages on localhost.
ip link set lo up || fail "cannot bring up the loopback interface"

mount --move /dev /root/dev
mount -t proc proc /root/proc
mount -t sysfs sysfs /root/sys
# The host's /tmp stays reachable here while the guest gets a /tmp of its own.
mkdir /rw/host-tmp
mount --bind /root/tmp /rw/host-tmp
mount -t tmpfs -o mode=1777 tmpfs /root/tmp
mount -t tmpfs -o mode=0755 tmpfs /root/run
mkdir -p /root/dev/shm /root/dev/pts /root/run/alsa-vm
mount -t tmpfs -o mode=1777 tmpfs /root/dev/shm
mount -t devpts -o newinstance,ptmxmode=0666 devpts /root/dev/pts
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 out /root/run/alsa-vm || fail "cannot mount the output share"

# What of the host's /tmp the command needs (a checkout there, its working
# folder, a file it names): each is put back in place, writable as the rest of / is.
while read -r name; do
    case "$name" in ""|.|..|*/*) continue ;; esac
    if [ -d "/rw/host-tmp/$name" ]; then
        mkdir -p "/root/tmp/$name"
    elif [ -e "/rw/host-tmp/$name" ]; then
        : >"/root/tmp/$name"
    else
        continue
    fi
    mount --bind "/rw/host-tmp/$name" "/root/tmp/$name" || fail "cannot carry over /tmp/$name"
done </root/run/alsa-vm/host-tmp

echo "alsa-vm: command starts at $(cut -d' ' -f1 /proc/uptime) s"
env -i chroot /root /bin/bash /run/alsa-vm/run.sh </root/dev/null >/root/run/alsa-vm/stdout 2>/root/run/alsa-vm/stderr
echo $? >/root/run/alsa-vm/status
echo "alsa-vm: command ends at $(cut -d' ' -f1 /proc/uptime) s"
poweroff -f
