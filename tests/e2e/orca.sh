#!/usr/bin/env bash
# What the desktop's screen reader says of the program, step by step: Orca
# (Debian 12's, 43) reads the real program in a real X session (the one
# session.sh sets up: Xvfb, openbox, a session bus and the accessibility bus)
# with its speech written down as text, and every step checks what it said.
#
# Some of what Orca says is Qt's or Orca's own and comes with every Qt window
# (the last character of a selected text dropped, "Text unselected" on leaving
# a field, menu entries read by name only, a typed completion read twice).
# The same keys are pressed first in a plain Qt window with the same kinds of
# controls (plain_window.cpp), and what it says there is what the program's
# steps take as Qt's and Orca's; the rest is the program's.
#
# Orca's launcher looks for other Orca processes of the same user across the
# whole machine and, with --replace, kills them; so the whole session runs in
# a PID namespace of its own, where it sees only its own. Orca and
# speech-dispatcher get a home, configuration and runtime folders of their
# own in the temporary folder; speech-dispatcher's generic module appends
# every text it is given to a file, and Orca's debug log has one "SPEECH
# OUTPUT" line per utterance, which the steps read.
#
# Usage: orca.sh PROGRAM PLAIN_WINDOW
# With E2E_ORCA_RECORD=1 every step prints what was said and passes, to see
# what a new version of Orca says; with E2E_ORCA_LOG=FILE a failure leaves
# Orca's debug log in FILE. The whole run gives up after
# E2E_TIME_LIMIT seconds (default 150); everything it started ends with it.
set -euo pipefail

# Where Orca or its speech cannot be had this says why; in CI that fails the
# run, elsewhere the test is skipped.
unavailable() {
    echo "orca.sh: $*" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
}

for tool in orca speech-dispatcher /usr/lib/speech-dispatcher-modules/sd_generic unshare script; do
    command -v "$tool" >/dev/null ||
        unavailable "$tool is missing (scripts/install-deps.sh installs it)"
done

# PID 1 of a namespace of its own: every process of the session is inside it,
# and they all end when this script does, whatever ends it.
if [ $$ -ne 1 ]; then
    unshare --pid --fork --mount-proc --kill-child=TERM -- true 2>/dev/null ||
        unavailable "cannot start a PID namespace of its own (unshare needs root or user namespaces)"
    exec unshare --pid --fork --mount-proc --kill-child=TERM -- \
        "$BASH" "$(readlink -f "${BASH_SOURCE[0]}")" "$@"
fi

plain_program=$(readlink -f "$2")
E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-150} E2E_SESSION_SETUP_ONLY=1 source \
    "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/session.sh" "$1"

record=${E2E_ORCA_RECORD:-}
speechd_pid=
orca_pid=
plain_pid=

eval "session_$(declare -f cleanup)"
cleanup() {
    local status=$?
    [ -n "$orca_pid" ] && stop_pid "$orca_pid"
    [ -n "$plain_pid" ] && stop_pid "$plain_pid"
    [ -n "$speechd_pid" ] && stop_pid "$speechd_pid"
    (exit "$status")
    session_cleanup
}

