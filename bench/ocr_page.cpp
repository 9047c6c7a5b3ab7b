// Reading a page of text through the recognition command, for
// bench/ocr_compare.sh, which runs Tesseract's own command line beside it.
//
//   ocr_page [benchmark flags] --page=PAGE   a warm engine reading PAGE, repeatedly
//   ocr_page once PAGE                       one process's first read (its engine
//                                            starts) and second read (the engine
//                                            kept): "cold=S warm=S"
//   ocr_page together PAGE N                 N reads of PAGE at once from a fresh
//                                            process: "seconds=S"
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ocr/commands.hpp"
#include "ocr/engine.hpp"

using namespace velmor;

namespace {

std::string g_page;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_WarmPage(benchmark::State& state) {
  ocr::EnginePool pool;
  ocr::read_picture_file(pool, g_page);
  for (auto _ : state) benchmark::DoNotOptimize(ocr::read_picture_file(pool, g_page));
}
BENCHMARK(BM_WarmPage)->Unit(benchmark::kMillisecond)->Iterations(3);

int once(const std::string& page) {
  ocr::EnginePool pool;
  auto t0 = std::chrono::steady_clock::now();
  const std::size_t chars = ocr::read_picture_file(pool, page).size();
  const double cold = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  ocr::read_picture_file(pool, page);
  std::printf("cold=%.3f warm=%.3f chars=%zu\n", cold, seconds_since(t0), chars);
  return 0;
}

int together(const std::string& page, int n) {
  ocr::EnginePool pool;
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back([&] { ocr::read_picture_file(pool, page); });
  for (auto& t : threads) t.join();
  std::printf("seconds=%.3f\n", seconds_since(t0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 3 && std::strcmp(argv[1], "once") == 0) return once(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "together") == 0) return together(argv[2], std::stoi(argv[3]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--page=", 7) == 0) {
      g_page = argv[i] + 7;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (g_page.empty()) {
    std::fprintf(stderr, "usage: ocr_page --page=PAGE [benchmark flags] | once PAGE | together PAGE N\n");
    return 2;
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
