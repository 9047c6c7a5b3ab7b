/*
 * Checks how file paths and capture links reach the page, and how the page's session document is
 * stored, read back and joined. Most tests register the command table on a TestApp and send
 * commands through call(), comparing answers with their error texts; the routing tests also call
 * the routing functions directly and look into the queues of OpenState. The session tests keep
 * session.json under a temporary folder, so the bytes on disk are checked beside the answers.
 * Order matters: routing queues until a take command has run, and a joined save is refused until a
 * start has been loaded.
 */
#include "app/open_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/commands.hpp"
#include "app/session.hpp"
#include "vault/supported.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"

using namespace velmor;
using velmor::testing::call;
using velmor::testing::TempDir;
using velmor::testing::TestApp;
using velmor::testing::TestExecutor;

namespace {

using Args = std::vector<std::string>;

TEST(OpenRouting, SupportedFiles) {
  // The ending is compared without regard to case, so "Photo.PNG" is refused. A name that is
  // nothing but a listed ending counts as having it: "/n/.png" and "/n/db" are refused too.
  for (const char* p : {"/n/Photo.PNG", "archive.tar.gz", "/n/.png", "/n/db", "/x/y.woff2", "a.SQLite3"}) {
    EXPECT_FALSE(path_supported(p)) << p;
  }
  // What is not refused passes, so names without an ending and paths without a final name ("/",
  // "/n/..") are accepted. "a.dbml" guards against matching by prefix: "db" has to be the whole
  // ending.
  for (const char* p : {"/n/notes.md", "Makefile", ".gitignore", "/n/x.drawio.svg", "/", "/n/..", "a.dbml"}) {
    EXPECT_TRUE(path_supported(p)) << p;
  }
}

TEST(OpenRouting, CaptureFlagsBecomeALink) {
  struct Case {
    const char* label;
    Args args;
    // Empty when the arguments make no link. A known kind without pairs still makes one, which
    // then ends in a bare "?".
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"title with a space", {"velmor", "--capture", "new", "--title", "two words"}, "velmor://new?title=two%20words"},
      {"kind in capitals, flag taken as a value, last flag without value",
       {"velmor", "--capture", "NEW", "--title", "--content", "--source"}, "velmor://new?title=--content"},
      {"repeated flag and skipped junk",
       {"velmor", "--capture", "kb", "junk", "--tags", "a,b", "--tags", "c/d"}, "velmor://kb?tags=a%2Cb&tags=c%2Fd"},
      {"utf-8 encoded byte by byte", {"velmor", "--capture", "append", "--content", "caf\xC3\xA9"},
       "velmor://append?content=caf%C3%A9"},
      {"no pairs", {"velmor", "--capture", "new"}, "velmor://new?"},
      {"unknown kind", {"velmor", "--capture", "later", "--title", "x"}, std::nullopt},
      {"no kind", {"velmor", "--capture"}, std::nullopt},
      {"empty kind", {"velmor", "--capture", ""}, std::nullopt},
      {"no capture flag", {"velmor", "--title", "x"}, std::nullopt},
      {"only the first --capture counts", {"velmor", "--capture", "bad", "--capture", "new"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_args_to_url(c.args), c.url) << c.label;
}

TEST(OpenRouting, QueuesUntilTheFirstTakeThenEmits) {
  TestApp app;
  TestExecutor exec;
  CommandTable t;
  register_all_commands(t);

  // No take command has run yet, so the note and the link are held in their queues: no event goes
  // out and the window is not brought forward.
  dispatch_open_path(app, "/n/a.md");
  dispatch_open_path(app, "/n/Photo.PNG");  // dropped: not a note
  dispatch_capture_url(app, "velmor://new?content=1");
  EXPECT_TRUE(app.events.empty());
  EXPECT_EQ(app.presented, 0);

  // Taking the capture queue readies file routing too.
  EXPECT_EQ(call(t, app, exec, "take_pending_capture"), Answer::success(Args{"velmor://new?content=1"}));
  // Routing is ready now, so this path goes out at once as an event and presents the window. It is
  // not queued as well: the take below answers "/n/a.md" alone.
  dispatch_open_path(app, "/n/b.md");
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0], (std::pair<std::string, Json>{"open-file-request", "/n/b.md"}));
  EXPECT_EQ(app.presented, 1);
  // Becoming ready does not send out what was queued before; the page has to ask for it. The take
  // empties the queue, so asking again gives an empty list, not the same path twice.
  EXPECT_EQ(call(t, app, exec, "take_pending_open"), Answer::success(Args{"/n/a.md"}));
  EXPECT_EQ(call(t, app, exec, "take_pending_open"), Answer::success(Json::array()));

