#pragma once
// The scenarios the simulator plays: random ones drawn whole from a seed,
// a small fixed one for faults at every call, and named ones for the cases
// that must always be tried.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/sim/world.hpp"

namespace velmor::sim {

struct Outcome {
  bool passed = true;
  std::string trace;
  std::vector<std::string> violations;
  std::uint64_t target_calls = 0;  // calls of the faulted run when it ran fault-free
};

// A random scenario: devices, steps, faults and answers all from the seed;
// the remote's kind too, unless `drive` says it (a seed kept for a fault of
// the hub folder stays on one). A `simple` one draws no user's acts during
// runs, no fault aimed at a kind of call and no hash cache: a seed then
// plays what it played before those were drawn.
// With `real_drive`, a drive-shaped remote is the fake Google server,
// reached through the real Drive provider.
Outcome random_scenario(std::uint64_t seed, const std::filesystem::path& root, Stats& stats,
                        std::optional<bool> drive = std::nullopt, bool simple = false, bool real_drive = false);

// Two devices, a dozen files, one conflict, one deletion, one hold; the run
// that carries them all gets `fault` (none: counts its calls).
Outcome small_scenario(std::uint64_t seed, const Fault& fault, const std::filesystem::path& root, Stats& stats);

// The same scenario split at its faulted run: `small_setup` plays what comes
// before it, `small_finish` that run with `fault` and the rest.
std::unique_ptr<World> small_setup(std::uint64_t seed, const std::filesystem::path& root, Stats& stats);
Outcome small_finish(World& w, const Fault& fault);

struct Named {
  std::string name;
  std::function<void(World&)> play;
};
const std::vector<Named>& named_scenarios();
// With `real_drive`, a scenario's drive-shaped remote is the fake Google
// server, reached through the real Drive provider.
Outcome named_scenario(const Named& scenario, std::uint64_t seed, const std::filesystem::path& root, Stats& stats,
                       bool real_drive = false);

}  // namespace velmor::sim
