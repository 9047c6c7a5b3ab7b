/*
 * Splits shortcut text at "+", trims spaces from each part and sorts it into one of four modifier
 * flags or the single key, then prints the result in GTK's notation. parse_accelerator drives the
 * work: a part that is no modifier goes to key_name, whose empty answer for an unknown key becomes
 * a CommandError worded by invalid. For example, "Ctrl+Shift+PageUp" ends as
 * "<Control><Shift>Page_Up".
 */
#include "platform/accelerator.hpp"

#include <array>
#include <cctype>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace velmor::platform {

namespace {

// The cast matters because std::tolower is undefined for negative values, which non-ASCII bytes
// have where char is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The left names must be lower case, because key_name looks them up with the lowered token.
constexpr auto kNamedKeys = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"space", "space"}, {"tab", "Tab"}, {"enter", "Return"}, {"return", "Return"}, {"escape", "Escape"},
    {"esc", "Escape"}, {"backspace", "BackSpace"}, {"delete", "Delete"}, {"del", "Delete"},
    {"insert", "Insert"}, {"home", "Home"}, {"end", "End"}, {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},
    {"up", "Up"}, {"down", "Down"}, {"left", "Left"}, {"right", "Right"}, {"arrowup", "Up"},
    {"arrowdown", "Down"}, {"arrowleft", "Left"}, {"arrowright", "Right"}, {"plus", "plus"},
    {"minus", "minus"}, {"printscreen", "Print"},
});

constexpr auto kPunctuation = std::to_array<std::pair<char, std::string_view>>({
    {'+', "plus"}, {'-', "minus"}, {'=', "equal"}, {',', "comma"}, {'.', "period"}, {'/', "slash"},
    {';', "semicolon"}, {'\'', "apostrophe"}, {'[', "bracketleft"}, {']', "bracketright"},
    {'\\', "backslash"}, {'`', "grave"},
});

std::string invalid(std::string_view text, const std::string& why) {
  return "The shortcut \"" + std::string(text) + "\" is not valid: " + why + ".";
}

// The X key name of one key token, or empty when it is none.
std::string key_name(std::string_view token) {
  std::string l = lower(token);
  // One-byte tokens are settled here and never reach the name table.
  if (token.size() == 1) {
    unsigned char c = static_cast<unsigned char>(token[0]);
    if (std::isalpha(c)) return std::string(1, static_cast<char>(std::tolower(c)));
    if (std::isdigit(c)) return std::string(token);
    for (auto [ch, name] : kPunctuation) {
      if (ch == token[0]) return std::string(name);
    }
    return {};
  }
  // Physical key codes: "KeyN", "Digit1".
  if (l.size() == 4 && l.starts_with("key") && std::isalpha(static_cast<unsigned char>(l[3]))) {
    return std::string(1, l[3]);
  }
  if (l.size() == 6 && l.starts_with("digit") && std::isdigit(static_cast<unsigned char>(l[5]))) {
    return std::string(1, l[5]);
  }
  // At most two digits follow the "f", so n stays below 100 and cannot overflow.
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < l.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(l[i]))) return {};
      n = n * 10 + (l[i] - '0');
    }
    // "F12" builds n as 1, then 12, and passes; "F25" is out of range and "F05" fails on its
    // leading zero.
    if (n >= 1 && n <= 24 && l[1] != '0') return "F" + std::to_string(n);
    return {};
  }
  for (auto [name, sym] : kNamedKeys) {
    if (name == l) return std::string(sym);
  }
  return {};
}

}  // namespace

std::string Accelerator::gtk() const {
  std::string out;
  if (control) out += "<Control>";
  if (alt) out += "<Alt>";
  if (shift) out += "<Shift>";
  if (super) out += "<Super>";
  return out + key;
}

Accelerator parse_accelerator(std::string_view text) {
  // Split on "+"; a "+" that is itself the key ("Ctrl++") ends the text.
  std::vector<std::string_view> tokens;
  std::string_view rest = text;
  bool plus_key = false;
  if (rest.size() >= 2 && rest.ends_with("++")) {
    // "Ctrl++" is cut to "Ctrl" here, so the split below meets no empty part; "++" is cut to
    // nothing and means the plus key alone.
    plus_key = true;
    rest.remove_suffix(2);
  } else if (rest == "+") {
    plus_key = true;
    rest = {};
  }
  while (!rest.empty()) {
    auto pos = rest.find('+');
    std::string_view token = rest.substr(0, pos);
    tokens.push_back(token);
    if (pos == std::string_view::npos) break;
    rest.remove_prefix(pos + 1);
    // A trailing separator leaves an empty token for the loop below to refuse; without it
    // "Ctrl+N+" would pass as "Ctrl+N".
    if (rest.empty()) tokens.push_back({});
  }
  if (plus_key) tokens.push_back("+");
  // Only empty text gets here without tokens; a lone space makes one token and fails below as an
  // empty part.
  if (tokens.empty()) throw CommandError(invalid(text, "it is empty"));

  Accelerator a;
  std::string key_token;
  for (auto raw : tokens) {
    std::string_view token = raw;
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (token.empty()) throw CommandError(invalid(text, "it has an empty part"));
    std::string l = lower(token);
    // Points at the flag this part sets, so one duplicate test serves all four; "Ctrl+Control" is
    // refused because both spellings lead to the same flag.
    bool* modifier = nullptr;
    if (l == "commandorcontrol" || l == "cmdorctrl" || l == "commandorctrl" || l == "cmdorcontrol" ||
        l == "control" || l == "ctrl") {
      modifier = &a.control;
    } else if (l == "alt" || l == "option") {
      modifier = &a.alt;
    } else if (l == "shift") {
      modifier = &a.shift;
    } else if (l == "super" || l == "meta" || l == "command" || l == "cmd") {
      modifier = &a.super;
    }
    if (modifier != nullptr) {
      if (*modifier) throw CommandError(invalid(text, "\"" + std::string(token) + "\" is given twice"));
      *modifier = true;
      continue;
    }
    std::string name = key_name(token);
    if (name.empty()) throw CommandError(invalid(text, "\"" + std::string(token) + "\" is not a key or modifier"));
    if (!a.key.empty()) {
      throw CommandError(invalid(text, "it names two keys, \"" + key_token + "\" and \"" + std::string(token) + "\""));
    }
    a.key = std::move(name);
    // Kept as the page spelled it, since a.key holds the translated name and the two-keys message
    // should quote the input.
    key_token = std::string(token);
  }
  if (a.key.empty()) throw CommandError(invalid(text, "it names no key"));
  return a;
}

}  // namespace velmor::platform
