#pragma once
// The build-time description of the program: names, version, the one window
// and its options, and where the page comes from. Built once at start on a
// thread of its own, read-only afterwards.
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/assets.hpp"

namespace velmor::host {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Velmor";
  int width = 1100, height = 760;
  int min_width = 720, min_height = 520;
  bool maximized = true;
  bool resizable = true;
  bool drag_drop = true;
};

struct AppContext {
  std::string product_name = "Velmor";
  std::string version = VELMOR_VERSION;
  std::string identifier = "app.velmor.Velmor";
  std::string description = "Velmor Markdown editor";
  WindowConfig window;
  // The page: the embedded assets, or the development server in a development build.
  std::string start_url;
  std::vector<std::string> allowed_origins;
  const AssetTable* assets = nullptr;
  AppPaths paths;
  bool automation = false;
};

struct StartOptions {
  bool automation = false;  // let WebKit's WebDriver drive the main view
};

// Throws std::runtime_error when the context cannot be made.
AppContext build_context(const StartOptions& options);

}  // namespace velmor::host
