# shellcheck shell=bash
# The main window's list and menu bar as a user meets them in the real
# session, key by key and click by click, read from outside: the marked and
# the current line through AT-SPI, the saved file's bytes, the windows that
# come up, and the screen's pixels. The same claims as the offscreen tables
# of tests/forms/test_listbox.cpp and test_mainwindow.cpp (Page steps, a
# letter, the mouse rows, the F10 paths, the focus frame). Sourced by
# session.sh once the main window holds one line, with its functions and the
# variables $main, $count and $work.

# The marked and the current line, as a screen reader reads them: $1 the
# marked line ("" for none), $2 the current one (the list has the focus).
expect_marked() {
    local expected=
    [ -n "$1" ] && expected="marked $1"$'\n'
    expect_read '^(marked|current) ' "${expected}current $2"
}

# One value of what atspi-read.py prints: the rest of the first line that
# starts with $1.
read_value() {
    timeout 10 /usr/bin/python3 "$here/atspi-read.py" "$app_name" 2>/dev/null |
        sed -n "s/^$1//p" | head -n 1
}

# Where the list draws line $1: "X Y WIDTH HEIGHT" on the screen.
line_place() {
    read_value "place $1: "
}

# Clicks with button $2 (1 left, 2 middle, 3 right) in the middle of line $1,
# or, with $1 "below", under the last line; $3 is a modifier held ("" none),
# $4 "2" for a double click.
click_line() {
    local line=$1 button=$2 modifier=${3:-} repeat=${4:-1} x y width height
    if [ "$line" = below ]; then
        read -r x y width height <<<"$(read_value 'inside ')"
        y=$((y + height - 4))
    else
        read -r x y width height <<<"$(line_place "$line")"
        [ -n "$height" ] || fail "line \"$line\" is not on the screen"
        y=$((y + height / 2))
    fi
    x=$((x + width / 2))
    xdotool mousemove --sync "$x" "$y"
    [ -n "$modifier" ] && xdotool keydown "$modifier"
    xdotool click --repeat "$repeat" --delay 60 "$button"
    [ -n "$modifier" ] && xdotool keyup "$modifier"
    # Moved away, so no tool tip or hover lies over the next reading.
    xdotool mousemove 5 5
}

# Waits $1 seconds and fails if the program opened a window meanwhile.
expect_no_new_window() {
    local before=$1 w
    if w=$(new_window_within "$before" "$2"); then
        fail "a window ($(xdotool getwindowname "$w" 2>/dev/null)) opened: $3"
    fi
}

# The screen's pixels in the column $1 from row $2 for $3 rows: how many
# differ from the colour at ($4, $2 + $3 / 2), the fill of the line there.
differing_pixels() {
    local x=$1 y=$2 rows=$3 fill_x=$4 shot=$work/frame.png fill
    import -display "$DISPLAY" -window root "$shot" || fail "no picture of the screen"
    fill=$(convert "$shot" -crop "1x1+$fill_x+$((y + rows / 2))" -depth 8 txt:- |
        sed -n '2s/.*#\([0-9A-F]\{6\}\).*/\1/p')
    convert "$shot" -crop "1x$rows+$x+$y" -depth 8 txt:- |
        sed -n '2,$s/.*#\([0-9A-F]\{6\}\).*/\1/p' | grep -cvx "$fill" || true
}

# Line $1 wears the dotted focus frame: its left edge is not all one colour
# with its fill.
expect_focus_frame() {
    local what=$1 x y width height seen
    read -r x y width height <<<"$2"
    seen=$(differing_pixels "$x" "$y" "$height" "$((x + width - 12))")
    ((seen > 3)) || fail "no focus frame on $what (pixels of its left edge unlike its fill: $seen)"
    log "focus frame on $what ($seen pixels of its left edge)"
}

