#include "app/session.hpp"

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "shell/app_dirs.hpp"

namespace velmor {

namespace fs = std::filesystem;

fs::path session_path(const App& app, const base::FileOps& ops) {
  const AppPaths& p = app.paths();
  if (p.data_dir.empty()) throw CommandError("No application data folder is known");
  fs::path folder = state_folder(p.data_dir, p.executable, p.identifier);
  base::create_folders(folder, ops);
  return folder / "session.json";
}

namespace {

// What the page can read back: the same test guards the load and the save.
bool is_utf8_text(std::string_view text) { return paths::to_utf8_lossy(text) == text; }

// The tab the window started from while the rest of the stored document was
// still on its way; set once per run.
struct StartedTab {
  std::mutex mu;
  std::optional<Json> id;
};

// The pieces of the last document the page sent as pieces, by the number the
// page gave each: a later save names the ones it still holds instead of
// sending them again. The numbers are the page's own, so a page loaded
// anew (another series) starts from none.
struct SessionPieces {
  std::mutex mu;
  std::string series;
  std::unordered_map<std::uint64_t, std::shared_ptr<const std::string>> pieces;
};

}  // namespace

const char* const kUnknownSessionPieces = "The session's earlier pieces are not known";

std::optional<std::string> load_session(const App& app, const base::FileOps& ops) {
  const fs::path path = session_path(app, ops);
  struct stat st;
  if (ops.stat(path.c_str(), &st) != 0) return std::nullopt;
  std::string text = base::read_file(path, ops);
  if (!is_utf8_text(text)) throw CommandError("the file is not valid UTF-8 text");
  return text;
}

namespace {

// The document with its active tab as its only tab, and that tab's id.
struct FirstScreen {
  std::string doc;
  Json started;
};

std::optional<FirstScreen> first_screen_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Anything unusual is left to the page's own repair of the whole document.
  Json doc = Json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto tabs = doc.find("tabs");
  auto active = doc.find("activeTabId");
  if (tabs == doc.end() || !tabs->is_array() || active == doc.end() || !active->is_string()) return std::nullopt;
  for (Json& tab : *tabs) {
    auto id = tab.is_object() ? tab.find("id") : tab.end();
    if (id == tab.end() || *id != *active) continue;
    Json started = *id;
    Json one = Json::array();
    one.push_back(std::move(tab));
    *tabs = std::move(one);
    return FirstScreen{doc.dump(), std::move(started)};
  }
  return std::nullopt;
}

// The first screen read ahead, while the window and its web process start.
// It stands for the file only until the next save: every save clears it,
// and saves and loads run one at a time in the order they came.
struct ReadAhead {
  std::mutex mu;
  bool held = false;
  std::optional<FirstScreen> screen;
};

void drop_read_ahead(App& app) {
  auto& ahead = app.state<ReadAhead>();
  std::lock_guard lock(ahead.mu);
  ahead.held = false;
  ahead.screen.reset();
}

}  // namespace

std::optional<std::string> load_session_start(App& app, const base::FileOps& ops) {
  std::optional<FirstScreen> screen;
  bool taken = false;
  {
    auto& ahead = app.state<ReadAhead>();
    std::lock_guard lock(ahead.mu);
    if (ahead.held) {
      screen = std::move(ahead.screen);
      taken = true;
      ahead.held = false;
      ahead.screen.reset();
    }
  }
  if (!taken) screen = first_screen_of(load_session(app, ops));
  if (!screen) return std::nullopt;
  {
    auto& started = app.state<StartedTab>();
    std::lock_guard lock(started.mu);
    if (!started.id) started.id = screen->started;
  }
  return std::move(screen->doc);
}

void read_session_start_ahead(App& app, Executor& exec) {
  exec.spawn_serial([&app] {
    std::optional<FirstScreen> screen;
    try {
      screen = first_screen_of(load_session(app, base::FileOps::real()));
    } catch (...) {
      // The page's own request reads again, and reports what failed.
      return;
    }
    auto& ahead = app.state<ReadAhead>();
    std::lock_guard lock(ahead.mu);
    ahead.held = true;
    ahead.screen = std::move(screen);
  });
}

