#pragma once
// Every test program that moves files to the trash gives GLib a private
// trash home before its first call: GLib reads XDG_DATA_HOME once and keeps it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace velmor::testing {

class TrashHome : public ::testing::Environment {
 public:
  static std::filesystem::path& dir() {
    static std::filesystem::path d;
    return d;
  }
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmor-xdg-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir() = tmpl;
    setenv("XDG_DATA_HOME", tmpl.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir(), ec);
  }
  // Where GIO puts a trashed file of this name.
  static std::filesystem::path trashed(const std::string& name) { return dir() / "Trash" / "files" / name; }
};

// Registered once per program, however many test files include this.
inline ::testing::Environment* const trash_home_environment =
    ::testing::AddGlobalTestEnvironment(new TrashHome);

}  // namespace velmor::testing
