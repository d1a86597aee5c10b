#!/usr/bin/env bash
# The real program ignores SIGXFSZ from start-up on, so that a file size
# limit makes a save fail with a message instead of ending the program with
# the register unsaved. Starts it in a virtual X server with a home of its
# own, reads the signals it ignores from /proc and ends it by its pid.
#
# Usage: sigxfsz.sh PROGRAM
set -euo pipefail

program=$(readlink -f "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/kartoteka-sigxfsz.XXXXXX")
runner_pid=
app_pid=

cleanup() {
    local status=$?
    trap - EXIT
    [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
    if [ -n "$runner_pid" ]; then
        # xvfb-run ends its server once the program is gone.
        for ((i = 0; i < 50; i++)); do
            kill -0 "$runner_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -TERM "$runner_pid" 2>/dev/null || true
        wait "$runner_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -s "$work/app.log" ] && tail -n 50 "$work/app.log" >&2
    exit 1
}

[ -x "$program" ] || fail "no program at $program"
command -v xvfb-run >/dev/null || fail "xvfb-run is missing (scripts/install-deps.sh installs it)"

mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
    XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" \
    xvfb-run -a "$program" >"$work/app.log" 2>&1 &
runner_pid=$!

# The program is the child of xvfb-run's shell whose executable it is.
for ((i = 0; i < 300; i++)); do
    for status in /proc/[0-9]*/status; do
        pid=${status#/proc/}
        pid=${pid%/status}
        if [ "$(awk '/^PPid:/ {print $2}' "$status" 2>/dev/null)" = "$runner_pid" ] &&
            [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ]; then
            app_pid=$pid
        fi
    done
    [ -n "$app_pid" ] && break
    kill -0 "$runner_pid" 2>/dev/null || fail "the program ended before it could be looked at"
    sleep 0.1
done
[ -n "$app_pid" ] || fail "the program did not start within 30 seconds"

# Its first statement ignores the signal; give it a moment to get there.
sleep 1
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
ignored=$(awk '/^SigIgn:/ {print $2}' "/proc/$app_pid/status")
# SIGXFSZ is signal 25: bit 24 of the mask.
if (((0x$ignored >> 24) & 1)); then
    echo "kartoteka (pid $app_pid) ignores SIGXFSZ (SigIgn $ignored)"
else
    fail "kartoteka (pid $app_pid) does not ignore SIGXFSZ (SigIgn $ignored)"
fi