  // The link is not checked on this side: the text goes to the page unchanged, even when it is no
  // link at all.
  dispatch_capture_url(app, "not even a link");
  ASSERT_EQ(app.events.size(), 2u);
  EXPECT_EQ(app.events[1], (std::pair<std::string, Json>{"capture-url", "not even a link"}));
  EXPECT_EQ(app.presented, 1) << "a capture link does not bring the window forward";
}

TEST(OpenRouting, StartArgumentsQueueTheFlagLinkFirst) {
  TestApp app;
  route_start_arguments(app, {"velmor://looks-like-a-link", "--capture", "kb", "--tags", "x",
                              "velmor://kb?title=t", "Velmor://new", "/n/a.md"});
  // The queues are looked at directly, since a take command would empty them and switch routing
  // over to events.
  auto& q = app.state<OpenState>().inner;
  EXPECT_EQ(q.pending_capture, (Args{"velmor://kb?tags=x", "velmor://kb?title=t"}));
  EXPECT_TRUE(q.pending_open.empty()) << "the first file is the page's to ask for";
}

TEST(OpenRouting, ForwardedArgumentsOnlyOpenFilesAndFileUris) {
  TestApp app;
  // The last parameter is the folder that relative paths start from: "notes/a.md" becomes
  // "/home/u/notes/a.md". A file URI is percent-decoded and counts when its host is empty or
  // "localhost", so the one naming "server" is dropped, as are the web and mail addresses. "i.md"
  // is the value of --title and therefore not a file to open, though it would pass as one by its
  // name.
  route_forwarded_arguments(app,
                            {"velmor", "notes/a.md", "/abs/b.md", "file:///x/c%20d.md",
                             "file://localhost/x/e.md", "file://server/x/f.md", "https://example.com/g.md",
                             "velmor:///h.md", "mailto:someone@example.com", "--automation",
                             "--capture", "new", "--title", "i.md", "velmor://append?content=hi"},
                            "/home/u");
  auto& q = app.state<OpenState>().inner;
  EXPECT_EQ(q.pending_open, (Args{"/home/u/notes/a.md", "/abs/b.md", "/x/c d.md", "/x/e.md"}));
  // "velmor:///h.md" is a capture link (the page ignores what it cannot read), never a file.
  EXPECT_EQ(q.pending_capture, (Args{"velmor://new?title=i.md", "velmor:///h.md", "velmor://append?content=hi"}));
}

TEST(OpenRouting, FilterSupportedPaths) {
  TestApp app;
  TestExecutor exec;
  CommandTable t;
  register_all_commands(t);
  // Judged by name alone, as none of these files exists; the names that stay keep their order.
  EXPECT_EQ(call(t, app, exec, "filter_supported_paths", Json{{"paths", {"a.md", "b.PNG", "c.txt", "d.zip"}}}),
            Answer::success(Args{"a.md", "c.txt"}));
}

TEST(OpenRouting, InitialFile) {
  TempDir dir;
  std::ofstream(dir / "note.md") << "# Hello\n";
  // A lone 0xE9 starts a three-byte UTF-8 sequence that never comes, so this file has to fail the
  // read instead of being opened with altered text.
  std::ofstream(dir / "bad.md") << "caf\xE9";
  struct Case {
    const char* label;
    Args args;
    Answer expected;
  };
  const std::string note = (dir / "note.md").string();
  const std::string missing = (dir / "missing.md").string();
  // Never created. A missing e-mail file still answers its path with empty content, where a
  // missing note is an error; the capital ending shows that case does not matter here either.
  const std::string mail = (dir / "Mail.EML").string();
  // Just the first argument after the program's name is considered: "/ignored.md" leaves no trace
  // in the answer. A flag or an unsupported file in that place answers null, which is not an
  // error.
  const Case cases[] = {
      {"no argument", {"velmor"}, Answer::success(nullptr)},
      {"a flag", {"velmor", "--capture", "new"}, Answer::success(nullptr)},
      {"a picture", {"velmor", "/n/p.png"}, Answer::success(nullptr)},
      {"a note", {"velmor", note, "/ignored.md"}, Answer::success(Json{{"path", note}, {"content", "# Hello\n"}})},
      {"a missing e-mail file", {"velmor", mail}, Answer::success(Json{{"path", mail}, {"content", ""}})},
      {"a missing note", {"velmor", missing},
       Answer::failure("Could not open initial file: No such file or directory (os error 2)")},
      {"not UTF-8", {"velmor", (dir / "bad.md").string()},
       Answer::failure("Could not open initial file: the file is not valid UTF-8 text")},
  };
  for (const auto& c : cases) {
    TestApp app;
    TestExecutor exec;
    CommandTable t;
    register_all_commands(t);
    // The command takes no path from the caller; it reads the process arguments from the app's
    // state. They must be in place before the call, and the new app in each round keeps one case's
    // state out of the next.
    app.state<ProcessArgs>().args = c.args;
    EXPECT_EQ(call(t, app, exec, "open_initial_file"), c.expected) << c.label;
  }
}

