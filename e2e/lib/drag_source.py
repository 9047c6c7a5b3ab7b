#!/usr/bin/python3
# A small window of another program that offers files to drag, as a file
# manager does: text/uri-list from a button kept above other windows.
# Usage: drag_source.py X Y PATH...
# Prints "ready X Y WIDTH HEIGHT" once it is shown where it was asked to be,
# and "drag-begin" and "drag-end" as a drag starts and finishes.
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
button.connect("drag-begin", lambda *_: print("drag-begin", flush=True))
button.connect("drag-end", lambda *_: print("drag-end", flush=True))
win.add(button)
win.connect("destroy", Gtk.main_quit)

announced = False


# The window manager places and stacks the window after it is mapped; it is
# ready once it is viewable at the asked-for place.
def announce_when_placed(*_):
    global announced
    gdk_window = win.get_window()
    if announced or gdk_window is None or not gdk_window.is_viewable():
        return False
    origin = gdk_window.get_origin()[-2:]
    if tuple(origin) != (x, y):
        return False
    announced = True
    print(f"ready {x} {y} {gdk_window.get_width()} {gdk_window.get_height()}", flush=True)
    return False


win.connect("map-event", announce_when_placed)
win.connect("configure-event", announce_when_placed)
win.show_all()
Gtk.main()
