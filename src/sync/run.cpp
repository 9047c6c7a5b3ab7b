#include "sync/run.hpp"

#include <algorithm>
#include <exception>
#include <set>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "sync/hash.hpp"
#include "sync/lock.hpp"
#include "sync/turns.hpp"

namespace velmor::sync {

namespace {

std::uint64_t elapsed(const Clock& clock, std::uint64_t since) {
  const std::uint64_t now = clock.now_ms();
  return now > since ? now - since : 0;
}

std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::string joined_first4(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < 4; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

bool is_guard_error(std::string_view error) { return error.starts_with(kGuardPrefix); }

// The line every failed run writes, guard or other error.
std::string failure_line(const std::string& key, std::size_t base_before, const std::string& error,
                         std::uint64_t took, const std::string& hub_suffix) {
  std::string line = "module=" + key + " base_before=" + std::to_string(base_before);
  if (is_guard_error(error)) {
    line += " GUARD=" + error.substr(kGuardPrefix.size());
  } else {
    line += " ERROR=" + error;
  }
  return line + " took=" + std::to_string(took) + "ms" + hub_suffix;
}

// Whether a symbolic link stands at `path` or at one of its folders.
bool behind_link(const std::set<std::string>& links, const std::string& path) {
  if (links.empty()) return false;
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (links.contains(path.substr(0, slash))) return true;
  }
  return links.contains(path);
}

// The remote's cursor store reports no errors: a cursor that was not kept
// only costs the next run its shortcut.
void store_cursor(SyncProvider& remote, const std::optional<std::string>& cursor) {
  if (!cursor) return;
  try {
    remote.store_change_cursor(*cursor);
  } catch (const std::exception&) {
  }
}

}  // namespace

Json to_json(const DeleteGuard& g) {
  Json out = Json::object();
  out["deleteLocal"] = g.delete_local;
  out["localTotal"] = g.local_total;
  out["deleteRemote"] = g.delete_remote;
  out["remoteTotal"] = g.remote_total;
  return out;
}

std::optional<DeleteGuard> parse_guard(std::string_view json) {
  // Counts every key as it is read, so a key given twice is refused.
  std::map<std::string, int> seen;
  auto watch = [&](int d, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && d == 1) ++seen[parsed.get<std::string>()];
    return true;
  };
  nlohmann::json v = nlohmann::json::parse(json.begin(), json.end(), watch, /*allow_exceptions=*/false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  DeleteGuard g;
  const std::pair<const char*, std::uint64_t*> fields[] = {{"deleteLocal", &g.delete_local},
                                                           {"localTotal", &g.local_total},
                                                           {"deleteRemote", &g.delete_remote},
                                                           {"remoteTotal", &g.remote_total}};
  for (const auto& [key, out] : fields) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_number_unsigned() || seen[key] != 1) return std::nullopt;
    *out = it->get<std::uint64_t>();
  }
  return g;
}

BaseMap settled_base(const FileMap& local, const FileMap& remote, const BaseMap& base) {
  BaseMap out;
  for (const auto& [path, l] : local) {
    auto r = remote.find(path);
    if (r != remote.end() && r->second.hash == l.hash) {
      out[path] = BaseEntry{l.hash, l.mtime};
    } else if (auto b = base.find(path); b != base.end()) {
      out[path] = b->second;
    }
  }
  for (const auto& [path, r] : remote) {
    if (local.contains(path)) continue;
    if (auto b = base.find(path); b != base.end()) out[path] = b->second;
  }
  return out;
}

