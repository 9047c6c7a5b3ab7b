// The page's HTTP plugin against a real server on the loopback address:
// what passes, what is refused before anything is sent, redirects, time and
// size limits, cancelling, and the one-time body.
#include <httplib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "page/grants.hpp"
#include "page/http_client.hpp"
#include "page/http_plugin.hpp"
#include "support/test_app.hpp"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;
using testing::TestExecutor;

// Starts an httplib server on a loopback port and sends the page's HTTP commands at it through a
// router. A request takes several calls: fetch checks the arguments and returns a request number,
// fetch_send runs the exchange and returns the head, and fetch_read_body hands over the body;
// fetch_cancel ends a request early. The derived fixtures keep the same server and add routers
// with other limits. Atomic flags and a counter let the tests see what the server's threads are
// doing. Two tests near the end check the address ranges and the merging of limits without a
// server.
class HttpPlugin : public ::testing::Test {
 protected:
  // Routes are set before the server listens, and the plugin is added only once it is running, so
  // a test's first request cannot arrive too early.
  void SetUp() override {
    server.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      // Sends the request's own header back, so a test can see that it really reached the server.
      res.set_header("X-Echo", req.get_header_value("X-Asked"));
      res.set_content("hello from the server", "text/plain");
    });
    server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " " + req.get_header_value("Content-Type") + " " + req.body, "text/plain");
    });
    server.Get("/bytes", [](const httplib::Request&, httplib::Response& res) {
      // The length 7 is needed because the first byte is zero; without it the body would be empty.
      res.set_content(std::string("\x00\x01\xff\x80png", 7), "image/png");
    });
    server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'x'), "text/plain");
    });
    server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      slow_running = true;
      // 50 waits of 100 ms make 5 s. Checking the flag on each round lets teardown end the handler
      // without waiting that long.
      for (int i = 0; i < 50 && !stopping; ++i) std::this_thread::sleep_for(100ms);
      slow_running = false;
      res.set_content("late", "text/plain");
    });
    server.Get("/to-hello", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    server.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/passwd");
    });
    server.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("ftp://127.0.0.1/secret");
    });
    // A picture-sized answer over the picture limit, and one that trickles
    // in byte by byte so only the exchange's whole time can stop it.
    server.Get("/thirty-mb", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(30u * 1024u * 1024u, 'p'), "image/png");
    });
    server.Get("/drip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("image/png", [this](size_t, httplib::DataSink& sink) {
        // Returning false ends the stream. Nothing else does, so without this check the handler
        // would still be sending when the server is stopped.
        if (stopping) return false;
        sink.write("x", 1);
        std::this_thread::sleep_for(50ms);
        return true;
      });
    });
    server.Get("/no-content", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.Get("/picture", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("\x89PNG\r\n\x1a\n", 8), "image/png");
    });
    server.Get("/to-picture", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/picture"); });
    // Every request line that reached the server, whatever its route.
    server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++requests_seen;
      // Unhandled passes the request on to its route; the handler only counts.
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Binding is separate from listening so that the port is known before the thread starts and
    // url() can use it.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server.listen_after_bind(); });
    // stop() before the loop runs would be lost and leave it listening.
    ASSERT_TRUE(testing::eventually([&] { return server.is_running(); })) << "the test server never started listening";

    page::HttpLimits limits;
    limits.total_timeout = 1500ms;  // well below the slow answer's 5 s
    // The 4096 bytes of /big are four times this limit.
    limits.max_body = 1024;
    router.add(page::http_plugin([this](App&) -> Executor& { return exec; }, limits));
    page::grant_page_commands(router);
  }

  // The flag goes first so that the slow and dripping handlers finish, then the server stops, and
  // only then can the thread be joined. A thread that is still joinable when destroyed would end
  // the whole test program.
  void TearDown() override {
    stopping = true;
    server.stop();
    thread.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  Answer call(std::string_view command, Json args) {
    std::optional<Answer> a;
    std::string name = "plugin:http|" + std::string(command);
    router.dispatch(app, exec, name, Payload::json(std::move(args)), [&](Answer x) { a = std::move(x); });
    exec.run_main_until([&] { return a.has_value(); });
    return a.value_or(Answer::failure("<no answer>"));
  }

  // fetch + fetch_send; the head's JSON, or the failure.
  Answer send(Json args, std::uint64_t* rid_out = nullptr) {
    Answer made = call("fetch", std::move(args));
    if (!made.ok) return made;
    auto rid = Json::parse(made.text).get<std::uint64_t>();
    if (rid_out) *rid_out = rid;
    return call("fetch_send", {{"rid", rid}});
  }

  // The body travels as base64 inside a JSON string, so zero and non-text bytes survive. Reading
  // uses the request up, so this works once for each number.
  std::string body(std::uint64_t rid) {
    Answer a = call("fetch_read_body", {{"rid", rid}});
    EXPECT_TRUE(a.ok) << a.text;
    auto bytes = base::base64_decode(Json::parse(a.text).get<std::string>());
    return std::string(bytes.begin(), bytes.end());
  }

  httplib::Server server;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<bool> slow_running{false};
  // Counts on the server's threads while the test reads it, hence atomic.
  std::atomic<int> requests_seen{0};
  int port = 0;
  TestApp app;
  TestExecutor exec;
  PluginRouter router;
};

