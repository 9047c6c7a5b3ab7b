#pragma once
// Global shortcut notation as the page writes it ("CommandOrControl+Alt+N")
// turned into the toolkit's accelerator ("<Control><Alt>n"). Parsing needs no
// display, so the rules are tested on their own.
#include <string>
#include <string_view>

namespace velmor::platform {

struct Accelerator {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::string key;  // the X key name: "n", "F5", "space", "Page_Up", "comma"

  // "<Control><Alt><Shift><Super>" in this order, then the key.
  std::string gtk() const;
  bool operator==(const Accelerator&) const = default;
};

// Modifiers and one key joined by "+", in any order and letter case.
// CommandOrControl (CmdOrCtrl) is Control here, Command (Cmd, Super, Meta) is
// the Super key, Option is Alt. Keys: letters, digits, F1 to F24, the names
// of the editing and arrow keys, "Plus", and the punctuation of a US keyboard
// by character. Throws CommandError naming the fault.
Accelerator parse_accelerator(std::string_view text);

}  // namespace velmor::platform
