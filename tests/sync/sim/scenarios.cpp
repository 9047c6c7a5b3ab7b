#include "sync/sim/scenarios.hpp"

#include <algorithm>
#include <cerrno>

#include "sync/conflict_name.hpp"
#include "sync/executor.hpp"
#include "sync/runs.hpp"

namespace velmor::sim {

namespace fs = std::filesystem;

namespace {

// Names with spaces, non-ASCII letters, both Unicode forms of one name (two
// files on Linux), a "\" (which a sync cannot carry) and deep folders.
const std::vector<std::string> kNames = {
    "a.md",          "b c.md",      "notes/d.md", "deep/er/still/e.md", "\xc3\xa9t\xc3\xa9.md",
    "e\xcc\x81te\xcc\x81.md", "\xc3\xbc" "ber.md", "back\\slash.md", "f.txt", "\xe6\x97\xa5\xe8\xa8\x98.md",
    "notes/g h.md",  "x.md",
};

// Contents from a small alphabet, so hashes repeat and empty files occur.
std::string content(Rng& rng) {
  static const std::vector<std::string> words = {"alpha", "beta", "gamma", "\xce\xb4", "x"};
  if (rng.chance(8)) return "";
  std::string out;
  const auto n = rng.range(1, 4);
  for (std::uint64_t i = 0; i < n; ++i) out += (i ? " " : "") + rng.pick(words);
  if (rng.chance(50)) out += "\n";
  return out;
}

Fault random_fault(Rng& rng) {
  Fault f;
  const auto k = rng.below(100);
  if (k < 60) return f;
  f.kind = k < 75 ? FaultKind::Fail : k < 88 ? FaultKind::Kill : FaultKind::Cut;
  f.at = rng.range(1, 260);
  static const std::vector<int> errs = {EIO, ENOSPC, EACCES, ENOENT};
  f.err = rng.pick(errs);
  return f;
}

// What a user does on device d while its coming run is under way, on the
// paths that run is about to touch: those that differ between the device
// and the remote, and the names the run would give conflict copies. Most
// acts come once the run has made its plan (at its first look at the
// tombstones), before it carries the plan out.
std::vector<Act> draw_acts(World& w, int d, Rng& r) {
  const Files local = w.local_files(d), hub = w.hub_files();
  std::vector<std::string> mine, differ, conflicted, remote_only;
  for (const auto& [p, c] : local) {
    mine.push_back(p);
    auto h = hub.find(p);
    if (h == hub.end() || h->second != c) differ.push_back(p);
    if (h != hub.end() && h->second != c) conflicted.push_back(p);
  }
  for (const auto& [p, c] : hub) {
    if (!local.contains(p) && p.find('\\') == std::string::npos) remote_only.push_back(p);
  }
  const Device& dev = w.devs[d];
  const std::string tag = sync::run_tag(dev.name, w.now + static_cast<std::uint64_t>(dev.skew_ms));
  auto touched = [&]() -> std::string {
    if (!differ.empty() && r.chance(75)) return r.pick(differ);
    return mine.empty() ? r.pick(kNames) : r.pick(mine);
  };
  std::vector<Act> acts(r.chance(30) ? 2 : 1);
  for (Act& a : acts) {
    std::string near;  // the path whose call the act waits for, when it waits for one
    const auto k = r.below(100);
    if (k < 25) {
      a.kind = Act::Kind::Write;
      a.path = touched();
    } else if (k < 40) {
      a.kind = Act::Kind::Delete;
      a.path = touched();
    } else if (k < 50) {
      a.kind = Act::Kind::Move;
      a.path = touched();
      a.to = !remote_only.empty() && r.chance(50) ? r.pick(remote_only) : r.pick(kNames);
    } else if (k < 75) {
      // A new file where the run is about to put one: a file coming from
      // the remote, or a conflict copy of this second.
      a.kind = Act::Kind::Write;
      if (!conflicted.empty() && r.chance(50)) {
        near = r.pick(conflicted);
        a.path = sync::copy_path(near, r.chance(70) ? tag : sync::bump_tag(tag, r.range(1, 2)));
      } else {
        a.path = remote_only.empty() ? r.pick(kNames) : r.pick(remote_only);
      }
    } else {
      a.kind = Act::Kind::Save;
      a.path = touched();
      a.stale = r.chance(50);
      if (auto l = local.find(a.path); l != local.end()) a.before = l->second;
      a.gap = r.range(1, 40);
    }
    if (a.path.find('\\') != std::string::npos) a.path = "x.md";
    a.content = content(r);
    const auto t = r.below(100);
    if (t < 15) {
      a.call = r.range(1, 250);
    } else if (t < 55) {
      a.area = "tombstones";
    } else if (t < 70) {
      static const std::vector<std::string> areas = {"lock", "journal", "history", "trash", "base"};
      a.area = r.pick(areas);
    } else {
      a.area = "tombstones";
      a.at_path = near.empty() ? a.path : near;
    }
  }
  return acts;
}

// A run, and for a run that was killed or cut the device's restart: a new
// process on the same folders syncs again.
RunResult run_with_restart(World& w, int d, RunOptions o, const RunOptions& restarted = {}) {
  RunResult r = w.run_and_answer(d, o);
  if (r.ended) {
    w.note("  " + w.devs[d].name + " restarts");
    r = w.run_and_answer(d, restarted);
  }
  return r;
}

// A fault that may strike any call of a run from a drawn call on, each kind
// of call as likely as any other (see seam.cpp): drawn at one call of the
// whole run, a fault nearly always strikes a read of a note, and a kind
// that only some runs make (the sync's own trash, the journal a failed run
// left) hardly ever.
void by_chance(RunOptions& o, Rng& r) {
  if (o.fault.kind == FaultKind::None) {
    static const std::vector<FaultKind> kinds = {FaultKind::Fail, FaultKind::Kill, FaultKind::Cut};
    static const std::vector<int> errs = {EIO, ENOSPC, EACCES, ENOENT};
    o.fault.kind = r.pick(kinds);
    o.fault.err = r.pick(errs);
  }
  o.fault.chance = r.next() | 1;
  const auto from = r.below(100);
  o.fault.at = from < 60 ? 1 : r.range(1, 300);
  if (from < 15) {
    o.fault.area = "tombstones";  // once the run has planned
  } else if (from < 30) {
    o.fault.area = "trash";  // once it removes something
  }
  // The sync's own trash, where the system's refuses, is a place of its
  // own to strike.
  if (r.chance(35)) o.trash_refuses = true;
}

Outcome finish(World& w) {
  w.converge();
  Outcome out;
  out.trace = w.trace;
  out.violations = w.violations;
  out.passed = w.violations.empty();
  return out;
}

int mounted_device(World& w) {
  for (int tries = 0; tries < 8; ++tries) {
    int d = static_cast<int>(w.rng.below(w.devs.size()));
    if (!w.devs[d].unmounted) return d;
  }
  return 0;
}

void user_change(World& w) {
  const int d = mounted_device(w);
  auto paths = w.paths_of(d);
  const auto k = w.rng.below(100);
  if (paths.size() > 10 || (k < 15 && !paths.empty())) {
    w.remove(d, w.rng.pick(paths));
  } else if (k < 60 && !paths.empty()) {
    w.write(d, w.rng.pick(paths), content(w.rng));
  } else if (k < 70 && !paths.empty()) {
    w.rename(d, w.rng.pick(paths), w.rng.pick(kNames));
  } else {
    w.write(d, w.rng.pick(kNames), content(w.rng));
  }
}

// A step only a drive-shaped remote has.
void drive_step(World& w, Rng& r, bool& switched) {
  const auto k = r.below(100);
  if (k < 50 || (k >= 75 && switched)) {
    std::vector<std::string> names;
    for (const auto& [p, c] : w.hub_files()) names.push_back(p);
    const std::string path = !names.empty() && r.chance(70) ? r.pick(names) : r.pick(kNames);
    if (path.find('\\') != std::string::npos) return;
    const std::string a = content(r), b = content(r);
    w.drive_twins(path, a, b, r.chance(50));
  } else if (k < 75) {
    w.drive_stale_records();
  } else {
    switched = true;
    w.drive_switch(r);
  }
}

}  // namespace

Outcome random_scenario(std::uint64_t seed, const fs::path& root, Stats& stats, std::optional<bool> forced,
                        bool simple, bool real_drive) {
  Rng pre(seed);
  // Runs that go beside another, and holds that change during a run, are
  // drawn from a stream of their own: a seed that draws none of them plays
  // the scenario it always played.
  Rng twist(seed ^ 0xa0761d6478bd642full);
  // The remote's kind, and the steps only a drive has, come from a stream
  // of their own too, so a scenario on a hub folder plays as it always did.
  Rng drive(seed ^ 0xe7037ed1a0b428dbull);
  const bool drawn = drive.chance(35);
  const bool on_drive = forced.value_or(drawn);
  bool switched = false;
  // Users' acts during runs, faults aimed at a kind of call and the hash
  // cache come from a stream of their own as well.
  Rng during(seed ^ 0x8ebc6af09c88c6e3ull);
  World w(seed, root, pre.chance(35) ? 3 : 2, &stats);
  w.real_drive = real_drive;
  if (on_drive) w.use_drive();
  w.hashless = w.rng.chance(25);
  w.hash_cache = !simple && during.chance(50);
  // A device whose folder sits on a disk without a system trash: whatever
  // sync removes there goes to the sync's own trash.
  const int no_trash = !simple && during.chance(40) ? static_cast<int>(during.below(w.devs.size())) : -1;
  w.note("seed " + hex64(seed) + ", " + std::to_string(w.devs.size()) + " devices" +
         (on_drive ? ", a remote shaped like Drive" : "") + (w.hashless ? ", a hub without some digests" : "") +
         (w.hash_cache ? ", listings with a hash cache" : ""));
  for (std::size_t d = 0; d < w.devs.size(); ++d) {
    const auto n = d == 0 ? w.rng.range(2, 6) : w.rng.range(0, 2);
    for (std::uint64_t i = 0; i < n; ++i) w.write(static_cast<int>(d), w.rng.pick(kNames), content(w.rng));
  }
  const auto steps = w.rng.range(10, 24);
  for (std::uint64_t s = 0; s < steps; ++s) {
    w.pass_time(w.rng.range(1000, 90000));
    if (on_drive && drive.chance(12)) drive_step(w, drive, switched);
    const auto k = w.rng.below(100);
    if (k < 30) {
      user_change(w);
    } else if (k < 37) {
      const int d = mounted_device(w);
      auto paths = w.paths_of(d);
      w.guarded_save(d, paths.empty() ? w.rng.pick(kNames) : w.rng.pick(paths), content(w.rng), w.rng.chance(50));
    } else if (k < 39) {
      auto hub = w.hub_files();
      if (!hub.empty()) {
        std::vector<std::string> paths;
        for (const auto& [p, c] : hub) paths.push_back(p);
        w.hub_write(w.hashless && hub.contains("f.txt") ? "f.txt" : w.rng.pick(paths), content(w.rng));
      }
    } else if (k < 43) {
      const int d = mounted_device(w);
      auto paths = w.paths_of(d);
      if (w.rng.chance(60) && !paths.empty()) {
        w.hold(d, w.rng.pick(paths));
      } else {
        w.release_holds(d);
      }
    } else if (k < 90) {
      const int d = static_cast<int>(w.rng.below(w.devs.size()));
      RunOptions o;
      o.fault = random_fault(w.rng);
      o.trash_refuses = w.rng.chance(10);
      if (w.rng.chance(12) && !w.devs[d].unmounted) {
        auto paths = w.paths_of(d);
        if (!paths.empty()) {
          o.edit_at = w.rng.range(1, 200);
          o.edit_path = w.rng.pick(paths);
          o.edit_content = content(w.rng);
        }
      }
      const auto turn = twist.below(100);
      if (turn < 12 && w.devs.size() > 1) {
        const int other = static_cast<int>((d + 1 + twist.below(w.devs.size() - 1)) % w.devs.size());
        w.run_together({d, other}, HoldChange{});
      } else if (turn < 20) {
        HoldChange change;
        change.at = twist.range(1, 150);
        auto paths = w.paths_of(d);
        if (twist.chance(60) && !paths.empty()) {
          change.path = paths[twist.below(paths.size())];
        } else {
          change.release = true;
        }
        w.run_together({d}, change);
      } else {
        RunOptions restarted;
        if (d == no_trash) o.trash_refuses = restarted.trash_refuses = true;
        if (!simple) {
          if (o.fault.kind != FaultKind::None || during.chance(85)) by_chance(o, during);
          // A restarted program may fail again, on the journal the first
          // one left, say.
          if (during.chance(70)) by_chance(restarted, during);
          if (!w.devs[d].unmounted && during.chance(35)) o.acts = draw_acts(w, d, during);
        }
        run_with_restart(w, d, o, restarted);
      }
    } else {
      const int d = mounted_device(w);
      switch (w.rng.below(5)) {
        case 0:
          w.delete_state(d);
          break;
        case 1:
          w.garble_state(d);
          break;
        case 2:
          if (w.base_size(d) > 0) {
            w.unmount(d, false);
            w.run(d, RunOptions{});
            w.remount(d);
          }
          break;
        case 3:
          w.stale_lock();
          break;
        case 4:
          // Emptied only where the guard must catch it: below its threshold
          // an emptied folder looks like the user's deletions.
          // (Holds are let go first: a held file is left out of the guard's
          // count, and its deletion would come later on its own.)
          // Counted as the guard counts them: names on both sides.
          const Files hub = w.hub_files();
          std::size_t n = w.settled_count(d);
          if (n > 0 && w.hashless && hub.contains("f.txt")) --n;
          // (A folder already replaced stays as it is: putting the old
          // disk back would take the user's saves on the new one with it.)
          if (n >= 3 && 2 * n > hub.size() + 1 && !w.devs[d].replaced) {
            w.release_holds(d);
            w.unmount(d, true);
            // "Not now" and syncing on would let a later run, with fewer
            // removals than the threshold, spread them: the user answers.
            const RunResult r = w.run_and_answer(d, RunOptions{}, 1 + static_cast<int>(w.rng.below(2)));
            // A run that never reached the guard (another device's fresh
            // lock) leaves an emptied folder the guard never weighed, and
            // a later run below its threshold may spread it: the user puts
            // the old disk back instead.
            if (!r.asked && !r.ok) w.put_back(d);
            w.remount(d);
          }
          break;
      }
    }
    w.check("step " + std::to_string(s));
  }
  ++stats.scenarios;
  return finish(w);
}

std::unique_ptr<World> small_setup(std::uint64_t seed, const fs::path& root, Stats& stats) {
  auto w = std::make_unique<World>(seed, root, 2, &stats);
  const std::vector<std::string> names = {"a.md", "b c.md", "notes/d.md", "deep/er/e.md", "\xc3\xa9t\xc3\xa9.md",
                                          "f.txt", "g.md", "h.md", "i.md", "j.md", "k.md", "l.md"};
  for (std::size_t i = 0; i < names.size(); ++i) w->write(0, names[i], "v1 " + std::to_string(i));
  w->run(0, RunOptions{});
  w->run(1, RunOptions{});
  w->pass_time(60000);
  w->write(0, "a.md", "dev0's edit");     // one conflict
  w->write(1, "a.md", "dev1's edit");
  w->remove(0, "b c.md");                 // one deletion
  w->write(0, "g.md", "dev0's g");        // one download
  w->hold(1, "h.md");                     // one hold
  w->write(0, "h.md", "dev0's h");
  w->write(1, "new.md", "dev1's new");    // one upload
  w->run(0, RunOptions{});
  w->pass_time(60000);
  return w;
}

Outcome small_finish(World& w, const Fault& fault) {
  w.note("small scenario, fault " + std::string(fault_name(fault.kind)) + " at " + std::to_string(fault.at) +
         (fault.area.empty() ? "" : " of " + fault.area));
  RunOptions o;
  o.fault = fault;
  if (o.fault.err == 0) o.fault.err = EIO;
  RunResult r = w.run(1, o);
  if (r.ended) {
    w.note("  dev1 restarts");
    w.run(1, RunOptions{});
  }
  w.release_holds(1);
  ++w.stats->scenarios;
  Outcome done = finish(w);
  done.target_calls = r.calls;
  return done;
}

Outcome small_scenario(std::uint64_t seed, const Fault& fault, const fs::path& root, Stats& stats) {
  auto w = small_setup(seed, root, stats);
  return small_finish(*w, fault);
}

// A record stamped a day (or an age of the universe) ahead: left by a device
// whose clock ran ahead, it must not keep the others out until that date.
static void lock_ahead(World& w) {
  const std::string promise = "a lock dated ahead of every clock never stops the others for good";
  w.write(0, "a.md", "A");
  w.write(1, "b.md", "B");
  w.future_lock(86400000, 600000);
  RunResult r = w.run(0, RunOptions{});
  w.require(r.ok, promise, "a day ahead, last changed 10 minutes ago; dev0's run: " + r.text);
  w.future_lock(99999999999999 - std::min<std::uint64_t>(w.now, 99999999999999), 600000);
  r = w.run(1, RunOptions{});
  w.require(r.ok, promise, "stamped 99999999999999; dev1's run: " + r.text);
  // Its holder's clock runs a day ahead, and it dies holding the lock.
  w.write(1, "c.md", "C");
  RunOptions dies;
  dies.fault = Fault{FaultKind::Kill, w.on_drive() ? 3u : 1u, 0, "lock", 0};  // its record written
  w.devs[1].skew_ms = 86400000;
  w.run(1, dies);
  w.pass_time(400000);
  w.devs[0].skew_ms = 0;
  w.devs[1].skew_ms = 0;
  r = w.run(0, RunOptions{});
  w.require(r.ok, promise, "its holder died a day ahead 400 s ago; dev0's run: " + r.text);
  w.run(1, RunOptions{});
  w.run(0, RunOptions{});
}

const std::vector<Named>& named_scenarios() {
  static const std::vector<Named> all = {
      {"crash between a transfer and the base save",
       [](World& w) {
         for (int i = 0; i < 4; ++i) w.write(0, "n" + std::to_string(i) + ".md", "one " + std::to_string(i));
         w.run(0, RunOptions{});
         w.run(1, RunOptions{});
         w.write(0, "n1.md", "two");
         w.write(1, "n2.md", "three");
         for (FaultKind kind : {FaultKind::Kill, FaultKind::Cut}) {
           RunOptions o;
           o.fault = Fault{kind, 1, 0, "base", 0};  // the first touch of the base index comes after the copies
           w.run(1, o);
           w.run(1, RunOptions{});
           w.write(0, "n3.md", "four");
         }
       }},
      {"a lost or corrupt base",
       [](World& w) {
         for (int i = 0; i < 5; ++i) w.write(0, "n" + std::to_string(i) + ".md", "one " + std::to_string(i));
         w.run(0, RunOptions{});
         w.run(1, RunOptions{});
         w.remove(1, "n0.md");
         w.delete_state(0);
         w.run(0, RunOptions{});
         w.run(1, RunOptions{});
         w.garble_state(1);
         w.write(0, "n1.md", "edited");
         w.run(1, RunOptions{});
         w.run(0, RunOptions{});
       }},
      {"an empty or unmounted side",
       [](World& w) {
         for (int i = 0; i < 6; ++i) w.write(0, "n" + std::to_string(i) + ".md", "one " + std::to_string(i));
         w.run(0, RunOptions{});
         w.run(1, RunOptions{});
         w.unmount(1, false);
         w.run(1, RunOptions{});
         w.remount(1);
         w.unmount(1, true);
         w.run_and_answer(1, RunOptions{}, 0);
         w.run_and_answer(1, RunOptions{}, 2);
         w.remount(1);
       }},
      {"a stale lock left by a crash",
       [](World& w) {
         w.write(0, "a.md", "A");
         w.stale_lock();
         w.run(0, RunOptions{});
         RunOptions o;
         o.fault = Fault{FaultKind::Kill, 1, 0, "lock", 0};
         w.write(1, "b.md", "B");
         w.run(1, o);  // dies with its record written
         w.pass_time(400000);
         w.run(0, RunOptions{});
       }},
      {"a lock dated ahead of every clock",
       [](World& w) { lock_ahead(w); }},
      {"drive: a lock dated ahead of every clock",
       [](World& w) {
         w.use_drive();
         lock_ahead(w);
       }},
      {"the folder to sync vanishes during a run",
       [](World& w) {
         for (int i = 0; i < 4; ++i) w.write(0, "n" + std::to_string(i) + ".md", "one " + std::to_string(i));
         w.run(0, RunOptions{});
         w.run(1, RunOptions{});
         w.write(0, "n4.md", "new");
         w.run(0, RunOptions{});
         const Files hub_before = w.hub_files();
         for (const char* area : {"lock", "base"}) {
           RunOptions o;
           Act gone;
           gone.kind = Act::Kind::Unmount;
           gone.area = area;
           o.acts.push_back(gone);
           const RunResult r = w.run(1, o);
           // A folder made again would be empty, and the run would take
           // every note out of the hub.
           w.require(!r.ok && r.text.find("was not found") != std::string::npos && w.hub_files() == hub_before,
                     "a vanished folder ends the run and removes nothing",
                     std::string("gone at the first ") + area + " call; dev1's run: " + r.text);
           w.remount(1);
         }
         w.run(1, RunOptions{});
         w.run(0, RunOptions{});
       }},
      {"an edit during a download",
       [](World& w) {
         for (int i = 0; i < 3; ++i) w.write(0, "n" + std::to_string(i) + ".md", "one " + std::to_string(i));
         w.run(0, RunOptions{});
         w.run(1, RunOptions{});
         w.write(0, "n1.md", "remote edit");
         w.run(0, RunOptions{});
         for (std::uint64_t at = 1; at < 200; at += 23) {
           RunOptions o;
           o.edit_at = at;
           o.edit_path = "n1.md";
           o.edit_content = "typed " + std::to_string(at);
           w.run(1, o);
           w.write(0, "n1.md", "remote again " + std::to_string(at));
           w.run(0, RunOptions{});
         }
       }},
      {"edits on both sides",
       [](World& w) {
         w.write(0, "a.md", "base");
         w.run(0, RunOptions{});
         w.run(1, RunOptions{});
         w.write(0, "a.md", "left");
         w.write(1, "a.md", "right");
         w.write(0, "b.md", "same");
         w.write(1, "b.md", "same");
         w.run(0, RunOptions{});
         w.run(1, RunOptions{});
         w.remove(0, "a.md");
         w.write(1, "a.md", "right again");
         w.run(1, RunOptions{});
         w.run(0, RunOptions{});
       }},
      {"a remote file without a digest",
       [](World& w) {
         w.hashless = true;
         w.write(0, "f.txt", "first");
         w.write(0, "a.md", "A");
         w.run(0, RunOptions{});
         w.run(1, RunOptions{});               // dev1 knows f.txt only by a missing digest
         w.hub_write("f.txt", "changed by another program");
         w.remove(1, "f.txt");                 // dev1 never saw that change
         w.run(1, RunOptions{});
         w.run(0, RunOptions{});
       }},
      {"drive: two files at one name",
       [](World& w) {
         w.use_drive();
         w.write(0, "a.md", "A");
         w.write(0, "b.md", "B");
         w.run(0, RunOptions{});
         w.run(1, RunOptions{});
         w.drive_twins("a.md", "", "A from a device that uploaded at once", true);
         w.drive_twins("c.md", "C one", "C two", false);  // a new name, twice
         w.run(1, RunOptions{});
         w.run(0, RunOptions{});
         w.remove(0, "a.md");  // takes the twin sync sees; the other shows again
         w.run(0, RunOptions{});
         w.run(1, RunOptions{});
         w.drive_twins("b.md", "", "B, an older twin", false);
         w.write(1, "b.md", "B edited");
         w.run(1, RunOptions{});
         w.run(0, RunOptions{});
       }},
      {"drive: files without a digest",
       [](World& w) {
         w.use_drive();
         w.hashless = true;
         w.write(0, "f.txt", "first");
         w.write(0, "a.md", "A");
         w.run(0, RunOptions{});
         w.run(1, RunOptions{});
         w.hub_write("f.txt", "changed by another program");
         w.remove(1, "f.txt");  // dev1 never saw that change
         w.run(1, RunOptions{});
         w.run(0, RunOptions{});
         w.write(0, "f.txt", "dev0 writes over it");
         w.run(0, RunOptions{});
         w.run(1, RunOptions{});
       }},
      {"drive: stale lock records from two devices",
       [](World& w) {
         w.use_drive();
         w.write(0, "a.md", "A");
         w.write(1, "b.md", "B");
         w.run(0, RunOptions{});
         w.run(1, RunOptions{});
         w.drive_stale_records();
         RunOptions dies;
         dies.fault = Fault{FaultKind::Kill, 3, 0, "lock", 0};  // its record written, then the process ends
         w.write(0, "a.md", "A again");
         w.run(0, dies);
         w.write(1, "b.md", "B again");
         w.run(1, RunOptions{});  // dev0's record is fresh: busy
         w.pass_time(400000);
         w.run(1, dies);
         w.pass_time(400000);
         w.run(0, RunOptions{});  // its own record goes, dev1's stale one too
         w.run(1, RunOptions{});
       }},
      {"drive: the sync points at another folder",
       [](World& w) {
         w.use_drive();
         for (int i = 0; i < 5; ++i) w.write(0, "n" + std::to_string(i) + ".md", "one " + std::to_string(i));
         w.run(0, RunOptions{});
         w.run(1, RunOptions{});
         w.write(0, "n1.md", "two");
         w.run(0, RunOptions{});
         w.remove(1, "n2.md");  // not synced yet when the folder changes
         Rng choice(4);  // a copy that lacks n0.md
         w.drive_switch(choice);
         w.write(1, "n3.md", "edited after");
         w.run(0, RunOptions{});
         w.run(1, RunOptions{});
         w.run(0, RunOptions{});
       }},
      {"drive: the change hint",
       [](World& w) {
         w.use_drive();
         w.write(0, "a.md", "A");
         w.run(0, RunOptions{});
         w.run(1, RunOptions{});
         w.run(0, RunOptions{});  // stores a cursor nothing moved since
         w.run(0, RunOptions{});  // told nothing changed
         w.hub_write("a.md", "changed by another program");
         w.run(0, RunOptions{});  // told otherwise: takes the change
         w.write(1, "b.md", "B");
         w.run(1, RunOptions{});
         w.run(0, RunOptions{});
       }},
      {"a local link named like a note on the remote",
       [](World& w) {
         w.write(0, "a.md", "A");
         w.write(1, "b.md", "B");
         w.make_link(1, "secretlink.md");
         w.write(0, "secretlink.md", "a note of that name");
         w.run(0, RunOptions{});
         // The link is never written through, and it stops nothing else.
         const RunResult r = w.run(1, RunOptions{});
         const std::string named = "symbolic link on local: secretlink.md (left as it is; ";
         w.require(r.ok && r.text.find(named) != std::string::npos, "a link leaves only its own path alone",
                   "dev1's run: " + r.text);
         w.require(w.local_files(1).contains("a.md") && w.hub_files().contains("b.md"),
                   "a link leaves only its own path alone", "the other notes did not sync");
         w.require(w.diag_log(1).find("link_files=[secretlink.md] hint=") != std::string::npos,
                   "a link leaves only its own path alone", "dev1's diagnostics log does not name it");
         w.write(0, "c.md", "C");
         w.run(0, RunOptions{});
         const RunResult again = w.run(1, RunOptions{});
         w.require(again.ok && w.local_files(1).contains("c.md"), "a link leaves only its own path alone",
                   "the next run: " + again.text);
         // With the link gone the note comes.
         w.remove_link(1, "secretlink.md");
         w.run(1, RunOptions{});
         w.require(w.local_files(1).contains("secretlink.md"), "a link leaves only its own path alone",
                   "the note did not come once the link was gone");
       }},
      {"one name removed twice into the sync's own trash",
       [](World& w) {
         // Where the system trash refuses, each removal of a name lands in
         // the sync's own trash beside the earlier ones.
         RunOptions refused;
         refused.trash_refuses = true;
         w.write(0, "notes/a.md", "first");
         w.run(0, RunOptions{});
         w.run(1, refused);
         w.remove(0, "notes/a.md");
         w.run(0, RunOptions{});
         w.run(1, refused);
         w.write(0, "notes/a.md", "second");
         w.run(0, RunOptions{});
         w.run(1, refused);
         w.remove(0, "notes/a.md");
         w.run(0, RunOptions{});
         w.run(1, refused);
       }},
      {"NFC, NFD and non-ASCII names",
       [](World& w) {
         w.write(0, "\xc3\xa9t\xc3\xa9.md", "nfc");
         w.write(1, "e\xcc\x81te\xcc\x81.md", "nfd");
         w.write(0, "\xe6\x97\xa5\xe8\xa8\x98/\xc3\xbc" "ber.md", "deep");
         w.write(1, "back\\slash.md", "stays here");
         w.run(0, RunOptions{});
         w.run(1, RunOptions{});
         w.run(0, RunOptions{});
         w.remove(1, "\xc3\xa9t\xc3\xa9.md");
         w.run(1, RunOptions{});
         w.run(0, RunOptions{});
       }},
  };
  return all;
}

Outcome named_scenario(const Named& scenario, std::uint64_t seed, const fs::path& root, Stats& stats,
                       bool real_drive) {
  World w(seed, root, 2, &stats);
  w.real_drive = real_drive;
  w.note("named scenario: " + scenario.name + (real_drive ? " (the real Drive provider and the fake server)" : ""));
  scenario.play(w);
  ++stats.scenarios;
  return finish(w);
}

}  // namespace velmor::sim
