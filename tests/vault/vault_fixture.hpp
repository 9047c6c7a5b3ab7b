#pragma once
// What the vault tests share: small files made and read back, the command
// table with the vault's commands, and a desktop of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/command_table.hpp"
#include "vault/vault.hpp"
#include "platform/desktop.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"

namespace velmor::testing {

namespace fs = std::filesystem;

// Names in a folder, sorted, hidden ones included.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The command table with the vault's commands, a window-less app whose
// cache folder is private to the test, and a desktop that only records
// what it was asked to open or show.
class VaultCommands : public ::testing::Test {
 protected:
  VaultCommands() : app(AppPaths{"org.velmor.test", dir / "data", dir / "config", dir / "cache", {}, {}}) {
    vault::register_commands(table);
    auto& desktop = app.state<platform::Desktop>();
    desktop.open_uri = [this](const std::string& uri) {
      std::lock_guard lock(mu);
      opened.push_back(uri);
    };
    desktop.reveal = [this](const fs::path& p) {
      std::lock_guard lock(mu);
      revealed.push_back(p.string());
    };
  }

  Answer run(std::string_view name, Json args = Json::object()) { return call(table, app, exec, name, std::move(args)); }

  // The answer's value; fails the test on an error answer.
  Json ok(std::string_view name, Json args = Json::object()) {
    Answer a = run(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.ok ? Json::parse(a.text) : Json();
  }

  // The error text; fails the test on a success.
  std::string fails(std::string_view name, Json args = Json::object()) {
    Answer a = run(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << " answered " << a.text;
    return a.ok ? std::string() : a.text;
  }

  TempDir dir;
  TestApp app;
  TestExecutor exec;
  CommandTable table;
  std::mutex mu;
  std::vector<std::string> opened;
  std::vector<std::string> revealed;
};

// Runs fn in a child process and answers its exit status; for what changes
// process-wide limits. fn returns the child's exit code.
inline int in_child(const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 1;
    try {
      code = fn();
    } catch (...) {
      code = 100;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

}  // namespace velmor::testing
