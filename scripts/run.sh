#!/usr/bin/env bash
# Starts the program, or says plainly what is missing to start it.
set -u
program=$1
if [ ! -x "$program" ]; then
    echo "The program has not been built yet ($program)." >&2
    exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    cat >&2 <<MSG
kartoteka is a desktop program and needs a display, but none is set
(neither DISPLAY nor WAYLAND_DISPLAY). Run it from a desktop session, or in a
virtual X server (Debian package xvfb, which \`make test\` installs):
    xvfb-run -a $program
MSG
    exit 1
fi
exec "$program"
