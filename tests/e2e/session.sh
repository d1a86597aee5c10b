#!/usr/bin/env bash
# One whole session with the real program in an X server of its own with a
# small screen (1280 x 800) and a window manager (openbox), driven from the
# keyboard with xdotool and read as a screen reader reads it (AT-SPI): check
# where the windows stand, add two students (one with Czech letters), hide
# the count window ("Skryj") and show it again ("Statistika"), save and
# compare the file's bytes, "Novy" (and save the empty list), open the file
# again, remove one student with Down and Delete (Delete with no line marked,
# or held after the removal, removes nothing), save again and compare; press
# the list's keys, click its mouse rows and take the menu bar from the
# keyboard (list-keys.sh); end with "Konec". Then start the program again at scale factor 2 with the saved
# file on its command line, and end it with SIGTERM, as a logout does.
# Neither run may leave anything in its temporary folder.
#
# Usage: session.sh PROGRAM [--screenshot FILE | --boxes TABLE]
# With --boxes it runs instead every row of the entry dialog's box table
# (tests/entry-box-actions.txt), one student per row, and reads the list.
# With E2E_FAILURE_SCREENSHOT=FILE, a failure leaves the screen in FILE.
# The whole run gives up after E2E_TIME_LIMIT seconds (default 170). Every
# process it starts is ended by its pid and its temporary folder removed,
# whatever the outcome.
set -euo pipefail

program=$(readlink -f "$1")
shift
screenshot=
boxes=
if [ "${1:-}" = --screenshot ]; then
    screenshot=$(readlink -f "$2")
elif [ "${1:-}" = --boxes ]; then
    boxes=$(readlink -f "$2")
fi
deadline=$((SECONDS + ${E2E_TIME_LIMIT:-170}))

work=$(mktemp -d "${TMPDIR:-/tmp}/kartoteka-e2e.XXXXXX")
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
app_name=$(basename "$program")
xvfb_pid=
wm_pid=
bus_pid=
a11y_pid=
registry_pid=
app_pid=
events_pid=
display=

log() { echo "[$SECONDS s] $*"; }

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${E2E_FAILURE_SCREENSHOT:-}" ] && [ -n "$display" ]; then
        import -display "$display" -window root "$E2E_FAILURE_SCREENSHOT" 2>/dev/null &&
            echo "screen at the failure: $E2E_FAILURE_SCREENSHOT" >&2
    fi
    for f in "$work"/app.log "$work"/xvfb.log "$work"/wm.log "$work"/bus.log "$work"/a11y.log; do
        if [ -s "$f" ]; then
            echo "--- $(basename "$f")" >&2
            tail -n 400 "$f" >&2
        fi
    done
    exit 1
}

# TERM first, KILL after two seconds; always reaps the child.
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

# The process id of the accessibility registry, which the accessibility bus
# starts when the first program asks for it; empty if it never ran.
registry_pid() {
    local address
    address=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
        --method org.a11y.Bus.GetAddress 2>/dev/null | sed -n "s/^('\(.*\)',)$/\1/p")
    [ -n "$address" ] || return 0
    gdbus call --address "$address" --dest org.freedesktop.DBus \
        --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.GetConnectionUnixProcessID org.a11y.atspi.Registry \
        2>/dev/null | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}

