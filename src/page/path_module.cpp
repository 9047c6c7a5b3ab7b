/*
 * Turns base-folder numbers into absolute paths and rewrites path strings component by component.
 * The folder map is gathered from GLib, the environment and the app's own paths, then handed to
 * the lookup, which reads no environment itself. Joining and resolving each build one raw string
 * and leave dots and doubled slashes to normalize. Helpers inside pass views into the caller's
 * string, and the path results are copied into new strings before they are returned.
 */
#include "page/path_module.hpp"

#include <glib.h>

#include <array>
#include <cstdlib>

#include "base/error.hpp"
#include "base/paths.hpp"

namespace velmor::page::path {

namespace fs = std::filesystem;

namespace {

// Must follow the order of BaseDirectory, since a folder's number less one is its index here. A
// missing entry would still compile and leave an empty name at the end.
constexpr std::array<std::string_view, kLastBaseDirectory> kNames = {
    "Audio",     "Cache",      "Config",     "Data",    "LocalData",    "Document", "Download", "Picture",
    "Public",    "Video",      "Resource",   "Temp",    "AppConfig",    "AppData",  "AppLocalData",
    "AppCache",  "AppLog",     "Desktop",    "Executable", "Font",      "Home",     "Runtime",  "Template",
};

std::string quoted(std::string_view path) { return "\"" + std::string(path) + "\""; }

std::string_view checked(std::string_view path) {
  // Searches the whole view, not just up to the first NUL, and returns its argument so that
  // callers can check a path inside an expression.
  if (path.find('\0') != std::string_view::npos) throw CommandError("A path cannot contain a NUL character.");
  return path;
}

// The path without its trailing separators; "/" stays "/", "" stays "".
std::string_view trim_trailing(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The last component, trailing separators aside; empty for "" and "/".
std::string_view last_component(std::string_view path) {
  path = trim_trailing(path);
  if (path == "/") return {};
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string_view base_directory_name(BaseDirectory dir) {
  auto n = static_cast<std::uint64_t>(dir);
  // Numbers start at 1 and the array at 0: Template, 23, reads index 22. The range test keeps 0 or
  // 24, cast to the enum, from reading outside the array.
  return n >= kFirstBaseDirectory && n <= kLastBaseDirectory ? kNames[n - 1] : std::string_view("unknown");
}

BaseFolders user_base_folders(const AppPaths& app) {
  BaseFolders f;
  // The one place that writes to the map, so a relative or empty path leaves its folder absent.
  auto put = [&](BaseDirectory d, const fs::path& p) {
    if (p.is_absolute()) f[d] = p;
  };
  auto put_text = [&](BaseDirectory d, const char* p) {
    // GLib returns null for an unset user folder, and getenv for an unset variable; a path must
    // not be built from null.
    if (p != nullptr) put(d, fs::path(p));
  };
  auto special = [](GUserDirectory d) { return g_get_user_special_dir(d); };
  const fs::path data = g_get_user_data_dir();
  const fs::path home = g_get_home_dir();

  put_text(BaseDirectory::Audio, special(G_USER_DIRECTORY_MUSIC));
  put_text(BaseDirectory::Cache, g_get_user_cache_dir());
  put_text(BaseDirectory::Config, g_get_user_config_dir());
  put(BaseDirectory::Data, data);
  put(BaseDirectory::LocalData, data);
  put_text(BaseDirectory::Document, special(G_USER_DIRECTORY_DOCUMENTS));
  put_text(BaseDirectory::Download, special(G_USER_DIRECTORY_DOWNLOAD));
  put_text(BaseDirectory::Picture, special(G_USER_DIRECTORY_PICTURES));
  put_text(BaseDirectory::Public, special(G_USER_DIRECTORY_PUBLIC_SHARE));
  put_text(BaseDirectory::Video, special(G_USER_DIRECTORY_VIDEOS));
  put(BaseDirectory::Resource, app.resource_dir);
  put_text(BaseDirectory::Temp, g_get_tmp_dir());
  put(BaseDirectory::AppConfig, app.config_dir);
  put(BaseDirectory::AppData, app.data_dir);
  put(BaseDirectory::AppLocalData, app.data_dir);
  put(BaseDirectory::AppCache, app.cache_dir);
  if (!app.data_dir.empty()) put(BaseDirectory::AppLog, app.data_dir / "logs");
  put_text(BaseDirectory::Desktop, special(G_USER_DIRECTORY_DESKTOP));
  const char* bin = std::getenv("XDG_BIN_HOME");
  // Tested here as well as in `put`, so that a relative XDG_BIN_HOME falls back to the home
  // folder's default instead of leaving the entry absent.
  if (bin != nullptr && fs::path(bin).is_absolute()) {
    put(BaseDirectory::Executable, bin);
  } else {
    put(BaseDirectory::Executable, home / ".local" / "bin");
  }
  put(BaseDirectory::Font, data / "fonts");
  put(BaseDirectory::Home, home);
  // Read directly: GLib stands the cache folder in for an unset one, which
  // would hand out a folder that outlives the session as if it did not.
  put_text(BaseDirectory::Runtime, std::getenv("XDG_RUNTIME_DIR"));
  put_text(BaseDirectory::Template, special(G_USER_DIRECTORY_TEMPLATES));
  return f;
}

std::string resolve_directory(const BaseFolders& folders, std::uint64_t directory,
                              const std::optional<std::string>& rel) {
  // Checked on the plain number before the cast, so the enum value used below is one of those
  // declared.
  if (directory < kFirstBaseDirectory || directory > kLastBaseDirectory) {
    throw CommandError("Unknown base directory " + std::to_string(directory) +
                       ": base directories are numbered from 1 (Audio) to 23 (Template).");
  }
  auto dir = static_cast<BaseDirectory>(directory);
  std::string name(base_directory_name(dir));
  auto it = folders.find(dir);
  if (it == folders.end() || it->second.empty()) {
    throw CommandError("The " + name + " folder is not set for this user.");
  }
  const std::string& base = it->second.native();
  // A lossy copy would name another folder.
  if (paths::to_utf8_lossy(base) != base) {
    throw CommandError("The " + name + " folder's path is not valid UTF-8.");
  }
  // The NUL check runs before the emptiness test, and `rel` is used unchecked after it.
  if (!rel || checked(*rel).empty()) return normalize(base);
  std::string_view sub = *rel;
  // Must come before the append: joining an absolute path with `/` would discard the base folder
  // altogether.
  if (is_absolute(sub)) throw CommandError("The path " + quoted(sub) + " must be relative to the " + name + " folder.");
  fs::path full = it->second / fs::path(std::string(sub));
  // Tested on the unnormalised path, so the ".." components are still there to be judged. For a
  // base of /d, "a/../b" stays within and "../x" leads out.
  if (!paths::lexically_within(it->second, full)) {
    throw CommandError("The path " + quoted(sub) + " leads out of the " + name + " folder.");
  }
  return normalize(full.native());
}

std::string normalize(std::string_view path) {
  checked(path);
  const bool absolute = is_absolute(path);
  // Views into `path`, used as a stack: a name is pushed and a later ".." pops it.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // `<=` lets an empty path or a trailing '/' give one last empty part, which is skipped; `end +
  // 1` then passes the size and ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." already kept cannot be cancelled by another: "a/../../b" pops "a", keeps the second
      // ".." and gives "../b". From the root, "/a/../../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    // Skipped so that an empty first part does not put a '/' in front and make a relative result
    // absolute.
    if (checked(part).empty()) continue;
    if (!joined.empty()) joined += '/';
    // The parts are cleaned up together, so a ".." reaches back into earlier ones: "a" and "../b"
    // give "b".
    joined += part;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  if (!is_absolute(cwd)) throw CommandError("The working folder " + quoted(cwd) + " is not an absolute path.");
  std::string out(cwd);
  for (const auto& part : parts) {
    if (checked(part).empty()) continue;
    if (is_absolute(part)) {
      // Drops the working folder and the earlier parts: from /w, the parts "a", "/b" and "../c"
      // build "/b/../c", which gives "/c".
      out = part;
    } else {
      out += '/';
      out += part;
    }
  }
  return normalize(out);
}

std::string dirname(std::string_view path) {
  std::string_view p = trim_trailing(checked(path));
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Trims again because the separator may be doubled: "a//b" leaves "a/" and gives "a". An empty
  // head means the only '/' was the leading one, hence the root.
  std::string_view head = trim_trailing(p.substr(0, slash));
  return head.empty() ? "/" : std::string(head);
}

std::string extname(std::string_view path) {
  // Looking at the last component alone keeps a dot in a folder's name out of it: "x.d/file" has
  // no extension.
  std::string_view name = last_component(checked(path));
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
    throw CommandError("The path " + quoted(path) + " has no extension.");
  }
  return std::string(name.substr(dot + 1));
}

std::string basename(std::string_view path, const std::optional<std::string>& ext) {
  std::string_view name = last_component(checked(path));
  if (name.empty()) throw CommandError("The path " + quoted(path) + " has no last component.");
  // The strict size test keeps a name from being emptied: ".txt" with `ext` ".txt" stays as it is,
  // while "a.txt" gives "a".
  if (ext && !checked(*ext).empty() && name.size() > ext->size() && name.ends_with(*ext)) {
    name.remove_suffix(ext->size());
  }
  return std::string(name);
}

// The emptiness test also guards `front()`, which must not be called on an empty view. Throws on a
// NUL character instead of answering false.
bool is_absolute(std::string_view path) { return !checked(path).empty() && path.front() == '/'; }

}  // namespace velmor::page::path
