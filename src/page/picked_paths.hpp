#pragma once
// The file plugin's scope: the page may read or write through it only a
// path the user has just chosen in one of the program's file dialogs. The
// grant itself names no path; without this, any script in the page could
// read or overwrite any file of the user.
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::page {

class PickedPaths {
 public:
  // The answer of an open dialog: those paths may be read (and written back).
  // Each answer replaces the previous one; a cancelled dialog clears it.
  void picked_to_open(const std::vector<std::string>& paths);
  // The answer of a save dialog: that path may be written.
  void picked_to_save(const std::string& path);
  void clear();

  bool may_read(std::string_view path) const;
  bool may_write(std::string_view path) const;

 private:
  static std::string key(std::string_view path);

  mutable std::mutex mu_;
  std::set<std::string, std::less<>> opened_;
  std::string saved_;
};

// The page's message for a path outside the scope.
std::string not_picked_message(std::string_view path);

}  // namespace velmor::page
