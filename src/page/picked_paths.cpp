#include "page/picked_paths.hpp"

#include <filesystem>

namespace velmor::page {

std::string PickedPaths::key(std::string_view path) {
  // Only lexical tidying ("a//b", "a/./b"): the page sends back the text the
  // dialog gave it, and ".." must never lead from a picked file to another.
  if (path.empty()) return {};
  std::filesystem::path p(path);
  if (!p.is_absolute()) return {};
  for (const auto& part : p) {
    if (part == "..") return {};
  }
  return p.lexically_normal().string();
}

void PickedPaths::picked_to_open(const std::vector<std::string>& paths) {
  std::lock_guard lock(mu_);
  opened_.clear();
  for (const auto& p : paths) {
    std::string k = key(p);
    if (!k.empty()) opened_.insert(std::move(k));
  }
}

void PickedPaths::picked_to_save(const std::string& path) {
  std::lock_guard lock(mu_);
  saved_ = key(path);
}

void PickedPaths::clear() {
  std::lock_guard lock(mu_);
  opened_.clear();
  saved_.clear();
}

bool PickedPaths::may_read(std::string_view path) const {
  std::string k = key(path);
  std::lock_guard lock(mu_);
  return !k.empty() && opened_.contains(k);
}

bool PickedPaths::may_write(std::string_view path) const {
  std::string k = key(path);
  std::lock_guard lock(mu_);
  return !k.empty() && (k == saved_ || opened_.contains(k));
}

std::string not_picked_message(std::string_view path) {
  return "Not allowed: " + std::string(path) + " was not chosen in a file dialog.";
}

}  // namespace velmor::page
