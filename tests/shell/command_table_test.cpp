/*
 * Sends payloads to commands by name and checks the answers, from decoding through to the thread a
 * body runs on. A payload is decoded against the registered keys and the body's parameters, the
 * command's kind picks where the body runs, and one answer comes back. Most tests use call(),
 * which returns the answer; those about timing use dispatch() with a callback and turn the
 * executor's main loop until the answers are in. The first tests register small bodies of their
 * own, later ones the real commands, and the last puts a plugin router in front.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <mutex>
#include <numeric>

#include "app/commands.hpp"
#include "shell/plugin.hpp"
#include "support/test_app.hpp"

using namespace velmor;
using velmor::testing::call;
using velmor::testing::TestApp;
using velmor::testing::TestExecutor;

namespace {

// Bodies that echo what they decoded, under real command names so the
// messages carry the names the page would see.
CommandTable echo_table() {
  // Keys pair with the body's parameters by position, so the two lists must keep the same order
  // and length. The bodies return what they received, or one part of it, which makes the decoded
  // value visible in the answer.
  CommandTable t;
  t.add("save_session", Kind::Main, [](std::string payload) { return payload; }, {"payload"});
  t.add(
      "write_text_file", Kind::Task,
      [](std::string path, std::string content, std::optional<bool> atomic,
         std::optional<std::string> expect, std::optional<std::string> device) {
        // An optional without a value is written as null, so the expected JSON can show that the
        // body received nothing for it.
        return Json{{"path", path},
                    {"content", content},
                    {"atomic", atomic ? Json(*atomic) : Json()},
                    {"expect", expect ? Json(*expect) : Json()},
                    {"device", device ? Json(*device) : Json()}};
      },
      {"path", "content", "atomic", "expect", "device"});
  t.add(
      "write_rotating_backup", Kind::Task,
      [](std::string, std::string, std::string, std::uint64_t keep) { return keep; },
      {"folder", "filename", "content", "keep"});
  t.add(
      "backup_write", Kind::Pool,
      [](std::string, std::string, std::optional<std::string>, std::optional<std::string>,
         std::optional<std::uint64_t> keep) { return keep; },
      {"target", "manifest", "kbRoot", "password", "keep"});
  t.add("filter_supported_paths", Kind::Main, [](std::vector<std::string> p) { return p; }, {"paths"});
  t.add(
      "backup_decrypt", Kind::Pool, [](Json envelope, std::string) { return envelope.size(); },
      {"envelope", "password"});
  // A raw body is not decoded by key. When the page sends JSON the pointer is null and no decoding
  // error is raised, so the body has to check it before use.
  t.add("ocr_image_data", Kind::Pool, [](RawBody body) -> std::size_t {
    if (body.bytes == nullptr) throw CommandError("Expected the picture's bytes");
    return body.bytes->size();
  }, {""});
  t.add("take_pending_open", Kind::Main, [] { return std::vector<std::string>{}; });
  return t;
}

// Builds the full text of a decoding error, so the tests pin its wording: a fault in keep starts
// "invalid args `keep` for command", followed by the command and the reason.
std::string invalid(const std::string& key, const std::string& cmd, const std::string& why) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + why;
}

struct DecodeCase {
  const char* label;
  const char* command;
  Payload payload;
  Answer expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DecodeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.label; }

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Each case has a table, application and executor of its own, so no case can affect another. The
// whole answer is compared, success or failure as well as text.
TEST_P(DecodeTest, AnswersExactly) {
  const auto& c = GetParam();
  TestApp app;
  TestExecutor exec;
  CommandTable table = echo_table();
  EXPECT_EQ(call(table, app, exec, c.command, c.payload), c.expected) << c.label;
}

// Going through JSON text lets the parser choose the number types, so 5, -1 and 2.5 reach the
// decoder as they would from a page.
Payload js(const char* text) { return Payload::json(Json::parse(text)); }

// Keys are decoded in registered order and the first fault ends it: {"content":5} lacks path and
// has a content of the wrong type, yet only path is reported. A null counts as absent, which is an
// error for a required key and no value for an optional one. Unknown keys are ignored, and command
// names are matched with their case.
INSTANTIATE_TEST_SUITE_P(
    Messages, DecodeTest,
    ::testing::Values(
        DecodeCase{"missing key", "save_session", js("{}"),
                   Answer::failure(invalid("payload", "save_session",
                                           "command save_session missing required key payload"))},
        DecodeCase{"null counts as missing for a required key", "save_session", js(R"({"payload":null})"),
                   Answer::failure(invalid("payload", "save_session",
                                           "command save_session missing required key payload"))},
        DecodeCase{"wrong type", "save_session", js(R"({"payload":5})"),
                   Answer::failure(invalid("payload", "save_session",
                                           "expected a string, found the integer 5"))},
        DecodeCase{"fractional integer", "write_rotating_backup",
                   js(R"({"folder":"f","filename":"n","content":"c","keep":2.5})"),
                   Answer::failure(invalid("keep", "write_rotating_backup",
                                           "expected a non-negative whole number, found the number 2.5"))},
        DecodeCase{"negative integer", "write_rotating_backup",
                   js(R"({"folder":"f","filename":"n","content":"c","keep":-1})"),
                   Answer::failure(invalid("keep", "write_rotating_backup",
                                           "expected a non-negative whole number, found the integer -1"))},
        DecodeCase{"integer accepted", "write_rotating_backup",
                   js(R"({"folder":"f","filename":"n","content":"c","keep":2})"), Answer::success(2)},
        DecodeCase{"absent optional integer", "backup_write", js(R"({"target":"t","manifest":"m"})"),
                   Answer::success(nullptr)},
        DecodeCase{"first failing key decides", "write_text_file", js(R"({"content":5})"),
                   Answer::failure(invalid("path", "write_text_file",
                                           "command write_text_file missing required key path"))},
        DecodeCase{"second key", "write_text_file", js(R"({"path":"/a"})"),
                   Answer::failure(invalid("content", "write_text_file",
                                           "command write_text_file missing required key content"))},
        DecodeCase{"optional of the wrong type", "write_text_file",
                   js(R"({"path":"/a","content":"x","atomic":"yes"})"),
                   Answer::failure(invalid("atomic", "write_text_file",
                                           "expected a boolean, found a string"))},
        DecodeCase{"null optionals and unknown keys", "write_text_file",
                   js(R"({"path":"/a","content":"x","atomic":null,"extra":[1]})"),
                   Answer::success(Json{{"path", "/a"}, {"content", "x"}, {"atomic", nullptr},
                                        {"expect", nullptr}, {"device", nullptr}})},
        DecodeCase{"bytes sent to a JSON command", "save_session", Payload::bytes({1, 2, 3}),
                   Answer::failure(invalid("payload", "save_session",
                                           "command save_session expected a value for key payload but "
                                           "the IPC call used a bytes payload"))},
        DecodeCase{"JSON sent to the bytes command", "ocr_image_data", js(R"({"data":[1]})"),
                   Answer::failure("Expected the picture's bytes")},
        DecodeCase{"bytes reach the bytes command", "ocr_image_data", Payload::bytes({0, 255, 7}),
                   Answer::success(3)},
        DecodeCase{"array element of the wrong type", "filter_supported_paths", js(R"({"paths":["a",3]})"),
                   Answer::failure(invalid("paths", "filter_supported_paths",
                                           "expected a string in the array, found the integer 3"))},
        DecodeCase{"object expected", "backup_decrypt", js(R"({"envelope":"x","password":"p"})"),
                   Answer::failure(invalid("envelope", "backup_decrypt",
                                           "expected an object, found a string"))},
        DecodeCase{"no-argument command ignores the body", "take_pending_open",
                   js(R"({"anything":1})"), Answer::success(Json::array())},
        DecodeCase{"unknown command", "nope", js("{}"), Answer::failure("Command nope not found")},
        DecodeCase{"case-variant name", "Save_Session", js(R"({"payload":"x"})"),
                   Answer::failure("Command Save_Session not found")}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "second key" becomes
      // second_key. Labels must still differ after this, because GoogleTest rejects duplicate
      // names.
      std::string n = info.param.label;
      // The cast is needed because isalnum is undefined for a negative char.
      for (auto& ch : n) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// A string answer keeps its value beside its JSON for the host, which may
// give the page the value instead: the two must always say the same, and
// answers of other shapes carry no value.
TEST(CommandTable, AStringAnswerCarriesItsValueBesideTheSameJson) {
  TestApp app;
  TestExecutor exec;
  // The texts cover nothing, plain letters, characters that JSON escapes, and length. The last
  // grows most: 70000 newlines become two characters each, so its JSON is 140002 long with the
  // quotes.
  for (const std::string& text : std::vector<std::string>{"", "plain", "\"q\" \\ \n\x01 \xC3\xA9 \xF0\x9F\x98\x80",
                                                           std::string(70000, '\n')}) {
    // A new table for each text, since adding the same name twice throws.
    CommandTable t;
    t.add("save_session", Kind::Main, [](std::string payload) { return payload; }, {"payload"});
    // This body returns the same text as a Json value. The answer's JSON is then identical, but no
    // separate string is kept: the body's return type decides, not the content.
    t.add("read_text_file", Kind::Task, [](std::string path) { return Json(path); }, {"path"});
    const Answer direct = call(t, app, exec, "save_session", Json{{"payload", text}});
    ASSERT_TRUE(direct.ok) << direct.text;
    // Compared inside EXPECT_TRUE, so a mismatch does not print the very long texts.
    EXPECT_TRUE(direct.text == Json(text).dump());
    ASSERT_TRUE(direct.string_value.has_value());
    EXPECT_TRUE(*direct.string_value == text);
    const Answer as_json = call(t, app, exec, "read_text_file", Json{{"path", text}});
    EXPECT_TRUE(as_json.text == direct.text);
    EXPECT_FALSE(as_json.string_value.has_value());
  }
  CommandTable t;
  // The body is declared to return a string but throws, which shows that a failure carries no
  // value even for such a command.
  t.add("save_session", Kind::Main, [](std::string) -> std::string { throw CommandError("refused"); }, {"payload"});
  const Answer failed = call(t, app, exec, "save_session", Json{{"payload", "x"}});
  EXPECT_EQ(failed, Answer::failure("refused"));
  EXPECT_FALSE(failed.string_value.has_value());
}

// Faults in registration throw at once from add(), before a call can be made. An unknown name, a
// repeated name and a key list that does not fit the body are refused alike.
TEST(CommandTable, RefusesNamesOutsideTheSurfaceAndDuplicates) {
  CommandTable t;
  EXPECT_THROW(t.add("nope", Kind::Main, [] { return 1; }), std::logic_error);
  t.add("app_platform", Kind::Main, [] { return 1; });
  EXPECT_THROW(t.add("app_platform", Kind::Main, [] { return 1; }), std::logic_error);
  // The body takes one argument and no keys are given, so the counts are 1 and 0.
  EXPECT_THROW(t.add("save_session", Kind::Main, [](std::string) { return 1; }), std::logic_error)
      << "a key list shorter than the body's arguments is a wiring fault";
}

TEST(CommandTable, TaskAnswersComeInCompletionOrder) {
  // The first request waits until the second has finished, so a table that
  // answered in request order would deadlock or answer wrongly.
  TestApp app;
  TestExecutor exec;
  CommandTable t;
  // Opened by the second request's callback, not by its body, so the first body cannot return
  // until the second answer has been delivered.
  std::latch fast_answered(1);
  t.add("read_text_file", Kind::Task, [&](std::string path) {
    fast_answered.wait();
    return path;
  }, {"path"});
  t.add("file_stat", Kind::Task, [&](std::string path) { return path; }, {"path"});

  std::vector<std::string> order;
  // Sent first but answered last. The body blocks its worker, so the test also needs a second task
  // to be able to run beside it.
  t.dispatch(app, exec, "read_text_file", Payload::json({{"path", "slow"}}),
             [&](Answer a) { order.push_back(a.text); });
  t.dispatch(app, exec, "file_stat", Payload::json({{"path", "fast"}}), [&](Answer a) {
    order.push_back(a.text);
    fast_answered.count_down();
  });
  ASSERT_TRUE(exec.run_main_until([&] { return order.size() == 2; }));
  // The answer's text is JSON, so each string appears with its quotes.
  EXPECT_EQ(order, (std::vector<std::string>{"\"fast\"", "\"slow\""}));
}

TEST(CommandTable, KindsRunWhereTheyShould) {
  TestApp app;
  TestExecutor exec;
  CommandTable t;
  // The test's own thread stands for the main one; the bodies compare their thread with it.
  const auto main_id = std::this_thread::get_id();
  auto where = [main_id] { return std::this_thread::get_id() == main_id ? "main" : "elsewhere"; };
  t.add("load_session", Kind::Main, where);
  t.add("file_stat", Kind::Task, where, {});
  t.add("list_system_fonts", Kind::Pool, where);
  t.add("google_account", Kind::Thread, where);
  t.add("sync_folders", Kind::MainThread, where);
  t.add("save_session", Kind::Serial, where, {});
  // Main and MainThread both run on the test's thread, and the other four kinds must not. The
  // check says only that they ran elsewhere, not which worker or thread they used.
  for (auto [name, expected] : std::vector<std::pair<const char*, const char*>>{
           {"load_session", "main"},
           {"file_stat", "elsewhere"},
           {"list_system_fonts", "elsewhere"},
           {"google_account", "elsewhere"},
           {"sync_folders", "main"},
           {"save_session", "elsewhere"}}) {
    EXPECT_EQ(call(t, app, exec, name), Answer::success(expected)) << name;
  }
  // A main-kind answer is given before dispatch returns.
  bool answered = false;
  // Nothing turns the main loop between this call and the check, so the answer can only have come
  // from inside dispatch.
  t.dispatch(app, exec, "load_session", Payload::json({}), [&](Answer) { answered = true; });
  EXPECT_TRUE(answered);
}

TEST(CommandTable, SerialCallsRunOneAtATimeInTheOrderTheyCame) {
  // The first call holds until every call has been sent: any worker that
  // took a later call meanwhile would record it first.
  TestApp app;
  TestExecutor exec;
  CommandTable t;
  // Holds call 0 inside its body while calls 1 to 11 are sent, so the later ones are already
  // waiting when it is let go.
  std::latch all_sent(1);
  std::mutex mu;
  std::vector<int> ran;
  t.add("save_session", Kind::Serial, [&](std::string payload) {
    const int n = std::stoi(payload);
    if (n == 0) all_sent.wait();
    // The bodies run off the test's thread, so the list is guarded here. The mutex only protects
    // the list; the order has to come from the table.
    std::lock_guard lock(mu);
    ran.push_back(n);
    return n;
  }, {"payload"});
  std::vector<int> answered;
  constexpr int kCalls = 12;
  for (int i = 0; i < kCalls; ++i) {
    t.dispatch(app, exec, "save_session", Payload::json({{"payload", std::to_string(i)}}),
               [&](Answer a) { answered.push_back(std::stoi(a.text)); });
  }
  // Must come after the loop and before the wait below: earlier, later calls might not be queued
  // yet; later, call 0 would never finish and no answer would arrive.
  all_sent.count_down();
  ASSERT_TRUE(exec.run_main_until([&] { return answered.size() == kCalls; }));
  std::vector<int> expected(kCalls);
  std::iota(expected.begin(), expected.end(), 0);
  // Both orders are checked, since bodies could run in turn and still have their answers delivered
  // out of turn. Reading the list without the lock is fine here because twelve answers mean that
  // the twelve bodies have finished with it.
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(answered, expected);
}

TEST(Commands, ASessionSaveIsNeverWrittenOnTheWindowsThread) {
  // Its flush can take seconds on a busy disk; the window must keep painting.
  TestApp app;
  TestExecutor exec;
  CommandTable t;
  // Uses the real registration, because the point is which kind the program itself gives to
  // save_session.
  register_all_commands(t);
  bool answered = false;
  t.dispatch(app, exec, "save_session", Payload::json({{"payload", "{}"}}), [&](Answer) { answered = true; });
  EXPECT_FALSE(answered) << "answered before dispatch returned: the write ran on the calling thread";
  // The save must still be answered once the loop turns. Waiting also keeps the flag alive until
  // the callback, which refers to it, has run.
  ASSERT_TRUE(exec.run_main_until([&] { return answered; }));
}

TEST(CommandTable, ThreadThatEndsWithoutAnswerIsReportedAsCrashed) {
  TestApp app;
  TestExecutor exec;
  CommandTable t;
  // An int is not a std::exception, so it has no message to pass on and the page gets a general
  // text. A CommandError, as in the next command, keeps its own words.
  t.add("google_connect", Kind::Thread, []() -> Json { throw 42; });
  t.add("google_account", Kind::Thread, []() -> Json { throw CommandError("Not signed in"); });
  EXPECT_EQ(call(t, app, exec, "google_connect"), Answer::failure("Background worker crashed"));
  EXPECT_EQ(call(t, app, exec, "google_account"), Answer::failure("Not signed in"));
}

// A body that throws something unexpected on a task must still produce an answer, or the page
// would wait for one that never comes.
TEST(CommandTable, AbnormalEndOfOtherKindsStillAnswers) {
  TestApp app;
  TestExecutor exec;
  CommandTable t;
  t.add("file_stat", Kind::Task, [](std::string) -> Json { throw 7; }, {"path"});
  EXPECT_EQ(call(t, app, exec, "file_stat", Json{{"path", "x"}}),
            Answer::failure("Background worker crashed"));
}

// ---------------------------------------------------------------------------
// The registered surface.

TEST(Commands, EveryRegisteredNameBelongsToTheSurface) {
  CommandTable t;
  register_all_commands(t);
  auto known = known_command_names();
  // A set drops repeats, so equal sizes mean that no name is listed twice.
  EXPECT_EQ(std::set<std::string_view>(known.begin(), known.end()).size(), known.size());
  // Only one direction is checked: a registered name must be known, while a known name may still
  // lack a body.
  for (const auto& name : t.names()) {
    EXPECT_NE(std::find(known.begin(), known.end(), name), known.end()) << name;
  }
}

TEST(Commands, PlatformIsDesktop) {
  TestApp app;
  TestExecutor exec;
  CommandTable t;
  register_all_commands(t);
  EXPECT_EQ(call(t, app, exec, "app_platform"), Answer::success("desktop"));
}

// One command with a full set of arguments, the key that is decoded first, and the refusal
// expected once decoding has succeeded.
struct PhoneOnlyCase {
  const char* command;
  Json complete_args;
  const char* first_key;  // empty: the command takes no arguments
  const char* message;
};

// Each command is called with complete arguments, which must reach the platform refusal, and then
// with none, which must fail on the first key. Together they show that decoding comes before the
// refusal, so a wrong call is reported as such on the desktop too.
TEST(Commands, PhoneOnlyCommandsDecodeThenRefuse) {
  const char* vault = "External-folder vaults are only available on iOS/iPadOS.";
  const char* share = "Share-sheet export is only available on iOS/iPadOS.";
  const std::vector<PhoneOnlyCase> cases = {
      {"ext_vault_pick", Json::object(), "", vault},
      {"ext_vault_forget", {{"bookmarkId", "b"}}, "bookmarkId", vault},
      {"ext_vault_list", {{"bookmarkId", "b"}, {"relDir", ""}}, "bookmarkId", vault},
      {"ext_vault_read", {{"bookmarkId", "b"}, {"relPath", "a.md"}}, "bookmarkId", vault},
      {"ext_vault_read_bytes", {{"bookmarkId", "b"}, {"relPath", "a.png"}}, "bookmarkId", vault},
      {"ext_vault_write", {{"bookmarkId", "b"}, {"relPath", "a"}, {"content", "c"}}, "bookmarkId", vault},
      {"ext_vault_create", {{"bookmarkId", "b"}, {"relPath", "a"}, {"content", ""}}, "bookmarkId", vault},
      {"ext_vault_mkdir", {{"bookmarkId", "b"}, {"relDir", "d"}}, "bookmarkId", vault},
      {"ext_vault_trash", {{"bookmarkId", "b"}, {"relPath", "a"}}, "bookmarkId", vault},
      {"ext_vault_list_trash", {{"bookmarkId", "b"}}, "bookmarkId", vault},
      {"ext_vault_restore_trash", {{"bookmarkId", "b"}, {"trashedName", "t"}}, "bookmarkId", vault},
      {"ext_vault_delete_trash", {{"bookmarkId", "b"}, {"trashedName", "t"}}, "bookmarkId", vault},
      {"ext_vault_rename", {{"bookmarkId", "b"}, {"fromRel", "a"}, {"toRel", "b"}}, "bookmarkId", vault},
      {"ext_vault_empty_trash", {{"bookmarkId", "b"}}, "bookmarkId", vault},
      {"mobile_export_render_pdf", {{"html", "<p>"}, {"fileName", "a.pdf"}}, "html", share},
      {"mobile_export_write_file", {{"base64", ""}, {"fileName", "a.md"}}, "base64", share},
      {"mobile_export_share", {{"path", "/tmp/a"}}, "path", share},
  };
  TestApp app;
  TestExecutor exec;
  CommandTable t;
  register_all_commands(t);
  for (const auto& c : cases) {
    EXPECT_EQ(call(t, app, exec, c.command, c.complete_args), Answer::failure(c.message)) << c.command;
    // A command without arguments has nothing to miss: an empty object is already its complete
    // call, so the second check is skipped.
    if (*c.first_key) {
      EXPECT_EQ(call(t, app, exec, c.command, Json::object()),
                Answer::failure(invalid(c.first_key, c.command,
                                        std::string("command ") + c.command + " missing required key " +
                                            c.first_key)))
          << c.command;
    }
  }
  // A rename with only its first key still fails on the second, not on the platform.
  EXPECT_EQ(call(t, app, exec, "ext_vault_rename", Json{{"bookmarkId", "b"}, {"fromRel", "a"}}),
            Answer::failure(invalid("toRel", "ext_vault_rename",
                                    "command ext_vault_rename missing required key toRel")));
}

// The same application is asked three times while the folder changes, so an answer remembered from
// the first call would fail the last check.
TEST(Commands, DiagramEditorAvailableFollowsTheArchiveFile) {
  velmor::testing::TempDir dir;
  AppPaths paths;
  // Set before the application is built from these paths, so the lookup goes to this temporary
  // folder and not to an installed one.
  paths.resource_dir = dir.path();
  TestApp app(paths);
  TestExecutor exec;
  CommandTable t;
  register_all_commands(t);
  EXPECT_EQ(call(t, app, exec, "diagram_editor_available"), Answer::success(false));
  std::filesystem::create_directory(dir / "drawio-editor.zip");  // a folder is not the archive
  EXPECT_EQ(call(t, app, exec, "diagram_editor_available"), Answer::success(false));
  // The folder has to go first, because a file cannot be opened for writing under a name that a
  // folder holds.
  std::filesystem::remove(dir / "drawio-editor.zip");
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before the next call. Its text shows that only the file's presence is tested, not its content.
  std::ofstream(dir / "drawio-editor.zip") << "not really a zip";
  EXPECT_EQ(call(t, app, exec, "diagram_editor_available"), Answer::success(true));
}

}  // namespace

namespace {

// The grant is checked before the command is looked up. A command that exists without a grant is
// refused, while a granted name with no command behind it gets as far as "not found".
TEST(PluginRouter, UngrantedCommandsNeverRun) {
  TestApp app;
  TestExecutor exec;
  PluginRouter router;
  // Counts the runs of both bodies, so a body that ran although its answer was a refusal would
  // still show up in the last check.
  int runs = 0;
  Plugin p;
  p.name = "dialog";
  p.add("open", Kind::Main, [&] {
    ++runs;
    return std::string("picked");
  });
  p.add("ask", Kind::Main, [&] {
    ++runs;
    return true;
  });
  // The plugin is moved into the router, so it must have all its commands by now. The bodies keep
  // referring to the counter above.
  router.add(std::move(p));
  router.grant("plugin:dialog|open");
  router.grant("plugin:dialog|missing");

  // Tells three outcomes apart: the router declined the name, it took the name but gave no answer
  // before returning, or it answered. Reading the answer straight after dispatch works because the
  // bodies are of the main kind.
  auto run = [&](std::string_view name) {
    std::optional<Answer> a;
    bool handled = router.dispatch(app, exec, name, Payload::json({}), [&](Answer x) { a = x; });
    return handled ? a.value_or(Answer::failure("<none>")) : Answer::failure("<not a plugin call>");
  };
  EXPECT_EQ(run("plugin:dialog|open"), Answer::success("picked"));
  EXPECT_EQ(run("plugin:dialog|ask"), Answer::failure(PluginRouter::not_allowed_message("plugin:dialog|ask")));
  EXPECT_EQ(run("plugin:dialog|missing"), Answer::failure("Command plugin:dialog|missing not found"));
  // A plugin that was never added gets the same refusal as an ungranted command, so the answer
  // does not tell the page which plugins exist.
  EXPECT_EQ(run("plugin:shell|execute"), Answer::failure(PluginRouter::not_allowed_message("plugin:shell|execute")));
  // Without the bar there is no command part, but the prefix still marks it as a plugin call, so
  // the router refuses it instead of passing it on.
  EXPECT_EQ(run("plugin:dialogopen"), Answer::failure(PluginRouter::not_allowed_message("plugin:dialogopen")));
  // A name without the prefix is left to others: dispatch returns false.
  EXPECT_EQ(run("app_platform"), Answer::failure("<not a plugin call>"));
  // Of the six calls only the granted, existing one may have run its body.
  EXPECT_EQ(runs, 1);
}

}  // namespace
