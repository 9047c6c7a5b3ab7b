#include "support/fake_google/fake_google.hpp"

#include <httplib.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "drive/records.hpp"
#include "drive/request.hpp"
#include "google/client.hpp"
#include "google/phone.hpp"
#include "google/pkce.hpp"
#include "shell/bridge.hpp"
#include "sync/hash.hpp"

namespace velmor::fake {

namespace {

using nlohmann::json;

// The root folder is an ordinary Item under this fixed id. The constructor makes it first,
// check_new falls back to it as a parent, and list leaves it out of its results.
constexpr const char* kRoot = "root";

// What an action wants answered, kept apart from httplib's response so that serve can still delay
// it, cut it off or send it in pieces after the action has run.
struct Reply {
  Reply(int status = 200, std::string body = {}, std::string type = "application/json",
        std::vector<std::pair<std::string, std::string>> headers = {})
      : status(status), body(std::move(body)), type(std::move(type)), headers(std::move(headers)) {}
  int status;
  std::string body;
  std::string type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The message appears twice, at the top and in the one entry of errors; the reason stands only in
// that entry. json::array is spelled out because nlohmann otherwise decides from the shape of the
// braces whether they mean an object or an array.
json error_json(int code, const std::string& message, const std::string& reason) {
  return json{{"error",
               {{"code", code},
                {"message", message},
                {"errors", json::array({json{{"domain", "global"}, {"reason", reason}, {"message", message}}})}}}};
}

Reply error_reply(int code, const std::string& message, const std::string& reason) {
  return Reply{code, error_json(code, message, reason).dump()};
}

// Turns milliseconds since 1970 into UTC text with three decimals: 1500 gives
// "1970-01-01T00:00:01.500Z". gmtime_r writes into a local struct, where gmtime's shared one could
// be overwritten by another handler thread.
std::string rfc3339(std::uint64_t ms) {
  const time_t secs = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<unsigned>(ms % 1000));
  return buf;
}

// Such items have no bytes of their own: file_json gives them neither digest nor size, and get
// refuses to download them.
bool google_type(const std::string& mime) { return mime.starts_with("application/vnd.google-apps."); }

// ---------------------------------------------------------------------------
// "fields": which keys of a reply are kept, e.g. "nextPageToken,files(id,name)".

struct Selection {
  std::map<std::string, Selection> keys;  // empty: everything
};

// Reads keys from position `at` up to the closing parenthesis or the end, and returns the position
// after what it read. For "nextPageToken,files(id,name)" the comma enters nextPageToken, the
// parenthesis enters files and a nested call fills it with id and name, returning the end of the
// text. Commas and parentheses are the whole syntax; any other character but white space becomes
// part of a key.
std::size_t parse_selection(std::string_view text, std::size_t at, Selection& into) {
  std::string name;
  auto flush = [&] {
    // Indexing the map is enough: it creates the key with an empty Selection, which keeps the
    // key's whole value.
    if (!name.empty()) into.keys[name];
    name.clear();
  };
  while (at < text.size()) {
    const char c = text[at];
    if (c == ',') {
      flush();
      ++at;
    } else if (c == '(') {
      Selection& sub = into.keys[name];
      // The key was entered on the line above, so the comma or end that follows the group finds no
      // name left to enter.
      name.clear();
      at = parse_selection(text, at + 1, sub);
    } else if (c == ')') {
      flush();
      return at + 1;
    } else {
      if (!std::isspace(static_cast<unsigned char>(c))) name += c;
      ++at;
    }
  }
  flush();
  return at;
}

// Walks value and selection together. An array passes the same selection to its elements, so
// files(id) trims each file in the list. A selected key the value lacks is left out instead of
// becoming null, and a plain value is returned whole even if keys were asked of it.
json select(const json& value, const Selection& sel) {
  if (sel.keys.empty()) return value;
  if (value.is_array()) {
    json out = json::array();
    for (const auto& v : value) out.push_back(select(v, sel));
    return out;
  }
  if (!value.is_object()) return value;
  json out = json::object();
  for (const auto& [key, sub] : sel.keys) {
    auto it = value.find(key);
    if (it != value.end()) out[key] = select(*it, sub);
  }
  return out;
}

// Empty text parses to an empty selection and so keeps the full reply; start_token, changes_page
// and about pass "" for that when the request names no fields.
json with_fields(const json& full, const std::string& fields) {
  Selection sel;
  parse_selection(fields, 0, sel);
  return select(full, sel);
}

// ---------------------------------------------------------------------------
// The query language, as far as the provider speaks it: terms "'<id>' in
// parents", name, mimeType and trashed compared with = or !=, joined by and,
// or and parentheses.

struct Query {
  // And and Or use parts alone. InParents keeps the folder's id in value. Compare uses field,
  // value and negated, where negated stands for !=.
  enum class Kind { And, Or, InParents, Compare };
  explicit Query(Kind k, std::vector<Query> p = {}) : kind(k), parts(std::move(p)) {}
  Kind kind;
  std::vector<Query> parts;
  std::string field, value;
  bool negated = false;
};

// A recursive descent parser: parse_or calls parse_and, which calls parse_term, so "and" binds
// tighter than "or". Errors are thrown as runtime_error, which list turns into a 400. The parser
// holds a view, so the text must outlive it; in list the temporary string lives until parse has
// returned.
class QueryParser {
 public:
  explicit QueryParser(std::string_view text) : s_(text) {}

  Query parse() {
    Query q = parse_or();
    skip();
    // Without this check a query with a valid start would be accepted and its remainder silently
    // dropped.
    if (at_ != s_.size()) throw std::runtime_error("unexpected text in the query");
    return q;
  }

 private:
  void skip() {
    while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) ++at_;
  }
  // Moves past the word on a match; otherwise it skips white space and nothing more, so the caller
  // can try another word at the same place.
  bool word(std::string_view w) {
    skip();
    if (s_.substr(at_, w.size()) != w) return false;
    const std::size_t end = at_ + w.size();
    // The next character must not continue the word: "or" does not match the start of "order", nor
    // "name" the start of "names".
    if (end < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[end])) || s_[end] == '_')) return false;
    at_ = end;
    return true;
  }
  bool symbol(std::string_view sym) {
    skip();
    if (s_.substr(at_, sym.size()) != sym) return false;
    at_ += sym.size();
    return true;
  }
  // Reads a value in single quotes and resolves backslash escapes, so 'it\'s' yields it's. The
  // position ends after the closing quote.
  std::string quoted() {
    skip();
    if (at_ >= s_.size() || s_[at_] != '\'') throw std::runtime_error("a quoted value was expected");
    std::string out;
    for (++at_; at_ < s_.size(); ++at_) {
      const char c = s_[at_];
      if (c == '\\' && at_ + 1 < s_.size()) {
        // Stepping over the escaped character here keeps an escaped quote from ending the value.
        out += s_[++at_];
      } else if (c == '\'') {
        ++at_;
        return out;
      } else {
        out += c;
      }
    }
    throw std::runtime_error("an unterminated quoted value");
  }
  // A lone operand is returned as it is, without an Or node around it. "a or b and c", with a term
  // for each letter, becomes Or of a and And of b and c.
  Query parse_or() {
    Query first = parse_and();
    if (!word("or")) return first;
    Query q{Query::Kind::Or, {std::move(first)}};
    do q.parts.push_back(parse_and());
    while (word("or"));
    return q;
  }
  Query parse_and() {
    Query first = parse_term();
    if (!word("and")) return first;
    Query q{Query::Kind::And, {std::move(first)}};
    do q.parts.push_back(parse_term());
    while (word("and"));
    return q;
  }
  // The first character chooses the form: a parenthesis opens a nested query, a quote starts
  // "'<id>' in parents", and anything else must be a field name with a comparison.
  Query parse_term() {
    if (symbol("(")) {
      Query q = parse_or();
      if (!symbol(")")) throw std::runtime_error("a closing parenthesis was expected");
      return q;
    }
    skip();
    if (at_ < s_.size() && s_[at_] == '\'') {
      Query q{Query::Kind::InParents};
      q.value = quoted();
      if (!word("in") || !word("parents")) throw std::runtime_error("only 'in parents' is understood");
      return q;
    }
    Query q{Query::Kind::Compare};
    // word moves past the name it matches, so in a well-formed query the remaining names are tried
    // against the operator and fail.
    for (const char* field : {"name", "mimeType", "trashed"}) {
      if (word(field)) q.field = field;
    }
    if (q.field.empty()) throw std::runtime_error("an unknown field in the query");
    if (symbol("!=")) {
      q.negated = true;
    } else if (!symbol("=")) {
      throw std::runtime_error("= or != was expected");
    }
    // trashed is compared with a bare true or false; the other two fields take a quoted value.
    if (q.field == "trashed") {
      if (word("true")) {
        q.value = "true";
      } else if (word("false")) {
        q.value = "false";
      } else {
        throw std::runtime_error("true or false was expected");
      }
    } else {
      q.value = quoted();
    }
    return q;
  }

  std::string_view s_;
  std::size_t at_ = 0;
};

