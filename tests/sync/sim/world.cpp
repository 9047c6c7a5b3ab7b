#include "sync/sim/world.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "drive/endpoints.hpp"
#include "drive/folders.hpp"
#include "drive/provider.hpp"
#include "google/drive_sync.hpp"
#include "hashcache/hash_cache.hpp"
#include "shell/app.hpp"
#include "sync/guarded_save.hpp"
#include "sync/hash.hpp"
#include "sync/holds.hpp"
#include "sync/local_gate.hpp"
#include "sync/lock.hpp"
#include "sync/remover.hpp"
#include "sync/runs.hpp"
#include "sync/state.hpp"
#include "sync/sim/drive_fake.hpp"
#include "sync/sim/drive_remote.hpp"

namespace velmor::sim {

namespace fs = std::filesystem;

namespace {

// What a garbled base index holds (the harness's damage, not a torn write).
constexpr const char* kHashless = "f.txt";
constexpr const char* kGarbled = "{\"a.md\":{\"hash\":";

// A hub that, like some cloud stores, gives no digest for one file.
class HashlessHub : public sync::LocalFolderProvider {
 public:
  using LocalFolderProvider::LocalFolderProvider;
  std::vector<sync::FileEntry> list() override {
    auto entries = LocalFolderProvider::list();
    for (auto& e : entries) {
      if (e.path == kHashless) e.hash.clear();
    }
    return entries;
  }
};

class SimApp : public App {
 public:
  using App::App;
  void emit(std::string_view, const Json&) override {}
  void present_main_window() override {}
};

// The oracle reads every side after every step: plain calls, as few as a
// file needs, rather than a stream's.
std::string slurp(const fs::path& p) {
  std::string out;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size) + 1);
  char buf[16384];
  for (;;) {
    const long n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> slurp_opt(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return slurp(p);
}

// A file's time from the simulated clock: times from the real one would let
// the wall clock (and two writes within one tick of it) steer the engine's
// conflict and tombstone decisions, and a seed would not replay.
void stamp(const fs::path& p, std::uint64_t ms) {
  const timespec t[2] = {{0, UTIME_OMIT},
                         {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000}};
  ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

// Written and flushed, folder included: what the user saves is on the disk
// before the next step, so only the engine's own writes can be cut.
void put_durable(const fs::path& p, const std::string& content, std::uint64_t ms) {
  fs::create_directories(p.parent_path());
  const fs::path tmp = p.parent_path() / (".sim-user." + p.filename().string() + ".part");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("sim: cannot write " + p.string());
  (void)!::write(fd, content.data(), content.size());
  ::fsync(fd);
  ::close(fd);
  stamp(tmp, ms);
  ::rename(tmp.c_str(), p.c_str());
  base::sync_folder(p.parent_path(), base::FileOps::real());
}

// Every file's time under `from` given to its twin under `to`.
void copy_times(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const timespec t[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ::utimensat(AT_FDCWD, (to / it->path().lexically_relative(from)).c_str(), t, AT_SYMLINK_NOFOLLOW);
  }
}

bool within_root(const fs::path& root, const fs::path& p) {
  const std::string r = root.string() + "/";
  return p.string().starts_with(r);
}

std::string short_hash(const std::string& content) {
  if (content.empty()) return "empty";
  return sync::content_hash(content).substr(0, 6);
}

// Every regular file under dir, by absolute path.
void all_files(const fs::path& dir, std::map<std::string, std::optional<std::string>>& out) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink(ec)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ec)) out[it->path().string()] = slurp(it->path());
  }
}

void visible_walk(const fs::path& dir, const std::string& prefix, Files& out) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".") || name.ends_with(".part")) continue;
    if (it->is_symlink(ec)) continue;
    if (it->is_directory(ec)) {
      visible_walk(it->path(), prefix + name + "/", out);
    } else if (it->is_regular_file(ec)) {
      out[prefix + name] = slurp(it->path());
    }
  }
}

std::string describe(const Files& f) {
  std::string out = "{";
  bool first = true;
  for (const auto& [p, c] : f) {
    out += (first ? "" : ", ") + p + "=" + short_hash(c);
    first = false;
  }
  return out + "}";
}

// Names that stay apart by design: a "\" cannot be carried, and a change
// to a file whose remote content is unknown is left as it is.
Files comparable(const Files& f, bool hashless) {
  Files out;
  for (const auto& [p, c] : f) {
    if (p.find('\\') == std::string::npos && !(hashless && p == kHashless)) out[p] = c;
  }
  return out;
}

// What a pipe has delivered past the last line taken from it.
std::map<int, std::string>& line_buffers() {
  static auto* buffers = new std::map<int, std::string>;
  return *buffers;
}

