#!/usr/bin/env bash
# Runs the register's save tests (the fault, access and power-loss tables)
# once more on small loop-mounted ext4, xfs and btrfs images and on tmpfs,
# side by side, and the nearly full file system case on a btrfs image of its
# own. Everything is made under one new folder and unmounted, detached and
# removed on every way out.
#
#   on-filesystems.sh REGISTER_TESTS
#
# Exits with 77 (a skip for CTest), saying why, where images cannot be
# mounted here (not root, no loop devices, a tool missing).
set -uo pipefail

tests=$1
# The save's fault tables (KillTest, FailedCallTest, OutOfMemoryTest), its
# access tables (SavedFileTest, SaveAccessTest), the power-loss check and
# the backup, and a name renamed or swapped while it is saved.
# ProtectedLinksTest is left out: it tests the system's rules on
# following links, not the file system, and it changes fs.protected_*,
# which CTest lets only one test at a time do.
filter='*KillTest*:*FailedCallTest*:*OutOfMemoryTest*:*SavedFileTest*:*SaveAccessTest*:*PowerLossTest*:*Backup*:*RenamedOverTest*:*SwappedWithAnotherFile*'

skip() {
    echo "skipped: $*"
    exit 77
}

[ "$(id -u)" -eq 0 ] || skip "mounting file system images needs root"
for tool in losetup mkfs.ext4 mkfs.xfs mkfs.btrfs; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done

# In a mount namespace of its own, the mounts go with the last process in it
# even when this script is killed before its clean-up runs (a CTest
# timeout), and no other program on the machine sees them meanwhile.
if [ -z "${KARTOTEKA_FS_NAMESPACE:-}" ] && command -v unshare >/dev/null &&
    unshare --mount --propagation private true 2>/dev/null; then
    KARTOTEKA_FS_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

work=$(mktemp -d /tmp/kartoteka-fs-XXXXXX)
# The tests act as other users too, who must reach the mount points.
chmod 0755 "$work"
mounted=()
cleanup() {
    local m
    for m in "${mounted[@]}"; do
        # A loop device set up by mount goes with the unmount (autoclear).
        umount "$m" 2>/dev/null || umount -l "$m"
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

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
        esac || return 1
        mount -o loop "$image" "$point" 2>"$work/$name.mount-error" || return 2
    fi
    mounted+=("$point")
}

for fs in ext4 xfs btrfs tmpfs; do
    mount_fs "$fs" "$fs"
    case $? in
    0) ;;
    2) skip "cannot mount a loop device here: $(cat "$work/$fs.mount-error")" ;;
    *)
        echo "making the $fs file system failed" >&2
        exit 1
        ;;
    esac
done
if ! mount_fs btrfs-full btrfs; then
    echo "making the nearly full btrfs failed" >&2
    exit 1
fi

pids=()
# The memory table too, where the backup is cloned or copied by the kernel.
# Not on tmpfs: its files are memory, charged to the cgroup that writes them
# and never given back, so a backup there of a file twice the limit is more
# than the cgroup may hold (the save does not ask for room for it), and
# there is no disk's page cache to fill.
for fs in ext4 xfs btrfs tmpfs; do
    fsFilter=$filter
    [ "$fs" = tmpfs ] || fsFilter="$filter:*MemoryLimitTest*"
    KARTOTEKA_TEST_ROOT="$work/$fs" "$tests" --gtest_filter="$fsFilter" >"$work/$fs.log" 2>&1 &
    pids+=($!)
done
KARTOTEKA_TEST_ROOT="$work/btrfs-full" KARTOTEKA_TEST_FILL=1 \
    "$tests" --gtest_filter='*NearlyFull*' >"$work/btrfs-full.log" 2>&1 &
pids+=($!)

status=0
i=0
for fs in ext4 xfs btrfs tmpfs btrfs-full; do
    if wait "${pids[$i]}"; then
        echo "== $fs: passed ($(grep -c '^\[       OK \]' "$work/$fs.log") tests," \
            "$(grep -c '^\[  SKIPPED \]' "$work/$fs.log") skipped)"
        grep -A1 ': Skipped$' "$work/$fs.log" | grep -v '^--$' || true
    else
        echo "== $fs: FAILED"
        cat "$work/$fs.log"
        status=1
    fi
    i=$((i + 1))
done
exit $status
