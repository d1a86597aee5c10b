#!/usr/bin/env bash
# Which window is in front, read from the window manager: the real program in
# an X server of its own with a screen of 800 x 600, where the count window
# and the main window overlap, under openbox. "Pridat" brings the count window
# in front of the main window (the entry dialog above both), and so does
# "Statistika" once the main window has been brought forward. The order is
# openbox's _NET_CLIENT_LIST_STACKING, bottom to top.
#
# Usage: front.sh PROGRAM
# session.sh sets the session up (here with a screen of 800 x 600) and ends
# every process it starts and removes its temporary folder, whatever the
# outcome. The run gives up after E2E_TIME_LIMIT seconds (default 60).
set -euo pipefail

E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-60} E2E_SCREEN=800x600x24 E2E_SESSION_SETUP_ONLY=1 source \
    "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/session.sh" "$1"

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
    popup=$(new_window_within "$before" 10) || fail "no menu opened"
    before=$(visible_windows)
    keys Right
    wait_gone "$popup" "menu Soubor"
    new_window_within "$before" 10 || fail "no menu opened"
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