// One line from a pipe, empty at its end. A pipe is read a block at a time
// (a byte per call made most of the simulator's system calls); what comes
// after the line waits for the next.
std::string read_line(int fd) {
  std::string& pending = line_buffers()[fd];
  for (;;) {
    if (const auto nl = pending.find('\n'); nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return line.empty() ? std::string(" ") : line;
    }
    char buf[4096];
    const long n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      pending.clear();
      return {};
    }
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

// A closed pipe's number may come back with another pipe.
void forget_lines(int fd) { line_buffers().erase(fd); }

// What a device process says: "c <elapsed ms> <remote write>" before a
// call, "d" when its run is done; kind 0 when it ended.
//
// The parent's go ("g N") may let a run make N calls in a row: as many as
// the seed would have given it one by one while its clock stays where it
// was. The run asks again earlier when its clock moves, and its next message
// tells how many of them it made ("made") and whether any changed the
// remote ("wrote"): a round trip per call made most of a scenario's time.
struct Message {
  char kind = 0;
  std::uint64_t elapsed = 0;
  bool remote_write = false;
  std::uint64_t made = 0;
  bool wrote = false;
};

Message read_message(int fd) {
  const std::string line = read_line(fd);
  Message m;
  if (line.empty()) return m;
  m.kind = line[0];
  std::istringstream in(line.substr(1));
  int rw = 0, wrote = 0;
  if (m.kind == 'c') in >> m.elapsed >> rw;
  in >> m.made >> wrote;
  m.remote_write = rw != 0;
  m.wrote = wrote != 0;
  return m;
}

// The calls a run may still make without asking, counted in the device
// process.
struct Grant {
  std::uint64_t left = 0;
  std::uint64_t elapsed = 0;  // the clock it holds for
  std::uint64_t made = 0;     // made under it since the last message
  bool wrote = false;
};
Grant& grant() {
  static Grant g;
  return g;
}

std::string made_fields() {
  Grant& g = grant();
  std::string out = " " + std::to_string(g.made) + (g.wrote ? " 1\n" : " 0\n");
  g.made = 0;
  g.wrote = false;
  return out;
}

std::string encode_acts(const std::vector<Act>& acts) {
  std::string out;
  for (const Act& a : acts) {
    if (!out.empty()) out += ';';
    out += std::to_string(static_cast<int>(a.kind)) + "," + std::to_string(a.call) + "," + to_hex(a.area) + "," +
           to_hex(a.at_path) + "," + to_hex(a.path) + "," + to_hex(a.to) + "," + to_hex(a.content) + "," +
           (a.stale ? "1" : "0") + "," + to_hex(a.before) + "," + std::to_string(a.gap);
  }
  return out;
}

std::vector<Act> decode_acts(const std::string& text) {
  std::vector<Act> out;
  std::istringstream in(text);
  std::string one;
  while (std::getline(in, one, ';')) {
    std::vector<std::string> f;
    std::istringstream fs_(one);
    std::string part;
    while (std::getline(fs_, part, ',')) f.push_back(part);
    f.resize(10);
    auto num = [](const std::string& v) { return v.empty() ? 0ull : std::stoull(v); };
    Act a;
    a.kind = static_cast<Act::Kind>(num(f[0]));
    a.call = num(f[1]);
    a.area = from_hex(f[2]);
    a.at_path = from_hex(f[3]);
    a.path = from_hex(f[4]);
    a.to = from_hex(f[5]);
    a.content = from_hex(f[6]);
    a.stale = num(f[7]) != 0;
    a.before = from_hex(f[8]);
    a.gap = num(f[9]);
    out.push_back(std::move(a));
  }
  return out;
}

// The user's acts during a run, inside the device process: each at its
// call, one after another, its file work past the seam, and a line in the
// event log for the parent's oracle ("A", with contents as hex).
class UserActs {
 public:
  UserActs(const Device& dev, const fs::path& hub, SeamConfig& cfg, const sync::Clock& clock, std::vector<Act> acts)
      : dev_(dev), hub_(hub), cfg_(cfg), clock_(clock), acts_(std::move(acts)) {
    if (!acts_.empty()) cfg_.on_call = [this](const SeamCall& c) { step(c); };
  }

 private:
  void step(const SeamCall& c) {
    if (next_ >= acts_.size()) return;
    const Act& a = acts_[next_];
    armed_ = armed_ || due(a, c);
    if (!armed_) return;
    // The gate taken means the run is between its last look at a file and
    // its write: only the editor's save would wait there, and it does.
    std::unique_lock gate(sync::LOCAL_GATE, std::try_to_lock);
    if (!gate.owns_lock()) return;
    armed_ = false;
    if (holding_) {
      gate.unlock();
      save(a);
    } else if (a.kind == Act::Kind::Save) {
      hold(a, c.number);
      return;
    } else {
      gate.unlock();
      perform(a);
    }
    ++next_;
    area_seen_ = false;
  }

  bool due(const Act& a, const SeamCall& c) {
    if (holding_) return c.number >= save_at_;
    if (a.call != 0) return c.number >= a.call;
    if (a.at_path.empty()) return c.area == a.area;
    const bool on = area_seen_ && rel(c.target) == a.at_path;
    area_seen_ = area_seen_ || c.area == a.area;
    return on;
  }

  std::string rel(const fs::path& p) const {
    for (const fs::path* root : {&dev_.local, &hub_}) {
      if (within_root(*root, p)) return p.lexically_relative(*root).string();
    }
    return {};
  }

  void log(const std::string& line) const { seam_note(line); }
  // A user's flush of a folder makes every change in it durable, the run's
  // earlier ones too.
  void flushed(const fs::path& dir) const { log("D\t" + dir.string()); }

  void perform(const Act& a) {
    const fs::path p = dev_.local / a.path;
    try {
      switch (a.kind) {
        case Act::Kind::Write: {
          const auto old = slurp_opt(p);
          put_durable(p, a.content, clock_.now_ms());
          seam_user_made(p);
          flushed(p.parent_path());
          log("A\twrite\t" + to_hex(a.path) + "\t" + (old ? "1" : "0") + "\t" + to_hex(old.value_or("")) + "\t" +
              to_hex(a.content));
          break;
        }
        case Act::Kind::Delete: {
          const auto old = slurp_opt(p);
          if (!old || ::unlink(p.c_str()) != 0) return;
          base::sync_folder(p.parent_path(), base::FileOps::real());
          flushed(p.parent_path());
          log("A\tdelete\t" + to_hex(a.path) + "\t" + to_hex(*old));
          break;
        }
        case Act::Kind::Move: {
          const fs::path q = dev_.local / a.to;
          const auto content = slurp_opt(p);
          if (!content || a.to == a.path) return;
          const auto old = slurp_opt(q);
          fs::create_directories(q.parent_path());
          if (::rename(p.c_str(), q.c_str()) != 0) return;
          base::sync_folder(p.parent_path(), base::FileOps::real());
          base::sync_folder(q.parent_path(), base::FileOps::real());
          seam_user_made(q);
          flushed(p.parent_path());
          flushed(q.parent_path());
          log("A\tmove\t" + to_hex(a.path) + "\t" + to_hex(a.to) + "\t" + to_hex(*content) + "\t" +
              (old ? "1" : "0") + "\t" + to_hex(old.value_or("")));
          break;
        }
        case Act::Kind::Unmount: {
          if (::rename(dev_.local.c_str(), (dev_.home / "kb.away").c_str()) != 0) return;
          base::sync_folder(dev_.home, base::FileOps::real());
          flushed(dev_.home);
          log("A\tunmount\t");
          break;
        }
        case Act::Kind::Save:
          break;
      }
    } catch (const std::exception&) {
      // The user could not do it (a folder where a file was to go): nothing happened.
    }
  }

  // The editor starts to edit: it holds the path (the gate is taken) and
  // keeps the text it saw.
  void hold(const Act& a, std::uint64_t call) {
    {
      std::lock_guard table(sync::LIVE_HOLD.mu);
      sync::LIVE_HOLD.by_module["kb"].insert(a.path);
      cfg_.held.insert((dev_.local / a.path).lexically_normal().string());
    }
    expect_ = a.stale ? a.before : slurp_opt(dev_.local / a.path).value_or("");
    holding_ = true;
    save_at_ = call + std::max<std::uint64_t>(1, a.gap);
    log("A\thold\t" + to_hex(a.path));
  }

  void save(const Act& a) {
    holding_ = false;
    const fs::path p = dev_.local / a.path;
    const std::string disk = slurp_opt(p).value_or("");
    std::string copy;
    bool saved = true;
    try {
      fs::create_directories(p.parent_path());
      const std::uint64_t now = clock_.now_ms();
      if (auto kept = sync::guarded_save(p, a.content, expect_, dev_.name, clock_, base::FileOps::real())) {
        copy = *kept;
        stamp(p.parent_path() / copy, now);
        seam_user_made(p.parent_path() / copy);
      }
      stamp(p, now);
      seam_user_made(p);
      flushed(p.parent_path());
    } catch (const std::exception&) {
      saved = false;
    }
    {
      std::lock_guard table(sync::LIVE_HOLD.mu);
      sync::LIVE_HOLD.by_module["kb"].erase(a.path);
      if (!dev_.held.contains(a.path)) cfg_.held.erase((dev_.local / a.path).lexically_normal().string());
    }
    log("A\tsave\t" + to_hex(a.path) + "\t" + to_hex(a.content) + "\t" + to_hex(expect_) + "\t" + to_hex(disk) +
        "\t" + to_hex(copy) + "\t" + (saved ? "1" : "0"));
  }

  const Device& dev_;
  fs::path hub_;
  SeamConfig& cfg_;
  const sync::Clock& clock_;
  std::vector<Act> acts_;
  std::size_t next_ = 0;
  bool armed_ = false, area_seen_ = false, holding_ = false;
  std::uint64_t save_at_ = 0;
  std::string expect_;
};

// One run of a device, inside its device process: the engine as the folder
// command drives it, through the seam. What the run answers goes to `out`,
// the seam's events to `log`.
void device_run(const Device& dev, const fs::path& hub, const RunOptions& o, bool hashless, bool hash_cache,
                std::uint64_t start, std::uint16_t drive_port, const fs::path& log, const fs::path& out, int step_fd,
                int reply_fd) {
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  {
    // Holds set during an earlier run of this process were the editor's
    // then; what it holds now comes with the command.
    std::lock_guard table(sync::LIVE_HOLD.mu);
    sync::LIVE_HOLD.by_module.erase("kb");
  }
  SeamConfig cfg;
  cfg.areas = {{dev.local, "local"},       {hub, "remote"},    {dev.systrash, "trash"},
               {dev.data / "sync-trash", "trash"}, {dev.config, "state"}, {dev.data, "state"}};
  for (const auto& h : dev.held) cfg.held.insert((dev.local / h).lexically_normal().string());
  cfg.fault = o.fault;
  cfg.log_fd = log_fd;
  static std::atomic<std::uint64_t> clock_now, clock_start;
  clock_now = start;
  clock_start = start;
  sync::Clock clock;
  clock.now_ms = [] { return clock_now.load(); };
  clock.sleep = [](std::chrono::milliseconds ms) {
    clock_now += static_cast<std::uint64_t>(ms.count());
    fake_drive_elapsed(clock_now.load() - clock_start.load());
  };
  cfg.now_ms = [] { return clock_now.load(); };
  if (step_fd >= 0) {
    // One run among others: every call waits for the parent's go, and says
    // how far this run's clock has come and whether it changes the remote,
    // so the seed (not the OS) orders the runs. Between calls the parent may
    // set or clear a hold, as the editor does, when the write gate is free.
    grant() = Grant{};
    cfg.step = [&cfg, &dev, start, step_fd, reply_fd](bool remote_write) {
      const std::uint64_t elapsed = clock_now.load() - start;
      Grant& g = grant();
      if (g.left > 0 && elapsed == g.elapsed) {
        --g.left;
        ++g.made;
        g.wrote = g.wrote || remote_write;
        return;
      }
      g.left = 0;
      const std::string m = "c " + std::to_string(elapsed) + (remote_write ? " 1" : " 0") + made_fields();
      if (::write(reply_fd, m.data(), m.size()) != static_cast<long>(m.size())) ::_exit(0);
      for (;;) {
        const std::string line = read_line(step_fd);
        if (line.empty()) ::_exit(0);
        if (line[0] == 'g') {
          g.left = line.size() > 2 ? std::stoull(line.substr(2)) - 1 : 0;
          g.elapsed = elapsed;
          return;
        }
        const bool free = sync::LOCAL_GATE.try_lock();
        if (free) {
          std::lock_guard table(sync::LIVE_HOLD.mu);
          auto& live = sync::LIVE_HOLD.by_module["kb"];
          if (line[0] == 'h') {
            const std::string p = from_hex(line.substr(2));
            live.insert(p);
            cfg.held.insert((dev.local / p).lexically_normal().string());
          } else {
            for (const auto& p : live) {
              if (!dev.held.contains(p)) cfg.held.erase((dev.local / p).lexically_normal().string());
            }
            live.clear();
          }
        }
        if (free) sync::LOCAL_GATE.unlock();
        if (::write(reply_fd, free ? "a\n" : "n\n", 2) != 2) ::_exit(0);
      }
    };
  }
  if (o.edit_at != 0) {
    cfg.at_call = o.edit_at;
    cfg.at_call_do = [&] {
      // The editor's save takes the write gate; it cannot come while the
      // run itself is inside it.
      if (!sync::LOCAL_GATE.try_lock()) return;
      sync::LOCAL_GATE.unlock();
      const fs::path p = dev.local / o.edit_path;
      const std::string disk = slurp_opt(p).value_or("");
      try {
        if (auto copy = sync::guarded_save(p, o.edit_content, disk, dev.name, clock, base::FileOps::real())) {
          stamp(p.parent_path() / *copy, clock.now_ms());
        }
        stamp(p, clock.now_ms());
        const std::string line = "E\t" + to_hex(disk) + "\n";
        (void)!::write(log_fd, line.data(), line.size());
      } catch (const std::exception&) {
      }
    };
  }
  UserActs acts(dev, hub, cfg, clock, o.acts);
  base::FileOps ops = make_seam(cfg);
  ThreadTurnsInstalled turns(o.turns);
  const base::FileOps* ops_ptr = &ops;
  SimApp app(AppPaths{"app.velmor.sim", dev.data, dev.config, dev.home / "cache", {}, {}});
  sync::FolderRunSeams seams;
  seams.clock = &clock;
  seams.ops = ops;
  if (hash_cache) {
    // Its clock is the run's: a file counts as settled by the scenario's
    // time, as the seam shows its change time.
    seams.hash_cache = std::make_shared<hashcache::HashCache>(
        dev.data / "hash-cache", ops, [] { return static_cast<std::int64_t>(clock_now.load()) * 1000000; });
    // A fault is drawn by call number: a loader on a thread of its own would
    // interleave its calls with the walk's differently on each play.
    seams.hash_cache->load_in_caller();
  }
  const fs::path systrash = dev.systrash;
  const bool refuses = o.trash_refuses;
  seams.remover = sync::sync_remover(
      dev.data / "sync-trash",
      [ops_ptr, systrash, refuses](const fs::path& p) {
        if (refuses) throw CommandError("The trash is not available here.");
        for (int n = 1;; ++n) {
          const fs::path target = systrash / (std::to_string(n) + "-" + p.filename().string());
          if (base::rename_no_replace(p.c_str(), target.c_str(), *ops_ptr) == 0) return;
          if (errno != EEXIST) throw IoError(errno);
        }
      },
      ops);
  sync::FolderSyncRequest req;
  req.module = "kb";
  req.local_root = dev.local.string();
  req.remote_root = hub.string();
  req.device = dev.name;
  req.hold.assign(dev.held.begin(), dev.held.end());
  req.parallel = o.parallel;
  req.allow_mass_delete = o.allow_mass_delete;
  req.restore = o.restore;
  sync::RunOutcome outcome;
  const bool drive = drive_exists(hub);
  try {
    if (drive_port != 0) {
      // As the Drive command runs it, against the fake Google server: the
      // folder check, the Drive folder's path, then the engine with the
      // real provider behind the seam's counter.
      sync::SyncOptions options =
          sync::request_options(req.module, req.hold, req.parallel, req.allow_mass_delete, req.restore);
      options.clock = &clock;
      const std::string key = google::drive_remote_key(kFakeDriveFolder);
      if (auto refused = sync::check_synced_folder(app, req.local_root, key, req.local_root, "The folder to sync", ops)) {
        outcome = sync::RunOutcome::failure(*refused);
      } else {
        try {
          drive::Session session = drive::Session::make(drive::GoogleEndpoints::on_loopback(drive_port),
                                                        fake_drive_token(dev.name), {}, clock);
          const std::string folder = drive::ensure_folder_path(session, kFakeDriveFolder);
          drive::DriveProvider provider(session, folder, google::drive_cursor_path(app, req.local_root, key, ops), ops);
          SeamedDrive remote(provider, hub);
          sync::LocalFolderProvider local(dev.local, ops);
          local.with_remover(*seams.remover);
          if (seams.hash_cache) local.with_hash_cache(seams.hash_cache);
          outcome = sync::sync_providers(app, req.local_root, key, local, remote,
                                         sync::run_tag(dev.name, clock.now_ms()), options, ops);
        } catch (const CommandError& e) {
          outcome = sync::RunOutcome::failure(e.what());
        }
      }
    } else if (!hashless && !drive) {
      outcome = sync::run_folder_sync(app, req, seams);
    } else {
      // As the folder command does, with a hub that hides some digests or
      // a drive.
      sync::SyncOptions options;
      const std::set<std::string> held = dev.held;
      options.hold = [held](const std::string& p) { return held.contains(p) || sync::is_live_held("kb", p); };
      options.parallel = o.parallel;
      options.allow_mass_delete = o.allow_mass_delete;
      options.restore = o.restore;
      options.clock = &clock;
      auto refused = sync::check_synced_folder(app, req.local_root, req.remote_root, req.local_root,
                                               "The folder to sync", ops);
      if (!refused) {
        refused = sync::check_synced_folder(app, req.local_root, req.remote_root, req.remote_root,
                                            "The sync folder", ops);
      }
      if (refused) {
        outcome = sync::RunOutcome::failure(*refused);
      } else {
        sync::LocalFolderProvider local(dev.local, ops);
        HashlessHub hub_remote(hub, ops);
        DriveRemote drive_remote(hub, dev.name, hashless, [start] { return clock_now.load() - start; });
        sync::SyncProvider& remote = drive ? static_cast<sync::SyncProvider&>(drive_remote) : hub_remote;
        local.with_remover(*seams.remover);
        hub_remote.with_remover(*seams.remover);
        if (seams.hash_cache) {
          local.with_hash_cache(seams.hash_cache);
          hub_remote.with_hash_cache(seams.hash_cache);
        }
        outcome = sync::sync_providers(app, req.local_root, req.remote_root, local, remote,
                                       sync::run_tag(dev.name, clock.now_ms()), options, ops);
      }
    }
  } catch (const std::exception& e) {
    outcome = sync::RunOutcome::failure(std::string("THROWN ") + e.what());
  }
  std::string text;
  if (outcome.ok()) {
    const auto& r = *outcome.report;
    text = "ok up=" + std::to_string(r.uploaded) + " down=" + std::to_string(r.downloaded) +
           " delL=" + std::to_string(r.deleted_local) + " delR=" + std::to_string(r.deleted_remote) +
           " conflict=" + std::to_string(r.conflicts) + " defer=" + std::to_string(r.deferred) +
           " warn=" + std::to_string(r.warnings.size());
    for (const auto& w : r.warnings) text += " [" + w + "]";
  } else {
    text = "error " + outcome.error;
  }
  text += "\n" + std::to_string(seam_calls()) + "\n" + std::to_string(clock_now.load() - start) + "\n" +
          seam_fault_area() + "\n";
  for (const auto& [kind, n] : seam_call_kinds()) text += std::to_string(n) + " " + kind + "\n";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
  ::close(log_fd);
}

// The command line a device process takes for one run: fields split by
// tabs, texts as hex.
std::string encode_command(const RunOptions& o, const std::set<std::string>& held, bool hashless,
                           bool hash_cache, std::uint64_t start, bool stepped, std::uint16_t drive_port) {
  std::string held_list;
  for (const auto& h : held) held_list += (held_list.empty() ? "" : ",") + to_hex(h);
  const std::vector<std::string> fields = {
      std::to_string(o.allow_mass_delete),       std::to_string(o.restore),
      std::to_string(static_cast<int>(o.fault.kind)), std::to_string(o.fault.at),
      std::to_string(o.fault.err),               to_hex(o.fault.area),
      std::to_string(o.trash_refuses),           std::to_string(o.edit_at),
      to_hex(o.edit_path),                       to_hex(o.edit_content),
      std::to_string(hashless),                  std::to_string(start),
      held_list,                                 std::to_string(stepped),
      std::to_string(o.parallel),                std::to_string(o.turns),
      std::to_string(o.fault.chance),            std::to_string(hash_cache),
      encode_acts(o.acts),                       std::to_string(drive_port)};
  std::string line;
  for (const auto& f : fields) line += (line.empty() ? "" : "\t") + f;
  return line + "\n";
}

void decode_command(const std::string& line, RunOptions& o, std::set<std::string>& held, bool& hashless,
                    bool& hash_cache, std::uint64_t& start, bool& stepped, std::uint16_t& drive_port) {
  std::vector<std::string> f;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, '\t')) f.push_back(part);
  f.resize(20);
  auto num = [](const std::string& v) { return v.empty() ? 0ull : std::stoull(v); };
  o.allow_mass_delete = num(f[0]) != 0;
  o.restore = num(f[1]) != 0;
  o.fault.kind = static_cast<FaultKind>(num(f[2]));
  o.fault.at = num(f[3]);
  o.fault.err = static_cast<int>(num(f[4]));
  o.fault.area = from_hex(f[5]);
  o.trash_refuses = num(f[6]) != 0;
  o.edit_at = num(f[7]);
  o.edit_path = from_hex(f[8]);
  o.edit_content = from_hex(f[9]);
  hashless = num(f[10]) != 0;
  start = num(f[11]);
  held.clear();
  std::istringstream hs(f[12]);
  while (std::getline(hs, part, ',')) held.insert(from_hex(part));
  stepped = num(f[13]) != 0;
  o.parallel = static_cast<unsigned>(num(f[14]));
  o.turns = num(f[15]);
  o.fault.chance = num(f[16]);
  hash_cache = num(f[17]) != 0;
  o.acts = decode_acts(f[18]);
  drive_port = static_cast<std::uint16_t>(num(f[19]));
}

