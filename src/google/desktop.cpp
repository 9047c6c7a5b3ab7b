#include "google/desktop.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "drive/endpoints.hpp"
#include "google/client.hpp"
#include "google/clock.hpp"
#include "google/pkce.hpp"
#include "google/tokens.hpp"
#include "platform/desktop.hpp"

namespace velmor::google {

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kSuccessPage =
    "<!doctype html><meta charset=utf-8><title>Velmor</title><body style='font-family:sans-serif;text-align:center;"
    "padding-top:3em'><h2>\u2713 Connected to Velmor</h2><p>You can close this tab and return to the app.</p>";
static_assert(kSuccessPage.size() == 211);

// A browser opens a few connections at once (the page, a favicon, a
// preconnect); past this many the oldest goes, so a flood holds no more
// descriptors than this.
constexpr std::size_t kMaxConnections = 16;
// What a reply's write, and the drain after it, may take at most.
constexpr milliseconds kReplyBound{2000};

// Each application's attempt counter: an attempt waits while the counter
// still holds its own number.
struct Attempts {
  std::atomic<std::uint64_t> counter{0};
};

const base::FileOps& ops() { return base::FileOps::real(); }

int wait_ms(Steady::duration d) {
  const auto ms = std::chrono::duration_cast<milliseconds>(d).count();
  return ms <= 0 ? 0 : static_cast<int>(ms);
}

struct Listener {
  base::UniqueFd fd;
  std::uint16_t port = 0;
};

Listener listen_on_loopback() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) throw_os_error(errno);
  Listener l{base::UniqueFd(s, ops())};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw_os_error(errno);
  }
  l.port = ntohs(addr.sin_port);
  return l;
}

struct Connection {
  base::UniqueFd fd;
  std::string head;          // what it sent so far
  Steady::time_point heard;  // when it last sent anything, or was taken
};

// Writes the whole reply, waiting for room while the peer reads; what the
// bound leaves unwritten is dropped, the outcome being decided already.
void send_all(int fd, std::string_view data) {
  const auto until = Steady::now() + kReplyBound;
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Steady::now() < until) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, wait_ms(until - Steady::now()));
    } else {
      return;
    }
  }
}

// Sends one page and closes. The rest of the browser's request is still
// unread, and closing over unread bytes resets the connection, which a
// browser may show instead of the page: so the sending side is shut and the
// reading side drained until the browser closes too, within the bound.
void reply_and_close(Connection& c, std::string_view page) {
  const int fd = c.fd.get();
  send_all(fd, page_reply(page));
  ::shutdown(fd, SHUT_WR);
  const auto until = Steady::now() + kReplyBound;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || Steady::now() >= until) break;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, wait_ms(until - Steady::now()));
  }
  c.fd.reset();
}

enum class Read { Waiting, Line, Gone };

// Takes what the connection has sent; Line once its first line is whole.
Read read_some(Connection& c, Steady::time_point now) {
  char buf[2048];
  for (;;) {
    const std::size_t room = kLineLimit - c.head.size();
    const ssize_t n = ::recv(c.fd.get(), buf, std::min(sizeof buf, room), 0);
    if (n > 0) {
      c.heard = now;
      const std::size_t before = c.head.size();
      c.head.append(buf, static_cast<std::size_t>(n));
      if (c.head.find('\n', before) != std::string::npos) return Read::Line;
      if (c.head.size() >= kLineLimit) return Read::Gone;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return Read::Waiting;
    } else {
      return Read::Gone;
    }
  }
}

// What one request line means for the attempt.
struct Verdict {
  enum class Kind { Next, Code, End } kind = Kind::Next;
  std::string text;                 // the code, or why the attempt ends
  std::optional<std::string> page;  // the page an ending sends
};

Verdict judge(std::string_view line, const std::string& state) {
  if (!base::is_valid_utf8(line)) return {};
  // The request target: the line's second word.
  const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v'; };
  std::size_t at = 0;
  while (at < line.size() && blank(line[at])) ++at;
  while (at < line.size() && !blank(line[at])) ++at;
  while (at < line.size() && blank(line[at])) ++at;
  std::size_t end = at;
  while (end < line.size() && !blank(line[end])) ++end;
  if (at == end) return {};
  const auto query = parse_redirect_query(line.substr(at, end - at));
  const auto error = query.find("error");
  const auto code = query.find("code");
  const auto given = query.find("state");
  // An answer that names no attempt could come from any page or program on
  // this machine: it neither finishes nor ends the wait. Nor does one that
  // carries neither a code nor an error, whatever state it names.
  if (given == query.end() || (error == query.end() && code == query.end())) return {};
  if (given->second != state) return {Verdict::Kind::End, std::string(kStateMismatch), std::nullopt};
  if (error != query.end()) {
    std::string message = login_failed(error->second);
    std::string page = error_page(message);
    return {Verdict::Kind::End, std::move(message), std::move(page)};
  }
  if (code != query.end()) return {Verdict::Kind::Code, code->second, std::nullopt};
  return {};
}