TEST_F(HttpPlugin, FetchReturnsStatusHeadersAndBodyOnce) {
  std::uint64_t rid = 0;
  // The inner Json::array is needed: a plain {{"X-Asked", "tea"}} would become an object, and
  // headers must be a list of pairs.
  Answer head = send({{"url", url("/hello")}, {"headers", Json::array({Json::array({"X-Asked", "tea"})})}}, &rid);
  ASSERT_TRUE(head.ok) << head.text;
  Json h = Json::parse(head.text);
  EXPECT_EQ(h["status"], 201);
  EXPECT_EQ(h["statusText"], "Created");
  EXPECT_EQ(h["url"], url("/hello"));
  bool echoed = false;
  // The server adds headers of its own, so the pair is searched for instead of being expected at a
  // fixed place.
  for (const auto& pair : h["headers"]) echoed |= pair[0] == "X-Echo" && pair[1] == "tea";
  EXPECT_TRUE(echoed) << h["headers"].dump();
  EXPECT_EQ(body(rid), "hello from the server");
  // The body is handed over once.
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid}}),
            Answer::failure("The request " + std::to_string(rid) + " is not known."));
}

TEST_F(HttpPlugin, SendsMethodAndBodyAndKeepsBinaryBytes) {
  std::uint64_t rid = 0;
  ASSERT_TRUE(send({{"url", url("/echo")},
                    {"method", "POST"},
                    {"headers", Json::array({Json::array({"Content-Type", "text/plain"})})},
                    {"data", base::base64_encode(std::string_view("a=1&b=2"))}},
                   &rid)
                  .ok);
  // The one line shows that the method, the header and the decoded data all arrived as sent.
  EXPECT_EQ(body(rid), "POST text/plain a=1&b=2");

  ASSERT_TRUE(send({{"url", url("/bytes")}}, &rid).ok);
  EXPECT_EQ(body(rid), std::string("\x00\x01\xff\x80png", 7));

  Answer none = send({{"url", url("/no-content")}}, &rid);
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(Json::parse(none.text)["status"], 204);
  // An answer without a body still has to be readable, as an empty string and not as a failure.
  EXPECT_EQ(body(rid), "");
}

TEST_F(HttpPlugin, AddressesOutsideHttpAndHttpsAreRefusedBeforeAnythingIsKept) {
  for (std::string bad : {"file:///etc/passwd", "ftp://127.0.0.1/x", "FILE:///etc/hosts", "data:,x",
                          "javascript:1", "velmor-app://localhost/index.html", "http:/127.0.0.1/"}) {
    SCOPED_TRACE(bad);
    // The message repeats the address as the page wrote it, so "FILE:" keeps its capitals.
    EXPECT_EQ(call("fetch", {{"url", bad}}), Answer::failure(page::http_scope_message(bad)));
  }
  // No request number was handed out for any of them.
  EXPECT_EQ(call("fetch_send", {{"rid", 1}}), Answer::failure("The request 1 is not known."));
}

