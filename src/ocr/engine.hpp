#pragma once
// Tesseract engines, kept ready. Starting one reads its language data (a
// good part of a second with Thai beside English), and one engine reads one
// picture at a time: each running recognition takes an engine of its own,
// and a finished one waits here for the next instead of being thrown away.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ocr/picture.hpp"

namespace tesseract {
class TessBaseAPI;
}

namespace velmor::ocr {

class EnginePool {
 public:
  // `datapath` is the folder holding the ".traineddata" files; empty leaves
  // the choice to Tesseract (TESSDATA_PREFIX, else its installed data).
  explicit EnginePool(std::string datapath = {});
  ~EnginePool();
  EnginePool(const EnginePool&) = delete;
  EnginePool& operator=(const EnginePool&) = delete;

  // "eng+tha" when the Thai data is there beside the English, else "eng".
  // Throws CommandError when no engine starts with the English data; a later
  // call tries again, so data installed meanwhile is found.
  std::string languages();

  // The picture's text lines, each without its line break, empty ones
  // dropped, joined with "\n". Throws CommandError under the recognition
  // prefix. Safe to call from several threads at once.
  std::string recognize(ByteView picture);

  std::size_t idle_engines();
  std::size_t engines_started();

 private:
  using Engine = std::unique_ptr<tesseract::TessBaseAPI>;
  Engine start(const std::string& languages);
  Engine take();
  void give_back(Engine engine);

  const std::string datapath_;
  std::mutex languages_mu_;  // held while the first engine starts, so it starts once
  std::optional<std::string> languages_;
  std::mutex mu_;
  std::vector<Engine> idle_;
  std::size_t started_ = 0;
};

}  // namespace velmor::ocr
