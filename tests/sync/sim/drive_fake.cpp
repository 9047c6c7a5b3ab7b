#include "sync/sim/drive_fake.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "drive/endpoints.hpp"
#include "support/fake_google/fake_google.hpp"
#include "sync/sim/seam.hpp"

namespace velmor::sim {

namespace fs = std::filesystem;

namespace {

// The true time the fake stamps on what it changes: the parent sets it
// before each step, the running device moves it on as its run's clock
// passes (retry waits, a busy lock). Shared memory, so both see one clock.
struct SharedClock {
  std::atomic<std::uint64_t> server_now{0};
  std::atomic<std::uint64_t> elapsed{0};
};
SharedClock* shared_clock = nullptr;

// Whoever else changes the store, as the model's store names them.
constexpr const char* kOther = "other";

std::uint64_t fake_now() {
  return shared_clock ? shared_clock->server_now.load() + shared_clock->elapsed.load() : 0;
}

// The fake's ids end in the number of ids it made before: the order they
// were made in, which the model's ids also give.
std::uint64_t id_number(const std::string& id) {
  constexpr std::size_t kSuffix = 33;
  if (id.size() > kSuffix && std::all_of(id.begin() + kSuffix, id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::stoull(id.substr(kSuffix));
  }
  return std::hash<std::string>{}(id);
}

std::string bearer_of(const fake::Logged& r) {
  const std::string auth = r.header("Authorization");
  return auth.starts_with("Bearer ") ? auth.substr(7) : std::string();
}

bool is_lock_create(const fake::Logged& r) {
  return r.body.find("\"name\":\"" + std::string(sync::kLockFileName) + "\"") != std::string::npos;
}

}  // namespace

std::string fake_drive_token(const std::string& device) { return "sim-token-" + device; }

void fake_drive_elapsed(std::uint64_t ms) {
  if (shared_clock) shared_clock->elapsed = ms;
}

FakeDrive::FakeDrive(std::uint64_t now, const std::vector<std::string>& devices) {
  void* page = ::mmap(nullptr, sizeof(SharedClock), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) throw std::runtime_error("sim: no shared page for the drive's clock");
  shared_clock = new (page) SharedClock;
  shared_clock->server_now = now;
  fake::FakeGoogle::Options options;
  options.now_ms = fake_now;
  google_ = std::make_unique<fake::FakeGoogle>(options);
  for (const auto& d : devices) {
    google_->accept_token(fake_drive_token(d));
    devices_[fake_drive_token(d)] = d;
  }
  // Another app, deleting a file at a device's call.
  google_->accept_token(fake_drive_token(kOther));
  devices_[fake_drive_token(kOther)] = kOther;
  kb_id_ = google_->folder_path(kFakeDriveFolder);
  parent_id_ = google_->item(kb_id_)->parents.front();
  scanned_ = google_->request_count();
}

FakeDrive::~FakeDrive() {
  google_.reset();
  if (shared_clock) {
    ::munmap(shared_clock, sizeof(SharedClock));
    shared_clock = nullptr;
  }
}

std::uint16_t FakeDrive::port() const { return google_->port(); }

void FakeDrive::set_time(std::uint64_t now) {
  shared_clock->server_now = now;
  shared_clock->elapsed = 0;
}

DriveState FakeDrive::load() const {
  DriveState s = meta_;
  s.identity = kb_id_;
  s.server_now = shared_clock->server_now;
  // Drive's trash is the drive's, whichever folder a file was in; what the
  // folders synced before still hold is kept too.
  std::function<void(const std::string&, const std::string&, bool)> walk = [&](const std::string& folder,
                                                                              const std::string& prefix, bool current) {
    for (const fake::Item& it : google_->children(folder, true)) {
      const std::string path = prefix.empty() ? it.name : prefix + "/" + it.name;
      if (it.is_folder()) {
        walk(it.id, path, current);
        continue;
      }
      if (prefix.empty() && it.name == sync::kLockFileName) {
        if (current && !it.trashed) s.locks.push_back(DriveFile{id_number(it.id), it.id, it.content, it.modified_ms, false});
        continue;
      }
      DriveFile f{id_number(it.id), path, it.content, it.modified_ms, it.trashed};
      (current || it.trashed ? s.files : s.away).push_back(std::move(f));
    }
  };
  walk(kb_id_, "", true);
  for (const auto& a : away_) walk(a, "", false);
  return s;
}

void FakeDrive::adopt(const DriveState& state) {
  set_time(state.server_now);
  meta_.complaints = state.complaints;
}

void FakeDrive::other_changed() {
  ++meta_.seq;
  meta_.changes.push_back({meta_.seq, kOther, false, {}, {}});
}

void FakeDrive::put(const std::string& path, const std::string& content, std::uint64_t mtime) {
  set_time(mtime);
  // Of several files at the path, the one sync sees: the newest, the later
  // made on a tie.
  std::optional<fake::Item> current;
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& folder,
                                                                        const std::string& prefix) {
    for (fake::Item& it : google_->children(folder)) {
      const std::string p = prefix.empty() ? it.name : prefix + "/" + it.name;
      if (it.is_folder()) {
        if (path.starts_with(p + "/")) walk(it.id, p);
      } else if (p == path && (!current || it.modified_ms >= current->modified_ms)) {
        current = std::move(it);
      }
    }
  };
  walk(kb_id_, "");
  if (!current) return add(path, content, mtime);
  google_->set_content(current->id, content);
  other_changed();
}

void FakeDrive::add(const std::string& path, const std::string& content, std::uint64_t mtime) {
  set_time(mtime);
  fake::FileSeed seed;
  seed.modified_ms = mtime;
  google_->put(kb_id_, path, content, seed);
  other_changed();
}

void FakeDrive::add_lock(const std::string& record, std::uint64_t mtime) {
  fake::FileSeed seed;
  seed.modified_ms = mtime;
  seed.mime_type = "application/octet-stream";
  google_->add_file(kb_id_, std::string(sync::kLockFileName), record, seed);
}

void FakeDrive::switch_folder(const std::vector<DriveFile>& files, std::uint64_t now) {
  set_time(now);
  google_->rename(kb_id_, "kb (synced before " + std::to_string(away_.size() + 1) + ")");
  away_.push_back(kb_id_);
  kb_id_ = google_->add_folder(parent_id_, "kb");
  for (const auto& f : files) {
    fake::FileSeed seed;
    seed.modified_ms = f.mtime;
    google_->put(kb_id_, f.path, f.content, seed);
    other_changed();
  }
  other_changed();
}

void FakeDrive::hide_digest_of(const std::string& name) { google_->hide_digest_of(name); }

void FakeDrive::absorb(const std::string& device, const std::string& events) {
  const std::vector<fake::Logged> log = google_->requests();
  for (std::size_t i = scanned_; i < log.size(); ++i) {
    const fake::Logged& r = log[i];
    const auto who = devices_.find(bearer_of(r));
    if (who == devices_.end()) continue;
    const std::string& dev = who->second;
    // The hint asks for the changes since its cursor; what others had
    // changed by then, and when this device had last listed, is what it
    // must answer for. (Beside another run, the other's changes made
    // later are not its to see.)
    if (r.method == "GET" && r.target.starts_with("/drive/v3/changes?")) {
      const auto seen = meta_.listed.find(dev);
      hints_[dev] = Hint{seen == meta_.listed.end() ? std::nullopt : std::optional(seen->second), meta_.seq};
      continue;
    }
    // A listing of the folder tree asks for a thousand a page; a look-up
    // by name asks for no page size. What the store held when the first
    // page was asked for is what the device saw.
    if (r.method == "GET" && r.target.starts_with("/drive/v3/files?") &&
        r.target.find("pageSize=1000") != std::string::npos && r.target.find("pageToken=") == std::string::npos) {
      ++meta_.lists[dev];
      meta_.listed[dev] = meta_.seq;
      continue;
    }
    // Lock records are how runs agree, not changes of the store; the
    // provider deletes nothing else for good, another app may.
    const bool ok = r.status >= 200 && r.status < 300;
    if (!ok || r.method == "GET" || (r.method == "DELETE" && dev != kOther) || is_lock_create(r)) continue;
    ++meta_.seq;
    meta_.changes.push_back({meta_.seq, dev, false, {}, {}});
  }
  scanned_ = log.size();
  // The hint must not say "nothing changed" when someone else changed the
  // store after this device last listed it.
  const auto hint = hints_.find(device);
  if (events.find("D\thint-unchanged\n") == std::string::npos || hint == hints_.end()) return;
  for (const auto& ch : meta_.changes) {
    if (ch.author != device && ch.seq <= hint->second.seq && (!hint->second.listed || ch.seq > *hint->second.listed)) {
      meta_.complaints.push_back(device + " was told nothing changed, but " + ch.author + " changed the store (change " +
                                 std::to_string(ch.seq) + ") after " + device + " last listed it");
      break;
    }
  }
}

// ---------------------------------------------------------------------------

namespace {

const std::string kLock(sync::kLockFileName);

}  // namespace

SeamedDrive::SeamedDrive(drive::DriveProvider& inner, fs::path hub) : inner_(inner), hub_(std::move(hub)) {}

bool SeamedDrive::struck(const char* op, const std::string& rel, bool mutating) {
  if (!seam_remote_call(op, rel, mutating)) return false;
  const int err = errno;
  if (err == EIO && mutating) {
    // What only a network does: the change is made and its reply is lost
    // (the fake breaks the connection off after its head).
    lose_reply(op, rel);
    return false;
  }
  // Any other failure is an error answer that comes before anything
  // changed: to the engine, the call failing as the seam fails it.
  if (err != ENOENT) throw IoError(err);
  // Erased for good by another app, whose requests the fake logs under its
  // own token; the parent counts it as that app's deletion.
  const std::optional<drive::Node> node = rel == "." ? std::nullopt : inner_.node_for(rel);
  if (!node || node->is_folder) return true;
  const std::optional<sync::Bytes> content = inner_.read_opt(rel);
  drive::Session other = inner_.session();
  other.access_token = fake_drive_token(kOther);
  const drive::HttpOutcome out =
      drive::send_once(other, {"DELETE", other.endpoints.api_base + "/files/" + node->id, {}, {}});
  if (!out.reply || !drive::is_success(out.reply->status)) throw std::runtime_error("sim: the fake kept " + rel);
  seam_note("U\t" + (hub_ / rel).lexically_normal().string() + "\t" +
            to_hex(content ? std::string(content->begin(), content->end()) : std::string()));
  return true;
}

void SeamedDrive::lose_reply(const char* op, const std::string& rel) {
  // The request that makes the change: a new file's or a lock record's
  // upload, a known file's content, a removal's trash, a record's deletion.
  std::string route, match;
  const std::optional<drive::Node> known = rel == kLock ? std::nullopt : inner_.cached(rel);
  if (std::string(op) == "write") {
    route = known && !known->is_folder ? fake::route::kUpload : fake::route::kMultipart;
    if (route == fake::route::kUpload) match = known->id;
  } else {
    route = rel == kLock ? fake::route::kDelete : fake::route::kUpdate;
    if (known) match = known->id;
  }
  const drive::Session& session = inner_.session();
  const std::string control = session.endpoints.api_base.substr(0, session.endpoints.api_base.rfind("/drive/"));
  const std::string body =
      nlohmann::json{{"route", route}, {"match", match}, {"steps", nlohmann::json::array({{{"cut", true}, {"apply", true}}})}}
          .dump();
  const drive::HttpOutcome out = drive::send_once(session, {"POST", control + "/__fake/script", "application/json", body});
  if (!out.reply || out.reply->status != 200) throw std::runtime_error("sim: the fake took no script");
}

std::vector<sync::FileEntry> SeamedDrive::list() {
  if (struck("list", ".", false)) throw IoError(ENOENT);
  return inner_.list();
}

sync::Bytes SeamedDrive::read(const std::string& rel) {
  if (struck("read", rel, false)) throw IoError(ENOENT);
  return inner_.read(rel);
}

std::optional<sync::Bytes> SeamedDrive::read_opt(const std::string& rel) {
  if (struck("read", rel, false)) return std::nullopt;
  return inner_.read_opt(rel);
}

std::optional<std::string> SeamedDrive::hash_now(const std::string& rel) {
  if (struck("read", rel, false)) return std::nullopt;
  return inner_.hash_now(rel);
}

void SeamedDrive::write(const std::string& rel, std::span<const std::uint8_t> bytes) {
  if (struck("write", rel, true)) throw IoError(ENOENT);
  inner_.write(rel, bytes);
  seam_note("H\t" + (hub_ / rel).lexically_normal().string() + "\t" + to_hex(std::string(bytes.begin(), bytes.end())));
}

void SeamedDrive::remove(const std::string& rel) {
  if (struck("unlink", rel, true)) return;
  inner_.remove(rel);
}

std::optional<bool> SeamedDrive::remote_unchanged_hint() {
  if (struck("hint", ".", false)) throw IoError(ENOENT);
  const std::optional<bool> hint = inner_.remote_unchanged_hint();
  if (hint == true) seam_note("D\thint-unchanged");
  return hint;
}

std::optional<std::string> SeamedDrive::change_cursor_now() {
  if (struck("cursor", ".", false)) throw IoError(ENOENT);
  return inner_.change_cursor_now();
}

void SeamedDrive::store_change_cursor(const std::string& cursor) {
  if (struck("cursor", ".", false)) throw IoError(ENOENT);
  inner_.store_change_cursor(cursor);
}

std::optional<std::string> SeamedDrive::hub_identity() {
  if (struck("identity", ".", false)) throw IoError(ENOENT);
  return inner_.hub_identity();
}

std::optional<std::uint64_t> SeamedDrive::mtime(const std::string& rel) {
  if (struck("stat", rel, false)) return std::nullopt;
  return inner_.mtime(rel);
}

std::optional<std::uint64_t> SeamedDrive::file_size(const std::string& rel) {
  if (struck("stat", rel, false)) return std::nullopt;
  return inner_.file_size(rel);
}

std::vector<sync::LockFile> SeamedDrive::lock_list() {
  if (struck("list", kLock, false)) return {};
  return inner_.lock_list();
}

void SeamedDrive::lock_write(std::span<const std::uint8_t> record) {
  if (struck("write", kLock, true)) throw IoError(ENOENT);
  inner_.lock_write(record);
}

void SeamedDrive::lock_remove(const std::string& name) {
  if (struck("unlink", kLock, true)) return;
  inner_.lock_remove(name);
}

}  // namespace velmor::sim