// After a followed redirect the head names the final address. When a redirect is refused, the
// message names the address first asked for, not the target.
TEST_F(HttpPlugin, RedirectsStayOnHttpAndHttps) {
  std::uint64_t rid = 0;
  Answer followed = send({{"url", url("/to-hello")}}, &rid);
  ASSERT_TRUE(followed.ok) << followed.text;
  EXPECT_EQ(Json::parse(followed.text)["url"], url("/hello"));
  EXPECT_EQ(body(rid), "hello from the server");

  for (std::string path : {"/to-file", "/to-ftp"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(send({{"url", url(path)}}),
              Answer::failure("The request to " + url(path) +
                              " was redirected to an address that is not http:// or https://."));
  }

  // With redirects turned off the page gets the redirect itself.
  Answer own = send({{"url", url("/to-file")}, {"maxRedirections", 0}}, &rid);
  ASSERT_TRUE(own.ok) << own.text;
  EXPECT_EQ(Json::parse(own.text)["status"], 302);
}

// The slow route needs 5 s against a limit of 1.5 s. A line break in a header value would start a
// second header line, and one in the method would end the request line early, so both requests are
// refused as a whole.
TEST_F(HttpPlugin, TimeSizeAndHeaderLimits) {
  EXPECT_EQ(send({{"url", url("/slow")}}), Answer::failure("The request to " + url("/slow") + " timed out."));
  EXPECT_EQ(send({{"url", url("/big")}}),
            Answer::failure("The answer from " + url("/big") + " is larger than 1024 bytes."));
  EXPECT_EQ(send({{"url", url("/hello")}, {"headers", Json::array({Json::array({"X-A", "1\r\nX-B: 2"})})}}),
            Answer::failure("The request header \"X-A\" is not valid."));
  EXPECT_EQ(send({{"url", url("/hello")}, {"method", "GET /other HTTP/1.1\r\n"}}),
            Answer::failure("The request method is not valid."));
  // A port nobody listens on fails with curl's own reason.
  Answer refused = send({{"url", "http://127.0.0.1:1/"}});
  ASSERT_FALSE(refused.ok);
  // Only the beginning is compared, since the reason after it depends on the system.
  EXPECT_TRUE(refused.text.starts_with("The request to http://127.0.0.1:1/ failed: ")) << refused.text;
}

// The page lowers the limits for one request (a picture: 25 MB, 30 s); it can
// never raise them past the plugin's own.
class HttpPictureLimits : public HttpPlugin {
 protected:
  // The base must run first: it starts the server that the second router's requests go to.
  void SetUp() override {
    HttpPlugin::SetUp();
    page::HttpLimits limits;  // the plugin's own defaults, not the small test ones
    wide.add(page::http_plugin([this](App&) -> Executor& { return exec; }, limits));
    page::grant_page_commands(wide);
  }
  // Does the same as send() but on the wide router, because call() is bound to the fixture's own
  // router.
  Answer wide_send(Json args, std::uint64_t* rid_out = nullptr) {
    auto call_wide = [&](std::string_view command, Json a) {
      std::optional<Answer> out;
      wide.dispatch(app, exec, "plugin:http|" + std::string(command), Payload::json(std::move(a)),
                    [&](Answer x) { out = std::move(x); });
      exec.run_main_until([&] { return out.has_value(); });
      return out.value_or(Answer::failure("<no answer>"));
    };
    Answer made = call_wide("fetch", std::move(args));
    if (!made.ok) return made;
    auto rid = Json::parse(made.text).get<std::uint64_t>();
    if (rid_out) *rid_out = rid;
    return call_wide("fetch_send", {{"rid", rid}});
  }
  PluginRouter wide;
};

TEST_F(HttpPictureLimits, APictureRequestLowersSizeAndTimeButNeverRaisesThem) {
  // 25 MB is 26,214,400 bytes, while the route sends 31,457,280.
  constexpr std::uint64_t picture_max = 25u * 1024u * 1024u;
  // 30 MB against a 25 MB picture limit: refused, naming the limit.
  EXPECT_EQ(wide_send({{"url", url("/thirty-mb")}, {"maxBytes", picture_max}}),
            Answer::failure("The answer from " + url("/thirty-mb") + " is larger than 25 MB."));
  // Without the picture limit the same answer fits the plugin's own.
  std::uint64_t rid = 0;
  Answer whole = wide_send({{"url", url("/thirty-mb")}}, &rid);
  ASSERT_TRUE(whole.ok) << whole.text;

  // A drip that never ends fails by the whole exchange's time, even though
  // every byte arrives well within the connect time.
  EXPECT_EQ(wide_send({{"url", url("/drip")}, {"timeout", 700}}),
            Answer::failure("The request to " + url("/drip") + " timed out."));

  // Asking for more than the plugin allows changes nothing: the small test
  // plugin keeps its 1024 bytes and its 1.5 s.
  EXPECT_EQ(send({{"url", url("/big")}, {"maxBytes", picture_max}}),
            Answer::failure("The answer from " + url("/big") + " is larger than 1024 bytes."));
  // The request asks for ten minutes. If that were accepted, the answer "late" would arrive after
  // 5 s and the call would succeed.
  EXPECT_EQ(send({{"url", url("/slow")}, {"timeout", 600000}}),
            Answer::failure("The request to " + url("/slow") + " timed out."));

  // A picture request redirected to a local file is refused like any other.
  EXPECT_EQ(wide_send({{"url", url("/to-file")}, {"maxBytes", picture_max}, {"timeout", 30000}}),
            Answer::failure("The request to " + url("/to-file") +
                            " was redirected to an address that is not http:// or https://."));
}

// Pictures for a file the user sends on: a request marked publicOnly never
// reaches this computer or a private network, however its address is written.
class HttpPublicOnly : public HttpPlugin {
 protected:
  // Builds two more routers that differ in one flag, so the same addresses can be tried with
  // loopback refused and with loopback let through.
  void SetUp() override {
    HttpPlugin::SetUp();
    page::HttpLimits limits;
    refusing.add(page::http_plugin([this](App&) -> Executor& { return exec; }, limits));
    page::grant_page_commands(refusing);
    // Set only after the refusing plugin has been built from the same limits; moved further up, it
    // would open loopback for both.
    limits.loopback_for_tests = true;
    loopback.add(page::http_plugin([this](App&) -> Executor& { return exec; }, limits));
    page::grant_page_commands(loopback);
  }
  // Adds the mark itself, so no test using this helper can forget it. The body is fetched only
  // after a successful head and is kept in last_body, because the function returns the head.
  Answer send_with(PluginRouter& router, Json args) {
    args["publicOnly"] = true;
    auto one = [&](std::string_view command, Json a) {
      std::optional<Answer> out;
      router.dispatch(app, exec, "plugin:http|" + std::string(command), Payload::json(std::move(a)),
                      [&](Answer x) { out = std::move(x); });
      exec.run_main_until([&] { return out.has_value(); });
      return out.value_or(Answer::failure("<no answer>"));
    };
    Answer made = one("fetch", std::move(args));
    if (!made.ok) return made;
    auto rid = Json::parse(made.text).get<std::uint64_t>();
    Answer head = one("fetch_send", {{"rid", rid}});
    // Takes the request number from the head, so this also checks that the head carries it.
    if (head.ok) last_body = one("fetch_read_body", {{"rid", Json::parse(head.text)["rid"]}});
    return head;
  }
  PluginRouter refusing;
  PluginRouter loopback;
  // Starts as a failure, so a test that looks at it before a body was read does not pass by
  // accident.
  Answer last_body = Answer::failure("<none>");
};

TEST_F(HttpPublicOnly, WithLoopbackAllowedForTestsAPictureAndARedirectArrive) {
  for (const char* path : {"/picture", "/to-picture"}) {
    Answer head = send_with(loopback, {{"url", url(path)}});
    ASSERT_TRUE(head.ok) << path << ": " << head.text;
    EXPECT_EQ(Json::parse(head.text)["status"], 200) << path;
    ASSERT_TRUE(last_body.ok) << last_body.text;
    // The test picture is 8 bytes long; any other size means that the body was cut or changed on
    // the way.
    EXPECT_EQ(base::base64_decode(Json::parse(last_body.text).get<std::string>()).size(), 8u) << path;
  }
  // The picture limit still holds for an allowed address.
  EXPECT_EQ(send_with(loopback, {{"url", url("/thirty-mb")}, {"maxBytes", 25u * 1024u * 1024u}}),
            Answer::failure("The answer from " + url("/thirty-mb") + " is larger than 25 MB."));
}

TEST_F(HttpPublicOnly, EveryWayOfWritingThisComputerIsRefusedBeforeARequestLine) {
  httplib::Server v6;
  v6.Get("/picture", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "image/png"); });
  v6.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
    // Shares the fixture's counter, so one number covers both servers.
    ++requests_seen;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  int v6_port = v6.bind_to_any_port("::1");
  ASSERT_GT(v6_port, 0);
  std::thread v6_thread([&] { v6.listen_after_bind(); });
  ASSERT_TRUE(testing::eventually([&] { return v6.is_running(); }));

  const std::string p = std::to_string(port);
  const std::vector<std::string> addresses = {
      "http://127.0.0.1:" + p + "/picture",  "http://localhost:" + p + "/picture",
      "http://127.1:" + p + "/picture",      "http://2130706433:" + p + "/picture",
      "http://0.0.0.0:" + p + "/picture",    "http://[::1]:" + std::to_string(v6_port) + "/picture",
      "http://127.0.0.1:" + p + "/to-picture",
  };
  for (const auto& address : addresses) {
    EXPECT_EQ(send_with(refusing, {{"url", address}}), Answer::failure(page::http_private_message(address)))
        << address;
  }
  EXPECT_EQ(requests_seen.load(), 0);
  // The same addresses without the mark are fetched as before.
  EXPECT_TRUE(send({{"url", url("/picture")}}).ok);
  // Shows that the counter does work, so the zero above means that no request arrived.
  EXPECT_EQ(requests_seen.load(), 1);
  // Both are local to this test, so the server must be stopped and its thread joined before they
  // go out of scope.
  v6.stop();
  v6_thread.join();
}