// One entry of the changes list. Numbers rise by one with each entry and double as page tokens.
// removed marks an erased item; trashing is an ordinary change with removed false.
struct Change {
  std::uint64_t number;
  std::string file_id;
  bool removed;
  std::uint64_t time;
};

// Steps wait here for requests whose decoded text contains match, and are used up from the front.
// A script that has run out stays in the list and is passed over.
struct Script {
  std::string match;
  std::deque<Step> steps;
};

// A form body's fields in the order sent.
std::vector<std::pair<std::string, std::string>> form_fields(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  auto decode = [](std::string_view raw) {
    std::string text(raw);
    // The plus signs go first: "a%2Bb+c" becomes "a%2Bb c" and then "a+b c". Decoding first would
    // turn the escaped plus into a space as well.
    std::replace(text.begin(), text.end(), '+', ' ');
    return bridge::percent_decode(text);
  };
  std::size_t at = 0;
  // The "or equal" gives an empty body, or one ending in &, one last round with an empty piece,
  // which is skipped; after that `at` is past the end and the loop stops.
  while (at <= body.size()) {
    std::size_t amp = body.find('&', at);
    if (amp == std::string::npos) amp = body.size();
    const std::string_view piece = std::string_view(body).substr(at, amp - at);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      // A piece without = becomes a field with an empty value, so token_endpoint still sees its
      // name in the list of names.
      out.emplace_back(decode(piece.substr(0, eq)), eq == std::string_view::npos ? "" : decode(piece.substr(eq + 1)));
    }
    at = amp + 1;
  }
  return out;
}

// An error of the token endpoint as Google words one.
Reply oauth_error(int status, const std::string& error, const std::string& description) {
  return Reply{status, json{{"error", error}, {"error_description", description}}.dump()};
}

// The consent address is opened in a browser, so its errors are a small HTML page and not the JSON
// of the other routes.
Reply error_page_reply(int status, const std::string& error) {
  return Reply{status, "<!doctype html><p>Error " + std::to_string(status) + ": " + error + "</p>", "text/html"};
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 127 can be; hence the cast.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool Item::is_folder() const { return mime_type == drive::kFolderMime; }

// Compares names without regard to case and returns the first match. A header that is absent gives
// the same empty text as one sent empty.
std::string Logged::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return v;
  }
  return {};
}

// A canned answer: serve sends it in place of running the route's action, so the request changes
// no item.
Step Step::reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
  Step s;
  s.kind = Kind::Reply;
  s.status = status;
  s.body = std::move(body);
  s.headers = std::move(headers);
  return s;
}

// 429 answers with rateLimitExceeded and any other status, such as 403, with
// userRateLimitExceeded. Retry-After asks for a wait of 30 seconds.
Step Step::rate_limited(int status) {
  const char* reason = status == 429 ? "rateLimitExceeded" : "userRateLimitExceeded";
  return reply(status, error_json(status, "Rate Limit Exceeded", reason).dump(), {{"Retry-After", "30"}});
}

// With apply the action runs before the wait, so a client that gives up meanwhile has still
// changed the items. Without it the action does not run and a 503 follows the wait.
Step Step::held(std::chrono::milliseconds hold, bool apply) {
  Step s;
  s.kind = Kind::Hold;
  s.hold = hold;
  s.apply = apply;
  return s;
}

// The connection breaks in the middle of the reply. apply decides whether the request took effect
// before that, two cases a client cannot tell apart.
Step Step::cut(bool apply) {
  Step s;
  s.kind = Kind::Cut;
  s.apply = apply;
  return s;
}

// Here hold is the pause between pieces, not a wait before the reply. pieces is raised to at least
// 1 because serve divides by it.
Step Step::trickle(std::chrono::milliseconds every, int pieces) {
  Step s;
  s.kind = Kind::Trickle;
  s.hold = every;
  s.pieces = std::max(pieces, 1);
  return s;
}

Step Step::redirect(std::string location) {
  Step s;
  s.kind = Kind::Redirect;
  s.location = std::move(location);
  return s;
}

// Lets a request through as usual yet takes a place in the script: a pass followed by a cut lets
// the first matching request succeed and breaks the second.
Step Step::pass() { return Step{}; }

// serve calls f after the request is logged and before its reply is made, without holding the
// mutex, so f may use FakeGoogle's own methods, for example to change a file between two requests.
Step Step::call(std::function<void()> f) {
  Step s;
  s.first = std::move(f);
  return s;
}

// ---------------------------------------------------------------------------

struct FakeGoogle::State {
  Options options;
  httplib::Server server;
  std::thread thread;
  int port = 0;

  // Guards the fields below it. The ones above are set up in the constructor, before the server
  // thread starts.
  mutable std::mutex mu;
  // The key order gives listings a steady order, which their offset tokens rest on. A std::map
  // also leaves its nodes in place, so a pointer from find survives the adding or erasing of other
  // items.
  std::map<std::uint64_t, Item> items;  // in the order they were made
  // Leads from an id to its key in items. make and erase_tree change this index, items and digests
  // together; find and file_json use at(), which throws if they fall out of step.
  std::unordered_map<std::string, std::uint64_t> by_id;
  std::uint64_t next_seq = 1;
  std::uint64_t ids_made = 0;
  // The number is how many requests the token is still good for; no number means no limit.
  std::map<std::string, std::optional<int>> tokens;
  std::vector<Change> changes;
  // The number the next change will get, and so the token start_token hands out. oldest_kept is
  // the lowest token changes_page still accepts.
  std::uint64_t next_change = 1;
  std::uint64_t oldest_kept = 1;
  // Keyed by route name. The scripts of one route are tried in the order they were added.
  std::map<std::string, std::vector<Script>> scripts;
  std::chrono::milliseconds latency{0};
  std::size_t max_page = 1000;
  std::vector<Logged> log;
  // Each file's digest, kept as its content changes: a listing of thousands
  // of large notes should cost the fake no more than it costs Drive.
  std::unordered_map<std::string, std::string> digests;
  std::set<std::string> digestless;  // names

  // The sign-in.
  struct Grant {
    std::string client_id;
    std::string redirect_uri;
    std::string challenge;
  };
  Consent consent = Consent::Grant;
  std::string deny_error = "access_denied";
  std::map<std::string, Grant> codes;  // handed out, not yet exchanged
  std::set<std::string> refresh_tokens;
  // One counter serves codes, access tokens and refresh tokens: after "fake-code-1" a desktop
  // exchange gives "fake-access-2" and "fake-refresh-3".
  std::uint64_t issued = 0;
  std::optional<User> user = User{kUserEmail, kUserName};

  // An access token the Drive routes take from now on.
  std::string new_access_token() {
    std::string token = "fake-access-" + std::to_string(++issued);
    tokens[token] = std::nullopt;
    return token;
  }
  std::string new_refresh_token() {
    std::string token = "fake-refresh-" + std::to_string(++issued);
    refresh_tokens.insert(token);
    return token;
  }

