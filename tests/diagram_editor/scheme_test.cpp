// The diagram editor's scheme over a small archive made here: which paths
// name which entries, what each answer carries, and how a damaged or missing
// archive is answered.
#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "diagram_editor/scheme.hpp"
#include "support/file_helpers.hpp"

namespace velmor::diagram_editor {
namespace {

namespace fs = std::filesystem;
using velmor::testing::put;
using velmor::testing::slurp;

struct Entry {
  std::string name;
  std::string data;
  bool stored = false;  // kept as it is, so a test can find and spoil its bytes
};

// Leaves the archive on disk and also returns its bytes: Editor tests need the path, while
// Archive::open takes the bytes. The checks are EXPECT because the function returns a value.
std::string make_zip(const fs::path& file, const std::vector<Entry>& entries) {
  zipFile zf = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
  EXPECT_NE(zf, nullptr);
  for (const auto& e : entries) {
    zip_fileinfo info{};
    // Method 0 stores the data unpacked, so it appears byte for byte in the file. A name ending in
    // "/" makes a folder entry.
    EXPECT_EQ(zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    e.stored ? 0 : Z_DEFLATED, e.stored ? 0 : Z_DEFAULT_COMPRESSION, 0),
              ZIP_OK);
    if (!e.data.empty()) EXPECT_EQ(zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())), ZIP_OK);
    EXPECT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  EXPECT_EQ(zipClose(zf, nullptr), ZIP_OK);
  return slurp(file);
}

std::string header(const Response& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "<none>";
}

class DiagramScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("velmor-diagram-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that crashed skips TearDown, and a reused process id could then find its leftovers.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<Archive> archive(const std::vector<Entry>& entries) {
    auto a = Archive::open(make_zip(dir_ / "editor.zip", entries));
    EXPECT_NE(a, nullptr);
    return a;
  }

  fs::path dir_;
};

const std::string kIndex = "<!DOCTYPE html><html><head><title>x</title></head><body></body></html>";

// Escapes are decoded before the path is judged, so "%2e%2e" is refused just like "..", and "%5c"
// like a backslash. Leading slashes are dropped and an empty rest means index.html, but an empty
// part further on, as in "/a//b" or "/a/", gives no name. An escape with missing or wrong digits
// refuses the whole path instead of being kept as text.
TEST_F(DiagramScheme, EntryNamesDecodeStrictlyAndRefuseEscapes) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {"/", "index.html"},
      {"//", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/js/app.min.js", "js/app.min.js"},
      {"/%76elmor-bridge.js", "velmor-bridge.js"},
      {"/a%20b/C%2fd", "a b/C/d"},  // an escaped "/" separates like any other
      {"/caf%C3%A9.png", "café.png"},
      {"/%2e%2e/x", std::nullopt},
      {"/a/../b", std::nullopt},
      {"/a/./b", std::nullopt},
      {"/a//b", std::nullopt},
      {"/a/", std::nullopt},
      {"/a\\b", std::nullopt},
      {"/a%5cb", std::nullopt},
      {"/%zz", std::nullopt},
      {"/%4", std::nullopt},
      {"/%", std::nullopt},
      {"/%ff%fe", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(entry_name(c.path), c.name) << "path " << c.path;
}

// The host ends at the first "/", "?" or "#", whichever comes first: in "localhost?x=/y" the slash
// belongs to the query, so the path is "/". A double slash is passed on as it is, and entry_name
// deals with it.
TEST_F(DiagramScheme, RequestPathDropsQueryFragmentAndHost) {
  EXPECT_EQ(request_path("velmor-diagram://localhost/index.html?embed=1&proto=json"), "/index.html");
  EXPECT_EQ(request_path("velmor-diagram://localhost"), "/");
  EXPECT_EQ(request_path("velmor-diagram://localhost?x=/y"), "/");
  EXPECT_EQ(request_path("velmor-diagram://localhost/a/b.js#frag"), "/a/b.js");
  EXPECT_EQ(request_path("velmor-diagram://localhost//"), "//");
}

// The extension is what follows the last dot, compared without case, although entry names
// themselves are matched with case. "dot." has an empty extension and gets the fallback type, as
// does "htm", which is not in the table.
TEST_F(DiagramScheme, ContentTypesByExtensionWithoutCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "text/html; charset=utf-8"}, {"a.JS", "text/javascript; charset=utf-8"},
      {"m.mjs", "text/javascript; charset=utf-8"}, {"style.CSS", "text/css; charset=utf-8"},
      {"x.json", "application/json"},               {"x.xml", "application/xml"},
      {"x.txt", "text/plain; charset=utf-8"},       {"x.svg", "image/svg+xml"},
      {"x.png", "image/png"},                       {"x.gif", "image/gif"},
      {"x.jpg", "image/jpeg"},                      {"x.jpeg", "image/jpeg"},
      {"x.webp", "image/webp"},                     {"x.ico", "image/x-icon"},
      {"x.woff", "font/woff"},                      {"x.woff2", "font/woff2"},
      {"x.ttf", "font/ttf"},                        {"x.wasm", "application/wasm"},
      {"page.htm", "application/octet-stream"},     {"noext", "application/octet-stream"},
      {"html", "text/html; charset=utf-8"},  // no dot: the whole name is the extension
      {"dot.", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type(name), type) << name;
}

