#include "page/dialog_options.hpp"

#include <cctype>

namespace velmor {

template <>
struct ArgDecoder<std::vector<page::DialogFilter>> {
  static std::vector<page::DialogFilter> decode(const Json& v) {
    if (!v.is_array()) type_mismatch(v, "an array of filters");
    std::vector<page::DialogFilter> out;
    for (const auto& f : v) {
      if (!f.is_object()) type_mismatch(f, "a filter object");
      page::DialogFilter filter;
      auto name = f.find("name");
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

namespace {

FileDialogOptions decode_common(std::string_view command, const Payload& payload, bool open) {
  ArgReader args(command, payload);
  FileDialogOptions o;
  o.title = args.get<std::optional<std::string>>("title");
  o.default_path = args.get<std::optional<std::string>>("defaultPath");
  o.filters = args.get<std::optional<std::vector<DialogFilter>>>("filters").value_or(std::vector<DialogFilter>{});
  if (open) {
    o.multiple = args.get<std::optional<bool>>("multiple").value_or(false);
    o.directory = args.get<std::optional<bool>>("directory").value_or(false);
  }
  return o;
}

}  // namespace

FileDialogOptions decode_open_options(const Payload& payload) {
  return decode_common("plugin:dialog|open", payload, true);
}

FileDialogOptions decode_save_options(const Payload& payload) {
  return decode_common("plugin:dialog|save", payload, false);
}

MessageOptions decode_message_options(const Payload& payload) {
  ArgReader args("plugin:dialog|message", payload);
  MessageOptions o;
  o.message = args.get<std::string>("message");
  o.title = args.get<std::optional<std::string>>("title");
  auto kind = args.get<std::optional<std::string>>("kind");
  if (kind && (*kind == "warning" || *kind == "error")) o.kind = *kind;
  o.ok_label = args.get<std::optional<std::string>>("okLabel");
  return o;
}

std::string extension_pattern(std::string_view extension) {
  if (extension == "*" || extension.empty()) return "*";
  std::string out = "*.";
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
  std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  place.name = path.substr(slash + 1);
  if (is_dir(folder)) place.folder = folder;
  return place;
}

}  // namespace page
}  // namespace velmor
