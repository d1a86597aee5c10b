#!/usr/bin/env bash
# Runs the register's save tests (the fault, access and power-loss tables)
# once more on small loop-mounted ext4, xfs and btrfs images, on tmpfs, on
# the media people carry the register on through FUSE (exFAT through
# exfat-fuse, FAT32 through fusefat, NTFS through ntfs-3g), side by side;
# and the nearly full cases on ext4, xfs and btrfs images and a 1 MiB tmpfs
# of their own, the last once more through share_fs.cpp, the stand-in for
# the desktop's smb mount, as a nearly full share (the real network mounts,
# which on-network-mounts.sh runs the tables on, have a server with room).
# Rows whose premise a medium lacks (owners,
# ACLs, hard links) skip there, found by trying (RegisterFileTestSupport.h).
# Everything is made under one new folder and unmounted, detached and
# removed on every way out, SIGKILL included (see the watcher below).
#
#   on-filesystems.sh REGISTER_TESTS SHARE_FS
#
# Exits with 77 (a skip for CTest), saying why, where images cannot be
# mounted here (not root, no loop devices, a tool missing).
set -uo pipefail

tests=$1
share_fs=${2:-}
# The save's fault tables (KillTest, FailedCallTest, OutOfMemoryTest), its
# access tables (SavedFileTest, SaveAccessTest), the power-loss check and
# the backup, a name renamed or swapped while it is saved, and the rows of
# the media: a new name without links, the writes of an in-place save,
# NTFS's own attributes, and what a user does (MediumSaveTest).
# ProtectedLinksTest is left out: it tests the
# system's rules on
# following links, not the file system, and it changes fs.protected_*,
# which CTest lets only one test at a time do.
filter='*LeftoverTemporaryTest*:*KillTest*:*FailedCallTest*:*OutOfMemoryTest*:*SavedFileTest*:*SaveAccessTest*:*MountedFileTest*:*PowerLossTest*:*Backup*:*RenamedOverTest*:*SwappedWithAnotherFile*:*InPlaceWrites*:*NewNameWithoutLinks*:*MediumAttributes*:*MediumSave*:*SavedWhenItEnds*'

skip() {
    echo "skipped: $*"
    exit 77
}

[ "$(id -u)" -eq 0 ] || skip "mounting file system images needs root"
[ -c /dev/fuse ] || skip "no /dev/fuse here: the FUSE media cannot be mounted"
for tool in losetup mountpoint mkfs.ext4 mkfs.xfs mkfs.btrfs mkfs.exfat mount.exfat-fuse mkfs.vfat fusefat \
    mkfs.ntfs ntfs-3g; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done

# In a mount namespace of its own, no other program on the machine sees the
# mounts, and they go with the last process in it (the watcher below ends
# what a killed run leaves there).
if [ -z "${KARTOTEKA_FS_NAMESPACE:-}" ] && command -v unshare >/dev/null &&
    unshare --mount --propagation private true 2>/dev/null; then
    KARTOTEKA_FS_NAMESPACE=$(readlink /proc/self/ns/mnt) \
        exec unshare --mount --propagation private bash "$0" "$@"
fi

