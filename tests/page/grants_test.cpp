// The page's permissions: which plugin commands the window "main" may call,
// that nothing else runs, and which addresses an HTTP fetch may reach.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "page/grants.hpp"
#include "support/test_app.hpp"

namespace velmor {
namespace {

using testing::TestApp;
using testing::TestExecutor;

// Checks the page's permissions at three levels. The grant table itself is counted per plugin, so
// an added or lost grant shows up. Then a router with the real grants but recording command bodies
// shows what runs, for which window and with which error. The remaining tests give addresses to
// the HTTP scope and patterns to its matcher, with no router involved.
TEST(GrantTable, HoldsEachPluginsGrantedCommandsOnce) {
  std::set<std::string_view> seen;
  std::map<std::string, int> per_plugin;
  for (auto name : page::granted_commands()) {
    EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    auto bar = name.find('|');
    // Must stop the test here: without a bar the next line would count the whole rest of the name
    // as a plugin.
    ASSERT_NE(bar, std::string_view::npos) << name;
    // Skips the 7 characters of "plugin:". For "plugin:fs|read_text_file" the bar is at 9, so 2
    // characters are taken and "fs" is counted.
    ++per_plugin[std::string(name.substr(7, bar - 7))];
  }
  const std::map<std::string, int> expected = {
      {"app", 8},    {"event", 4},  {"image", 5},           {"menu", 22},       {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 4},     {"window", 34},     {"clipboard-manager", 3},
      {"deep-link", 1}, {"dialog", 3}, {"fs", 2},          {"global-shortcut", 3}, {"http", 5},
      {"process", 1}, {"updater", 2},
  };
  EXPECT_EQ(per_plugin, expected);
  // 118 is the sum of the counts above, so a change to the grants has to be made in both places.
  EXPECT_EQ(seen.size(), 118u);
}

// A router with the real grants and one recording plugin per name the
// table below calls.
class PageRouter : public ::testing::Test {
 protected:
  // Each plugin gets the full list of commands, even pairs that make no sense. A refused call to
  // one of these pairs can then only come from the grants, not from a missing body.
  void SetUp() override {
    for (std::string plugin : {"clipboard-manager", "process", "fs", "window", "opener", "fsbookmark", "updater",
                               "http", "dialog", "shell"}) {
      Plugin p;
      p.name = plugin;
      for (std::string cmd : {"read_text", "write_text", "write_html", "clear", "read_image", "write_image",
                              "restart", "exit", "read_text_file", "write_text_file", "read_file", "remove",
                              "set_fullscreen", "close", "destroy", "set_title", "hide", "set_size",
                              "open_url", "open_path", "pick", "check", "download_and_install", "download",
                              "install", "fetch", "open", "ask", "execute"}) {
        // The two names are captured by value because the loop variables are gone by the time a
        // command runs. The body returns nothing, which the page sees as a successful null answer.
        p.add(cmd, Kind::Main, [this, plugin, cmd] { ran.push_back(plugin + "|" + cmd); });
      }
      router.add(std::move(p));
    }
    page::grant_page_commands(router);
  }

  // Reads the answer right after dispatch without running the main queue, so commands of
  // Kind::Main have to finish inside the dispatch call.
  Answer call(std::string_view name, std::string_view window = kMainWindow) {
    std::optional<Answer> a;
    router.dispatch(app, exec, name, Payload::json(Json::object()), [&](Answer x) { a = x; }, window);
    return a.value_or(Answer::failure("<no answer>"));
  }

