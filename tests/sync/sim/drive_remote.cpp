/*
 * Keeps a simulated cloud drive in one CBOR file and presents it to the sync engine as a provider.
 * A provider call takes the process's mutex, passes the seam through call(), and only then loads
 * the whole state, so it sees a deletion that call() may just have saved. Calls that change
 * something edit the loaded DriveState and write all of it back; no state is cached between calls.
 * The load, edit and save are not locked against other processes, so two of them must not overlap
 * here. drive_current settles which of several files with one name counts, for the provider and
 * for the views alike.
 */
#include "sync/sim/drive_remote.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/paths.hpp"
#include "sync/hash.hpp"
#include "sync/sim/seam.hpp"

namespace velmor::sim {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The name whose digest a scenario with a digest-less remote hides; the
// oracle leaves it out of the comparison the same way for a hub folder.
constexpr const char* kHashless = "f.txt";

// Contents are kept as bytes (CBOR binary), so no text encoding is assumed.
json file_json(const DriveFile& f) {
  return json{{"id", f.id},
              {"path", json::binary(std::vector<std::uint8_t>(f.path.begin(), f.path.end()))},
              {"content", json::binary(std::vector<std::uint8_t>(f.content.begin(), f.content.end()))},
              {"mtime", f.mtime},
              {"trashed", f.trashed}};
}

// Throws a json type error if the value is not binary, so a field saved as a plain string would
// fail here rather than be misread.
std::string bytes_of(const json& j) {
  const auto& b = j.get_binary();
  return std::string(b.begin(), b.end());
}

// Needs every key file_json writes: at() throws on a missing one, so a new field has to be added
// to both functions together.
DriveFile file_of(const json& j) {
  DriveFile f;
  f.id = j.at("id").get<std::uint64_t>();
  f.path = bytes_of(j.at("path"));
  f.content = bytes_of(j.at("content"));
  f.mtime = j.at("mtime").get<std::uint64_t>();
  f.trashed = j.at("trashed").get<bool>();
  return f;
}

json files_json(const std::vector<DriveFile>& files) {
  json out = json::array();
  for (const auto& f : files) out.push_back(file_json(f));
  return out;
}

std::vector<DriveFile> files_of(const json& j) {
  std::vector<DriveFile> out;
  for (const auto& f : j) out.push_back(file_of(f));
  return out;
}

// Sync lists no dot name and no part file, at any depth.
bool visible(const std::string& path) {
  // Tests one path component per pass: "a/.b/c" passes on "a" and is hidden at ".b", and
  // "a/x.part" is hidden at its last component. An empty path has one empty component and counts
  // as visible.
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.starts_with(".") || part.ends_with(".part")) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

sync::Bytes to_bytes(const std::string& s) { return sync::Bytes(s.begin(), s.end()); }

// Callers run this before taking the mutex and before call(), so a rejected path neither reaches
// the seam nor touches the store.
void check_path(const std::string& rel) {
  if (!paths::is_clean_relative(rel)) throw CommandError("The path is not inside the sync folder: " + rel);
}

// One process's calls one at a time; the device processes take turns by
// the parent's schedule.
std::mutex& store_mutex() {
  // Allocated once and not destroyed, so it stays usable by a thread still running while the
  // process exits. It is not recursive: a method holding it must not call another that locks it.
  static auto* mu = new std::mutex;
  return *mu;
}

}  // namespace

fs::path drive_dir(const fs::path& hub) { return hub.parent_path() / "drive"; }

// The error_code overload makes a failed lookup answer false instead of throwing.
bool drive_exists(const fs::path& hub) {
  std::error_code ec;
  return fs::exists(drive_dir(hub) / "store", ec);
}

