// The sync simulator's command line.
//
//   sync_sim --seed S [--remote hub|drive]
//                                         one random scenario, with its trace
//   sync_sim --scenarios N [--jobs J] [--first S] [--until-fail] [--remote hub|drive]
//                                         N random scenarios on J processes
//                                         (0: one per processor this may use);
//                                         with --until-fail, none after the
//                                         first that fails
//   sync_sim ... --every-kind             fails as well when a kind of call
//                                         the engine made was never struck
//   sync_sim ... --simple                 random scenarios without users'
//                                         acts during runs, aimed faults or a
//                                         hash cache
//   sync_sim --small [--fault kill|cut|fail --at K] [--area A] [--seed S]
//                                         the small fixed scenario
//   sync_sim --every-k [--seed S] [--stride N] [--jobs J]
//                                         a kill and a power cut at every call
//                                         of the small scenario's main run
//   sync_sim --named [NAME] [--seed S]    the named scenarios
//   sync_sim ... --real-drive             a drive-shaped remote is the fake
//                                         Google server, reached through the
//                                         real Drive provider (with --named,
//                                         only the drive's scenarios run)
//   sync_sim --twice --seed S            one random scenario played twice: the
//                                         traces must be the same
//   sync_sim --regressions FILE           every line of FILE (arguments as
//                                         above, then "#" and why)
//
// Every failure prints its trace, the broken promise with each side's files,
// and the command that replays it. Exits 1 when any scenario failed.
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "sync/sim/scenarios.hpp"

namespace fs = std::filesystem;
using namespace velmor::sim;

namespace {

struct Args {
  std::vector<std::string> words;
  bool has(const std::string& flag) const {
    for (const auto& w : words) {
      if (w == flag) return true;
    }
    return false;
  }
  std::string value(const std::string& flag, const std::string& fallback = "") const {
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] == flag) return words[i + 1];
    }
    return fallback;
  }
  std::uint64_t number(const std::string& flag, std::uint64_t fallback) const {
    const std::string v = value(flag);
    return v.empty() ? fallback : std::stoull(v, nullptr, 0);
  }
};

// In memory where the machine offers it: the scenarios flush every write,
// and a disk would make the flushes most of their time.
fs::path make_root() {
  const char* chosen = std::getenv("VELMOR_SIM_DIR");
  std::error_code ec;
  std::string base = chosen && *chosen ? chosen : fs::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
  std::string templ = base + "/velmor-sim-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  return templ;
}

FaultKind kind_of(const std::string& name) {
  if (name == "kill") return FaultKind::Kill;
  if (name == "cut") return FaultKind::Cut;
  if (name == "fail") return FaultKind::Fail;
  return FaultKind::None;
}

bool report(const Outcome& o, const std::string& replay, bool always_trace) {
  if (o.passed && !always_trace) return true;
  std::cout << o.trace;
  if (o.passed) {
    std::cout << "passed\n";
    return true;
  }
  std::cout << "FAILED\n";
  for (const auto& v : o.violations) std::cout << "  broken: " << v << "\n";
  std::cout << "replay: scripts/sync-sim.sh " << replay << "\n";
  return false;
}

std::uint64_t scenario_seed(std::uint64_t first, std::uint64_t i) {
  std::uint64_t s = first + i;
  return splitmix64(s);
}

// The kinds of call the engine made that no fault struck. The area
// "outside" is a descriptor the seam never saw opened (a folder's listing
// handle): no kind of the engine's own.
std::vector<std::string> never_struck(const Stats& s) {
  std::map<std::string, std::map<std::string, std::uint64_t>> table = s.faults;
  for (const auto& [kind, n] : s.calls) table[kind];
  std::vector<std::string> never;
  for (const auto& [kind, counts] : table) {
    std::uint64_t struck = 0;
    for (const char* k : {"fail", "kill", "cut"}) {
      if (auto it = counts.find(k); it != counts.end()) struck += it->second;
    }
    if (struck == 0 && !kind.starts_with("outside ")) never.push_back(kind);
  }
  return never;
}

