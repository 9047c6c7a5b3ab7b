#!/usr/bin/python3
# Another program that copies something: it owns the clipboard until it is
# ended, with one of
#   text TEXT   plain text
#   html FILE   the HTML in FILE, as "text/html" only (the way a browser's
#               picture-and-text copy arrives)
#   picture     a 3 by 2 image (red, green, blue / white, black,
#               half-transparent grey)
# Prints "ready" once the display has made it the clipboard's owner.
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gdk, GdkPixbuf, Gtk  # noqa: E402

CLIPBOARD = Gdk.Atom.intern("CLIPBOARD", False)
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)


def offer_text(text):
    clipboard.set_text(text, -1)
    return True


def offer_picture():
    pixels = bytes([
        255, 0, 0, 255,  0, 255, 0, 255,  0, 0, 255, 255,
        255, 255, 255, 255,  0, 0, 0, 255,  128, 128, 128, 128,
    ])
    image = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(pixels), GdkPixbuf.Colorspace.RGB, True, 8, 3, 2, 12)
    clipboard.set_image(image)
    return True


# Kept at module level: the selection is served from it until the end.
owner = Gtk.Invisible()


def offer_html(path):
    with open(path, "rb") as f:
        html = f.read()
    target = Gdk.Atom.intern("text/html", False)
    Gtk.selection_add_target(owner, CLIPBOARD, target, 1)
    owner.connect("selection-get", lambda _w, data, _info, _time: data.set(target, 8, html))
    return Gtk.selection_owner_set(owner, CLIPBOARD, Gdk.CURRENT_TIME)


# Taking the clipboard is a request to the display; the display tells every
# program watching it (this one too) once the owner has changed. Only then
# does another program asking for the clipboard reach us.
def on_owner_change(_clipboard, event):
    if event.reason == Gdk.OwnerChange.NEW_OWNER:
        print("ready", flush=True)
        clipboard.disconnect(handler)


OFFERS = {"text": (offer_text, 1), "html": (offer_html, 1), "picture": (offer_picture, 0)}
kind, args = sys.argv[1] if len(sys.argv) > 1 else "", sys.argv[2:]
if kind not in OFFERS or len(args) != OFFERS[kind][1]:
    print("usage: clipboard_owner.py text TEXT | html FILE | picture", file=sys.stderr)
    sys.exit(2)
handler = clipboard.connect("owner-change", on_owner_change)
if not OFFERS[kind][0](*args):
    print("could not own the clipboard", flush=True)
    sys.exit(1)
Gtk.main()
