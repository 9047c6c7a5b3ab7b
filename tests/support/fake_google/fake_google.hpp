#pragma once
// A stand-in for Google Drive and Google's sign-in on 127.0.0.1, for the
// tests, the benchmark and the end-to-end flows (the `fake-google` program);
// never shipped.
//
// The sign-in: a consent page that sends the browser back to the redirect
// with a code (or an error, or never), and a token endpoint that checks what
// Google checks: the code's S256 challenge against the verifier, the same
// redirect and client as the consent page saw, the client secret of the
// desktop client and none from the phone's, and the fields in the order the
// program sends them. It hands out access tokens that its Drive accepts, and
// refresh tokens it remembers.
//
// It keeps one Drive in memory and answers the routes the Drive provider
// uses with only the fields asked for, in pages, with a change counter
// behind the change cursor (a cursor it no longer keeps answers 410). Every
// request must carry an accepted bearer token, and a token can be made to
// expire after a number of requests. Every request is logged whole.
//
// Faults are scripted per route: a sequence of replies (rate limits with
// Retry-After, 5xx, anything), a reply held past the client's patience or
// broken off, with the action applied first or never, a redirect. A seeded Drive can hold what
// real ones do: two items of one name, files without a digest or a size,
// names with "/", and another app's changes at any moment. The same is
// reachable over HTTP under /__fake/ (seed, inspect, script, change).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drive/endpoints.hpp"

namespace velmor::fake {

// Accepted unless the fake is told otherwise.
inline constexpr const char* kToken = "fake-access-token";

// The routes a script can aim at.
namespace route {
inline constexpr const char* kList = "files.list";             // GET /drive/v3/files
inline constexpr const char* kGet = "files.get";               // GET /drive/v3/files/{id} (metadata)
inline constexpr const char* kMedia = "files.media";           // GET /drive/v3/files/{id}?alt=media
inline constexpr const char* kCreate = "files.create";         // POST /drive/v3/files
inline constexpr const char* kUpdate = "files.update";         // PATCH /drive/v3/files/{id}
inline constexpr const char* kDelete = "files.delete";         // DELETE /drive/v3/files/{id}
inline constexpr const char* kMultipart = "files.multipart";   // POST /upload/drive/v3/files
inline constexpr const char* kUpload = "files.upload";         // PATCH /upload/drive/v3/files/{id}
inline constexpr const char* kChanges = "changes.list";        // GET /drive/v3/changes
inline constexpr const char* kStartToken = "changes.start";    // GET /drive/v3/changes/startPageToken
inline constexpr const char* kAbout = "about.get";             // GET /drive/v3/about
inline constexpr const char* kConsent = "oauth.consent";       // GET /o/oauth2/v2/auth (no bearer)
inline constexpr const char* kTokenEndpoint = "oauth.token";   // POST /token (no bearer)
}  // namespace route

// What the consent page does with a sign-in: sends the browser back with a
// code, or with an error, or shows its page and never answers.
enum class Consent { Grant, Deny, Wait };

// The account the about resource names; a field left out is not reported.
struct User {
  std::optional<std::string> email;
  std::optional<std::string> name;
};
inline constexpr const char* kUserEmail = "fake.user@example.com";
inline constexpr const char* kUserName = "Fake User";

struct Item {
  std::string id;
  std::string name;
  std::string mime_type;
  std::vector<std::string> parents;
  std::string content;
  std::uint64_t modified_ms = 0;
  bool trashed = false;
  bool digest = true;                    // reports md5Checksum
  bool sized = true;                     // reports size
  std::optional<std::string> size_text;  // reported in place of the true size
  bool is_folder() const;
};

// How a seeded file differs from an ordinary one.
struct FileSeed {
  std::optional<std::uint64_t> modified_ms;  // none: the fake's clock
  bool digest = true;
  bool sized = true;
  std::optional<std::string> size_text;
  std::string mime_type = "text/markdown";
};

struct Logged {
  std::string method;
  std::string target;  // path and query exactly as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int status = 0;
  std::string header(const std::string& name) const;  // "" when absent; name without case
};

// One scripted answer to one request of a route.
struct Step {
  enum class Kind { Reply, Hold, Cut, Trickle, Redirect, Pass };
  Kind kind = Kind::Pass;
  int status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds hold{0};
  bool apply = false;
  int pieces = 0;
  std::string location;
  std::function<void()> first;

