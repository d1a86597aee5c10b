#!/usr/bin/env bash
# Starts the program, or says plainly that it has not been built. Without a
# display the program says itself what it needs, in one line.
set -u
program=$1
if [ ! -x "$program" ]; then
    echo "The program has not been built yet ($program)." >&2
    exit 1
fi
exec "$program"