cleanup() {
    local status=$?
    trap - EXIT INT TERM
    [ -n "$app_pid" ] && stop_pid "$app_pid"
    [ -n "$events_pid" ] && stop_pid "$events_pid"
    [ -n "$wm_pid" ] && stop_pid "$wm_pid"
    [ -n "$a11y_pid" ] && registry_pid=$(registry_pid)
    [ -n "$a11y_pid" ] && stop_pid "$a11y_pid"
    # The registry was started by the accessibility bus on demand, not as
    # its child; it ends with the session bus, else it is ended here.
    [ -n "$bus_pid" ] && stop_pid "$bus_pid"
    if [ -n "$registry_pid" ]; then
        for ((i = 0; i < 20; i++)); do
            kill -0 "$registry_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$registry_pid" 2>/dev/null || true
    fi
    [ -n "$xvfb_pid" ] && stop_pid "$xvfb_pid"
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'fail "interrupted"' INT TERM

[ -x "$program" ] || fail "no program at $program"
for tool in Xvfb xdotool setxkbmap xkbcomp xwininfo xprop openbox dbus-daemon gdbus \
    /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
    fail "python3-pyatspi is missing (scripts/install-deps.sh installs it)"

# -displayfd lets the server pick a free display itself and tell us which;
# -noreset keeps the keyboard map loaded below when its loader disconnects.
Xvfb -displayfd 3 -screen 0 "${E2E_SCREEN:-1280x800x24}" -nolisten tcp -noreset \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
while [ ! -s "$work/display" ]; do
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start"
    ((SECONDS < deadline)) || fail "Xvfb gave no display number in time"
    sleep 0.05
done
display=:$(head -n 1 "$work/display")
export DISPLAY=$display
log "X server on $DISPLAY (pid $xvfb_pid)"

# Every Czech letter (and "ñ", which Windows-1250 cannot hold) gets a key of
# its own before the program starts, so xdotool never has to remap a key
# while it types: a letter typed on a key remapped for it can reach the
# program after the mapping has been put back, and is then lost.
mkdir -p "$work/xkb/symbols"
cat >"$work/xkb/symbols/czech-letters" <<'XKB'
default partial alphanumeric_keys
xkb_symbols "letters" {
    key <FK13> { [ aacute, Aacute ] };
    key <FK14> { [ ccaron, Ccaron ] };
    key <FK15> { [ dcaron, Dcaron ] };
    key <FK16> { [ eacute, Eacute ] };
    key <FK17> { [ ecaron, Ecaron ] };
    key <FK18> { [ iacute, Iacute ] };
    key <FK19> { [ ncaron, Ncaron ] };
    key <FK20> { [ oacute, Oacute ] };
    key <FK21> { [ rcaron, Rcaron ] };
    key <FK22> { [ scaron, Scaron ] };
    key <FK23> { [ tcaron, Tcaron ] };
    key <FK24> { [ uacute, Uacute ] };
    key <I120> { [ uring, Uring ] };
    key <I126> { [ yacute, Yacute ] };
    key <I128> { [ zcaron, Zcaron ] };
    key <I148> { [ ntilde, Ntilde ] };
};
XKB
setxkbmap -display "$DISPLAY" -layout us -print |
    sed 's/\(xkb_symbols[^"]*"[^"]*\)"/\1+czech-letters(letters)"/' |
    xkbcomp -w 0 -I"$work/xkb" - "$DISPLAY" >"$work/xkbcomp.log" 2>&1 ||
    fail "cannot load the keyboard map: $(cat "$work/xkbcomp.log")"

# The program gets a home of its own; nothing of the caller's desktop
# (session bus, desktop theme) leaks into the run.
mkdir -p "$work/home/.config" "$work/run" "$work/files" "$work/tmp"
chmod 700 "$work/run"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
unset DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP DESKTOP_SESSION QT_QPA_PLATFORMTHEME \
    QT_STYLE_OVERRIDE WAYLAND_DISPLAY SESSION_MANAGER QT_SCALE_FACTOR
export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8
# No settings daemon gets started for the accessibility bus's settings.
export GSETTINGS_BACKEND=memory

# A session bus of its own and the accessibility bus on it, switched on as
# a desktop does when a screen reader runs; Qt then exposes the windows.
dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/session-bus" \
    --print-address=3 3>"$work/bus-address" >"$work/bus.log" 2>&1 &
bus_pid=$!
while [ ! -s "$work/bus-address" ]; do
    kill -0 "$bus_pid" 2>/dev/null || fail "the session bus did not start"
    ((SECONDS < deadline)) || fail "the session bus gave no address in time"
    sleep 0.05
done
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus-address")
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/a11y.log" 2>&1 &
a11y_pid=$!
# Asked without activating it, or the bus would start a launcher of its own.
until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.a11y.Bus 2>/dev/null | grep -q true; do
    kill -0 "$a11y_pid" 2>/dev/null || fail "the accessibility bus did not start"
    ((SECONDS < deadline)) || fail "the accessibility bus did not answer in time"
    sleep 0.05
done
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' \
    >/dev/null || fail "cannot switch the accessibility bus on"
log "accessibility bus on (launcher pid $a11y_pid)"

# The window manager, with the frame the windows' outer sizes must include.
openbox --sm-disable >"$work/wm.log" 2>&1 &
wm_pid=$!
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    kill -0 "$wm_pid" 2>/dev/null || fail "openbox did not start"
    ((SECONDS < deadline)) || fail "openbox did not take the screen in time"
    sleep 0.05
done
log "openbox runs (pid $wm_pid)"

# Prints the id of a visible window whose name is exactly $1 (a name with
# no regular expression characters). xdotool gets it with every run of
# non-ASCII letters as ".+", so its locale does not matter; the exact
# comparison follows.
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

# The program's visible windows (menus included): those that carry its pid,
# not the window manager's frames and its own windows.
visible_windows() {
    xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | sort || true
}

# Waits up to $2 seconds (and never past the deadline) for a visible window
# that is not in the list $1, and prints its id. Menus are such windows too.
new_window_within() {
    local before=$1 limit=$((SECONDS + $2)) w
    while ((SECONDS < deadline && SECONDS <= limit)); do
        w=$(comm -13 <(echo "$before") <(visible_windows) | head -n 1)
        if [ -n "$w" ]; then
            echo "$w"
            return 0
        fi
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
        sleep 0.05
    done
    return 1
}

# Waits for a visible window with a name other than the program's own three
# (a file dialog, whatever its title) and prints its id.
wait_other_window() {
    local w name
    while ((SECONDS < deadline)); do
        for w in $(visible_windows); do
            name=$(xdotool getwindowname "$w" 2>/dev/null) || continue
            case $name in
            "" | "Kartotéka studentů" | "Jména studentů" | "Údaje o studentovi") ;;
            *)
                echo "$w"
                return 0
                ;;
            esac
        done
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended while waiting for a $1"
        sleep 0.05
    done
    fail "no $1 appeared"
}

