#pragma once
#include "shell/command_table.hpp"

namespace velmor::ext_vault {
// Folders picked through the phone's file picker. This desktop build has no
// such bookmarks: every command decodes its arguments and then refuses.
inline constexpr const char* kDesktopMessage = "External-folder vaults are only available on iOS/iPadOS.";
void register_commands(CommandTable& table);
}  // namespace velmor::ext_vault
