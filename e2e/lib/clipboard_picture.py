#!/usr/bin/python3
# Another program that copies a picture: it owns the clipboard with a 3 by 2
# image (red, green, blue / white, black, half-transparent grey) until it is
# ended. Prints "ready" once the display has made it the clipboard's owner.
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
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)


# Taking the clipboard is a request to the display; the display tells every
# program watching it (this one too) once the owner has changed. Only then
# does another program asking for the clipboard reach us.
def on_owner_change(_clipboard, event):
    if event.reason == Gdk.OwnerChange.NEW_OWNER:
        print("ready", flush=True)
        clipboard.disconnect(handler)


handler = clipboard.connect("owner-change", on_owner_change)
clipboard.set_image(image)
Gtk.main()