  // New content has to go through here, or through make for a new item, because file_json reports
  // the stored digest and does not hash again. The time and the change entry are left to the
  // caller.
  void set_content(Item& it, std::string content) {
    it.content = std::move(content);
    digests[it.id] = sync::content_hash(it.content);
  }

  // A clock given in the options replaces the system's, which lets a test fix the times of items
  // and changes.
  std::uint64_t now() const {
    if (options.now_ms) return options.now_ms();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  }

  // Ids of Drive's length and alphabet, never holding a quote or a backslash.
  std::string new_id() {
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_-";
    // The mixing starts from the counter alone, so the same calls in the same order give the same
    // ids in each run.
    std::uint64_t x = ++ids_made * 0x9E3779B97F4A7C15ull;
    std::string id = "1";
    for (int i = 0; i < 32; ++i) {
      x ^= x >> 29;
      x *= 0xBF58476D1CE4E5B9ull;
      // The top six bits give 0 to 63, one index for each of the alphabet's 64 characters.
      id += kAlphabet[(x >> 58) & 63];
    }
    // Ending in the counter keeps two ids from being equal even if their mixed parts were.
    return id + std::to_string(ids_made);
  }

  // The pointer leads into items, so it may be used only while the lock is held and the item has
  // not been erased. An unknown id gives null.
  Item* find(const std::string& id) {
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : &items.at(it->second);
  }
  const Item* find(const std::string& id) const {
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : &items.at(it->second);
  }

  // Trashed itself or below a trashed folder.
  bool trashed(const Item& item) const {
    const Item* at = &item;
    // Follows the first parent upwards and stops at an item without one or at an id that is not
    // known. The bound of 64 levels ends the walk in any case.
    for (int depth = 0; at && depth < 64; ++depth) {
      if (at->trashed) return true;
      at = at->parents.empty() ? nullptr : find(at->parents.front());
    }
    return false;
  }

  void changed(const std::string& id, bool removed = false) {
    changes.push_back(Change{next_change++, id, removed, now()});
  }

  // Puts a new item into items, by_id, digests and the changes list at once. An empty id is filled
  // in first, as the other entries are keyed by it, and a modified_ms of 0 means now, so 0 cannot
  // be seeded as a real time. The move into items comes last because the lines before it still
  // read the item.
  Item& make(Item item) {
    if (item.id.empty()) item.id = new_id();
    if (item.modified_ms == 0) item.modified_ms = now();
    const std::uint64_t seq = next_seq++;
    by_id[item.id] = seq;
    digests[item.id] = sync::content_hash(item.content);
    changed(item.id);
    return items.emplace(seq, std::move(item)).first->second;
  }

  void erase_tree(const std::string& id) {
    // The children's ids are collected before anything is erased: the nested calls remove entries
    // from items, which must not happen while the loop walks it.
    std::vector<std::string> below;
    for (const auto& [seq, it] : items) {
      if (std::find(it.parents.begin(), it.parents.end(), id) != it.parents.end()) below.push_back(it.id);
    }
    // Children go first, so erasing folder A with file B inside records the removal of B and then
    // that of A.
    for (const auto& child : below) erase_tree(child);
    auto at = by_id.find(id);
    if (at == by_id.end()) return;
    items.erase(at->second);
    by_id.erase(at);
    digests.erase(id);
    changed(id, true);
  }

  // trashed is the inherited state, so a file in a trashed folder reports true although its own
  // flag is false. Folders and Google's own types carry no digest or size.
  json file_json(const Item& it) const {
    json j = {{"kind", "drive#file"},          {"id", it.id},
              {"name", it.name},               {"mimeType", it.mime_type},
              {"parents", it.parents},         {"trashed", trashed(it)},
              {"modifiedTime", rfc3339(it.modified_ms)}};
    if (!it.is_folder() && !google_type(it.mime_type)) {
      // The digest can be missing for a single item, by its flag, or for any item with a hidden
      // name. at() relies on make having stored a digest for each item.
      if (it.digest && !digestless.contains(it.name)) j["md5Checksum"] = digests.at(it.id);
      // Drive sends sizes as text, so this is a string and not a number. size_text replaces the
      // real length, which lets a test report a size that does not fit the content.
      if (it.sized) j["size"] = it.size_text ? *it.size_text : std::to_string(it.content.size());
    }
    return j;
  }

  // Spends one use of a limited token, so it must run once per request. With 2 uses left, two
  // requests pass and the third is refused; a count of 0 refuses at once.
  bool authorised(const httplib::Request& req) {
    const std::string auth = req.get_header_value("Authorization");
    if (!auth.starts_with("Bearer ")) return false;
    auto it = tokens.find(auth.substr(7));
    if (it == tokens.end()) return false;
    if (!it->second) return true;
    if (*it->second <= 0) return false;
    --*it->second;
    return true;
  }

  // Takes at most one step per request, from the first script of the route that has steps left and
  // whose match occurs in the request. An empty match fits any request.
  std::optional<Step> next_step(const std::string& route, const std::string& decoded) {
    auto it = scripts.find(route);
    if (it == scripts.end()) return std::nullopt;
    for (auto& s : it->second) {
      if (s.steps.empty() || decoded.find(s.match) == std::string::npos) continue;
      Step step = std::move(s.steps.front());
      s.steps.pop_front();
      return step;
    }
    return std::nullopt;
  }

  // Checks one item against the parsed query, calling itself for the parts of And and Or. Names
  // and types must be equal to the letter, and trashed uses the inherited state.
  bool matches(const Query& q, const Item& it) const {
    switch (q.kind) {
      case Query::Kind::And:
        return std::all_of(q.parts.begin(), q.parts.end(), [&](const Query& p) { return matches(p, it); });
      case Query::Kind::Or:
        return std::any_of(q.parts.begin(), q.parts.end(), [&](const Query& p) { return matches(p, it); });
      case Query::Kind::InParents:
        return std::find(it.parents.begin(), it.parents.end(), q.value) != it.parents.end();
      case Query::Kind::Compare: {
        bool equal = false;
        if (q.field == "name") equal = it.name == q.value;
        if (q.field == "mimeType") equal = it.mime_type == q.value;
        if (q.field == "trashed") equal = trashed(it) == (q.value == "true");
        // A plain comparison wants equal to be true, a negated one wants it false; differing from
        // negated covers both.
        return equal != q.negated;
      }
    }
    return false;
  }

  // ---- the routes' actions, run under the lock ----

  Reply list(const httplib::Request& req) {
    std::optional<Query> q;
    if (req.has_param("q")) {
      try {
        q = QueryParser(req.get_param_value("q")).parse();
      } catch (const std::exception& e) {
        return error_reply(400, std::string("Invalid Value: ") + e.what(), "invalid");
      }
    }
    std::size_t page = 100;
    if (req.has_param("pageSize")) page = std::clamp<std::size_t>(std::stoul(req.get_param_value("pageSize")), 1, 1000);
    // max_page wins over what the client asked for: pageSize 500 with a limit of 2 gives pages of
    // 2.
    page = std::min(page, max_page);
    std::size_t offset = 0;
    if (req.has_param("pageToken")) {
      const std::string token = req.get_param_value("pageToken");
      if (!token.starts_with("p")) return error_reply(400, "Invalid Value", "invalid");
      // The token is "p" and the number of matching items already sent. Five matches in pages of 2
      // give the tokens p2 and p4, and the third page ends without one.
      offset = std::stoul(token.substr(1));
    }
    json files = json::array();
    std::size_t seen = 0;
    bool more = false;
    for (const auto& [seq, it] : items) {
      if (it.id == kRoot || (q && !matches(*q, it))) continue;
      if (seen++ < offset) continue;
      // The full page is noticed when one more match turns up, so a result that exactly fills the
      // page gets no token for an empty one after it.
      if (files.size() == page) {
        more = true;
        break;
      }
      files.push_back(file_json(it));
    }
    json out = {{"kind", "drive#fileList"}, {"incompleteSearch", false}, {"files", files}};
    if (more) out["nextPageToken"] = "p" + std::to_string(offset + page);
    const std::string fields = req.has_param("fields") ? req.get_param_value("fields")
                                                       : "kind,incompleteSearch,nextPageToken,files(kind,id,name,mimeType)";
    return Reply{200, with_fields(out, fields).dump()};
  }