struct Answer {
  std::string code;
  Connection browser;
};

// Accepts every connection waiting.
void accept_waiting(const Listener& listener, std::vector<Connection>& open, Steady::time_point now) {
  for (;;) {
    const int s = ::accept4(listener.fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s >= 0) {
      if (open.size() >= kMaxConnections) open.erase(open.begin());
      open.push_back(Connection{base::UniqueFd(s, ops()), {}, now});
      continue;
    }
    switch (errno) {
      case EINTR:
      case ECONNABORTED:
      // Errors of the new connection's network that accept(2) passes on.
      case ENETDOWN:
      case EPROTO:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case EOPNOTSUPP:
      case ENETUNREACH:
        continue;
      case EAGAIN:
        return;
      default:
        throw_os_error(errno);
    }
  }
}

Answer wait_for_code(const Listener& listener, const std::string& state, std::uint64_t mine,
                     const Attempts& attempts, const Clock& clock, Steady::time_point deadline) {
  std::vector<Connection> open;
  for (;;) {
    Steady::time_point now = clock.monotonic();
    if (now > deadline) throw CommandError(std::string(kTimedOut));
    if (attempts.counter.load() != mine) throw CommandError(std::string(kCancelled));
    std::erase_if(open, [&](const Connection& c) { return now - c.heard >= kSilence; });

    std::vector<pollfd> fds;
    fds.push_back({listener.fd.get(), POLLIN, 0});
    for (const auto& c : open) fds.push_back({c.fd.get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), static_cast<int>(kTick.count())) < 0 && errno != EINTR) throw_os_error(errno);

    now = clock.monotonic();
    if (fds[0].revents != 0) accept_waiting(listener, open, now);
    for (std::size_t i = 0; i < open.size();) {
      Connection& c = open[i];
      const Read r = read_some(c, now);
      if (r == Read::Waiting) {
        ++i;
        continue;
      }
      if (r == Read::Line) {
        Verdict v = judge(std::string_view(c.head).substr(0, c.head.find('\n') + 1), state);
        if (v.kind == Verdict::Kind::Code) return Answer{std::move(v.text), std::move(c)};
        if (v.kind == Verdict::Kind::End) {
          if (v.page) reply_and_close(c, *v.page);
          throw CommandError(v.text);
        }
      }
      // Nothing usable: closed without a reply, and the wait goes on.
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

}  // namespace

std::string_view success_page() { return kSuccessPage; }

std::string error_page(std::string_view message) {
  std::string page = "<!doctype html><meta charset=utf-8><body><p>";
  for (char ch : message) {
    switch (ch) {
      case '&': page += "&amp;"; break;
      case '<': page += "&lt;"; break;
      case '>': page += "&gt;"; break;
      case '"': page += "&quot;"; break;
      case '\'': page += "&#39;"; break;
      default: page += ch;
    }
  }
  return page + "</p>";
}

std::string page_reply(std::string_view page) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(page);
}

void connect_blocking(App& app) {
  const ClientValues client = client_values(app);
  if (client.desktop_client_id.empty()) throw CommandError(std::string(kNotConfigured));
  Attempts& attempts = app.state<Attempts>();
  const std::uint64_t mine = ++attempts.counter;
  const drive::GoogleEndpoints endpoints = drive::google_endpoints(app);
  const Pkce pkce = Pkce::make();
  Listener listener = listen_on_loopback();
  const std::string redirect = "http://127.0.0.1:" + std::to_string(listener.port);
  app.state<platform::Desktop>().open_uri(
      auth_url(endpoints.authorization, client.desktop_client_id, pkce.challenge, pkce.state, redirect));

  const Clock& clock = app.state<Clock>();
  Answer answer = wait_for_code(listener, pkce.state, mine, attempts, clock, clock.monotonic() + kSignInDeadline);
  // One use: nothing else reaches this attempt from here on.
  listener.fd.reset();
  try {
    const TokenSet tokens = form_post(endpoints,
                                      {{"grant_type", "authorization_code"},
                                       {"code", answer.code},
                                       {"redirect_uri", redirect},
                                       {"client_id", client.desktop_client_id},
                                       {"client_secret", client.client_secret},
                                       {"code_verifier", pkce.verifier}},
                                      clock.now_ms());
    if (tokens.refresh_token.empty()) throw CommandError(std::string(kNoRefreshToken));
    save_tokens(app, tokens);
  } catch (const CommandError& e) {
    reply_and_close(answer.browser, error_page(e.what()));
    throw;
  }
  reply_and_close(answer.browser, success_page());
}

void cancel_connect(App& app) { ++app.state<Attempts>().counter; }

}  // namespace velmor::google
