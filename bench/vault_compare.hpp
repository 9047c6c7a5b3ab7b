#pragma once
// Side-by-side runs for the vault benchmarks: each of our runs is paired with
// the system tool that does the same work, and the program ends by printing
// our time divided by the tool's, beside the goal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmor::bench {

// Runs a shell command to its end, its output read and dropped as it comes,
// so the pipe's consumer costs what a reader of the output would.
inline void run_shell(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) std::abort();
  char buf[1 << 16];
  while (std::fread(buf, 1, sizeof buf, p) > 0) {
  }
  if (::pclose(p) != 0) std::abort();
}

// Records each benchmark's real time per iteration while printing as usual.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration) times[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

struct Pairing {
  std::string ours;
  std::string tool;
  double goal;  // the ratio not to exceed
};

// Runs the benchmarks, then prints "ours / tool" for every pair that ran.
inline int run_and_compare(int argc, char** argv, const std::vector<Pairing>& pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const Pairing& p : pairs) {
    auto ours = reporter.times.find(p.ours), tool = reporter.times.find(p.tool);
    if (ours == reporter.times.end() || tool == reporter.times.end() || tool->second <= 0) continue;
    const double ratio = ours->second / tool->second;
    std::printf("ratio %-32s / %-24s = %5.2f  (goal <= %.1f: %s)\n", p.ours.c_str(), p.tool.c_str(), ratio, p.goal,
                ratio <= p.goal ? "met" : "missed");
  }
  return 0;
}

}  // namespace velmor::bench
