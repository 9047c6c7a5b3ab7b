/*
 * Turns process arguments into capture links and file paths, then queues them or emits them as
 * events. Both routing functions feed the two dispatch functions, which read the ready flag under
 * OpenState's lock; the take commands set that flag and empty a queue under the same lock, so an
 * arrival is either queued or emitted, not both. A file named at start takes another way:
 * open_initial_file reads it when the page asks.
 */
#include "app/open_state.hpp"

#include <algorithm>
#include <array>

#include "shell/bridge.hpp"
#include "base/error.hpp"
#include "base/paths.hpp"
#include "vault/supported.hpp"
#include "base/files.hpp"

namespace velmor {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kCaptureFlags = {{
    {"--key", "key"},
    {"--tags", "tags"},
    {"--image", "image"},
    {"--focus", "focus"},
    {"--title", "title"},
    {"--content", "content"},
    {"--caption", "caption"},
    {"--source", "source"},
}};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string_view> capture_key(std::string_view flag) {
  for (const auto& [f, key] : kCaptureFlags) {
    if (f == flag) return key;
  }
  return std::nullopt;
}

bool is_capture_link(std::string_view arg) { return arg.starts_with("velmor://"); }

}  // namespace

std::optional<std::string> capture_args_to_url(const std::vector<std::string>& args) {
  auto it = std::find(args.begin(), args.end(), "--capture");
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  std::string kind = ascii_lower(*std::next(it));
  if (kind != "kb" && kind != "new" && kind != "append") return std::nullopt;
  std::string url = "velmor://" + kind + "?";
  bool first = true;
  for (auto a = std::next(it, 2); a != args.end(); ++a) {
    auto key = capture_key(*a);
    // An unknown argument is passed over alone, and a known flag in last place has no value and is
    // dropped. What follows a known flag is its value even if it begins with dashes.
    if (!key || std::next(a) == args.end()) continue;
    ++a;
    if (!first) url += '&';
    first = false;
    url += *key;
    url += '=';
    url += bridge::percent_encode_component(*a);
  }
  return url;
}

void dispatch_open_path(App& app, const std::string& path) {
  if (!path_supported(path)) return;
  auto& state = app.state<OpenState>();
  {
    // The lock ends before the window is presented and the event sent, so neither runs while it is
    // held.
    std::lock_guard lock(state.mu);
    if (!state.inner.ready) {
      state.inner.pending_open.push_back(path);
      return;
    }
  }
  app.present_main_window();
  app.emit("open-file-request", Json(path));
}

void dispatch_capture_url(App& app, const std::string& url) {
  auto& state = app.state<OpenState>();
  {
    std::lock_guard lock(state.mu);
    if (!state.inner.ready) {
      state.inner.pending_capture.push_back(url);
      return;
    }
  }
  app.emit("capture-url", Json(url));
}

void route_start_arguments(App& app, const std::vector<std::string>& args) {
  if (auto url = capture_args_to_url(args)) dispatch_capture_url(app, *url);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (is_capture_link(args[i])) dispatch_capture_url(app, args[i]);
  }
}

std::optional<std::string> file_uri_to_path(std::string_view uri) {
  constexpr std::string_view prefix = "file://";
  if (uri.size() < prefix.size() || ascii_lower(uri.substr(0, prefix.size())) != prefix) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;  // no hierarchical path
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string_view path = rest.substr(slash);
  // Cut before decoding, so an encoded ? or # stays part of the file name.
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  std::string decoded = bridge::percent_decode(path);
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return paths::to_utf8_lossy(decoded);
}

void route_forwarded_arguments(App& app, const std::vector<std::string>& args,
                               const std::filesystem::path& cwd) {
  if (auto url = capture_args_to_url(args)) dispatch_capture_url(app, *url);
  // The values of the capture flags are not files, so the walk skips them.
  bool in_capture = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--capture") {
      in_capture = true;
      ++i;  // the kind
      continue;
    }
    if (in_capture && capture_key(a)) {
      ++i;
      continue;
    }
    if (a.empty() || a.starts_with("-")) continue;
    if (is_capture_link(a)) {
      dispatch_capture_url(app, a);
      continue;
    }
    if (auto path = file_uri_to_path(a)) {
      dispatch_open_path(app, *path);
      continue;
    }
    // Any other URI (https:, mailto:, velmor:/ with a single slash) is not a file.
    auto colon = a.find(':');
    if (colon != std::string::npos && a.find('/') > colon) continue;
    std::filesystem::path p(a);
    // Resolved against the second launch's folder, which may differ from this process's own.
    if (p.is_relative()) p = cwd / p;
    dispatch_open_path(app, paths::display(p.lexically_normal()));
  }
}

void register_open_commands(CommandTable& t) {
  auto take = [](App& app, bool files) {
    auto& state = app.state<OpenState>();
    std::lock_guard lock(state.mu);
    // Set in the same locked step as the swap: a path queued just before is in the list returned,
    // one arriving just after goes out as an event.
    state.inner.ready = true;
    auto& queue = files ? state.inner.pending_open : state.inner.pending_capture;
    std::vector<std::string> out;
    out.swap(queue);
    return out;
  };
  t.add("take_pending_open", Kind::Main, [take](App& app) { return take(app, true); });
  t.add("take_pending_capture", Kind::Main, [take](App& app) { return take(app, false); });
  t.add(
      "filter_supported_paths", Kind::Main,
      [](std::vector<PathArg> paths) {
        std::vector<std::string> out;
        for (PathArg& p : paths) {
          if (path_supported(p)) out.push_back(std::move(p));
        }
        return out;
      },
      {"paths"});
  t.add("open_initial_file", Kind::Task, [](App& app) -> Json {
    const auto& args = app.state<ProcessArgs>().args;
    if (args.size() < 2) return nullptr;
    // This form serves the checks and the page; the read below uses the original bytes, so a file
    // name that is not valid UTF-8 still reaches the system unchanged.
    const std::string path = paths::to_utf8_lossy(args[1]);
    if (path.starts_with("--") || !path_supported(path)) return nullptr;
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
      std::string ext = ascii_lower(std::string_view(path).substr(dot + 1));
      // Mail files return here with empty content, before the read, so the UTF-8 test below does
      // not apply to them.
      if (ext == "eml" || ext == "msg") return Json{{"path", path}, {"content", ""}};
    }
    std::string content;
    try {
      content = base::read_file(args[1], base::FileOps::real());
    } catch (const CommandError& e) {
      throw CommandError(std::string("Could not open initial file: ") + e.what());
    }
    // Content that the conversion changes was not valid UTF-8; refusing it keeps altered text from
    // reaching the page.
    if (paths::to_utf8_lossy(content) != content) {
      throw CommandError("Could not open initial file: the file is not valid UTF-8 text");
    }
    return Json{{"path", path}, {"content", content}};
  });
}

}  // namespace velmor
