#pragma once
// A sync pair for run tests: two real folders, the remote one dressed as a
// store that can report a change cursor, an unchanged-remote hint and an
// identity, and that fails chosen operations; a fake clock; the pair's state
// files in a folder of their own.
#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_helpers.hpp"
#include "support/test_app.hpp"
#include "sync/fake_store.hpp"
#include "sync/hash.hpp"
#include "sync/run.hpp"
#include "sync/sync_test_util.hpp"

namespace velmor::testing {

inline constexpr std::uint64_t kRunNow = 1714000000000;
inline const std::string kRunTag = "Dev 1714000000";

// The hub folder as a store with a cursor, a hint and an identity.
struct FakeHub : WatchedFolder {
  using WatchedFolder::WatchedFolder;

  // none: no hint; "cursor": the hint is true exactly when the stored cursor
  // is the current one.
  enum class Hint { None, True, False, Cursor } hint = Hint::None;
  std::optional<std::string> cursor;        // what change_cursor_now answers
  std::vector<std::string> stored_cursors;  // what the runs stored
  std::optional<std::string> identity;
  int lock_writes = 0;

  std::optional<bool> remote_unchanged_hint() override {
    switch (hint) {
      case Hint::None:
        return std::nullopt;
      case Hint::True:
        return true;
      case Hint::False:
        return false;
      case Hint::Cursor:
        return !stored_cursors.empty() && stored_cursors.back() == cursor;
    }
    return std::nullopt;
  }
  std::optional<std::string> change_cursor_now() override { return cursor; }
  void store_change_cursor(const std::string& c) override { stored_cursors.push_back(c); }
  std::optional<std::string> hub_identity() override { return identity; }
  void lock_write(std::span<const std::uint8_t> record) override {
    ++lock_writes;
    before("lock_write");
    LocalFolderProvider::lock_write(record);
  }
};

// Times in a line replaced by "#", so lines compare whole.
inline std::string masked(const std::string& line) {
  static const std::regex times(R"((took=)\d+(ms)|( list=| lock=| exec=)\d+|^\d+(?= ))");
  return std::regex_replace(line, times, "$1$3#$2");
}

struct RunRig {
  TempDir dir;
  FakeClock fake{kRunNow};
  sync::Clock clock = fake.clock();
  std::filesystem::path local_root = dir / "local";
  std::filesystem::path hub_root = dir / "hub";
  std::filesystem::path state = dir / "state";
  std::filesystem::path base = state / "base.json";
  sync::LocalFolderProvider local{local_root, real_ops()};
  FakeHub remote{hub_root, real_ops()};
  std::vector<std::string> lines;
  std::set<std::string> held;
  sync::SyncOptions options;
  std::string key = "/hub";
  const base::FileOps* ops = nullptr;  // the state files' calls; none: the real ones

  RunRig() {
    std::filesystem::create_directories(local_root);
    std::filesystem::create_directories(hub_root);
    std::filesystem::create_directories(state);
  }

  void put_local(const std::string& rel, std::string_view content) { write_file(local_root / rel, content); }
  void put_hub(const std::string& rel, std::string_view content) { write_file(hub_root / rel, content); }
  void put_both(const std::string& rel, std::string_view content) {
    put_local(rel, content);
    put_hub(rel, content);
  }
  static void write_file(const std::filesystem::path& p, std::string_view content) {
    std::filesystem::create_directories(p.parent_path());
    velmor::testing::put(p, std::string(content));
  }
  std::optional<std::string> local_text(const std::string& rel) { return read_opt(local_root / rel); }
  std::optional<std::string> hub_text(const std::string& rel) { return read_opt(hub_root / rel); }
  static std::optional<std::string> read_opt(const std::filesystem::path& p) {
    if (!std::filesystem::exists(p)) return std::nullopt;
    return velmor::testing::slurp(p);
  }

  sync::RunOutcome run() {
    sync::SyncContext ctx;
    ctx.base_path = base;
    ctx.install_id = "install-1";
    ctx.remote_key = key;
    ctx.ops = ops;
    ctx.diag = [this](const std::string& l) { lines.push_back(l); };
    sync::SyncOptions opt = options;
    opt.clock = &clock;
    opt.hold = [this](const std::string& p) { return held.contains(p); };
    return sync::sync_at(ctx, local, remote, kRunTag, opt);
  }
  std::vector<std::string> masked_lines() const {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(masked(l));
    return out;
  }
  std::filesystem::path journal() const { return sync::journal_path(base); }
  std::filesystem::path hub_file() const { return sync::hub_path(base); }
};

}  // namespace velmor::testing
