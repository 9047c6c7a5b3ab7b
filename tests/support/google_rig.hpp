#pragma once
// A window-less application signed in against the fake Google server: the
// fake's endpoints, a keyring in memory (or one given), clocks that move only
// when a test moves them, and a browser that does only what the test makes
// it do. Shared by the sign-in suites and the real keyring's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "drive/endpoints.hpp"
#include "google/clock.hpp"
#include "google/desktop.hpp"
#include "google/pkce.hpp"
#include "google/tokens.hpp"
#include "platform/credential_store.hpp"
#include "platform/desktop.hpp"
#include "support/fake_google/fake_google.hpp"
#include "support/test_app.hpp"

namespace velmor::testing {

// A wait that only ends a test gone wrong; nothing is timed by it.
inline constexpr std::chrono::seconds kPatience{30};

// What a call threw, none when it returned.
inline std::optional<std::string> failure_of(const std::function<void()>& f) {
  try {
    f();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

// The addresses the program asked the desktop to open, in order.
class FakeBrowser {
 public:
  void open(const std::string& uri) {
    {
      std::lock_guard lock(mu_);
      opened_.push_back(uri);
    }
    cv_.notify_all();
  }
  // The n-th address opened (from 1), once it is.
  std::string nth(std::size_t n) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kPatience, [&] { return opened_.size() >= n; })) {
      throw std::runtime_error("the browser was never opened");
    }
    return opened_[n - 1];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> opened_;
};

// Where the consent page sent the browser back to.
struct Landing {
  std::uint16_t port = 0;
  std::string target;  // "/?state=...&code=...&scope=..."
  std::string state;
  std::string code;
};

// A connection to the listener that has sent nothing (yet).
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const int one = 1;
    if (connected_) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Everything the listener sends until it closes the connection.
  std::string reply() {
    std::string out;
    char buf[4096];
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;  // closed, or reset without a reply
      out.append(buf, static_cast<std::size_t>(n));
    }
    throw std::runtime_error("the listener never closed the connection");
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// One request on a connection of its own, sent in the pieces given; the
// reply, empty when the listener closed without one.
inline std::string request(std::uint16_t port, const std::vector<std::string>& pieces) {
  RawConnection c(port);
  if (!c.connected()) throw std::runtime_error("the listener is not there");
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // A pause, so the listener meets the line in two reads.
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.send(pieces[i]);
  }
  return c.reply();
}

inline std::string get_line(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

inline bool listening(std::uint16_t port) { return RawConnection(port).connected(); }

class GoogleRig {
 public:
  explicit GoogleRig(std::shared_ptr<platform::CredentialStore> store = nullptr) {
    app.state<platform::Credentials>().store = store ? std::move(store) : keyring;
    drive::set_google_endpoints(app, google.endpoints());
    auto& clock = app.state<google::Clock>();
    clock.now_ms = [this] { return now_ms.load(); };
    clock.monotonic = [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(mono_ns.load())); };
    app.state<platform::Desktop>().open_uri = [this](const std::string& uri) { browser.open(uri); };
  }

  // The wall clock's and the monotonic clock's readings.
  std::atomic<std::uint64_t> now_ms{1714000000000};
  std::atomic<std::int64_t> mono_ns{1'000'000'000'000};
  void advance_monotonic(std::chrono::nanoseconds d) { mono_ns += d.count(); }

  fake::FakeGoogle google;
  TempDir home;
  TestApp app{AppPaths{"app.velmor.Velmor", home / "data", home / "config", home / "cache", {}, {}}};
  std::shared_ptr<platform::MemoryCredentialStore> keyring = std::make_shared<platform::MemoryCredentialStore>();
  FakeBrowser browser;

  // One desktop attempt on a thread of its own: its failure, none for
  // success.
  std::future<std::optional<std::string>> start_connect() {
    return std::async(std::launch::async, [this]() -> std::optional<std::string> {
      try {
        google::connect_blocking(app);
        return std::nullopt;
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    });
  }

  // Asks the fake's consent page what the n-th opened address gets back.
  Landing consent(std::size_t n = 1) {
    const std::string url = browser.nth(n);
    const std::string base = google.base();
    if (!url.starts_with(base)) throw std::runtime_error("the browser was sent elsewhere: " + url);
    httplib::Client client(base);
    const auto res = client.Get(url.substr(base.size()));
    if (!res || res->status != 302) throw std::runtime_error("the consent page did not send the browser back");
    const std::string location = res->get_header_value("Location");
    const std::string prefix = "http://127.0.0.1:";
    if (!location.starts_with(prefix)) throw std::runtime_error("sent back to " + location);
    Landing l;
    std::size_t end = location.find_first_of("/?", prefix.size());
    l.port = static_cast<std::uint16_t>(std::stoi(location.substr(prefix.size(), end - prefix.size())));
    l.target = location.substr(end);
    if (l.target.starts_with("?")) l.target = "/" + l.target;
    const auto q = google::parse_redirect_query(l.target);
    l.state = q.count("state") ? q.at("state") : "";
    l.code = q.count("code") ? q.at("code") : "";
    return l;
  }

  void store(const google::TokenSet& tokens) {
    app.state<platform::Credentials>().store->store(google::token_item(), "test", google::encode_tokens(tokens));
  }
  // The stored item's text.
  std::optional<std::string> stored() { return app.state<platform::Credentials>().store->read(google::token_item()); }
};

}  // namespace velmor::testing
