// Links, files and pages handed to the desktop; fonts, clipboard and the
// machine's name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop.hpp"
#include "platform/fonts.hpp"
#include "platform/host.hpp"
#include "vault/util.hpp"
#include "vault/vault.hpp"

namespace velmor::vault {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPreviewFolder = "preview";
constexpr const char* kPreviewFile = "velmor-preview.html";

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A file the user or a note names, opened with its default application. A
// program or a desktop launcher is never started this way: a link in a note
// (perhaps one that arrived by sync) must not be able to run code.
void open_file(App& app, const fs::path& path, const std::string& shown, const base::FileOps& ops) {
  struct stat st;
  if (ops.stat(path.c_str(), &st) != 0) throw IoError(errno);
  if (platform::is_program(path)) {
    throw CommandError("Velmor does not start programs or launchers from a link: " + shown);
  }
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) throw IoError(ec.value());
  app.state<platform::Desktop>().open_uri(platform::file_uri(absolute));
}

void open_with_default_app(App& app, const std::string& target, const base::FileOps& ops) {
  const bool link = target.find("://") != std::string::npos || target.starts_with("mailto:");
  if (!link) {
    open_file(app, target, target, ops);
    return;
  }
  const std::size_t colon = target.find(':');
  if (ascii_lower(std::string_view(target).substr(0, colon)) == "file") {
    const fs::path local = platform::path_of_file_uri(target);
    if (local.empty()) throw CommandError("Not a file on this computer: " + target);
    open_file(app, local, target, ops);
    return;
  }
  app.state<platform::Desktop>().open_uri(target);
}

// The preview folder, made private to this user; refused when something
// else (a link, another owner's folder) stands in its place.
fs::path private_preview_folder(App& app, const base::FileOps& ops) {
  const fs::path cache = app.paths().cache_dir;
  if (cache.empty()) throw CommandError("There is no cache folder for the preview page.");
  base::create_folders(cache, ops);
  const fs::path folder = cache / kPreviewFolder;
  if (ops.mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw IoError(errno);
  struct stat st;
  if (ops.lstat(folder.c_str(), &st) != 0) throw IoError(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    throw CommandError("The preview folder is not private to this user: " + paths::display(folder));
  }
  if ((st.st_mode & 07777) != 0700 && ops.chmod(folder.c_str(), 0700) != 0) throw IoError(errno);
  return folder;
}

}  // namespace

std::string preview_file_path(App& app, const base::FileOps& ops) {
  return (private_preview_folder(app, ops) / kPreviewFile).native();
}

void open_external(App& app, const std::string& url, const base::FileOps& ops) {
  open_with_default_app(app, url, ops);
}

void reveal_in_explorer(App& app, const std::string& path, const base::FileOps& ops) {
  struct stat st;
  if (ops.stat(path.c_str(), &st) != 0) throw CommandError("Path does not exist: " + path);
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) throw IoError(ec.value());
  app.state<platform::Desktop>().reveal(absolute);
}

void open_html_in_browser(App& app, const std::optional<std::string>& path, const std::string& content,
                          const base::FileOps& ops) {
  if (path && !base::trim(*path).empty()) {
    open_with_default_app(app, *path, ops);
    return;
  }
  const fs::path file = preview_file_path(app, ops);
  struct stat st;
  if (ops.lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && ops.unlink(file.c_str()) != 0) {
    throw IoError(errno);
  }
  // Created 0600 and never through a link, so the page (the user's own text)
  // is readable by nobody else.
  base::UniqueFd fd(ops.open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600), ops);
  if (!fd.valid()) throw IoError(errno);
  int err = ops.fchmod(fd.get(), 0600) == 0 ? 0 : errno;
  fd.reset();
  if (err != 0) throw IoError(err);
  base::atomic_write(file, std::string_view(content), ops);
  app.state<platform::Desktop>().open_uri(platform::file_uri(file));
}

std::vector<std::string> sort_font_families(std::vector<std::string> names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (std::string& name : names) {
    if (name.empty() || name.front() == '.') continue;
    std::string text = paths::to_utf8_lossy(name);
    std::string key = base::to_lower(text);
    keyed.emplace_back(std::move(key), std::move(text));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& [key, name] : keyed) {
    if (out.empty() || out.back() != name) out.push_back(std::move(name));
  }
  return out;
}

std::vector<std::string> list_system_fonts() {
  try {
    return sort_font_families(platform::font_face_families());
  } catch (...) {
    // The list is a convenience of the export settings; without it the user
    // types a font name.
    return {};
  }
}

std::string read_clipboard_html(App& app) {
  return app.state<platform::ClipboardHtmlSource>().read().value_or(std::string());
}

std::string device_default_name() { return platform::host_name(); }

}  // namespace velmor::vault
