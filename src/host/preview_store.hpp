#pragma once
// The HTML preview's own scheme and who may reach the program's schemes.
//
// An HTML file's preview runs the file's scripts, so it is shown in a
// sandboxed frame whose document comes from a scheme of its own: the page
// hands the text to the host, which keeps it in memory under a fresh random
// id and serves it with a policy of its own (a srcdoc frame would inherit the
// page's policy, under which the file's scripts could not run). None of the
// program's schemes is reachable from that document: its policy names none of
// them, and the schemes themselves refuse what comes from a preview.
//
// Nothing here needs a window, so the rules are tested without one; the host
// applies them to the web view's requests.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/bridge.hpp"

namespace velmor::host {

using bridge::kPreviewBase;
using bridge::kPreviewOrigin;
using bridge::kPreviewScheme;

// Whether a URI (or an Origin header's value) is an address of the preview scheme.
bool is_preview_address(std::string_view uri);

// The policy every preview document is served with: the file may use the
// web and inline script, never the program's own schemes.
std::string preview_content_security_policy();

// The texts shown in previews, at most one per key (the page's tab id).
class PreviewStore {
 public:
  // Keeps `text` for `key` under a fresh random id, forgetting what the key
  // held before; returns the address the frame loads.
  std::string put(std::string_view key, std::string text);
  // Forgets the key's text; its address answers 404 from then on.
  void drop(std::string_view key);
  void clear() { by_id_.clear(); }
  bool empty() const { return by_id_.empty(); }
  // The key whose text was shown last (the one a frozen preview belongs to).
  const std::string& last_key() const { return last_key_; }

  // The text kept under an id, or null.
  const std::string* find(std::string_view id) const;

 private:
  struct Entry {
    std::string key;
    std::string text;
  };
  std::map<std::string, Entry, std::less<>> by_id_;
  std::string last_key_;
};

struct PreviewReply {
  unsigned status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The answer to a request for `uri` on the preview scheme. `from_main_view`
// is false for a request made by any other web view: the texts are the
// program's page's, for its own frames only.
PreviewReply answer_preview(const PreviewStore& store, std::string_view uri, bool from_main_view);

// The program's schemes, as far as the rules below tell them apart.
enum class CallerScheme { App, Ipc, File, Diagram };

// Whether a request on one of the program's schemes may be answered.
// `origin` and `referer` are the request's headers, `page_uri` what the main
// view shows, `allowed` the program page's origins.
//  - Nothing is answered to a sandboxed frame (Origin "null") or to a
//    preview (its Origin or Referer a preview address).
//  - The command scheme takes calls only with the page's own Origin.
//  - The local-file scheme also wants the page's Origin or Referer, or the
//    page's file key in the address (`carries_key`): the web view sends
//    neither header with a picture from a page on a private scheme, so the
//    page's own pictures carry the key, which only the page's top frame is
//    given; a request with neither header nor key (a preview's no-referrer
//    picture) could be anyone's.
//  - The app scheme serves the page's own files to the page's frames.
//  - The diagram scheme serves the editor's public files to the sandboxed
//    frames that show it (Origin "null"), never to a preview.
bool scheme_caller_allowed(CallerScheme scheme, std::optional<std::string_view> origin,
                           std::optional<std::string_view> referer, std::string_view page_uri,
                           const std::vector<std::string>& allowed, bool carries_key = false);

// What a request's method gets from the command scheme.
enum class MethodRule { Call, Preflight, Refuse };

// Commands are called with POST only: the preflight (OPTIONS) learns the
// methods and headers allowed, and any other method is refused, so a GET (a
// link, a picture, a navigation) never runs a command. `method` is null when
// the engine gave none. The other schemes answer by address alone.
MethodRule ipc_method_rule(const char* method);

// A fresh random key for the page's local-file addresses (hex, 128 bits).
std::string fresh_file_key();
// Whether the local-file address `uri` carries `key` as its "k" parameter.
bool file_address_carries_key(std::string_view uri, std::string_view key);

// Whether the preview frame may navigate to `uri`: the web, or a preview
// address (its own, or a newer text).
bool preview_frame_may_load(std::string_view uri);

}  // namespace velmor::host
