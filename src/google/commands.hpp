#pragma once
#include "shell/command_table.hpp"

namespace velmor::google {

// google_status, google_configured, google_connect, google_cancel_connect,
// google_disconnect, google_account, google_ios_connect, google_ios_complete.
void register_commands(CommandTable& table);

}  // namespace velmor::google