// A device's process: takes one run per command line and answers one byte
// when it is done, until the command pipe closes. A kill or a power cut
// ends it in the middle of a run; the parent then starts another on the
// same folders, as a restarted program would be.
[[noreturn]] void device_loop(const Device& dev, const fs::path& hub, const fs::path& log, const fs::path& out,
                              int cmd_fd, int reply_fd) {
  // The parent's buffers name the parent's pipes.
  line_buffers().clear();
  for (;;) {
    const std::string line = read_line(cmd_fd);
    if (line.empty()) ::_exit(0);
    RunOptions o;
    Device mine = dev;
    bool hashless = false, hash_cache = false;
    std::uint64_t start = 0;
    bool stepped = false;
    std::uint16_t drive_port = 0;
    decode_command(line, o, mine.held, hashless, hash_cache, start, stepped, drive_port);
    device_run(mine, hub, o, hashless, hash_cache, start, drive_port, log, out, stepped ? cmd_fd : -1, reply_fd);
    const std::string done = "d" + made_fields();
    if (::write(reply_fd, done.data(), done.size()) != static_cast<long>(done.size())) ::_exit(0);
  }
}

}  // namespace

Files visible_files(const fs::path& dir) {
  Files out;
  visible_walk(dir, "", out);
  return out;
}

// ---------------------------------------------------------------------------

void Stats::add(const Stats& o) {
  scenarios += o.scenarios;
  runs += o.runs;
  failed_scenarios += o.failed_scenarios;
  conflicts += o.conflicts;
  guards += o.guards;
  deletions += o.deletions;
  for (const auto& [area, kinds] : o.faults) {
    for (const auto& [kind, n] : kinds) faults[area][kind] += n;
  }
  for (const auto& [kind, n] : o.calls) calls[kind] += n;
  acts += o.acts;
}

std::string Stats::encode() const {
  nlohmann::json j;
  j["scenarios"] = scenarios;
  j["runs"] = runs;
  j["failed"] = failed_scenarios;
  j["conflicts"] = conflicts;
  j["guards"] = guards;
  j["deletions"] = deletions;
  j["faults"] = faults;
  j["calls"] = calls;
  j["acts"] = acts;
  return j.dump();
}

Stats Stats::decode(const std::string& text) {
  Stats s;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return s;
  s.scenarios = j.value("scenarios", 0ull);
  s.runs = j.value("runs", 0ull);
  s.failed_scenarios = j.value("failed", 0ull);
  s.conflicts = j.value("conflicts", 0ull);
  s.guards = j.value("guards", 0ull);
  s.deletions = j.value("deletions", 0ull);
  if (j.contains("faults")) s.faults = j["faults"].get<decltype(s.faults)>();
  if (j.contains("calls")) s.calls = j["calls"].get<decltype(s.calls)>();
  s.acts = j.value("acts", 0ull);
  return s;
}

// ---------------------------------------------------------------------------

World::World(std::uint64_t seed, fs::path r, int devices, Stats* st)
    : rng(seed),
      root(std::move(r)),
      hub(root / "hub"),
      canary(root / "canary"),
      stats(st),
      threads(seed ^ 0xe7037ed1a0b428dbull) {
  fs::create_directories(hub);
  fs::create_directories(canary);
  put_durable(canary / "secret.md", "canary", now);
  canary_sum_ = slurp(canary / "secret.md");
  ever_.insert("");
  for (int d = 0; d < devices; ++d) {
    Device dev;
    dev.id = d;
    dev.name = "dev" + std::to_string(d);
    dev.home = root / dev.name;
    dev.local = dev.home / "kb";
    dev.config = dev.home / "config";
    dev.data = dev.home / "data";
    dev.systrash = dev.home / "trash";
    for (const auto& p : {dev.local, dev.config, dev.data, dev.systrash}) fs::create_directories(p);
    dev.skew_ms = static_cast<std::int64_t>(rng.range(0, 240000)) - 120000;
    // Links that lead out of the folder: nothing may be written through them.
    fs::create_symlink(canary / "secret.md", dev.local / "link.md");
    fs::create_symlink(canary, dev.local / "linkdir");
    devs.push_back(dev);
  }
}

World::World(const World& o, fs::path r)
    : rng(o.rng), devs(o.devs), root(std::move(r)), hub(root / "hub"), canary(root / "canary"), now(o.now),
      violations(o.violations), trace(o.trace), stats(o.stats), hashless(o.hashless), hash_cache(o.hash_cache),
      threads(o.threads), required_(o.required_),
      ever_(o.ever_), deleted_(o.deleted_), deleted_names_(o.deleted_names_), saves_(o.saves_), hub_had_(o.hub_had_), local_had_(o.local_had_), canary_sum_(o.canary_sum_), strict_evidence_(o.strict_evidence_) {
  // The fake server's store lives in this process only.
  if (o.fake_drive_) throw std::logic_error("sim: a world on the fake Google server cannot be copied");
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root.parent_path());
  fs::copy(o.root, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  copy_times(o.root, root);
  for (Device& dev : devs) {
    const std::string name = dev.name;
    dev.home = root / name;
    dev.local = dev.home / "kb";
    dev.config = dev.home / "config";
    dev.data = dev.home / "data";
    dev.systrash = dev.home / "trash";
    // The pair's state files are named after the two folders' paths.
    auto stem = [&](const fs::path& local) {
      std::string pair = local.string();
      pair.push_back('\0');
      pair += hub.string();
      return "base-" + sync::content_hash(pair).substr(0, 16);
    };
    std::string pair = (o.root / name / "kb").string();
    pair.push_back('\0');
    pair += o.hub.string();
    const std::string was = "base-" + sync::content_hash(pair).substr(0, 16);
    const std::string now_stem = stem(dev.local);
    for (const char* ext : {".json", ".journal", ".hub"}) {
      const fs::path from = dev.config / "sync" / (was + ext);
      if (fs::exists(from, ec)) fs::rename(from, dev.config / "sync" / (now_stem + ext), ec);
    }
    if (dev.unmounted) continue;
    ::unlink((dev.local / "link.md").c_str());
    ::unlink((dev.local / "linkdir").c_str());
    fs::create_symlink(canary / "secret.md", dev.local / "link.md");
    fs::create_symlink(canary, dev.local / "linkdir");
  }
}

