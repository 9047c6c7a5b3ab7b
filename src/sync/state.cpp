#include "sync/state.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "sync/hash.hpp"
#include "sync/local_provider.hpp"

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
bool get(const Value& rec, const char* key, bool& out) {
  auto it = rec.find(key);
  if (it == rec.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}
bool read_record(const Value& v, Intent& i) { return v.is_object() && get(v, "up", i.up) && get(v, "hash", i.hash); }

// Writing: the maps are in byte order already, so each file is written as
// one stream in that order. A JSON object that kept its keys in insertion
// order would search every key on each insert, which made a base of 100,000
// paths take minutes. The writer escapes as the JSON library does, so the
// bytes are the ones earlier versions wrote, and text that is not UTF-8
// throws its json::exception as before.
void put_number(base::JsonWriter& out, std::uint64_t n) { out.raw(std::to_string(n)); }

void put_record(base::JsonWriter& out, const BaseEntry& e) {
  out.raw("{\"hash\":");
  out.string(e.hash);
  out.raw(",\"mtimeMs\":");
  put_number(out, e.mtime_ms);
  out.raw("}");
}

void put_record(base::JsonWriter& out, const std::vector<Intent>& intents) {
  out.raw("[");
  for (std::size_t i = 0; i < intents.size(); ++i) {
    out.raw(i > 0 ? "," : "");
    out.raw(intents[i].up ? "{\"up\":true,\"hash\":" : "{\"up\":false,\"hash\":");
    out.string(intents[i].hash);
    out.raw("}");
  }
  out.raw("]");
}

void put_record(base::JsonWriter& out, const HistoryEntry& e) {
  out.raw("{\"h\":[");
  for (std::size_t i = 0; i < e.h.size(); ++i) {
    out.raw(i > 0 ? "," : "");
    out.string(e.h[i]);
  }
  out.raw("],\"t\":");
  put_number(out, e.t);
  out.raw("}");
}

void put_record(base::JsonWriter& out, const Tombstone& t) {
  out.raw("{\"path\":");
  out.string(t.path);
  out.raw(",\"hash\":");
  out.string(t.hash);
  out.raw(",\"ts\":");
  put_number(out, t.ts);
  out.raw(",\"device\":");
  out.string(t.device);
  out.raw("}");
}

// A path-keyed map as one JSON object, keys in the map's (byte) order.
template <class Rec>
std::string encode_path_object(const std::map<std::string, Rec>& records) {
  base::JsonWriter out;
  out.raw("{");
  bool first = true;
  for (const auto& [path, rec] : records) {
    out.raw(first ? "" : ",");
    first = false;
    out.string(path);
    out.raw(":");
    put_record(out, rec);
  }
  out.raw("}");
  return std::move(out.take().bytes);
}

// ---------------------------------------------------------------------------
// The remote's files, read in one pass: each record is built as the parser
// meets it, so the cost is the records kept, not a tree of the whole file
// (which takes many times the file's size), and the nesting is bounded.

// Where a record's fields go. A tombstone sits in an array and names its
// path; a history entry is the value of its path's key.
struct TombstoneFields {
  static constexpr bool kKeyed = false;
  static constexpr std::size_t kCount = 4;
  static int index(std::string_view key) {
    return key == "path" ? 0 : key == "hash" ? 1 : key == "ts" ? 2 : key == "device" ? 3 : -1;
  }
  static bool text(Tombstone& t, int i, std::string& v) {
    if (i == 2) return false;
    (i == 0 ? t.path : i == 1 ? t.hash : t.device) = std::move(v);
    return true;
  }
  static bool number(Tombstone& t, int i, std::uint64_t v) {
    if (i != 2) return false;
    t.ts = v;
    return true;
  }
  static std::vector<std::string>* list(Tombstone&, int) { return nullptr; }
};

struct HistoryFields {
  static constexpr bool kKeyed = true;
  static constexpr std::size_t kCount = 2;
  static int index(std::string_view key) { return key == "h" ? 0 : key == "t" ? 1 : -1; }
  static bool text(HistoryEntry&, int, std::string&) { return false; }
  static bool number(HistoryEntry& h, int i, std::uint64_t v) {
    if (i != 1) return false;
    h.t = v;
    return true;
  }
  static std::vector<std::string>* list(HistoryEntry& h, int i) { return i == 0 ? &h.h : nullptr; }
};

struct BaseFields {
  static constexpr bool kKeyed = true;
  static constexpr std::size_t kCount = 2;
  static int index(std::string_view key) { return key == "hash" ? 0 : key == "mtimeMs" ? 1 : -1; }
  static bool text(BaseEntry& e, int i, std::string& v) {
    if (i != 0) return false;
    e.hash = std::move(v);
    return true;
  }
  static bool number(BaseEntry& e, int i, std::uint64_t v) {
    if (i != 1) return false;
    e.mtime_ms = v;
    return true;
  }
  static std::vector<std::string>* list(BaseEntry&, int) { return nullptr; }
};

template <class Rec>
struct FieldsFor;
template <>
struct FieldsFor<Tombstone> {
  using type = TombstoneFields;
};
template <>
struct FieldsFor<HistoryEntry> {
  using type = HistoryFields;
};
template <>
struct FieldsFor<BaseEntry> {
  using type = BaseFields;
};
template <class Rec>
using FieldsOf = typename FieldsFor<Rec>::type;

// Depths count open containers: inside the file's root is 1, inside a
// record 2, inside a list of a record 3. Whatever sits below a key the
// reader does not know is passed over, however it is built.
template <class Rec>
class RemoteStateReader : public nlohmann::json_sax<Value> {
  using F = FieldsOf<Rec>;

 public:
  std::map<std::string, Rec> records;
  bool too_deep = false;

  bool null() override { return other(); }
  bool boolean(bool) override { return other(); }
  bool number_integer(number_integer_t) override { return other(); }
  bool number_float(number_float_t, const string_t&) override { return other(); }
  bool binary(binary_t&) override { return other(); }
  bool number_unsigned(number_unsigned_t v) override {
    if (skip_ || (depth_ == 2 && field_ < 0)) return true;
    return depth_ == 2 && mark() && F::number(rec_, field_, v);
  }
  bool string(string_t& v) override {
    if (skip_ || (depth_ == 2 && field_ < 0)) return true;
    if (depth_ == 3) {
      list_->push_back(std::move(v));
      return true;
    }
    return depth_ == 2 && mark() && F::text(rec_, field_, v);
  }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (skip_) return true;
    if (depth_ == 1) {
      path_ = std::move(k);
    } else if (depth_ == 2) {
      if (!keys_.insert(k).second) return false;  // a record names each key once
      field_ = F::index(k);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool other() const { return skip_ || (depth_ == 2 && field_ < 0); }
  bool mark() {
    seen_[static_cast<std::size_t>(field_)] = true;
    return true;
  }
  bool open(bool object) {
    if (++depth_ > kMaxStateDepth) {
      too_deep = true;
      return false;
    }
    if (skip_) return true;
    switch (depth_) {
      case 1:
        return object == F::kKeyed;
      case 2:
        if (!object) return false;  // a record is an object
        rec_ = Rec{};
        seen_.assign(F::kCount, false);
        keys_.clear();
        field_ = -1;
        return true;
      case 3:
        if (field_ < 0) {
          skip_ = depth_;
          return true;
        }
        list_ = object ? nullptr : F::list(rec_, field_);
        if (!list_) return false;
        list_->clear();
        return mark();
      default:
        return false;  // a list holds strings only
    }
  }
  bool close() {
    if (skip_) {
      if (depth_ == skip_) skip_ = 0;
    } else if (depth_ == 3) {
      list_ = nullptr;
    } else if (depth_ == 2) {
      if (std::find(seen_.begin(), seen_.end(), false) != seen_.end()) return false;
      std::string path;
      if constexpr (F::kKeyed) {
        path = std::move(path_);
      } else {
        path = rec_.path;
      }
      records.insert_or_assign(std::move(path), std::move(rec_));
    }
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::size_t skip_ = 0;  // the depth of the unknown key's container being passed over
  Rec rec_;
  std::string path_;
  int field_ = -1;
  std::vector<bool> seen_;
  std::set<std::string> keys_;
  std::vector<std::string>* list_ = nullptr;
};

template <class Rec>
struct ParsedState {
  std::map<std::string, Rec> records;
  bool too_deep = false;
};

template <class Rec>
ParsedState<Rec> parse_remote_state(std::string_view json) {
  RemoteStateReader<Rec> reader;
  if (Value::sax_parse(json.begin(), json.end(), &reader)) return {std::move(reader.records), false};
  return {{}, reader.too_deep};
}

std::string damaged(std::string_view file, std::string_view why) {
  return "damaged state file on remote: " + std::string(file) + " (" + std::string(why) + ", taken as empty)";
}

template <class Rec>
std::map<std::string, Rec> read_remote_state(SyncProvider& remote, std::string_view file, RemoteStateRead* how) {
  RemoteStateRead read;
  const std::string rel(file);
  const std::string too_large = "larger than " + std::to_string(kMaxRemoteStateBytes >> 20) + " MiB";
  std::map<std::string, Rec> out;
  if (auto size = remote.file_size(rel); size && *size > kMaxRemoteStateBytes) {
    read.warning = damaged(file, too_large);
  } else if (auto bytes = remote.read_opt(rel); !bytes) {
    read.known = true;
  } else if (bytes->size() > kMaxRemoteStateBytes) {
    read.warning = damaged(file, too_large);
  } else {
    const std::string_view json(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    read.known = true;
    read.hash = content_hash(json);
    auto parsed = parse_remote_state<Rec>(json);
    if (parsed.too_deep) read.warning = damaged(file, "nested deeper than " + std::to_string(kMaxStateDepth));
    out = std::move(parsed.records);
  }
  if (how) *how = std::move(read);
  return out;
}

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

// In one pass, as the remote's files are read: the base is read on every
// run, and a tree of the whole file first cost more than the listing.
BaseMap parse_base(std::string_view json) { return parse_remote_state<BaseEntry>(json).records; }

std::string encode_base(const BaseMap& base) { return encode_path_object(base); }

BaseMap load_base(const fs::path& path, const base::FileOps& ops, std::optional<std::string>* text) {
  auto read = read_whole(path, ops);
  BaseMap out = read ? parse_base(*read) : BaseMap{};
  if (text) *text = std::move(read);
  return out;
}

void save_base(const fs::path& path, const BaseMap& base, const base::FileOps& ops,
               std::optional<std::string>* on_disk) {
  std::string json;
  try {
    json = encode_base(base);
  } catch (const nlohmann::json::exception& e) {
    throw CommandError(e.what());
  }
  if (on_disk && *on_disk == json) return;
  base::atomic_write(path, std::string_view(json), ops);
  if (on_disk) *on_disk = std::move(json);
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

std::string encode_journal(const JournalMap& journal) { return encode_path_object(journal); }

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

bool hub_recorded(const fs::path& hub_file, const std::string& identity, const base::FileOps& ops) {
  auto recorded = read_hub(hub_file, ops);
  return recorded && *recorded == identity;
}

bool record_hub(const fs::path& hub_file, const std::optional<std::string>& identity, const base::FileOps& ops) {
  if (!identity || hub_recorded(hub_file, *identity, ops)) return true;
  try {
    base::atomic_write(hub_file, std::string_view(*identity), ops);
    return true;
  } catch (const CommandError&) {
    // Not the run's error: the next run compares against the older record
    // and writes again.
    return false;
  }
}

// ---------------------------------------------------------------------------

TombstoneMap parse_tombstones(std::string_view json) { return parse_remote_state<Tombstone>(json).records; }

HistoryMap parse_history(std::string_view json) { return parse_remote_state<HistoryEntry>(json).records; }

std::string encode_tombstones(const TombstoneMap& tombstones) {
  base::JsonWriter out;
  out.raw("[");
  bool first = true;
  for (const auto& [path, t] : tombstones) {
    out.raw(first ? "" : ",");
    first = false;
    put_record(out, t);
  }
  out.raw("]");
  return std::move(out.take().bytes);
}

std::string encode_history(const HistoryMap& history) { return encode_path_object(history); }

TombstoneMap read_tombstones(SyncProvider& remote, RemoteStateRead* how) {
  return read_remote_state<Tombstone>(remote, kTombstonesFile, how);
}

HistoryMap read_history(SyncProvider& remote, RemoteStateRead* how) {
  return read_remote_state<HistoryEntry>(remote, kHistoryFile, how);
}

bool unchanged_since(SyncProvider& remote, std::string_view file, const RemoteStateRead& how) {
  return how.known && remote.hash_now(std::string(file)) == how.hash;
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
  return vanished_folder_message(label, folder);
}

}  // namespace velmor::sync
