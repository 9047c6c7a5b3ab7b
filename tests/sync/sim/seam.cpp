#include "sync/sim/seam.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "sync/sim/rng.hpp"

namespace velmor::sim {

namespace fs = std::filesystem;

const char* fault_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::None:
      return "none";
    case FaultKind::Fail:
      return "fail";
    case FaultKind::Kill:
      return "kill";
    case FaultKind::Cut:
      return "cut";
  }
  return "?";
}

namespace {

bool within(const fs::path& root, const fs::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// ".name.<nonce>.part" is the writer's stand-in for "name".
std::string unpart(std::string name) {
  if (name.size() > 6 && name.front() == '.' && name.ends_with(".part")) {
    name = name.substr(1, name.size() - 6);
    if (auto dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  }
  return name;
}

std::string state_kind(const std::string& name) {
  if (name == ".velmor-sync.lock") return "lock";
  if (name == ".velmor-tombstones.json") return "tombstones";
  if (name == ".velmor-history.json") return "history";
  if (name == "install-id") return "install-id";
  if (name == "diag.log") return "diag";
  if (name.starts_with("base-") && name.ends_with(".json")) return "base";
  if (name.ends_with(".journal")) return "journal";
  if (name.ends_with(".hub")) return "hub";
  if (name.ends_with(".hashes")) return "hash-cache";
  return "";
}

struct SeamState {
  std::mutex mu;
  SeamConfig* config = nullptr;
  std::uint64_t calls = 0;
  std::uint64_t area_calls = 0;
  std::string struck_area;
  std::map<int, fs::path> fd_path;
  std::map<int, ino_t> fd_ino;
  std::map<std::string, std::uint64_t> kinds;
  // Files users made during the run, and those of them the run has read.
  std::set<ino_t> user_made, read_by_run;
};

SeamState& state() {
  static auto* s = new SeamState;
  return *s;
}

void log_line(const std::string& line) {
  SeamConfig* c = state().config;
  if (c == nullptr || c->log_fd < 0) return;
  std::string out = line + "\n";
  (void)!::write(c->log_fd, out.data(), out.size());
}

fs::path absolute_of(int dir, const char* name) {
  fs::path p(name);
  if (p.is_absolute() || dir == AT_FDCWD) return p.lexically_normal();
  auto it = state().fd_path.find(dir);
  if (it == state().fd_path.end()) return p;
  return (it->second / p).lexically_normal();
}

fs::path fd_to_path(int fd) {
  auto it = state().fd_path.find(fd);
  return it == state().fd_path.end() ? fs::path() : it->second;
}

// How many calls of each kind ("area op") the engine made in 300 random
// scenarios. A fault by chance strikes a call with the odds of kEvenStrikes
// in that count: every kind is struck about as often as any other, and a
// kind made only a handful of times (the sync's own trash folder made, a
// journal left by a failed run read back) at every call. Odds, not a rule:
// a count that drifts as the engine changes only shifts them.
constexpr std::uint64_t kEvenStrikes = 70;
std::uint64_t odds(const std::string& kind) {
  static const std::map<std::string, std::uint64_t> counts = {
      {"base close", 6709},
      {"base fchmod", 2098},
      {"base fsync", 2840},
      {"base open", 7527},
      {"base read", 7722},
      {"base rename", 2828},
      {"base stat", 12414},
      {"base unlink", 2880},
      {"base write", 2848},
      {"diag close", 8461},
      {"diag fchmod", 3874},
      {"diag fsync", 4573},
      {"diag open", 9168},
      {"diag read", 7766},
      {"diag rename", 4564},
      {"diag stat", 17618},
      {"diag unlink", 4601},
      {"diag write", 4579},
      {"hash-cache close", 7005},
      {"hash-cache fchmod", 1830},
      {"hash-cache fsync", 2283},
      {"hash-cache open", 7837},
      {"hash-cache read", 9434},
      {"hash-cache rename", 2278},
      {"hash-cache stat", 11577},
      {"hash-cache unlink", 2302},
      {"hash-cache write", 2287},
      {"history close", 2950},
      {"history fchmod", 707},
      {"history fsync", 889},
      {"history open", 3352},
      {"history read", 5627},
      {"history rename", 889},
      {"history stat", 6289},
      {"history unlink", 907},
      {"history write", 1470},
      {"hub close", 4047},
      {"hub fchmod", 78},
      {"hub fsync", 361},
      {"hub open", 5001},
      {"hub read", 7340},
      {"hub rename", 361},
      {"hub stat", 4795},
      {"hub unlink", 411},
      {"hub write", 375},
      {"install-id close", 4600},
      {"install-id fsync", 599},
      {"install-id open", 5206},
      {"install-id read", 7993},
      {"install-id rename", 591},
      {"install-id stat", 3994},
      {"install-id unlink", 631},
      {"install-id write", 606},
      {"journal close", 2519},
      {"journal fchmod", 203},
      {"journal fsync", 2318},
      {"journal open", 4829},
      {"journal read", 373},
      {"journal rename", 2313},
      {"journal stat", 7173},
      {"journal unlink", 6224},
      {"journal write", 2328},
      {"local close", 56721},
      {"local fchmod", 1002},
      {"local fsync", 6742},
      {"local list", 19479},
      {"local mkdir", 1993},
      {"local open", 59513},
      {"local read", 44473},
      {"local rename", 4054},
      {"local stat", 70980},
      {"local unlink", 4152},
      {"local write", 3906},
      {"lock close", 5162},
      {"lock fchmod", 82},
      {"lock fsync", 1599},
      {"lock list", 3145},
      {"lock open", 6548},
      {"lock read", 7117},
      {"lock rename", 1594},
      {"lock stat", 8365},
      {"lock unlink", 4482},
      {"lock write", 2550},
      {"remote close", 37155},
      {"remote cursor", 2484},
      {"remote fchmod", 449},
      {"remote fsync", 5654},
      {"remote hint", 1683},
      {"remote identity", 1754},
      {"remote list", 14673},
      {"remote mkdir", 865},
      {"remote open", 38573},
      {"remote read", 32079},
      {"remote rename", 1674},
      {"remote stat", 44894},
      {"remote unlink", 1779},
      {"remote write", 2656},
      {"state chmod", 2291},
      {"state close", 12901},
      {"state fsync", 12901},
      {"state mkdir", 842},
      {"state open", 12905},
      {"state stat", 25347},
      {"tombstones close", 636},
      {"tombstones fchmod", 112},
      {"tombstones fsync", 202},
      {"tombstones open", 1967},
      {"tombstones read", 1916},
      {"tombstones rename", 204},
      {"tombstones stat", 2599},
      {"tombstones unlink", 213},
      {"tombstones write", 317},
      {"trash mkdir", 30},
      {"trash rename", 308},
      {"trash stat", 87}};
  const auto it = counts.find(kind);
  // At most even odds: a kind that comes right before another (the trash
  // folder looked up before it is made) must leave that one its chances.
  return it == counts.end() ? 100000 : std::max(2 * kEvenStrikes, it->second);
}

// Counts the call and decides its fate: true when it is to fail (errno is
// set then). A kill or a cut ends the process here.
bool before(const char* op, const fs::path& path, bool mutating, const fs::path* counted_at = nullptr) {
  SeamState& s = state();
  SeamConfig& c = *s.config;
  ++s.calls;
  const std::string area = area_of(c.areas, counted_at ? *counted_at : path);
  ++s.kinds[area + " " + op];
  if (c.step) c.step(mutating && (area == "remote" || area == "tombstones" || area == "history"));
  if (c.at_call != 0 && s.calls == c.at_call && c.at_call_do) c.at_call_do();
  if (c.on_call) c.on_call(SeamCall{s.calls, area, op, path, path.parent_path() / unpart(path.filename().string())});
  if (mutating) {
    if (area == "outside") log_line("V\tnothing is written outside the roots\t" + std::string(op) + " " + path.string());
    if (c.held.contains(path.string())) {
      log_line("V\theld paths are left alone\t" + std::string(op) + " " + path.string());
    }
  }
  const Fault& f = c.fault;
  if (f.kind == FaultKind::None) return false;
  if (f.chance != 0) {
    // A failed call the run gets over leaves the calls after it their
    // chances; a kill or a power cut ends the run anyway.
    if (!f.area.empty() && area == f.area) s.area_calls = 1;  // the mark: strikes may begin after it
    if ((!s.struck_area.empty() && f.kind != FaultKind::Fail) || s.calls < f.at ||
        (!f.area.empty() && s.area_calls == 0) || area == f.area) {
      return false;
    }
    std::uint64_t draw = f.chance ^ (s.calls * 0xD1B54A32D192ED03ull);
    if (splitmix64(draw) % odds(area + " " + op) >= kEvenStrikes) return false;
  } else {
    std::uint64_t n = s.calls;
    if (!f.area.empty()) {
      if (area != f.area) return false;
      n = ++s.area_calls;
    }
    if (n != f.at) return false;
  }
  s.struck_area = area;
  log_line("F\t" + area + "\t" + op + "\t" + fault_name(f.kind) + "\t" + std::to_string(s.calls));
  if (f.kind == FaultKind::Kill || f.kind == FaultKind::Cut) {
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();
  }
  if (f.err == ENOENT && (area == "local" || area == "remote")) {
    // "Gone" must be true: a file that answers ENOENT while it is still
    // there is no state a disk can be in. Someone deleted it just now; the
    // parent counts that as the user's deletion.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      std::string content;
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      char buf[4096];
      for (long n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) content.append(buf, static_cast<std::size_t>(n));
      if (fd >= 0) ::close(fd);
      ::unlink(path.c_str());
      static const char* digits = "0123456789abcdef";
      std::string hex;
      for (unsigned char ch : content) {
        hex += digits[ch >> 4];
        hex += digits[ch & 15];
      }
      log_line("U\t" + path.string() + "\t" + hex);
    }
  }
  // A lock record that answered "no such file" while it is there would read
  // as no lock at all, a state no store can be in and the one lie that
  // lets two devices write at once: it fails as the store failing.
  errno = f.err == ENOENT && area == "lock" ? EIO : f.err;
  return true;
}

bool writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

// A move into a trash is the trash's call, whatever folder the file leaves.
const fs::path* into_trash(const fs::path& to) {
  return area_of(state().config->areas, to) == "trash" ? &to : nullptr;
}

// The file behind fd was just changed: its time comes from the device's clock.
void touched(int fd) {
  SeamConfig* c = state().config;
  if (fd < 0 || c == nullptr || !c->now_ms) return;
  const std::uint64_t ms = c->now_ms();
  const timespec t[2] = {{0, UTIME_OMIT},
                         {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000}};
  ::futimens(fd, t);
}

void note_name(const fs::path& p) { log_line("N\t" + p.string()); }

// After an open: remembers the descriptor's path, and notes a file the open
// created.
int opened(int fd, const fs::path& path, int flags, bool existed) {
  if (fd < 0) return fd;
  SeamState& s = state();
  s.fd_path[fd] = path;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    s.fd_ino[fd] = st.st_ino;
    if ((flags & O_CREAT) && !existed) {
      log_line("C\t" + std::to_string(st.st_ino));
      note_name(path);
    }
  }
  return fd;
}

std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists_now(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

constexpr const char* kReplaced = "no file a user made is replaced by a run's write";
constexpr const char* kRemoved = "a removal needs a user's removal with no later change";

// The run is about to replace or remove what lies at `path`: a file a user
// made during the run that the run never read is a version it knows
// nothing of.
void blind(const char* promise, const char* op, const fs::path& path) {
  SeamState& s = state();
  if (s.user_made.empty()) return;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (s.user_made.contains(st.st_ino) && !s.read_by_run.contains(st.st_ino)) {
    log_line("V\t" + std::string(promise) + "\t" + op + " " + path.string());
  }
}

// The run opened a file: a user's file it opens is one it has seen.
void looked_at(int fd) {
  SeamState& s = state();
  struct stat st;
  if (fd >= 0 && !s.user_made.empty() && ::fstat(fd, &st) == 0 && s.user_made.contains(st.st_ino)) {
    s.read_by_run.insert(st.st_ino);
  }
}

}  // namespace

std::string area_of(const std::vector<Area>& areas, const fs::path& path) {
  for (const Area& a : areas) {
    if (!within(a.root, path)) continue;
    if (a.name == "local" || a.name == "trash") return a.name;
    const std::string kind = state_kind(unpart(path.filename().string()));
    if (a.name == "remote") return kind.empty() || kind == "install-id" || kind == "diag" ? "remote" : kind;
    return kind.empty() ? a.name : kind;
  }
  return "outside";
}

bool seam_remote_call(const char* op, const std::string& rel, bool mutating) {
  std::lock_guard lock(state().mu);
  SeamConfig* c = state().config;
  if (c == nullptr) return false;
  for (const Area& a : c->areas) {
    if (a.name == "remote") return before(op, (a.root / rel).lexically_normal(), mutating);
  }
  return false;
}

void seam_note(const std::string& line) { log_line(line); }

std::string to_hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string from_hex(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

// ---------------------------------------------------------------------------
// The copy threads' turns: one moves at a time, from one seam call to the
// next, and the seed picks which of the waiting ones goes. It picks only once
// every thread of the pool waits, so the OS's timing never shows; threads are
// told apart by the order they came to wait in, which the turns themselves
// fix (at the start, when that order is the OS's, they are all alike).

namespace {

class SeededTurns : public sync::ThreadTurns {
 public:
  explicit SeededTurns(std::uint64_t seed) : rng_(seed) {}

  void expect(unsigned threads) override {
    std::lock_guard lock(mu_);
    expected_ += threads;
  }
  void enter() override {
    std::unique_lock lock(mu_);
    --expected_;
    ++live_;
    mine() = true;
    wait_turn(lock);
  }
  void leave() override {
    std::unique_lock lock(mu_);
    mine() = false;
    --live_;
    running_ = false;
    pick();
  }
  bool yield() override {
    if (!mine()) return false;
    std::unique_lock lock(mu_);
    running_ = false;
    wait_turn(lock);
    return true;
  }

 private:
  static bool& mine() {
    thread_local bool copy_thread = false;
    return copy_thread;
  }
  // Each waiting thread sleeps on its own condition, so a turn wakes only
  // the thread it goes to.
  struct Waiter {
    std::uint64_t ticket;
    std::condition_variable* wake;
  };
  void wait_turn(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t me = next_++;
    std::condition_variable wake;
    waiting_.push_back(Waiter{me, &wake});
    pick();
    wake.wait(lock, [&] { return chosen_ == me; });
  }
  void pick() {
    if (running_ || expected_ > 0 || waiting_.empty() || waiting_.size() < live_) return;
    const std::size_t k = rng_.below(waiting_.size());
    const Waiter next = waiting_[k];
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(k));
    chosen_ = next.ticket;
    running_ = true;
    next.wake->notify_one();
  }

  std::mutex mu_;
  Rng rng_;
  std::size_t expected_ = 0, live_ = 0;
  std::vector<Waiter> waiting_;
  std::uint64_t next_ = 0, chosen_ = UINT64_MAX;
  bool running_ = false;
};

}  // namespace

ThreadTurnsInstalled::ThreadTurnsInstalled(std::uint64_t seed) : turns_(std::make_unique<SeededTurns>(seed)) {
  sync::THREAD_TURNS.store(turns_.get(), std::memory_order_release);
}

ThreadTurnsInstalled::~ThreadTurnsInstalled() { sync::THREAD_TURNS.store(nullptr, std::memory_order_release); }

std::uint64_t seam_calls() { return state().calls; }
std::string seam_fault_area() { return state().struck_area; }
const std::map<std::string, std::uint64_t>& seam_call_kinds() { return state().kinds; }

void seam_user_made(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  // A file moved to a new name is news to the run there, whatever it read
  // under the old one.
  state().user_made.insert(st.st_ino);
  state().read_by_run.erase(st.st_ino);
}

base::FileOps make_seam(SeamConfig& config) {
  // A device process makes many runs; each counts its calls from the first.
  SeamState& fresh = state();
  fresh.config = &config;
  fresh.calls = 0;
  fresh.area_calls = 0;
  fresh.struck_area.clear();
  fresh.fd_path.clear();
  fresh.fd_ino.clear();
  fresh.kinds.clear();
  fresh.user_made.clear();
  fresh.read_by_run.clear();
  const base::FileOps& real = base::FileOps::real();
  base::FileOps ops = real;
  // Each call is a copy thread's turn: it waits for it before it takes the
  // seam.
  struct L {
    std::mutex& mu;
    explicit L(std::mutex& m) : mu(m) {
      if (sync::ThreadTurns* turns = sync::THREAD_TURNS.load(std::memory_order_acquire)) turns->yield();
      mu.lock();
    }
    ~L() { mu.unlock(); }
  };
  auto& mu = state().mu;

  ops.open = [&real, &mu](const char* p, int flags, unsigned mode) {
    L lock(mu);
    const fs::path path = absolute_of(AT_FDCWD, p);
    if (before("open", path, writes(flags))) return -1;
    if (flags & O_TRUNC) blind(kReplaced, "open", path);
    const bool existed = exists_now(path);
    const int fd = opened(real.open(p, flags, mode), path, flags, existed);
    looked_at(fd);
    if (flags & (O_CREAT | O_TRUNC)) touched(fd);
    return fd;
  };
  ops.openat = [&real, &mu](int dir, const char* p, int flags, unsigned mode) {
    L lock(mu);
    const fs::path path = absolute_of(dir, p);
    if (before("open", path, writes(flags))) return -1;
    if (flags & O_TRUNC) blind(kReplaced, "open", path);
    const bool existed = exists_now(path);
    const int fd = opened(real.openat(dir, p, flags, mode), path, flags, existed);
    looked_at(fd);
    if ((flags & (O_CREAT | O_TRUNC)) && !(flags & O_DIRECTORY)) touched(fd);
    return fd;
  };
  ops.close = [&real, &mu](int fd) {
    L lock(mu);
    const fs::path path = fd_to_path(fd);
    state().fd_path.erase(fd);
    state().fd_ino.erase(fd);
    if (before("close", path, false)) {
      const int err = errno;
      real.close(fd);  // released whatever the answer
      errno = err;
      return -1;
    }
    return real.close(fd);
  };
  ops.dup = [&real, &mu](int fd) {
    L lock(mu);
    if (before("dup", fd_to_path(fd), false)) return -1;
    const int out = real.dup(fd);
    if (out >= 0) {
      state().fd_path[out] = fd_to_path(fd);
      if (auto it = state().fd_ino.find(fd); it != state().fd_ino.end()) state().fd_ino[out] = it->second;
    }
    return out;
  };
  ops.read = [&real, &mu](int fd, void* buf, std::size_t n) -> long {
    L lock(mu);
    if (before("read", fd_to_path(fd), false)) return -1;
    return real.read(fd, buf, n);
  };
  ops.pread = [&real, &mu](int fd, void* buf, std::size_t n, off_t at) -> long {
    L lock(mu);
    if (before("read", fd_to_path(fd), false)) return -1;
    return real.pread(fd, buf, n, at);
  };
  ops.write = [&real, &mu](int fd, const void* buf, std::size_t n) -> long {
    L lock(mu);
    if (before("write", fd_to_path(fd), true)) return -1;
    const long out = real.write(fd, buf, n);
    if (out > 0) touched(fd);
    if (out > 0) {
      if (auto it = state().fd_ino.find(fd); it != state().fd_ino.end()) {
        log_line("W\t" + std::to_string(it->second));
      }
    }
    return out;
  };
  ops.lseek = [&real, &mu](int fd, off_t off, int whence) -> off_t {
    L lock(mu);
    if (before("lseek", fd_to_path(fd), false)) return -1;
    return real.lseek(fd, off, whence);
  };
  ops.fsync = [&real, &mu](int fd) {
    L lock(mu);
    const fs::path path = fd_to_path(fd);
    if (before("fsync", path, false)) return -1;
    const int out = real.fsync(fd);
    struct stat st;
    if (out == 0 && ::fstat(fd, &st) == 0) {
      log_line(S_ISDIR(st.st_mode) ? "D\t" + path.string() : "S\t" + std::to_string(st.st_ino));
    }
    return out;
  };
  ops.fchmod = [&real, &mu](int fd, unsigned mode) {
    L lock(mu);
    if (before("fchmod", fd_to_path(fd), true)) return -1;
    return real.fchmod(fd, mode);
  };
  ops.futimens = [&real, &mu](int fd, const struct timespec t[2]) {
    L lock(mu);
    if (before("futimens", fd_to_path(fd), true)) return -1;
    return real.futimens(fd, t);
  };
  // A file's change time is the kernel's clock, which the scenario does not
  // steer; it is shown as the modification time, which the scenario stamps
  // on every write, so what the hash cache trusts follows the scenario's
  // clock and replays.
  auto simulated = [](int out, struct stat* st) {
    if (out == 0) st->st_ctim = st->st_mtim;
    return out;
  };
  ops.fstat = [&real, &mu, simulated](int fd, struct stat* st) {
    L lock(mu);
    if (before("stat", fd_to_path(fd), false)) return -1;
    return simulated(real.fstat(fd, st), st);
  };
  ops.stat = [&real, &mu, simulated](const char* p, struct stat* st) {
    L lock(mu);
    if (before("stat", absolute_of(AT_FDCWD, p), false)) return -1;
    return simulated(real.stat(p, st), st);
  };
  ops.lstat = [&real, &mu, simulated](const char* p, struct stat* st) {
    L lock(mu);
    if (before("stat", absolute_of(AT_FDCWD, p), false)) return -1;
    return simulated(real.lstat(p, st), st);
  };
  ops.fstatat = [&real, &mu, simulated](int dir, const char* p, struct stat* st, int flags) {
    L lock(mu);
    if (before("stat", absolute_of(dir, p), false)) return -1;
    return simulated(real.fstatat(dir, p, st, flags), st);
  };
  ops.readlink = [&real, &mu](const char* p, char* buf, std::size_t n) -> long {
    L lock(mu);
    if (before("readlink", absolute_of(AT_FDCWD, p), false)) return -1;
    return real.readlink(p, buf, n);
  };
  ops.mkdir = [&real, &mu](const char* p, unsigned mode) {
    L lock(mu);
    const fs::path path = absolute_of(AT_FDCWD, p);
    if (before("mkdir", path, true)) return -1;
    const int out = real.mkdir(p, mode);
    if (out == 0) note_name(path);
    return out;
  };
  ops.mkdirat = [&real, &mu](int dir, const char* p, unsigned mode) {
    L lock(mu);
    const fs::path path = absolute_of(dir, p);
    if (before("mkdir", path, true)) return -1;
    const int out = real.mkdirat(dir, p, mode);
    if (out == 0) note_name(path);
    return out;
  };
  ops.chmod = [&real, &mu](const char* p, unsigned mode) {
    L lock(mu);
    if (before("chmod", absolute_of(AT_FDCWD, p), true)) return -1;
    return real.chmod(p, mode);
  };
  auto renamed = [](const fs::path& a, const fs::path& b) {
    note_name(a);
    note_name(b);
    log_line("G\t" + a.string() + "\t" + b.string());
    // What a run puts on the remote, however briefly it stays there: a
    // version the other side held, even when another run replaces it
    // before the scenario looks again.
    if (area_of(state().config->areas, b) == "remote") {
      if (auto content = read_whole(b)) log_line("H\t" + b.string() + "\t" + to_hex(*content));
    }
  };
  ops.rename = [&real, &mu, renamed](const char* a, const char* b) {
    L lock(mu);
    const fs::path pa = absolute_of(AT_FDCWD, a), pb = absolute_of(AT_FDCWD, b);
    if (before("rename", pa, true, into_trash(pb))) return -1;
    if (area_of(state().config->areas, pb) == "outside" || state().config->held.contains(pb.string())) {
      before("rename", pb, true);  // logs the target's trespass too
    }
    blind(kRemoved, "rename", pa);
    blind(kReplaced, "rename", pb);
    const int out = real.rename(a, b);
    if (out == 0) renamed(pa, pb);
    return out;
  };
  ops.renameat = [&real, &mu, renamed](int da, const char* a, int db, const char* b) {
    L lock(mu);
    const fs::path pa = absolute_of(da, a), pb = absolute_of(db, b);
    if (before("rename", pa, true, into_trash(pb))) return -1;
    blind(kRemoved, "rename", pa);
    blind(kReplaced, "rename", pb);
    const int out = real.renameat(da, a, db, b);
    if (out == 0) renamed(pa, pb);
    return out;
  };
  ops.renameat2 = [&real, &mu, renamed](int da, const char* a, int db, const char* b, unsigned flags) {
    L lock(mu);
    const fs::path pa = absolute_of(da, a), pb = absolute_of(db, b);
    if (before("rename", pa, true, into_trash(pb))) return -1;
    if (area_of(state().config->areas, pb) == "outside" || state().config->held.contains(pb.string())) {
      before("rename", pb, true);
    }
    blind(kRemoved, "rename", pa);
    if (!(flags & RENAME_NOREPLACE)) blind(kReplaced, "rename", pb);
    const int out = real.renameat2(da, a, db, b, flags);
    if (out == 0) renamed(pa, pb);
    return out;
  };
  ops.linkat = [&real, &mu](int da, const char* a, int db, const char* b, int flags) {
    L lock(mu);
    const fs::path pb = absolute_of(db, b);
    if (before("link", pb, true)) return -1;
    const int out = real.linkat(da, a, db, b, flags);
    if (out == 0) note_name(pb);
    return out;
  };
  ops.unlink = [&real, &mu](const char* p) {
    L lock(mu);
    const fs::path path = absolute_of(AT_FDCWD, p);
    if (before("unlink", path, true)) return -1;
    blind(kRemoved, "unlink", path);
    const int out = real.unlink(p);
    if (out == 0) note_name(path);
    return out;
  };
  ops.unlinkat = [&real, &mu](int dir, const char* p, int flags) {
    L lock(mu);
    const fs::path path = absolute_of(dir, p);
    if (before("unlink", path, true)) return -1;
    blind(kRemoved, "unlink", path);
    const int out = real.unlinkat(dir, p, flags);
    if (out == 0) note_name(path);
    return out;
  };
  ops.rmdir = [&real, &mu](const char* p) {
    L lock(mu);
    const fs::path path = absolute_of(AT_FDCWD, p);
    if (before("rmdir", path, true)) return -1;
    const int out = real.rmdir(p);
    if (out == 0) note_name(path);
    return out;
  };
  ops.list_dir = [&real, &mu](int fd, std::vector<base::DirEntry>& out) {
    L lock(mu);
    if (before("list", fd_to_path(fd), false)) return -1;
    return real.list_dir(fd, out);
  };
  // The writer's pause between rename attempts passes at once.
  ops.sleep = [](std::chrono::milliseconds) {};
  return ops;
}

}  // namespace velmor::sim