  // One address gives either an item's metadata or, with alt=media, its raw bytes. A trashed item
  // is still found; an erased one gives 404.
  Reply get(const httplib::Request& req, const std::string& id) {
    const Item* it = find(id);
    if (!it) return error_reply(404, "File not found: " + id + ".", "notFound");
    if (req.get_param_value("alt") == "media") {
      if (it->is_folder() || google_type(it->mime_type)) {
        return error_reply(403, "Only files with binary content can be downloaded.", "fileNotDownloadable");
      }
      return Reply{200, it->content, "application/octet-stream"};
    }
    const std::string fields = req.has_param("fields") ? req.get_param_value("fields") : "kind,id,name,mimeType";
    return Reply{200, with_fields(file_json(*it), fields).dump()};
  }

  // The item a create asks for, or the error to answer.
  std::optional<Reply> check_new(const json& meta, Item& item) {
    if (!meta.is_object()) return error_reply(400, "The metadata is not an object.", "badRequest");
    item.name = meta.value("name", std::string("Untitled"));
    item.mime_type = meta.value("mimeType", std::string("application/octet-stream"));
    if (meta.contains("parents")) {
      // Any parents given are used as they are; without them the item goes into the root folder.
      // Either way each parent must exist and be a folder, or the create is refused before
      // anything is stored.
      item.parents = meta.at("parents").get<std::vector<std::string>>();
    } else {
      item.parents = {kRoot};
    }
    for (const auto& p : item.parents) {
      const Item* parent = find(p);
      if (!parent || !parent->is_folder()) return error_reply(404, "File not found: " + p + ".", "notFound");
    }
    return std::nullopt;
  }

  Reply created(const httplib::Request& req, const Item& item) {
    const std::string fields = req.has_param("fields") ? req.get_param_value("fields") : "kind,id,name,mimeType";
    return Reply{200, with_fields(file_json(item), fields).dump()};
  }

  // Makes an item from metadata alone, so it starts with empty content. This is also how a client
  // makes a folder, by its mimeType.
  Reply create(const httplib::Request& req) {
    json meta;
    try {
      meta = json::parse(req.body);
    } catch (const json::exception&) {
      return error_reply(400, "Invalid JSON payload.", "parseError");
    }
    Item item;
    if (auto bad = check_new(meta, item)) return *bad;
    return created(req, make(std::move(item)));
  }

  // Takes a new file's metadata and content in one body. The loop cuts the body at the boundaries
  // and drops the headers of each part; then the first part is read as JSON and the second is
  // stored byte for byte.
  Reply multipart(const httplib::Request& req) {
    if (req.get_param_value("uploadType") != "multipart") return error_reply(400, "Unsupported upload type.", "badRequest");
    const std::string type = req.get_header_value("Content-Type");
    const std::size_t b = type.find("boundary=");
    if (!type.starts_with("multipart/related") || b == std::string::npos) {
      return error_reply(400, "Bad content type.", "badContent");
    }
    // Everything after "boundary=" counts as the boundary, so it has to be the header's last
    // parameter and come without quotes. The leading "--" is how the delimiter appears in the
    // body.
    const std::string boundary = "--" + type.substr(b + 9);
    std::vector<std::string> parts;
    const std::string& body = req.body;
    std::size_t at = body.find(boundary);
    while (at != std::string::npos) {
      at += boundary.size();
      // Two dashes right after a boundary mark the end of the body; a line break there means
      // another part follows.
      if (body.compare(at, 2, "--") == 0) break;
      if (body.compare(at, 2, "\r\n") != 0) return error_reply(400, "Malformed multipart body.", "badContent");
      // The search starts at the line break that ends the boundary line, so a part without
      // headers, where the blank line follows directly, is found too.
      const std::size_t head_end = body.find("\r\n\r\n", at);
      if (head_end == std::string::npos) return error_reply(400, "Malformed multipart body.", "badContent");
      const std::size_t next = body.find("\r\n" + boundary, head_end + 4);
      if (next == std::string::npos) return error_reply(400, "Malformed multipart body.", "badContent");
      parts.push_back(body.substr(head_end + 4, next - head_end - 4));
      // The break before the next boundary belongs to the delimiter and not to the content;
      // skipping its two characters puts `at` on the boundary again, as the loop expects.
      at = next + 2;
    }
    if (parts.size() != 2) return error_reply(400, "A multipart upload has two parts.", "badContent");
    json meta;
    try {
      meta = json::parse(parts[0]);
    } catch (const json::exception&) {
      return error_reply(400, "Invalid JSON payload.", "parseError");
    }
    Item item;
    if (auto bad = check_new(meta, item)) return *bad;
    if (!meta.contains("mimeType")) item.mime_type = "application/octet-stream";
    item.content = std::move(parts[1]);
    return created(req, make(std::move(item)));
  }

  Reply update(const httplib::Request& req, const std::string& id) {
    Item* it = find(id);
    if (!it) return error_reply(404, "File not found: " + id + ".", "notFound");
    json meta;
    try {
      // An empty body counts as {}: no field is altered, yet the modified time moves and a change
      // is recorded.
      meta = json::parse(req.body.empty() ? std::string("{}") : req.body);
    } catch (const json::exception&) {
      return error_reply(400, "Invalid JSON payload.", "parseError");
    }
    if (meta.contains("trashed")) it->trashed = meta.at("trashed").get<bool>();
    if (meta.contains("name")) it->name = meta.at("name").get<std::string>();
    it->modified_ms = now();
    changed(id);
    const std::string fields = req.has_param("fields") ? req.get_param_value("fields") : "kind,id,name,mimeType";
    return Reply{200, with_fields(file_json(*it), fields).dump()};
  }

  // Replaces a file's bytes and leaves its name, type and parents as they were. set_content keeps
  // the digest in step.
  Reply upload(const httplib::Request& req, const std::string& id) {
    if (req.get_param_value("uploadType") != "media") return error_reply(400, "Unsupported upload type.", "badRequest");
    Item* it = find(id);
    if (!it) return error_reply(404, "File not found: " + id + ".", "notFound");
    if (it->is_folder()) return error_reply(400, "A folder has no content.", "badRequest");
    set_content(*it, req.body);
    it->modified_ms = now();
    changed(id);
    const std::string fields = req.has_param("fields") ? req.get_param_value("fields") : "kind,id,name,mimeType";
    return Reply{200, with_fields(file_json(*it), fields).dump()};
  }

  Reply remove(const std::string& id) {
    // erase_tree says nothing about an unknown id, so the 404 has to be decided here. Deleting
    // skips the trash and takes everything below a folder along.
    if (!find(id)) return error_reply(404, "File not found: " + id + ".", "notFound");
    erase_tree(id);
    return Reply{204, "", "text/plain"};
  }

  Reply start_token(const httplib::Request& req) {
    // The token is the number the next change will get, so a later changes request with it lists
    // what happened after this moment and nothing before.
    json out = {{"kind", "drive#startPageToken"}, {"startPageToken", std::to_string(next_change)}};
    return Reply{200, with_fields(out, req.has_param("fields") ? req.get_param_value("fields") : "").dump()};
  }

