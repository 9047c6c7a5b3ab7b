#include "ocr/engine.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <mutex>

#include "base/error.hpp"
#include "base/glib.hpp"

namespace velmor::ocr {

namespace {

// Engines kept waiting beyond this many are ended: each holds its language
// models in memory, and pictures seldom come more than two at a time.
constexpr std::size_t kMaxIdle = 2;

struct PixDeleter {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

struct TextDeleter {
  void operator()(char* p) const { delete[] p; }
};

// A BMP through the desktop's own BMP reader, for the kinds Leptonica
// refuses (bit-field and run-length ones: what most programs write for a
// 32-bit or 8-bit picture). Transparent parts become white paper.
PixPtr bmp_through_pixbuf(ByteView bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", nullptr);
  if (!loader) return nullptr;
  base::GObjectPtr<GdkPixbufLoader> owned(loader);
  const bool read = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
  if (!gdk_pixbuf_loader_close(loader, nullptr) || !read) return nullptr;
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pb || gdk_pixbuf_get_bits_per_sample(pb) != 8) return nullptr;
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  const int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const guchar* pixels = gdk_pixbuf_read_pixels(pb);
  PixPtr pix(pixCreate(w, h, 32));
  if (!pix) return nullptr;
  l_uint32* data = pixGetData(pix.get());
  const l_int32 wpl = pixGetWpl(pix.get());
  for (int y = 0; y < h; ++y) {
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < w; ++x) {
      const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      const unsigned a = alpha ? p[3] : 255;
      auto on_white = [a](unsigned v) { return static_cast<l_int32>((v * a + 255 * (255 - a)) / 255); };
      l_uint32 value = 0;
      composeRGBPixel(on_white(p[0]), on_white(p[1]), on_white(p[2]), &value);
      data[static_cast<std::ptrdiff_t>(y) * wpl + x] = value;
    }
  }
  return pix;
}

PixPtr decode(ByteView picture) {
  PixPtr pix(pixReadMem(picture.data(), picture.size()));
  if (!pix && picture_kind(picture) == PictureKind::Bmp) pix = bmp_through_pixbuf(picture);
  return pix;
}

// Tesseract ends each line with "\n" and each paragraph with one more.
std::string joined_lines(const char* text) {
  std::string out;
  std::string_view rest = text ? text : "";
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace

EnginePool::EnginePool(std::string datapath) : datapath_(std::move(datapath)) { quiet_leptonica(); }

EnginePool::~EnginePool() = default;

EnginePool::Engine EnginePool::start(const std::string& languages) {
  // Tesseract's progress notes ("Estimating resolution as …") go nowhere:
  // the core keeps no log, and failures reach the page as messages. The
  // setting is one for the whole process, written once before any engine
  // starts, since engines starting on two threads would both write it.
  static std::once_flag quiet;
  std::call_once(quiet, [] { tesseract::TessBaseAPI().SetVariable("debug_file", "/dev/null"); });
  auto engine = std::make_unique<tesseract::TessBaseAPI>();
  if (engine->Init(datapath_.empty() ? nullptr : datapath_.c_str(), languages.c_str(), tesseract::OEM_DEFAULT) != 0) {
    return nullptr;
  }
  std::lock_guard lock(mu_);
  ++started_;
  return engine;
}

std::string EnginePool::languages() {
  std::lock_guard lock(languages_mu_);
  if (languages_) return *languages_;
  // Tesseract starts without a missing second language but never without
  // the first, so one start asks for both and learns what is there.
  Engine first = start("eng+tha");
  if (!first) throw CommandError("Text recognition needs Tesseract's English language data, which is not installed");
  std::vector<std::string> loaded;
  first->GetLoadedLanguagesAsVector(&loaded);
  const bool thai = std::find(loaded.begin(), loaded.end(), "tha") != loaded.end();
  languages_ = thai ? "eng+tha" : "eng";
  // It is the engine every recognition wants: the first picture takes it.
  give_back(std::move(first));
  return *languages_;
}

EnginePool::Engine EnginePool::take() {
  const std::string langs = languages();
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      Engine engine = std::move(idle_.back());
      idle_.pop_back();
      return engine;
    }
  }
  Engine engine = start(langs);
  if (!engine) throw CommandError(unreadable("Tesseract did not start with the language data " + langs));
  return engine;
}

void EnginePool::give_back(Engine engine) {
  // Forgets the last picture and its results; the language models stay.
  engine->Clear();
  std::lock_guard lock(mu_);
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(engine));
}

std::string EnginePool::recognize(ByteView picture) {
  check_claimed_size(picture);
  PixPtr pix = decode(picture);
  if (!pix) throw CommandError(unreadable("the picture's data is damaged or of a kind that cannot be read"));

  // Tesseract spreads each line over a few threads of its own. With several
  // pictures at once, or a busy machine, fixed teams outnumber the cores and
  // spin against each other (a page then takes many times longer); letting
  // the runtime size each team by the load keeps one page as fast as alone.
  omp_set_dynamic(1);
  Engine engine = take();
  std::string text;
  bool ok = false;
  try {
    engine->SetImage(pix.get());
    if (engine->Recognize(nullptr) == 0) {
      std::unique_ptr<char[], TextDeleter> utf8(engine->GetUTF8Text());
      text = joined_lines(utf8.get());
      ok = true;
    }
  } catch (const std::exception& e) {
    // An engine that failed part-way (out of memory, most likely) is not
    // trusted with another picture: it ends here instead of going back.
    throw CommandError(std::string("OCR stopped unexpectedly: ") + e.what());
  }
  give_back(std::move(engine));
  if (!ok) throw CommandError(unreadable("the recognition failed"));
  return text;
}

std::size_t EnginePool::idle_engines() {
  std::lock_guard lock(mu_);
  return idle_.size();
}

std::size_t EnginePool::engines_started() {
  std::lock_guard lock(mu_);
  return started_;
}

}  // namespace velmor::ocr