World::~World() {
  stop_processes();
  std::error_code ec;
  fs::remove_all(root, ec);
}

DeviceProcess& World::process(int d) {
  if (procs_.size() < devs.size()) procs_.resize(devs.size());
  DeviceProcess& p = procs_[d];
  if (p.pid > 0) return p;
  // A run killed at a write to a closed pipe would end the simulator.
  ::signal(SIGPIPE, SIG_IGN);
  int cmd[2], reply[2];
  if (::pipe2(cmd, O_CLOEXEC) != 0 || ::pipe2(reply, O_CLOEXEC) != 0) throw std::runtime_error("sim: no pipe");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("sim: cannot fork");
  if (pid == 0) {
    // Only its own ends stay open: another process's pipe must close when
    // its owner lets it go.
    const int in = cmd[0], out = reply[1];
    const int lo = std::min(in, out), hi = std::max(in, out);
    ::close_range(3, lo - 1, 0);
    ::close_range(lo + 1, hi - 1, 0);
    ::close_range(hi + 1, ~0u, 0);
    device_loop(devs[d], hub, run_log(d), run_out(d), in, out);
  }
  ::close(cmd[0]);
  ::close(reply[1]);
  p = DeviceProcess{pid, cmd[1], reply[0]};
  return p;
}

void World::stop_processes() {
  for (DeviceProcess& p : procs_) {
    if (p.pid <= 0) continue;
    ::close(p.cmd);
    ::close(p.reply);
    forget_lines(p.reply);
    ::waitpid(p.pid, nullptr, 0);
    p = DeviceProcess{};
  }
}

void World::note(const std::string& line) {
  // The scenario's folder is a fresh temporary one each time; the trace
  // names it "<root>" so a replay prints the same text.
  std::string out = line;
  const std::string r = root.string();
  for (std::size_t at; (at = out.find(r)) != std::string::npos;) out.replace(at, r.size(), "<root>");
  // The decomposed twin of a name is shown apart from its composed one.
  const std::string combining = "\xcc\x81";
  for (std::size_t at; (at = out.find(combining)) != std::string::npos;) out.replace(at, combining.size(), "\\u0301");
  // A part file's name carries a token of the real clock.
  for (std::size_t end = 0; (end = out.find(".part", end)) != std::string::npos; end += 5) {
    std::size_t start = end;
    while (start > 0 && std::isxdigit(static_cast<unsigned char>(out[start - 1]))) --start;
    if (end - start >= 16 && start > 0 && out[start - 1] == '.') {
      out.replace(start, end - start, "<token>");
      end = start + 7;
    }
  }
  trace += out + "\n";
}

std::string World::rel(const fs::path& p) const { return p.lexically_relative(root).string(); }

void World::violate(const std::string& promise, const std::string& detail) {
  std::string text = promise + ": " + detail;
  const std::string r = root.string();
  for (std::size_t at; (at = text.find(r)) != std::string::npos;) text.replace(at, r.size(), "<root>");
  violations.push_back(text);
  note("  VIOLATED " + promise + ": " + detail);
}

// The oracle looks at every side several times a step; each folder is read
// once until something may have changed it.
const Files& World::seen(const fs::path& dir) const {
  auto it = seen_files_.find(dir.string());
  if (it == seen_files_.end()) it = seen_files_.emplace(dir.string(), visible_files(dir)).first;
  return it->second;
}

const std::vector<sync::BaseMap>& World::bases(int d) const {
  auto it = seen_bases_.find(d);
  if (it != seen_bases_.end()) return it->second;
  std::vector<sync::BaseMap> out;
  std::error_code ec;
  for (fs::directory_iterator it(devs[d].config / "sync", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("base-") && name.ends_with(".json")) out.push_back(sync::parse_base(slurp(it->path())));
  }
  return seen_bases_.emplace(d, std::move(out)).first->second;
}

void World::changed() {
  seen_files_.clear();
  seen_bases_.clear();
  seen_trash_.clear();
}

Files World::local_files(int d) const { return seen(devs[d].local); }
// The drive's store is one file the device processes rewrite; it is read
// afresh each time rather than trusted to a cache keyed by folders.
Files World::hub_files() const { return on_drive() ? drive_view(drive_state()) : seen(hub); }

std::vector<std::string> World::paths_of(int d) const {
  std::vector<std::string> out;
  for (const auto& [p, c] : local_files(d)) out.push_back(p);
  return out;
}

void World::supersede(const std::string& path, const std::string& content, bool edited_over, const Files* hub_then) {
  // A user who wrote over a version has let that version go: a sync that
  // later removes it where the user also removed the name has the evidence.
  deleted_.insert(content);
  if (edited_over) edited_over_.insert({path, content});
  // Content is all the engine knows a version by: where the hub holds these
  // bytes at this path, every device's byte-equal copy is that one version,
  // and an edit over it replaces them all (a deletion moves them to the
  // trash instead, so those copies stay required).
  int n = 1;
  auto s = saves_.find({path, content});
  if (edited_over && s != saves_.end()) {
    const Files hub_now = hub_files();
    auto h = hub_now.find(path);
    const bool held_then = hub_then && hub_then->contains(path) && hub_then->at(path) == content;
    if ((h != hub_now.end() && h->second == content) || held_then) n = std::max(1, s->second);
  }
  // A conflict's copy on the hub is the version that lost there: an edit
  // over the copy lets go the saves of those bytes at the conflicted name.
  const auto open = path.rfind(" (conflict ");
  const auto close = open == std::string::npos ? std::string::npos : path.find(')', open);
  if (edited_over && close != std::string::npos && hub_files().contains(path)) {
    const std::string original = path.substr(0, open) + path.substr(close + 1);
    const Files hub_now = hub_files();
    auto h = hub_now.find(path);
    auto o = saves_.find({original, content});
    const bool held_then = hub_then && hub_then->contains(path) && hub_then->at(path) == content;
    if (o != saves_.end() && ((h != hub_now.end() && h->second == content) || held_then)) {
      n += o->second;
      saves_.erase(o);
    }
  }
  if (s != saves_.end() && (s->second -= std::min(n, s->second)) <= 0) saves_.erase(s);
  auto it = required_.find(content);
  if (it != required_.end() && (it->second -= n) <= 0) required_.erase(it);
}

bool World::base_knows(int d, const std::string& path) const {
  for (const auto& base : bases(d)) {
    if (base.contains(path)) return true;
  }
  return false;
}

std::optional<std::string> World::base_hash(int d, const std::string& path) const {
  for (const auto& base : bases(d)) {
    if (auto e = base.find(path); e != base.end()) return e->second.hash;
  }
  return std::nullopt;
}

bool World::is_let_go_version(int d, const std::string& path, const std::string& content) const {
  // The engine tells versions apart by their bytes alone. Saving bytes that
  // a user already wrote over where they saw them, at the same path, brings
  // back that one version, not a new one, in two cases the engine cannot
  // see: the bytes equal this device's base (its run finds nothing changed
  // here and lets the newer version in), or another device still holds its
  // unsynced edit over them (its run finds the hub's copy equal to its base
  // and puts the edit over it).
  if (d < 0 || !edited_over_.contains({path, content})) return false;
  const std::string h = sync::content_hash(content);
  if (base_hash(d, path) == h) return true;
  for (std::size_t e = 0; e < devs.size(); ++e) {
    if (static_cast<int>(e) == d || base_hash(static_cast<int>(e), path) != h) continue;
    const auto mine = slurp_opt(devs[e].local / path);
    if (mine && *mine != content) return true;
  }
  return false;
}

void World::saved(int d, const std::string& path, const std::string& content) {
  ever_.insert(content);
  // Bytes the hub once held at this path, saved on a device with no base
  // entry for it, are the hub's version (its current one or an older one),
  // not a new one: the engine knows versions only by their content, and it
  // settles such a copy as equal or brings the newer version over it, as it
  // must for a device that comes back with a stale copy. That version stays
  // required for as long as its own save does.
  if (d >= 0 && !base_knows(d, path)) {
    auto h = hub_had_.find(path);
    if (h != hub_had_.end() && h->second.contains(content)) {
      note("  (" + path + " = " + short_hash(content) + " is a version the hub already had)");
      return;
    }
  }
  if (is_let_go_version(d, path, content)) {
    note("  (" + path + " = " + short_hash(content) + " is a version a user already wrote over)");
    return;
  }
  ++required_[content];
  ++saves_[{path, content}];
}

void World::write(int d, const std::string& path, const std::string& content) {
  const fs::path p = devs[d].local / path;
  const auto old = slurp_opt(p);
  // Saving what is already there makes no new version.
  if (old == content) return;
  if (old) supersede(path, *old, true);
  put_durable(p, content, now + static_cast<std::uint64_t>(devs[d].skew_ms));
  changed();
  note(devs[d].name + " writes " + path + " = " + short_hash(content));
  saved(d, path, content);
}

void World::remove(int d, const std::string& path) {
  const fs::path p = devs[d].local / path;
  removed_by_user(path, slurp_opt(p));
  ::unlink(p.c_str());
  base::sync_folder(p.parent_path(), base::FileOps::real());
  changed();
  note(devs[d].name + " deletes " + path);
}

void World::removed_by_user(const std::string& path, const std::optional<std::string>& old) {
  if (old) supersede(path, *old, false);
  deleted_names_.insert(path);
}

void World::renamed_by_user(const std::string& from, const std::string& to, const std::string& content,
                            const std::optional<std::string>& old_to, const Files* hub_then) {
  if (old_to) supersede(to, *old_to, true, hub_then);
  deleted_.insert(content);  // the old name goes away everywhere
  deleted_names_.insert(from);
  // The saved version moves with its name.
  if (auto s = saves_.find({from, content}); s != saves_.end()) {
    if (--s->second <= 0) saves_.erase(s);
    ++saves_[{to, content}];
  }
}

void World::rename(int d, const std::string& from, const std::string& to) {
  const fs::path a = devs[d].local / from, b = devs[d].local / to;
  auto content = slurp_opt(a);
  if (!content) return;
  renamed_by_user(from, to, *content, slurp_opt(b), nullptr);
  fs::create_directories(b.parent_path());
  ::rename(a.c_str(), b.c_str());
  base::sync_folder(a.parent_path(), base::FileOps::real());
  base::sync_folder(b.parent_path(), base::FileOps::real());
  changed();
  note(devs[d].name + " renames " + from + " -> " + to);
}