  // Lists changes from the token's number on. A file changed twice appears twice, as entries are
  // not merged.
  Reply changes_page(const httplib::Request& req) {
    const std::string token = req.get_param_value("pageToken");
    std::uint64_t from = 0;
    if (token.empty() || !std::all_of(token.begin(), token.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      return error_reply(400, "Invalid Value", "invalid");
    }
    from = std::stoull(token);
    // After forget_changes the tokens handed out before it fall below oldest_kept and get 410,
    // which tells the client to start over.
    if (from < oldest_kept) return error_reply(410, "The page token is no longer valid.", "invalid");
    std::size_t page = 100;
    if (req.has_param("pageSize")) page = std::clamp<std::size_t>(std::stoul(req.get_param_value("pageSize")), 1, 1000);
    json list = json::array();
    std::optional<std::uint64_t> next;
    for (const Change& c : changes) {
      if (c.number < from) continue;
      if (list.size() == page) {
        // The next page starts at the first change left out, so nothing is lost or repeated. With
        // changes 1 to 3 and a page of 2, the first reply lists 1 and 2 with nextPageToken 3, and
        // the second lists 3 with newStartPageToken 4.
        next = c.number;
        break;
      }
      list.push_back(json{{"kind", "drive#change"},
                          {"changeType", "file"},
                          {"fileId", c.file_id},
                          {"removed", c.removed},
                          {"time", rfc3339(c.time)}});
    }
    json out = {{"kind", "drive#changeList"}, {"changes", list}};
    if (next) {
      out["nextPageToken"] = std::to_string(*next);
    } else {
      out["newStartPageToken"] = std::to_string(next_change);
    }
    return Reply{200, with_fields(out, req.has_param("fields") ? req.get_param_value("fields") : "").dump()};
  }

  Reply about(const httplib::Request& req) {
    json out = {{"kind", "drive#about"}};
    // Without a user the whole key is left out, and a user lacking an email or name leaves out
    // just that field, so a client can be tested against each gap.
    if (user) {
      json u = {{"kind", "drive#user"}};
      if (user->email) u["emailAddress"] = *user->email;
      if (user->name) u["displayName"] = *user->name;
      out["user"] = std::move(u);
    }
    return Reply{200, with_fields(out, req.has_param("fields") ? req.get_param_value("fields") : "").dump()};
  }

  // ---- the sign-in ----

  Reply consent_page(const httplib::Request& req) {
    // An absent parameter reads as empty text, which fails the comparisons below like a wrong
    // value does.
    auto param = [&](const char* key) { return req.has_param(key) ? req.get_param_value(key) : std::string(); };
    const google::ClientValues clients = google::loopback_client_values();
    const std::string client = param("client_id"), redirect = param("redirect_uri"), state = param("state");
    const bool desktop = client == clients.desktop_client_id;
    if (!desktop && client != clients.ios_client_id) return error_page_reply(401, "invalid_client");
    const bool redirect_ok = desktop ? redirect.starts_with("http://127.0.0.1:") : redirect == google::ios_redirect_uri(client);
    if (!redirect_ok || param("response_type") != "code" || param("code_challenge_method") != "S256" ||
        param("code_challenge").empty() || param("scope") != google::kDriveFileScope) {
      return error_page_reply(400, "invalid_request");
    }
    // The page stays where it is and no code is made, like a person who has not chosen yet.
    if (consent == Consent::Wait) return Reply{200, "<!doctype html><p>Choose an account</p>", "text/html"};
    // The state goes back unchanged on both a grant and a refusal, so the app can match the answer
    // to its own request.
    std::string location = redirect + "?state=" + drive::percent_encode(state);
    if (consent == Consent::Deny) {
      location += "&error=" + drive::percent_encode(deny_error);
    } else {
      const std::string code = "fake-code-" + std::to_string(++issued);
      // Remembers what was asked here, because token_endpoint holds the exchange against this
      // client, redirect and challenge.
      codes[code] = Grant{client, redirect, param("code_challenge")};
      location += "&code=" + drive::percent_encode(code) + "&scope=" + drive::percent_encode(google::kDriveFileScope);
    }
    return Reply{302, "", "text/html", {{"Location", location}}};
  }

  // Exchanges a code, or renews access with a refresh token. names keeps the fields in the order
  // sent, repeats included, while value keeps the last value of each.
  Reply token_endpoint(const httplib::Request& req) {
    const auto fields = form_fields(req.body);
    std::vector<std::string> names;
    std::map<std::string, std::string> value;
    for (const auto& [k, v] : fields) {
      names.push_back(k);
      value[k] = v;
    }
    const google::ClientValues clients = google::loopback_client_values();
    const std::string grant = value["grant_type"];
    if (grant == "authorization_code") {
      const bool phone = value["client_id"] == clients.ios_client_id;
      const std::vector<std::string> expected =
          phone ? std::vector<std::string>{"grant_type", "code", "redirect_uri", "client_id", "code_verifier"}
                : std::vector<std::string>{"grant_type", "code", "redirect_uri", "client_id", "client_secret",
                                           "code_verifier"};
      // The comparison covers order as well as names, so a missing, extra, repeated or moved field
      // is refused. The phone's list has no client_secret.
      if (names != expected) return oauth_error(400, "invalid_request", "Unexpected fields, or fields out of order.");
      const auto it = codes.find(value["code"]);
      if (it == codes.end()) return oauth_error(400, "invalid_grant", "Malformed auth code.");
      const Grant g = it->second;
      codes.erase(it);  // a code is used once, whatever happens next
      if (g.client_id != value["client_id"] || (!phone && value["client_secret"] != clients.client_secret)) {
        return oauth_error(401, "invalid_client", "Unauthorized");
      }
      if (g.redirect_uri != value["redirect_uri"]) return oauth_error(400, "redirect_uri_mismatch", "Bad Request");
      // The challenge is computed again from the verifier and must equal the one from the consent
      // request, which ties the exchange to whoever began the sign-in.
      if (google::code_challenge(value["code_verifier"]) != g.challenge) {
        return oauth_error(400, "invalid_grant", "Invalid code verifier.");
      }
      return Reply{200, json{{"access_token", new_access_token()},
                             {"expires_in", 3599},
                             {"refresh_token", new_refresh_token()},
                             {"scope", google::kDriveFileScope},
                             {"token_type", "Bearer"}}
                            .dump()};
    }
    if (grant == "refresh_token") {
      if (names != std::vector<std::string>{"grant_type", "refresh_token", "client_id", "client_secret"}) {
        return oauth_error(400, "invalid_request", "Unexpected fields, or fields out of order.");
      }
      if (value["client_id"] != clients.desktop_client_id || value["client_secret"] != clients.client_secret) {
        return oauth_error(401, "invalid_client", "Unauthorized");
      }
      // The refresh token is looked up and not removed, so it can be used again; accordingly the
      // reply holds a new access token and no new refresh token.
      if (!refresh_tokens.contains(value["refresh_token"])) {
        return oauth_error(400, "invalid_grant", "Token has been expired or revoked.");
      }
      return Reply{200, json{{"access_token", new_access_token()},
                             {"expires_in", 3599},
                             {"scope", google::kDriveFileScope},
                             {"token_type", "Bearer"}}
                            .dump()};
    }
    return oauth_error(400, "unsupported_grant_type", "Invalid grant_type: " + grant);
  }

  // ---- the road of every request ----

  // `bearer`: the route takes only requests with an accepted token.
  void serve(const char* route, const httplib::Request& req, httplib::Response& res,
             const std::function<Reply()>& action, bool bearer = true) {
    std::size_t entry;
    std::chrono::milliseconds wait;
    std::optional<Step> step;
    bool allowed;
    {
      // This lock covers the logging, the token count and the choice of step, and ends before any
      // waiting. Sleeping with it held would stall the other requests, and step->first could not
      // call FakeGoogle's methods.
      std::lock_guard lock(mu);
      // Logged before it is answered, with status 0 until the real one is filled in, so a held
      // request already shows in the log.
      Logged logged{req.method, req.target, {}, req.body, 0};
      for (const auto& [k, v] : req.headers) logged.headers.emplace_back(k, v);
      entry = log.size();
      log.push_back(std::move(logged));
      wait = latency;
      allowed = !bearer || authorised(req);
      // A refused request takes no step, so scripted steps are left for requests with an accepted
      // token.
      if (allowed) {
        std::string decoded = req.path;
        // Scripts are matched against decoded text, such as "/drive/v3/files&pageSize=10&q=trashed
        // = false", so a match can be written without percent escapes.
        for (const auto& [k, v] : req.params) decoded += "&" + k + "=" + v;
        step = next_step(route, decoded);
      }
    }
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    if (step && step->first) step->first();
    // Takes the lock again for the action alone. Other requests, or step->first, may have changed
    // the items since the first lock was released.
    auto act = [&] {
      std::lock_guard lock(mu);
      return action();
    };
    Reply reply;
    if (!allowed) {
      reply = error_reply(401, "Request had invalid authentication credentials.", "authError");
    } else if (!step || step->kind == Step::Kind::Pass) {
      reply = act();
    } else if (step->kind == Step::Kind::Reply) {
      reply = Reply{step->status, step->body, "application/json", step->headers};
    } else if (step->kind == Step::Kind::Redirect) {
      reply = Reply{302, "", "text/html", {{"Location", step->location}}};
    } else if (step->kind == Step::Kind::Trickle) {
      reply = act();
      res.status = reply.status;
      // Adding 1 keeps the piece above zero when the body is shorter than the number of pieces,
      // and still gives no more pieces than asked: 10 bytes in 3 pieces are sent as 4, 4 and 2.
      const std::size_t piece = reply.body.size() / static_cast<std::size_t>(step->pieces) + 1;
      res.set_chunked_content_provider(
          reply.type.c_str(), [body = reply.body, piece, every = step->hold](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
              sink.done();
              return true;
            }
            // The first piece goes out at once; the pause comes before each later one.
            if (offset > 0) std::this_thread::sleep_for(every);
            const std::size_t n = std::min(piece, body.size() - offset);
            return sink.write(body.data() + offset, n);
          });
      std::lock_guard lock(mu);
      log[entry].status = res.status;
      return;
    } else if (step->kind == Step::Kind::Cut) {
      if (step->apply) reply = act();
      // The head goes out, then the connection closes before the body.
      res.status = step->apply ? reply.status : 200;
      // The announced length is 64 bytes more than the body, so even an empty reply promises bytes
      // that do not come. With length 0 the client would see a complete answer.
      res.set_content_provider(
          reply.body.size() + 64, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      std::lock_guard lock(mu);
      log[entry].status = res.status;
      return;
    } else {
      // The action runs before the sleep and outside it, so the change is visible, and the lock
      // free, while the client is still waiting.
      if (step->apply) reply = act();
      std::this_thread::sleep_for(step->hold);
      if (!step->apply) reply = error_reply(503, "The reply was held too long.", "backendError");
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.status != 204) res.set_content(reply.body, reply.type.c_str());
    std::lock_guard lock(mu);
    log[entry].status = reply.status;
  }
};

// ---------------------------------------------------------------------------

FakeGoogle::FakeGoogle() : FakeGoogle(Options{}) {}

// Makes the root, registers the routes and returns once the server accepts connections, so a test
// can send requests straight away. The handlers refer to the State on the heap, which has to
// outlive the server thread.
FakeGoogle::FakeGoogle(Options options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  s.tokens[kToken] = std::nullopt;
  {
    Item root;
    root.id = kRoot;
    root.name = "My Drive";
    root.mime_type = std::string(drive::kFolderMime);
    s.make(std::move(root));
    // Making the root recorded a change. Dropping it and resetting the counter gives a new fake an
    // empty changes list that starts at 1.
    s.changes.clear();
    s.next_change = 1;
  }

  httplib::Server& svr = s.server;
  // Copies run at once and held replies keep a thread each.
  svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
  svr.set_keep_alive_max_count(1000000);
  svr.set_keep_alive_timeout(60);
  // A reply's head and body go out in two writes; without this the second
  // waits for the client's delayed acknowledgement.
  svr.set_tcp_nodelay(true);

  // The first group of the route's pattern is the path segment with the id; a pattern without a
  // group would leave nothing to read here.
  auto id_of = [](const httplib::Request& req) { return std::string(req.matches[1]); };
  svr.Get("/drive/v3/files", [&s](const httplib::Request& req, httplib::Response& res) {
    s.serve(route::kList, req, res, [&] { return s.list(req); });
  });
  svr.Get("/drive/v3/changes/startPageToken", [&s](const httplib::Request& req, httplib::Response& res) {
    s.serve(route::kStartToken, req, res, [&] { return s.start_token(req); });
  });
  svr.Get("/drive/v3/changes", [&s](const httplib::Request& req, httplib::Response& res) {
    s.serve(route::kChanges, req, res, [&] { return s.changes_page(req); });
  });
  svr.Get(R"(/drive/v3/files/([^/]+))", [&s, id_of](const httplib::Request& req, httplib::Response& res) {
    // Downloads and metadata share an address; naming them as two routes lets a script aim at one
    // of them.
    const char* r = req.get_param_value("alt") == "media" ? route::kMedia : route::kGet;
    s.serve(r, req, res, [&] { return s.get(req, id_of(req)); });
  });
  svr.Post("/drive/v3/files", [&s](const httplib::Request& req, httplib::Response& res) {
    s.serve(route::kCreate, req, res, [&] { return s.create(req); });
  });
  svr.Patch(R"(/drive/v3/files/([^/]+))", [&s, id_of](const httplib::Request& req, httplib::Response& res) {
    s.serve(route::kUpdate, req, res, [&] { return s.update(req, id_of(req)); });
  });
  svr.Delete(R"(/drive/v3/files/([^/]+))", [&s, id_of](const httplib::Request& req, httplib::Response& res) {
    s.serve(route::kDelete, req, res, [&] { return s.remove(id_of(req)); });
  });
  svr.Post("/upload/drive/v3/files", [&s](const httplib::Request& req, httplib::Response& res) {
    s.serve(route::kMultipart, req, res, [&] { return s.multipart(req); });
  });
  svr.Patch(R"(/upload/drive/v3/files/([^/]+))", [&s, id_of](const httplib::Request& req, httplib::Response& res) {
    s.serve(route::kUpload, req, res, [&] { return s.upload(req, id_of(req)); });
  });
  svr.Get("/drive/v3/about", [&s](const httplib::Request& req, httplib::Response& res) {
    s.serve(route::kAbout, req, res, [&] { return s.about(req); });
  });
  // These must be registered before the ".*" handlers below: httplib takes the first handler that
  // fits, so a route added after them would not be reached.
  install_sign_in_routes();
  install_control_routes();
  // A request no route takes is logged and answered like any other, so an
  // address gone wrong shows in the log.
  auto unrouted = [&s](const httplib::Request& req, httplib::Response& res) {
    // The token check stays on here, so a stray request without an accepted token is answered 401,
    // not 404.
    s.serve("unrouted", req, res, [] { return error_reply(404, "Not Found", "notFound"); });
  };
  svr.Get(".*", unrouted);
  svr.Post(".*", unrouted);
  svr.Patch(".*", unrouted);
  svr.Put(".*", unrouted);
  svr.Delete(".*", unrouted);

  // The system picks a free port, so several fakes can run side by side.
  s.port = svr.bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("the fake Google server could not bind 127.0.0.1");
  // listen_after_bind blocks until the server is stopped, hence a thread of its own.
  s.thread = std::thread([&svr] { svr.listen_after_bind(); });
  // A stop before the accept loop runs would be missed, and the loop would
  // then never end.
  while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The server has to stop before the join, or the join would wait for a loop that does not end.
// Both come before state_ is destroyed, since the thread uses the server inside it.
FakeGoogle::~FakeGoogle() {
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::uint16_t FakeGoogle::port() const { return static_cast<std::uint16_t>(state_->port); }
std::string FakeGoogle::base() const { return "http://127.0.0.1:" + std::to_string(state_->port); }
drive::GoogleEndpoints FakeGoogle::endpoints() const { return drive::GoogleEndpoints::on_loopback(port()); }

// Replaces any count the token had, so calling it again renews a token that has run out. No number
// means no limit.
void FakeGoogle::accept_token(const std::string& token, std::optional<int> requests) {
  std::lock_guard lock(state_->mu);
  state_->tokens[token] = requests;
}

// The count is of requests still to be accepted: 0 refuses the next one.
void FakeGoogle::expire_token_after(const std::string& token, int requests) { accept_token(token, requests); }

void FakeGoogle::set_consent(Consent consent, const std::string& error) {
  std::lock_guard lock(state_->mu);
  state_->consent = consent;
  state_->deny_error = error;
}

// Gives a token the refresh route takes without a sign-in before it, for tests that start out
// signed in.
std::string FakeGoogle::issue_refresh_token() {
  std::lock_guard lock(state_->mu);
  return state_->new_refresh_token();
}

void FakeGoogle::set_user(std::optional<User> user) {
  std::lock_guard lock(state_->mu);
  state_->user = std::move(user);
}

// Both routes turn the bearer check off, since a client calls them to get its first token.
// Logging, latency and scripted steps still apply.
void FakeGoogle::install_sign_in_routes() {
  State& s = *state_;
  s.server.Get("/o/oauth2/v2/auth", [&s](const httplib::Request& req, httplib::Response& res) {
    s.serve(route::kConsent, req, res, [&] { return s.consent_page(req); }, false);
  });
  s.server.Post("/token", [&s](const httplib::Request& req, httplib::Response& res) {
    s.serve(route::kTokenEndpoint, req, res, [&] { return s.token_endpoint(req); }, false);
  });
}

// The parent's id is stored unchecked, unlike in check_new: with an unknown id the folder exists
// but is not found by walking down from the root.
std::string FakeGoogle::add_folder(const std::string& parent_id, const std::string& name) {
  std::lock_guard lock(state_->mu);
  Item item;
  item.name = name;
  item.mime_type = std::string(drive::kFolderMime);
  item.parents = {parent_id};
  return state_->make(std::move(item)).id;
}

// Adds a file even if one of that name is there already, so duplicates can be seeded. An unset
// time is passed as 0, which make turns into now.
std::string FakeGoogle::add_file(const std::string& parent_id, const std::string& name, const std::string& content,
                                 const FileSeed& seed) {
  std::lock_guard lock(state_->mu);
  Item item;
  item.name = name;
  item.mime_type = seed.mime_type;
  item.parents = {parent_id};
  item.content = content;
  item.modified_ms = seed.modified_ms.value_or(0);
  item.digest = seed.digest;
  item.sized = seed.sized;
  item.size_text = seed.size_text;
  return state_->make(std::move(item)).id;
}

// Walks the path from parent_id, reusing the first folder of each name and making those that are
// missing. Empty segments are skipped, so "a//b/" equals "a/b" and "" gives parent_id back. It
// takes no lock itself, because named and add_folder each take it and a second lock on one thread
// would hang.
std::string FakeGoogle::folder_path(const std::string& path, const std::string& parent_id) {
  std::string parent = parent_id;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string name = path.substr(start, slash - start);
    start = slash + 1;
    if (name.empty()) continue;
    std::optional<std::string> found;
    for (const Item& it : named(parent, name)) {
      if (it.is_folder()) {
        found = it.id;
        break;
      }
    }
    parent = found ? *found : add_folder(parent, name);
  }
  return parent;
}

// The part before the last slash becomes folders and the rest the file's name: "a/b/c.md" puts
// c.md into a/b. An existing c.md is not replaced; a second one is added.
std::string FakeGoogle::put(const std::string& folder_id, const std::string& rel, const std::string& content,
                            const FileSeed& seed) {
  const std::size_t slash = rel.rfind('/');
  if (slash == std::string::npos) return add_file(folder_id, rel, content, seed);
  return add_file(folder_path(rel.substr(0, slash), folder_id), rel.substr(slash + 1), content, seed);
}

// Acts like an edit made elsewhere: content, digest and modified time move together and a change
// is recorded. An unknown id is ignored.
void FakeGoogle::set_content(const std::string& id, const std::string& content) {
  std::lock_guard lock(state_->mu);
  if (Item* it = state_->find(id)) {
    state_->set_content(*it, content);
    it->modified_ms = state_->now();
    state_->changed(id);
  }
}

// Leaves the modified time as it was. For a folder one change is recorded, for the folder itself;
// the items below report the new state through State::trashed.
void FakeGoogle::set_trashed(const std::string& id, bool trashed) {
  std::lock_guard lock(state_->mu);
  if (Item* it = state_->find(id)) {
    it->trashed = trashed;
    state_->changed(id);
  }
}

void FakeGoogle::erase(const std::string& id) {
  std::lock_guard lock(state_->mu);
  state_->erase_tree(id);
}

// Records a change without moving the modified time, whereas a rename through the update route
// moves it.
void FakeGoogle::rename(const std::string& id, const std::string& name) {
  std::lock_guard lock(state_->mu);
  if (Item* it = state_->find(id)) {
    it->name = name;
    state_->changed(id);
  }
}

// Works by name and not by id, so it covers files of that name anywhere, including ones added
// later.
void FakeGoogle::hide_digest_of(const std::string& name) {
  std::lock_guard lock(state_->mu);
  state_->digestless.insert(name);
}

// Returns a copy, which stays usable after the lock is released. Its trashed flag is the inherited
// state, not the item's own.
std::optional<Item> FakeGoogle::item(const std::string& id) const {
  std::lock_guard lock(state_->mu);
  const Item* it = state_->find(id);
  if (!it) return std::nullopt;
  Item out = *it;
  out.trashed = state_->trashed(*it);
  return out;
}

// Gives direct children in the order they were made, as copies whose trashed flag includes a
// trashed folder above.
std::vector<Item> FakeGoogle::children(const std::string& parent_id, bool with_trashed) const {
  std::lock_guard lock(state_->mu);
  std::vector<Item> out;
  for (const auto& [seq, it] : state_->items) {
    if (std::find(it.parents.begin(), it.parents.end(), parent_id) == it.parents.end()) continue;
    if (!with_trashed && state_->trashed(it)) continue;
    out.push_back(it);
    out.back().trashed = state_->trashed(it);
  }
  return out;
}

std::vector<Item> FakeGoogle::named(const std::string& parent_id, const std::string& name) const {
  std::vector<Item> out;
  for (Item& it : children(parent_id)) {
    if (it.name == name) out.push_back(std::move(it));
  }
  return out;
}

// Maps relative paths to contents. Folders do not appear themselves, so an empty one leaves no
// trace. The lock is taken anew for each folder, so changes made during the walk can show in part.
std::map<std::string, std::string> FakeGoogle::files_below(const std::string& folder_id) const {
  std::map<std::string, std::string> out;
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& id, const std::string& prefix) {
    for (const Item& it : children(id)) {
      const std::string path = prefix.empty() ? it.name : prefix + "/" + it.name;
      if (it.is_folder()) {
        walk(it.id, path);
      } else {
        // try_emplace keeps the first entry, so of two files with the same path the one met first
        // is reported.
        out.try_emplace(path, it.content);
      }
    }
  };
  walk(folder_id, "");
  return out;
}

std::vector<Logged> FakeGoogle::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->log;
}