TEST(HttpPublicOnlyAddresses, PrivateAndSpecialRangesAreRefusedAndTheRestPass) {
  struct Case {
    const char* ip;
    bool refused;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"127.0.0.1", true},      {"127.255.1.2", true},    {"0.0.0.0", true},        {"10.1.2.3", true},
           {"172.16.0.1", true},     {"172.31.255.255", true}, {"172.32.0.1", false},    {"192.168.1.1", true},
           {"169.254.169.254", true}, {"100.64.0.1", true},    {"100.127.255.255", true}, {"100.128.0.1", false},
           {"224.0.0.251", true},    {"239.1.1.1", true},      {"8.8.8.8", false},       {"93.184.216.34", false},
           {"::1", true},            {"::", true},             {"fc00::1", true},        {"fd12:3456::1", true},
           {"fe80::1", true},        {"febf::1", true},        {"ff02::1", true},        {"::ffff:127.0.0.1", true},
           {"::ffff:192.168.0.1", true}, {"::ffff:8.8.8.8", false}, {"2001:4860:4860::8888", false},
           {"", true},               {"not an address", true},
       }) {
    EXPECT_EQ(page::is_non_public_address(c.ip), c.refused) << c.ip;
  }
  EXPECT_FALSE(page::is_non_public_address("127.0.0.1", true));
  EXPECT_FALSE(page::is_non_public_address("::1", true));
  EXPECT_TRUE(page::is_non_public_address("10.0.0.1", true));
}

