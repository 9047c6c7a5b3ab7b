/*
 * Holds the list of plugin commands opened to the main window and the check on which URLs a fetch
 * may address. grant_page_commands passes the list to the router name by name. UrlScope::allows
 * screens a URL's scheme and characters, lowers the scheme and then tries the patterns through
 * url_pattern_matches. http_scope supplies the one shared scope, whose allow patterns let through
 * http and https alone.
 */
#include "page/grants.hpp"

#include <array>
#include <cctype>

namespace velmor::page {

namespace {

// The array has static storage, which is what lets granted_commands return a span over it. Its
// length comes from the list itself, so there is no count to update with an entry.
constexpr auto kGranted = std::to_array<std::string_view>({
    // core: app
    "plugin:app|version", "plugin:app|name", "plugin:app|framework_version", "plugin:app|identifier",
    "plugin:app|bundle_type", "plugin:app|register_listener", "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    // core: event
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // core: image
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba",
    "plugin:image|size",
    // core: menu
    "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get", "plugin:menu|popup",
    "plugin:menu|create_default", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu",
    "plugin:menu|text", "plugin:menu|set_text", "plugin:menu|is_enabled", "plugin:menu|set_enabled",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|is_checked", "plugin:menu|set_checked",
    "plugin:menu|set_icon",
    // core: path
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
    // core: resources
    "plugin:resources|close",
    // core: tray
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_show_menu_on_left_click",
    // core: webview
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // core: window, the read-only queries of its default set
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title", "plugin:window|current_monitor",
    "plugin:window|primary_monitor", "plugin:window|monitor_from_point", "plugin:window|available_monitors",
    "plugin:window|cursor_position", "plugin:window|theme", "plugin:window|is_always_on_top",
    "plugin:window|activity_name", "plugin:window|scene_identifier", "plugin:window|internal_toggle_maximize",
    // core: window, the actions granted beside it
    "plugin:window|close", "plugin:window|destroy", "plugin:window|set_focus", "plugin:window|set_fullscreen",
    "plugin:window|show", "plugin:window|unminimize",
    // plugins
    "plugin:clipboard-manager|read_text", "plugin:clipboard-manager|write_text",
    "plugin:clipboard-manager|read_image",
    "plugin:deep-link|get_current",
    "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
    "plugin:fs|read_text_file", "plugin:fs|write_text_file",
    "plugin:global-shortcut|is_registered", "plugin:global-shortcut|register", "plugin:global-shortcut|unregister",
    "plugin:http|fetch", "plugin:http|fetch_cancel", "plugin:http|fetch_cancel_body", "plugin:http|fetch_read_body",
    "plugin:http|fetch_send",
    "plugin:process|restart",
    "plugin:updater|check", "plugin:updater|download_and_install",
});

// The scheme of a URL ("HTTP" in "HTTP://host"), or empty when it has none.
std::string_view scheme_of(std::string_view url) {
  // The first colon decides, and what stands before it must begin with a letter. "localhost:8080"
  // therefore has the scheme "localhost", while "/a:b" and "1a:b" have none. The result is a view
  // into url and is valid only as long as that text.
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
  }
  return url.substr(0, colon);
}

}  // namespace

std::span<const std::string_view> granted_commands() { return kGranted; }

void grant_page_commands(PluginRouter& router) {
  for (auto name : kGranted) router.grant_to(std::string(kMainWindow), std::string(name));
}

bool url_pattern_matches(std::string_view pattern, std::string_view text) {
  // Iterative glob with one remembered star: "**" crosses "/", "*" does not.
  std::size_t p = 0, t = 0;
  std::size_t star_p = std::string_view::npos, star_t = 0;
  bool star_crosses = false;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star takes nothing at first: p moves past it, and star_t marks the character it would
      // take next.
      star_crosses = p + 1 < pattern.size() && pattern[p + 1] == '*';
      p += star_crosses ? 2 : 1;
      star_p = p;
      star_t = t;
      continue;
    }
    if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
      continue;
    }
    // On a mismatch the star takes one more character, text[star_t], and matching restarts just
    // behind it with the pattern back at star_p.
    if (star_p != std::string_view::npos && (star_crosses || text[star_t] != '/')) {
      p = star_p;
      t = ++star_t;
      continue;
    }
    return false;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over after trailing stars means no match: "a*b" against "a" ends with "b" unused.
  return p == pattern.size();
}

bool UrlScope::allows(std::string_view url) const {
  std::string_view scheme = scheme_of(url);
  if (scheme.empty()) return false;
  // Control characters and spaces never belong in an address; refusing them
  // here keeps a header or a second request from riding along.
  for (char c : url) {
    // The cast keeps bytes from 0x80 up out of the first test; as a signed char they would be
    // negative and be refused.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  std::string normal(url);
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    normal[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(normal[i])));
  }
  auto any = [&](const std::vector<std::string>& patterns) {
    for (const auto& pat : patterns) {
      if (url_pattern_matches(pat, normal)) return true;
    }
    return false;
  };
  return any(allow) && !any(deny);
}

const UrlScope& http_scope() {
  static const UrlScope scope{{"http://**", "https://**"}, {}};
  return scope;
}

}  // namespace velmor::page