std::size_t FakeGoogle::request_count() const {
  std::lock_guard lock(state_->mu);
  return state_->log.size();
}

void FakeGoogle::clear_requests() {
  std::lock_guard lock(state_->mu);
  state_->log.clear();
}

// Adds to the route's scripts without replacing any: an earlier script whose match also fits uses
// up its steps before this one gets a turn.
void FakeGoogle::script(const std::string& route, std::vector<Step> steps, const std::string& match) {
  std::lock_guard lock(state_->mu);
  state_->scripts[route].push_back(Script{match, std::deque<Step>(steps.begin(), steps.end())});
}

void FakeGoogle::set_latency(std::chrono::milliseconds latency) {
  std::lock_guard lock(state_->mu);
  state_->latency = latency;
}

void FakeGoogle::set_max_page_size(std::size_t items) {
  std::lock_guard lock(state_->mu);
  // A page of 0 would return no files and a token for the same place, and a client would page for
  // ever.
  state_->max_page = std::max<std::size_t>(items, 1);
}

// With the next number at 5, both numbers become 6: a cursor of 5 or less gets 410, while a new
// start token of 6 is accepted.
void FakeGoogle::forget_changes() {
  std::lock_guard lock(state_->mu);
  // Cursors handed out so far are at most the next change's number; one
  // handed out from now on is past it.
  state_->oldest_kept = ++state_->next_change;
}