// Each limit is merged separately. In the third row the request asks for 60 s, 600 s and 1 GB, and
// the plugin's smaller values win. In the last row zero times are ignored, but a body limit of 0
// is kept as the smaller number.
TEST(HttpEffectiveLimits, TakeTheSmallerOfEachAndIgnoreZeroTimes) {
  page::HttpLimits plugin;  // 15 s, 120 s, 100 MB
  // An empty optional means that the request did not ask for this limit, so the plugin's value
  // applies.
  struct Case {
    std::optional<std::chrono::milliseconds> connect, total;
    std::optional<std::size_t> body;
    long long want_connect, want_total;
    std::size_t want_body;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, 15000, 120000, 100u << 20},
      {5000ms, 30000ms, 25u << 20, 5000, 30000, 25u << 20},
      {60000ms, 600000ms, 1u << 30, 15000, 120000, 100u << 20},
      {0ms, 0ms, 0u, 15000, 120000, 0u},
  };
  for (const auto& c : cases) {
    page::HttpRequest r;
    r.connect_timeout = c.connect;
    r.total_timeout = c.total;
    r.max_body = c.body;
    auto got = page::effective_limits(r, plugin);
    EXPECT_EQ(got.connect_timeout.count(), c.want_connect);
    EXPECT_EQ(got.total_timeout.count(), c.want_total);
    EXPECT_EQ(got.max_body, c.want_body);
  }
}

