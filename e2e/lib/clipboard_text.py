#!/usr/bin/python3
# Another program that copies plain text: it owns the clipboard with the text
# given as its argument until it is ended. Prints "ready" once the display
# has made it the clipboard's owner.
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)


def on_owner_change(_clipboard, event):
    if event.reason == Gdk.OwnerChange.NEW_OWNER:
        print("ready", flush=True)
        clipboard.disconnect(handler)


handler = clipboard.connect("owner-change", on_owner_change)
clipboard.set_text(sys.argv[1], -1)
Gtk.main()
