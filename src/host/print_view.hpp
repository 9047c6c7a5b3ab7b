#pragma once
// The print backend over WebKitGTK: each job's page sits in a web view of
// its own inside an off-screen window (A4 at 96 dpi, never on screen).
//
// A note's HTML reaches these views unfiltered, so they get nothing but
// paper: an ephemeral web context of their own (none of the program's
// schemes, no user scripts, no bridge, no storage), JavaScript off, no new
// windows, and no navigation but the page's own first load (so no frame,
// refresh or link loads anything). The page is handed over in memory with
// "about:blank" as its base: no temporary file, and file: addresses stay
// out. Pictures on http(s) and data: still load, as in the live preview.
#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "platform/print.hpp"

namespace velmor::host {

// Made on the main thread. `parent` answers the window the print dialog belongs to (may be null).
std::shared_ptr<platform::PrintBackend> make_print_backend(std::function<GtkWindow*()> parent);

}  // namespace velmor::host