TEST_F(HttpPlugin, CancellingStopsARunningExchange) {
  Answer made = call("fetch", {{"url", url("/slow")}});
  ASSERT_TRUE(made.ok);
  auto rid = Json::parse(made.text).get<std::uint64_t>();
  std::optional<Answer> sent;
  // Sent without call(), which would wait for the answer and leave no moment to cancel.
  router.dispatch(app, exec, "plugin:http|fetch_send", Payload::json({{"rid", rid}}), [&](Answer a) { sent = a; });
  // Waits until the handler is running, so that the cancel meets an exchange in progress and not
  // one still to be sent.
  ASSERT_TRUE(testing::eventually([&] { return slow_running.load(); })) << "the slow request never reached the server";
  EXPECT_EQ(call("fetch_cancel", {{"rid", rid}}), Answer::success(nullptr));
  // The cancel has its own answer; the interrupted send must still give one too, or the page would
  // wait for it forever.
  ASSERT_TRUE(exec.run_main_until([&] { return sent.has_value(); })) << "the cancelled exchange never answered";
  EXPECT_EQ(sent, Answer::failure(page::http_cancelled_message()));
  // The exchange stopped while the server was still working on its answer.
  EXPECT_TRUE(slow_running);
  // A request cancelled before it was sent is gone too.
  made = call("fetch", {{"url", url("/hello")}});
  // This request has a number but was not sent, so the cancel only has to drop it, and a later
  // send finds nothing under that number.
  rid = Json::parse(made.text).get<std::uint64_t>();
  EXPECT_EQ(call("fetch_cancel", {{"rid", rid}}), Answer::success(nullptr));
  EXPECT_EQ(call("fetch_send", {{"rid", rid}}),
            Answer::failure("The request " + std::to_string(rid) + " is not known."));
}

// All three mistakes are reported by fetch itself, before there is a request number to send. The
// text names the argument and the full command, and for a wrong type also what was found.
TEST_F(HttpPlugin, ArgumentsAreCheckedWithTheFrameworksMessages) {
  EXPECT_EQ(call("fetch", Json::object()),
            Answer::failure("invalid args `url` for command `plugin:http|fetch`: command plugin:http|fetch "
                            "missing required key url"));
  EXPECT_EQ(call("fetch", {{"url", url("/hello")}, {"headers", Json::object()}}),
            Answer::failure("invalid args `headers` for command `plugin:http|fetch`: expected an array of "
                            "[name, value] pairs, found an object"));
  EXPECT_EQ(call("fetch", {{"url", url("/hello")}, {"data", "***"}}),
            Answer::failure("invalid args `data` for command `plugin:http|fetch`: expected base64 text"));
}

}  // namespace
}  // namespace velmor