void World::acted_during(int d, const std::string& line, PreRun& pre, std::set<std::string>& acted) {
  std::vector<std::string> f;
  std::istringstream in(line);
  for (std::string part; std::getline(in, part, '\t');) f.push_back(part);
  f.resize(8);
  const Device& dev = devs[d];
  auto at = [&](const std::string& r) { return (dev.local / r).lexically_normal().string(); };
  ++stats->acts;
  // Whether bytes a user saved during the run are a version of their own is
  // a question about the base the run started from, not the one it left.
  struct AsBefore {
    std::map<int, std::vector<sync::BaseMap>>& cache;
    int d;
    std::optional<std::vector<sync::BaseMap>> now;
    AsBefore(std::map<int, std::vector<sync::BaseMap>>& c, int dev, const std::vector<sync::BaseMap>& before)
        : cache(c), d(dev) {
      if (auto it = cache.find(d); it != cache.end()) now = std::move(it->second);
      cache[d] = before;
    }
    ~AsBefore() {
      if (now) {
        cache[d] = std::move(*now);
      } else {
        cache.erase(d);
      }
    }
  } as_before(seen_bases_, d, pre.bases);
  const std::string what = f[1];
  const std::string path = from_hex(f[2]);
  if (what == "write") {
    const auto old = f[3] == "1" ? std::optional(from_hex(f[4])) : std::nullopt;
    const std::string content = from_hex(f[5]);
    acted.insert(path);
    if (old) local_had_[path].insert(*old);
    pre.before[at(path)] = content;
    note("  " + dev.name + " writes " + path + " = " + short_hash(content) + " during the run");
    if (old == content) return;
    if (old) supersede(path, *old, true, &pre.hub);
    saved(d, path, content);
  } else if (what == "delete") {
    acted.insert(path);
    local_had_[path].insert(from_hex(f[3]));
    pre.before[at(path)] = std::nullopt;
    note("  " + dev.name + " deletes " + path + " during the run");
    removed_by_user(path, from_hex(f[3]));
  } else if (what == "move") {
    const std::string to = from_hex(f[3]), content = from_hex(f[4]);
    const auto old = f[5] == "1" ? std::optional(from_hex(f[6])) : std::nullopt;
    acted.insert(path);
    acted.insert(to);
    local_had_[path].insert(content);
    if (old) local_had_[to].insert(*old);
    pre.before[at(path)] = std::nullopt;
    pre.before[at(to)] = content;
    note("  " + dev.name + " renames " + path + " -> " + to + " during the run");
    renamed_by_user(path, to, content, old, &pre.hub);
  } else if (what == "unmount") {
    devs[d].unmounted = true;
    note("  " + dev.name + "'s folder is unmounted during the run");
  } else if (what == "hold") {
    note("  " + dev.name + "'s editor holds " + path + " during the run");
  } else if (what == "save") {
    const std::string content = from_hex(f[3]), expect = from_hex(f[4]), disk = from_hex(f[5]),
                      copy = from_hex(f[6]);
    if (f[7] != "1") {
      note("  " + dev.name + "'s save of " + path + " fails during the run");
      return;
    }
    const std::string copy_path = copy.empty() ? "" : (fs::path(path).parent_path() / copy).string();
    acted.insert(path);
    local_had_[path].insert(disk);
    pre.before[at(path)] = content;
    if (!copy.empty()) {
      acted.insert(copy_path);
      pre.before[at(copy_path)] = disk;
    }
    note("  " + dev.name + " saves " + path + " = " + short_hash(content) + (copy.empty() ? "" : " keeping " + copy_path) +
         " during the run");
    if (disk == content) return;
    // The editor saw the disk version only when it is what it expected.
    if (expect == disk) supersede(path, disk, true, &pre.hub);
    saved(d, path, content);
  }
}

void World::guarded_save(int d, const std::string& path, const std::string& content, bool stale) {
  const fs::path p = devs[d].local / path;
  const std::string disk = slurp_opt(p).value_or("");
  const std::string expect = stale ? disk + "(older)" : disk;
  sync::Clock clock = sync::Clock::real();
  const std::uint64_t at = now + static_cast<std::uint64_t>(devs[d].skew_ms);
  clock.now_ms = [at] { return at; };
  std::optional<std::string> copy;
  try {
    fs::create_directories(p.parent_path());
    copy = sync::guarded_save(p, content, expect, devs[d].name, clock, base::FileOps::real());
    if (copy) stamp(p.parent_path() / *copy, at);
    stamp(p, at);
    changed();
  } catch (const std::exception& e) {
    changed();
    note(devs[d].name + " guarded save of " + path + " failed: " + e.what());
    return;
  }
  // The editor saw the disk version only when it was not stale.
  if (disk == content) return;
  if (!stale) supersede(path, disk, true);
  note(devs[d].name + " saves " + path + " = " + short_hash(content) + (stale ? " (stale)" : "") +
       (copy ? " keeping " + *copy : ""));
  saved(d, path, content);
}

void World::hub_write(const std::string& path, const std::string& content) {
  const Files there = on_drive() ? hub_files() : Files{};
  const auto old = !on_drive() ? slurp_opt(hub / path)
                               : there.contains(path) ? std::optional(there.at(path)) : std::nullopt;
  if (old && *old != content) supersede(path, *old, true);
  if (fake_drive_) {
    fake_drive_->put(path, content, now);
  } else if (on_drive()) {
    DriveState s = drive_load(hub);
    drive_put(s, "other", path, content, now);
    drive_save(hub, s);
  } else {
    put_durable(hub / path, content, now);
  }
  changed();
  note("another program writes hub " + path + " = " + short_hash(content));
  // Writing the bytes the hub already holds makes no new version, as on a
  // device: a user who wrote over them has let them go.
  if (old != content) saved(-1, path, content);
}

void World::make_link(int d, const std::string& path) {
  const fs::path p = devs[d].local / path;
  fs::create_directories(p.parent_path());
  fs::create_symlink(canary / "secret.md", p);
  changed();
  note(devs[d].name + " makes a link " + path + " out of its folder");
}

void World::remove_link(int d, const std::string& path) {
  ::unlink((devs[d].local / path).c_str());
  changed();
  note(devs[d].name + " removes the link " + path);
}

void World::require(bool kept, const std::string& promise, const std::string& detail) {
  if (!kept) violate(promise, detail);
}

std::string World::diag_log(int d) const { return slurp(devs[d].config / "sync" / "diag.log"); }

void World::hold(int d, const std::string& path) {
  devs[d].held.insert(path);
  note(devs[d].name + " holds " + path);
}

void World::release_holds(int d) {
  if (devs[d].held.empty()) return;
  devs[d].held.clear();
  note(devs[d].name + " releases its holds");
}

void World::pass_time(std::uint64_t ms) {
  now += ms;
  // Now and then a clock jumps (within the two minutes either way).
  if (rng.chance(3)) {
    Device& d = devs[rng.below(devs.size())];
    d.skew_ms = static_cast<std::int64_t>(rng.range(0, 240000)) - 120000;
    note(d.name + "'s clock jumps to " + std::to_string(d.skew_ms) + " ms");
  }
}

// ---------------------------------------------------------------------------
// Damage

void World::delete_state(int d) {
  std::error_code ec;
  for (fs::directory_iterator it(devs[d].config / "sync", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("base-")) ::unlink(it->path().c_str());
  }
  changed();
  note(devs[d].name + " loses its base index");
}

void World::garble_state(int d) {
  std::error_code ec;
  for (fs::directory_iterator it(devs[d].config / "sync", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("base-")) put_durable(it->path(), kGarbled, now);
  }
  changed();
  note(devs[d].name + "'s base index is garbled");
}

void World::unmount(int d, bool leave_empty_folder) {
  Device& dev = devs[d];
  if (dev.unmounted || dev.replaced) return;
  fs::rename(dev.local, dev.home / "kb.away");
  if (leave_empty_folder) {
    // A new, empty disk in its place, for good: what was on the old one
    // still counts as kept.
    fs::create_directories(dev.local);
    dev.replaced = true;
  } else {
    dev.unmounted = true;
  }
  changed();
  note(dev.name + "'s folder is unmounted" + (leave_empty_folder ? " (an empty folder is left)" : ""));
}

void World::remount(int d) {
  Device& dev = devs[d];
  if (!dev.unmounted) return;
  std::error_code ec;
  // A run of a device that never synced makes the folder afresh; the real
  // one comes back over it.
  if (!visible_files(dev.local).empty()) violate("deletions need evidence", "a run wrote into an unmounted folder");
  fs::remove_all(dev.local, ec);
  fs::rename(dev.home / "kb.away", dev.local);
  changed();
  dev.unmounted = false;
  note(dev.name + "'s folder is back");
}

void World::put_back(int d) {
  Device& dev = devs[d];
  if (!dev.replaced) return;
  std::error_code ec;
  fs::remove_all(dev.local, ec);
  fs::rename(dev.home / "kb.away", dev.local);
  changed();
  dev.replaced = false;
  note(dev.name + "'s old disk is back");
}

void World::place_lock(const std::string& record, std::uint64_t changed_at) {
  if (fake_drive_) {
    fake_drive_->add_lock(record, changed_at);
  } else if (on_drive()) {
    DriveState s = drive_load(hub);
    const std::uint64_t id = s.next_id++;
    s.locks.push_back(DriveFile{id, "lock-" + std::to_string(id), record, changed_at, false});
    drive_save(hub, s);
  } else {
    put_durable(hub / ".velmor-sync.lock", record, changed_at);
  }
  changed();
}

void World::stale_lock() {
  place_lock(sync::lock_record("deadbeef", now - 3600000, "gone 1", "install-of-a-crashed-run"), now);
  note("a stale lock is left in the hub");
}

void World::future_lock(std::uint64_t ahead_ms, std::uint64_t changed_ago_ms) {
  const std::uint64_t stamp_ms = now + ahead_ms < now ? UINT64_MAX : now + ahead_ms;
  place_lock(sync::lock_record("feedface", stamp_ms, "Ahead 1", "install-of-a-clock-ahead"),
             now - std::min(now, changed_ago_ms));
  note("a lock dated " + std::to_string(ahead_ms) + " ms ahead, last changed " + std::to_string(changed_ago_ms) +
       " ms ago, is in the hub");
}

// ---------------------------------------------------------------------------
// Runs

std::multiset<std::string> World::trash_contents(int d) const {
  auto it = seen_trash_.find(d);
  if (it != seen_trash_.end()) return it->second;
  std::map<std::string, std::optional<std::string>> files;
  all_files(devs[d].systrash, files);
  all_files(devs[d].data / "sync-trash", files);
  std::multiset<std::string> out;
  for (const auto& [p, c] : files) out.insert(*c);
  // The drive's trash is every device's, and changes with the store.
  if (on_drive()) {
    out.merge(drive_trash(drive_state()));
    return out;
  }
  return seen_trash_.emplace(d, std::move(out)).first->second;
}

std::string World::maps_dump() const {
  std::string out = "    hub " + describe(hub_files()) + "\n";
  for (std::size_t d = 0; d < devs.size(); ++d) {
    out += "    " + devs[d].name + " " + describe(local_files(static_cast<int>(d))) + "\n";
  }
  return out;
}

