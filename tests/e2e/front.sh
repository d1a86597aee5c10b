#!/usr/bin/env bash
# Which window is in front, read from the window manager: the real program in
# an X server of its own with a screen of 800 x 600, where the count window
# and the main window overlap, under openbox. "Pridat" brings the count window
# in front of the main window (the entry dialog above both), and so does
# "Statistika" once the main window has been brought forward. The order is
# openbox's _NET_CLIENT_LIST_STACKING, bottom to top.
#
# Usage: front.sh PROGRAM
# The run gives up after E2E_TIME_LIMIT seconds (default 60). Every process
# it starts is ended by its pid and its temporary folder removed, whatever
# the outcome.
set -euo pipefail

program=$(readlink -f "$1")
deadline=$((SECONDS + ${E2E_TIME_LIMIT:-60}))
work=$(mktemp -d "${TMPDIR:-/tmp}/kartoteka-front.XXXXXX")
xvfb_pid=
wm_pid=
app_pid=
display=

log() { echo "[$SECONDS s] $*"; }

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${E2E_FAILURE_SCREENSHOT:-}" ] && [ -n "$display" ]; then
        import -display "$display" -window root "$E2E_FAILURE_SCREENSHOT" 2>/dev/null &&
            echo "screen at the failure: $E2E_FAILURE_SCREENSHOT" >&2
    fi
    for f in "$work"/app.log "$work"/xvfb.log "$work"/wm.log; do
        if [ -s "$f" ]; then
            echo "--- $(basename "$f")" >&2
            tail -n 100 "$f" >&2
        fi
    done
    exit 1
}

stop_pid() {
    local pid=$1 i
    if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        for ((i = 0; i < 20; i++)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    local status=$?
    trap - EXIT INT TERM
    [ -n "$app_pid" ] && stop_pid "$app_pid"
    [ -n "$wm_pid" ] && stop_pid "$wm_pid"
    [ -n "$xvfb_pid" ] && stop_pid "$xvfb_pid"
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'fail "interrupted"' INT TERM

[ -x "$program" ] || fail "no program at $program"
for tool in Xvfb xdotool xprop openbox; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
while [ ! -s "$work/display" ]; do
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start"
    ((SECONDS < deadline)) || fail "Xvfb gave no display number in time"
    sleep 0.05
done
display=:$(head -n 1 "$work/display")
export DISPLAY=$display
log "X server on $DISPLAY (pid $xvfb_pid)"

mkdir -p "$work/home/.config" "$work/run" "$work/tmp"
chmod 700 "$work/run"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
unset DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP DESKTOP_SESSION QT_QPA_PLATFORMTHEME \
    QT_STYLE_OVERRIDE WAYLAND_DISPLAY SESSION_MANAGER QT_SCALE_FACTOR
export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8

openbox --sm-disable >"$work/wm.log" 2>&1 &
wm_pid=$!
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    kill -0 "$wm_pid" 2>/dev/null || fail "openbox did not start"
    ((SECONDS < deadline)) || fail "openbox did not take the screen in time"
    sleep 0.05
done
log "openbox runs (pid $wm_pid)"

# The id of a visible window named exactly $1; xdotool gets the name with
# every run of non-ASCII letters as ".+", the exact comparison follows.
wait_window() {
    local name=$1 pattern w
    pattern="^$(sed 's/[^ -~]\+/.+/g' <<<"$name")\$"
    while ((SECONDS < deadline)); do
        for w in $(xdotool search --onlyvisible --name "$pattern" 2>/dev/null); do
            if [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$name" ]; then
                echo "$w"
                return 0
            fi
        done
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended while waiting for \"$name\""
        sleep 0.05
    done
    fail "no window \"$name\" appeared"
}

visible_windows() {
    xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | sort || true
}

# Waits for a visible window of the program that is not in the list $1 (a
# menu opening) and prints its id.
new_window() {
    local before=$1 w
    while ((SECONDS < deadline)); do
        w=$(comm -13 <(echo "$before") <(visible_windows) | head -n 1)
        if [ -n "$w" ]; then
            echo "$w"
            return 0
        fi
        sleep 0.05
    done
    fail "no menu opened"
}

wait_gone() {
    while ((SECONDS < deadline)); do
        visible_windows | grep -qx "$1" || return 0
        sleep 0.05
    done
    fail "the $2 is still open"
}

keys() { xdotool key --clearmodifiers --delay 40 "$@"; }

# Brings window $1 forward as a click on it would, and gives it the focus.
activate() {
    while ((SECONDS < deadline)); do
        xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
        [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return 0
        sleep 0.05
    done
    fail "cannot bring window $1 forward"
}

# Alt+S opens "Soubor"; Right then opens "Student" (and one more Right moves
# onto "Statistika", which opens no menu). Prints the open menu's id.
open_student() {
    local before popup
    activate "$main"
    before=$(visible_windows)
    keys alt+s
    popup=$(new_window "$before")
    before=$(visible_windows)
    keys Right
    wait_gone "$popup" "menu Soubor"
    new_window "$before"
}

# The client windows from bottom to top, as decimal ids.
stacking() {
    xprop -root _NET_CLIENT_LIST_STACKING | sed 's/^[^#]*# //; s/, /\n/g' |
        while read -r id; do printf '%d\n' "$id"; done
}

# Waits until window $1 ($2 in messages) stands above window $3 ($4).
expect_above() {
    local order= a b
    while ((SECONDS < deadline)); do
        order=$(stacking)
        a=$(grep -nx "$1" <<<"$order" | cut -d: -f1)
        b=$(grep -nx "$3" <<<"$order" | cut -d: -f1)
        if [ -n "$a" ] && [ -n "$b" ] && ((a > b)); then
            log "$2 above $4"
            return 0
        fi
        sleep 0.05
    done
    fail "$2 ($1) is not above $4 ($3); bottom to top: $(tr '\n' ' ' <<<"$order")"
}

TMPDIR=$work/tmp "$program" >"$work/app.log" 2>&1 &
app_pid=$!
count=$(wait_window "Jména studentů")
main=$(wait_window "Kartotéka studentů")
log "main window $main and count window $count are up"
# The main window comes up last, in front of the count window it overlaps.
activate "$main"
expect_above "$main" "main window" "$count" "count window"

# "Pridat": the count window comes in front of the main window, the entry
# dialog in front of both.
popup=$(open_student)
keys Return
wait_gone "$popup" "menu Student"
dialog=$(wait_window "Údaje o studentovi")
expect_above "$count" "count window" "$main" "main window"
expect_above "$dialog" "entry dialog" "$count" "count window"
# "Cancel", the last stop of the dialog's tab order.
keys Tab Tab Tab Tab Tab space
wait_gone "$dialog" "entry dialog"

# The main window forward again, then "Statistika".
activate "$main"
expect_above "$main" "main window" "$count" "count window"
popup=$(open_student)
keys Right
wait_gone "$popup" "menu Student"
keys Return
expect_above "$count" "count window" "$main" "main window"
echo "front checks passed"
