/*
 * Decodes the arguments of the dialog plugin's commands and hands them, as plain option structs,
 * to the two functions in DialogShow, which show the dialogs and answer through Reply. ArgDecoder
 * turns the page's JSON filters into DialogFilter values for the "open" and "save" handlers.
 * extension_pattern and start_place are separate helpers that touch no toolkit; start_place asks
 * about folders only through the function it is given.
 */
#include "page/dialog_options.hpp"

#include <cctype>

namespace velmor {

// This specialization has to stand before dialog_plugin, whose handlers take the filters as a
// typed argument. Nothing after a failed check guards against the bad value, so decoding relies on
// type_mismatch not returning.
template <>
struct ArgDecoder<std::vector<page::DialogFilter>> {
  static constexpr std::string_view json_type = "array";
  static std::vector<page::DialogFilter> decode(const Json& v) {
    if (!v.is_array()) type_mismatch(v, "an array of filters");
    std::vector<page::DialogFilter> out;
    for (const auto& f : v) {
      if (!f.is_object()) type_mismatch(f, "a filter object");
      page::DialogFilter filter;
      auto name = f.find("name");
      // A missing name is reported as a null value and a name of another type as itself, so end()
      // is not dereferenced here.
      if (name == f.end() || !name->is_string()) type_mismatch(name == f.end() ? Json() : *name, "a filter name");
      filter.name = name->get<std::string>();
      auto exts = f.find("extensions");
      if (exts == f.end()) type_mismatch(Json(), "the filter's extensions");
      filter.extensions = ArgDecoder<std::vector<std::string>>::decode(*exts);
      out.push_back(std::move(filter));
    }
    return out;
  }
};

namespace page {

Plugin dialog_plugin(DialogShow show) {
  Plugin p;
  p.name = "dialog";
  using OS = std::optional<std::string>;
  using OB = std::optional<bool>;
  using Filters = std::optional<std::vector<DialogFilter>>;
  p.add(
      "open", Kind::Main,
      [file = show.file](App& app, OS title, OS default_path, Filters filters, OB multiple, OB directory,
                         Reply reply) {
        FileDialogOptions o{std::move(title), std::move(default_path), filters.value_or(std::vector<DialogFilter>{}),
                            multiple.value_or(false), directory.value_or(false)};
        file(app, std::move(o), false, std::move(reply));
      },
      {"title", "defaultPath", "filters", "multiple", "directory"});
  p.add(
      "save", Kind::Main,
      [file = show.file](App& app, OS title, OS default_path, Filters filters, Reply reply) {
        FileDialogOptions o{std::move(title), std::move(default_path), filters.value_or(std::vector<DialogFilter>{})};
        file(app, std::move(o), true, std::move(reply));
      },
      {"title", "defaultPath", "filters"});
  p.add(
      "message", Kind::Main,
      [message = show.message](App& app, std::string text, OS title, OS kind, OS ok_label, Reply reply) {
        MessageOptions o;
        o.message = std::move(text);
        o.title = std::move(title);
        // Any other kind, or none, leaves the default "info".
        if (kind && (*kind == "warning" || *kind == "error")) o.kind = *kind;
        o.ok_label = std::move(ok_label);
        message(app, std::move(o), std::move(reply));
      },
      {"message", "title", "kind", "okLabel"});
  return p;
}

std::string extension_pattern(std::string_view extension) {
  if (extension == "*" || extension.empty()) return "*";
  std::string out = "*.";
  // A letter becomes a bracket with both its cases: "mp3" gives "*.[mM][pP]3". A star inside a
  // longer extension is bracketed too, so "a*" gives "*.[aA][*]".
  for (char c : extension) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

StartPlace start_place(std::string_view default_path, bool (*is_dir)(const std::string&)) {
  StartPlace place;
  std::string path(default_path);
  if (path.empty()) return place;
  if (is_dir(path)) {
    place.folder = path;
    return place;
  }
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    place.name = path;
    return place;
  }
  // The root keeps its slash, since the part before it would be empty: "/a.md" splits into "/" and
  // "a.md".
  std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  place.name = path.substr(slash + 1);
  // When the folder does not exist the name is still proposed and folder stays empty.
  if (is_dir(folder)) place.folder = folder;
  return place;
}

}  // namespace page
}  // namespace velmor