TEST_F(DiagramScheme, ThePolicyIsOneExactLine) {
  // These sources, 87 characters long, are repeated in six directives; with the 222 characters
  // around them that makes the 744 checked below.
  const std::string s = "'self' velmor-diagram: http://velmor-diagram.localhost https://velmor-diagram.localhost";
  const std::string expected = "default-src " + s + "; script-src " + s + " 'unsafe-inline' 'unsafe-eval'; style-src " +
                               s + " 'unsafe-inline'; img-src " + s + " data: blob:; font-src " + s +
                               " data:; connect-src " + s +
                               " data: blob:; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
  EXPECT_EQ(content_security_policy(), expected);
  EXPECT_EQ(content_security_policy().size(), 744u);
}

// Two separate rules meet here. The policy header goes with HTML answers, so the page in "sub" has
// it and the script does not; the tag goes into the root index.html alone, under each spelling
// that leads to it.
TEST_F(DiagramScheme, RootPageGetsTheBridgeAndThePolicyInHeaderOrder) {
  auto a = archive({{"index.html", kIndex}, {"sub/index.html", kIndex}, {"js/app.js", "var x = 1;"}});
  for (std::string path : {"/", "//", "", "/index.html"}) {
    Response r = serve(a.get(), path);
    ASSERT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, "<!DOCTYPE html><html><head>" + std::string(kInjectedTag) + "<title>x</title></head><body></body></html>");
    // ASSERT, because the lines below index into the list and would read past a shorter one.
    ASSERT_EQ(r.headers.size(), 4u);
    EXPECT_EQ(r.headers[0], std::make_pair(std::string("Content-Type"), std::string("text/html; charset=utf-8")));
    EXPECT_EQ(r.headers[1], std::make_pair(std::string("Access-Control-Allow-Origin"), std::string("*")));
    EXPECT_EQ(r.headers[2], std::make_pair(std::string("X-Content-Type-Options"), std::string("nosniff")));
    EXPECT_EQ(r.headers[3], std::make_pair(std::string("Content-Security-Policy"), content_security_policy()));
  }
  Response sub = serve(a.get(), "/sub/index.html");
  EXPECT_EQ(sub.body, kIndex) << "only the root page carries the bridge";
  EXPECT_EQ(header(sub, "Content-Security-Policy"), content_security_policy());

  Response js = serve(a.get(), "/js/app.js");
  EXPECT_EQ(js.body, "var x = 1;");
  EXPECT_EQ(js.content_type(), "text/javascript; charset=utf-8");
  EXPECT_EQ(header(js, "Content-Security-Policy"), "<none>");
}

// The search is for "<head" without case and does not check where the tag name ends, so "<header"
// matches too. The tag goes after the next ">"; with no match, or no ">" after it, it goes in
// front of the page. An empty page therefore becomes the tag alone.
TEST_F(DiagramScheme, TheTagGoesAfterTheFirstHeadLikeTag) {
  struct Case {
    std::string page;
    std::string served;
  };
  const std::string tag(kInjectedTag);
  const std::vector<Case> cases = {
      {"<html><HEAD lang=x><meta></HEAD>", "<html><HEAD lang=x>" + tag + "<meta></HEAD>"},
      {"<html><body>no head</body>", tag + "<html><body>no head</body>"},
      {"<body><header class=a>t</header>", "<body><header class=a>" + tag + "t</header>"},
      {"<head", tag + "<head"},  // no ">" after it
      {"", tag},
  };
  for (const auto& c : cases) {
    auto a = archive({{"index.html", c.page}});
    EXPECT_EQ(serve(a.get(), "/").body, c.served) << c.page;
  }
}

// The decoded name is what is compared, so "%76" for "v" still reaches the built-in script. The
// match is on the full name: the same file name under "js/" comes from the archive.
TEST_F(DiagramScheme, BridgeIsServedFromTheProgramNotTheArchive) {
  auto a = archive({{"index.html", kIndex}, {"velmor-bridge.js", "archive copy"}, {"js/velmor-bridge.js", "nested"}});
  for (std::string path : {"/velmor-bridge.js", "/%76elmor-bridge.js"}) {
    Response r = serve(a.get(), path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, bridge_script());
    EXPECT_EQ(r.content_type(), "text/javascript; charset=utf-8");
    EXPECT_EQ(header(r, "Content-Security-Policy"), "<none>");
  }
  EXPECT_EQ(serve(a.get(), "/js/velmor-bridge.js").body, "nested");
}

