// The HTML preview's scheme and the rules that keep a preview (or any
// sandboxed frame) away from the program's own schemes.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/preview_store.hpp"
#include "shell/bridge.hpp"

namespace velmor::host {
namespace {

// The origins that may call, passed to every scheme_caller_allowed check below. The entry has no
// path or trailing slash, the same form as the Origin header the page rows send.
const std::vector<std::string> kAllowed = {"velmor-app://localhost"};
// The address the view is showing. The table keeps it fixed while scheme and headers vary; the
// checks after it swap in a web address to show that the view's own place counts too.
constexpr const char* kPage = "velmor-app://localhost/index.html";

// Names are compared exactly, case included, and the first match wins. A missing header gives the
// same empty string as an empty one, so a check against "" cannot tell the two apart.
std::string header_of(const PreviewReply& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return {};
}

// Cuts by length alone, so the address must already start with kPreviewBase; a shorter string
// makes substr throw.
std::string id_of(const std::string& address) { return address.substr(kPreviewBase.size()); }

TEST(PreviewStore, ServesTheTextUnderItsAddressWithItsOwnPolicy) {
  PreviewStore store;
  const std::string address = store.put("tab-1", "<h1>Hi</h1><script>1</script>");
  ASSERT_TRUE(address.starts_with("velmor-preview://localhost/")) << address;
  EXPECT_EQ(id_of(address).size(), 32u);  // 128 random bits, hex

  // A query or fragment must not change which text is found. Asking three times also shows that
  // serving a text does not use it up.
  for (std::string uri : {address, address + "?x=1", address + "#top"}) {
    PreviewReply r = answer_preview(store, uri, true);
    EXPECT_EQ(r.status, 200u) << uri;
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(r.body, "<h1>Hi</h1><script>1</script>");
    EXPECT_EQ(header_of(r, "Content-Security-Policy"), preview_content_security_policy());
    EXPECT_EQ(header_of(r, "Cache-Control"), "no-store");
  }
}

TEST(PreviewStore, UnknownDroppedAndReplacedTextsAreNotFound) {
  PreviewStore store;
  const std::string first = store.put("tab-1", "one");
  const std::string other = store.put("tab-2", "two");
  // The same key as the first put: a key holds one text at a time, so this retires the first
  // address. The tab-2 put in between shows that replacing touches only its own key.
  const std::string second = store.put("tab-1", "newer");
  EXPECT_NE(first, second) << "a newer text gets a fresh address";

  struct Case {
    std::string uri;
    unsigned status;
    std::string body;
  };
  // The last two rows carry a live id, so only the extra path or the other host can make them
  // fail: the rest of the address must match whole, not just begin with or contain a known id.
  const std::vector<Case> cases = {
      {first, 404, "Not found"},  // replaced by a newer text
      {second, 200, "newer"},
      {other, 200, "two"},
      {std::string(kPreviewBase) + std::string(32, '0'), 404, "Not found"},
      {std::string(kPreviewBase), 404, "Not found"},
      {second + "/style.css", 404, "Not found"},  // a relative address in the file
      {"velmor-preview://elsewhere/" + id_of(second), 404, "Not found"},
  };
  for (const auto& c : cases) {
    PreviewReply r = answer_preview(store, c.uri, true);
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(r.body, c.body) << c.uri;
    // A refusal carries no policy header; header_of reports the missing header as "".
    if (c.status != 200) {
      EXPECT_EQ(header_of(r, "Content-Security-Policy"), "") << c.uri;
    }
  }

  store.drop("tab-2");
  EXPECT_EQ(answer_preview(store, other, true).status, 404u) << "closing the tab drops its text";
  EXPECT_EQ(answer_preview(store, second, true).status, 200u) << "other tabs keep theirs";
  // By now tab-1 is both the latest key put and the only one left, so dropping tab-2 must not have
  // disturbed it.
  EXPECT_EQ(store.last_key(), "tab-1");
  // The tab-1 text is still held here, so it is clear() that empties the store and not the earlier
  // drop.
  store.clear();
  EXPECT_TRUE(store.empty());
}

// The address is live and the same call with true would serve it, so only the last argument can
// cause the 403. The body is checked as well, since a refusal that quoted the text would still
// leak it.
TEST(PreviewStore, AnotherViewIsRefused) {
  PreviewStore store;
  const std::string address = store.put("tab-1", "secret");
  PreviewReply r = answer_preview(store, address, false);
  EXPECT_EQ(r.status, 403u);
  EXPECT_EQ(r.body.find("secret"), std::string::npos);
}

TEST(PreviewStore, AddressesDoNotRepeat) {
  PreviewStore store;
  std::set<std::string> seen;
  // Key and text are the same in every round, so an address derived from those two alone would
  // repeat at once; insert reports a repeat by returning false in second.
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(seen.insert(store.put("tab", "x")).second);
}

TEST(PreviewPolicy, LetsTheFileUseTheWebButNoneOfTheProgramsSchemes) {
  const std::string csp = preview_content_security_policy();
  for (std::string_view scheme : {bridge::kAppScheme, bridge::kIpcScheme, bridge::kFileScheme,
                                  bridge::kDiagramScheme, bridge::kPreviewScheme}) {
    // A scheme is named in a policy with its colon, so the colon is part of the search. The string
    // copy is there because a string_view cannot be joined to a literal with +.
    EXPECT_EQ(csp.find(std::string(scheme) + ":"), std::string::npos) << scheme;
  }
  EXPECT_EQ(csp.find("'self'"), std::string::npos) << "'self' would name the preview scheme";
  // The closing semicolon is part of the match, so one more source added to the directive fails
  // the test.
  EXPECT_NE(csp.find("default-src http: https: data: blob:;"), std::string::npos) << csp;
  // A script-src replaces default-src for scripts instead of adding to it, so the web sources have
  // to be repeated beside 'unsafe-inline'.
  EXPECT_NE(csp.find("script-src http: https: data: blob: 'unsafe-inline';"), std::string::npos) << csp;
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos) << csp;
}

TEST(PagePolicy, FramesMayShowPreviewsAndNothingMore) {
  const std::string csp = bridge::content_security_policy();
  EXPECT_NE(csp.find("frame-src 'self' blob: data: velmor-diagram: velmor-preview:;"), std::string::npos) << csp;
  // First and last position being equal means a single occurrence. Both would also be equal if the
  // scheme were absent, but the check above has already ruled that out.
  EXPECT_EQ(csp.find("velmor-preview:"), csp.rfind("velmor-preview:")) << "the preview scheme appears in frame-src only";
}

using Opt = std::optional<std::string_view>;

TEST(SchemeRefusals, SandboxedFramesAndPreviewsReachNoScheme) {
  struct Case {
    const char* what;
    CallerScheme scheme;
    // nullopt stands for a header that was not sent, which differs from an empty one and from the
    // text "null" that a browser sends for a sandboxed frame's opaque origin.
    Opt origin;
    Opt referer;
    bool allowed;
  };
  const Opt page = "velmor-app://localhost";
  const Opt page_ref = "velmor-app://localhost/index.html";
  const Opt preview = "velmor-preview://localhost";
  const Opt preview_ref = "velmor-preview://localhost/0123456789abcdef0123456789abcdef";
  const Opt null_origin = "null";
  // Rows are mostly paired so that one header decides. "page call" and "preview call" share the
  // allowed origin and differ only in referer: a preview referer refuses even then. A "null"
  // origin is refused for Ipc, File and App but accepted for Diagram, unless the referer is a
  // preview.
  const std::vector<Case> cases = {
      // The program's own page.
      {"page call", CallerScheme::Ipc, page, page_ref, true},
      {"page call without referer", CallerScheme::Ipc, page, std::nullopt, true},
      {"page picture", CallerScheme::File, std::nullopt, page_ref, true},
      {"page fetch of a file", CallerScheme::File, page, std::nullopt, true},
      {"page's first load", CallerScheme::App, std::nullopt, std::nullopt, true},
      {"page's module script", CallerScheme::App, page, page_ref, true},
      // A sandboxed frame (its origin is "null").
      {"sandboxed call", CallerScheme::Ipc, null_origin, preview_ref, false},
      {"sandboxed call, no referer", CallerScheme::Ipc, null_origin, std::nullopt, false},
      {"sandboxed fetch of a file", CallerScheme::File, null_origin, std::nullopt, false},
      {"sandboxed fetch of the page", CallerScheme::App, null_origin, std::nullopt, false},
      // A preview by its referer.
      {"preview picture", CallerScheme::File, std::nullopt, preview_ref, false},
      {"preview frame of the page", CallerScheme::App, std::nullopt, preview_ref, false},
      {"preview call", CallerScheme::Ipc, page, preview_ref, false},
      {"preview origin", CallerScheme::App, preview, std::nullopt, false},
      // A picture that hides where it comes from.
      {"no-referrer picture", CallerScheme::File, std::nullopt, std::nullopt, false},
      {"empty referer picture", CallerScheme::File, std::nullopt, "", false},
      {"call without origin", CallerScheme::Ipc, std::nullopt, page_ref, false},
      // The diagram editor's public files go to its sandboxed frames, never to a preview.
      {"editor frame's script", CallerScheme::Diagram, null_origin, std::nullopt, true},
      {"editor frame's first load", CallerScheme::Diagram, std::nullopt, page_ref, true},
      {"editor page's own fetch", CallerScheme::Diagram, null_origin, "velmor-diagram://localhost/index.html", true},
      {"preview frame of the editor", CallerScheme::Diagram, std::nullopt, preview_ref, false},
      {"preview fetch of the editor", CallerScheme::Diagram, preview, std::nullopt, false},
      {"sandboxed preview's fetch", CallerScheme::Diagram, null_origin, preview_ref, false},
      // Other pages.
      {"web page call", CallerScheme::Ipc, "https://evil.example", std::nullopt, false},
      {"web page picture", CallerScheme::File, std::nullopt, "https://evil.example/x", false},
  };
  for (const auto& c : cases) {
    // The key argument is left out here, so these rows show what the headers alone allow.
    // "no-referrer picture" is refused this way, while the next test admits the same headers once
    // the key is vouched for.
    EXPECT_EQ(scheme_caller_allowed(c.scheme, c.origin, c.referer, kPage, kAllowed), c.allowed) << c.what;
  }
  // Whatever the headers, nothing reaches the core once the view has left the page.
  EXPECT_FALSE(scheme_caller_allowed(CallerScheme::Ipc, page, page_ref, "https://evil.example/", kAllowed));
  // The same headers pass as "page picture" in the table, so the view's address alone turns this
  // into a refusal.
  EXPECT_FALSE(scheme_caller_allowed(CallerScheme::File, std::nullopt, page_ref, "https://evil.example/", kAllowed));
}

TEST(SchemeRefusals, PagePicturesPassByTheirKeyAndNothingElseDoes) {
  const std::string key = fresh_file_key();
  ASSERT_EQ(key.size(), 32u);
  // Each call makes a new key, so a caller must keep the one it got; asking again does not return
  // it.
  EXPECT_NE(key, fresh_file_key());
  const std::string file = bridge::file_uri_for_path("/home/u/notes/a.png");
  struct Case {
    std::string uri;
    bool carries;
  };
  // The key must be the whole value of a parameter named exactly k, wherever it stands in the
  // query and without the fragment. With a 32-character key, the cut and lengthened rows carry 31
  // and 33 characters, so neither a prefix nor a longer value will do.
  const std::vector<Case> cases = {
      {file + "?k=" + key, true},
      {file + "?x=1&k=" + key + "#frag", true},
      {file, false},
      {file + "?k=", false},
      {file + "?k=" + key.substr(1), false},
      {file + "?k=" + key + "0", false},
      {file + "?kk=" + key, false},
      {file + "?k=" + std::string(32, '0'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(file_address_carries_key(c.uri, key), c.carries) << c.uri;
  // Plain comparison would find the empty value equal to the empty key, so an empty key has to be
  // refused on its own account.
  EXPECT_FALSE(file_address_carries_key(file + "?k=", "")) << "no key given, none matches";

  // The key lets the page's picture in with neither header; a preview is refused even with it.
  EXPECT_TRUE(scheme_caller_allowed(CallerScheme::File, std::nullopt, std::nullopt, kPage, kAllowed, true));
  EXPECT_FALSE(scheme_caller_allowed(CallerScheme::File, std::nullopt, "velmor-preview://localhost/x", kPage,
                                     kAllowed, true));
  // A sandboxed frame is refused by its "null" origin even when the address carries the key: the
  // key makes up for missing headers, it does not override bad ones.
  EXPECT_FALSE(scheme_caller_allowed(CallerScheme::File, "null", std::nullopt, kPage, kAllowed, true));
  EXPECT_FALSE(scheme_caller_allowed(CallerScheme::File, std::nullopt, std::nullopt, "https://evil.example/",
                                     kAllowed, true));
  EXPECT_FALSE(scheme_caller_allowed(CallerScheme::Ipc, std::nullopt, std::nullopt, kPage, kAllowed, true))
      << "the key opens no other scheme";
}

TEST(PreviewNavigation, OnlyTheWebOrAPreview) {
  // The scheme is matched without regard to case, as the HTTP row shows. For previews the host
  // counts too, so "elsewhere" fails under the right scheme.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.com/", true},
      {"HTTP://example.com/", true},
      {"velmor-preview://localhost/abc", true},
      {"about:blank", true},
      {"velmor-app://localhost/index.html", false},
      {"velmor-ipc://localhost/read_file", false},
      {"velmor-asset://localhost/%2Fetc%2Fpasswd", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"velmor://capture", false},
      {"velmor-preview://elsewhere/abc", false},
  };
  for (const auto& [uri, ok] : cases) EXPECT_EQ(preview_frame_may_load(uri), ok) << uri;
}

// Only a POST runs a command: a GET is what a link, a picture or a frame
// navigation sends, with no page script behind it. Methods are compared as
// the engine gives them (fetch upper-cases the standard ones itself).
TEST(CommandScheme, OnlyAPostCallsAndOptionsIsThePreflight) {
  // The methods are kept as const char* because one row is a null pointer, from which a
  // std::string must not be built. The "post" and "POST " rows show that the match is exact, with
  // no folding or trimming.
  const std::vector<std::pair<const char*, MethodRule>> cases = {
      {"POST", MethodRule::Call},      {"OPTIONS", MethodRule::Preflight}, {"GET", MethodRule::Refuse},
      {"HEAD", MethodRule::Refuse},    {"PUT", MethodRule::Refuse},        {"DELETE", MethodRule::Refuse},
      {"PATCH", MethodRule::Refuse},   {"post", MethodRule::Refuse},       {"POST ", MethodRule::Refuse},
      {"", MethodRule::Refuse},        {nullptr, MethodRule::Refuse},
  };
  for (const auto& [method, rule] : cases) {
    EXPECT_EQ(ipc_method_rule(method), rule) << (method ? method : "(none)");
  }
}

// The bare origin counts as well as a full address, since an Origin header carries no path. The
// "-x" row shows that a name merely starting like the scheme is not enough, and "null" is not
// recognised here, so sandboxed frames need their own rule.
TEST(PreviewAddress, RecognisedByOrigin) {
  EXPECT_TRUE(is_preview_address("velmor-preview://localhost"));
  EXPECT_TRUE(is_preview_address("velmor-preview://localhost/abc?x"));
  EXPECT_FALSE(is_preview_address("velmor-preview-x://localhost/abc"));
  EXPECT_FALSE(is_preview_address("velmor-app://localhost/"));
  EXPECT_FALSE(is_preview_address("null"));
}

}  // namespace
}  // namespace velmor::host