TEST(Session, RoundTripAndDevelopmentFolder) {
  TempDir dir;
  AppPaths paths;
  paths.identifier = "app.velmor.Velmor";
  paths.data_dir = dir / "share" / "app.velmor.Velmor";
  // This executable path is what makes the program count as a development build. installed_paths
  // below differs from this setup in the executable alone, and there the session goes to data_dir
  // itself.
  paths.executable = "/src/velmor/target/debug/velmor";
  TestApp app(paths);
  TestExecutor exec;
  CommandTable t;
  register_all_commands(t);

  // With nothing stored the load answers null, yet it has already made the folder, as the next
  // check shows.
  EXPECT_EQ(call(t, app, exec, "load_session"), Answer::success(nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "share" / "app.velmor.Velmor.dev"));
  EXPECT_FALSE(std::filesystem::exists(paths.data_dir)) << "a development build never touches the real folder";

  const std::filesystem::path stored = dir / "share" / "app.velmor.Velmor.dev" / "session.json";
  const auto bytes = [](std::string_view s) { return Payload::bytes(Bytes(s.begin(), s.end())); };
  // The body is stored byte for byte, whatever it holds; the page reads back the same text.
  const std::string kept = "{not json, kept as it is \xE2\x9C\x93";
  // The bodies cover text that a parse and rewrite would alter or refuse: broken JSON, a lone
  // surrogate written as an escape, a raw control character and a four-byte character. The last
  // body is empty: a stored empty session loads as an empty string, not as the null that stands
  // for no session.
  for (const std::string& body :
       {kept, std::string(R"({"tabs":[{"content":"line\u2028sep \ud800 \"q\" \\"}]})"),
        std::string("{\"c\":\"\xF0\x9F\x93\x9D \xE2\x80\xA8 \x01\"}"), std::string()}) {
    EXPECT_EQ(call(t, app, exec, "save_session", bytes(body)), Answer::success(nullptr)) << body;
    EXPECT_EQ(velmor::testing::slurp(stored.string()), body);
    EXPECT_EQ(call(t, app, exec, "load_session"), Answer::success(body)) << body;
  }
  // Puts a known good text in place, so that the refused saves below have something they could
  // damage.
  EXPECT_EQ(call(t, app, exec, "save_session", bytes(kept)), Answer::success(nullptr));
  // What the next start could not read never replaces the last good session.
  EXPECT_EQ(call(t, app, exec, "save_session", bytes("{\"c\":\"\xFF\xFE\"}")),
            Answer::failure("The session is not valid UTF-8 text"));
  // The same text inside a JSON payload is refused: this command accepts a raw byte body, and the
  // check after it shows the file was left alone.
  EXPECT_EQ(call(t, app, exec, "save_session", Json{{"payload", kept}}), Answer::failure("Expected the session's bytes"));
  EXPECT_EQ(velmor::testing::slurp(stored.string()), kept);

  // Written past the save command, which would have refused these bytes. The load reports them as
  // an error rather than null, so a damaged session is not taken for a missing one.
  std::ofstream(dir / "share" / "app.velmor.Velmor.dev" / "session.json") << "\xFF\xFE";
  EXPECT_EQ(call(t, app, exec, "load_session"), Answer::failure("the file is not valid UTF-8 text"));
  // Nothing but the session itself is left in the folder.
  int entries = 0;
  // A temporary file left behind by one of the saves above, accepted or refused, would raise the
  // count to two.
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir / "share" / "app.velmor.Velmor.dev")) ++entries;
  EXPECT_EQ(entries, 1);
}