// Prints the table; gives back the kinds of call no fault struck.
std::vector<std::string> print_stats(const Stats& s, double seconds) {
  std::cout << "scenarios: " << s.scenarios << " (" << s.failed_scenarios << " failed), runs: " << s.runs
            << ", conflicts: " << s.conflicts << ", guards tripped: " << s.guards
            << ", sync removals: " << s.deletions << "\n";
  if (seconds > 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(s.scenarios) / seconds);
    std::cout << "time: " << static_cast<long>(seconds) << " s, scenarios per second: " << buf << "\n";
  }
  if (s.acts > 0) std::cout << "users' acts during runs: " << s.acts << "\n";
  std::cout << "calls and faults per kind of call (area op: calls made; faults: fail kill cut; after a failed\n"
               "call, runs that went on past it, the rest stopped with its error):\n";
  std::map<std::string, std::map<std::string, std::uint64_t>> table = s.faults;
  for (const auto& [kind, n] : s.calls) table[kind];
  for (const auto& [kind, counts] : table) {
    auto get = [&](const char* k) {
      auto it = counts.find(k);
      return it == counts.end() ? 0ull : static_cast<unsigned long long>(it->second);
    };
    auto made = s.calls.find(kind);
    const unsigned long long calls = made == s.calls.end() ? 0ull : made->second;
    std::printf("  %-22s %10llu   %6llu %6llu %6llu   %6llu\n", kind.c_str(), calls, get("fail"), get("kill"),
                get("cut"), get("went on"));
  }
  const std::vector<std::string> never = never_struck(s);
  if (!never.empty()) {
    std::cout << "kinds of call no fault struck:";
    for (const auto& k : never) std::cout << " [" << k << "]";
    std::cout << "\n";
  }
  std::fflush(stdout);
  return never;
}

