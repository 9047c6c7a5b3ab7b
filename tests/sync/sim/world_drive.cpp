// The world's steps that only a drive-shaped remote has.
#include <algorithm>

#include "sync/hash.hpp"
#include "sync/lock.hpp"
#include "sync/sim/drive_fake.hpp"
#include "sync/sim/drive_remote.hpp"
#include "sync/sim/world.hpp"

namespace velmor::sim {

namespace {

// Names a version in the trace by the first six characters of its content hash.
std::string short_of(const std::string& content) {
  return content.empty() ? "empty" : sync::content_hash(content).substr(0, 6);
}

}  // namespace

// Either kind of store counts: the fake server behind fake_drive_, or the model's state saved
// under hub.
bool World::on_drive() const { return fake_drive_ != nullptr || drive_exists(hub); }

void World::use_drive() {
  if (real_drive) {
    // Device processes forked from here on share the fake's clock.
    stop_processes();
    std::vector<std::string> names;
    for (const auto& d : devs) names.push_back(d.name);
    fake_drive_ = std::make_shared<FakeDrive>(now, names);
    return;
  }
  DriveState s;
  s.identity = "folder-1";
  s.server_now = now;
  drive_save(hub, s);
}

DriveState World::drive_state() const { return fake_drive_ ? fake_drive_->load() : drive_load(hub); }

void World::drive_store(const DriveState& state) {
  if (fake_drive_) {
    fake_drive_->adopt(state);
  } else {
    drive_save(hub, state);
  }
}

void World::drive_twins(const std::string& path, const std::string& a, const std::string& b, bool newer) {
  DriveState s = drive_state();
  const DriveFile* cur = drive_current(s, path);
  // Kept as a flag because the pushes below may move the vector's elements; cur is not touched
  // after them.
  const bool fresh = cur == nullptr;
  std::uint64_t at = now;
  if (cur) {
    // The new file's time is strictly on the chosen side of the old one's, whatever the clock
    // says: with now 1000 and a file dated 1500, newer gives 1501 and older 1499; with a file
    // dated 400, newer gives 1000.
    at = newer ? std::max(now, cur->mtime + 1) : cur->mtime - 1;
  } else {
    at = newer ? now + 1 : now - 1;
  }
  if (fake_drive_) {
    if (fresh) fake_drive_->add(path, a, now);
    fake_drive_->add(path, b, at);
  } else {
    if (fresh) {
      // Each upload gets its own change by another author, which is what drive_checks looks for
      // when a run made no listing.
      s.files.push_back(DriveFile{s.next_id++, path, a, now, false});
      s.changes.push_back({++s.seq, "other", false, {}, {}});
    }
    s.files.push_back(DriveFile{s.next_id++, path, b, at, false});
    s.changes.push_back({++s.seq, "other", false, {}, {}});
    drive_save(hub, s);
  }
  note("two uploads at once leave hub " + path + " twice: " + (fresh ? short_of(a) + " and " : "") + short_of(b) +
       (newer ? " (newer)" : " (older)"));
  // Both are saves of their own devices; the drive keeps both.
  if (fresh) saved(-1, path, a);
  saved(-1, path, b);
}

void World::drive_stale_records() {
  for (const char* who : {"gone-a", "gone-b"}) {
    // The record's stamp and the file's date agree on one hour ago.
    const std::uint64_t ts = now - 3600000;
    place_lock(sync::lock_record(std::string("nonce-") + who, ts, std::string(who) + " 1",
                                 std::string("install-of-") + who),
               ts);
  }
  note("crashed runs of two devices left their lock records in the drive");
}

void World::drive_switch(Rng& r) {
  DriveState s = drive_state();
  // Taken first, because the loop below moves the files out of s.
  const std::map<std::string, std::string> view = drive_view(s);
  // The old folder stays on the drive, with everything in it; its trash
  // is the drive's.
  std::vector<DriveFile> stay;
  for (auto& f : s.files) (f.trashed ? stay : s.away).push_back(std::move(f));
  s.files = std::move(stay);
  s.locks.clear();
  const bool empty = r.chance(20);
  std::string what;
  for (const auto& [p, c] : view) {
    if (empty) break;
    // Draws 0 to 24 leave the file out, 25 to 44 look for an older version, and the rest keep the
    // content. With k 30 and no other content known for the path, the file keeps what it had.
    const auto k = r.below(100);
    if (k < 25) continue;
    std::string content = c;
    if (k < 45) {
      // An older version the hub once showed here, where there is one.
      std::vector<std::string> older;
      if (auto h = hub_had_.find(p); h != hub_had_.end()) {
        for (const auto& o : h->second) {
          if (o != c) older.push_back(o);
        }
      }
      if (!older.empty()) content = older[r.below(older.size())];
    }
    s.files.push_back(DriveFile{s.next_id++, p, content, now - 3600000, false});
    s.changes.push_back({++s.seq, "other", false, {}, {}});
    what += (what.empty() ? "" : ", ") + p + "=" + short_of(content);
  }
  // One more change even for an empty folder, so seq and the identity move on with every switch:
  // from seq 7, two files take 8 and 9, and this one makes folder-10.
  s.changes.push_back({++s.seq, "other", false, {}, {}});
  s.identity = "folder-" + std::to_string(s.seq);
  if (fake_drive_) {
    std::vector<DriveFile> made;
    for (const auto& f : s.files) {
      if (!f.trashed) made.push_back(f);
    }
    fake_drive_->switch_folder(made, now);
  } else {
    drive_save(hub, s);
  }
  note("the user points sync at another drive folder {" + what + "}");
}

void World::drive_checks(const Device& dev, const PreRun& pre, bool ok,
                         const std::function<void(const std::string&, const std::string&)>& removed) {
  DriveState s = drive_state();
  if (!s.complaints.empty()) {
    for (const auto& c : s.complaints) violate("the change hint is honest", c);
    // Cleared and stored back, so the same complaint is not reported again after the next run.
    s.complaints.clear();
    drive_store(s);
  }
  // A run that never listed the store can only have trusted the hint; it
  // must not have when someone else changed the store since this device
  // last looked.
  const auto lists = s.lists.find(dev.name);
  const auto seen = s.listed.find(dev.name);
  if (ok && (lists == s.lists.end() || lists->second == pre.drive_lists)) {
    // Changes past drive_seq came during the run and do not count. With the last listing at 4 and
    // drive_seq 6, another author's change 5 is a violation and change 7 is not.
    for (const auto& ch : s.changes) {
      if (ch.author != dev.name && ch.seq <= pre.drive_seq && (seen == s.listed.end() || ch.seq > seen->second)) {
        violate("the change hint is honest", dev.name + "'s run skipped the store's listing although " + ch.author +
                                                 " changed it (change " + std::to_string(ch.seq) + ") since " +
                                                 dev.name + " last listed it");
        break;
      }
    }
  }
  const std::map<std::string, std::string> view = drive_view(s);
  // The name is still in view although this run removed a file under it, so the visible names
  // alone would not show the removal.
  for (const auto& ch : s.changes) {
    if (ch.seq > pre.drive_seq && ch.removed && ch.author == dev.name && view.contains(ch.path)) {
      removed(ch.path, ch.content);
    }
  }
}

}  // namespace velmor::sim
