#!/usr/bin/python3
# Another program that copies a picture: it owns the clipboard with a 3 by 2
# image (red, green, blue / white, black, half-transparent grey) until it is
# ended. Prints "ready" once the clipboard is its.
import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gdk, GdkPixbuf, Gtk  # noqa: E402

pixels = bytes([
    255, 0, 0, 255,  0, 255, 0, 255,  0, 0, 255, 255,
    255, 255, 255, 255,  0, 0, 0, 255,  128, 128, 128, 128,
])
image = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(pixels), GdkPixbuf.Colorspace.RGB, True, 8, 3, 2, 12)
Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_image(image)
GLib.timeout_add(200, lambda: print("ready", flush=True) or False)
Gtk.main()
