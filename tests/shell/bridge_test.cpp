/*
 * Checks the rules between the page and the host by calling them directly with literal text, so no
 * window or command table is needed. A request address is split into a command, the form of its
 * body and a call name; the call name and the answer's text then decide whether an answer is
 * handed over, and a separate check judges who is asking. File addresses carry the same kind of
 * call name in their query. The last two tests cover the packed asset table and the choice of data
 * folder. The tests share no state and can run in any order.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include "shell/app_dirs.hpp"
#include "shell/assets.hpp"
#include "base/error.hpp"

using namespace velmor;
using namespace velmor::bridge;

// The path after the host is percent-decoded into the command, so %3A and %7C come back as the
// colon and bar of a plugin call. An empty command, another host or another scheme gives no result
// at all, not a result with an empty command.
TEST(Bridge, IpcAddresses) {
  auto a = parse_ipc_uri("velmor-ipc://localhost/app_platform");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->command, "app_platform");
  EXPECT_FALSE(a->raw_body);
  auto b = parse_ipc_uri("velmor-ipc://localhost/ocr_image_data?body=bytes");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->command, "ocr_image_data");
  EXPECT_TRUE(b->raw_body);
  auto c = parse_ipc_uri("velmor-ipc://localhost/plugin%3Adialog%7Copen");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->command, "plugin:dialog|open");
  EXPECT_FALSE(parse_ipc_uri("velmor-ipc://localhost/"));
  EXPECT_FALSE(parse_ipc_uri("velmor-ipc://evil/app_platform"));
  EXPECT_FALSE(parse_ipc_uri("https://localhost/app_platform"));
}

// A bad call name does not fail the parse: the command still comes back and the name is empty, so
// the call counts as unnamed. The key must match whole, which is why calls=a names nothing, and
// the fragment is cut off first, so call=a#b yields a.
TEST(Bridge, NamedCalls) {
  struct Case {
    const char* uri;
    const char* command;
    bool raw;
    const char* call;
  };
  const Case cases[] = {
      {"velmor-ipc://localhost/vault_list_files?call=9f3a0c1d2e4b5a67-12", "vault_list_files", false,
       "9f3a0c1d2e4b5a67-12"},
      {"velmor-ipc://localhost/ocr_image_data?call=a-1&body=bytes", "ocr_image_data", true, "a-1"},
      {"velmor-ipc://localhost/ocr_image_data?body=bytes&call=a_2", "ocr_image_data", true, "a_2"},
      // Names the host would pass back into the page are plain tokens or nothing.
      {"velmor-ipc://localhost/app_platform?call=a%22b", "app_platform", false, ""},
      {"velmor-ipc://localhost/app_platform?call=a'b", "app_platform", false, ""},
      {"velmor-ipc://localhost/app_platform?call=", "app_platform", false, ""},
      {"velmor-ipc://localhost/app_platform?call=a b", "app_platform", false, ""},
      {"velmor-ipc://localhost/app_platform?calls=a", "app_platform", false, ""},
      {"velmor-ipc://localhost/app_platform?call=a#b", "app_platform", false, "a"},
  };
  for (const auto& c : cases) {
    auto a = parse_ipc_uri(c.uri);
    // A failed parse has to end the test here, because the lines below dereference the result.
    ASSERT_TRUE(a) << c.uri;
    EXPECT_EQ(a->command, c.command) << c.uri;
    EXPECT_EQ(a->raw_body, c.raw) << c.uri;
    EXPECT_EQ(a->call, c.call) << c.uri;
  }
  // The length limit includes its own value: 64 characters pass and 65 do not.
  EXPECT_TRUE(valid_call_id(std::string(64, 'a')));
  EXPECT_FALSE(valid_call_id(std::string(65, 'a')));
}

// Four things must hold together: the call succeeded, it has a name, the text is long enough, and
// the text is valid UTF-8 without a NUL. Each refused row breaks just one of them.
TEST(Bridge, WhichAnswersAreHandedOver) {
  const std::string big(kHandOverMinBytes, 'x');
  const std::string small(kHandOverMinBytes - 1, 'x');
  // Adds to the large text, so size cannot be what refuses these rows. The parameter is a
  // string_view because a NUL would end a C string before it was copied. The closing quote also
  // stands where the cut-off sequence still needs a continuation byte.
  auto with = [&](std::string_view middle) { return big + std::string(middle) + "\""; };
  struct Case {
    const char* label;
    bool ok;
    const char* call;
    std::string text;
    bool handed;
  };
  // The last row is the first value beyond Unicode: F4 90 80 80 works out as 0x100000 + 0x10000 =
  // 0x110000.
  const Case cases[] = {
      {"large answer to a named call", true, "c-1", big, true},
      {"one byte short", true, "c-1", small, false},
      {"a failure goes as before", false, "c-1", big, false},
      {"an unnamed call goes as before", true, "", big, false},
      {"text in several scripts", true, "c-1", with("\xc3\xa9 \xe0\xb8\xa7 \xf0\x9f\x8e\x89 \xe2\x80\xa8"), true},
      {"NUL cannot pass as a string", true, "c-1", with(std::string_view("\0", 1)), false},
      {"cut-off sequence", true, "c-1", with("\xe0\xb8"), false},
      {"overlong form", true, "c-1", with("\xc0\xaf"), false},
      {"surrogate", true, "c-1", with("\xed\xa0\x80"), false},
      {"past U+10FFFF", true, "c-1", with("\xf4\x90\x80\x80"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hand_over_answer(c.ok, c.call, c.text), c.handed) << c.label;
  }
}

// The page in the main view is checked on each call. An origin or referer may be absent, but one
// that is present must also fit. The look-alike row shows that an origin is compared whole, not by
// its beginning.
TEST(Bridge, OnlyTheProgramsOwnTopPageMayCall) {
  const std::vector<std::string> allowed = {std::string(kAppOrigin)};
  const std::string page = "velmor-app://localhost/index.html";
  struct Case {
    const char* label;
    // No value means the request had no origin. The text "null" is a value, the one browsers send
    // for a sandboxed frame, and it is refused.
    std::optional<std::string_view> origin;
    std::string page;
    std::optional<std::string_view> referer;
    bool allowed;
  };
  const Case cases[] = {
      {"own page", "velmor-app://localhost", page, "velmor-app://localhost/index.html", true},
      {"own page, no referer", "velmor-app://localhost", page, std::nullopt, true},
      {"picture load without origin", std::nullopt, page, "velmor-app://localhost/", true},
      {"sandboxed frame", "null", page, std::nullopt, false},
      {"another origin", "https://example.com", page, std::nullopt, false},
      {"scheme look-alike", "velmor-app://localhost.evil", page, std::nullopt, false},
      {"main view navigated away", "velmor-app://localhost", "https://example.com/", std::nullopt, false},
      {"main view shows a file", std::nullopt, "file:///tmp/x.html", std::nullopt, false},
      {"foreign referer", std::nullopt, page, "https://example.com/page", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(caller_allowed(c.origin, c.page, c.referer, allowed), c.allowed) << c.label;
  }
}

TEST(Bridge, FileUrisRoundTrip) {
  // These names hold characters with a meaning in an address. If the percent sign were left
  // unescaped, %41 would come back as A, and a bare ? or # would cut the path short.
  for (std::string p : {"/home/u/notes/a b.png", "/x/%41?#.png", "/tmp/ü/Ω.svg"}) {
    auto uri = file_uri_for_path(p);
    EXPECT_TRUE(uri.starts_with("velmor-asset://localhost/")) << uri;
    EXPECT_EQ(file_path_from_uri(uri), p);
  }
  // The decoded path must be absolute and must not hold a NUL, which would end the name early in C
  // file calls.
  EXPECT_FALSE(file_path_from_uri("velmor-asset://localhost/relative.png"));
  EXPECT_FALSE(file_path_from_uri("velmor-asset://localhost/%2Fa%00b"));
}

// The same naming rules as for commands, but the result is plain text: empty stands for both no
// name and a refused one. The other query key may come before or after.
TEST(Bridge, FileReadsNameTheirCall) {
  const std::pair<const char*, const char*> cases[] = {
      {"velmor-asset://localhost/%2Fm.eml?k=abc&call=9f3a-7", "9f3a-7"},
      {"velmor-asset://localhost/%2Fm.eml?call=a_1&k=abc", "a_1"},
      {"velmor-asset://localhost/%2Fm.eml?k=abc&call=a-1#x", "a-1"},
      // A plain load (a picture) names none; a name the page could not have made is none.
      {"velmor-asset://localhost/%2Fm.png?k=abc", ""},
      {"velmor-asset://localhost/%2Fm.png", ""},
      {"velmor-asset://localhost/%2Fm.eml?k=abc&call=a%22b", ""},
      {"velmor-asset://localhost/%2Fm.eml?k=abc&call=", ""},
      {"velmor-asset://localhost/%2Fm.eml?k=abc&calls=a", ""},
  };
  for (const auto& [uri, call] : cases) EXPECT_EQ(file_call_of(uri), call) << uri;
  // The path is still the path, whatever the query holds.
  EXPECT_EQ(file_path_from_uri("velmor-asset://localhost/%2Fm.eml?k=abc&call=a-1"), "/m.eml");
}

TEST(Bridge, PolicyKeepsInjectedScriptOut) {
  auto csp = content_security_policy();
  // The semicolon matters: it makes 'self' the whole script list, so a further source added after
  // it fails here.
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(csp.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
  // The page reaches commands and files through these two schemes, so a policy without them would
  // block its requests.
  EXPECT_NE(csp.find("connect-src 'self' data: blob: velmor-ipc: velmor-asset:"), std::string::npos);
}

TEST(Assets, SinglePageFallbacks) {
  // A tiny table packed the way the build packs the real one.
  std::string blob;
  std::vector<std::string> names = {"about.html", "assets/app.js", "docs/index.html", "index.html"};
  std::vector<AssetEntry> entries;
  for (const auto& n : names) {
    // Each file's content is its own name in angle brackets, so the unpacked bytes show which
    // entry was read.
    std::string raw = "<" + n + ">";
    auto packed = brotli_compress({reinterpret_cast<const unsigned char*>(raw.data()), raw.size()}, 5);
    // The offset is the blob's size before this entry is appended, so this line must stay ahead of
    // the append. The name pointer refers into names, which must outlive the table.
    entries.push_back({n.c_str(), blob.size(), packed.size(), raw.size()});
    blob.append(packed.begin(), packed.end());
  }
  // Built only once the blob is complete, because appending can move its bytes and leave this
  // pointer dangling.
  AssetTable table(entries, reinterpret_cast<const unsigned char*>(blob.data()));
  auto served = [&](std::string_view path) {
    auto* e = table.resolve(path);
    return e ? std::string(e->path) : std::string("<none>");
  };
  // The lookups go from exact to general: the name itself, the name with .html, the folder's
  // index.html, and then the root page, which lets the page's own router handle an unknown route.
  EXPECT_EQ(served("/assets/app.js"), "assets/app.js");
  EXPECT_EQ(served("/about"), "about.html");
  EXPECT_EQ(served("/docs"), "docs/index.html");
  EXPECT_EQ(served("/"), "index.html");
  EXPECT_EQ(served("/some/nested/route"), "index.html");
  auto bytes = table.contents(*table.find("assets/app.js"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "<assets/app.js>");
  // The extension is matched without regard to case, and a name without one gets the generic
  // binary type.
  EXPECT_EQ(mime_for_path("assets/x.WOFF2"), "font/woff2");
  EXPECT_EQ(mime_for_path("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_for_path("LICENSE"), "application/octet-stream");
}

// The suffix .dev is added when the program lies in target/debug or target/release, in either case
// of letters. Whole folder names are compared, so target/debugger does not count, and an unknown
// program path keeps the normal folder.
TEST(AppDirs, DevelopmentBuildsKeepTheirOwnFolder) {
  struct Case {
    const char* exe;
    const char* folder;
  };
  const Case cases[] = {
      {"/usr/bin/velmor", "/home/u/.local/share/app.velmor.Velmor"},
      {"/src/velmor/target/debug/velmor", "/home/u/.local/share/app.velmor.Velmor.dev"},
      {"/src/velmor/Target/Debug/velmor", "/home/u/.local/share/app.velmor.Velmor.dev"},
      {"/src/velmor/target/release/velmor", "/home/u/.local/share/app.velmor.Velmor.dev"},
      {"/src/velmor/target/debugger/velmor", "/home/u/.local/share/app.velmor.Velmor"},
      {"", "/home/u/.local/share/app.velmor.Velmor"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state_folder("/home/u/.local/share/app.velmor.Velmor", c.exe, "app.velmor.Velmor"), c.folder)
        << c.exe;
  }
  // A root folder has no name to put the suffix on, so a development path gives an error here
  // instead of a folder.
  EXPECT_THROW(state_folder("/", "/x/target/debug/velmor", "id"), CommandError);
}
