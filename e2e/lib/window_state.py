#!/usr/bin/python3
# Reads, through the accessibility bus, what the window titled TITLE shows
# a user: the names on screen, and the widget that has the keyboard focus.
# Usage: window_state.py TITLE
# Prints {"focused": {"role", "editable", "text"} or null, "shown": [names]}
# as JSON and exits 0 once the window is there; exits 1 while it is not.
# Keys typed before the focused widget is on screen would be lost, so the
# flows wait on this rather than on time.
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

title = sys.argv[1]


def has(node, state):
    return node.get_state_set().contains(state)


def describe(node):
    text = None
    if "Text" in node.get_interfaces():
        text = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    return {"role": node.get_role_name(), "editable": has(node, Atspi.StateType.EDITABLE), "text": text}


def walk(node, state):
    """Collects what is showing below `node`; hidden subtrees are skipped."""
    if not has(node, Atspi.StateType.SHOWING):
        return
    if state["focused"] is None and has(node, Atspi.StateType.FOCUSED):
        state["focused"] = describe(node)
    name = node.get_name()
    if name:
        state["shown"].append(name)
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, state)


def main():
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        for w in range(app.get_child_count() if app else 0):
            window = app.get_child_at_index(w)
            if window is None or window.get_name() != title:
                continue
            state = {"focused": None, "shown": []}
            walk(window, state)
            print(json.dumps(state))
            return 0
    return 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except GLib.Error as e:
        # A window or node that went away while it was read: not there yet.
        print(e.message, file=sys.stderr)
        sys.exit(1)