  TestApp app;
  TestExecutor exec;
  PluginRouter router;
  // Holds "plugin|command" for each body that ran, in order; an empty list proves that a refusal
  // came before the body.
  std::vector<std::string> ran;
};

// Covers both sides of a grant: the command runs exactly once for the main window, and the same
// name fails for others. "Main" differs only in case and "" is no window name, so window labels
// are compared exactly.
TEST_F(PageRouter, GrantedCommandsRunFromTheMainWindowOnly) {
  for (std::string_view name : {"plugin:clipboard-manager|read_text", "plugin:clipboard-manager|write_text",
                                "plugin:clipboard-manager|read_image", "plugin:process|restart",
                                "plugin:fs|read_text_file", "plugin:fs|write_text_file", "plugin:window|set_fullscreen",
                                "plugin:window|close", "plugin:window|destroy", "plugin:updater|check",
                                "plugin:updater|download_and_install", "plugin:http|fetch", "plugin:dialog|open"}) {
    SCOPED_TRACE(name);
    ran.clear();
    EXPECT_EQ(call(name), Answer::success(nullptr));
    EXPECT_EQ(ran.size(), 1u);
    // The same name from any other window, or from a print window of the
    // program, finds no grant and never runs.
    ran.clear();
    for (std::string_view other : {"print-1", "Main", ""}) {
      EXPECT_EQ(call(name, other), Answer::failure(PluginRouter::not_allowed_message(name, other)));
    }
    EXPECT_TRUE(ran.empty());
  }
}

// The expected text is the permission error even for names no plugin here registers, such as
// "plugin:Fs|read_text_file". The grant is therefore checked before the command is looked up, and
// the page cannot tell a forbidden command from one that does not exist.
TEST_F(PageRouter, UngrantedCommandsFailWithThePermissionErrorAndNeverRun) {
  for (std::string_view name : {
           "plugin:clipboard-manager|write_html", "plugin:clipboard-manager|clear",
           "plugin:clipboard-manager|write_image",       // the page may not write pictures or HTML
           "plugin:process|exit",                        // restart only
           "plugin:fs|read_file", "plugin:fs|remove",    // only whole text files
           "plugin:window|set_title", "plugin:window|hide", "plugin:window|set_size",
           "plugin:opener|open_url", "plugin:opener|open_path",  // the core's, not the page's
           "plugin:fsbookmark|pick",                     // the program's own plugins
           "plugin:updater|download", "plugin:updater|install",
           "plugin:dialog|ask", "plugin:shell|execute",
           "plugin:Fs|read_text_file", "plugin:fs|READ_TEXT_FILE",  // names compare exactly
           "plugin:fs|read_text_file ", "plugin:fsread_text_file", "plugin:",
       }) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(name), Answer::failure(PluginRouter::not_allowed_message(name)));
  }
  // The list is not cleared inside the loop, so this one check covers all the names.
  EXPECT_TRUE(ran.empty());
}

TEST_F(PageRouter, AGrantedCommandWithoutABodyFailsLikeAnUnknownOne) {
  // Granted, but this program gives the menu module no commands.
  EXPECT_EQ(call("plugin:menu|popup"), Answer::failure("Command plugin:menu|popup not found"));
  // The window plugin is registered here but lacks this command, while no menu plugin is
  // registered at all; both cases give the same kind of answer.
  EXPECT_EQ(call("plugin:window|is_maximized"), Answer::failure("Command plugin:window|is_maximized not found"));
}

TEST(HttpScope, OnlyHttpAndHttpsAddressesPass) {
  struct Case {
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/a.png", true},
      {"https://example.com/", true},
      {"https://example.com/path/with/many/parts?q=1#frag", true},
      {"HTTPS://Example.com/", true},  // the scheme is read in lower case
      {"Http://example.com", true},
      {"file:///etc/passwd", false},
      {"file://localhost/etc/passwd", false},
      {"ftp://example.com/file", false},
      {"data:text/plain,hi", false},
      {"javascript:alert(1)", false},
      {"mailto:someone@example.com", false},
      {"ws://example.com/socket", false},
      {"velmor-app://localhost/index.html", false},
      {"httpx://example.com", false},
      {"http:/example.com", false},  // not "http://"
      {"http:example.com", false},
      {"//example.com/a", false},    // no scheme at all
      {"/etc/passwd", false},
      {"", false},
      {" http://example.com", false},
      {"http://example.com/a\r\nHost: other", false},
      {"http://exa mple.com/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page::http_scope().allows(c.url), c.allowed) << c.url;
  }
}

TEST(HttpScope, DenyPatternsWinOverAllowPatterns) {
  page::UrlScope scope{{"https://**"}, {"https://*.internal/**"}};
  EXPECT_TRUE(scope.allows("https://example.com/x"));
  EXPECT_FALSE(scope.allows("https://db.internal/x"));
  EXPECT_FALSE(scope.allows("http://example.com/x"));
}

TEST(UrlPattern, OneStarStaysWithinAPathPartTwoStarsCrossParts) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  };
  const Case cases[] = {
      {"http://**", "http://", true},
      {"http://**", "http://a/b/c", true},
      {"http://*", "http://a", true},
      {"http://*", "http://a/b", false},
      {"http://*/x", "http://a/x", true},
      {"http://*/x", "http://a/b/x", false},
      {"http://**/x", "http://a/b/x", true},
      {"http://**/x", "http://a/b/y", false},
      {"*.png", "a.png", true},
      {"*.png", "a.png.exe", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"exact", "exact", true},
      {"exact", "exactly", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page::url_pattern_matches(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

}  // namespace
}  // namespace velmor