// ---------------------------------------------------------------------------
// Control routes. Bodies and answers are JSON; contents are text.

namespace {

// The first key found decides, in the order tested here, so an object with both hold and status is
// a hold. One with none of these keys passes the request through.
Step step_of(const json& j) {
  if (j.contains("hold")) return Step::held(std::chrono::milliseconds(j.at("hold").get<int>()), j.value("apply", false));
  if (j.contains("cut")) return Step::cut(j.value("apply", false));
  if (j.contains("redirect")) return Step::redirect(j.at("redirect").get<std::string>());
  if (j.contains("rateLimited")) return Step::rate_limited(j.at("rateLimited").get<int>());
  if (j.contains("status")) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [k, v] : j.value("headers", json::object()).items()) headers.emplace_back(k, v.get<std::string>());
    return Step::reply(j.at("status").get<int>(), j.value("body", std::string()), std::move(headers));
  }
  return Step::pass();
}

// Keys left out keep a plain file's settings: digest and size shown, type and time as FileSeed has
// them. size is text, so a value that is no valid length can be seeded.
FileSeed seed_of(const json& j) {
  FileSeed seed;
  if (j.contains("modifiedMs")) seed.modified_ms = j.at("modifiedMs").get<std::uint64_t>();
  seed.digest = j.value("digest", true);
  seed.sized = j.value("sized", true);
  if (j.contains("size")) seed.size_text = j.at("size").get<std::string>();
  seed.mime_type = j.value("mimeType", seed.mime_type);
  return seed;
}

}  // namespace

