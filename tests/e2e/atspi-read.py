#!/usr/bin/python3
"""What a screen reader reads from the running program, through the AT-SPI
bus: one line per control that shows a value.

Usage: atspi-read.py APPLICATION

  status <text>         each label of the main window's status bar, in order
  count-window <name>: <text>
                        the count window's edit (Edit1): its name and text
  row <text>            each row of the student list, in order
  marked <text>         each row that reports the selected state
  current <text>        each row that reports the focused state
  place <text>: <x> <y> <width> <height>
                        each row on the screen, where it is drawn
  inside <x> <y> <width> <height>
                        the list's inside, where its rows are drawn: its
                        frame is as wide as the first row on the screen
                        stands in from the list's top edge
  shown <n>             how many lines the list's inside shows in full
  header <role> <name>  anything in the list that is not a row (none)
  field <name>: <text>  each field of the entry dialog, while it is up
  entries <name>: <e1>|<e2>|...
                        each box of the entry dialog: the items of its list,
                        in order
  window <role>: <name> each window of the program

A label reports its text as its name; an edit reports a name (its caption)
and its text through the text interface; a box reports its field's word as
its name and shows the chosen entry in its edit part; its list, a child of
the box whether dropped or not, holds one item per entry.
"""
import sys

import pyatspi

from atspi_tree import children, descendants


def text_of(acc):
    try:
        text = acc.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, -1)


def extents(acc):
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (e.x, e.y, e.width, e.height)


def find(acc, role, name=None):
    for d in descendants(acc):
        if d.getRoleName() == role and (name is None or d.name == name):
            return d
    return None


def main():
    wanted = sys.argv[1]
    desktop = pyatspi.Registry.getDesktop(0)
    app = next((a for a in desktop if a is not None and a.name == wanted), None)
    if app is None:
        print("no application %s on the bus" % wanted)
        return
    # In a fixed order whatever order the windows came up in.
    lines = {"status": [], "count-window": [], "row": [], "marked": [], "current": [],
             "place": [], "inside": [], "shown": [], "header": [], "field": [],
             "entries": [], "window": []}
    for window in children(app):
        lines["window"].append("window %s: %s" % (window.getRoleName(), window.name))
        if window.name == "Kartotéka studentů":
            bar = find(window, "status bar")
            if bar is not None:
                for label in children(bar):
                    if label.getRoleName() == "label":
                        lines["status"].append("status " + label.name)
            rows = next((d for d in descendants(window) if d.name == "Seznam studentů"), None)
            if rows is not None:
                first_shown = None
                for d in descendants(rows):
                    if d.getRoleName() in ("list item", "table cell"):
                        lines["row"].append("row " + d.name)
                        state = d.getState()
                        if state.contains(pyatspi.STATE_SELECTED):
                            lines["marked"].append("marked " + d.name)
                        if state.contains(pyatspi.STATE_FOCUSED):
                            lines["current"].append("current " + d.name)
                        if state.contains(pyatspi.STATE_SHOWING):
                            e = extents(d)
                            lines["place"].append("place %s: %d %d %d %d" % ((d.name,) + e))
                            if first_shown is None:
                                first_shown = e
                    else:
                        lines["header"].append("header %s %s" % (d.getRoleName(), d.name))
                if first_shown is not None:
                    x, y, width, height = extents(rows)
                    frame = first_shown[1] - y
                    inside = height - 2 * frame
                    lines["inside"].append("inside %d %d %d %d" % (
                        first_shown[0], first_shown[1], first_shown[2], inside))
                    lines["shown"].append("shown %d" % (inside // first_shown[3]))
        elif window.name == "Jména studentů":
            edit = find(window, "text")
            if edit is not None:
                lines["count-window"].append("count-window %s: %s" % (edit.name, text_of(edit)))
        elif window.name == "Údaje o studentovi":
            for d in descendants(window):
                role = d.getRoleName()
                if role == "text" and d.parent.getRoleName() != "combo box":
                    lines["field"].append("field %s: %s" % (d.name, text_of(d)))
                elif role == "combo box":
                    edit = find(d, "text")
                    shown = text_of(edit) if edit is not None else None
                    lines["field"].append("field %s: %s" % (d.name, shown))
                    entries = next((c for c in children(d) if c.getRoleName() == "list"), None)
                    items = [] if entries is None else [item.name for item in children(entries)]
                    lines["entries"].append("entries %s: %s" % (d.name, "|".join(items)))
    lines["window"].sort()
    print("\n".join(line for group in lines.values() for line in group))


main()
