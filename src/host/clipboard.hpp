#pragma once
#include "shell/app.hpp"

namespace velmor::host {

// Lets the core read the clipboard's HTML through GTK.
void install_clipboard_reader(App& app);

}  // namespace velmor::host
