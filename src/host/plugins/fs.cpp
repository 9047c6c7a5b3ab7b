// The file plugin: its rules need no window and live with the core.
#include "host/plugins/plugins.hpp"

namespace velmor::host::plugins {

Plugin fs_plugin() { return page::fs_plugin(); }

}  // namespace velmor::host::plugins
