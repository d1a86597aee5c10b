#!/usr/bin/python3
"""Where an entry of an entry dialog box's dropped list shows on the screen,
as a screen reader sees it through the AT-SPI bus: its centre as "X Y".
Prints nothing where the box, its list or the entry is not there, or the
entry lies outside the list's shown part.

Usage: atspi-place.py APPLICATION BOX ENTRY
  BOX is the box's name ("Věk", "Pohlaví"), ENTRY an entry's text.
"""
import sys

import pyatspi

from atspi_tree import children, descendants


def main():
    wanted, box_name, entry = sys.argv[1:4]
    desktop = pyatspi.Registry.getDesktop(0)
    app = next((a for a in desktop if a is not None and a.name == wanted), None)
    if app is None:
        return
    box = next((d for d in descendants(app)
                if d.getRoleName() == "combo box" and d.name == box_name), None)
    if box is None:
        return
    entries = next((c for c in children(box) if c.getRoleName() == "list"), None)
    if entries is None:
        return
    shown = entries.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    for item in children(entries):
        if item.name != entry:
            continue
        place = item.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        x, y = place.x + place.width // 2, place.y + place.height // 2
        if shown.x <= x < shown.x + shown.width and shown.y <= y < shown.y + shown.height:
            print(x, y)
        return


main()