// "--jobs 0" asks for one process per processor this one may run on, so a
// small machine (or a run pinned to a few cores) is not oversubscribed.
std::uint64_t jobs_of(const Args& a) {
  const std::uint64_t asked = a.number("--jobs", 1);
  if (asked > 0) return asked;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

int many(const Args& a) {
  const std::uint64_t n = a.number("--scenarios", 100);
  const std::uint64_t jobs = jobs_of(a);
  const std::uint64_t first = a.number("--first", 0);
  const bool simple = a.has("--simple");
  const bool until_fail = a.has("--until-fail");
  const std::string remote = a.value("--remote");
  const auto forced = remote.empty() ? std::nullopt : std::optional<bool>(remote == "drive");
  const bool real = a.has("--real-drive");
  const fs::path root = make_root();
  const auto start = std::chrono::steady_clock::now();
  // The lowest scenario that failed so far, shared by the workers: with
  // --until-fail none starts a later one, and every earlier one still runs,
  // so the first failure found is the first in the order of the seeds.
  auto* lowest = static_cast<std::atomic<std::uint64_t>*>(
      ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (lowest == MAP_FAILED) {
    std::perror("mmap");
    return 2;
  }
  new (lowest) std::atomic<std::uint64_t>(UINT64_MAX);
  Stats total;
  std::vector<std::string> failures;
  // Scenarios [lo, hi) on the workers, added to the totals.
  auto batch = [&](std::uint64_t lo, std::uint64_t hi) {
    std::vector<pid_t> workers;
    for (std::uint64_t j = 0; j < jobs; ++j) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        Stats stats;
        std::ofstream out(root / ("worker-" + std::to_string(j)));
        for (std::uint64_t i = lo + j; i < hi; i += jobs) {
          if (until_fail && i > lowest->load()) break;
          const std::uint64_t seed = scenario_seed(first, i);
          Outcome o = random_scenario(seed, root / ("w" + std::to_string(j)), stats, forced, simple, real);
          if (!o.passed) {
            ++stats.failed_scenarios;
            out << "FAIL " << hex64(seed) << " " << i << " " << o.violations.front().substr(0, 200) << "\n";
            out.flush();
            for (std::uint64_t low = lowest->load(); i < low && !lowest->compare_exchange_weak(low, i);) {
            }
          }
        }
        out << "STATS " << stats.encode() << "\n";
        out.close();
        std::fflush(nullptr);
        ::_exit(0);
      }
      workers.push_back(pid);
    }
    for (pid_t p : workers) ::waitpid(p, nullptr, 0);
    for (std::uint64_t j = 0; j < jobs; ++j) {
      std::ifstream in(root / ("worker-" + std::to_string(j)));
      std::string line;
      while (std::getline(in, line)) {
        if (line.starts_with("STATS ")) total.add(Stats::decode(line.substr(6)));
        if (line.starts_with("FAIL ")) failures.push_back(line.substr(5));
      }
    }
  };
  batch(0, n);
  // Faults by chance spread over every kind of call, but a fixed number of
  // scenarios can miss a rare kind by luck as the engine's mix of calls
  // drifts. With --every-kind the next scenarios in order run, up to twice
  // as many again, until each kind has been struck: only a kind no fault
  // can reach fails the check.
  std::uint64_t ran = n;
  while (a.has("--every-kind") && !until_fail && failures.empty() && ran < 3 * n && !never_struck(total).empty()) {
    batch(ran, ran + n);
    ran += n;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::error_code ec;
  fs::remove_all(root, ec);
  const std::vector<std::string> never = print_stats(total, seconds);
  const std::string flags = std::string(simple ? " --simple" : "") + (remote.empty() ? "" : " --remote " + remote) +
                            (real ? " --real-drive" : "");
  for (const auto& f : failures) {
    std::cout << "failed: " << f << "\n  replay: scripts/sync-sim.sh --seed " << f.substr(0, f.find(' ')) << flags
              << "\n";
  }
  if (until_fail && !failures.empty()) {
    // Lines read "seed index promise...": the lowest index is the first.
    std::string best;
    std::uint64_t best_i = UINT64_MAX;
    for (const auto& f : failures) {
      std::istringstream in(f);
      std::string seed;
      std::uint64_t i = 0;
      in >> seed >> i;
      if (i < best_i) {
        best_i = i;
        best = f;
      }
    }
    std::cout << "first failure: scenario " << best_i + 1 << " of " << n << ", seed " << best.substr(0, best.find(' '))
              << "\n";
    return 1;
  }
  const bool kept = failures.empty() && total.scenarios == ran;
  std::cout << (kept ? "summary: every scenario kept every promise\n"
                     : "summary: " + std::to_string(failures.size()) + " scenario(s) broke a promise\n");
  // A kind of call no fault strikes is a place where a fault would go
  // unnoticed: with --every-kind, that fails the run too.
  if (a.has("--every-kind") && !never.empty()) {
    std::cout << "summary: " << never.size() << " kind(s) of call no fault struck\n";
    return 1;
  }
  return kept ? 0 : 1;
}

int every_k(const Args& a) {
  const std::uint64_t seed = a.number("--seed", 7);
  const std::uint64_t stride = std::max<std::uint64_t>(1, a.number("--stride", 1));
  const std::uint64_t jobs = jobs_of(a);
  const fs::path root = make_root();
  Stats stats;
  std::uint64_t calls = 0;
  {
    auto w = small_setup(seed, root / "setup", stats);
    World copy(*w, root / "dry");
    const Outcome dry = small_finish(copy, Fault{});
    if (!report(dry, "--small --seed " + hex64(seed), false)) return 1;
    calls = dry.target_calls;
  }
  std::cout << "main run: " << calls << " calls" << std::endl;
  std::vector<Fault> faults;
  for (FaultKind kind : {FaultKind::Kill, FaultKind::Cut}) {
    for (std::uint64_t k = 1; k <= calls; k += stride) faults.push_back(Fault{kind, k, 0, "", 0});
  }
  std::vector<pid_t> workers;
  for (std::uint64_t j = 0; j < jobs; ++j) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      Stats mine;
      auto w = small_setup(seed, root / ("setup" + std::to_string(j)), mine);
      std::ofstream out(root / ("worker-" + std::to_string(j)));
      for (std::size_t i = j; i < faults.size(); i += jobs) {
        World copy(*w, root / ("k" + std::to_string(j)));
        const Fault& f = faults[i];
        const Outcome o = small_finish(copy, f);
        if (!o.passed) {
          ++mine.failed_scenarios;
          out << "FAIL --small --seed " << hex64(seed) << " --fault " << fault_name(f.kind) << " --at " << f.at
              << " # " << o.violations.front().substr(0, 200) << "\n";
          out.flush();
        }
      }
      out << "STATS " << mine.encode() << "\n";
      out.close();
      ::_exit(0);
    }
    workers.push_back(pid);
  }
  for (pid_t p : workers) ::waitpid(p, nullptr, 0);
  Stats total;
  bool ok = true;
  for (std::uint64_t j = 0; j < jobs; ++j) {
    std::ifstream in(root / ("worker-" + std::to_string(j)));
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("STATS ")) total.add(Stats::decode(line.substr(6)));
      if (line.starts_with("FAIL ")) {
        ok = false;
        std::cout << "failed: " << line.substr(5) << "\n  replay: scripts/sync-sim.sh "
                  << line.substr(5, line.find(" #") - 5) << "\n";
      }
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  std::cout << "tried " << faults.size() << " faults\n";
  print_stats(total, 0);
  return ok ? 0 : 1;
}

