#pragma once
// A generated knowledge base for the benchmarks: notes with front matter and
// plain prose, spread over folders, made once and kept between runs. The
// folder comes from VELMOR_BENCH_CORPUS, else a fixed place under /tmp.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>


namespace velmor::bench {

struct Corpus {
  std::filesystem::path root;
  std::size_t notes = 0;
  std::uint64_t bytes = 0;
};

// The word that some lines of some notes hold, for the search benchmarks.
inline constexpr const char* kNeedle = "lighthouse";

// The corpus's size: VELMOR_BENCH_NOTES notes of VELMOR_BENCH_NOTE_BYTES
// each, else 10,000 of 50 KiB.
inline std::size_t env_size(const char* name, std::size_t otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : otherwise;
}
inline std::size_t default_notes() { return env_size("VELMOR_BENCH_NOTES", 10000); }
inline std::size_t default_note_bytes() { return env_size("VELMOR_BENCH_NOTE_BYTES", 50 * 1024); }

// The corpus's folder, made first when it is not complete there.
inline std::filesystem::path corpus_root(std::size_t notes = default_notes(),
                                         std::size_t note_bytes = default_note_bytes()) {
  const char* env = std::getenv("VELMOR_BENCH_CORPUS");
  const std::filesystem::path root = env && *env ? env : "/tmp/velmor-bench-corpus";
  const std::filesystem::path done = root / (".complete-" + std::to_string(notes) + "-" + std::to_string(note_bytes));
  static const char* words[] = {"river", "plan", "garden", "meeting", "draft", "budget", "travel", "paper",
                                "window", "signal", "market", "letter", "summer", "engine", "forest", "coffee",
                                "Review", "Notes", "owner", "follow-up", "idea", "weekly", "table", "Échéance"};
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::size_t> word(0, std::size(words) - 1);
  std::uniform_int_distribution<int> len(6, 16);
  std::uniform_int_distribution<int> chance(0, 999);
  if (!std::filesystem::exists(done)) {
    std::filesystem::remove_all(root);
    for (std::size_t i = 0; i < notes; ++i) {
      std::string text = "---\nid: 01HX5Z8K3M9Q2W4E6R8T" + std::to_string(100000 + i) +
                         "\nschema: 2\ntitle: \"Note " + std::to_string(i) + " " + words[word(rng)] +
                         "\"\ntags: [" + words[word(rng)] + ", " + words[word(rng)] +
                         "]\ntype: personal\ncreated: \"2024-05-01T09:30:00+07:00\"\n"
                         "updated: \"2024-05-02T10:00:00+07:00\"\nstatus: curated\n---\n";
      while (text.size() < note_bytes) {
        int n = len(rng);
        for (int w = 0; w < n; ++w) {
          if (w) text += ' ';
          text += chance(rng) == 0 ? kNeedle : words[word(rng)];
        }
        text += ".\n";
      }
      auto dir = root / ("folder-" + std::to_string(i % 100));
      std::filesystem::create_directories(dir);
      std::ofstream(dir / ("note-" + std::to_string(i) + ".md"), std::ios::binary) << text;
    }
    std::ofstream(done) << "";
  }
  return root;
}

inline Corpus corpus(std::size_t notes = default_notes(), std::size_t note_bytes = default_note_bytes()) {
  Corpus c;
  c.root = corpus_root(notes, note_bytes);
  c.notes = notes;
  for (const auto& e : std::filesystem::recursive_directory_iterator(c.root)) {
    if (e.is_regular_file() && e.path().extension() == ".md") c.bytes += e.file_size();
  }
  return c;
}

}  // namespace velmor::bench
