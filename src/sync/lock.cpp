#include "sync/lock.hpp"

#include <algorithm>
#include <thread>

#include "base/error.hpp"
#include "base/text.hpp"
#include "sync/nonce.hpp"
#include "sync/turns.hpp"

namespace velmor::sync {

namespace {

// Where the last white-space character of s starts, and its length.
std::optional<std::pair<std::size_t, std::size_t>> last_space(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t begin = end - 1;
    while (begin > 0 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
    if (base::trim(s.substr(begin, end - begin)).empty()) return std::pair{begin, end - begin};
    end = begin;
  }
  return std::nullopt;
}

// A time further ahead of this clock than the freshness bound says nothing
// about the record: it came from a clock that ran ahead (or from garbage),
// and trusting it would keep the folder locked until that date, which only
// its writer could end.
bool believable(std::uint64_t t, std::uint64_t now) { return t != 0 && t - std::min(t, now) <= kLockFreshMs; }

// The record's newest believable time, its own or the store's; 0 when neither is.
std::uint64_t stamp(const LockFile& r, const std::optional<ParsedLock>& p, std::uint64_t now) {
  const std::uint64_t own = p && believable(p->ts, now) ? p->ts : 0;
  const std::uint64_t stored = believable(r.mtime, now) ? r.mtime : 0;
  return std::max(own, stored);
}

bool fresh_at(const LockFile& r, const std::optional<ParsedLock>& p, std::uint64_t now) {
  // A live holder rewrites its record well inside the bound, so a file the
  // store dates older than that is abandoned, whatever time it claims.
  if (r.mtime != 0 && r.mtime < now && now - r.mtime > kLockFreshMs) return false;
  const std::uint64_t s = stamp(r, p, now);
  if (s == 0) return false;
  const std::uint64_t age = s > now ? 0 : now - s;
  return age <= kLockFreshMs;
}

bool own_stale(const std::optional<ParsedLock>& p, std::string_view nonce, std::string_view install_id) {
  return !install_id.empty() && p && p->nonce != nonce && !p->install_id.empty() && p->install_id == install_id;
}

bool carries(const std::optional<ParsedLock>& p, std::string_view nonce) { return p && p->nonce == nonce; }

// Oldest first; within one millisecond the smaller nonce; a record that does
// not parse before every one that does.
bool sorts_before(const LockFile& a, const std::optional<ParsedLock>& pa, const LockFile& b,
                  const std::optional<ParsedLock>& pb) {
  if (pa.has_value() != pb.has_value()) return !pa.has_value();
  if (!pa) return a.text < b.text;
  if (pa->ts != pb->ts) return pa->ts < pb->ts;
  if (pa->nonce != pb->nonce) return pa->nonce < pb->nonce;
  return pa->label < pb->label;
}

std::vector<LockFile> list_or_none(SyncProvider& remote) {
  try {
    return remote.lock_list();
  } catch (const CommandError&) {
    return {};
  }
}

void remove_quietly(SyncProvider& remote, const std::string& name) {
  try {
    remote.lock_remove(name);
  } catch (const CommandError&) {
  }
}

}  // namespace

std::optional<ParsedLock> parse_lock(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r') && line.size() < text.size()) line.remove_suffix(1);
  line = base::trim(line);

  if (line.starts_with("v2\t")) {
    // nonce, time, label, and the install id as the remainder (TABs and all).
    std::vector<std::string_view> piece;
    std::string_view rest = line.substr(3);
    bool more = true;
    while (more && piece.size() < 3) {
      const std::size_t tab = rest.find('\t');
      piece.push_back(rest.substr(0, tab));
      more = tab != std::string_view::npos;
      rest = more ? rest.substr(tab + 1) : std::string_view();
    }
    if (more) piece.push_back(rest);
    if (piece.size() < 2) return std::nullopt;
    auto ts = base::parse_unsigned(piece[1]);
    if (!ts) return std::nullopt;
    piece.resize(4);
    return ParsedLock{std::string(piece[0]), *ts, std::string(piece[2]), std::string(piece[3])};
  }

  if (line.empty()) return std::nullopt;
  auto space = last_space(line);
  std::string_view number = space ? line.substr(space->first + space->second) : line;
  auto ts = base::parse_unsigned(number);
  if (!ts) return std::nullopt;
  std::string label = space ? std::string(base::trim(line.substr(0, space->first))) : std::string();
  return ParsedLock{{}, *ts, std::move(label), {}};
}

std::string lock_record(std::string_view nonce, std::uint64_t ts, std::string_view run_tag,
                        std::string_view install_id) {
  std::string out = "v2\t";
  out.append(nonce).append("\t").append(std::to_string(ts)).append("\t").append(run_tag).append("\t").append(install_id);
  return out;
}

std::string busy_error(const std::vector<LockFile>& locks, std::uint64_t now_ms) {
  std::string name = "name unknown";
  for (const auto& r : locks) {
    auto p = parse_lock(r.text);
    if (!fresh_at(r, p, now_ms)) continue;
    if (p) name = p->label;
    break;
  }
  return "Another device is syncing this folder (" + name + "). Try again in a moment.";
}

void release_my_locks(SyncProvider& remote, const std::vector<LockFile>& locks, std::string_view nonce) {
  for (const auto& r : locks) {
    if (carries(parse_lock(r.text), nonce)) remove_quietly(remote, r.name);
  }
}

// ---------------------------------------------------------------------------

HeldLock::HeldLock(SyncProvider& remote, const Clock& clock, std::string nonce, std::string run_tag,
                   std::string install_id, std::uint64_t written_ms)
    : remote_(remote),
      clock_(clock),
      nonce_(std::move(nonce)),
      run_tag_(std::move(run_tag)),
      install_id_(std::move(install_id)),
      written_ms_(written_ms) {}

void HeldLock::check() {
  TurnLock lock(mu_);  // copy threads check it, and a refresh reads the remote
  refresh_locked();
  if (lost_) throw CommandError(*lost_);
}

void HeldLock::refresh_if_due() {
  std::lock_guard lock(mu_);
  refresh_locked();
}

void HeldLock::refresh_locked() {
  if (lost_) return;
  const std::uint64_t now = clock_.now_ms();
  if (now < written_ms_ + kLockRefreshMs) return;
  std::vector<LockFile> before;
  try {
    before = remote_.lock_list();
  } catch (const CommandError&) {
    return;  // the store did not answer; the next checkpoint tries again
  }
  bool mine = false;
  for (const auto& r : before) mine = mine || carries(parse_lock(r.text), nonce_);
  if (!mine) {
    // A folder store keeps one record: a late writer replaced ours. Writing
    // ours again now would overwrite theirs.
    lost_ = busy_error(before, now);
    return;
  }
  const std::string text = lock_record(nonce_, now, run_tag_, install_id_);
  try {
    remote_.lock_write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  } catch (const CommandError&) {
    return;  // the older record still stands; tried again at the next checkpoint
  }
  // On a store of several records the new one is in place before the old one
  // goes, so the folder is never without a visible record of this run.
  std::vector<LockFile> after = list_or_none(remote_);
  bool current = false;
  for (const auto& r : after) {
    auto p = parse_lock(r.text);
    current = current || (carries(p, nonce_) && p->ts == now);
  }
  if (!current) {
    lost_ = busy_error(after, now);
    return;
  }
  for (const auto& r : after) {
    auto p = parse_lock(r.text);
    if (carries(p, nonce_) && p->ts < now) remove_quietly(remote_, r.name);
  }
  written_ms_ = now;
}

// ---------------------------------------------------------------------------

std::pair<SyncReport, LockOutcome> with_remote_lock(SyncProvider& remote, std::string_view install_id,
                                                    std::string_view run_tag,
                                                    const std::function<SyncReport(HeldLock&)>& work,
                                                    const Clock& clock, const std::function<void()>& while_settling) {
  const std::string nonce = lock_nonce();

  // First listing: clear this installation's leftovers, and give way at once
  // to a fresh record of anyone else. A listing that fails ends the attempt
  // before it writes: on a store that keeps one record, its own would
  // replace a fresh one it could not see, and the second listing would
  // find it alone.
  std::vector<LockFile> first = remote.lock_list();
  std::vector<LockFile> others;
  {
    const std::uint64_t now = clock.now_ms();
    for (const auto& r : first) {
      auto p = parse_lock(r.text);
      if (own_stale(p, nonce, install_id)) {
        remove_quietly(remote, r.name);
        continue;
      }
      others.push_back(r);
    }
    for (const auto& r : others) {
      auto p = parse_lock(r.text);
      if (fresh_at(r, p, now) && !carries(p, nonce)) throw CommandError(busy_error(others, now));
    }
  }

  const std::uint64_t written = clock.now_ms();
  const std::string text = lock_record(nonce, written, run_tag, install_id);
  remote.lock_write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));

  // The wait is the other devices' chance to show a record of their own;
  // it is never shortened, and work of this device's alone fills it.
  if (while_settling) while_settling();
  const std::uint64_t spent = clock.now_ms() > written ? clock.now_ms() - written : 0;
  if (spent < static_cast<std::uint64_t>(kLockSettle.count())) {
    clock.sleep(kLockSettle - std::chrono::milliseconds(spent));
  }

  std::vector<LockFile> second = list_or_none(remote);
  LockOutcome outcome{second.size()};
  {
    const std::uint64_t now = clock.now_ms();
    const LockFile* winner = nullptr;
    std::optional<ParsedLock> winner_parsed;
    for (const auto& r : second) {
      auto p = parse_lock(r.text);
      if (!fresh_at(r, p, now) || own_stale(p, nonce, install_id)) continue;
      if (!winner || sorts_before(r, p, *winner, winner_parsed)) {
        winner = &r;
        winner_parsed = p;
      }
    }
    if (!winner || !carries(winner_parsed, nonce)) {
      release_my_locks(remote, second, nonce);
      std::vector<LockFile> named;
      for (const auto& r : second) {
        auto p = parse_lock(r.text);
        if (!own_stale(p, nonce, install_id) && !carries(p, nonce)) named.push_back(r);
      }
      throw CommandError(busy_error(named, now));
    }
    for (const auto& r : second) {
      auto p = parse_lock(r.text);
      if (carries(p, nonce)) continue;
      if (!fresh_at(r, p, now) || own_stale(p, nonce, install_id)) remove_quietly(remote, r.name);
    }
  }

  HeldLock held(remote, clock, nonce, std::string(run_tag), std::string(install_id), written);
  std::jthread keeper;
  if (clock.wait) {
    keeper = std::jthread([&held, &clock](std::stop_token stop) {
      while (!stop.stop_requested()) {
        clock.wait(stop, std::chrono::milliseconds(kLockRefreshMs / 3));
        if (stop.stop_requested()) break;
        held.refresh_if_due();
      }
    });
  }
  auto release = [&] {
    if (keeper.joinable()) {
      keeper.request_stop();
      keeper.join();
    }
    release_my_locks(remote, list_or_none(remote), nonce);
  };
  SyncReport report;
  try {
    report = work(held);
  } catch (...) {
    release();
    throw;
  }
  release();
  return {std::move(report), outcome};
}

}  // namespace velmor::sync
