#pragma once
// Small file helpers shared by the sync tests.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sync/provider.hpp"

namespace velmor::testing {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void put(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

inline std::string text(const sync::Bytes& b) { return std::string(b.begin(), b.end()); }

inline sync::Bytes bytes(std::string_view s) { return sync::Bytes(s.begin(), s.end()); }

// Every file name under dir ending in ".part", at any depth.
inline std::vector<std::string> part_files(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().ends_with(".part")) out.push_back(e.path().string());
  }
  return out;
}

inline std::vector<std::string> listed_paths(const std::vector<sync::FileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace velmor::testing