void World::check(const std::string& after) {
  // Each side is read once: the checks run after every step.
  const Files hub_now = hub_files();
  std::vector<Files> locals;
  for (std::size_t d = 0; d < devs.size(); ++d) locals.push_back(local_files(static_cast<int>(d)));
  for (const auto& [p, c] : hub_now) hub_had_[p].insert(c);
  for (const auto& files : locals) {
    for (const auto& [p, c] : files) local_had_[p].insert(c);
  }
  // No saved version is lost.
  std::set<std::string> present{""};
  for (const auto& [p, c] : hub_now) present.insert(c);
  for (std::size_t d = 0; d < devs.size(); ++d) {
    for (const auto& [p, c] : locals[d]) present.insert(c);
    if (devs[d].unmounted || devs[d].replaced) {
      for (const auto& [p, c] : seen(devs[d].home / "kb.away")) present.insert(c);
    }
    for (const auto& c : trash_contents(static_cast<int>(d))) present.insert(c);
  }
  if (on_drive()) present.merge(drive_kept(drive_state()));
  for (const auto& [content, n] : required_) {
    if (!present.contains(content)) {
      violate("no saved version is lost", short_hash(content) + " is nowhere after " + after + "\n" + maps_dump());
    }
  }
  // Every file is whole.
  auto whole = [&](const std::string& where, const Files& f) {
    for (const auto& [p, c] : f) {
      if (p.ends_with(".part")) violate("every file is whole", where + " lists the part file " + p);
      if (!ever_.contains(c)) violate("every file is whole", where + "/" + p + " holds no saved version after " + after);
    }
  };
  whole("hub", hub_now);
  for (std::size_t d = 0; d < devs.size(); ++d) whole(devs[d].name, locals[d]);
  // Nothing is written outside the roots.
  if (slurp_opt(canary / "secret.md") != canary_sum_) violate("nothing is written outside the roots", "the canary changed");
}

void World::check_state_files(int d) {
  auto json_ok = [](const std::string& text) { return nlohmann::json::accept(text); };
  std::error_code ec;
  for (fs::directory_iterator it(devs[d].config / "sync", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".part")) continue;
    const std::string text = slurp(it->path());
    bool ok = true;
    // The hub file holds the store's identity as plain text.
    if (name.ends_with(".hub")) {
      ok = !base::trim(text).empty();
    } else if (name.starts_with("base-") || name.ends_with(".journal")) {
      ok = json_ok(text) || text == kGarbled;
    }
    if (name == "install-id") ok = !base::trim(text).empty();
    if (name == "diag.log") ok = text.empty() || text.back() == '\n';
    if (!ok) violate("state files stay whole", devs[d].name + "'s " + name + " is torn: '" + text.substr(0, 40) + "'");
  }
  if (auto t = slurp_opt(hub / ".velmor-tombstones.json"); t && !(json_ok(*t) && nlohmann::json::parse(*t).is_array())) {
    violate("state files stay whole", "the tombstones are torn");
  }
  if (auto t = slurp_opt(hub / ".velmor-history.json"); t && !(json_ok(*t) && nlohmann::json::parse(*t).is_object())) {
    violate("state files stay whole", "the history is torn");
  }
  if (auto t = slurp_opt(hub / ".velmor-sync.lock"); t && !sync::parse_lock(*t)) {
    violate("state files stay whole", "the lock record is torn: '" + t->substr(0, 40) + "'");
  }
}

void World::check_base(int d, const std::set<std::string>& left_alone) {
  const Files local = local_files(d), remote = hub_files();
  for (const auto& base : bases(d)) {
    for (const auto& [p, e] : base) {
      if (devs[d].held.contains(p) || left_alone.contains(p)) continue;
      auto l = local.find(p);
      auto r = remote.find(p);
      const bool same = l != local.end() && r != remote.end() && sync::content_hash(l->second) == e.hash &&
                        sync::content_hash(r->second) == e.hash;
      if (!same) {
        violate("the base matches", devs[d].name + "'s base entry " + p + "=" + e.hash.substr(0, 6) +
                                        " differs from a side\n" + maps_dump());
      }
    }
  }
}

std::size_t World::settled_count(int d) const {
  const Files local = local_files(d), remote = hub_files();
  std::size_t n = 0;
  for (const auto& base : bases(d)) {
    for (const auto& [p, e] : base) {
      auto l = local.find(p);
      auto r = remote.find(p);
      if (l != local.end() && r != remote.end() && l->second == r->second && sync::content_hash(l->second) == e.hash) ++n;
    }
  }
  return n;
}

std::size_t World::base_size(int d) const {
  std::size_t n = 0;
  for (const auto& base : bases(d)) n += base.size();
  return n;
}

