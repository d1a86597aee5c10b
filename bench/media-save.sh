#!/usr/bin/env bash
# A 1,000,000-line save against cp + sync of the same bytes on the media
# people save to: exFAT (exfat-fuse), NTFS (ntfs-3g) and FAT32 (fusefat)
# loop images, and the desktop's real sftp and smb mounts (gvfs, served on
# 127.0.0.1 as tests/register/network-mounts.sh sets them up): under a new
# name, over an old file (a replace), and in place (a 1,000-line file grown
# to the million). The save's figure is its own wall time, the register
# already built (register_save_child --time); cp's is cp to a fresh name
# and a sync of the file it wrote. One run each, and the ratio; the goal is
# at most 2.
#
#   flock /tmp/kartoteka-machine.lock bench/media-save.sh BUILD/tests/register_save_child
#
# Needs root, loop devices and /dev/fuse; the images are sparse, 1 GB each.
set -euo pipefail
child=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "needs root" >&2; exit 1; }
# shellcheck source=../tests/register/network-mounts.sh
. "$here/../tests/register/network-mounts.sh"
network_mounts_namespace "$@"
work=$(mktemp -d /tmp/kartoteka-media-XXXXXX)
loop=""
fatpid=""
cleanup() {
    set +e
    network_mounts_stop
    umount "$work/exfat" "$work/ntfs" "$work/fat32" 2>/dev/null
    [ -n "$fatpid" ] && kill "$fatpid" 2>/dev/null
    [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/exfat" "$work/ntfs" "$work/fat32" "$work/src"
truncate -s 1G "$work/exfat.img" "$work/ntfs.img" "$work/fat32.img"
mkfs.exfat "$work/exfat.img" >/dev/null
mkfs.ntfs -q -F -f "$work/ntfs.img" >/dev/null 2>&1
mkfs.vfat -F 32 "$work/fat32.img" >/dev/null
loop=$(losetup -f --show "$work/exfat.img")
mount.exfat-fuse "$loop" "$work/exfat" >/dev/null
ntfs-3g "$work/ntfs.img" "$work/ntfs"
fusefat -f -o rw+ "$work/fat32.img" "$work/fat32" >/dev/null 2>&1 &
fatpid=$!
for _ in $(seq 50); do mountpoint -q "$work/fat32" && break; sleep 0.1; done
# nobody, who serves the shares, reaches them through this folder.
chmod 0755 "$work"
mkdir "$work/net"
network_mounts_start "$work/net" || { echo "no network mounts: $NETWORK_MOUNTS_WHY" >&2; exit 1; }
# The session's runtime folder is not the backups' state folder.
export XDG_STATE_HOME="$work/src/state"

# The same bytes as the save writes, for cp to copy.
"$child" save "$work/src/million.txt" 1000000 >/dev/null
"$child" save "$work/src/thousand.txt" 1000 >/dev/null
saved() { # command...: the save's own seconds, or what it said when it failed
    local out
    out=$("$child" --time "$@" 2>&1) || true
    case $out in
    *"seconds: "*) echo "$out" | sed -n 's/^seconds: //p' ;;
    *) echo "failed: $out" | tr '\n' ' ' ;;
    esac
}
copied() { # file: the wall time of cp and a sync of the file it wrote
    local start end
    # A fresh name each time: fusefat refuses (EPERM) cp's writes over a
    # file's existing bytes.
    rm -f "$1"
    start=$(date +%s.%N)
    cp "$work/src/million.txt" "$1"
    # The sftp bridge puts the file under its name only once its last
    # descriptor is released, a moment after cp ends: the sync waits for it
    # (at most 5 s), as cp's copy is not there before.
    for _ in $(seq 500); do
        sync "$1" 2>/dev/null && break
        sleep 0.01
    done
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
row() { # medium way save-seconds cp-seconds
    if [ "${3#failed}" != "$3" ]; then
        printf '%-6s %-9s save %s\n' "$1" "$2" "$3"
        return
    fi
    printf '%-6s %-9s save %6.3f s  cp+sync %6.3f s  ratio %5.2f\n' "$1" "$2" "$3" "$4" \
        "$(echo "$3 / $4" | bc -l)"
}
names=(exfat ntfs fat32 sftp smb)
folders=("$work/exfat" "$work/ntfs" "$work/fat32" "$SFTP_MOUNT" "$SMB_MOUNT")
for i in "${!names[@]}"; do
    fs=${names[$i]}
    m=${folders[$i]}
    sync
    s=$(saved save "$m/new.txt" 1000000)
    c=$(copied "$m/cp-new.txt")
    row "$fs" "new name" "$s" "$c"
    s=$(saved save "$m/new.txt" 1000000)
    c=$(copied "$m/cp-new.txt")
    row "$fs" "replace" "$s" "$c"
    # The 1,000-line files by cp, so that a build that cannot make a new
    # file on the medium is measured in place all the same.
    cp "$work/src/thousand.txt" "$m/small.txt"
    cp "$work/src/thousand.txt" "$m/cp-small.txt"
    sync
    s=$(saved in-place "$m/small.txt" 1000000)
    c=$(copied "$m/cp-small.txt")
    row "$fs" "in place" "$s" "$c"
done
