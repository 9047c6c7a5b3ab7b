#pragma once
// Side-by-side runs for the vault benchmarks: each of our runs is paired with
// the system tool that does the same work, and the program ends by printing
// our time divided by the tool's, beside the goal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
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

// Records each benchmark's real time per iteration while printing as usual;
// with repetitions, the median of them.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times[name] = r.GetAdjustedRealTime();
        medians.insert(name);
      } else if (r.run_type == Run::RT_Iteration && !medians.contains(name)) {
        times[name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::set<std::string> medians;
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
    char line[256];
    std::snprintf(line, sizeof line, "ratio %-24s / %-12s = %5.2f  (goal <= %.1f: %s)\n", p.ours.c_str(),
                  p.tool.c_str(), ratio, p.goal, ratio <= p.goal ? "met" : "missed");
    std::cout << line << std::flush;  // the reporter writes to std::cout too
  }
  return 0;
}

}  // namespace velmor::bench