// Written whole beside the old file and renamed over it: a crash while
// saving never leaves a cut session and with it every unsaved tab. The flush
// can take seconds while the disk is busy, so it runs off the window's
// thread, one save at a time in the order they came: an older session can
// never land over a newer one.
void save_session(const App& app, std::string_view payload, const base::FileOps& ops) {
  base::atomic_write(session_path(app, ops), payload, ops);
}

void save_session_bytes(const App& app, const Bytes* body, const base::FileOps& ops) {
  if (body == nullptr) throw CommandError("Expected the session's bytes");
  const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
  // The next start refuses a file that is not UTF-8, and with it every
  // unsaved tab; so such bytes never replace the last good session.
  if (!is_utf8_text(text)) throw CommandError("The session is not valid UTF-8 text");
  save_session(app, text, ops);
}

std::optional<std::string> join_session_pieces(App& app, const Bytes* body) {
  if (body == nullptr) throw CommandError("Expected the session's bytes");
  const std::string_view all(reinterpret_cast<const char*>(body->data()), body->size());
  const std::size_t line_end = all.find('\n');
  Json head = line_end == std::string_view::npos ? Json() : Json::parse(all.substr(0, line_end), nullptr, false);
  if (!head.is_object() || !head.contains("series") || !head["series"].is_string() || !head.contains("pieces") ||
      !head["pieces"].is_array())
    throw CommandError("The session's pieces are not readable");
  std::string_view rest = all.substr(line_end + 1);
  const bool stage = head.contains("stage") && head["stage"] == true;

  auto& kept = app.state<SessionPieces>();
  std::lock_guard lock(kept.mu);
  const std::string series = head["series"].get<std::string>();
  if (series != kept.series) {
    kept.pieces.clear();
    kept.series = series;
  }
  // Whatever goes wrong, the page sends every piece again next time, so
  // nothing of this call's is kept then.
  std::unordered_map<std::uint64_t, std::shared_ptr<const std::string>> now;
  std::vector<std::shared_ptr<const std::string>> doc;
  std::size_t size = 0;
  const auto refuse = [&](const char* why) {
    kept.pieces.clear();
    throw CommandError(why);
  };
  for (const Json& entry : head["pieces"]) {
    if (entry.is_number_unsigned()) {
      if (stage) refuse("The session's pieces are not readable");
      const auto id = entry.get<std::uint64_t>();
      std::shared_ptr<const std::string> piece;
      if (auto n = now.find(id); n != now.end()) piece = n->second;
      else if (auto k = kept.pieces.find(id); k != kept.pieces.end()) piece = k->second;
      if (!piece) refuse(kUnknownSessionPieces);
      now[id] = piece;
      size += piece->size();
      doc.push_back(std::move(piece));
      continue;
    }
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_number_unsigned() || !entry[1].is_number_unsigned())
      refuse("The session's pieces are not readable");
    const auto id = entry[0].get<std::uint64_t>();
    const auto length = entry[1].get<std::uint64_t>();
    if (length > rest.size()) refuse("The session's pieces are not readable");
    auto piece = std::make_shared<const std::string>(rest.substr(0, length));
    rest.remove_prefix(length);
    // Each piece is whole UTF-8 text, so the document they make is too.
    if (!is_utf8_text(*piece)) refuse("The session is not valid UTF-8 text");
    if (id != 0) now[id] = piece;
    size += piece->size();
    doc.push_back(std::move(piece));
  }
  if (!rest.empty()) refuse("The session's pieces are not readable");
  if (stage) {
    // Pieces handed over ahead of the next document: held beside the rest, nothing written.
    for (auto& [id, piece] : now) kept.pieces[id] = std::move(piece);
    return std::nullopt;
  }
  // The page forgets the pieces its document no longer holds; so does this.
  kept.pieces = std::move(now);
  std::string text;
  text.reserve(size);
  for (const auto& piece : doc) text += *piece;
  return text;
}