// Expects a store to exist: with no file the text is empty and from_cbor throws a parse error.
// Keys must match those drive_save writes.
DriveState drive_load(const fs::path& hub) {
  std::ifstream in(drive_dir(hub) / "store", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  const json j = json::from_cbor(text.begin(), text.end());
  DriveState s;
  s.identity = j.at("identity").get<std::string>();
  s.next_id = j.at("next_id").get<std::uint64_t>();
  s.seq = j.at("seq").get<std::uint64_t>();
  s.server_now = j.at("server_now").get<std::uint64_t>();
  s.files = files_of(j.at("files"));
  s.away = files_of(j.at("away"));
  s.locks = files_of(j.at("locks"));
  s.cursors = j.at("cursors").get<std::map<std::string, std::uint64_t>>();
  s.listed = j.at("listed").get<std::map<std::string, std::uint64_t>>();
  s.lists = j.at("lists").get<std::map<std::string, std::uint64_t>>();
  // Changes are stored as arrays without keys, so the positions (seq, author, removed, path,
  // content) must stay in the order drive_save pushes them.
  for (const auto& c : j.at("changes")) {
    s.changes.push_back(
        {c.at(0).get<std::uint64_t>(), c.at(1).get<std::string>(), c.at(2).get<bool>(), bytes_of(c.at(3)), bytes_of(c.at(4))});
  }
  s.complaints = j.at("complaints").get<std::vector<std::string>>();
  return s;
}

void drive_save(const fs::path& hub, const DriveState& s) {
  json j;
  j["identity"] = s.identity;
  j["next_id"] = s.next_id;
  j["seq"] = s.seq;
  j["server_now"] = s.server_now;
  j["files"] = files_json(s.files);
  j["away"] = files_json(s.away);
  j["locks"] = files_json(s.locks);
  j["cursors"] = s.cursors;
  j["listed"] = s.listed;
  j["lists"] = s.lists;
  json changes = json::array();
  for (const auto& c : s.changes) {
    changes.push_back(json::array({c.seq, c.author, c.removed,
                                   json::binary(std::vector<std::uint8_t>(c.path.begin(), c.path.end())),
                                   json::binary(std::vector<std::uint8_t>(c.content.begin(), c.content.end()))}));
  }
  j["changes"] = changes;
  j["complaints"] = s.complaints;
  const std::vector<std::uint8_t> bytes = json::to_cbor(j);
  const fs::path dir = drive_dir(hub);
  fs::create_directories(dir);
  // Replaced whole, so a process killed between calls never leaves half a
  // store; the service's writes are not the disk's, and no cut undoes them.
  const fs::path tmp = dir / ("store." + std::to_string(::getpid()));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("sim: cannot write the drive store");
  // A short write counts as a failure too. It throws before the rename, so the previous store
  // stays in place.
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<long>(bytes.size())) {
    ::close(fd);
    throw std::runtime_error("sim: cannot write the drive store");
  }
  ::close(fd);
  if (::rename(tmp.c_str(), (dir / "store").c_str()) != 0) throw std::runtime_error("sim: cannot write the drive store");
}

// The result points into s.files: adding or erasing a file there invalidates it. Null when no
// untrashed file has the path. With ids 3 and 5 both dated 100, id 5 wins; if id 3 is dated 101,
// it wins.
const DriveFile* drive_current(const DriveState& s, const std::string& path) {
  const DriveFile* best = nullptr;
  for (const auto& f : s.files) {
    if (f.trashed || f.path != path) continue;
    if (!best || f.mtime > best->mtime || (f.mtime == best->mtime && f.id > best->id)) best = &f;
  }
  return best;
}

std::map<std::string, std::string> drive_view(const DriveState& s) {
  std::map<std::string, std::string> out;
  for (const auto& f : s.files) {
    if (f.trashed || !visible(f.path) || out.contains(f.path)) continue;
    // Not null here, since f itself is untrashed and has this path. Twins are settled at the first
    // one met, and contains() skips the others.
    out[f.path] = drive_current(s, f.path)->content;
  }
  return out;
}

// Trashed files are not filtered out, and equal contents collapse into one entry.
std::set<std::string> drive_kept(const DriveState& s) {
  std::set<std::string> out;
  for (const auto* list : {&s.files, &s.away}) {
    for (const auto& f : *list) {
      if (visible(f.path)) out.insert(f.content);
    }
  }
  return out;
}

// A multiset, so two trashed files with the same content count twice. Unlike the other views it
// does not leave out hidden names.
std::multiset<std::string> drive_trash(const DriveState& s) {
  std::multiset<std::string> out;
  for (const auto& f : s.files) {
    if (f.trashed) out.insert(f.content);
  }
  return out;
}

void drive_put(DriveState& s, const std::string& author, const std::string& path, const std::string& content,
               std::uint64_t mtime) {
  const DriveFile* cur = drive_current(s, path);
  if (cur) {
    // drive_current gives a const pointer, so its distance from the start of the vector yields the
    // index of the writable element.
    auto& f = s.files[static_cast<std::size_t>(cur - s.files.data())];
    f.content = content;
    f.mtime = mtime;
  } else {
    s.files.push_back(DriveFile{s.next_id++, path, content, mtime, false});
  }
  // The counter is raised first, so the newest change carries the counter's own value: from seq 4,
  // this change is 5 and s.seq is 5.
  s.changes.push_back({++s.seq, author, false, {}, {}});
}

// ---------------------------------------------------------------------------

