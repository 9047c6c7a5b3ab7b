#pragma once
// A fake Google Drive holding the synced folder "velmor/kb", and a provider
// on it that waits between attempts on a clock that only writes the waits
// down.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drive/folders.hpp"
#include "drive/provider.hpp"
#include "support/fake_google/fake_google.hpp"
#include "sync/clock.hpp"

namespace velmor::testing {

// Ample for a loaded machine, short enough that a test gone wrong ends.
inline constexpr drive::HttpLimits kTestLimits{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)};
// For the tests of the stall bound itself, and a hold well past it.
inline constexpr drive::HttpLimits kQuickLimits{std::chrono::milliseconds(200), std::chrono::milliseconds(200)};
inline constexpr std::chrono::milliseconds kPastPatience{700};

class WaitLog {
 public:
  WaitLog() {
    clock_.now_ms = [] { return std::uint64_t{1714000000000}; };
    clock_.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mu_);
      waits_.push_back(static_cast<int>(d.count()));
    };
  }
  const sync::Clock& clock() const { return clock_; }
  std::vector<int> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<int> waits_;
  sync::Clock clock_;
};

struct DriveRig {
  fake::FakeGoogle google;
  std::string kb = google.folder_path("velmor/kb");
  WaitLog waits;
  drive::Session session = drive::Session::make(google.endpoints(), fake::kToken, kTestLimits, waits.clock());

  DriveRig() { google.clear_requests(); }

  std::unique_ptr<drive::DriveProvider> provider(std::optional<std::filesystem::path> cursor = std::nullopt) {
    return std::make_unique<drive::DriveProvider>(session, kb, std::move(cursor), base::FileOps::real());
  }

  // "METHOD target" of every request since the last clear.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : google.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

inline fake::FileSeed dated(std::uint64_t ms) {
  fake::FileSeed seed;
  seed.modified_ms = ms;
  return seed;
}

inline fake::FileSeed google_document() {
  fake::FileSeed seed;
  seed.mime_type = "application/vnd.google-apps.document";
  return seed;
}

inline std::span<const std::uint8_t> as_span(const std::string& s) {
  return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

}  // namespace velmor::testing
