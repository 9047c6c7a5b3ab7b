#!/usr/bin/python3
# Reads, through the accessibility bus, the text field that has the keyboard
# focus in the window titled TITLE: what a user sees where they type.
# Usage: focused_text.py TITLE
# Prints the field's text as JSON and exits 0 once such a field is on
# screen; exits 1 while there is none (the window is not up yet, or the
# field is not yet shown, so keys typed now would be lost).
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

title = sys.argv[1]


def has(node, state):
    return node.get_state_set().contains(state)


def focused_field(node):
    """The showing, focused node with text below `node`; hidden subtrees are skipped."""
    if not has(node, Atspi.StateType.SHOWING):
        return None
    if has(node, Atspi.StateType.FOCUSED) and has(node, Atspi.StateType.EDITABLE):
        return node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        found = child and focused_field(child)
        if found:
            return found
    return None


def main():
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        for w in range(app.get_child_count() if app else 0):
            window = app.get_child_at_index(w)
            if window is None or window.get_name() != title:
                continue
            field = focused_field(window)
            if field is not None:
                count = Atspi.Text.get_character_count(field)
                print(json.dumps(Atspi.Text.get_text(field, 0, count)))
                return 0
    return 1


try:
    sys.exit(main())
except GLib.Error as e:
    # A window or node that went away while it was read: not there yet.
    print(e.message, file=sys.stderr)
    sys.exit(1)
