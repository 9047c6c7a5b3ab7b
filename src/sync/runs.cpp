/*
 * Carries a folder sync from request to end event, and keeps the log and install id that runs use.
 * start_folder_sync announces the run and puts run_folder_sync on a detached thread, or on the
 * caller's spawn function. That checks both folders, builds a provider for each and calls
 * sync_providers, which claims the remote key and hands over to sync_at. The outcome travels back
 * as a value, and start_sync_run turns it into a sync:done or sync:error event. Threads share the
 * set of claimed keys, one lock over the log and install id, and the count of live runs.
 */
#include "sync/runs.hpp"

#include <atomic>
#include <thread>
#include <unordered_set>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/new_file.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "hashcache/app_cache.hpp"
#include "sync/guarded_save.hpp"
#include "sync/holds.hpp"
#include "sync/nonce.hpp"
#include "sync/remover.hpp"

namespace velmor::sync {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Registry

RunningModules& running_modules() {
  // Allocated and never freed: detached run threads may still release a claim while the process is
  // destroying its statics at exit.
  static auto* registry = new RunningModules;
  return *registry;
}

// Test and claim are one insert under the lock, so of two runs racing for the same key exactly one
// sees claimed_ true.
RunClaim::RunClaim(std::string key) : key_(std::move(key)) {
  RunningModules& r = running_modules();
  std::lock_guard lock(r.mu);
  claimed_ = r.keys.insert(key_).second;
}

// Only the holder erases the key. A refused claim that erased it too would free the key while the
// first run was still working.
RunClaim::~RunClaim() {
  if (!claimed_) return;
  RunningModules& r = running_modules();
  std::lock_guard lock(r.mu);
  r.keys.erase(key_);
}

// The answer is a snapshot that may be stale once the lock is released. Code about to start a run
// must take a RunClaim and check that instead.
bool is_running(std::string_view remote_key) {
  RunningModules& r = running_modules();
  std::lock_guard lock(r.mu);
  return r.keys.contains(remote_key);
}

// ---------------------------------------------------------------------------
// Diagnostics log and install id

namespace {

// One lock for everything in the "sync" folder that is read and rewritten
// whole: the log and the install id. Never destroyed (see running_modules).
std::mutex& sync_files_mutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

// Creates the folder on the way, so even reading or clearing the log may make it. Without a config
// folder, or when creation fails, the answer is nullopt and the callers go on without log or
// stored id.
std::optional<fs::path> sync_folder(const App& app, const base::FileOps& ops) {
  const fs::path& config = app.paths().config_dir;
  if (config.empty()) return std::nullopt;
  fs::path dir = config / "sync";
  try {
    base::create_folders(dir, ops);
  } catch (const CommandError&) {
    return std::nullopt;
  }
  return dir;
}

// A failed read gives nullopt and the reason is lost, so callers treat a file they cannot read
// like one with no content.
std::optional<std::string> read_text(const fs::path& path, const base::FileOps& ops) {
  try {
    return base::read_file(path, ops);
  } catch (const CommandError&) {
    return std::nullopt;
  }
}

// One line of valid UTF-8.
std::string one_line(std::string_view line) {
  // Line breaks must go because append_diag_at counts '\n' to find entries. Each byte is replaced
  // singly, so "a\r\nb" becomes "a", two spaces, "b".
  std::string out = paths::to_utf8_lossy(line);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

}  // namespace

std::optional<fs::path> diag_path(const App& app, const base::FileOps& ops) {
  auto dir = sync_folder(app, ops);
  if (!dir) return std::nullopt;
  return *dir / "diag.log";
}

// The lock spans the read and the rewrite; otherwise two runs appending at once would both start
// from the same text and one line would be lost.
void append_diag_at(const fs::path& log, std::string_view line, std::uint64_t now_ms, const base::FileOps& ops) {
  std::lock_guard lock(sync_files_mutex());
  std::string text = read_text(log, ops).value_or(std::string());
  text += std::to_string(now_ms);
  text += ' ';
  text += one_line(line);
  text += '\n';

  // Keep the newest lines: find where the 2000th line from the end starts.
  std::size_t lines = 0, cut = 0;
  for (std::size_t i = text.size(); i > 0; --i) {
    if (text[i - 1] != '\n') continue;
    // The newline that ends the text closes the newest line and is not counted. With a limit of 2,
    // "a\nb\nc\n" counts the newlines after b and a, cuts at 2 and keeps "b\nc\n". With fewer
    // lines cut stays 0 and everything is kept.
    if (i != text.size() && ++lines == kDiagMaxLines) {
      cut = i;
      break;
    }
  }
  std::string_view keep = std::string_view(text).substr(cut);
  try {
    base::atomic_write(log, keep, ops);
  } catch (const CommandError&) {
    // Dropped: the log never stops a run.
  }
}

void append_diag(const App& app, std::string_view line, const base::FileOps& ops) {
  auto log = diag_path(app, ops);
  if (!log) return;
  append_diag_at(*log, line, Clock::real().now_ms(), ops);
}

std::string read_diag(const App& app, const base::FileOps& ops) {
  auto log = diag_path(app, ops);
  if (!log) return {};
  std::lock_guard lock(sync_files_mutex());
  return paths::to_utf8_lossy(read_text(*log, ops).value_or(std::string()));
}

void clear_diag(const App& app, const base::FileOps& ops) {
  auto log = diag_path(app, ops);
  if (!log) return;
  // Without the lock, a removal falling between an append's read and its write would be undone, as
  // the append writes the old lines back.
  std::lock_guard lock(sync_files_mutex());
  ops.unlink(log->c_str());
}

// The lock covers threads of this process; the exclusive create further down covers other
// processes. A file holding only white space counts as having no id.
std::string install_id_in(const fs::path& sync_folder, const base::FileOps& ops) {
  const fs::path file = sync_folder / "install-id";
  std::lock_guard lock(sync_files_mutex());
  auto read_id = [&]() -> std::string {
    auto text = read_text(file, ops);
    return text ? std::string(base::trim(*text)) : std::string();
  };
  if (std::string id = read_id(); !id.empty()) return id;

  const std::string fresh = lock_nonce();
  try {
    // Another process may be making one at this moment: only a free name is
    // taken, and the one found there wins.
    if (base::write_new_file(file, std::string_view(fresh), std::nullopt, ops)) return fresh;
    if (std::string id = read_id(); !id.empty()) return id;
    // Empty or unreadable: replaced.
    base::atomic_write(file, std::string_view(fresh), ops);
  } catch (const CommandError&) {
    // Not stored: this run still has an id; the next one makes another.
  }
  return fresh;
}

std::string install_id(const App& app, const base::FileOps& ops) {
  auto dir = sync_folder(app, ops);
  if (!dir) return {};
  return install_id_in(*dir, ops);
}

// ---------------------------------------------------------------------------
// Runs and events

std::string run_tag(std::string_view device, std::uint64_t now_ms) {
  // Whole seconds, the rest cut off: 12999 ms gives 12.
  return conflict_label(device) + " " + std::to_string(now_ms / 1000);
}

RunOutcome sync_providers(App& app, std::string_view local_root, const std::string& remote_key,
                          LocalFolderProvider& local, SyncProvider& remote, const std::string& tag,
                          const SyncOptions& options, const base::FileOps& ops) {
  // Claimed before anything else and held until return, so it covers all of sync_at and is
  // released on each early exit. The key is the remote alone: two local folders paired with the
  // same remote key cannot run at once in this process.
  RunClaim claim(remote_key);
  if (!claim.claimed()) {
    append_diag(app, "module=" + remote_key + " SKIP=" + std::string(kAlreadyRunning), ops);
    return RunOutcome::failure(std::string(kAlreadyRunning));
  }
  SyncContext ctx;
  try {
    ctx.base_path = base_index_path(app, local_root, remote_key, ops);
  } catch (const CommandError& e) {
    return RunOutcome::failure(e.what());
  }
  ctx.install_id = install_id(app, ops);
  ctx.remote_key = remote_key;
  ctx.ops = &ops;
  ctx.diag = [&app, &ops](const std::string& line) { append_diag(app, line, ops); };
  return sync_at(ctx, local, remote, tag, options);
}

// Names one side only, the local one first. It is chosen from 3 removals up that make at least
// half the total: 3 of 6 qualifies (6 >= 6), 3 of 7 does not (6 < 7) and gets the remote text,
// which is the fallback and tests nothing.
std::string guard_message(const DeleteGuard& g) {
  auto files = [](std::uint64_t n) { return n == 1 ? std::string("1 file") : std::to_string(n) + " files"; };
  if (g.delete_local >= 3 && 2 * g.delete_local >= g.local_total) {
    return "Sync stopped before removing " + std::to_string(g.delete_local) + " of " + files(g.local_total) +
           " from this device. They are no longer in the sync folder. Nothing was changed.";
  }
  return "Sync stopped before removing " + std::to_string(g.delete_remote) + " of " + files(g.remote_total) +
         " from the sync folder. They are no longer on this device. Nothing was changed.";
}

namespace {

Json error_payload(std::string_view module, std::string_view message) {
  Json out = Json::object();
  out["module"] = paths::to_utf8_lossy(module);
  out["message"] = paths::to_utf8_lossy(message);
  return out;
}

// File names can hold bytes that are not UTF-8, which JSON text cannot carry.
std::vector<std::string> lossy(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  out.reserve(in.size());
  for (const auto& s : in) out.push_back(paths::to_utf8_lossy(s));
  return out;
}

// Makes sure a payload can be serialised before it is handed on: the host
// serialises on its own thread, where a throw would be nobody's to catch.
Json checked(Json payload) {
  (void)payload.dump();
  return payload;
}

}  // namespace

// A guard error gets a readable message plus its counts under "guard". If the text after the
// prefix does not parse, it falls through and is sent as a plain error with its raw text.
std::pair<std::string, Json> sync_result_event(std::string_view module, const RunOutcome& outcome) {
  if (outcome.report) {
    SyncReport r = *outcome.report;
    r.warnings = lossy(r.warnings);
    r.conflict_files = lossy(r.conflict_files);
    r.deleted_local_files = lossy(r.deleted_local_files);
    r.deleted_remote_files = lossy(r.deleted_remote_files);
    Json out = Json::object();
    out["module"] = paths::to_utf8_lossy(module);
    out["report"] = to_json(r);
    return {"sync:done", checked(std::move(out))};
  }
  const std::string& error = outcome.error;
  if (error.size() >= kGuardPrefix.size() && error.starts_with(kGuardPrefix)) {
    if (auto guard = parse_guard(std::string_view(error).substr(kGuardPrefix.size()))) {
      Json out = error_payload(module, guard_message(*guard));
      out["guard"] = to_json(*guard);
      return {"sync:error", checked(std::move(out))};
    }
  }
  return {"sync:error", checked(error_payload(module, error))};
}

void emit_sync_started(App& app, std::string_view module) {
  try {
    Json out = Json::object();
    out["module"] = paths::to_utf8_lossy(module);
    app.emit("sync:started", checked(std::move(out)));
  } catch (...) {
    // The page misses the start; the end event still comes.
  }
}

// Building and sending are caught separately. A report that cannot be built still yields a
// sync:error, so the page is not left waiting, and a failed send is not tried again.
void emit_sync_result(App& app, std::string_view module, const RunOutcome& outcome) {
  std::pair<std::string, Json> event;
  try {
    event = sync_result_event(module, outcome);
  } catch (const std::exception& e) {
    try {
      event = {"sync:error", error_payload(module, e.what())};
    } catch (...) {
      return;  // not even the error could be built (no memory)
    }
  } catch (...) {
    return;
  }
  try {
    app.emit(event.first, event.second);
  } catch (...) {
    // Emitting is best effort.
  }
}

// ---------------------------------------------------------------------------
// Folder runs

namespace {

// Resolved as far as the path exists, so a link to the other folder counts.
fs::path resolved(const std::string& path) {
  std::error_code ec;
  // The weak form accepts a path whose last parts do not exist yet, which matters because the
  // remote folder is created only after this check.
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  if (ec) p = fs::path(path).lexically_normal();
  // "/a/b/" names the same folder as "/a/b".
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  return p;
}

bool nested(const std::string& a, const std::string& b) {
  const fs::path ra = resolved(a), rb = resolved(b);
  return paths::lexically_within(ra, rb) || paths::lexically_within(rb, ra);
}

std::atomic<std::size_t> g_live_runs{0};

}  // namespace

std::size_t live_sync_runs() { return g_live_runs.load(); }

SyncOptions request_options(const std::string& module, const std::vector<std::string>& hold,
                            std::optional<std::uint64_t> parallel, bool allow_mass_delete, bool restore) {
  const std::set<std::string> held_now(hold.begin(), hold.end());
  SyncOptions options;
  // The lambda owns copies of the request's list and module, so it outlives the arguments. That
  // list is fixed at the start, while is_live_held is asked on each call, so a hold added mid-run
  // counts too.
  options.hold = [held_now, module](const std::string& path) {
    return held_now.contains(path) || is_live_held(module, path);
  };
  // Capped before narrowing: with a 32-bit unsigned, 4294967296 would otherwise turn into 0.
  options.parallel = parallel ? static_cast<unsigned>(std::min<std::uint64_t>(*parallel, 1u << 16)) : 3;
  options.allow_mass_delete = allow_mass_delete;
  options.restore = restore;
  return options;
}

// The folder checks and the nesting test come before create_folders, so a refused request leaves
// no new remote folder behind. Nesting is refused in both directions.
RunOutcome run_folder_sync(App& app, const FolderSyncRequest& req, const FolderRunSeams& seams) {
  SyncOptions options = request_options(req.module, req.hold, req.parallel, req.allow_mass_delete, req.restore);
  options.clock = seams.clock;

  const base::FileOps& ops = seams.ops ? *seams.ops : base::FileOps::real();
  if (auto e = check_synced_folder(app, req.local_root, req.remote_root, req.local_root, "The folder to sync", ops)) {
    return RunOutcome::failure(*e);
  }
  if (auto e = check_synced_folder(app, req.local_root, req.remote_root, req.remote_root, "The sync folder", ops)) {
    return RunOutcome::failure(*e);
  }
  if (nested(req.local_root, req.remote_root)) return RunOutcome::failure(std::string(kNestedFolders));
  try {
    base::create_folders(fs::path(req.remote_root), ops);
  } catch (const IoError& e) {
    return RunOutcome::failure("Could not create " + req.remote_root + ": " + e.what());
  }

  const Remover remover = seams.remover ? *seams.remover : sync_remover(app, ops);
  LocalFolderProvider local(req.local_root, ops);
  LocalFolderProvider remote(req.remote_root, ops);
  remote.with_label("The sync folder");
  local.with_remover(remover);
  remote.with_remover(remover);
  // Unchanged files on either side are not read again to learn their hash.
  // A run with stand-in file operations keeps reading every file, so what it
  // counts is what the run does, unless it brings a cache of its own.
  if (seams.hash_cache || !seams.ops) {
    auto cache = seams.hash_cache ? seams.hash_cache : hashcache::app_hash_cache(app, ops);
    local.with_hash_cache(cache);
    remote.with_hash_cache(cache);
  }
  const Clock& clock = seams.clock ? *seams.clock : Clock::real();
  return sync_providers(app, req.local_root, req.remote_root, local, remote, run_tag(req.device, clock.now_ms()),
                        options, ops);
}

// The thread keeps a reference to app, so app must outlive the run. The start event goes out
// before the spawn, which puts it ahead of the end event.
void start_sync_run(App& app, std::string module, std::function<RunOutcome()> body, const SpawnFn& spawn) {
  emit_sync_started(app, module);
  // noexcept because an exception leaving a detached thread would end the process anyway; whatever
  // the body throws becomes a failure outcome first.
  auto run = [&app, module, body = std::move(body)]() noexcept {
    RunOutcome outcome;
    try {
      outcome = body();
    } catch (const std::exception& e) {
      outcome = RunOutcome::failure(e.what());
    } catch (...) {
      outcome = RunOutcome::failure("The sync run failed for an unknown reason.");
    }
    emit_sync_result(app, module, outcome);
    // Counted off after the end event, so a run still sending its result is still live.
    g_live_runs.fetch_sub(1);
  };
  // Counted before the spawn: a quick run could finish first, and its subtraction would wrap the
  // unsigned count below zero.
  g_live_runs.fetch_add(1);
  try {
    if (spawn) {
      spawn(run);
    } else {
      std::thread(run).detach();
    }
  } catch (const std::exception& e) {
    // The thread never started, so its end event is sent from here.
    g_live_runs.fetch_sub(1);
    emit_sync_result(app, module, RunOutcome::failure(e.what()));
  } catch (...) {
    g_live_runs.fetch_sub(1);
    emit_sync_result(app, module, RunOutcome::failure("The sync run could not be started."));
  }
}

void start_folder_sync(App& app, FolderSyncRequest req, FolderRunSeams seams) {
  // Module and spawn are copied out first, because req and seams are moved into the body that runs
  // later.
  std::string module = req.module;
  SpawnFn spawn = seams.spawn;
  start_sync_run(
      app, std::move(module),
      [&app, req = std::move(req), seams = std::move(seams)] { return run_folder_sync(app, req, seams); }, spawn);
}

}  // namespace velmor::sync
