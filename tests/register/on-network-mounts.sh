#!/usr/bin/env bash
# Runs the register's save tables (the ones on-filesystems.sh runs on other
# media) on the desktop's real network mounts: the gvfs FUSE bridge to an
# sftp location and to a Samba guest share, both served on 127.0.0.1 and
# mounted here (network-mounts.sh), side by side.
#
#   on-network-mounts.sh REGISTER_TESTS SHARE_FS
#
# What the bridge answers, call by call, is checked there and on share_fs,
# its stand-in, mounted here too (BridgeCallsTest.cpp).
#
# Where the mounts cannot be had (not root, a package missing, no FUSE), it
# says why and exits with 77 (a skip for CTest), or with 1 under CI=true,
# where they must be had.
set -uo pipefail

tests=$1
share_fs=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=network-mounts.sh
. "$here/network-mounts.sh"
# The same tables as on the other media; the memory table and the nearly
# full cases need media of their own and stay out.
filter='*LeftoverTemporaryTest*:*KillTest*:*FailedCallTest*:*OutOfMemoryTest*:*SavedFileTest*:*SaveAccessTest*:*PowerLossTest*:*Backup*:*RenamedOverTest*:*SwappedWithAnotherFile*:*InPlaceWrites*:*NewNameWithoutLinks*:*MediumAttributes*:*MediumSave*:*SavedWhenItEnds*:*BridgeCalls*'

skip() {
    echo "skipped: $*"
    [ "${CI:-}" = true ] && { echo "CI needs the real network mounts"; exit 1; }
    exit 77
}

[ "$(id -u)" -eq 0 ] || skip "sshd and smbd on 127.0.0.1 need root"
network_mounts_namespace "$@"

work=$(mktemp -d /tmp/kartoteka-net-XXXXXX)
cleanup() {
    mountpoint -q "$work/standin" 2>/dev/null && fusermount3 -u -z "$work/standin"
    network_mounts_stop
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

network_mounts_start "$work" || skip "$NETWORK_MOUNTS_WHY"
mkdir "$work/standin.back" "$work/standin"
"$share_fs" "$work/standin.back" "$work/standin" || skip "cannot mount share_fs here"

media=(sftp smb)
roots=("$SFTP_MOUNT" "$SMB_MOUNT")
# The servers' own view of each, for the rows that change it from behind.
backings=("$work/sftp-share" "$work/smb-share")
pids=()
for i in 0 1; do
    KARTOTEKA_TEST_ROOT="${roots[$i]}" KARTOTEKA_TEST_BACKING="${backings[$i]}" \
        KARTOTEKA_TEST_NETWORK_MOUNT="${media[$i]}" \
        timeout 900 "$tests" --gtest_filter="$filter" >"$work/${media[$i]}.log" 2>&1 &
    pids+=($!)
done
KARTOTEKA_TEST_ROOT="$work/standin" KARTOTEKA_TEST_NETWORK_MOUNT=share \
    timeout 300 "$tests" --gtest_filter='*BridgeCalls*' >"$work/share_fs.log" 2>&1 &
pids+=($!)
media+=(share_fs)
roots+=("$work/standin")
status=0
for i in 0 1 2; do
    fs=${media[$i]}
    if wait "${pids[$i]}"; then
        echo "== $fs (${roots[$i]}): passed ($(grep -c '^\[       OK \]' "$work/$fs.log") tests," \
            "$(grep -c '^\[  SKIPPED \]' "$work/$fs.log") skipped)"
        grep -A1 ': Skipped$' "$work/$fs.log" | grep -v '^--$' | sort | uniq -c || true
    else
        echo "== $fs: FAILED"
        grep -v '^[a-z_0-9]*(.*= ' "$work/$fs.log" | head -400
        status=1
    fi
done
exit $status