// A seed played twice, in other folders, gives the same trace, whatever the
// OS made of its processes' and threads' timing.
bool replays(std::uint64_t seed, const fs::path& root, bool simple) {
  Stats stats;
  const Outcome first = random_scenario(seed, root / "first", stats, std::nullopt, simple);
  const Outcome again = random_scenario(seed, root / "again", stats, std::nullopt, simple);
  if (!report(first, "--seed " + hex64(seed) + (simple ? " --simple" : ""), false)) return false;
  if (first.trace == again.trace) {
    std::cout << "seed " << hex64(seed) << " replays\n";
    return true;
  }
  std::istringstream a(first.trace), b(again.trace);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) break;
    if (!more_a) la = "<end>";
    if (!more_b) lb = "<end>";
    if (la != lb) {
      std::cout << "seed " << hex64(seed) << " does not replay: line " << line << "\n  first: " << la
                << "\n  again: " << lb << "\n";
      break;
    }
  }
  return false;
}

int one(const Args& a) {
  const fs::path root = make_root();
  Stats stats;
  bool ok = true;
  const std::uint64_t seed = a.number("--seed", 7);
  if (a.has("--small")) {
    Fault f{kind_of(a.value("--fault")), a.number("--at", 0), 0, a.value("--area"), 0};
    std::string replay = "--small --seed " + hex64(seed);
    if (f.kind != FaultKind::None) {
      replay += std::string(" --fault ") + fault_name(f.kind) + " --at " + std::to_string(f.at);
    }
    if (!f.area.empty()) replay += " --area " + f.area;
    ok = report(small_scenario(seed, f, root / "s", stats), replay, !a.has("--quiet"));
  } else if (a.has("--named")) {
    const std::string which = a.value("--named");
    // Only the drive's scenarios have a remote the fake server can play.
    const bool real = a.has("--real-drive");
    for (const auto& n : named_scenarios()) {
      if (!which.empty() && !which.starts_with("--") && !n.name.starts_with(which)) continue;
      if (real && !n.name.starts_with("drive:")) continue;
      const Outcome o = named_scenario(n, seed, root / "s", stats, real);
      std::cout << (o.passed ? "ok      " : "FAILED  ") << n.name << "\n";
      ok = report(o, "--named '" + n.name + "' --seed " + hex64(seed) + (real ? " --real-drive" : ""), false) && ok;
    }
  } else if (a.has("--twice")) {
    ok = replays(seed, root, a.has("--simple"));
  } else {
    // "--remote hub" or "drive" overrides the seed's choice of remote.
    const std::string remote = a.value("--remote");
    const auto forced = remote.empty() ? std::nullopt : std::optional<bool>(remote == "drive");
    const bool simple = a.has("--simple");
    const bool real = a.has("--real-drive");
    ok = report(random_scenario(seed, root / "s", stats, forced, simple, real),
                "--seed " + hex64(seed) + (remote.empty() ? "" : " --remote " + remote) + (simple ? " --simple" : "") +
                    (real ? " --real-drive" : ""),
                !a.has("--quiet"));
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return ok ? 0 : 1;
}

int regressions(const Args& a, const char* self) {
  std::ifstream in(a.value("--regressions"));
  if (!in) {
    std::cerr << "cannot read " << a.value("--regressions") << "\n";
    return 2;
  }
  std::string line;
  bool ok = true;
  while (std::getline(in, line)) {
    const std::string args = line.substr(0, line.find('#'));
    if (args.find_first_not_of(" \t") == std::string::npos) continue;
    std::cout << "regression: " << line << std::endl;
    const std::string cmd = std::string(self) + " --quiet " + args;
    const int rc = std::system(cmd.c_str());
    if (rc != 0) {
      ok = false;
      std::cout << "  FAILED\n";
    }
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Every library symbol bound once, before any device process is forked:
  // bound lazily, each of those processes looked up again what the parent
  // never called, a good part of a short run's time.
  if (std::getenv("LD_BIND_NOW") == nullptr) {
    ::setenv("LD_BIND_NOW", "1", 1);
    char self[4096];
    const long n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      self[n] = '\0';
      ::execv(self, argv);  // on failure, on as we are
    }
  }
  Args a;
  for (int i = 1; i < argc; ++i) a.words.emplace_back(argv[i]);
  std::ios::sync_with_stdio(true);
  if (a.has("--regressions")) return regressions(a, argv[0]);
  if (a.has("--scenarios")) return many(a);
  if (a.has("--every-k")) return every_k(a);
  return one(a);
}
