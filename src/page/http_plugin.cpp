/*
 * Keeps the page's HTTP exchanges in one mutex-guarded state, under a number that ties the
 * separate commands together. A request waits in one map until its worker has finished with it;
 * the body of the answer then waits in a second map under the same number until it is read or
 * dropped. Commands run on the main thread and the exchange on the blocking pool, so the two share
 * that state and a cancel flag, and the reply is posted back to the main thread. The decoders turn
 * the page's JSON into header lists and body bytes.
 */
#include "page/http_plugin.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "base/base64.hpp"
#include "shell/args.hpp"
#include "base/error.hpp"
#include "page/grants.hpp"

namespace velmor {

namespace page {
// The bytes of a request's body.
struct RequestBody {
  // A type of its own, so that the base64 decoder below is chosen for it instead of the one for
  // plain strings.
  std::string bytes;
};
}  // namespace page

// Request headers as the page sends them: [[name, value], ...], so repeated
// names and their order survive.
template <>
struct ArgDecoder<page::HeaderList> {
  static constexpr std::string_view json_type = "array";
  static page::HeaderList decode(const Json& v) {
    if (!v.is_array()) type_mismatch(v, "an array of [name, value] pairs");
    page::HeaderList out;
    for (const auto& pair : v) {
      // The size is tested before the elements are read, so a short array is refused and not
      // indexed past its end. One bad pair refuses the whole list; an empty list is fine.
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        type_mismatch(pair, "a [name, value] pair of strings");
      }
      out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return out;
  }
};

// A request body as the page sends it: base64 text of the bytes.
template <>
struct ArgDecoder<page::RequestBody> {
  static constexpr std::string_view json_type = "string";
  static page::RequestBody decode(const Json& v) {
    if (!v.is_string()) type_mismatch(v, "a string");
    // A failure of the base64 decoder is rethrown as a type mismatch, the same kind of error as a
    // value of the wrong JSON type.
    try {
      auto bytes = base::base64_decode(v.get<std::string>());
      return {std::string(bytes.begin(), bytes.end())};
    } catch (const std::exception&) {
      throw TypeMismatch("expected base64 text");
    }
  }
};

namespace page {

namespace {

struct Fetch {
  HttpRequest request;
  // Shared with the worker, which reads it during the exchange without taking the lock or touching
  // the map entry.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  bool sent = false;
};

// The page's fetches in flight and the bodies it has not read yet.
struct HttpFetches {
  // Guards the three members below, which main-thread commands and pool workers both change.
  std::mutex mu;
  std::uint64_t next = 1;
  std::map<std::uint64_t, Fetch> fetches;
  // Filled only by a successful exchange; an entry stays until it is read or one of the two cancel
  // commands drops it.
  std::map<std::uint64_t, std::string> bodies;
};

std::string unknown_request(std::uint64_t rid) {
  return "The request " + std::to_string(rid) + " is not known.";
}

// Pairs in an array, since an object keyed by name would merge repeated headers such as two
// Set-Cookie lines.
Json headers_json(const HeaderList& headers) {
  Json out = Json::array();
  for (const auto& [name, value] : headers) out.push_back(Json::array({name, value}));
  return out;
}

}  // namespace

// `executor_of` is called at each send, not while the plugin is being built.
Plugin http_plugin(ExecutorOf executor_of, HttpLimits limits) {
  Plugin p;
  p.name = "http";

  p.add(
      "fetch", Kind::Main,
      [](App& app, std::string url, std::optional<std::string> method, std::optional<HeaderList> headers,
         std::optional<RequestBody> data, std::optional<std::uint64_t> connect_timeout,
         std::optional<std::uint64_t> max_redirections, std::optional<std::uint64_t> timeout,
         std::optional<std::uint64_t> max_bytes, std::optional<bool> public_only) {
        // Refused before anything is kept: an address outside the scope never
        // becomes a request.
        if (!http_scope().allows(url)) throw CommandError(http_scope_message(url));
        Fetch f;
        f.request.url = std::move(url);
        f.request.method = method.value_or("GET");
        f.request.headers = headers.value_or(HeaderList{});
        if (data) f.request.body = std::move(data->bytes);
        if (connect_timeout) {
          // The cap comes before the signed cast, so a huge value cannot turn negative: 5000000
          // becomes 3600000 ms, one hour.
          f.request.connect_timeout =
              std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*connect_timeout, 3600000)));
        }
        if (timeout) {
          f.request.total_timeout =
              std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*timeout, 3600000)));
        }
        if (max_bytes) f.request.max_body = static_cast<std::size_t>(*max_bytes);
        // Only ever switched on: a page cannot make a request less careful.
        f.request.public_only = public_only.value_or(false);
        // Absent keeps the default of 10, 0 stays 0, and 50 becomes 20.
        if (max_redirections) f.request.max_redirects = static_cast<int>(std::min<std::uint64_t>(*max_redirections, 20));
        auto& state = app.state<HttpFetches>();
        std::lock_guard lock(state.mu);
        std::uint64_t rid = state.next++;
        state.fetches.emplace(rid, std::move(f));
        return rid;
      },
      {"url", "method", "headers", "data", "connectTimeout", "maxRedirections", "timeout", "maxBytes", "publicOnly"});

  // Marked as sent here, on the main thread, so a cancel that follows finds
  // the exchange running; the exchange itself waits on the blocking pool.
  p.add(
      "fetch_send", Kind::Main,
      [executor_of, limits](App& app, std::uint64_t rid, Reply resolve) {
        auto& state = app.state<HttpFetches>();
        HttpRequest request;
        std::shared_ptr<std::atomic<bool>> cancelled;
        {
          std::lock_guard lock(state.mu);
          auto it = state.fetches.find(rid);
          // A second send of the same number is refused like an unknown one, so a request is
          // performed at most once.
          if (it == state.fetches.end() || it->second.sent) throw CommandError(unknown_request(rid));
          it->second.sent = true;
          // Copied, not moved or referenced: the entry stays in the map so that a cancel can find
          // its flag, while the worker uses its own copy outside the lock.
          request = it->second.request;
          cancelled = it->second.cancelled;
        }
        Executor& exec = executor_of(app);
        // `app` and `exec` are captured by reference, so both must outlive the exchange.
        exec.spawn_blocking([&app, &exec, rid, request = std::move(request), cancelled, limits, resolve] {
          Answer answer;
          auto& state = app.state<HttpFetches>();
          try {
            HttpResponse r = http_perform(request, *cancelled, limits);
            Json head = {{"status", r.status}, {"statusText", r.status_text}, {"url", r.url},
                         {"headers", headers_json(r.headers)}, {"rid", rid}};
            // The body is stored before the answer is posted, so a page that has received the head
            // can read the body at once.
            std::lock_guard lock(state.mu);
            state.bodies[rid] = std::move(r.body);
            answer = Answer::success(head);
          } catch (const std::exception& e) {
            answer = Answer::failure(e.what());
          }
          {
            // Runs after success and failure alike; from here on a cancel finds no exchange, only
            // a body if there is one.
            std::lock_guard lock(state.mu);
            state.fetches.erase(rid);
          }
          exec.post_main([resolve, answer = std::move(answer)] { resolve(answer); });
        });
      },
      {"rid"});

  p.add(
      "fetch_read_body", Kind::Main,
      [](App& app, std::uint64_t rid) {
        auto& state = app.state<HttpFetches>();
        std::string body;
        {
          std::lock_guard lock(state.mu);
          auto it = state.bodies.find(rid);
          if (it == state.bodies.end()) throw CommandError(unknown_request(rid));
          // Moved out under the lock and encoded after it is released, so a large body does not
          // hold up the workers. A second read finds nothing and throws.
          body = std::move(it->second);
          state.bodies.erase(it);
        }
        return base::base64_encode(std::string_view(body));
      },
      {"rid"});

  p.add(
      "fetch_cancel", Kind::Main,
      [](App& app, std::uint64_t rid) {
        auto& state = app.state<HttpFetches>();
        std::lock_guard lock(state.mu);
        auto it = state.fetches.find(rid);
        if (it != state.fetches.end()) {
          // A sent entry only gets its flag set; the worker removes it when the exchange ends.
          it->second.cancelled->store(true);
          // Never sent: nothing will ever take it out again.
          if (!it->second.sent) state.fetches.erase(it);
        }
        // Covers a cancel that comes after the exchange finished. An unknown number is no error.
        state.bodies.erase(rid);
      },
      {"rid"});

  p.add(
      "fetch_cancel_body", Kind::Main,
      [](App& app, std::uint64_t rid) {
        auto& state = app.state<HttpFetches>();
        std::lock_guard lock(state.mu);
        state.bodies.erase(rid);
      },
      {"rid"});
  return p;
}

}  // namespace page
}  // namespace velmor
