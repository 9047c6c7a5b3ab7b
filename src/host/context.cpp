#include "host/context.hpp"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "shell/app_dirs.hpp"
#include "shell/bridge.hpp"

namespace velmor::host {

namespace fs = std::filesystem;

namespace {

fs::path executable_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

// Shipped files: beside the executable in a build tree, under share/ when installed.
fs::path resource_folder(const fs::path& exe) {
  if (exe.empty()) return {};
  fs::path dir = exe.parent_path();
  std::error_code ec;
  fs::path installed = dir.parent_path() / "share" / "velmor";
  if (fs::is_directory(installed, ec)) return installed;
  return dir / "resources";
}

}  // namespace

AppContext build_context(const StartOptions& options) {
  AppContext ctx;
  ctx.automation = options.automation;
  ctx.assets = &AssetTable::embedded();
  if (ctx.assets->find("index.html") == nullptr) {
    throw std::runtime_error("the embedded front end has no index.html");
  }

  fs::path exe = executable_path();
  fs::path data = fs::path(g_get_user_data_dir()) / ctx.identifier;
  ctx.paths.identifier = ctx.identifier;
  ctx.paths.executable = exe;
  ctx.paths.data_dir = data;
  ctx.paths.config_dir = fs::path(g_get_user_config_dir()) / ctx.identifier;
  ctx.paths.cache_dir = fs::path(g_get_user_cache_dir()) / ctx.identifier;
  ctx.paths.resource_dir = resource_folder(exe);

  ctx.start_url = std::string(bridge::kAppIndex);
  ctx.allowed_origins = {std::string(bridge::kAppOrigin)};
  // Hot reload against the real core, for development builds only: the
  // installed program never loads a page from the network.
  if (is_development_build(exe)) {
    const char* dev = std::getenv("VELMOR_DEV_SERVER");
    if (dev != nullptr && std::string(dev) == "1") {
      ctx.start_url = std::string(bridge::kDevOrigin) + "/";
      ctx.allowed_origins.push_back(std::string(bridge::kDevOrigin));
    }
  }
  return ctx;
}

}  // namespace velmor::host
