#!/usr/bin/python3
"""The focus events a screen reader gets from the running program, through
the AT-SPI bus, written down one line each as they come.

Usage: atspi-events.py APPLICATION FILE

  focus <name> [selected]   an object of the program took the focus; its
                            name and selected state as asked at once, as a
                            screen reader asks to speak it
  focus [DEAD]              the object was gone when asked (it has no
                            place among its parent's children)

Runs until it is ended.
"""
import sys

import pyatspi

wanted = sys.argv[1]
out = open(sys.argv[2], "a", buffering=1)


def on_focus(event):
    if not event.detail1:
        return
    try:
        if event.host_application.name != wanted:
            return
    except Exception:
        return
    # Asked as Orca asks before it speaks: the place among the parent's
    # children is asked of the program itself, where the name, the role and
    # the states may come from the bus's cache of what the program said
    # earlier, so only the place tells an object that is already gone.
    try:
        source = event.source
        alive = source.getIndexInParent() >= 0
        name = source.name
        selected = source.getState().contains(pyatspi.STATE_SELECTED)
    except Exception:
        alive = False
    if not alive:
        out.write("focus [DEAD]\n")
        return
    out.write("focus %s%s\n" % (name, " selected" if selected else ""))


pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
out.write("listening\n")
pyatspi.Registry.start()