// Mixes three reasons with one outcome: names that entry_name refuses, names not in the archive,
// and the folder "dir/", which "/dir" does not find. Lookup is by exact case, so "/style.css"
// misses "Style.css".
TEST_F(DiagramScheme, RefusedMissingAndFolderEntriesAreEmpty404s) {
  auto a = archive({{"index.html", kIndex}, {"dir/", ""}, {"dir/x.txt", "x"}, {"Style.css", "a{}"}});
  for (std::string path : {"/%2e%2e/x", "/a/../b", "/a//b", "/a/", "/a\\b", "/%zz", "/%4", "/nope.js", "/dir",
                           "/dir/", "/style.css", "/INDEX.HTML"}) {
    Response r = serve(a.get(), path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "") << path;
    EXPECT_EQ(r.content_type(), "text/plain") << path;
    // One fewer than an HTML page gets: the policy is not sent with a refusal.
    EXPECT_EQ(r.headers.size(), 3u) << path;
  }
  EXPECT_EQ(serve(a.get(), "/Style.css").content_type(), "text/css; charset=utf-8");
}

// The missing archive is answered before the path is looked at, so even the built-in bridge and
// the malformed "/%zz" get the sentence, not the empty body of an ordinary 404.
TEST_F(DiagramScheme, NoArchiveAnswersEveryPathWithTheSentence) {
  for (std::string path : {"/", "/velmor-bridge.js", "/x.js", "/%zz"}) {
    Response r = serve(nullptr, path);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, kMissingMessage);
    EXPECT_EQ(r.content_type(), "text/plain");
  }
}

TEST_F(DiagramScheme, ADamagedEntryFailsAloneAndTheNextIsServed) {
  const std::string good(3000, 'g');
  const std::string spoiled = "SPOILED-ENTRY-" + std::string(200, 's');
  std::string bytes = make_zip(dir_ / "editor.zip", {{"index.html", kIndex}, {"bad.txt", spoiled, true}, {"good.txt", good}});
  // Can be found because the entry is stored, not deflated.
  auto at = bytes.find(spoiled);
  ASSERT_NE(at, std::string::npos);
  // Offset 20 is past the 14-character marker, so an "s" becomes "X". The length stays the same,
  // which keeps the archive's offsets right and limits the damage to this entry.
  bytes[at + 20] = 'X';  // the CRC no longer matches
  auto a = Archive::open(bytes);
  // Opening succeeds in spite of the damage; the bad checksum comes to light when the entry is
  // read.
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(serve(a.get(), "/bad.txt").status, 404);
  EXPECT_EQ(serve(a.get(), "/good.txt").body, good);
  // Asked again after a good entry, to show that the failure neither sticks to the archive nor
  // turns into a served answer.
  EXPECT_EQ(serve(a.get(), "/bad.txt").status, 404);
  EXPECT_EQ(serve(a.get(), "/index.html").status, 200);
}

TEST_F(DiagramScheme, EditorLoadsOnceForConcurrentFirstRequests) {
  make_zip(dir_ / "editor.zip", {{"index.html", kIndex}, {"a.js", "1"}});
  std::atomic<int> located{0};
  // The editor calls this to find its archive. The counter is atomic because a broken once-guard
  // would have several threads in here together.
  Editor editor([&]() -> std::optional<fs::path> {
    ++located;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widen the race the once-flag closes
    return dir_ / "editor.zip";
  });
  std::vector<std::thread> threads;
  std::atomic<int> served{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (editor.serve_path(i % 2 ? "/a.js" : "/").status == 200) ++served;
    });
  }
  // The threads use editor and the counters by reference, so they must finish before the totals
  // are read and before these go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(located.load(), 1);
  EXPECT_EQ(served.load(), 8);
}

TEST_F(DiagramScheme, AMissingOrCorruptArchiveStaysAbsent) {
  // Begins like a zip entry but has no directory at the end, so it cannot be opened.
  put(dir_ / "corrupt.zip", "PK\x03\x04 this is not an archive");
  struct Case {
    std::string what;
    std::optional<fs::path> file;
  };
  // Three ways to end up without an archive: the locator finds none, its path does not exist, or
  // the file is no zip. They must look the same to the caller.
  for (const Case& c : std::vector<Case>{{"no file", std::nullopt},
                                         {"vanished", dir_ / "gone.zip"},
                                         {"not a zip", dir_ / "corrupt.zip"}}) {
    int located = 0;
    Editor editor([&] {
      ++located;
      return c.file;
    });
    for (std::string path : {"/", "/velmor-bridge.js"}) {
      Response r = editor.serve_path(path);
      EXPECT_EQ(r.status, 404) << c.what;
      EXPECT_EQ(r.body, kMissingMessage) << c.what;
    }
    // A later fix on disk is not picked up: the archive is looked at once.
    make_zip(dir_ / "gone.zip", {{"index.html", kIndex}});
    EXPECT_EQ(editor.serve_path("/").status, 404) << c.what;
    // Removed again so that the "vanished" case starts without the file; the copy made in the
    // round before would otherwise be a good archive.
    fs::remove(dir_ / "gone.zip");
    // One call for three requests: a failed load is remembered just like a good one.
    EXPECT_EQ(located, 1) << c.what;
  }
}

}  // namespace
}  // namespace velmor::diagram_editor