wait_gone() {
    local w=$1 what=$2
    while ((SECONDS < deadline)); do
        xdotool search --onlyvisible --name '' 2>/dev/null | grep -qx "$w" || return 0
        sleep 0.05
    done
    fail "the $what is still open"
}

# Gives window $1 the keyboard focus. Without a window manager the program
# moves the focus itself as its windows map, so this also waits until the
# focus has stayed put.
focus() {
    local w=$1
    while ((SECONDS < deadline)); do
        xdotool windowfocus --sync "$w" 2>/dev/null || true
        sleep 0.05
        [ "$(xdotool getwindowfocus 2>/dev/null)" = "$w" ] && return 0
    done
    fail "cannot give the focus to window $w"
}

keys() { xdotool key --clearmodifiers --delay 40 "$@"; }
type_text() { xdotool type --clearmodifiers --delay 40 -- "$1"; }

# Opens "Soubor" with Alt+S and prints the menu's window id once it is on
# the screen, its first entry marked. If the program had not yet taken the
# focus, Alt+S is tried again.
open_soubor() {
    local i before popup=
    for ((i = 0; i < 3 && ${#popup} == 0; i++)); do
        focus "$main"
        before=$(visible_windows)
        keys alt+s
        popup=$(new_window_within "$before" 5) || popup=
    done
    [ -n "$popup" ] || fail "Alt+S did not open the menu \"Soubor\""
    echo "$popup"
}

# Right moves from the open menu $1 to the next item of the menu bar; prints
# the id of the menu that opens there.
menu_right() {
    local before
    before=$(visible_windows)
    keys Right
    wait_gone "$1" "menu before Right"
    new_window_within "$before" 5 || fail "Right did not open the next menu"
}

# Picks entry $2 (0-based) of the menu $1 (0 Soubor, 1 Student).
menu() {
    local i popup
    popup=$(open_soubor)
    for ((i = 0; i < $1; i++)); do popup=$(menu_right "$popup"); done
    for ((i = 0; i < $2; i++)); do keys Down; done
    keys Return
    wait_gone "$popup" "menu after Return"
}

# "Statistika" stands on the menu bar itself: from "Student" one more Right
# moves onto it (no menu opens), and Return runs it.
statistika() {
    local popup
    popup=$(menu_right "$(open_soubor)")
    keys Right
    wait_gone "$popup" "menu Student after Right"
    keys Return
}

add_student() {
    local first=$1 surname=$2 age=$3 gender=$4 gender_word=$5 ok_key=$6 dialog
    menu 1 0
    dialog=$(wait_window "Údaje o studentovi")
    # The dialog keeps its own size; its frame stands at its designed place.
    expect_outer_geometry "$dialog" "entry dialog" "956 127 $(frame_plus "$dialog" 317 130)"
    focus "$dialog"
    type_text "$first"
    keys Tab
    type_text "$surname"
    keys Tab
    # The list dropped from the prompt marks no entry: Enter closes it and
    # chooses nothing, and the box still shows its prompt.
    keys F4 Return
    expect_read '^field Věk' 'field Věk: Věk'
    type_text "$age"
    keys Tab
    type_text "$gender"
    # The screen reader reads each field's text; a box is named by its
    # field's word and shows the chosen entry.
    expect_read '^field ' "$(printf 'field Jméno: %s\nfield Příjmení: %s\nfield Věk: %s\nfield Pohlaví: %s' \
        "$first" "$surname" "$age" "$gender_word")"
    # Each box's list holds its entries, in order, whatever the box shows.
    expect_read '^entries ' "$(printf 'entries Věk: %s\nentries Pohlaví: muž|žena' "$(seq -s '|' 0 200)")"
    # Tab to "Ok" and press it with $ok_key: the focused button takes Enter
    # as it takes the space bar, and neither button is a default one.
    keys Tab "$ok_key"
    wait_gone "$dialog" "entry dialog after Ok for $first $surname"
    log "added $first $surname"
}

# Runs a file dialog from the menu entry $1 of "Soubor" and accepts $2.
file_dialog() {
    local entry=$1 path=$2 dialog
    menu 0 "$entry"
    dialog=$(wait_other_window "file dialog")
    focus "$dialog"
    keys ctrl+a
    type_text "$path"
    keys Return
    wait_gone "$dialog" "file dialog for $path"
}

# The save runs once its dialog has gone, so the file may come a little
# later than the window goes: wait for the bytes, up to the deadline. A save
# gives the name its complete content in one step, so no half-written file
# is ever read here.
expect_bytes() {
    local file=$1 expected=$2
    while ((SECONDS < deadline)); do
        cmp -s "$file" <(printf '%b' "$expected") 2>/dev/null && break
        sleep 0.05
    done
    [ -f "$file" ] || fail "$file was not saved"
    if ! cmp -s "$file" <(printf '%b' "$expected"); then
        echo "expected:" >&2
        printf '%b' "$expected" | od -An -c -tx1 >&2
        echo "saved:" >&2
        od -An -c -tx1 "$file" >&2
        fail "$file does not hold the expected bytes"
    fi
    log "$(basename "$file") holds the expected $(stat -c %s "$file") bytes"
}

# The outer place and size of window $1 as "X Y WIDTH HEIGHT": the window
# itself and the frame the window manager put around it.
outer_geometry() {
    local w=$1 x y width height left right top bottom
    read -r x y width height < <(xwininfo -id "$w" 2>/dev/null | awk '
        /Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
        /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF }
        END { print x, y, w, h }')
    read -r left right top bottom < <(xprop -id "$w" _NET_FRAME_EXTENTS 2>/dev/null |
        sed -n 's/.*= //p' | tr -d ,)
    echo "$((x - ${left:-0})) $((y - ${top:-0})) $((width + ${left:-0} + ${right:-0}))" \
        "$((height + ${top:-0} + ${bottom:-0}))"
}

# The outer size of window $1 if its own size is $2 x $3: "WIDTH HEIGHT".
frame_plus() {
    local left right top bottom
    read -r left right top bottom < <(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null |
        sed -n 's/.*= //p' | tr -d ,)
    echo "$(($2 + ${left:-0} + ${right:-0})) $(($3 + ${top:-0} + ${bottom:-0}))"
}

# Waits until window $1 (named $2 in messages) has the outer geometry $3.
expect_outer_geometry() {
    local w=$1 what=$2 expected=$3 seen=
    while ((SECONDS < deadline)); do
        seen=$(outer_geometry "$w")
        [ "$seen" = "$expected" ] && {
            log "$what: outer geometry $seen"
            return 0
        }
        sleep 0.05
    done
    fail "$what: outer geometry \"$seen\", expected \"$expected\""
}

# What a screen reader reads (atspi-read.py), the lines matching the pattern
# $1; waits until they are exactly $2, as the bus follows the windows.
expect_read() {
    local pattern=$1 expected=$2 seen=
    while ((SECONDS < deadline)); do
        seen=$(timeout 10 /usr/bin/python3 "$here/atspi-read.py" "$app_name" 2>&1 |
            grep -E "$pattern" || true)
        if [ "$seen" = "$expected" ]; then
            log "screen reader: $(tr '\n' '|' <<<"$seen")"
            return 0
        fi
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended while read through AT-SPI"
        sleep 0.2
    done
    fail "through AT-SPI: got
$seen
expected
$expected"
}

# Both count displays and the list, as read through AT-SPI: the status bar's
# caption, its count panel (the count or nothing), Edit1, then the rows.
expect_counts() {
    local count=$1 rows=$2 expected
    expected=$(printf 'status Počet studentů\nstatus %s\ncount-window Počet: %s' "$count" "$count")
    [ -n "$rows" ] && expected+=$'\n'$rows
    expect_read '^(status|count-window|row) ' "$expected"
}

expect_empty_tmpdir() {
    local left
    left=$(find "$work/tmp" -mindepth 1 -printf '%P\n')
    [ -z "$left" ] || fail "the program left in its temporary folder: $left"
    log "nothing left in the temporary folder ($1)"
}

# The entry dialog's boxes as tests/entry-box-actions.txt drives them: each
# row adds one student, "R" with the row's line number as surname, through
# the same actions as the offscreen window test; the places are the dialog's
# design (the box at 64, its top, 121 x 21; "Ok" at 238, 8, 75 x 25).
box_top() { [ "$1" = vek ] && echo 72 || echo 104; }
box_word() { [ "$1" = vek ] && echo "Věk" || echo "Pohlaví"; }

# The pointer leaves the dialog, so that no list dropped later finds it over
# an entry.
pointer_away() { xdotool mousemove 0 0; }

# Performs action $3 of the table on box $2 of the dialog $1.
box_action() {
    local dialog=$1 box=$2 action=$3 top place before popup
    top=$(box_top "$box")
    case $action in
    type:*) type_text "${action#type:}" ;;
    click-arrow)
        before=$(visible_windows)
        xdotool mousemove --window "$dialog" 179 $((top + 10)) click 1
        pointer_away
        popup=$(new_window_within "$before" 5) || fail "a click on the arrow of $box dropped no list"
        popup_height[$box]=$(xwininfo -id "$popup" | awk '/^ *Height:/ { print $NF }')
        ;;
    pick:*)
        # A click in the double-click time after the list dropped is taken
        # for the second half of the click that dropped it.
        sleep 0.5
        place=$(timeout 10 /usr/bin/python3 "$here/atspi-place.py" "$app_name" \
            "$(box_word "$box")" "${action#pick:}")
        [ -n "$place" ] || fail "entry ${action#pick:} of $box is not shown in its dropped list"
        # shellcheck disable=SC2086 # "X Y"
        xdotool mousemove $place click 1
        pointer_away
        ;;
    pause) sleep 0.5 ;;
    wheel-up | wheel-down)
        xdotool mousemove --window "$dialog" 114 $((top + 10)) \
            click "$([ "$action" = wheel-up ] && echo 4 || echo 5)"
        pointer_away
        ;;
    F4 | Tab | Up | Down | Home | End) keys "$action" ;;
    Enter) keys Return ;;
    Esc) keys Escape ;;
    Backtab) keys shift+Tab ;;
    PageUp) keys Prior ;;
    PageDown) keys Next ;;
    Backspace) keys BackSpace ;;
    Alt+Down) keys alt+Down ;;
    Alt+Up) keys alt+Up ;;
    *) fail "unknown action $action" ;;
    esac
}