// These routes are registered without serve, so they need no token, use up no steps and leave the
// request log to the calls under test.
void FakeGoogle::install_control_routes() {
  httplib::Server& svr = state_->server;
  // Wraps the control handlers that read a body. Bad JSON, a missing key or a wrong type throws
  // and becomes a 400 with the message. The handlers capture this lambda by value, since it is a
  // local that is gone when requests arrive.
  auto answer = [](httplib::Response& res, const std::function<json(const json&)>& body, const httplib::Request& req) {
    try {
      const json in = req.body.empty() ? json::object() : json::parse(req.body);
      res.set_content(body(in).dump(), "application/json");
    } catch (const std::exception& e) {
      res.status = 400;
      res.set_content(json{{"error", e.what()}}.dump(), "application/json");
    }
  };
  // {"parent"?, "path" | "name", "content"?, "folder"?, "modifiedMs"?, "digest"?, "sized"?, "size"?, "mimeType"?}
  svr.Post("/__fake/seed", [this, answer](const httplib::Request& req, httplib::Response& res) {
    answer(res, [this](const json& in) {
      const std::string parent = in.value("parent", std::string(kRoot));
      const bool folder = in.value("folder", false);
      const std::string content = in.value("content", std::string());
      std::string id;
      // A name is used as it stands, so it may hold a slash; a path is split at its slashes and
      // the folders on the way are made.
      if (in.contains("name")) {
        const std::string name = in.at("name").get<std::string>();
        id = folder ? add_folder(parent, name) : add_file(parent, name, content, seed_of(in));
      } else if (folder) {
        id = folder_path(in.at("path").get<std::string>(), parent);
      } else {
        id = put(parent, in.at("path").get<std::string>(), content, seed_of(in));
      }
      return json{{"id", id}};
    }, req);
  });
  // {"id", "content"?, "trashed"?, "name"?, "erase"?}
  svr.Post("/__fake/change", [this, answer](const httplib::Request& req, httplib::Response& res) {
    answer(res, [this](const json& in) {
      const std::string id = in.at("id").get<std::string>();
      // erase wins over the other keys, which are then not looked at.
      if (in.value("erase", false)) {
        erase(id);
        return json::object();
      }
      if (in.contains("content")) set_content(id, in.at("content").get<std::string>());
      if (in.contains("trashed")) set_trashed(id, in.at("trashed").get<bool>());
      if (in.contains("name")) rename(id, in.at("name").get<std::string>());
      return json::object();
    }, req);
  });
  // ?folder=<id>: the files below it; always the items and the request log.
  svr.Get("/__fake/inspect", [this](const httplib::Request& req, httplib::Response& res) {
    json out = json::object();
    json items = json::array();
    {
      // The lock ends with this block, because files_below and requests, called further down, take
      // it themselves.
      std::lock_guard lock(state_->mu);
      for (const auto& [seq, it] : state_->items) {
        json j = state_->file_json(it);
        j["content"] = it.content;
        items.push_back(std::move(j));
      }
    }
    out["items"] = std::move(items);
    if (req.has_param("folder")) out["files"] = files_below(req.get_param_value("folder"));
    json log = json::array();
    for (const Logged& l : requests()) {
      log.push_back(json{{"method", l.method}, {"target", l.target}, {"status", l.status}, {"body", l.body}});
    }
    out["requests"] = std::move(log);
    // File contents and bodies may hold bytes that are not UTF-8, on which dump throws by default;
    // replace writes a substitute character for them.
    res.set_content(out.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });
  // {"route", "match"?, "steps": [{"status", "body"?, "headers"?} | {"rateLimited": 403|429} |
  //  {"hold": ms, "apply"?} | {"cut": true, "apply"?} | {"redirect": url} | {"pass": true}]}
  svr.Post("/__fake/script", [this, answer](const httplib::Request& req, httplib::Response& res) {
    answer(res, [this](const json& in) {
      std::vector<Step> steps;
      for (const auto& j : in.at("steps")) steps.push_back(step_of(j));
      script(in.at("route").get<std::string>(), std::move(steps), in.value("match", std::string()));
      return json::object();
    }, req);
  });
  // {"token", "requests"?}
  svr.Post("/__fake/token", [this, answer](const httplib::Request& req, httplib::Response& res) {
    answer(res, [this](const json& in) {
      std::optional<int> n;
      // Without "requests" n stays empty and the token has no limit.
      if (in.contains("requests")) n = in.at("requests").get<int>();
      accept_token(in.at("token").get<std::string>(), n);
      return json::object();
    }, req);
  });
  // {"name"}
  svr.Post("/__fake/hide-digest", [this, answer](const httplib::Request& req, httplib::Response& res) {
    answer(res, [this](const json& in) {
      hide_digest_of(in.at("name").get<std::string>());
      return json::object();
    }, req);
  });
  // {"ms"}
  svr.Post("/__fake/latency", [this, answer](const httplib::Request& req, httplib::Response& res) {
    answer(res, [this](const json& in) {
      set_latency(std::chrono::milliseconds(in.at("ms").get<int>()));
      return json::object();
    }, req);
  });
  svr.Post("/__fake/forget-changes", [this, answer](const httplib::Request& req, httplib::Response& res) {
    answer(res, [this](const json&) {
      forget_changes();
      return json::object();
    }, req);
  });
  // {"answer": "grant" | "deny" | "wait", "error"?}
  svr.Post("/__fake/consent", [this, answer](const httplib::Request& req, httplib::Response& res) {
    answer(res, [this](const json& in) {
      const std::string a = in.at("answer").get<std::string>();
      // Any word but deny and wait counts as grant.
      const Consent c = a == "deny" ? Consent::Deny : a == "wait" ? Consent::Wait : Consent::Grant;
      set_consent(c, in.value("error", std::string("access_denied")));
      return json::object();
    }, req);
  });
  // {"email"?, "name"?} or {"none": true}
  svr.Post("/__fake/user", [this, answer](const httplib::Request& req, httplib::Response& res) {
    answer(res, [this](const json& in) {
      // {"none": true} removes the user from the about reply; an empty object leaves a user with
      // neither email nor name.
      if (in.value("none", false)) {
        set_user(std::nullopt);
      } else {
        User u;
        if (in.contains("email")) u.email = in.at("email").get<std::string>();
        if (in.contains("name")) u.name = in.at("name").get<std::string>();
        set_user(u);
      }
      return json::object();
    }, req);
  });
  svr.Delete("/__fake/requests", [this](const httplib::Request&, httplib::Response& res) {
    clear_requests();
    res.set_content("{}", "application/json");
  });
}

}  // namespace velmor::fake