void save_session_pieces(App& app, const Bytes* body, const base::FileOps& ops) {
  if (auto text = join_session_pieces(app, body)) save_session(app, *text, ops);
}

std::string join_started_session(std::string_view stored, std::string_view page, const Json& started) {
  Json whole = Json::parse(stored, nullptr, false);
  Json held = Json::parse(page, nullptr, false);
  if (whole.is_discarded() || held.is_discarded() || !held.is_object())
    throw CommandError("The stored session could not be joined with the window's tabs");
  const auto id_of = [](const Json& tab) -> const Json* {
    if (!tab.is_object()) return nullptr;
    auto id = tab.find("id");
    return id == tab.end() ? nullptr : &*id;
  };
  Json held_tabs = held.contains("tabs") && held["tabs"].is_array() ? held["tabs"] : Json::array();
  std::set<std::string> held_ids;
  for (const Json& tab : held_tabs)
    if (const Json* id = id_of(tab)) held_ids.insert(id->dump());
  // The same join the page makes once the whole document is in: every tab it
  // never had stays where it was, the ones it holds are its own.
  Json joined = Json::array();
  std::set<std::string> taken;
  if (whole.is_object() && whole.contains("tabs") && whole["tabs"].is_array()) {
    for (Json& tab : whole["tabs"]) {
      const Json* id = id_of(tab);
      const std::string key = id ? id->dump() : std::string();
      if (!id || *id != started) {
        if (!id || !held_ids.count(key)) joined.push_back(std::move(tab));
        continue;
      }
      for (const Json& mine : held_tabs)
        if (const Json* mid = id_of(mine); mid && *mid == started) {
          joined.push_back(mine);
          taken.insert(key);
          break;
        }
    }
  }
  for (const Json& mine : held_tabs) {
    const Json* id = id_of(mine);
    if (!id || !taken.count(id->dump())) joined.push_back(mine);
  }
  held["tabs"] = std::move(joined);
  return held.dump();
}

void save_started_session(App& app, const Bytes* body, const base::FileOps& ops) {
  if (body == nullptr) throw CommandError("Expected the session's bytes");
  const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
  if (!is_utf8_text(text)) throw CommandError("The session is not valid UTF-8 text");
  std::optional<Json> started;
  {
    auto& st = app.state<StartedTab>();
    std::lock_guard lock(st.mu);
    started = st.id;
  }
  if (!started) throw CommandError("The window did not start from part of the session");
  const std::optional<std::string> stored = load_session(app, ops);
  if (!stored) return save_session(app, text, ops);
  save_session(app, join_started_session(*stored, text, *started), ops);
}

void register_session_commands(CommandTable& t) {
  // Off the window's thread, and in turn with the saves, so a load always
  // reads the newest document written.
  t.add("load_session", Kind::Serial,
        [](App& app) { return load_session(app, base::FileOps::real()); });
  t.add("load_session_start", Kind::Serial,
        [](App& app) { return load_session_start(app, base::FileOps::real()); });
  // The document arrives as the request's body, not as a JSON string inside
  // an argument object: encoding 5 MB of notes a second time held the page.
  t.add("save_session", Kind::Serial,
        [](App& app, RawBody body) {
          drop_read_ahead(app);
          save_session_bytes(app, body.bytes, base::FileOps::real());
        },
        {"body"});
  // What changed since the last save, and the numbers of the pieces it still
  // holds: a key typed into one note no longer sends every other note again.
  t.add("save_session_pieces", Kind::Serial,
        [](App& app, RawBody body) {
          drop_read_ahead(app);
          save_session_pieces(app, body.bytes, base::FileOps::real());
        },
        {"body"});
  // Until the whole document has reached the page, it holds only some of the
  // tabs: its saves are joined with the stored file here, so text typed in
  // those first moments is kept and no other tab is dropped.
  t.add("save_session_started", Kind::Serial,
        [](App& app, RawBody body) {
          drop_read_ahead(app);
          save_started_session(app, body.bytes, base::FileOps::real());
        },
        {"body"});
}

}  // namespace velmor