eval "session_$(declare -f fail)"
fail() {
    echo "--- what Orca said last" >&2
    utterances | tail -n 40 >&2
    if [ -n "${E2E_ORCA_LOG:-}" ] && [ -f "$work/orca.log" ]; then
        cp "$work/orca.log" "$E2E_ORCA_LOG" && echo "Orca's debug log: $E2E_ORCA_LOG" >&2
    fi
    for f in "$work"/speechd-log/*.log "$work"/orca.out; do
        if [ -s "$f" ]; then
            echo "--- $(basename "$f")" >&2
            tail -n 40 "$f" >&2
        fi
    done
    session_fail "$@"
}

# --- speech-dispatcher, speaking into a file -----------------------------------
# The generic module refuses to start without a voice declared, and every
# output module needs an audio device: ALSA's null device takes the sound
# that never comes (the module only runs the command).
mkdir -p "$work/speechd/modules" "$work/speechd-log" "$work/home/.local/share/orca"
export XDG_DATA_HOME=$work/home/.local/share
cat >"$work/speechd/speechd.conf" <<CONF
LogDir "$work/speechd-log"
AudioOutputMethod "alsa"
AudioALSADevice "null"
AddModule "file" "sd_generic" "file.conf"
DefaultModule file
CONF
cat >"$work/speechd/modules/file.conf" <<CONF
GenericExecuteSynth "printf '%s\\\\n' \\'\$DATA\\' >> $work/spoken.txt"
GenericLanguage "en" "en" "utf-8"
AddVoice "en" "MALE1" "file"
DefaultVoice "file"
CONF
speech-dispatcher --run-single --timeout 0 --config-dir "$work/speechd" \
    --communication-method unix_socket --socket-path "$work/speechd.sock" \
    --log-dir "$work/speechd-log" >"$work/speechd.out" 2>&1 &
speechd_pid=$!
until [ -S "$work/speechd.sock" ]; do
    kill -0 "$speechd_pid" 2>/dev/null || fail "speech-dispatcher did not start: $(cat "$work/speechd.out")"
    ((SECONDS < deadline)) || fail "speech-dispatcher made no socket in time"
    sleep 0.05
done
export SPEECHD_ADDRESS=unix_socket:$work/speechd.sock
log "speech-dispatcher runs (pid $speechd_pid)"

# --- Orca ------------------------------------------------------------------------
# Its settings as a user's first start leaves them, with speech on through
# speech-dispatcher; the screen reader switched on as a desktop does.
cat >"$XDG_DATA_HOME/orca/user-settings.conf" <<'JSON'
{
    "general": {"enableSpeech": true, "speechServerFactory": "speechdispatcherfactory"},
    "profiles": {"default": {"profile": ["Default", "default"], "pronunciations": {},
                             "keybindings": {}}},
    "pronunciations": {},
    "keybindings": {}
}
JSON
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Set org.a11y.Status ScreenReaderEnabled '<true>' \
    >/dev/null || fail "cannot switch the screen reader on on the accessibility bus"
# Orca writes its debug log in blocks to a file and line by line to a
# terminal: script gives it one and writes each line out as it comes.
script --quiet --flush --return --command "orca --debug-file /dev/tty" "$work/orca.log" \
    >"$work/orca.out" 2>&1 </dev/null &
orca_pid=$!

# Every utterance so far, one a line; key echo ("tab ", "left shift ") left
# out: it is the keys this script pressed, read back.
utterances() {
    [ -f "$work/orca.log" ] || return 0
    tr -d '\r' <"$work/orca.log" |
        sed -n "/ - SPEECH OUTPUT: '.*' {/d; s/^[0-9:.]* - SPEECH OUTPUT: '\(.*\)'[[{].*$/\1/p"
}

# Waits until Orca has taken what happened since utterance $1 and gone quiet
# for a second: until its debug log, where it writes every key and event it
# takes, has grown and then stopped growing (or has not grown for three).
# Prints what it said from there.
said_since() {
    local from=$1 limit=$((SECONDS + 20)) size start before quiet=0
    start=$(stat -c %s "$work/orca.log" 2>/dev/null || echo 0)
    before=$start
    while ((SECONDS < deadline && SECONDS <= limit)); do
        sleep 0.2
        size=$(stat -c %s "$work/orca.log" 2>/dev/null || echo 0)
        if [ "$size" = "$before" ]; then
            ((++quiet))
            if [ "$size" != "$start" ] && ((quiet >= 5)) || ((quiet >= 15)); then
                break
            fi
        else
            quiet=0
        fi
        before=$size
        kill -0 "$orca_pid" 2>/dev/null || fail "Orca ended"
    done
    utterances | tail -n +"$((from + 1))"
}

mark() { utterances | wc -l; }

# The lines Orca said for a step, checked against what is expected. A step
# that fails is reported with what was said and the run goes on, so that one
# run shows every step that fails; the run fails at its end.
failed=()
check_said() {
    local what=$1 expected=$2 got=$3
    if [ -n "$record" ]; then
        log "$what:"
        sed 's/^/    /' <<<"$got"
    elif [ "$got" = "$expected" ]; then
        log "$what: $(tr '\n' '|' <<<"$got")"
    else
        echo "STEP FAILED: $what: Orca said" >&2
        sed 's/^/    /' <<<"$got" >&2
        echo "  expected" >&2
        sed 's/^/    /' <<<"$expected" >&2
        failed+=("$what")
    fi
}

# step WHAT EXPECTED KEY...: presses the keys and checks that Orca then says
# exactly the lines of EXPECTED, in order, and nothing more.
step() {
    local what=$1 expected=$2 from
    shift 2
    from=$(mark)
    keys "$@"
    check_said "$what" "$expected" "$(said_since "$from")"
}

# typed WHAT EXPECTED TEXT: the same for a text typed.
typed() {
    local from
    from=$(mark)
    type_text "$3"
    check_said "$1" "$2" "$(said_since "$from")"
}

# check_includes WHAT LINES GOT: Orca said LINES, one after the other, among
# what it said (GOT).
check_includes() {
    local what=$1 expected=$2 got=$3
    if [ -z "$record" ] && [[ $'\n'$got$'\n' == *$'\n'$expected$'\n'* ]]; then
        check_said "$what" "$got" "$got"
    else
        check_said "$what" "(among what is said) $expected" "$got"
    fi
}

# step_includes WHAT LINES KEY...: the same for what Orca says after the keys.
step_includes() {
    local what=$1 expected=$2 from
    shift 2
    from=$(mark)
    keys "$@"
    check_includes "$what" "$expected" "$(said_since "$from")"
}

# step_focus WHAT EXPECTED WINDOW: the same for the window given the focus, as
# a click on it does.
step_focus() {
    local from
    from=$(mark)
    focus "$3"
    check_said "$1" "$2" "$(said_since "$from")"
}

# Presses each key in turn, waiting for what Orca says of it.
press() {
    local key from
    for key in "$@"; do
        from=$(mark)
        keys "$key"
        said_since "$from" >/dev/null
    done
}

lines() { printf '%s\n' "$@" | sed '$!b; /^$/d'; }

until utterances | grep -qx 'Screen reader on\.'; do
    kill -0 "$orca_pid" 2>/dev/null || fail "Orca did not start: $(tail -n 20 "$work/orca.out")"
    ((SECONDS < deadline)) || fail "Orca did not say it is on in time"
    sleep 0.1
done
log "Orca runs (script pid $orca_pid)"

# Starts $@ and waits for its window named $1 to be there and focused, and
# for Orca to have spoken of it; prints nothing.
start_and_hear() {
    local title=$1 from w
    shift
    from=$(mark)
    TMPDIR=$work/tmp "$@" >"$work/app.log" 2>&1 &
    app_pid=$!
    w=$(wait_window "$title")
    focus "$w"
    started=$(said_since "$from")
}

# --- the plain window: what Qt and Orca say of every window --------------------
start_and_hear "Plain window" "$plain_program"
plain_pid=$app_pid
check_said "plain: the list at start" \
    "$(lines 'Plain window frame.' 'Seznam.' 'List with 2 items.')" "$started"
step "plain: Down" 'Šárka,Dvořáková,19,žena.' Down
step "plain: Up" 'Jan,Novák,20,muž.' Up
# Menu entries and the menu bar's items are read by their names alone.
step "plain: Alt+S" 'Novy.' alt+s
step "plain: Down in the menu" 'Otevrit.' Down
step "plain: Right to the next menu" 'Pridat.' Right
step "plain: Esc" 'Student.' Escape
step "plain: Esc again" "$(lines 'Seznam.' 'List with 2 items.')" Escape
keys Tab
typed "plain: Peña typed" '' "Peña"
keys Tab
# Back in a field its text is selected, and Orca reads the selection without
# its last character ("Peñ").
step "plain: back in the first name" \
    "$(lines 'Peña' 'selected' 'Jméno text.' 'Peñ selected.')" shift+Tab
selected_pena=$(utterances | tail -n 1 | sed 's/ selected\.$//')
# Leaving a field with a selection says "Text unselected.".
step "plain: on to the surname" "$(lines 'Text unselected.' 'Příjmení text.')" Tab
unselected=$(utterances | tail -n 2 | head -n 1)
# A drop-down list with an edit part: its text said as selected, then as its
# name (Qt's own names it by the text it shows) and as its value.
step "plain: on to the age box" "$(lines '0' 'selected' '0 editable combo box.' '0.')" Tab
step "plain: on to the gender box" \
    "$(lines "$unselected" 'muž' 'selected' 'muž editable combo box.' 'muž.')" Tab
# A typed letter completed: the completion said, "unselected", and again.
typed "plain: ž typed" "$(lines 'žena' 'unselected' 'žena')" "ž"
step "plain: on to Ok" "$(lines "$unselected" 'Ok push button.')" Tab
stop_pid "$plain_pid"
plain_pid=
app_pid=
log "plain window: a selected \"Peña\" is read \"$selected_pena\", leaving a selection \"$unselected\""

# --- the program ---------------------------------------------------------------
printf 'Jan,Nov\xe1k,20,mu\x9e\r\n\x8a\xe1rka,Dvo\xf8\xe1kov\xe1,19,\x9eena\r\n' \
    >"$work/files/studenti.txt"
list_help='Jeden student na řádek: jméno, příjmení, věk a pohlaví; klávesa Delete odebere vybraného studenta.'
start_and_hear "Kartotéka studentů" "$program" "$work/files/studenti.txt"
main=$(wait_window "Kartotéka studentů")
count=$(wait_window "Jména studentů")
check_said "the list at start" \
    "$(lines 'Kartotéka studentů frame.' 'Seznam studentů.' 'List with 2 items.' "$list_help")" \
    "$started"
# With no line marked, the first Down marks the current line without moving,
# and the line marked is said, as every later arrow key's is.
step "the first Down" 'Jan,Novák,20,muž.' Down
step "Down" 'Šárka,Dvořáková,19,žena.' Down
step "Up" 'Jan,Novák,20,muž.' Up
step "where am I" "$(lines 'list item.' 'Jan,Novák,20,muž.' '1 of 2.')" KP_Enter
step "the status bar" "$(lines 'Kartotéka studentů' 'statusbar.' 'Počet studentů.' '2.')" \
    Insert+KP_Enter Insert+KP_Enter
# Delete removes the marked line: Orca says where the user is now, and every
# command answers.
step_includes "Delete" 'Šárka,Dvořáková,19,žena.' Delete
step "where am I after Delete" "$(lines 'list item.' 'Šárka,Dvořáková,19,žena.' '1 of 1.')" KP_Enter
step "the status bar after Delete" \
    "$(lines 'Kartotéka studentů' 'statusbar.' 'Počet studentů.' '1.')" \
    Insert+KP_Enter Insert+KP_Enter
step "Down after Delete" 'Šárka,Dvořáková,19,žena.' Down
# The menus, read by their names as the plain window's are.
step "Alt+S" 'Novy.' alt+s
step "Down in the menu" 'Otevrit.' Down
step "Right to the next menu" 'Pridat.' Right
step "Right to Statistika" 'Statistika.' Right
step "Esc" "$(lines 'Seznam studentů.' 'List with 1 item.' "$list_help")" Escape

# The entry dialog: each field by its name and role, the boxes with what
# they show and what they offer.
step "Alt+S for Pridat" 'Novy.' alt+s
step "Right to Pridat" 'Pridat.' Right
step "the entry dialog" "$(lines 'Údaje o studentovi dialog.' 'Jméno text.')" Return
dialog=$(wait_window "Údaje o studentovi")
typed "Peña typed" '' "Peña"
step "on to the surname" 'Příjmení text.' Tab
typed "Novák typed" '' "Novák"
step "on to the age box" \
    "$(lines 'Věk' 'selected' 'Věk editable combo box.' 'Věk.' '0 až 200 let.')" Tab
typed "2 typed" "$unselected" "2"
step "on to the gender box" \
    "$(lines 'Pohlaví' 'selected' 'Pohlaví editable combo box.' 'Pohlaví.' 'muž nebo žena.')" Tab
# The completion is said once, where the plain window says it twice.
typed "ž typed" 'žena' "ž"
step "on to Ok" "$(lines "$unselected" 'Ok push button.')" Tab
step "back to the gender box" \
    "$(lines 'žena' 'selected' 'Pohlaví editable combo box.' 'žena.' 'muž nebo žena.')" shift+Tab
step "on to Ok again" "$(lines "$unselected" 'Ok push button.')" Tab
# The refusal of a letter Windows-1250 cannot hold is said as the hint
# appears (Orca names the dialog a notification stands in), then the field
# the focus goes back to, its text selected and read as the plain window's.
refusal='notification Jméno: znak „ñ“ (U+00F1) nelze uložit.'
step "Ok refused" "$(lines 'Údaje o studentovi dialog' "$refusal" 'Jméno text.' "$selected_pena.")" \
    Return
# Refused again, it is said again.
press Tab Tab Tab Tab
step "Ok refused again" "$(lines 'Údaje o studentovi dialog' "$refusal" 'Jméno text.' "$selected_pena.")" \
    Return
keys ctrl+a
typed "the first name corrected" 'Selection deleted.' "Pedro"
press Tab Tab Tab Tab
# "Pridat" brought the count window to the front; the dialog closed, it has
# the focus again.
step "Ok accepted" "$(lines 'Jména studentů frame.' 'Skryj push button.')" Return
wait_gone "$dialog" "entry dialog after Ok"
step_focus "back in the main window" \
    "$(lines 'Kartotéka studentů frame.' 'Seznam studentů.' 'List with 2 items.' "$list_help")" "$main"

# The count window, brought to the front by "Statistika": its button, then
# the count, said as selected and read as the plain window reads a selection
# (of "2" nothing is left).
step "Alt+S for Statistika" 'Novy.' alt+s
step "Right to Student" 'Pridat.' Right
step "Right to Statistika again" 'Statistika.' Right
step "the count window" "$(lines 'Jména studentů frame.' 'Skryj push button.')" Return
step "the count" \
    "$(lines '2' 'selected' 'Počet read only text.' 'selected.' 'Kolik studentů je v seznamu.')" Tab

# The error box: a FIFO is no register file. The program is started again
# with one on its command line (typing a name into Qt's file dialog floods
# Orca with the dialog's events for longer than a step waits).
step_focus "back in the main window again" \
    "$(lines 'Kartotéka studentů frame.' 'Seznam studentů.' 'List with 2 items.' "$list_help")" "$main"
step "Konec" "$(lines 'Novy.' 'Konec.')" alt+s Up
keys Return
while kill -0 "$app_pid" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "the program did not end after Konec"
    sleep 0.05
done
wait "$app_pid" || fail "the program ended with status $? after Konec"
app_pid=
mkfifo "$work/files/roura"
from=$(mark)
TMPDIR=$work/tmp "$program" "$work/files/roura" >"$work/app.log" 2>&1 &
app_pid=$!
focus "$(wait_other_window "error box")"
check_includes "the error box" \
    "$(lines 'alert kartoteka.' "Cannot open file \"$work/files/roura\". Not a regular file." \
        'OK push button.')" "$(said_since "$from")"
# An empty list is read as a list alone.
step "the error box closed" "$(lines 'Kartotéka studentů frame.' 'Seznam studentů.' 'list.' "$list_help")" \
    Return

# What Orca said reached speech-dispatcher and its output module.
grep -qxF 'Kolik studentů je v seznamu.' "$work/spoken.txt" ||
    failed+=("speech-dispatcher's output module did not get the last utterance")

if ((${#failed[@]} > 0)); then
    fail "$(printf 'these steps failed:\n'; printf '  %s\n' "${failed[@]}")"
fi
echo "orca passed"
