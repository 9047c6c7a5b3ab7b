#pragma once
// The application as a command body sees it: its folders, its managed state
// and its way to reach the page. The host implements it over GTK; tests use a
// plain one, so every body runs without a window.
#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "base/json.hpp"

namespace velmor {

// Where the program keeps its files. Filled once at start.
struct AppPaths {
  std::string identifier;               // reverse-DNS application identifier
  std::filesystem::path data_dir;       // per-user application data
  std::filesystem::path config_dir;     // per-user configuration
  std::filesystem::path cache_dir;      // per-user cache
  std::filesystem::path resource_dir;   // files shipped beside the executable
  std::filesystem::path executable;     // the running program, empty when unknown
};

class App {
 public:
  explicit App(AppPaths paths) : paths_(std::move(paths)) {}
  virtual ~App() = default;

  const AppPaths& paths() const { return paths_; }

  // Sends a named event with a JSON payload to the page. Callable from any thread.
  virtual void emit(std::string_view event, const Json& payload) = 0;

  // Brings the main window to the front: shown, unminimised, focused.
  virtual void present_main_window() = 0;

  // One shared instance of T for the life of the application, created on first
  // use. Callers keep their own locks inside T.
  template <class T>
  T& state() {
    std::lock_guard lock(state_mu_);
    auto& slot = states_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *std::static_pointer_cast<T>(slot);
  }

 private:
  AppPaths paths_;
  std::mutex state_mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace velmor
