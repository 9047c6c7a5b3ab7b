#pragma once
// What the page asks of a file dialog, decoded without the toolkit: the
// filters and where the dialog starts. The host turns these into GTK's own.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugin.hpp"

namespace velmor::page {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots; "*" for any file
};

struct FileDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
  bool multiple = false;   // open only
  bool directory = false;  // open only
};

struct MessageOptions {
  std::string message;
  std::optional<std::string> title;
  std::string kind = "info";  // "info", "warning" or "error"
  std::optional<std::string> ok_label;
};

// The toolkit's side of the dialog plugin: each shows its dialog and
// answers through the reply once the user has closed it.
struct DialogShow {
  std::function<void(App&, FileDialogOptions, bool save, Reply)> file;
  std::function<void(App&, MessageOptions, Reply)> message;
};

// The dialog plugin ("dialog"), its arguments decoded here: "open" and
// "save" take title, defaultPath and filters ([{name, extensions}]), "open"
// also multiple and directory; "message" takes message, title, kind and
// okLabel.
Plugin dialog_plugin(DialogShow show);

// The shell pattern GTK matches names against for one extension, in either
// letter case: "md" gives "*.[mM][dD]", "*" gives "*". Characters that are
// special to the pattern are matched literally.
std::string extension_pattern(std::string_view extension);

// Where a dialog starts: the folder it shows and the name it proposes.
struct StartPlace {
  std::string folder;  // empty: the toolkit's choice
  std::string name;    // empty: none
};

// A default path that is an existing folder opens there; otherwise its folder
// part (when it exists) and its last component as the proposed name. A bare
// name gives only the name.
StartPlace start_place(std::string_view default_path, bool (*is_dir)(const std::string&));

}  // namespace velmor::page
