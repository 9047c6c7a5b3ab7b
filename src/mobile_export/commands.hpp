#pragma once
#include "shell/command_table.hpp"

namespace velmor::mobile_export {
// The phone's share sheet. On the desktop each command decodes its arguments
// and then refuses with the export plugin's message.
void register_commands(CommandTable& table);
}  // namespace velmor::mobile_export
