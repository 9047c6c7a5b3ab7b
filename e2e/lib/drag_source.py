#!/usr/bin/python3
# A small window of another program that offers files to drag, as a file
# manager does: text/uri-list from a button kept above other windows.
# Usage: drag_source.py X Y PATH... ; prints "ready" once it is on screen.
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

x, y, paths = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
uris = [GLib.filename_to_uri(p, None) for p in paths]

win = Gtk.Window(title="drag-source")
win.set_keep_above(True)
win.set_decorated(False)
win.set_default_size(120, 80)
win.move(x, y)
button = Gtk.Button(label="drag me")
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
button.drag_source_add_uri_targets()


def on_get(_widget, _context, selection, _info, _time):
    selection.set_uris(uris)


button.connect("drag-data-get", on_get)
win.add(button)
win.connect("destroy", Gtk.main_quit)


def announce(*_):
    print("ready", flush=True)
    return False


win.connect("map-event", lambda *a: GLib.timeout_add(200, announce))
win.show_all()
Gtk.main()