work=$(mktemp -d /tmp/kartoteka-fs-XXXXXX)
# The tests act as other users too, who must reach the mount points.
chmod 0755 "$work"
mounted=()
loops=()
cleanup() {
    local m
    for m in "${mounted[@]}"; do
        # A loop device set up by mount goes with the unmount (autoclear).
        umount "$m" 2>/dev/null || umount -l "$m"
    done
    # One set up here for a FUSE driver, which wants a block device.
    for m in "${loops[@]}"; do
        losetup -d "$m" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The clean-up above runs on every way out but SIGKILL, which a CTest
# timeout sends to the whole process tree. The FUSE drivers go into the
# background, out of that tree: they would live on, keeping this mount
# namespace, every mount in it and the loop devices under them, for good.
# A watcher out of the tree too (setsid -f: its parent exits at once) waits
# for this script to end; if the clean-up has not run by then (the work
# folder is still there), it ends every process left in this run's own
# mount namespace, unmounts what is under the work folder, detaches its
# images' loop devices and removes the folder. Processes are ended only in
# a namespace of this run's own, never in the machine's.
# (KARTOTEKA_FS_NAMESPACE names the namespace the script was started in.)
own_namespace=0
[ -n "${KARTOTEKA_FS_NAMESPACE:-}" ] &&
    [ "$(readlink /proc/self/ns/mnt)" != "$KARTOTEKA_FS_NAMESPACE" ] && own_namespace=1
# This script's start time tells it from a later process given its PID.
started=$(cut -d' ' -f22 "/proc/$$/stat")
setsid -f bash -c '
    trap "" HUP INT TERM
    pid=$1 started=$2 work=$3 own_namespace=$4
    while [ "$(cut -d" " -f22 "/proc/$pid/stat" 2>/dev/null)" = "$started" ]; do sleep 1; done
    [ -d "$work" ] || exit 0
    if [ "$own_namespace" = 1 ]; then
        ns=$(readlink /proc/self/ns/mnt)
        for proc in /proc/[0-9]*; do
            p=${proc#/proc/}
            [ "$p" != "$BASHPID" ] && [ "$(readlink "$proc/ns/mnt" 2>/dev/null)" = "$ns" ] &&
                kill -KILL "$p" 2>/dev/null
        done
        sleep 1
    fi
    # The deepest first.
    awk -v w="$work" '"'"'index($5, w "/") == 1 { print $5 }'"'"' /proc/self/mountinfo |
        sort -r | while read -r point; do umount "$point" 2>/dev/null || umount -l "$point"; done
    for image in "$work"/*.img; do
        losetup -j "$image" -O NAME -n 2>/dev/null | while read -r loop; do losetup -d "$loop"; done
    done
    rm -rf "$work"
' watcher "$$" "$started" "$work" "$own_namespace" </dev/null >/dev/null 2>&1

# Makes and mounts a file system of TYPE at $work/NAME.
mount_fs() {
    local name=$1 type=$2 image="$work/$1.img" point="$work/$1"
    mkdir "$point"
    if [ "$type" = tmpfs ]; then
        mount -t tmpfs -o size=300m,mode=0755 tmpfs "$point" || return 1
    else
        # 300 MB, the smallest xfs takes; the image is sparse.
        truncate -s 300M "$image"
        case $type in
        ext4) mkfs.ext4 -q -F "$image" ;;
        xfs) mkfs.xfs -q -f "$image" ;;
        btrfs) mkfs.btrfs -q -f "$image" >/dev/null ;;
        exfat) mkfs.exfat "$image" >/dev/null ;;
        ntfs) mkfs.ntfs -q -F -f "$image" >/dev/null 2>&1 ;;
        esac || return 1
        # The FUSE drivers, as a desktop mounts a stick or a partition for
        # its user; allow_other lets the tests' other users in.
        case $type in
        exfat)
            local loop
            loop=$(losetup -f --show "$image" 2>"$work/$name.mount-error") || return 2
            loops+=("$loop")
            mount.exfat-fuse -o allow_other "$loop" "$point" >/dev/null 2>"$work/$name.mount-error" || return 2
            ;;
        ntfs) ntfs-3g -o allow_other "$image" "$point" 2>"$work/$name.mount-error" || return 2 ;;
        *) mount -o loop "$image" "$point" 2>"$work/$name.mount-error" || return 2 ;;
        esac
    fi
    mounted+=("$point")
}

media=(ext4 xfs btrfs tmpfs exfat ntfs)
[ -n "$share_fs" ] || skip "no share_fs program given"
for fs in "${media[@]}"; do
    mount_fs "$fs" "$fs"
    case $? in
    0) ;;
    2) skip "cannot mount $fs here: $(cat "$work/$fs.mount-error")" ;;
    *)
        echo "making the $fs file system failed" >&2
        exit 1
        ;;
    esac
done
# The nearly full cases on each disk's own: xfs and btrfs share blocks
# between a file and its clone, ext4 does not.
full=(ext4-full xfs-full btrfs-full)
for fs in "${full[@]}"; do
    if ! mount_fs "$fs" "${fs%-full}"; then
        echo "making the nearly full ${fs%-full} failed" >&2
        exit 1
    fi
done
# A nearly full stick: 1 MiB, whose old file leaves no room for a new copy.
mkdir "$work/small"
mount -t tmpfs -o size=1m,mode=0755 tmpfs "$work/small" || exit 1
mounted+=("$work/small")
# A nearly full share: the same through the smb bridge's stand-in.
mkdir "$work/small-share.back" "$work/small-share"
mount -t tmpfs -o size=1m,mode=0755 tmpfs "$work/small-share.back" || exit 1
mounted+=("$work/small-share.back")
"$share_fs" "$work/small-share.back" "$work/small-share" -o allow_other,default_permissions ||
    skip "cannot mount share_fs here"
mounted=("$work/small-share" "${mounted[@]}")

# FAT through fusefat, the one FUSE driver for it: it hangs (spinning) after
# some sequences of calls within one mount, so each test gets a fresh image
# of its own, and a test whose driver hangs fails after a minute, the
# driver killed, instead of holding the whole run.
fat_tests() {
    local names suite="" name pid status=0
    # The access tables give files owners and modes, which FAT keeps none
    # of: left out rather than mounted for, only to skip. fusefat answers a
    # write over a file's existing bytes as done and keeps the old ones
    # (the kernel's FAT driver does not), refuses (EPERM) long names of
    # non-ASCII letters and a file's growth by truncation: the rows that
    # rewrite a file in place, save or back one up under such a name or
    # make a sparse old file are left out here too; and the folder past PATH_MAX,
    # whose making ends the driver (ECONNABORTED).
    local fat_out="*SavedFileTest*:*SaveAccessTest*:*InPlaceBackupTest*:*LongNamesAreCut*"
    fat_out+=":*FirstWriteE*:*RenameE*:*OTMPFILEEACCES*:*InPlace*:*InPlaceWrites*:*OutOfMemory*"
    fat_out+=":*DeepFolderTest*:*CzechName*"
    names=$("$tests" --gtest_filter="$filter:-$fat_out" \
        --gtest_list_tests | while IFS= read -r line; do
        case $line in
        "  "*)
            line=${line#  }
            echo "$suite${line%% *}"
            ;;
        *.) suite=$line ;;
        esac
    done)
    for name in $names; do
        local image="$work/fat.img" point="$work/fat"
        rm -f "$image"
        truncate -s 64M "$image" && mkfs.vfat -F 32 "$image" >/dev/null || return 1
        mkdir -p "$point"
        fusefat -f -o rw+,allow_other "$image" "$point" >/dev/null 2>&1 &
        pid=$!
        for _ in $(seq 50); do mountpoint -q "$point" && break; sleep 0.1; done
        mountpoint -q "$point" || { echo "fusefat did not mount"; kill $pid; return 1; }
        KARTOTEKA_TEST_ROOT="$point" "$tests" --gtest_filter="$name" &
        local test=$! waited=0
        # A test waiting on a hung driver cannot be killed; the driver can.
        while kill -0 $test 2>/dev/null && [ $waited -lt 600 ]; do
            sleep 0.1
            waited=$((waited + 1))
        done
        if kill -0 $test 2>/dev/null; then
            echo "fusefat hung in $name: killed"
            kill -9 $pid 2>/dev/null
        fi
        wait $test || status=1
        kill -9 $pid 2>/dev/null
        wait $pid 2>/dev/null
        umount "$point" 2>/dev/null || umount -l "$point" 2>/dev/null
    done
    return $status
}

pids=()
# The memory table too on the disk images, where the backup is cloned or
# copied by the kernel. Not on tmpfs: its files are memory, charged to the
# cgroup that writes them and never given back, so a backup there of a file
# twice the limit is more than the cgroup may hold (the save does not ask
# for room for it), and there is no disk's page cache to fill.
for fs in "${media[@]}"; do
    fsFilter=$filter
    case $fs in ext4 | xfs | btrfs) fsFilter="$filter:*MemoryLimitTest*" ;; esac
    KARTOTEKA_TEST_ROOT="$work/$fs" "$tests" --gtest_filter="$fsFilter" >"$work/$fs.log" 2>&1 &
    pids+=($!)
done
for fs in "${full[@]}"; do
    KARTOTEKA_TEST_ROOT="$work/$fs" KARTOTEKA_TEST_FILL=1 \
        "$tests" --gtest_filter='*NearlyFull*' >"$work/$fs.log" 2>&1 &
    pids+=($!)
done
KARTOTEKA_TEST_ROOT="$work/small" KARTOTEKA_TEST_SMALL=1 \
    "$tests" --gtest_filter='*SmallMedium*' >"$work/small.log" 2>&1 &
pids+=($!)
KARTOTEKA_TEST_ROOT="$work/small-share" KARTOTEKA_TEST_SMALL=1 \
    "$tests" --gtest_filter='*SmallMedium*' >"$work/small-share.log" 2>&1 &
pids+=($!)
fat_tests >"$work/vfat.log" 2>&1 &
pids+=($!)

status=0
i=0
for fs in "${media[@]}" "${full[@]}" small small-share vfat; do
    if wait "${pids[$i]}"; then
        echo "== $fs: passed ($(grep -c '^\[       OK \]' "$work/$fs.log") tests," \
            "$(grep -c '^\[  SKIPPED \]' "$work/$fs.log") skipped)"
        grep -A1 ': Skipped$' "$work/$fs.log" | grep -v '^--$' | sort | uniq -c || true
    else
        echo "== $fs: FAILED"
        grep -v '^[a-z_0-9]*(.*= ' "$work/$fs.log" | head -400
        status=1
    fi
    i=$((i + 1))
done
exit $status