# The focus events a screen reader gets, written down as they come
# (atspi-events.py): $1 how many came before; exactly one more must come,
# reading $2 (the name, and " selected"). One more after it would be a word
# said twice, or a first one for an object already gone.
focus_events() { grep -c '^focus ' "$work/focus-events" 2>/dev/null || true; }
expect_focus_event() {
    local before=$1 expected="focus $2" since=
    while ((SECONDS < deadline)); do
        since=$(grep '^focus ' "$work/focus-events" | tail -n +$((before + 1)) || true)
        [ "$since" = "$expected" ] && break
        sleep 0.1
    done
    [ "$since" = "$expected" ] ||
        fail "focus events since: \"$(tr '\n' '|' <<<"$since")\", expected one: \"$expected\""
    # A second one would come at once; none may.
    sleep 0.5
    since=$(grep '^focus ' "$work/focus-events" | tail -n +$((before + 1)) || true)
    [ "$since" = "$expected" ] ||
        fail "focus events since: \"$(tr '\n' '|' <<<"$since")\", expected one: \"$expected\""
    log "screen reader told: $expected"
}
# Started once the file is open and ended before the next file dialog:
# while a program listens for focus events, the main window's list does not
# get the focus back after the open dialog (measured here with the program
# as it was before the list told its focus as it does now, too).
listen_for_focus() {
    /usr/bin/python3 "$here/atspi-events.py" "$app_name" "$work/focus-events" \
        >"$work/events.log" 2>&1 &
    events_pid=$!
    until grep -q '^listening' "$work/focus-events" 2>/dev/null; do
        kill -0 "$events_pid" 2>/dev/null || fail "atspi-events.py ended: $(cat "$work/events.log")"
        ((SECONDS < deadline)) || fail "atspi-events.py did not start listening in time"
        sleep 0.05
    done
}

# 80 students whose first names start with a, b, c, d, e in turn.
names=(Adam Bara Cyril Dana Emil)
lines=()
for ((i = 0; i < 80; i++)); do
    lines+=("${names[i % 5]}$i,x,20,muž")
done
printf '%s\r\n' "${lines[@]}" | iconv -f UTF-8 -t WINDOWS-1250 >"$work/files/mnoho.txt"
line() { echo "${lines[$1]}"; }

# The mouse on the one line Šárka: a click below the last line marks
# nothing; a click on the line marks it; a click below it then keeps it.
sarka_line="Šárka,Dvořáková,19,žena"
focus "$main"
expect_marked "" "$sarka_line"
click_line below 1
expect_marked "" "$sarka_line"
for button in 2 3; do
    click_line "$sarka_line" "$button"
    expect_marked "" "$sarka_line"
done
click_line "$sarka_line" 1
expect_marked "$sarka_line" "$sarka_line"
click_line below 1
expect_marked "$sarka_line" "$sarka_line"
log "mouse on the one line: only the left button on a line marks it"

file_dialog 1 "$work/files/mnoho.txt"
focus "$main"
expect_marked "" "$(line 0)"
shown=$(read_value 'shown ')
((shown > 2)) || fail "the list shows $shown lines in full"
step=$((shown - 1))
log "the list shows $shown lines in full: a page is $step"
listen_for_focus

# Page keys: the first marks the current line where it is, then each moves
# by the lines shown in full less one, stopping at either end. The line
# marked where it stands is told to a screen reader as every later key's is.
seen=$(focus_events)
keys Next
expect_marked "$(line 0)" "$(line 0)"
expect_focus_event "$seen" "$(line 0) selected"
keys Next
expect_marked "$(line "$step")" "$(line "$step")"
keys Next
expect_marked "$(line $((2 * step)))" "$(line $((2 * step)))"
keys Prior
expect_marked "$(line "$step")" "$(line "$step")"
keys End Next
expect_marked "$(line 79)" "$(line 79)"
keys Home Prior
expect_marked "$(line 0)" "$(line 0)"
log "Page Down and Page Up move by $step"

