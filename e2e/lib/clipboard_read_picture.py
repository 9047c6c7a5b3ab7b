#!/usr/bin/python3
# Another program reading the clipboard's picture: prints "picture W H" with
# the size of what it got, or "none" when the clipboard holds no picture.
import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
targets = [str(t) for t in (clipboard.wait_for_targets()[1] or [])]
print("targets " + " ".join(targets), flush=True)
image = clipboard.wait_for_image()
print(f"picture {image.get_width()} {image.get_height()}" if image else "none", flush=True)