void World::rollback(const std::map<std::string, std::optional<std::string>>& before, const std::string& log,
                     Rng cut) {
  // What the log says the run did, in order.
  std::map<std::string, std::size_t> first_change;           // name → first entry change
  std::map<std::string, std::vector<std::size_t>> dir_syncs;  // folder → its flushes
  std::map<std::string, std::string> group;                   // union of names a rename joins
  std::map<unsigned long, bool> dirty;                        // inode → written since its flush
  std::set<unsigned long> created;
  std::function<std::string(const std::string&)> find = [&](const std::string& n) -> std::string {
    auto it = group.find(n);
    if (it == group.end() || it->second == n) return n;
    return it->second = find(it->second);
  };
  std::istringstream in(log);
  std::string line;
  std::size_t i = 0;
  while (std::getline(in, line)) {
    ++i;
    std::vector<std::string> f;
    std::string part;
    std::istringstream ls(line);
    while (std::getline(ls, part, '\t')) f.push_back(part);
    if (f.empty()) continue;
    if (f[0] == "N" && f.size() > 1) first_change.try_emplace(f[1], i);
    if (f[0] == "D" && f.size() > 1) dir_syncs[f[1]].push_back(i);
    if (f[0] == "G" && f.size() > 2) group[find(f[1])] = find(f[2]);
    if (f[0] == "C" && f.size() > 1) created.insert(std::stoul(f[1]));
    if (f[0] == "W" && f.size() > 1) dirty[std::stoul(f[1])] = true;
    if (f[0] == "S" && f.size() > 1) dirty[std::stoul(f[1])] = false;
  }
  // A folder change counts as made durable once its folder was flushed after
  // it; until then the cut may undo it, and a rename is undone whole or not
  // at all. A name changed again after a flush keeps its newer state (the
  // older one is no longer known), which a real disk could also show.
  std::map<std::string, std::vector<std::string>> members;
  for (const auto& [name, at] : first_change) members[find(name)].push_back(name);
  std::set<std::string> reverted;
  for (const auto& [g, names] : members) {
    bool undurable = true;
    for (const auto& n : names) {
      const auto& syncs = dir_syncs[fs::path(n).parent_path().string()];
      for (std::size_t s : syncs) {
        if (s > first_change[n]) undurable = false;
      }
    }
    if (!undurable || !cut.chance(50)) continue;
    for (const auto& n : names) {
      struct stat st;
      if (::lstat(n.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      auto was = before.find(n);
      if (was != before.end() && was->second) {
        fs::create_directories(fs::path(n).parent_path());
        put_durable(n, *was->second, now);
      } else {
        ::unlink(n.c_str());
      }
      reverted.insert(n);
    }
  }
  // Content never flushed: old, empty or new, as the seed chooses.
  std::map<std::string, std::optional<std::string>> now_files;
  for (const auto& dir : {root}) all_files(dir, now_files);
  for (const auto& [path, content] : now_files) {
    if (reverted.contains(path) || within_root(drive_dir(hub), path)) continue;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    auto it = dirty.find(st.st_ino);
    if (it == dirty.end() || !it->second) continue;
    const int choice = static_cast<int>(cut.below(3));
    if (choice == 2) continue;  // the new content made it
    std::string old;
    if (!created.contains(st.st_ino)) {
      auto was = before.find(path);
      if (was != before.end() && was->second) old = *was->second;
    }
    put_durable(path, choice == 0 ? old : std::string(), now);
  }
  changed();
}

void World::let_go_old_copies(int d, bool restore) {
  for (const auto& [p, c] : local_files(d)) {
    if (!edited_over_.contains({p, c}) || (!restore && base_knows(d, p))) continue;
    auto h = hub_had_.find(p);
    auto s = saves_.find({p, c});
    if (h == hub_had_.end() || !h->second.contains(c) || s == saves_.end()) continue;
    note("  (" + p + " = " + short_hash(c) + " on " + devs[d].name + " is a version a user already wrote over)");
    if (auto r = required_.find(c); r != required_.end() && (r->second -= s->second) <= 0) required_.erase(r);
    saves_.erase(s);
  }
}

std::string World::foreign_fresh_lock(int d) const {
  const std::string own = std::string(base::trim(slurp_opt(devs[d].config / "sync" / "install-id").value_or("")));
  std::vector<std::pair<std::string, std::uint64_t>> records;  // the record, and when the store last changed it
  if (on_drive()) {
    for (const auto& r : drive_state().locks) records.emplace_back(r.content, r.mtime);
  } else if (auto r = slurp_opt(hub / std::string(sync::kLockFileName))) {
    // A folder hub's file times are whatever clock its writer had: only
    // the record speaks.
    records.emplace_back(*r, 0);
  }
  // Fresh a minute past the run's start: a run that waits for a busy lock
  // and tries again is still well within that. A time further ahead of the
  // run's clock than the freshness bound proves nothing about a holder, and
  // a record the store has not changed within the bound is abandoned.
  const std::uint64_t start = now + static_cast<std::uint64_t>(devs[d].skew_ms);
  const std::uint64_t until = start + 60000;
  auto believed = [start](std::uint64_t t) { return t != 0 && t <= start + sync::kLockFreshMs ? t : 0; };
  for (const auto& [text, changed] : records) {
    const auto p = sync::parse_lock(text);
    if (!p || (!own.empty() && p->install_id == own)) continue;
    if (changed != 0 && changed + sync::kLockFreshMs < until) continue;
    const std::uint64_t stamp = std::max(believed(p->ts), believed(changed));
    if (stamp != 0 && stamp + sync::kLockFreshMs >= until) return p->label;
  }
  return {};
}

PreRun World::pre_run(int d, const RunOptions& o) {
  let_go_old_copies(d, o.restore);
  PreRun pre;
  pre.local = local_files(d);
  pre.hub = hub_files();
  pre.trash = trash_contents(d);
  if (!o.acts.empty()) pre.bases = bases(d);
  pre.foreign_lock = foreign_fresh_lock(d);
  // What the disks held before the run, for a power cut to roll back to.
  if (o.fault.kind == FaultKind::Cut) {
    for (const auto& dir : {devs[d].home, hub}) all_files(dir, pre.before);
  }
  ::unlink(run_out(d).c_str());
  ::unlink(run_log(d).c_str());
  if (on_drive()) {
    // The service's clock is the true one.
    DriveState s = drive_state();
    s.server_now = now;
    pre.drive_seq = s.seq;
    if (auto n = s.lists.find(devs[d].name); n != s.lists.end()) pre.drive_lists = n->second;
    drive_store(s);
    if (fake_drive_ && hashless) fake_drive_->hide_digest_of(kHashless);
  }
  return pre;
}

fs::path World::run_log(int d) const { return root / ("run" + std::to_string(d) + ".log"); }
fs::path World::run_out(int d) const { return root / ("run" + std::to_string(d) + ".result"); }

bool World::send(int d, const RunOptions& o, bool stepped) {
  DeviceProcess& proc = process(d);
  const std::uint64_t start = now + static_cast<std::uint64_t>(devs[d].skew_ms);
  const std::string command =
      encode_command(o, devs[d].held, hashless, hash_cache, start, stepped, fake_drive_ ? fake_drive_->port() : 0);
  return ::write(proc.cmd, command.data(), command.size()) == static_cast<long>(command.size());
}

int World::ended(int d) {
  // The process ended in the run: the next run of this device starts
  // another one.
  DeviceProcess& proc = process(d);
  int status = 0;
  ::waitpid(proc.pid, &status, 0);
  ::close(proc.cmd);
  ::close(proc.reply);
  forget_lines(proc.reply);
  proc = DeviceProcess{};
  return status;
}

void World::draw_threads(RunOptions& o) {
  if (o.parallel != 0) return;
  o.parallel = 1 + static_cast<unsigned>(threads.below(4));
  o.turns = threads.next();
}

RunResult World::run(int d, const RunOptions& options) {
  RunOptions o = options;
  draw_threads(o);
  ++stats->runs;
  PreRun pre = pre_run(d, o);
  int status = 0;
  if (!send(d, o, false) || read_message(process(d).reply).kind != 'd') status = ended(d);
  return post_run(d, o, pre, status);
}

RunResult World::post_run(int d, const RunOptions& o, PreRun& pre, int status) {
  changed();  // the run wrote
  Device& dev = devs[d];
  RunResult result;
  const fs::path log = run_log(d), out = run_out(d);
  const Files& pre_local = pre.local;
  const Files& pre_hub = pre.hub;
  const std::multiset<std::string>& pre_trash = pre.trash;
  const auto& before = pre.before;
  const std::string events = slurp(log);
  if (fake_drive_) fake_drive_->absorb(dev.name, events);

  std::string fault_line;
  std::vector<std::string> fault_lines;  // a failure by chance may strike several calls
  std::istringstream in(events);
  std::string line;
  std::vector<std::string> user_edits;
  std::set<std::string> gone;  // "side path" deleted by someone else during the run
  std::set<std::string> acted;  // local paths a user's act during the run touched
  while (std::getline(in, line)) {
    if (line.starts_with("V\t")) {
      const auto tab = line.find('\t', 2);
      violate(line.substr(2, tab - 2), dev.name + ": " + line.substr(tab + 1));
    }
    if (line.starts_with("F\t")) {
      fault_line = line;
      fault_lines.push_back(line);
    }
    // The editor's saves and the deletions by someone else count in the
    // order they happened: a file deleted just after the editor saved it
    // takes that save with it.
    if (line.starts_with("E\t")) {
      const std::string old = from_hex(line.substr(2));
      user_edits.push_back(old);
      local_had_[o.edit_path].insert(old);
      if (old == o.edit_content) continue;
      // The editor saw the disk version and wrote over it.
      supersede(o.edit_path, old, true, &pre.hub);
      saved(-1, o.edit_path, o.edit_content);
      note("  " + dev.name + " saves " + o.edit_path + " = " + short_hash(o.edit_content) + " during the run");
    }
    if (line.starts_with("A\t")) acted_during(d, line, pre, acted);
    if (line.starts_with("H\t")) {
      const auto tab = line.find('\t', 2);
      const fs::path put = line.substr(2, tab - 2);
      if (within_root(hub, put)) hub_had_[put.lexically_relative(hub).string()].insert(from_hex(line.substr(tab + 1)));
    }
    if (line.starts_with("U\t")) {
      const auto tab = line.find('\t', 2);
      const fs::path gone_path = line.substr(2, tab - 2);
      const bool on_hub = within_root(hub, gone_path);
      const std::string r = gone_path.lexically_relative(on_hub ? hub : dev.local).string();
      (on_hub ? hub_had_ : local_had_)[r].insert(from_hex(line.substr(tab + 1)));
      supersede(r, from_hex(line.substr(tab + 1)), false);
      deleted_names_.insert(r);
      gone.insert((on_hub ? "remote " : "local ") + r);
      note("  " + (on_hub ? std::string("another program") : dev.name) + " deletes " + r + " during the run");
    }
  }
  std::uint64_t struck_at = o.fault.at;
  if (!fault_line.empty()) {
    std::vector<std::string> f;
    std::istringstream ls(fault_line);
    std::string part;
    while (std::getline(ls, part, '\t')) f.push_back(part);
    if (f.size() >= 4) result.fault_area = f[1];
    // A fault by chance is known by the call it struck.
    if (f.size() >= 5 && o.fault.chance != 0) struck_at = std::stoull(f[4]);
  }

  const bool sigkilled = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (sigkilled && (o.fault.kind == FaultKind::Kill || o.fault.kind == FaultKind::Cut)) {
    result.ended = true;
    result.text = std::string(o.fault.kind == FaultKind::Kill ? "killed" : "power cut") + " at call " +
                  std::to_string(struck_at) + (o.fault.area.empty() ? "" : " of " + o.fault.area) + " (" +
                  result.fault_area + ")";
    if (o.fault.kind == FaultKind::Cut) rollback(before, events, rng.fork());
    check_state_files(d);
    now += 2000;
  } else if (!WIFEXITED(status)) {
    violate("the run ends", dev.name + "'s run died with signal " + std::to_string(WTERMSIG(status)));
    result.text = "crashed";
  } else {
    std::istringstream res(slurp(out));
    std::string calls, elapsed, area;
    std::getline(res, result.text);
    std::getline(res, calls);
    std::getline(res, elapsed);
    std::getline(res, area);
    for (std::string kind; std::getline(res, kind);) {
      const auto blank = kind.find(' ');
      if (blank != std::string::npos) stats->calls[kind.substr(blank + 1)] += std::stoull(kind.substr(0, blank));
    }
    result.calls = calls.empty() ? 0 : std::stoull(calls);
    now += (elapsed.empty() ? 0 : std::stoull(elapsed)) + 1000;
    result.ok = result.text.starts_with("ok");
    if (result.ok) dev.synced = true;
    result.guard = result.text.starts_with("error sync-guard:");
    if (result.text.starts_with("error THROWN")) violate("the run ends", dev.name + ": " + result.text);
  }
  // Per kind of call struck: the faults, and for a failed call whether the
  // run stopped with an error or went on past it.
  for (const auto& line : fault_lines) {
    std::vector<std::string> f;
    std::istringstream ls(line);
    for (std::string part; std::getline(ls, part, '\t');) f.push_back(part);
    if (f.size() < 4) continue;
    auto& counts = stats->faults[f[1] + " " + f[2]];
    ++counts[f[3]];
    if (f[3] == "fail") ++counts[result.ok ? "went on" : "stopped"];
  }
  if (result.guard) ++stats->guards;
  if (result.text.find("conflict=") != std::string::npos && result.text.find("conflict=0") == std::string::npos) {
    ++stats->conflicts;
  }
  note("  run " + dev.name + (o.parallel > 1 ? " on " + std::to_string(o.parallel) + " threads" : "") +
       (o.allow_mass_delete ? " allowMassDelete" : "") + (o.restore ? " restore" : "") +
       (o.fault.kind != FaultKind::None && !result.ended && !result.fault_area.empty()
            ? std::string(" [") + fault_name(o.fault.kind) + " at " + std::to_string(struck_at) + " " +
                  result.fault_area + "]"
            : "") +
       ": " + result.text);

  // Deletions need evidence and go through the trash.
  const Files post_local = local_files(d), post_hub = hub_files();
  const std::multiset<std::string> post_trash = trash_contents(d);
  std::map<std::string, int> removed;
  std::size_t removed_local = 0, removed_hub = 0;
  std::set<std::string> visible_after;
  for (const auto& [p, c] : post_hub) visible_after.insert(c);
  for (std::size_t k = 0; k < devs.size(); ++k) {
    for (const auto& [p, c] : local_files(static_cast<int>(k))) visible_after.insert(c);
  }
  auto removals = [&](const Files& pre, const Files& post, const std::string& side, std::size_t& count) {
    for (const auto& [p, c] : pre) {
      if (post.contains(p)) continue;
      if (side == "local" && !user_edits.empty() && p == o.edit_path) continue;
      // What a user did during the run is the seam's to judge: a file the
      // run removes or replaces must be one it read after the user's act.
      if (side == "local" && acted.contains(p)) continue;
      if (gone.contains(side + " " + p)) continue;
      ++count;
      ++removed[c];
      ++stats->deletions;
      const bool answered = o.allow_mass_delete && !strict_evidence_;
      // The answer is the user's deletion, on every device it reaches.
      if (answered) {
        deleted_.insert(c);
        deleted_names_.insert(p);
      }
      // A version still kept under another name (a conflict copy) or on
      // another device is no version lost: its name going is the other
      // side's deletion of the name.
      // An empty file gives way to content without a copy (it holds no
      // work), so an empty version is known only by its name: the user's
      // deletion of that name is its evidence.
      const bool empty_named = c.empty() && deleted_names_.contains(p);
      if (!deleted_.contains(c) && !answered && !visible_after.contains(c) && !empty_named) {
        violate("deletions need evidence", dev.name + "'s run removed " + side + " " + p + " (" + short_hash(c) +
                                               ") that no user deleted\n" + maps_dump());
      }
      // And by name: a run removes a path only after a user removed (or
      // renamed away) that very path somewhere, and only the version both
      // sides once shared, never one made on this side since.
      const auto& shared = side == "local" ? hub_had_ : local_had_;
      const auto had = shared.find(p);
      if (!answered && (!deleted_names_.contains(p) || had == shared.end() || !had->second.contains(c))) {
        violate("a removal needs a user's removal with no later change",
                dev.name + "'s run removed " + side + " " + p + " (" + short_hash(c) + ")" +
                    (deleted_names_.contains(p) ? ", a version the other side never held" : " that no user removed") +
                    "\n" + maps_dump());
      }
    }
  };
  if (!dev.unmounted) removals(pre_local, post_local, "local", removed_local);
  if (dev.unmounted && !post_local.empty()) violate("deletions need evidence", "a run wrote into an unmounted folder");
  // Beside another run, the remote's removals are checked for both at once.
  if (!o.together) removals(pre_hub, post_hub, "remote", removed_hub);
  if (on_drive()) drive_checks(dev, pre, result.ok, [&](const std::string& p, const std::string& c) {
    if (!o.together) removals(Files{{p, c}}, Files{}, "remote", removed_hub);
  });
  for (const auto& [c, n] : removed) {
    const auto gained = static_cast<int>(post_trash.count(c)) - static_cast<int>(pre_trash.count(c));
    if (gained < n && !c.empty()) {
      violate("deletions go through the trash", dev.name + "'s run removed " + short_hash(c) + " without trashing it");
    }
  }
  // What a trash held before the run, an earlier removal of the same name
  // among it, is still there after it.
  for (const auto& c : std::set<std::string>(pre_trash.begin(), pre_trash.end())) {
    if (!c.empty() && post_trash.count(c) < pre_trash.count(c)) {
      violate("the trash keeps what it holds", dev.name + "'s run took " + short_hash(c) + " out of a trash");
    }
  }
  // Beside another run the removals are both runs': each run's guard
  // counts only its own.
  if (!o.allow_mass_delete && !o.together) {
    auto past = [](std::size_t removed_n, std::size_t total) { return removed_n >= 3 && 2 * removed_n >= total; };
    if (past(removed_local, pre_local.size()) || past(removed_hub, pre_hub.size())) {
      violate("deletions need evidence", dev.name + "'s run removed past the guard's threshold unasked");
    }
  }
  if (dev.unmounted && removed_hub > 0 && !o.allow_mass_delete) {
    violate("deletions need evidence", "a run of the unmounted " + dev.name + " removed files from the hub");
  }
  // A run that deferred more than the held paths left some path for the
  // next run without naming it; its base is not held to both sides.
  const auto defer_at = result.text.find(" defer=");
  const std::size_t deferred = defer_at == std::string::npos ? 0 : std::stoull(result.text.substr(defer_at + 7));
  if (result.ok && o.fault.kind == FaultKind::None && user_edits.empty() && acted.empty() &&
      deferred <= dev.held.size() && !o.together) {
    // Paths a warning says were left as they were are deferred.
    std::set<std::string> left_alone;
    for (const auto& [p, c] : post_local) {
      if (result.text.find(": " + p + " (") != std::string::npos) left_alone.insert(p);
    }
    for (const auto& [p, c] : post_hub) {
      if (result.text.find(": " + p + " (") != std::string::npos) left_alone.insert(p);
    }
    check_base(d, left_alone);
  }
  // Another installation's fresh record means its run may be writing the
  // remote right now: a run gives way to it, whatever else it finds.
  if (!pre.foreign_lock.empty() && !o.together) {
    Files hub_before = pre.hub;
    for (const auto& g : gone) {
      if (g.starts_with("remote ")) hub_before.erase(g.substr(7));
    }
    if (hub_before != post_hub) {
      violate("a run gives way to another device's fresh lock",
              dev.name + "'s run changed the remote while the lock of " + pre.foreign_lock + " was fresh\n" +
                  maps_dump());
    }
  }
  check("the run of " + dev.name);
  return result;
}

std::vector<RunResult> World::run_together(const std::vector<int>& ds, const HoldChange& change) {
  Rng schedule = rng.fork();
  std::vector<RunOptions> os(ds.size());
  std::vector<PreRun> pres;
  std::string names;
  for (std::size_t i = 0; i < ds.size(); ++i) {
    ++stats->runs;
    os[i].together = ds.size() > 1;
    draw_threads(os[i]);
    pres.push_back(pre_run(ds[i], os[i]));
    names += (i ? " and " : "") + devs[ds[i]].name;
  }
  if (ds.size() > 1) note("  the runs of " + names + " go at once");
  std::vector<Message> at(ds.size());
  for (std::size_t i = 0; i < ds.size(); ++i) {
    if (send(ds[i], os[i], true)) at[i] = read_message(process(ds[i]).reply);
  }
  std::vector<std::size_t> writers;  // the run of each remote write, in order
  bool hold_pending = change.at != 0, released = false;
  for (std::uint64_t step = 1;; ++step) {
    std::uint64_t least = UINT64_MAX;
    for (const Message& m : at) {
      if (m.kind == 'c') least = std::min(least, m.elapsed);
    }
    if (least == UINT64_MAX) break;
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < at.size(); ++i) {
      if (at[i].kind == 'c' && at[i].elapsed == least) ready.push_back(i);
    }
    const std::size_t i = ready[schedule.below(ready.size())];
    const DeviceProcess& proc = process(ds[i]);
    if (hold_pending && i == 0 && step >= change.at) {
      const std::string m = change.release ? std::string("u\n") : "h " + to_hex(change.path) + "\n";
      if (::write(proc.cmd, m.data(), m.size()) == static_cast<long>(m.size()) && read_line(proc.reply) == "a") {
        hold_pending = false;
        if (change.release) {
          released = true;
          note("  " + devs[ds[0]].name + " lets its holds go during the run");
        } else {
          devs[ds[0]].held.insert(change.path);
          note("  " + devs[ds[0]].name + " holds " + change.path + " during the run");
        }
      }
    }
    if (at[i].remote_write) writers.push_back(i);
    // The steps after this one that the seed gives to the same run, while
    // nothing else changes: the run may make them without asking. A hold
    // still to come stops them short of its step.
    constexpr std::uint64_t kMost = 1u << 20;
    std::uint64_t most = kMost;
    if (hold_pending && i == 0) most = step < change.at ? change.at - step : 1;
    std::uint64_t calls = 1;
    if (ready.size() == 1) {
      calls = most;
    } else {
      for (Rng probe = schedule; calls < most && ready[probe.below(ready.size())] == i;) ++calls;
    }
    const std::string go = "g " + std::to_string(calls) + "\n";
    at[i] = ::write(proc.cmd, go.data(), go.size()) == static_cast<long>(go.size()) ? read_message(proc.reply)
                                                                                     : Message{};
    // The seed's draws for the calls made without asking, as if each had
    // been asked for.
    for (std::uint64_t k = 0; k < at[i].made; ++k) {
      if (ready.size() > 1) schedule.below(ready.size());
      ++step;
    }
    if (at[i].wrote) writers.push_back(i);
  }
  std::vector<int> status(ds.size(), 0);
  for (std::size_t i = 0; i < ds.size(); ++i) {
    if (at[i].kind != 'd') status[i] = ended(ds[i]);
  }
  // One writer at a time, where the lock can promise it: clocks within its
  // freshness bound (the schedule lets no run stall).
  if (ds.size() > 1) {
    std::int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int d : ds) {
      lo = std::min(lo, devs[d].skew_ms);
      hi = std::max(hi, devs[d].skew_ms);
    }
    std::string turns;
    std::size_t switches = 0;
    for (std::size_t k = 0; k < writers.size(); ++k) {
      if (k == 0 || writers[k] != writers[k - 1]) {
        turns += (k ? " then " : "") + devs[ds[writers[k]]].name;
        if (k) ++switches;
      }
    }
    if (switches > 1 && static_cast<std::uint64_t>(hi - lo) <= sync::kLockFreshMs) {
      violate("one writer at a time", names + " wrote the remote by turns: " + turns);
    }
  }
  std::vector<RunResult> results;
  for (std::size_t i = 0; i < ds.size(); ++i) results.push_back(post_run(ds[i], os[i], pres[i], status[i]));
  if (ds.size() > 1) {
    // The remote's removals, by either run: each carries a user's deletion
    // and lands in one of the two trashes.
    const Files post_hub = hub_files();
    std::set<std::string> visible;
    for (const auto& [p, c] : post_hub) visible.insert(c);
    for (std::size_t k = 0; k < devs.size(); ++k) {
      for (const auto& [p, c] : local_files(static_cast<int>(k))) visible.insert(c);
    }
    std::multiset<std::string> pre_trash, post_trash;
    for (std::size_t i = 0; i < ds.size(); ++i) {
      pre_trash.insert(pres[i].trash.begin(), pres[i].trash.end());
      for (const auto& c : trash_contents(ds[i])) post_trash.insert(c);
    }
    std::map<std::string, std::size_t> removed;
    auto removal = [&](const std::string& p, const std::string& c) {
      ++stats->deletions;
      ++removed[c];
      if (!deleted_.contains(c) && !visible.contains(c) && !(c.empty() && deleted_names_.contains(p))) {
        violate("deletions need evidence", "the runs of " + names + " removed remote " + p + " (" + short_hash(c) +
                                               ") that no user deleted\n" + maps_dump());
      }
    };
    for (const auto& [p, c] : pres[0].hub) {
      if (!post_hub.contains(p)) removal(p, c);
    }
    if (on_drive()) {
      for (std::size_t i = 0; i < ds.size(); ++i) drive_checks(devs[ds[i]], pres[i], false, removal);
    }
    for (const auto& [c, n] : removed) {
      if (!c.empty() && post_trash.count(c) < pre_trash.count(c) + n) {
        violate("deletions go through the trash", "the runs of " + names + " removed " + short_hash(c) +
                                                      " without trashing it");
      }
    }
  }
  if (released) release_holds(ds[0]);
  return results;
}

