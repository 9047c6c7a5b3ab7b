#pragma once
// The folder-bookmark plugin. Bookmarks to folders outside the program exist
// only on phones; on the desktop the plugin holds its handle and refuses.
#include <string>

#include "shell/plugin.hpp"

namespace velmor::fsbookmark {

// The plugin's handle, kept in the application's managed state.
struct Fsbookmark {
  bool ready = false;
};

// Every desktop operation fails with this.
std::string desktop_error();

// Builds the plugin named "fsbookmark": no commands of its own, a set-up
// step that stores the handle.
Plugin init();

}  // namespace velmor::fsbookmark
