#!/usr/bin/python3
# Another program that copies a piece of a web page: it owns the clipboard
# with the HTML in the file given as its argument (as "text/html" only, the
# way a browser's picture-and-text copy arrives) until it is ended. Prints
# "ready" once the display has made it the clipboard's owner.
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

with open(sys.argv[1], "rb") as f:
    html = f.read()

CLIPBOARD = Gdk.Atom.intern("CLIPBOARD", False)
HTML = Gdk.Atom.intern("text/html", False)
owner = Gtk.Invisible()
Gtk.selection_add_target(owner, CLIPBOARD, HTML, 1)


def on_get(_widget, data, _info, _time):
    data.set(HTML, 8, html)


owner.connect("selection-get", on_get)
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)


def on_owner_change(_clipboard, event):
    if event.reason == Gdk.OwnerChange.NEW_OWNER:
        print("ready", flush=True)
        clipboard.disconnect(handler)


handler = clipboard.connect("owner-change", on_owner_change)
if not Gtk.selection_owner_set(owner, CLIPBOARD, Gdk.CURRENT_TIME):
    print("could not own the clipboard", flush=True)
    sys.exit(1)
Gtk.main()
