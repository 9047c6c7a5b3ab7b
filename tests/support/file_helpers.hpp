#pragma once
// Small file and error helpers for core tests.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/file_ops.hpp"

namespace velmor::testing {

// The machine's own file calls, for a test that fails none of them.
inline const base::FileOps& real_ops() { return base::FileOps::real(); }

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes a file, making its folders.
inline void put(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// The message f fails with, or "<no error>".
inline std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "<no error>";
}

// Every file under dir ending in ".part", at any depth.
inline std::vector<std::string> part_files(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().ends_with(".part")) out.push_back(e.path().string());
  }
  return out;
}

}  // namespace velmor::testing
