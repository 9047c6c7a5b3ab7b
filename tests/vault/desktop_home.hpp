#pragma once
// A desktop of the test program's own, set up before GLib reads its
// environment (it keeps the first values it sees): private data and
// configuration folders with a trash, a stand-in application registered as
// the default opener for the link schemes and file types the tests use, and
// a private session bus. Nothing reaches the real user's desktop.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vault/vault_fixture.hpp"

namespace velmor::testing {

class DesktopHome : public ::testing::Environment {
 public:
  static fs::path& dir() {
    static fs::path d;
    return d;
  }
  // Where the stand-in opener appends each URI it is started with.
  static fs::path opened_log() { return dir() / "opened.log"; }
  static fs::path trashed(const std::string& name) { return dir() / "data" / "Trash" / "files" / name; }
  static std::string& bus_address() {
    static std::string a;
    return a;
  }

  // The URIs the stand-in opener received so far, in order.
  static std::vector<std::string> opened() {
    std::vector<std::string> out;
    std::ifstream in(opened_log());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "velmor-desktop-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir() = tmpl;
    const fs::path data = dir() / "data", config = dir() / "config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);

    const fs::path opener = dir() / "opener.sh";
    put(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_log().string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    const char* types[] = {"x-scheme-handler/https", "x-scheme-handler/mailto", "inode/directory",
                           "text/plain", "text/html"};
    std::string mime_list, defaults = "[Default Applications]\n";
    for (const char* t : types) {
      mime_list += std::string(t) + ";";
      defaults += std::string(t) + "=velmor-test-opener.desktop\n";
    }
    put(data / "applications" / "velmor-test-opener.desktop",
        "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" + opener.string() +
            " %u\nMimeType=" + mime_list + "\n");
    put(config / "mimeapps.list", defaults);

    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    start_bus();
  }

  void TearDown() override {
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
    std::error_code ec;
    fs::remove_all(dir(), ec);
  }

 private:
  void start_bus() {
    const fs::path conf = dir() / "bus.conf";
    put(conf,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:tmpdir=" + dir().string() +
            "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    const std::string cmd = "dbus-daemon --config-file='" + conf.string() + "' --fork --print-address=1 --print-pid=1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return;
    char line[1024];
    if (fgets(line, sizeof line, p) != nullptr) {
      bus_address() = std::string(line);
      while (!bus_address().empty() && bus_address().back() == '\n') bus_address().pop_back();
    }
    if (fgets(line, sizeof line, p) != nullptr) bus_pid_ = std::atoi(line);
    ::pclose(p);
    // Without a bus the tests that need one say so; the others run.
    if (!bus_address().empty()) {
      setenv("DBUS_SESSION_BUS_ADDRESS", bus_address().c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

  pid_t bus_pid_ = -1;
};

}  // namespace velmor::testing
