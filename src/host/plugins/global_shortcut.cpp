// The global-shortcut plugin: key combinations that reach the program while
// another one has the focus, through keybinder on X11. Where the session
// offers no such thing (Wayland), registering fails and says why.
#include <keybinder.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/plugins/main_window.hpp"
#include "host/plugins/plugins.hpp"
#include "platform/accelerator.hpp"

namespace velmor::host::plugins {

namespace {

struct Binding {
  App* app;
  std::string shortcut;  // as the page wrote it; the page's handler knows it so
};

struct Shortcuts {
  bool initialised = false;
  bool supported = false;
  std::map<std::string, std::string> bound;  // toolkit accelerator -> page's text
};

std::string unsupported_message() {
  return "Global shortcuts are not available in this desktop session: they need an X11 session, "
         "and this one (Wayland or another) lets no program listen to keys outside its own windows.";
}

void on_key(const char*, void* data) {
  auto* b = static_cast<Binding*>(data);
  b->app->emit(kGlobalShortcutEvent, {{"shortcut", b->shortcut}, {"state", "Pressed"}});
}

void unbind(Shortcuts& s, const std::string& accel) {
  keybinder_unbind(accel.c_str(), on_key);
  s.bound.erase(accel);
}

}  // namespace

Plugin global_shortcut_plugin() {
  Plugin p;
  p.name = "global-shortcut";
  p.setup = [](App& app) {
    auto& s = app.state<Shortcuts>();
    s.supported = keybinder_supported();
    if (s.supported) {
      keybinder_init();
      s.initialised = true;
    }
    // Shortcuts belong to the page that registered them: a reloaded page
    // starts with none, and registers its own again.
    when_main_window(app, [&app](GtkWindow*, WebKitWebView* view) {
      g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                         if (e != WEBKIT_LOAD_STARTED) return;
                         auto& s = static_cast<App*>(data)->state<Shortcuts>();
                         auto bound = s.bound;
                         for (const auto& [accel, text] : bound) unbind(s, accel);
                       }),
                       &app);
    });
  };

  using Texts = std::vector<std::string>;
  p.add("register", Kind::Main, [](App& app, Texts texts) {
    auto& s = app.state<Shortcuts>();
    std::vector<std::pair<std::string, std::string>> wanted;  // (accelerator, text)
    for (const auto& text : texts) {
      std::string accel = platform::parse_accelerator(text).gtk();
      if (s.bound.contains(accel)) throw CommandError("The shortcut " + text + " is already registered.");
      wanted.emplace_back(accel, text);
    }
    if (!s.initialised) throw CommandError(unsupported_message());
    // All or nothing: a combination taken by another program undoes the
    // ones this call had already bound.
    std::vector<std::string> done;
    for (const auto& [accel, text] : wanted) {
      auto* binding = new Binding{&app, text};
      if (!keybinder_bind_full(accel.c_str(), on_key, binding, [](void* d) { delete static_cast<Binding*>(d); })) {
        delete binding;
        for (const auto& a : done) unbind(s, a);
        throw CommandError("The shortcut " + text + " is already in use by another program.");
      }
      s.bound[accel] = text;
      done.push_back(accel);
    }
  }, {"shortcuts"});

  p.add("unregister", Kind::Main, [](App& app, Texts texts) {
    auto& s = app.state<Shortcuts>();
    std::vector<std::string> accels;
    for (const auto& text : texts) accels.push_back(platform::parse_accelerator(text).gtk());
    for (const auto& accel : accels) {
      if (s.bound.contains(accel)) unbind(s, accel);
    }
  }, {"shortcuts"});

  p.add(
      "is_registered", Kind::Main,
      [](App& app, std::string text) {
        std::string accel = platform::parse_accelerator(text).gtk();
        return app.state<Shortcuts>().bound.contains(accel);
      },
      {"shortcut"});
  return p;
}

}  // namespace velmor::host::plugins
