#!/usr/bin/env bash
# A 1,000,000-line save against cp + sync of the same file on exFAT
# (exfat-fuse) and NTFS (ntfs-3g) loop images: under a new name, over an old
# file (a replace), and in place (a 1,000-line file grown to the million).
# Each figure is the wall time of one run, and the ratio to cp + sync.
#
#   flock /tmp/kartoteka-machine.lock bench/media-save.sh BUILD/tests/register_save_child
#
# Needs root, loop devices and /dev/fuse; the images are sparse, 1 GB each.
set -euo pipefail
child=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root" >&2; exit 1; }
if [ -z "${KARTOTEKA_BENCH_NAMESPACE:-}" ]; then
    KARTOTEKA_BENCH_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
work=$(mktemp -d /tmp/kartoteka-media-XXXXXX)
loop=""
cleanup() {
    umount "$work/exfat" 2>/dev/null || true
    umount "$work/ntfs" 2>/dev/null || true
    [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/exfat" "$work/ntfs" "$work/src"
truncate -s 1G "$work/exfat.img" "$work/ntfs.img"
mkfs.exfat "$work/exfat.img" >/dev/null
mkfs.ntfs -q -F -f "$work/ntfs.img" >/dev/null 2>&1
loop=$(losetup -f --show "$work/exfat.img")
mount.exfat-fuse "$loop" "$work/exfat" >/dev/null
ntfs-3g "$work/ntfs.img" "$work/ntfs"

# The same bytes as the save writes, for cp to copy.
XDG_STATE_HOME="$work/src/state" "$child" save "$work/src/million.txt" 1000000 >/dev/null
XDG_STATE_HOME="$work/src/state" "$child" save "$work/src/thousand.txt" 1000 >/dev/null
seconds() { # command...: its wall time in seconds, or what it said when it failed
    local start end out
    start=$(date +%s.%N)
    if ! out=$("$@" 2>&1); then
        echo "failed: $out" | tr '\n' ' '
        return
    fi
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
copy() { cp "$work/src/million.txt" "$1" && sync -f "$1"; }
row() { # medium way save-seconds cp-seconds
    if [ "${3#failed}" != "$3" ]; then
        printf '%-6s %-9s save %s\n' "$1" "$2" "$3"
        return
    fi
    printf '%-6s %-9s save %6.3f s  cp+sync %6.3f s  ratio %5.2f\n' "$1" "$2" "$3" "$4" \
        "$(echo "$3 / $4" | bc -l)"
}
for fs in exfat ntfs; do
    m="$work/$fs"
    export XDG_STATE_HOME="$work/src/state"
    sync
    s=$(seconds "$child" save "$m/new.txt" 1000000)
    c=$(seconds copy "$m/cp-new.txt")
    row "$fs" "new name" "$s" "$c"
    s=$(seconds "$child" save "$m/new.txt" 1000000)
    c=$(seconds copy "$m/cp-new.txt")
    row "$fs" "replace" "$s" "$c"
    # The 1,000-line files by cp, so that a build that cannot make a new
    # file on the medium is measured in place all the same.
    cp "$work/src/thousand.txt" "$m/small.txt"
    cp "$work/src/thousand.txt" "$m/cp-small.txt"
    sync
    s=$(seconds "$child" in-place "$m/small.txt" 1000000)
    c=$(seconds copy "$m/cp-small.txt")
    row "$fs" "in place" "$s" "$c"
done