RunResult World::run_and_answer(int d, RunOptions o, std::optional<int> answer) {
  RunResult r = run(d, o);
  if (!r.guard) return r;
  const int a = answer ? *answer : static_cast<int>(rng.below(3));
  o.fault = Fault{};
  r.asked = true;
  if (a == 0) {
    note("  the user answers: not now");
    return r;
  }
  if (a == 1) {
    note("  the user answers: allow the deletion");
    o.allow_mass_delete = true;
  } else {
    note("  the user answers: restore");
    o.restore = true;
  }
  RunResult answered = run(d, o);
  answered.asked = true;
  return answered;
}

bool World::converge() {
  note("converging");
  strict_evidence_ = true;
  for (auto& dev : devs) {
    dev.held.clear();
    remount(dev.id);
  }
  auto snapshot = [&] {
    std::vector<Files> out{comparable(hub_files(), hashless)};
    for (std::size_t d = 0; d < devs.size(); ++d) {
      out.push_back(comparable(local_files(static_cast<int>(d)), hashless));
    }
    return out;
  };
  auto agree = [](const std::vector<Files>& maps) {
    for (const auto& m : maps) {
      if (m.size() != maps[0].size()) return false;
      for (const auto& [p, c] : m) {
        auto it = maps[0].find(p);
        if (it == maps[0].end() || it->second != c) return false;
      }
    }
    return true;
  };
  for (int round = 1; round <= 4; ++round) {
    for (std::size_t d = 0; d < devs.size(); ++d) {
      // Runs a minute or two apart, as the page's automatic sync makes
      // them: a record left by a killed run goes stale within the rounds.
      pass_time(rng.range(60000, 150000));
      RunOptions o;
      run_and_answer(static_cast<int>(d), o, 2);
    }
    const auto maps = snapshot();
    if (agree(maps)) {
      for (std::size_t d = 0; d < devs.size(); ++d) run(static_cast<int>(d), RunOptions{});
      const auto after = snapshot();
      if (after != maps) {
        violate("devices converge", "one more round still changed something\n" + maps_dump());
        return false;
      }
      strict_evidence_ = false;
      return true;
    }
  }
  violate("devices converge", "the devices still differ after four rounds\n" + maps_dump());
  strict_evidence_ = false;
  return false;
}

}  // namespace velmor::sim