// An installed program's folders under dir, as a packaged build sees them.
AppPaths installed_paths(const TempDir& dir) {
  AppPaths paths;
  paths.identifier = "app.velmor.Velmor";
  paths.data_dir = dir / "share" / "app.velmor.Velmor";
  // Not a development build's path, so session.json lands in data_dir with no ".dev" added to the
  // folder's name.
  paths.executable = "/usr/bin/velmor";
  return paths;
}

// A program with every command registered, to call them as the page does.
struct SessionCommands {
  // The tests unpack these three with a structured binding, which goes by position: a new, private
  // or reordered member breaks those lines or binds the wrong names.
  TestApp app;
  TestExecutor exec;
  CommandTable t;
  explicit SessionCommands(const AppPaths& paths) : app(paths) { register_all_commands(t); }
};

}  // namespace

TEST(Session, TheStartTakesTheActiveTabAlone) {
  TempDir dir;
  const AppPaths paths = installed_paths(dir);
  SessionCommands cmd(paths);
  auto& [app, exec, t] = cmd;
  EXPECT_EQ(call(t, app, exec, "load_session_start"), Answer::success(nullptr)) << "nothing stored yet";

  // The extra field and the non-ASCII text in b show that the active tab comes back whole, not
  // rebuilt from the fields the program knows.
  const Json a = {{"id", "a"}, {"content", "first"}}, b = {{"id", "b"}, {"content", "second \xE2\x9C\x93"}, {"pinned", true}};
  struct Case {
    const char* label;
    std::string stored;
    Json expected;  // null: the page reads the whole document instead
  };
  // The first case traced: the active id is "b", so of a, b and "junk" just b stays in the list,
  // and the entry that is no object is stepped over. A document that cannot be cut down this way
  // gives null and not an error, leaving it to the page to read all of it.
  const Case cases[] = {
      {"the active tab among others, every other field as stored",
       Json{{"version", 2}, {"tabs", {a, b, "junk"}}, {"activeTabId", "b"}, {"vaults", {{{"path", "/v"}}}}, {"untitledCounter", 3}}.dump(),
       Json{{"version", 2}, {"tabs", {b}}, {"activeTabId", "b"}, {"vaults", {{{"path", "/v"}}}}, {"untitledCounter", 3}}},
      {"an older document without a version", Json{{"tabs", {a, b}}, {"activeTabId", "a"}}.dump(),
       Json{{"tabs", {a}}, {"activeTabId", "a"}}},
      {"an active id no tab has", Json{{"tabs", {a}}, {"activeTabId", "z"}}.dump(), nullptr},
      {"no active id", Json{{"tabs", {a}}, {"activeTabId", nullptr}}.dump(), nullptr},
      {"tabs that are not a list", Json{{"tabs", a}, {"activeTabId", "a"}}.dump(), nullptr},
      {"text that is not JSON", "{\"tabs\": [", nullptr},
      {"half of a surrogate pair, which only the page reads",
       R"({"tabs":[{"id":"a","content":"\ud800"}],"activeTabId":"a"})", nullptr},
  };
  const auto bytes = [](std::string_view s) { return Payload::bytes(Bytes(s.begin(), s.end())); };
  for (const Case& c : cases) {
    ASSERT_EQ(call(t, app, exec, "save_session", bytes(c.stored)), Answer::success(nullptr)) << c.label;
    const Answer got = call(t, app, exec, "load_session_start");
    ASSERT_TRUE(got.ok) << c.label << ": " << got.text;
    // The document travels as text inside the JSON answer, so it takes two parses: this one yields
    // null or a string, and the one below turns that string into the document.
    const Json value = Json::parse(got.text);
    if (c.expected.is_null()) {
      EXPECT_TRUE(value.is_null()) << c.label << ": " << got.text;
    } else {
      ASSERT_TRUE(value.is_string()) << c.label;
      EXPECT_EQ(Json::parse(value.get<std::string>()), c.expected) << c.label;
    }
  }
}

