#pragma once
// The share-sheet export plugin. Handing a file to a share sheet exists only
// on phones; on the desktop the plugin holds its handle and refuses.
#include <string>

#include "shell/plugin.hpp"

namespace velmor::iosexport {

struct Iosexport {
  bool ready = false;
};

std::string desktop_error();

// Builds the plugin named "iosexport": no commands of its own.
Plugin init();

}  // namespace velmor::iosexport