DriveRemote::DriveRemote(fs::path hub, std::string device, bool hashless, std::function<std::uint64_t()> elapsed)
    : hub_(std::move(hub)), device_(std::move(device)), hashless_(hashless), elapsed_(std::move(elapsed)) {}

// Dates a write by the store's clock: server_now 1000 with 250 elapsed gives 1250.
std::uint64_t DriveRemote::now(const DriveState& s) const { return s.server_now + elapsed_(); }

// Returns false when the call may go ahead and true when the seam reports the file missing; other
// failures throw IoError. It may save the store itself, so callers must load after it, and they
// hold the mutex while calling it.
bool DriveRemote::call(const char* op, const std::string& rel, bool mutating) {
  if (!seam_remote_call(op, rel, mutating)) return false;
  // Read at once, before another library call can overwrite errno.
  const int err = errno;
  if (err != ENOENT) throw IoError(err);
  // "Gone" must be true: someone deleted the file just now, for good, and
  // the parent counts it as that person's deletion.
  DriveState s = drive_load(hub_);
  if (const DriveFile* cur = drive_current(s, rel)) {
    seam_note("U\t" + (hub_ / rel).lexically_normal().string() + "\t" + to_hex(cur->content));
    // Erased rather than marked trashed, so its content does not show up in drive_trash. The note
    // above must come first, because erasing invalidates cur. An older twin would become the
    // current file, yet this call still answers as if the name were missing.
    s.files.erase(s.files.begin() + (cur - s.files.data()));
    s.changes.push_back({++s.seq, "other", false, {}, {}});
    drive_save(hub_, s);
  }
  return true;
}

std::vector<sync::FileEntry> DriveRemote::list() {
  std::lock_guard lock(store_mutex());
  if (call("list", ".", false)) throw IoError(ENOENT);
  DriveState s = drive_load(hub_);
  std::vector<const DriveFile*> live;
  for (const auto& f : s.files) {
    if (!f.trashed && visible(f.path)) live.push_back(&f);
  }
  // By name, then by id: of a name listed twice the newer comes later on a
  // tie of times, as the service lists them.
  std::sort(live.begin(), live.end(), [](const DriveFile* a, const DriveFile* b) {
    return a->path != b->path ? a->path < b->path : a->id < b->id;
  });
  std::vector<sync::FileEntry> out;
  for (const DriveFile* f : live) {
    // An empty digest stands for "none reported"; size and time are still given.
    const bool hidden = hashless_ && f->path == kHashless;
    out.push_back(sync::FileEntry{f->path, hidden ? std::string() : sync::content_hash(f->content), f->mtime,
                                  f->content.size()});
  }
  // Set only once the listing has succeeded, and saved with it. remote_unchanged_hint measures
  // other parties' changes against this value.
  s.listed[device_] = s.seq;
  ++s.lists[device_];
  drive_save(hub_, s);
  return out;
}

sync::Bytes DriveRemote::read(const std::string& rel) {
  // Takes no lock of its own, because read_opt locks the same mutex.
  if (auto b = read_opt(rel)) return *b;
  throw IoError(ENOENT);
}

std::optional<sync::Bytes> DriveRemote::read_opt(const std::string& rel) {
  check_path(rel);
  std::lock_guard lock(store_mutex());
  if (call("read", rel, false)) return std::nullopt;
  const DriveState s = drive_load(hub_);
  const DriveFile* cur = drive_current(s, rel);
  if (!cur) return std::nullopt;
  return to_bytes(cur->content);
}

void DriveRemote::write(const std::string& rel, std::span<const std::uint8_t> bytes) {
  check_path(rel);
  std::lock_guard lock(store_mutex());
  if (call("write", rel, true)) throw IoError(ENOENT);
  DriveState s = drive_load(hub_);
  const std::string content(bytes.begin(), bytes.end());
  drive_put(s, device_, rel, content, now(s));
  drive_save(hub_, s);
  // Noted after the save, so a note is only made for content already in the store. Hex keeps tabs
  // and newlines in the content from breaking the tab-separated line.
  seam_note("H\t" + (hub_ / rel).lexically_normal().string() + "\t" + to_hex(content));
}

void DriveRemote::remove(const std::string& rel) {
  check_path(rel);
  std::lock_guard lock(store_mutex());
  if (call("unlink", rel, true)) return;
  DriveState s = drive_load(hub_);
  // Only the file sync sees goes; a twin it never saw stays.
  const DriveFile* cur = drive_current(s, rel);
  if (!cur) return;
  // Recorded before the trashing, with path and content, unlike the changes drive_put makes.
  // Pushing to s.changes leaves cur valid, since it points into s.files.
  s.changes.push_back({++s.seq, device_, true, rel, cur->content});
  s.files[static_cast<std::size_t>(cur - s.files.data())].trashed = true;
  drive_save(hub_, s);
}

