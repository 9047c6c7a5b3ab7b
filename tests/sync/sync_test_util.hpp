#pragma once
// Helpers shared by the sync tests.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_helpers.hpp"
#include "sync/provider.hpp"

namespace velmor::testing {

inline std::string text(const sync::Bytes& b) { return std::string(b.begin(), b.end()); }

inline sync::Bytes bytes(std::string_view s) { return sync::Bytes(s.begin(), s.end()); }

inline std::vector<std::string> listed_paths(const std::vector<sync::FileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace velmor::testing
