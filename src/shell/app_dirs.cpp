/*
 * Picks the data folder by where the executable lies: state_folder asks is_development_build and
 * returns either the given folder unchanged or the path of a sibling. Only the path is worked out;
 * nothing is created on disk.
 */
#include "shell/app_dirs.hpp"

#include <glib.h>

#include <memory>

#include "base/error.hpp"
#include "base/paths.hpp"

namespace velmor {

bool is_development_build(const std::filesystem::path& executable) {
  if (executable.empty()) return false;
  std::string text = paths::display(executable);
  std::unique_ptr<char, decltype(&g_free)> lower(g_utf8_strdown(text.c_str(), -1), &g_free);
  std::string p = lower ? lower.get() : text;
  for (auto& c : p) if (c == '\\') c = '/';
  return p.find("/target/debug/") != std::string::npos || p.find("/target/release/") != std::string::npos;
}

std::filesystem::path state_folder(const std::filesystem::path& app_data_dir,
                                   const std::filesystem::path& executable,
                                   std::string_view identifier) {
  if (!is_development_build(executable)) return app_data_dir;
  std::filesystem::path dir = app_data_dir;
  if (!dir.has_filename()) dir = dir.parent_path();  // a trailing "/" names no folder of its own
  // "/" still has no file name after the step above, and a bare "notes" has no parent, so neither
  // can have a sibling.
  if (!dir.has_filename() || !dir.has_parent_path() || dir.parent_path() == dir) {
    throw CommandError("app data dir has no parent");
  }
  std::string name = dir.filename().string();
  // A folder name that the lossy UTF-8 conversion would alter gives way to the identifier;
  // otherwise "/data/notes/" gives "/data/notes.dev".
  if (paths::to_utf8_lossy(name) != name) name = std::string(identifier);
  return dir.parent_path() / (name + ".dev");
}

}  // namespace velmor
