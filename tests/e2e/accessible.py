"""The program as a screen reader or an automation tool reaches it: the accessibility bus (AT-SPI)
and, where a person would use the mouse, the X server's test extension."""

import pyatspi
from Xlib import X, display
from Xlib.ext import xtest


def descendants(node, depth=0):
    """Every node under `node`, a table's cells aside: those are reached through its table."""
    if node is None or depth > 25:
        return
    yield node
    try:
        if node.getRole() == pyatspi.ROLE_TABLE:
            return
    except Exception:
        return
    for index in range(node.childCount):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        yield from descendants(child, depth + 1)


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def find(root, role, name=None):
    for node in descendants(root):
        try:
            if node.getRole() == role and (name is None or node.name == name) and node.getState().contains(pyatspi.STATE_SHOWING):
                return node
        except Exception:
            pass
    return None


def press(node):
    action = node.queryAction()
    for index in range(action.nActions):
        if action.getName(index) in ("Press", "press", "click", "Click", "SetFocus"):
            action.doAction(index)
            return
    action.doAction(0)


def table_rows(table):
    cells = table.queryTable()
    return [[cells.getAccessibleAt(row, column).name for column in range(cells.nColumns)]
            for row in range(cells.nRows)]


def double_click(node):
    """Two clicks of the left button at the middle of what `node` shows, as a hand makes them."""
    x, y, width, height = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    screen = display.Display()
    xtest.fake_input(screen, X.MotionNotify, x=x + width // 2, y=y + height // 2)
    for _ in range(2):
        xtest.fake_input(screen, X.ButtonPress, 1)
        xtest.fake_input(screen, X.ButtonRelease, 1)
    screen.sync()
    screen.close()


def text_of(node):
    return node.queryText().getText(0, -1)


def enter_text(node, text):
    node.queryEditableText().setTextContents(text)
