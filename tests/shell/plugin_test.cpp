// Plugin commands decode through the command table's binder: the same
// messages, the same thread rules, and each command named once.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "shell/plugin.hpp"
#include "support/test_app.hpp"

namespace velmor {
namespace {

using testing::TestApp;
using testing::TestExecutor;

// Builds the full refusal text for one argument key, so a case below spells out nothing but the
// key, the command and the reason.
std::string invalid(const std::string& key, const std::string& cmd, const std::string& why) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + why;
}

// The fixture registers one plugin, "demo", whose commands cover the three kinds and the ways a
// body can end: a value, a CommandError, another exception, a thrown non-exception and a kept
// Reply. Both call helpers send commands through the router, as a page's call would go.
class PluginCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    Plugin p;
    p.name = "demo";
    p.add(
        "echo", Kind::Main,
        [](std::string text, std::optional<std::uint64_t> times, std::optional<std::vector<std::string>> tags) {
          // An optional that did not arrive is echoed as null, so the expected JSON can tell "not
          // given" from a value.
          return Json{{"text", text}, {"times", times ? Json(*times) : Json()}, {"tags", tags ? Json(*tags) : Json()}};
        },
        {"text", "times", "tags"});
    // The thread id is taken here, on the test's own thread; the body compares it with the thread
    // it is run on.
    p.add("where", Kind::Task, [main = std::this_thread::get_id()] {
      return std::string(std::this_thread::get_id() == main ? "main" : "elsewhere");
    });
    p.add("fail", Kind::Main, []() -> Json { throw CommandError("Refused."); });
    p.add("fail_later", Kind::Task, []() -> Json { throw std::runtime_error("disk on fire"); });
    // An int carries no message to pass on, which is why the expected answer for it is a fixed
    // text.
    p.add("crash", Kind::Pool, []() -> Json { throw 7; });
    p.add(
        "ask", Kind::Main, [this](App&, std::string question, Reply reply) {
          // The body returns without answering. Moving the Reply into the fixture keeps it alive
          // until the test calls it.
          asked = question;
          pending = std::move(reply);
        },
        {"question"});
    router.add(std::move(p));
    for (const char* c : {"echo", "where", "fail", "fail_later", "crash", "ask"}) {
      router.grant(std::string("plugin:demo|") + c);
    }
  }

  // Dispatches and says whether the answer came before dispatch returned.
  std::pair<Answer, bool> call(std::string_view command, Payload payload) {
    // The flag is read after dispatch but before the main loop is run, so it is true only when the
    // reply came during dispatch itself.
    std::optional<Answer> a;
    router.dispatch(app, exec, "plugin:demo|" + std::string(command), payload, [&](Answer x) { a = std::move(x); });
    const bool at_once = a.has_value();
    exec.run_main_until([&] { return a.has_value(); });
    // The placeholder text makes a command that gave no answer fail its comparison, where reading
    // an empty optional would be an error.
    return {a.value_or(Answer::failure("<no answer>")), at_once};
  }
  Answer call(std::string_view command, Json args = Json::object()) {
    return call(command, Payload::json(std::move(args))).first;
  }

  TestApp app;
  TestExecutor exec;
  PluginRouter router;
  std::string asked;
  Reply pending;
};

TEST_F(PluginCommands, DecodeWithTheCommandTablesMessages) {
  const std::string cmd = "plugin:demo|echo";
  struct Case {
    const char* label;
    Json args;
    Answer expected;
  };
  const Case cases[] = {
      {"all keys", {{"text", "hi"}, {"times", 2}, {"tags", {"a"}}},
       Answer::success(Json{{"text", "hi"}, {"times", 2}, {"tags", {"a"}}})},
      {"optionals absent or null, unknown keys ignored", {{"text", "hi"}, {"times", nullptr}, {"other", 1}},
       Answer::success(Json{{"text", "hi"}, {"times", nullptr}, {"tags", nullptr}})},
      {"missing key", {{"times", 2}},
       Answer::failure(invalid("text", cmd, "command plugin:demo|echo missing required key text"))},
      {"wrong type", {{"text", "hi"}, {"times", -1}},
       Answer::failure(invalid("times", cmd, "expected a non-negative whole number, found the integer -1"))},
      {"first bad key decides", {{"text", 1}, {"times", "x"}},
       Answer::failure(invalid("text", cmd, "expected a string, found the integer 1"))},
      {"array element", {{"text", "hi"}, {"tags", {"a", false}}},
       Answer::failure(invalid("tags", cmd, "expected a string in the array, found the boolean false"))},
  };
  for (const auto& c : cases) EXPECT_EQ(call("echo", c.args), c.expected) << c.label;
  // A bytes payload has no keys to look up, so the refusal names the first declared key, text.
  EXPECT_EQ(call("echo", Payload::bytes({1})).first,
            Answer::failure(invalid("text", cmd,
                                    "command plugin:demo|echo expected a value for key text but the IPC call used "
                                    "a bytes payload")));
}

TEST_F(PluginCommands, RunWhereTheirKindSaysAndAnswerOnTheMainThread) {
  auto [where, at_once] = call("where", Payload::json(Json::object()));
  EXPECT_EQ(where, Answer::success("elsewhere"));
  EXPECT_FALSE(at_once) << "a task's answer is posted back, never given on the worker";
  auto [echo, echo_at_once] = call("echo", Payload::json({{"text", "x"}}));
  EXPECT_TRUE(echo.ok);
  EXPECT_TRUE(echo_at_once) << "a main command answers before dispatch returns";
}

TEST_F(PluginCommands, AFailureAnswersWithItsOwnMessage) {
  EXPECT_EQ(call("fail"), Answer::failure("Refused."));
  // No "Command … failed" wrapping for plugins: their messages pass as they are.
  EXPECT_EQ(call("fail_later"), Answer::failure("disk on fire"));
  EXPECT_EQ(call("crash"), Answer::failure("Background worker crashed"));
}

TEST_F(PluginCommands, ABodyWithAReplyAnswersWhenItIsReady) {
  std::optional<Answer> a;
  router.dispatch(app, exec, "plugin:demo|ask", Payload::json({{"question", "Save?"}}), [&](Answer x) { a = x; });
  EXPECT_EQ(asked, "Save?");
  EXPECT_FALSE(a.has_value());
  // No main loop is run between this call and the check, so the kept Reply must hand its answer
  // over directly.
  pending(Answer::success(true));
  EXPECT_EQ(a, Answer::success(true));
}

TEST(Plugin, WiringFaultsAreRefusedAtRegistration) {
  Plugin unnamed;
  // The name is still empty here; it has to be set before add, as SetUp does.
  EXPECT_THROW(unnamed.add("x", Kind::Main, [] { return 1; }), std::logic_error);
  Plugin p;
  p.name = "demo";
  p.add("x", Kind::Main, [] { return 1; });
  EXPECT_THROW(p.add("x", Kind::Main, [] { return 2; }), std::logic_error) << "named twice";
  // The body takes one argument and the call lists no keys: one parameter against zero names.
  EXPECT_THROW(p.add("y", Kind::Main, [](std::string) { return 1; }), std::logic_error) << "a key short";
  EXPECT_THROW(p.add("z", Kind::Task, [](Reply) {}), std::logic_error) << "a later answer belongs on the main thread";
}

}  // namespace
}  // namespace velmor
