#include "sync/state.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <set>

#include <nlohmann/json.hpp>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "sync/hash.hpp"

namespace velmor::sync {

namespace fs = std::filesystem;
using Value = nlohmann::json;  // reading: a later duplicate path replaces an earlier one

namespace {

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> read_whole(const fs::path& path, const base::FileOps& ops) {
  try {
    return base::read_file(path, ops);
  } catch (const IoError&) {
    return std::nullopt;
  }
}

// Watches a parse for an object nested `record_depth` containers deep (the
// root is 0) that repeats a key. A plain SAX pass: the parser's DOM callback
// would rescan a parent object on every child it closes, which is quadratic
// in the number of records.
struct DuplicateKeys : nlohmann::json_sax<Value> {
  explicit DuplicateKeys(std::size_t depth) : record_depth(depth) {}
  std::size_t record_depth;
  std::size_t depth = 0;
  std::set<std::string> keys;  // of the record being read
  bool duplicate = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (depth++ == record_depth) keys.clear();
    return true;
  }
  bool end_object() override {
    --depth;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth;
    return true;
  }
  bool end_array() override {
    --depth;
    return true;
  }
  bool key(string_t& k) override {
    if (depth == record_depth + 1 && !keys.insert(k).second) duplicate = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// Parses json, or nullopt when it does not parse or an object nested
// `record_depth` containers deep (the root is 0) repeats a key.
std::optional<Value> parse_strict(std::string_view json, std::size_t record_depth) {
  Value v = Value::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  DuplicateKeys watch(record_depth);
  Value::sax_parse(json.begin(), json.end(), &watch);
  if (watch.duplicate) return std::nullopt;
  return v;
}

// Field readers: false when the key is missing or of another type.
bool get(const Value& rec, const char* key, std::string& out) {
  auto it = rec.find(key);
  if (it == rec.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}
bool get(const Value& rec, const char* key, std::uint64_t& out) {
  auto it = rec.find(key);
  if (it == rec.end() || !it->is_number_unsigned()) return false;
  out = it->get<std::uint64_t>();
  return true;
}
bool get(const Value& rec, const char* key, bool& out) {
  auto it = rec.find(key);
  if (it == rec.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}
bool get(const Value& rec, const char* key, std::vector<std::string>& out) {
  auto it = rec.find(key);
  if (it == rec.end() || !it->is_array()) return false;
  out.clear();
  for (const auto& s : *it) {
    if (!s.is_string()) return false;
    out.push_back(s.get<std::string>());
  }
  return true;
}

bool read_record(const Value& v, BaseEntry& e) {
  return v.is_object() && get(v, "hash", e.hash) && get(v, "mtimeMs", e.mtime_ms);
}
bool read_record(const Value& v, Intent& i) { return v.is_object() && get(v, "up", i.up) && get(v, "hash", i.hash); }
bool read_record(const Value& v, Tombstone& t) {
  return v.is_object() && get(v, "path", t.path) && get(v, "hash", t.hash) && get(v, "ts", t.ts) &&
         get(v, "device", t.device);
}
bool read_record(const Value& v, HistoryEntry& h) { return v.is_object() && get(v, "h", h.h) && get(v, "t", h.t); }

// A JSON object of path -> record; empty when anything is off.
template <class Rec>
std::map<std::string, Rec> parse_path_object(std::string_view json) {
  auto v = parse_strict(json, 1);
  std::map<std::string, Rec> out;
  if (!v || !v->is_object()) return {};
  for (auto& [path, value] : v->items()) {
    Rec rec;
    if (!read_record(value, rec)) return {};
    out.emplace(path, std::move(rec));
  }
  return out;
}

std::string view_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Json base_record(const BaseEntry& e) { return Json{{"hash", e.hash}, {"mtimeMs", e.mtime_ms}}; }

}  // namespace

// ---------------------------------------------------------------------------

fs::path state_folder(const App& app) {
  const fs::path& config = app.paths().config_dir;
  if (config.empty()) throw CommandError("The configuration folder could not be determined.");
  return config / "sync";
}

fs::path base_index_path(const App& app, std::string_view local_root, std::string_view remote_key,
                         const base::FileOps& ops) {
  fs::path dir = state_folder(app);
  base::create_folders(dir, ops);
  std::string pair;
  pair.append(local_root).push_back('\0');
  pair.append(remote_key);
  return dir / ("base-" + content_hash(pair).substr(0, 16) + ".json");
}

fs::path journal_path(const fs::path& base_index) { return fs::path(base_index).replace_extension("journal"); }

fs::path hub_path(const fs::path& base_index) { return fs::path(base_index).replace_extension("hub"); }

BaseMap parse_base(std::string_view json) { return parse_path_object<BaseEntry>(json); }

std::string encode_base(const BaseMap& base) {
  Json out = Json::object();
  for (const auto& [path, e] : base) out[path] = base_record(e);
  return out.dump();
}

BaseMap load_base(const fs::path& path, const base::FileOps& ops) {
  auto text = read_whole(path, ops);
  return text ? parse_base(*text) : BaseMap{};
}

void save_base(const fs::path& path, const BaseMap& base, const base::FileOps& ops) {
  std::string json;
  try {
    json = encode_base(base);
  } catch (const nlohmann::json::exception& e) {
    throw CommandError(e.what());
  }
  base::atomic_write(path, std::string_view(json), ops);
}

// ---------------------------------------------------------------------------

JournalMap parse_journal(std::string_view json) {
  auto v = parse_strict(json, 2);
  JournalMap out;
  if (!v || !v->is_object()) return {};
  for (auto& [path, list] : v->items()) {
    if (!list.is_array()) return {};
    auto& intents = out[path];
    intents.clear();  // a repeated path: the later list counts
    for (const auto& value : list) {
      Intent i;
      if (!read_record(value, i)) return {};
      intents.push_back(std::move(i));
    }
  }
  return out;
}

std::string encode_journal(const JournalMap& journal) {
  Json out = Json::object();
  for (const auto& [path, intents] : journal) {
    Json list = Json::array();
    for (const auto& i : intents) list.push_back(Json{{"up", i.up}, {"hash", i.hash}});
    out[path] = std::move(list);
  }
  return out.dump();
}

void add_intent(JournalMap& journal, const std::string& path, Intent intent) {
  auto& intents = journal[path];
  if (std::find(intents.begin(), intents.end(), intent) == intents.end()) intents.push_back(std::move(intent));
}

JournalMap FileJournal::load() {
  auto text = read_whole(path_, *ops_);
  return text ? parse_journal(*text) : JournalMap{};
}

void FileJournal::save(const JournalMap& journal) {
  if (journal.empty()) {
    ops_->unlink(path_.c_str());
    return;
  }
  try {
    base::atomic_write(path_, std::string_view(encode_journal(journal)), *ops_);
  } catch (const std::exception&) {
    // Swallowed by design: the next run replays the older journal.
  }
}

// ---------------------------------------------------------------------------

namespace {
// The hub file's identity, or nullopt when it cannot be read as UTF-8 text.
std::optional<std::string> read_hub(const fs::path& hub_file, const base::FileOps& ops) {
  auto text = read_whole(hub_file, ops);
  if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
  return std::string(base::trim(*text));
}
}  // namespace

bool hub_changed(const fs::path& hub_file, const std::optional<std::string>& identity, const base::FileOps& ops) {
  if (!identity) return false;
  std::string text;
  try {
    text = base::read_file(hub_file, ops);
  } catch (const IoError& e) {
    // Any failure but "not there" leaves open which store the base belongs
    // to, and a base of another store turns its missing files into
    // deletions: the failure is the run's.
    if (e.code() == ENOENT) return false;
    throw;
  }
  return base::is_valid_utf8(text) && base::trim(text) != *identity;
}

void record_hub(const fs::path& hub_file, const std::optional<std::string>& identity, const base::FileOps& ops) {
  if (!identity) return;
  if (auto recorded = read_hub(hub_file, ops); recorded && *recorded == *identity) return;
  try {
    base::atomic_write(hub_file, std::string_view(*identity), ops);
  } catch (const CommandError&) {
    // Ignored: the next run compares against the older record and writes again.
  }
}

// ---------------------------------------------------------------------------

TombstoneMap parse_tombstones(std::string_view json) {
  auto v = parse_strict(json, 1);
  if (!v || !v->is_array()) return {};
  TombstoneMap out;
  for (const auto& value : *v) {
    Tombstone t;
    if (!read_record(value, t)) return {};
    std::string path = t.path;
    out.insert_or_assign(std::move(path), std::move(t));
  }
  return out;
}

HistoryMap parse_history(std::string_view json) { return parse_path_object<HistoryEntry>(json); }

std::string encode_tombstones(const TombstoneMap& tombstones) {
  Json out = Json::array();
  for (const auto& [path, t] : tombstones) {
    out.push_back(Json{{"path", t.path}, {"hash", t.hash}, {"ts", t.ts}, {"device", t.device}});
  }
  return out.dump();
}

std::string encode_history(const HistoryMap& history) {
  Json out = Json::object();
  for (const auto& [path, e] : history) out[path] = Json{{"h", e.h}, {"t", e.t}};
  return out.dump();
}

TombstoneMap read_tombstones(SyncProvider& remote) {
  auto bytes = remote.read_opt(std::string(kTombstonesFile));
  return bytes ? parse_tombstones(view_of(*bytes)) : TombstoneMap{};
}

HistoryMap read_history(SyncProvider& remote) {
  auto bytes = remote.read_opt(std::string(kHistoryFile));
  return bytes ? parse_history(view_of(*bytes)) : HistoryMap{};
}

// ---------------------------------------------------------------------------

std::optional<std::string> check_synced_folder(const App& app, std::string_view local_root,
                                               std::string_view remote_key, std::string_view folder,
                                               std::string_view label, const base::FileOps& ops) {
  fs::path base;
  try {
    base = base_index_path(app, local_root, remote_key, ops);
  } catch (const CommandError&) {
    return std::nullopt;
  }
  struct stat st;
  if (ops.stat(std::string(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
  if (load_base(base, ops).empty()) return std::nullopt;
  return std::string(label) + " was not found: " + std::string(folder) + ". Sync did not run, so nothing was removed.";
}

}  // namespace velmor::sync