  // Answers this instead; the request's action does not happen.
  static Step reply(int status, std::string body = {}, std::vector<std::pair<std::string, std::string>> headers = {});
  // A rate limit as Google words it, with a Retry-After.
  static Step rate_limited(int status);
  // Holds the reply past the client's patience: `apply` false, the action
  // never happens; true, it happens and only the reply is lost.
  static Step held(std::chrono::milliseconds hold, bool apply);
  // The reply breaks off after its head: the client fails at once, without
  // waiting out its patience. `apply` as for held.
  static Step cut(bool apply);
  // Handled as usual, but the reply's body goes out in `pieces` parts with
  // `every` between them: slow, never silent for long.
  static Step trickle(std::chrono::milliseconds every, int pieces);
  static Step redirect(std::string location);
  // Handled as usual.
  static Step pass();
  // Runs `f` (in this process, outside the fake's lock), then handles the
  // request as usual: another app acting at that very moment.
  static Step call(std::function<void()> f);
};

class FakeGoogle {
 public:
  struct Options {
    // The time stamped on changes; none: the system clock.
    std::function<std::uint64_t()> now_ms;
  };

  FakeGoogle();
  explicit FakeGoogle(Options options);
  ~FakeGoogle();
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;

  std::uint16_t port() const;
  std::string base() const;  // http://127.0.0.1:<port>
  drive::GoogleEndpoints endpoints() const;

  // Bearer tokens. `requests` more requests are accepted, then 401.
  void accept_token(const std::string& token, std::optional<int> requests = std::nullopt);
  void expire_token_after(const std::string& token, int requests);

  // The sign-in. `error` is what Deny sends back.
  void set_consent(Consent consent, const std::string& error = "access_denied");
  // A refresh token the token endpoint takes, as an earlier sign-in made it.
  std::string issue_refresh_token();
  // The account; none: an about reply without "user".
  void set_user(std::optional<User> user);

  // Seeding and changes as another app makes them (each counts as a change).
  std::string add_folder(const std::string& parent_id, const std::string& name);
  std::string add_file(const std::string& parent_id, const std::string& name, const std::string& content,
                       const FileSeed& seed = {});
  // The folders of a "/"-separated path below a folder (the top of the
  // Drive by default), found or made.
  std::string folder_path(const std::string& path, const std::string& parent_id = "root");
  // A file at a relative path below a folder, folders made on the way.
  std::string put(const std::string& folder_id, const std::string& rel, const std::string& content,
                  const FileSeed& seed = {});
  void set_content(const std::string& id, const std::string& content);
  void set_trashed(const std::string& id, bool trashed);
  void erase(const std::string& id);  // with everything below it
  void rename(const std::string& id, const std::string& name);
  // Files of this name, whoever makes them, report no digest from now on,
  // as Google's own documents do.
  void hide_digest_of(const std::string& name);

  // Looking in.
  std::optional<Item> item(const std::string& id) const;
  std::vector<Item> children(const std::string& parent_id, bool with_trashed = false) const;
  std::vector<Item> named(const std::string& parent_id, const std::string& name) const;  // not trashed
  // Relative path → content of every file not trashed below a folder (the
  // first of two equal paths).
  std::map<std::string, std::string> files_below(const std::string& folder_id) const;
  std::vector<Logged> requests() const;
  std::size_t request_count() const;
  void clear_requests();

  // Faults. Steps are taken one per matching request of the route, in
  // order; `match` narrows them to requests whose decoded path and query
  // contain it.
  void script(const std::string& route, std::vector<Step> steps, const std::string& match = {});
  void set_latency(std::chrono::milliseconds latency);
  // Pages hold at most this many items, whatever the request asks.
  void set_max_page_size(std::size_t items);
  // Every change cursor handed out so far answers 410 from now on.
  void forget_changes();

 private:
  // /__fake/: the same seeding, looking in, scripting and changing for a
  // program outside this process.
  void install_control_routes();
  void install_sign_in_routes();

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmor::fake
