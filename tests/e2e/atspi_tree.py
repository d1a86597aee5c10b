"""The walk over a program's accessibility tree that the AT-SPI scripts
beside this file share: an object's children (those the bus can give), and
every object below it, twelve levels deep at most.
"""


def children(acc):
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield child


def descendants(acc, depth=0):
    for child in children(acc):
        yield child
        if depth < 12:
            yield from descendants(child, depth + 1)