# Every row of the table $1; then the list holds one line per row.
run_box_rows() {
    local table=$1 number=0 line box actions gives action dialog expected=
    declare -gA popup_height=()
    while IFS= read -r line; do
        number=$((number + 1))
        [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
        IFS='|' read -r box actions gives <<<"$line"
        box=$(xargs <<<"$box")
        gives=$(xargs <<<"$gives")
        menu 1 0
        dialog=$(wait_window "Údaje o studentovi")
        focus "$dialog"
        type_text R
        keys Tab
        type_text "$number"
        keys Tab
        # The other box filled, and the focus back in this one.
        if [ "$box" = vek ]; then
            keys Tab
            type_text m
            keys shift+Tab
        else
            type_text 20
            keys Tab
        fi
        for action in $actions; do
            box_action "$dialog" "$box" "$action"
        done
        xdotool mousemove --window "$dialog" 275 20 click 1
        pointer_away
        if [ "$gives" = refused ]; then
            # Refused with the focus on the box: what is typed now fills it.
            sleep 0.3
            xdotool search --onlyvisible --name '' 2>/dev/null | grep -qx "$dialog" ||
                fail "line $number ($actions): \"Ok\" closed the dialog"
            keys ctrl+a
            if [ "$box" = vek ]; then
                type_text 25
                gives=25,muž
            else
                type_text ž
                gives=20,žena
            fi
            xdotool mousemove --window "$dialog" 275 20 click 1
            pointer_away
        fi
        wait_gone "$dialog" "entry dialog after line $number ($actions)"
        expected+="${expected:+$'\n'}row R,$number,$gives"
        log "line $number: $box $actions"
    done <"$table"
    expect_read '^row ' "$expected"
    # The age's list drops eight entries, the gender's its two: six rows
    # apart, whatever frame the lists have.
    if [ -z "${popup_height[vek]:-}" ] || [ -z "${popup_height[pohlavi]:-}" ]; then
        fail "the table drops no list of each box by a click on its arrow"
    fi
    (( popup_height[vek] - popup_height[pohlavi] == 6 * 13 )) ||
        fail "dropped lists ${popup_height[vek]} and ${popup_height[pohlavi]} pixels high, not eight and two entries"
    log "every row of $(basename "$table") as the window test has it"
}

# orca.sh and front.sh source this script for the session and its helpers
# (front.sh with E2E_SCREEN set to a smaller screen), and go on from here.
[ -n "${E2E_SESSION_SETUP_ONLY:-}" ] && return 0

TMPDIR=$work/tmp "$program" >"$work/app.log" 2>&1 &
app_pid=$!
log "program started (pid $app_pid)"
count=$(wait_window "Jména studentů")
main=$(wait_window "Kartotéka studentů")
log "main window $main and count window $count are up"
# On 1280 x 800 the count window stands where it was designed; the main
# window moves up until its bottom is on the screen. Frames included.
expect_outer_geometry "$count" "count window" "148 176 304 83"
expect_outer_geometry "$main" "main window" "490 363 618 437"
# Right after start both count displays are empty, and read so.
expect_counts "" ""
# Both windows read as windows (frames), named by their captions.
expect_read '^window ' "$(printf 'window frame: Jména studentů\nwindow frame: Kartotéka studentů')"

if [ -n "$screenshot" ]; then
    # The three windows as a user first sees them, frames included, where
    # the window manager put them, cut out of the screen onto a plain
    # background: the count window and the main window at start, and the
    # entry dialog as "Pridat" first opens it.
    menu 1 0
    dialog=$(wait_window "Údaje o studentovi")
    sleep 0.5
    import -display "$DISPLAY" -window root "$work/screen.png" || fail "no picture of the screen"
    left=100000 top=100000 right=0 bottom=0 crops=()
    for w in "$count" "$main" "$dialog"; do
        read -r x y width height < <(outer_geometry "$w")
        ((x < left)) && left=$x
        ((y < top)) && top=$y
        ((x + width > right)) && right=$((x + width))
        ((y + height > bottom)) && bottom=$((y + height))
        crops+=("$x $y $width $height")
    done
    args=()
    for c in "${crops[@]}"; do
        read -r x y width height <<<"$c"
        args+=("(" "$work/screen.png" -crop "${width}x${height}+$x+$y" +repage ")"
               -geometry "+$((x - left + 24))+$((y - top + 24))" -composite)
    done
    convert -size "$((right - left + 48))x$((bottom - top + 48))" xc:'#d8dee4' "${args[@]}" \
        "$screenshot" || fail "no screenshot"
    log "screenshot in $screenshot"
    # The picture is all this run is for; the exit trap ends everything.
    exit 0
fi

if [ -n "$boxes" ]; then
    run_box_rows "$boxes"
    # The rows are all this run is for; the exit trap ends everything.
    exit 0
fi

add_student "Jan" "Novák" "20" "muž" "muž" space
expect_counts 1 "row Jan,Novák,20,muž"
# "ž" completes to "žena".
add_student "Šárka" "Dvořáková" "19" "ž" "žena" Return
expect_counts 2 "$(printf 'row Jan,Novák,20,muž\nrow Šárka,Dvořáková,19,žena')"
# The list holds its lines and nothing else: no header of a table.
expect_read '^(row|header) ' "$(printf 'row Jan,Novák,20,muž\nrow Šárka,Dvořáková,19,žena')"
# "Skryj" is the first stop of the count window's tab order; "Statistika"
# brings the window back.
focus "$count"
keys space
wait_gone "$count" "count window after Skryj"
statistika
[ "$(wait_window "Jména studentů")" = "$count" ] || fail "Statistika showed another window"
log "Skryj and Statistika"


# The lines in Windows-1250, each followed by CR LF.
jan='Jan,Nov\xe1k,20,mu\x9e\r\n'
sarka='\x8a\xe1rka,Dvo\xf8\xe1kov\xe1,19,\x9eena\r\n'

file_dialog 2 "$work/files/studenti.txt"
expect_bytes "$work/files/studenti.txt" "$jan$sarka"

# "Novy" empties the list: saving now writes an empty file.
menu 0 0
log "Novy"
expect_counts 0 ""
file_dialog 2 "$work/files/prazdny.txt"
expect_bytes "$work/files/prazdny.txt" ""

file_dialog 1 "$work/files/studenti.txt"
log "opened studenti.txt again"
# The list has the focus in the main window, its first line (Jan) current
# and none marked: Delete removes nothing; Down marks the current line
# without moving, Delete removes it, and Delete held then removes nothing
# more, as no line is marked after a removal.
expect_counts 2 "$(printf 'row Jan,Novák,20,muž\nrow Šárka,Dvořáková,19,žena')"
focus "$main"
keys Delete
expect_counts 2 "$(printf 'row Jan,Novák,20,muž\nrow Šárka,Dvořáková,19,žena')"
keys Down Delete
expect_counts 1 "row Šárka,Dvořáková,19,žena"
xdotool keydown Delete
sleep 1
xdotool keyup Delete
expect_counts 1 "row Šárka,Dvořáková,19,žena"

file_dialog 2 "$work/files/po-odebrani.txt"
expect_bytes "$work/files/po-odebrani.txt" "$sarka"

# The list's keys and mouse rows, and the menu bar from the keyboard.
# shellcheck source=list-keys.sh
source "$here/list-keys.sh"

menu 0 3
while kill -0 "$app_pid" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "the program did not end after Konec"
    sleep 0.05
done
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status after Konec"
log "Konec: the program ended with status 0"
expect_empty_tmpdir "after Konec"

# Again at scale factor 2, where the screen is 640 x 400 to the program, with
# the file on the command line: it is opened once the windows are up, and
# every window lies on the screen.
QT_SCALE_FACTOR=2 TMPDIR=$work/tmp "$program" "$work/files/po-odebrani.txt" \
    >"$work/app.log" 2>&1 &
app_pid=$!
log "program started at scale factor 2 with po-odebrani.txt (pid $app_pid)"
count=$(wait_window "Jména studentů")
main=$(wait_window "Kartotéka studentů")
expect_counts 1 "row Šárka,Dvořáková,19,žena"
for w in "$count" "$main"; do
    read -r x y width height < <(outer_geometry "$w")
    ((x >= 0 && y >= 0 && x + width <= 1280 && y + height <= 800)) ||
        fail "window $w at $x,$y ${width}x$height is not inside the 1280 x 800 screen"
done
log "both windows inside the screen: $(outer_geometry "$count"), $(outer_geometry "$main")"
kill -TERM "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=
expect_empty_tmpdir "after SIGTERM"
echo "session passed"
