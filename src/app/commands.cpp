/*
 * Fills one CommandTable by passing the same reference through a chain of register functions. The
 * shell's part adds the platform answer and the open and session commands; the full registration
 * runs that part first, then calls each subsystem's own function.
 */
#include "app/commands.hpp"

#include "backup/commands.hpp"
#include "crypto/commands.hpp"
#include "diagram_editor/commands.hpp"
#include "export/print_jobs.hpp"
#include "ext_vault/commands.hpp"
#include "google/commands.hpp"
#include "app/open_state.hpp"
#include "app/session.hpp"
#include "kb/kb.hpp"
#include "trash/trash.hpp"
#include "vault/vault.hpp"
#include "mobile_export/commands.hpp"
#include "ocr/commands.hpp"
#include "sync/commands.hpp"

namespace velmor {

void register_shell_commands(CommandTable& table) {
  // The desktop build; the phone builds answer "ios" or "android".
  table.add("app_platform", Kind::Main, [] { return std::string("desktop"); });
  register_open_commands(table);
  register_session_commands(table);
}

// A new subsystem needs its include above and its call here; the include alone adds none of its
// commands to the table.
void register_all_commands(CommandTable& table) {
  register_shell_commands(table);
  ext_vault::register_commands(table);
  mobile_export::register_commands(table);
  diagram_editor::register_commands(table);
  exports::register_commands(table);
  crypto::register_commands(table);
  backup::register_commands(table);
  vault::register_commands(table);
  kb::register_commands(table);
  sync::register_commands(table);
  google::register_commands(table);
  trash::register_commands(table);
  ocr::register_commands(table);
}

}  // namespace velmor
