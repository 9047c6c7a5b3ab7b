// The page's shortcut notation turned into the toolkit's accelerators.
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "platform/accelerator.hpp"

namespace velmor {
namespace {

using platform::parse_accelerator;

// Checks that parse_accelerator reads a "+"-separated shortcut into a GTK accelerator string.
// Accepted text is compared through gtk(), parsed values are compared with each other for
// equality, and refused text must throw a CommandError whose message quotes the input and gives
// the reason.
TEST(Accelerator, ReadsModifiersAndOneKey) {
  struct Case {
    std::string_view text, gtk;
  };
  // Modifiers come out in one fixed order whatever the input order: "alt+ctrl+N" gives
  // "<Control><Alt>n". An uppercase letter does not imply Shift. "CommandOrControl" means Control,
  // but "Command" alone means Super. In "Ctrl++" the first plus separates and the second is the
  // key.
  const Case cases[] = {
      // The program's own defaults.
      {"CommandOrControl+Alt+N", "<Control><Alt>n"},
      {"CommandOrControl+Alt+L", "<Control><Alt>l"},
      {"CommandOrControl+Alt+K", "<Control><Alt>k"},
      // Spellings, letter case and order do not matter.
      {"CmdOrCtrl+Shift+k", "<Control><Shift>k"},
      {"alt+ctrl+N", "<Control><Alt>n"},
      {"Control+Option+n", "<Control><Alt>n"},
      {"Super+Space", "<Super>space"},
      {"Command+Shift+1", "<Shift><Super>1"},
      {"Meta+F12", "<Super>F12"},
      // Keys by code, by name and by character.
      {"Ctrl+KeyN", "<Control>n"},
      {"Ctrl+Digit7", "<Control>7"},
      {"Ctrl+Alt+PageDown", "<Control><Alt>Page_Down"},
      {"Ctrl+ArrowUp", "<Control>Up"},
      {"Ctrl+Enter", "<Control>Return"},
      {"Ctrl+Esc", "<Control>Escape"},
      {"Ctrl+Backspace", "<Control>BackSpace"},
      {"Ctrl+,", "<Control>comma"},
      {"Ctrl+/", "<Control>slash"},
      {"Ctrl+[", "<Control>bracketleft"},
      {"Ctrl+`", "<Control>grave"},
      {"Ctrl+Plus", "<Control>plus"},
      {"Ctrl++", "<Control>plus"},
      {"Ctrl+-", "<Control>minus"},
      {"F5", "F5"},
      {"Shift+F24", "<Shift>F24"},
      {" Ctrl + Alt + N ", "<Control><Alt>n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_accelerator(c.text).gtk(), c.gtk);
  }
}

TEST(Accelerator, TwoSpellingsOfOneCombinationAreEqual) {
  // Equality depends on the parsed combination, not on the text it came from.
  EXPECT_EQ(parse_accelerator("CommandOrControl+Alt+N"), parse_accelerator("alt+ctrl+n"));
  EXPECT_NE(parse_accelerator("Ctrl+N"), parse_accelerator("Ctrl+Shift+N"));
}

TEST(Accelerator, RefusesWhatIsNotOneKeyWithModifiers) {
  struct Case {
    std::string_view text, message;
  };
  // Repeats are found by meaning, not spelling: "CmdOrCtrl" and "Control" are the same modifier,
  // and the message quotes the second one. Function keys run from F1 to F24 without leading zeros.
  // "Ctrl+Alt+" ends in a separator with nothing after it, unlike "Ctrl++".
  const Case cases[] = {
      {"", "The shortcut \"\" is not valid: it is empty."},
      {"Ctrl+Alt", "The shortcut \"Ctrl+Alt\" is not valid: it names no key."},
      {"Ctrl+N+M", "The shortcut \"Ctrl+N+M\" is not valid: it names two keys, \"N\" and \"M\"."},
      {"Ctrl+Ctrl+N", "The shortcut \"Ctrl+Ctrl+N\" is not valid: \"Ctrl\" is given twice."},
      {"CmdOrCtrl+Control+N", "The shortcut \"CmdOrCtrl+Control+N\" is not valid: \"Control\" is given twice."},
      {"Ctrl+Hyper+N", "The shortcut \"Ctrl+Hyper+N\" is not valid: \"Hyper\" is not a key or modifier."},
      {"Ctrl+F0", "The shortcut \"Ctrl+F0\" is not valid: \"F0\" is not a key or modifier."},
      {"Ctrl+F25", "The shortcut \"Ctrl+F25\" is not valid: \"F25\" is not a key or modifier."},
      {"Ctrl+F05", "The shortcut \"Ctrl+F05\" is not valid: \"F05\" is not a key or modifier."},
      {"Ctrl+é", "The shortcut \"Ctrl+é\" is not valid: \"é\" is not a key or modifier."},
      {"Ctrl+Alt+", "The shortcut \"Ctrl+Alt+\" is not valid: it has an empty part."},
      {"+N", "The shortcut \"+N\" is not valid: it has an empty part."},
      {"Ctrl+<Alt>n", "The shortcut \"Ctrl+<Alt>n\" is not valid: \"<Alt>n\" is not a key or modifier."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_accelerator(c.text);
      // Without this line a wrongly accepted shortcut would pass unnoticed, since the message is
      // compared only in the handler.
      ADD_FAILURE() << "accepted";
    } catch (const CommandError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace velmor
