#pragma once
// The page's file plugin ("fs"): reading and writing a whole text file, only
// at a path the user has just chosen in a file dialog (PickedPaths).
#include "shell/plugin.hpp"

namespace velmor::page {

Plugin fs_plugin();

}  // namespace velmor::page