# A letter marks the next line starting with it, round to the first; each
# letter typed at a person's pace is a search of its own.
letter() {
    sleep 0.5
    keys "$1"
}
letter c
expect_marked "$(line 2)" "$(line 2)"
letter c
expect_marked "$(line 7)" "$(line 7)"
letter a
expect_marked "$(line 10)" "$(line 10)"
keys End
letter a
expect_marked "$(line 0)" "$(line 0)"
# Delete removes the line the letter found.
letter c
expect_marked "$(line 2)" "$(line 2)"
seen=$(focus_events)
keys Delete
unset 'lines[2]'
lines=("${lines[@]}")
expect_marked "" "$(line 2)"
# A screen reader is told the line now current, an object that exists.
expect_focus_event "$seen" "$(line 2)"
stop_pid "$events_pid"
events_pid=
log "letters mark the line they find; Delete removed it"

# The mouse: the left button marks the line under it, with Shift or Ctrl
# too; Ctrl on the marked line keeps it; the other buttons, clicked or
# double-clicked, change nothing.
click_line "$(line 1)" 1
expect_marked "$(line 1)" "$(line 1)"
for button in 2 3; do
    for repeat in 1 2; do
        click_line "$(line 3)" "$button" "" "$repeat"
        expect_marked "$(line 1)" "$(line 1)"
    done
done
click_line "$(line 1)" 1 ctrl
expect_marked "$(line 1)" "$(line 1)"
click_line "$(line 4)" 1 ctrl
expect_marked "$(line 4)" "$(line 4)"
click_line "$(line 3)" 1 shift
expect_marked "$(line 3)" "$(line 3)"
log "mouse rows of the list"

# The focus frame is drawn on the marked line too.
expect_focus_frame "the marked line" "$(line_place "$(line 3)")"

# F10 highlights "Soubor" and opens nothing; Right, Right and Enter run
# "Statistika", which shows the count window hidden by "Skryj".
focus "$count"
keys space
wait_gone "$count" "count window after Skryj"
focus "$main"
before=$(visible_windows)
keys F10
expect_no_new_window "$before" 1 "F10 opened a menu"
keys Right Right Return
[ "$(wait_window "Jména studentů")" = "$count" ] || fail "F10 Right Right Enter showed another window"
log "F10 Right Right Enter ran Statistika"
# One Esc gives the keyboard back to the list: Down moves the marked line.
focus "$main"
keys F10 Escape Down
expect_marked "$(line 4)" "$(line 4)"
# F10 again leaves the bar too.
keys F10 F10 Down
expect_marked "$(line 5)" "$(line 5)"
# Left and Right move along the bar and open nothing; Down opens the
# highlighted menu; Esc closes it, a second Esc leaves the bar.
before=$(visible_windows)
keys F10 Right Left
expect_no_new_window "$before" 1 "F10 Right Left opened a menu"
keys Down
popup=$(new_window_within "$before" 5) || fail "Down on \"Soubor\" opened no menu"
keys Escape
wait_gone "$popup" "menu Soubor after Esc"
keys Escape Down
expect_marked "$(line 6)" "$(line 6)"
log "F10 with Esc, F10 and the arrows"

file_dialog 2 "$work/files/mnoho-po.txt"
expect_bytes "$work/files/mnoho-po.txt" "$(printf '%s\r\n' "${lines[@]}" |
    iconv -f UTF-8 -t WINDOWS-1250 | od -An -v -tx1 | tr -d ' \n' | sed 's/../\\x&/g')"

# F10 and Enter open "Soubor" with its first entry highlighted: Enter again
# runs "Novy". The empty list with the focus shows its focus frame where
# its first line stood.
focus "$main"
keys Home
read -r x y width _ <<<"$(read_value 'inside ')"
read -r _ _ _ height <<<"$(line_place "$(line 0)")"
before=$(visible_windows)
keys F10 Return
popup=$(new_window_within "$before" 5) || fail "F10 Enter opened no menu"
keys Return
wait_gone "$popup" "menu Soubor after Enter"
expect_counts 0 ""
expect_focus_frame "the empty list" "$x $y $width $height"
log "F10 Enter Enter ran Novy"