TEST(Session, ASaveBeforeTheWholeDocumentArrivesKeepsTheStoredTabsItNeverHad) {
  TempDir dir;
  const AppPaths paths = installed_paths(dir);
  SessionCommands cmd(paths);
  auto& [app, exec, t] = cmd;
  const auto bytes = [](std::string_view s) { return Payload::bytes(Bytes(s.begin(), s.end())); };
  const std::filesystem::path stored = paths.data_dir.parent_path() / "app.velmor.Velmor" / "session.json";
  const auto tab = [](const char* id, const char* text) { return Json{{"id", id}, {"content", text}}; };
  const Json x = tab("x", "X"), y = tab("y", "Y"), z = tab("z", "Z \xE2\x9C\x93");
  // With y active, the page will be given y alone. x, "junk" and z are what it never sees, so a
  // plain save of the page's tabs would lose them.
  const std::string original =
      Json{{"version", 2}, {"tabs", {x, "junk", y, z}}, {"activeTabId", "y"}, {"vaults", Json::array()}, {"untitledCounter", 3}}.dump();
  ASSERT_EQ(call(t, app, exec, "save_session", bytes(original)), Answer::success(nullptr));
  const auto file = [&] { return Json::parse(velmor::testing::slurp(stored.string())); };
  ASSERT_TRUE(std::filesystem::exists(stored)) << stored;

  // Before the window started from part of the session there is nothing to join with.
  EXPECT_EQ(call(t, app, exec, "save_session_started", bytes(R"({"tabs":[]})")),
            Answer::failure("The window did not start from part of the session"));
  // From here the program knows that the window started from y, which is what the saves below are
  // joined by.
  ASSERT_TRUE(call(t, app, exec, "load_session_start").ok);

  struct Case {
    const char* label;
    Json page;
    Json tabs;  // the stored tabs afterwards
  };
  // The cases run in turn on one file, each joining with what the one before left. By the last,
  // the file holds x, "junk", y, z, n and the page sends n alone: y was the page's to close and
  // goes, x, "junk" and z stay, and n appears once although both sides have it.
  const Case cases[] = {
      {"text typed into the started tab goes in its place, the page's other fields win",
       Json{{"version", 2}, {"tabs", {tab("y", "Y typed")}}, {"activeTabId", "y"}, {"vaults", Json::array()}, {"untitledCounter", 4}},
       Json{x, "junk", tab("y", "Y typed"), z}},
      {"typed again: the joined file is joined again",
       Json{{"version", 2}, {"tabs", {tab("y", "Y typed more")}}, {"activeTabId", "y"}},
       Json{x, "junk", tab("y", "Y typed more"), z}},
      {"a tab opened meanwhile comes last",
       Json{{"version", 2}, {"tabs", {tab("y", "Y typed more"), tab("n", "new")}}, {"activeTabId", "n"}},
       Json{x, "junk", tab("y", "Y typed more"), z, tab("n", "new")}},
      {"the started tab closed meanwhile is gone, the ones never read stay",
       Json{{"version", 2}, {"tabs", {tab("n", "new")}}, {"activeTabId", "n"}}, Json{x, "junk", z, tab("n", "new")}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(call(t, app, exec, "save_session_started", bytes(c.page.dump())), Answer::success(nullptr)) << c.label;
    const Json got = file();
    EXPECT_EQ(got["tabs"], c.tabs) << c.label;
    // Fields other than the tabs come from the page as a whole, not merged: the second page has no
    // "vaults" or "untitledCounter", so the file must not keep them from the first.
    Json others = got, expected = c.page;
    others.erase("tabs");
    expected.erase("tabs");
    EXPECT_EQ(others, expected) << c.label;
  }

  // Neither a page nor a stored text that is not a document replaces the file.
  const std::string before = velmor::testing::slurp(stored.string());
  EXPECT_FALSE(call(t, app, exec, "save_session_started", bytes("{\"tabs\": [")).ok);
  EXPECT_EQ(call(t, app, exec, "save_session_started", bytes("{\"c\":\"\xFF\"}")), Answer::failure("The session is not valid UTF-8 text"));
  EXPECT_EQ(velmor::testing::slurp(stored.string()), before);
  // Now the page's text is sound and the stored one is broken. The save has no tabs to join with,
  // so it fails and leaves the broken file as found instead of writing the page's part over it.
  std::ofstream(stored) << "{\"tabs\": [";
  EXPECT_FALSE(call(t, app, exec, "save_session_started", bytes(R"({"tabs":[{"id":"y"}]})")).ok);
  EXPECT_EQ(velmor::testing::slurp(stored.string()), "{\"tabs\": [");
}

TEST(Session, PiecesMakeTheDocumentFromWhatThePageStillHolds) {
  TempDir dir;
  const AppPaths paths = installed_paths(dir);
  SessionCommands cmd(paths);
  auto& [app, exec, t] = cmd;
  const std::filesystem::path stored = paths.data_dir / "session.json";
  const auto raw = [](const std::string& text) { return Payload::bytes(Bytes(text.begin(), text.end())); };
  // (number, text) is a piece sent now; (number, nothing) one named from before.
  using Piece = std::pair<std::uint64_t, std::optional<std::string>>;
  // Builds the body the command reads: one line of JSON, a newline, then the texts of the sent
  // pieces end to end. In the head a sent piece is [number, length] and a named one the bare
  // number, so sending 0 as {"tabs":[ and naming 1 gives [[0,9],1].
  const auto message = [&](const std::string& series, const std::vector<Piece>& pieces, bool stage = false) {
    Json head = Json::array();
    std::string sent;
    for (const auto& [id, text] : pieces) {
      if (!text) {
        head.push_back(id);
        continue;
      }
      // The length counts bytes, not characters: the check mark in the note below counts as three.
      // It is how the reader finds where one piece ends and the next begins.
      head.push_back(Json::array({id, text->size()}));
      sent += *text;
    }
    Json h{{"series", series}, {"pieces", head}};
    if (stage) h["stage"] = true;
    return raw(h.dump() + "\n" + sent);
  };
  const std::optional<std::string> named;
  const std::string note = "{\"content\":\"\xE2\x9C\x93 long\"}";

  struct Case {
    const char* label;
    Payload body;
    std::optional<std::string> error;  // else the file afterwards
    std::string file;
  };
  // Each row builds on the pieces held after the one before, so the order matters. Row one leaves
  // piece 1; row two names it and sends 2; row three uses 2 but not 1, so naming 1 in row four is
  // refused, and that refusal drops 2 as well. Later 7 and 8 are staged in separate messages, and
  // the next document names both to make [1,"z"]. Number 0 marks text sent afresh each time, and
  // no row names it.
  const Case cases[] = {
      {"all sent; a piece sent once may be named again further on",
       message("s1", {{0, "{\"tabs\":["}, {1, note}, {0, ","}, {1, named}, {0, "]}"}}), std::nullopt,
       "{\"tabs\":[" + note + "," + note + "]}"},
      {"a kept piece named, a new one sent", message("s1", {{0, "{\"tabs\":["}, {1, named}, {0, ","}, {2, "\"x\""}, {0, "]}"}}),
       std::nullopt, "{\"tabs\":[" + note + ",\"x\"]}"},
      {"only the last document's pieces are kept...", message("s1", {{0, "{\"a\":"}, {2, named}, {0, "}"}}), std::nullopt,
       "{\"a\":\"x\"}"},
      {"...so one it left out is refused", message("s1", {{1, named}}), kUnknownSessionPieces, ""},
      {"after a refusal none is kept", message("s1", {{2, named}}), kUnknownSessionPieces, ""},
      {"another series (a page loaded anew) starts from none", message("s2", {{5, "\"y\""}}), std::nullopt, "\"y\""},
      {"a piece of another series", message("s3", {{5, named}}), kUnknownSessionPieces, ""},
      {"pieces handed over ahead write nothing", message("s3", {{7, "\"z\""}}, true), std::nullopt, "\"y\""},
      {"and are held beside the others", message("s3", {{8, "[1,"}}, true), std::nullopt, "\"y\""},
      {"for the next document to name", message("s3", {{8, named}, {7, named}, {0, "]"}}), std::nullopt, "[1,\"z\"]"},
      {"a piece handed over ahead must be sent, not named", message("s3", {{8, named}}, true), "The session's pieces are not readable", ""},
      {"more bytes named than sent", raw(R"({"series":"s4","pieces":[[1,9]]})" "\nabc"), "The session's pieces are not readable", ""},
      {"bytes sent that no piece names", raw(R"({"series":"s4","pieces":[[1,1]]})" "\nabc"), "The session's pieces are not readable", ""},
      {"a piece that is not UTF-8", message("s4", {{1, "\xC3("}}), "The session is not valid UTF-8 text", ""},
      {"no head line", raw("{}"), "The session's pieces are not readable", ""},
      {"a head without pieces", raw("{\"series\":\"s4\"}\n"), "The session's pieces are not readable", ""},
      {"no bytes at all", Payload::json(Json::object()), "Expected the session's bytes", ""},
  };
  // Carried from row to row: a refused row does not change it, so the file is then compared with
  // the last accepted text, and the empty file field of such rows is not used.
  std::string expected;
  for (const Case& c : cases) {
    const Answer got = call(t, app, exec, "save_session_pieces", c.body);
    if (c.error) {
      EXPECT_EQ(got, Answer::failure(*c.error)) << c.label;
    } else {
      EXPECT_EQ(got, Answer::success(nullptr)) << c.label;
      expected = c.file;
    }
    // A refused save leaves the last good file as it was.
    EXPECT_EQ(velmor::testing::slurp(stored.string()), expected) << c.label;
  }
}

TEST(Session, TheFirstScreenReadAheadStandsForTheFileUntilTheNextSave) {
  TempDir dir;
  const AppPaths paths = installed_paths(dir);
  const auto bytes = [](std::string_view s) { return Payload::bytes(Bytes(s.begin(), s.end())); };
  const auto tab = [](const char* id) { return Json{{"id", id}, {"content", std::string(id) + " text"}}; };
  // Both tabs are in the document each time and just the active id differs, so the tab that comes
  // back tells which state of the file was read.
  const auto doc = [&](const char* active) { return Json{{"version", 2}, {"tabs", {tab("a"), tab("b")}}, {"activeTabId", active}}; };
  // A failure and a null answer become words that no tab has as its id, so a mismatch prints what
  // happened instead of throwing on a missing field.
  const auto first_tab = [](const Answer& got) -> std::string {
    if (!got.ok) return "failed: " + got.text;
    const Json value = Json::parse(got.text);
    return value.is_string() ? Json::parse(value.get<std::string>())["tabs"][0]["id"].get<std::string>() : "nothing";
  };
  const std::filesystem::path stored = paths.data_dir / "session.json";

  struct Case {
    const char* label;
    bool saved;  // "b" made active by a save after the read ahead, else written behind the program's back
    const char* expected;
  };
  const Case cases[] = {
      // Only this program writes the file, and only through its saves.
      {"taken by the page's request, as read", false, "a"},
      {"a save after it wins: the file is read again", true, "b"},
  };
  for (const Case& c : cases) {
    TestApp app(paths);
    TestExecutor exec;
    CommandTable t;
    register_all_commands(t);
    // The file outlives the app of each round, so it is set back to "a" here, before the read
    // ahead.
    ASSERT_EQ(call(t, app, exec, "save_session", bytes(doc("a").dump())), Answer::success(nullptr)) << c.label;
    read_session_start_ahead(app, exec);
    if (c.saved) {
      ASSERT_EQ(call(t, app, exec, "save_session", bytes(doc("b").dump())), Answer::success(nullptr));
    } else {
      // A load runs in turn after the read ahead: the file changes once it is read.
      ASSERT_TRUE(call(t, app, exec, "load_session").ok);
      // The file now says "b" without the program having saved it. An answer of "a" can therefore
      // come only from what was read ahead.
      std::ofstream(stored, std::ios::trunc) << doc("b").dump();
    }
    EXPECT_EQ(first_tab(call(t, app, exec, "load_session_start")), c.expected) << c.label;
    // Taken once: the next request reads the file as it is now.
    std::ofstream(stored, std::ios::trunc) << doc("b").dump();
    // In the first case this shows that the text read ahead was used up: the same request that
    // gave "a" now gives "b" from the file.
    EXPECT_EQ(first_tab(call(t, app, exec, "load_session_start")), "b") << c.label;
    // The window started from that tab: its saves are joined with the stored ones.
    EXPECT_EQ(call(t, app, exec, "save_session_started", bytes(Json{{"tabs", {tab(c.expected)}}}.dump())), Answer::success(nullptr))
        << c.label;
  }

  // Nothing stored, or a file it cannot read: the request answers as it would have without it.
  std::filesystem::remove(stored);
  {
    TestApp app(paths);
    TestExecutor exec;
    CommandTable t;
    register_all_commands(t);
    read_session_start_ahead(app, exec);
    EXPECT_EQ(call(t, app, exec, "load_session_start"), Answer::success(nullptr));
    std::ofstream(stored) << "\xFF\xFE";
    // The first read ahead was taken by the request above, so the same app can read ahead again.
    // The error it meets is not raised here but reaches the page as the answer to its own request.
    read_session_start_ahead(app, exec);
    EXPECT_EQ(call(t, app, exec, "load_session_start"), Answer::failure("the file is not valid UTF-8 text"));
  }
}
