#pragma once
// Helpers shared by the sync tests.
#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_helpers.hpp"
#include "sync/local_provider.hpp"
#include "sync/provider.hpp"

namespace velmor::testing {

inline std::string text(const sync::Bytes& b) { return std::string(b.begin(), b.end()); }

inline sync::Bytes bytes(std::string_view s) { return sync::Bytes(s.begin(), s.end()); }

inline std::vector<std::string> listed_paths(const std::vector<sync::FileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  std::sort(out.begin(), out.end());
  return out;
}

// A folder whose every operation can be watched, delayed or failed first.
struct WatchedFolder : sync::LocalFolderProvider {
  using LocalFolderProvider::LocalFolderProvider;
  // Called before each operation with its name and path; throws to fail it.
  std::function<void(std::string_view op, const std::string& rel)> hook;
  std::atomic<int> reads{0};
  int lists = 0;

  void before(std::string_view op, const std::string& rel = {}) {
    if (hook) hook(op, rel);
  }
  std::vector<sync::FileEntry> list() override {
    ++lists;
    before("list");
    return LocalFolderProvider::list();
  }
  sync::Bytes read(const std::string& rel) override {
    ++reads;
    before("read", rel);
    return LocalFolderProvider::read(rel);
  }
  std::optional<sync::Bytes> read_opt(const std::string& rel) override {
    before("read_opt", rel);
    return LocalFolderProvider::read_opt(rel);
  }
  void write(const std::string& rel, std::span<const std::uint8_t> b) override {
    before("write", rel);
    LocalFolderProvider::write(rel, b);
  }
  // A copy's staged write is its write, as far as a hook can tell.
  std::unique_ptr<StagedWrite> stage_write(const std::string& rel, std::span<const std::uint8_t> b) override {
    before("write", rel);
    return LocalFolderProvider::stage_write(rel, b);
  }
  void remove(const std::string& rel) override {
    before("remove", rel);
    LocalFolderProvider::remove(rel);
  }
  bool write_new(const std::string& rel, std::span<const std::uint8_t> b) override {
    before("write_new", rel);
    return LocalFolderProvider::write_new(rel, b);
  }
};

}  // namespace velmor::testing