RunOutcome sync_at(const SyncContext& ctx, LocalFolderProvider& local, SyncProvider& remote,
                   const std::string& run_tag, const SyncOptions& opt) {
  const Clock& clock = opt.clock ? *opt.clock : Clock::real();
  const base::FileOps& ops = ctx.ops ? *ctx.ops : base::FileOps::real();
  auto write_line = [&](const std::string& line) {
    if (ctx.diag) ctx.diag(line);
  };
  const std::string& key = ctx.remote_key;

  // A symbolic link on one side at a path the other side has a file at: the
  // link is never written through, and that one path is left as it is on
  // both sides, like a held one, while everything else syncs. Each run
  // names it, and tries it again once the link is gone.
  std::set<std::string> local_links, remote_links;
  auto* const remote_folder = dynamic_cast<LocalFolderProvider*>(&remote);
  auto note_links = [&] {
    local_links = {local.links().begin(), local.links().end()};
    remote_links.clear();
    if (remote_folder) remote_links = {remote_folder->links().begin(), remote_folder->links().end()};
  };
  auto linked_side = [&](const std::string& path) -> const char* {
    if (behind_link(local_links, path)) return "local";
    if (behind_link(remote_links, path)) return "remote";
    return nullptr;
  };
  auto editor_holds = [&](const std::string& path) { return opt.hold && opt.hold(path); };
  auto held = [&](const std::string& path) { return editor_holds(path) || linked_side(path) != nullptr; };
  // The plan's paths a link keeps as they are, each with a warning.
  auto left_for_links = [&](const std::vector<SyncAction>& plan, std::vector<std::string>& warnings) {
    std::vector<std::string> paths;
    for (const SyncAction& a : plan) {
      const char* side = editor_holds(a.path) ? nullptr : linked_side(a.path);
      if (!side) continue;
      warnings.push_back("symbolic link on " + std::string(side) + ": " + a.path +
                         " (left as it is; rename or remove the link to sync it)");
      paths.push_back(a.path);
    }
    return paths;
  };
  auto write_links_line = [&](const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    write_line("module=" + key + " left_for_links=" + std::to_string(paths.size()) + " link_files=[" +
               joined_first4(paths) + "] hint=a symbolic link stands at each name; rename or remove it to sync the file");
  };

  // 1. Start: what the pair remembers, and whether it still refers to this store.
  // The bytes the base file holds, so a base that did not change is not
  // written again.
  std::optional<std::string> base_on_disk;
  BaseMap base = load_base(ctx.base_path, ops, &base_on_disk);
  FileJournal file_journal(journal_path(ctx.base_path), ops);
  Journal& journal = opt.journal ? *opt.journal : file_journal;
  const std::filesystem::path hub_file = hub_path(ctx.base_path);

  std::optional<std::string> identity;
  bool other_store = false;
  try {
    identity = remote.hub_identity();
    other_store = hub_changed(hub_file, identity, ops);
  } catch (const std::exception& e) {
    return RunOutcome::failure(e.what());
  }
  bool hub_reset = false;
  if (other_store) {
    hub_reset = !base.empty();
    base.clear();
    journal.save({});
  }
  if (opt.restore) {
    base.clear();
    journal.save({});
  }
  const std::string hub_suffix = hub_reset ? " hub_changed=1" : "";
  // A base or a journal is kept only beside a hub file that names its store:
  // one saved while the file is missing would be taken for any store the
  // pair is pointed at later, and every file that store lacks would read as
  // deleted. Where the file does not name the store yet, the base on disk is
  // emptied before the file is written. False when the file could not be
  // written: nothing is kept, and the next run starts as a first one. A base
  // that cannot be saved throws.
  auto claim_store = [&] {
    if (!identity || hub_recorded(hub_file, *identity, ops)) return true;
    save_base(ctx.base_path, {}, ops, &base_on_disk);
    return record_hub(hub_file, identity, ops);
  };
  auto keep_base = [&](const BaseMap& kept) {
    if (!claim_store()) return false;
    save_base(ctx.base_path, kept, ops, &base_on_disk);
    return true;
  };
  const std::size_t base_before = base.size();
  const std::uint64_t run_start = clock.now_ms();

  std::optional<std::string> cursor;
  std::uint64_t list_ms = 0;
  std::vector<std::string> quick_downloads;  // what the quick look would fetch
  try {
    // 2. The store says nothing changed: only the local side can have.
    if (!hub_reset && !opt.restore && remote.remote_unchanged_hint() == std::optional<bool>(true)) {
      std::vector<std::string> warnings;
      FileMap lmap = to_map_dedup(local.list(), "local", warnings);
      bool unchanged = true;
      for (const auto& [path, e] : lmap) {
        if (held(path)) continue;
        auto b = base.find(path);
        if (b == base.end() || b->second.hash != e.hash) {
          unchanged = false;
          break;
        }
      }
      for (auto it = base.begin(); unchanged && it != base.end(); ++it) {
        if (!held(it->first) && !lmap.contains(it->first)) unchanged = false;
      }
      if (unchanged) {
        record_hub(hub_file, identity, ops);
        write_line("module=" + key + " base_before=" + std::to_string(base_before) +
                   " base_after=" + std::to_string(base_before) +
                   " up=0 down=0 delL=0 delR=0 conflict=0 warn=" + std::to_string(warnings.size()) +
                   " locks_seen=0 fast=2 took=" + std::to_string(elapsed(clock, run_start)) + "ms");
        SyncReport report;
        report.warnings = std::move(warnings);
        return RunOutcome::success(std::move(report));
      }
    }

    // 3. A quick look at both sides, without the lock.
    cursor = remote.change_cursor_now();
    const std::uint64_t list_start = clock.now_ms();
    std::vector<std::string> warnings;
    FileMap lmap = to_map_dedup(local.list(), "local", warnings);
    FileMap rmap = to_map_dedup(remote.list(), "remote", warnings);
    note_links();
    list_ms = elapsed(clock, list_start);
    const std::vector<SyncAction> quick = plan_sync(lmap, rmap, base, run_tag, {}, {}, &warnings);
    for (const SyncAction& a : quick) {
      if (a.kind == SyncAction::Kind::Download && !held(a.path)) quick_downloads.push_back(a.path);
    }

    // 4. Nothing to do, or only what the editor holds: no lock needed.
    const bool all_held = std::all_of(quick.begin(), quick.end(), [&](const SyncAction& a) { return held(a.path); });
    if (all_held) {
      const std::vector<std::string> linked = left_for_links(quick, warnings);
      base = settled_base(lmap, rmap, base);
      if (keep_base(base) && quick.empty()) {
        store_cursor(remote, cursor);
        journal.save({});
      }
      write_links_line(linked);
      write_line("module=" + key + " base_before=" + std::to_string(base_before) +
                 " base_after=" + std::to_string(base.size()) +
                 " up=0 down=0 delL=0 delR=0 conflict=0 defer=" + std::to_string(quick.size()) +
                 " warn=" + std::to_string(warnings.size()) +
                 " locks_seen=0 fast=1 took=" + std::to_string(elapsed(clock, run_start)) +
                 "ms list=" + std::to_string(list_ms) + hub_suffix);
      SyncReport report;
      report.warnings = std::move(warnings);
      report.deferred = quick.size();
      return RunOutcome::success(std::move(report));
    }
  } catch (const std::exception& e) {
    return RunOutcome::failure(e.what());
  }

  // 5. Under the remote lock; a busy lock is tried once more 6 s later.
  bool acquired = false;
  bool held_planned = false;
  std::uint64_t exec_ms = 0;
  std::optional<JournalMap> slot;
  std::optional<SyncReport> result;
  std::size_t locks_seen = 0;
  std::string error;
  std::vector<std::string> linked;

  // The local side is listed (its changed files read and hashed) in the
  // lock's wait, which is this device's time anyway; the remote side only
  // once the lock is held. A local change after this listing is caught as
  // ever by the fresh look before each local write and upload.
  std::optional<FileMap> settled_local;
  std::vector<std::string> settle_warnings;
  std::exception_ptr settle_error;
  //
  // From a hub folder on this device, the downloads the quick look planned
  // are read and written beside their local files in that wait too, their
  // contents flushed together; under the lock such a copy only looks at
  // its file afresh and renames, and only if the listing there still has
  // those bytes. Nothing is written to the hub, and the wait is not made
  // longer for it: what did not fit is copied as ever.
  ReadyDownloads ready_downloads;
  auto prepare_downloads = [&](std::uint64_t until) {
    if (!remote_folder) return;
    std::vector<base::PreparedWrite*> parts;
    for (const std::string& path : quick_downloads) {
      if (clock.now_ms() >= until) break;
      if (held(path)) continue;
      try {
        const Bytes bytes = remote_folder->read(path);
        ReadyDownload ready{content_hash(bytes), local.prepare_write(path, bytes, base::PartFlush::Later)};
        auto [it, added] = ready_downloads.insert_or_assign(path, std::move(ready));
        parts.push_back(&it->second.part);
      } catch (const std::exception&) {
        // Left to the copy under the lock, which reports what it meets.
      }
    }
    base::flush_prepared(parts, flush_threads());
    // One the disk refused now is fetched afresh under the lock.
    std::erase_if(ready_downloads, [](const auto& kv) { return kv.second.part.flush_failed(); });
  };
  auto list_local = [&] {
    const std::uint64_t settle_start = clock.now_ms();
    try {
      settled_local = to_map_dedup(local.list(), "local", settle_warnings);
    } catch (...) {
      settle_error = std::current_exception();  // the run's error, once the lock is held and can be let go
      return;
    }
    // Two thirds of the wait, leaving the rest for the flushes. A copy not
    // made ready here is only made under the lock instead.
    try {
      prepare_downloads(settle_start + 2 * static_cast<std::uint64_t>(kLockSettle.count()) / 3);
    } catch (...) {
    }
  };

  auto locked_work = [&](HeldLock& lock) -> SyncReport {
    acquired = true;
    const std::uint64_t exec_start = clock.now_ms();
    struct ExecTimer {
      const Clock& clock;
      std::uint64_t start;
      std::uint64_t& out;
      ~ExecTimer() { out = elapsed(clock, start); }
    } timer{clock, exec_start, exec_ms};

    if (settle_error) std::rethrow_exception(settle_error);
    std::vector<std::string> warnings = std::move(settle_warnings);
    FileMap lmap = settled_local ? std::move(*settled_local) : to_map_dedup(local.list(), "local", warnings);
    FileMap rmap = to_map_dedup(remote.list(), "remote", warnings);
    note_links();

    // Copies an interrupted run finished before it could record them.
    JournalMap jmap = journal.load();
    for (const auto& [path, intents] : jmap) {
      for (const Intent& intent : intents) {
        const FileMap& target = intent.up ? rmap : lmap;
        auto it = target.find(path);
        if (it != target.end() && it->second.hash == intent.hash) base[path] = BaseEntry{intent.hash, 0};
      }
    }

    RemoteStateRead tombstones_read, history_read;
    TombstoneMap tombstones = read_tombstones(remote, &tombstones_read);
    HistoryMap history = read_history(remote, &history_read);
    for (const RemoteStateRead* read : {&tombstones_read, &history_read}) {
      if (read->warning) warnings.push_back(*read->warning);
    }
    const std::vector<SyncAction> plan =
        plan_sync(lmap, rmap, base, run_tag, opt.restore ? TombstoneMap{} : tombstones, history, &warnings);
    held_planned = std::any_of(plan.begin(), plan.end(), [&](const SyncAction& a) { return held(a.path); });
    linked = left_for_links(plan, warnings);

    SyncReport report;
    report.warnings = std::move(warnings);

    if (!opt.allow_mass_delete) {
      DeleteGuard g{0, lmap.size(), 0, rmap.size()};
      for (const SyncAction& a : plan) {
        if (held(a.path)) continue;
        if (a.kind == SyncAction::Kind::DeleteLocal) ++g.delete_local;
        if (a.kind == SyncAction::Kind::DeleteRemote) ++g.delete_remote;
      }
      const bool trips = (g.delete_local >= 3 && 2 * g.delete_local >= g.local_total) ||
                         (g.delete_remote >= 3 && 2 * g.delete_remote >= g.remote_total);
      if (trips) throw CommandError(std::string(kGuardPrefix) + to_json(g).dump());
    }

    BaseMap next = settled_base(lmap, rmap, base);
    FileMap updated_remote = rmap;
    std::vector<SyncAction> transfers, sequential;
    for (const SyncAction& a : plan) {
      const bool copy = a.kind == SyncAction::Kind::Upload || a.kind == SyncAction::Kind::Download;
      (copy ? transfers : sequential).push_back(a);
    }

    // The journal names every copy before the first one starts, so a run
    // that dies half way lets the next one see which of them arrived.
    JournalMap ours;
    for (const SyncAction& a : transfers) {
      const bool up = a.kind == SyncAction::Kind::Upload;
      const FileMap& source = up ? lmap : rmap;
      auto it = source.find(a.path);
      if (it != source.end()) add_intent(ours, a.path, Intent{up, it->second.hash});
    }
    if (!ours.empty()) {
      for (const auto& [path, intents] : ours) {
        for (const Intent& i : intents) add_intent(jmap, path, i);
      }
      bool claimed = false;
      try {
        claimed = claim_store();
      } catch (const std::exception&) {
        // No journal then, as when its own save fails: the copies still run.
      }
      if (claimed) journal.save(jmap);
    }

    std::set<std::string> completed;
    ExecContext exec{std::move(transfers), std::move(sequential), held, opt.parallel, lmap, rmap, local,
                     remote, report, next, tombstones, false, updated_remote, history, completed,
                     run_tag, clock, [&lock] { lock.check(); }, std::move(tombstones_read),
                     std::move(history_read), &ready_downloads};
    try {
      run_sync_core(exec);
    } catch (...) {
      base = std::move(next);
      JournalMap unfinished;
      for (const auto& [path, intents] : ours) {
        if (!completed.contains(path)) unfinished[path] = intents;
      }
      slot = std::move(unfinished);
      throw;
    }
    base = std::move(next);
    slot = JournalMap{};
    return report;
  };

  for (bool retried = false;;) {
    settled_local.reset();
    settle_warnings.clear();
    settle_error = nullptr;
    ready_downloads.clear();  // an unused one leaves nothing behind
    try {
      auto [report, outcome] = with_remote_lock(remote, ctx.install_id, run_tag, locked_work, clock, list_local);
      result = std::move(report);
      locks_seen = outcome.locks_seen;
      error.clear();
      break;
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (retried || !std::string_view(error).starts_with(kBusyPrefix)) break;
    clock.sleep(kBusyRetryWait);
    retried = true;
  }

  // 6. The end: one line, then what the run leaves for the next one.
  const std::uint64_t took = elapsed(clock, run_start);
  if (!result) {
    write_line(failure_line(key, base_before, error, took, hub_suffix));
    if (acquired) {
      try {
        if (keep_base(base) && slot) journal.save(*slot);
      } catch (const std::exception&) {
        // The run already failed; the next run starts from the older files.
      }
    }
    return RunOutcome::failure(std::move(error));
  }

  SyncReport& r = *result;
  write_links_line(linked);
  std::string line = "module=" + key + " base_before=" + std::to_string(base_before) +
                     " base_after=" + std::to_string(base.size()) + " up=" + std::to_string(r.uploaded) +
                     " down=" + std::to_string(r.downloaded) + " delL=" + std::to_string(r.deleted_local) +
                     " delR=" + std::to_string(r.deleted_remote) + " conflict=" + std::to_string(r.conflicts) +
                     " defer=" + std::to_string(r.deferred) + " warn=" + std::to_string(r.warnings.size()) +
                     " locks_seen=" + std::to_string(locks_seen) + hub_suffix;
  if (r.conflicts != 0) line += " conflict_files=[" + joined_first4(r.conflict_files) + "]";
  if (r.deleted_remote != 0) line += " delR_files=[" + joined_first4(r.deleted_remote_files) + "]";
  if (r.deleted_local != 0) line += " delL_files=[" + joined_first4(r.deleted_local_files) + "]";
  if (!r.warnings.empty()) line += " warn1=" + r.warnings.front();
  line += " took=" + std::to_string(took) + "ms list=" + std::to_string(list_ms) +
          " lock=" + std::to_string(minus(minus(took, list_ms), exec_ms)) + " exec=" + std::to_string(exec_ms);
  write_line(line);

  bool kept = false;
  try {
    kept = keep_base(base);
  } catch (const std::exception& e) {
    // The success line is already written; the log must not end on it.
    std::string save_error = e.what();
    write_line(failure_line(key, base_before, save_error, elapsed(clock, run_start), hub_suffix));
    return RunOutcome::failure(std::move(save_error));
  }
  if (kept) {
    journal.save(slot.value_or(JournalMap{}));
    if (!held_planned && r.deferred == 0) store_cursor(remote, cursor);
  }
  return RunOutcome::success(std::move(r));
}

}  // namespace velmor::sync