std::optional<bool> DriveRemote::remote_unchanged_hint() {
  std::lock_guard lock(store_mutex());
  if (call("hint", ".", false)) throw IoError(ENOENT);
  DriveState s = drive_load(hub_);
  auto c = s.cursors.find(device_);
  // Needs an exact match, so a device that has stored no cursor is told false.
  const bool unchanged = c != s.cursors.end() && c->second == s.seq;
  if (unchanged) {
    // What the hint promises, checked apart from the cursor: nobody else
    // changed the store since this device last looked at it.
    const auto seen = s.listed.find(device_);
    for (const auto& ch : s.changes) {
      // Example: cursor and counter are both 5, the device last listed at 3, and "other" made
      // change 4. The hint is true, but 4 > 3, so a complaint is saved. With no listing on record,
      // any change by another party counts. One complaint per hint is enough, hence the break.
      if (ch.author != device_ && (seen == s.listed.end() || ch.seq > seen->second)) {
        s.complaints.push_back(device_ + " was told nothing changed, but " + ch.author + " changed the store (change " +
                               std::to_string(ch.seq) + ") after " + device_ + " last listed it");
        drive_save(hub_, s);
        break;
      }
    }
  }
  return unchanged;
}

std::optional<std::string> DriveRemote::change_cursor_now() {
  std::lock_guard lock(store_mutex());
  if (call("cursor", ".", false)) throw IoError(ENOENT);
  return std::to_string(drive_load(hub_).seq);
}

void DriveRemote::store_change_cursor(const std::string& cursor) {
  std::lock_guard lock(store_mutex());
  if (call("cursor", ".", false)) throw IoError(ENOENT);
  DriveState s = drive_load(hub_);
  // Expects the decimal text change_cursor_now gives. stoull throws on text that does not start
  // with a number, before anything is saved.
  s.cursors[device_] = std::stoull(cursor);
  drive_save(hub_, s);
}

std::optional<std::string> DriveRemote::hub_identity() {
  std::lock_guard lock(store_mutex());
  if (call("identity", ".", false)) throw IoError(ENOENT);
  return drive_load(hub_).identity;
}

std::optional<std::uint64_t> DriveRemote::mtime(const std::string& rel) {
  // Unlike read and write, a bad path answers "no time" here instead of throwing.
  if (!paths::is_clean_relative(rel)) return std::nullopt;
  std::lock_guard lock(store_mutex());
  try {
    if (call("stat", rel, false)) return std::nullopt;
  } catch (const CommandError&) {
    return std::nullopt;
  }
  const DriveState s = drive_load(hub_);
  const DriveFile* cur = drive_current(s, rel);
  if (!cur) return std::nullopt;
  return cur->mtime;
}

std::vector<sync::LockFile> DriveRemote::lock_list() {
  std::lock_guard lock(store_mutex());
  // Lock calls pass the seam under the one lock file name, whatever the record. If the seam says
  // it is gone, call() searches s.files and not s.locks, so the records survive and this answers
  // an empty list.
  if (call("list", std::string(sync::kLockFileName), false)) return {};
  const DriveState s = drive_load(hub_);
  std::vector<sync::LockFile> out;
  for (const auto& r : s.locks) out.push_back(sync::LockFile{r.path, paths::to_utf8_lossy(r.content), r.mtime});
  return out;
}

void DriveRemote::lock_write(std::span<const std::uint8_t> record) {
  std::lock_guard lock(store_mutex());
  if (call("write", std::string(sync::kLockFileName), true)) throw IoError(ENOENT);
  DriveState s = drive_load(hub_);
  // Every write makes a file of its own, as two devices creating the
  // record's name at once would.
  const std::uint64_t id = s.next_id++;
  s.locks.push_back(DriveFile{id, "lock-" + std::to_string(id), std::string(record.begin(), record.end()), now(s), false});
  drive_save(hub_, s);
}

void DriveRemote::lock_remove(const std::string& name) {
  std::lock_guard lock(store_mutex());
  if (call("unlink", std::string(sync::kLockFileName), true)) return;
  DriveState s = drive_load(hub_);
  // Matches the record's own name as lock_list reports it. An unknown name removes nothing and is
  // no error, and a removed record does not go to the trash.
  std::erase_if(s.locks, [&](const DriveFile& r) { return r.path == name; });
  drive_save(hub_, s);
}

}  // namespace velmor::sim
