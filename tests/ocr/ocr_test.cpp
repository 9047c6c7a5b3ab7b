// Text recognition against the real engine: pictures drawn by ImageMagick at
// 300 dpi in every kind the page may send, read back through the commands,
// and the gates in front of the engine (kind, size, claimed size).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "ocr/commands.hpp"
#include "ocr/engine.hpp"
#include "ocr/picture.hpp"
#include "support/test_app.hpp"

namespace velmor::ocr {
namespace {

namespace fs = std::filesystem;
using velmor::testing::TempDir;
using velmor::testing::TestApp;
using velmor::testing::TestExecutor;

constexpr const char* kPrefix = "Tesseract could not read the image: ";
constexpr const char* kText = "Velmor reads pictures\nInvoice 4217 was paid";
constexpr const char* kLatinFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kThaiFont = "/usr/share/fonts/truetype/tlwg/Loma.ttf";

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The pictures every test reads, drawn once for the whole suite.
class Pictures {
 public:
  Pictures() {
    draw("text", kLatinFont, 14, "Velmor reads pictures\\nInvoice 4217 was paid");
    draw("thai", kThaiFont, 18, "สวัสดีชาวโลก", {"png"});
    run("convert -size 600x300 xc:white " + quoted(dir_ / "blank.png"));
  }
  fs::path operator()(const std::string& name) const { return dir_.path() / name; }

 private:
  static std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }
  static void run(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
  }
  void draw(const std::string& stem, const char* font, int points, const std::string& text,
            std::vector<std::string> kinds = {"png", "jpg", "gif", "webp", "bmp"}) {
    for (const auto& kind : kinds) {
      run("convert -density 300 -units PixelsPerInch -background white -fill black -font " + std::string(font) +
          " -pointsize " + std::to_string(points) + " label:'" + text + "' -bordercolor white -border 40 " +
          quoted(dir_ / (stem + "." + kind)));
    }
  }
  TempDir dir_;
};

const Pictures& pictures() {
  static const Pictures p;
  return p;
}

// One table and app for every command test; the engines it keeps warm are
// shared the way the running program shares them.
struct Rig {
  TempDir home;
  TestApp app{AppPaths{.identifier = "test", .cache_dir = home / "cache"}};
  TestExecutor exec;
  CommandTable table;
  Rig() {
    fs::create_directories(home / "cache");
    register_commands(table);
  }
  Answer call(std::string_view name, Payload p) { return testing::call(table, app, exec, name, std::move(p)); }
  Answer file(const fs::path& path) { return call("ocr_image", Payload::json({{"path", path.string()}})); }
  Answer data(Bytes b) { return call("ocr_image_data", Payload::bytes(std::move(b))); }
};

Rig& rig() {
  static Rig r;
  return r;
}

Json text_of(const Answer& a) { return a.ok ? Json::parse(a.text) : Json("failed: " + a.text); }

TEST(OcrRecognition, EveryKindReadsBackFromItsFileAndFromItsBytes) {
  for (const std::string kind : {"png", "jpg", "gif", "webp", "bmp"}) {
    SCOPED_TRACE(kind);
    const fs::path p = pictures()("text." + kind);
    EXPECT_EQ(text_of(rig().file(p)), kText);
    EXPECT_EQ(text_of(rig().data(read_bytes(p))), kText);
  }
  // Pictures sent as bytes are decoded where they lie: nothing is written.
  EXPECT_TRUE(fs::is_empty(rig().home / "cache"));
}

TEST(OcrRecognition, ReadsThaiBesideEnglish) {
  const Answer a = rig().file(pictures()("thai.png"));
  ASSERT_TRUE(a.ok) << a.text;
  std::string text = Json::parse(a.text).get<std::string>();
  // The engine may set spaces between Thai letters; the letters are the test.
  std::erase(text, ' ');
  EXPECT_EQ(text, "สวัสดีชาวโลก");
}

TEST(OcrRecognition, APictureWithoutTextAnswersEmpty) {
  EXPECT_EQ(text_of(rig().file(pictures()("blank.png"))), "");
  EXPECT_EQ(text_of(rig().data(read_bytes(pictures()("blank.png")))), "");
}

TEST(OcrRecognition, SeveralAtOnceEachReadTheirOwnPicture) {
  // One engine per running recognition: engines shared between threads
  // would mix pictures or crash.
  const Bytes text = read_bytes(pictures()("text.png"));
  const Bytes blank = read_bytes(pictures()("blank.png"));
  EnginePool pool;
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { got[i] = pool.recognize(i % 2 ? blank : text); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(got, (std::vector<std::string>{kText, "", kText, ""}));
  // Finished engines wait for the next picture, a few of them at most.
  EXPECT_GE(pool.idle_engines(), 1u);
  EXPECT_LE(pool.idle_engines(), 2u);
  const std::size_t started = pool.engines_started();
  EXPECT_EQ(pool.recognize(text), kText);
  EXPECT_EQ(pool.engines_started(), started);
}

TEST(OcrCommands, GatesBeforeTheEngine) {
  // A PNG signature padded to the size: past the gates, refused by the decoder.
  Bytes at_limit(kMaxPictureBytes, 0);
  std::copy_n("\x89PNG", 4, at_limit.begin());
  Bytes over = at_limit;
  over.push_back(0);
  struct Case {
    const char* name;
    Payload payload;
    std::string message;  // whole, or the start when it ends with ": "
  };
  const Case cases[] = {
      {"a JSON body", Payload::json({{"data", Json::array({1, 2})}}), "Expected the picture's bytes"},
      {"one byte over 25 MiB", Payload::bytes(over), "This picture is too large to read (over 25 MB)"},
      {"exactly 25 MiB", Payload::bytes(at_limit), kPrefix},
      {"no body", Payload::bytes({}), "This picture's format can't be read"},
      {"a text file", Payload::bytes(bytes_of("hello, world")), "This picture's format can't be read"},
      {"BM alone reaches the engine", Payload::bytes(bytes_of("BM")), kPrefix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = rig().call("ocr_image_data", c.payload);
    ASSERT_FALSE(a.ok);
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(a.text.starts_with(c.message)) << a.text;
    } else {
      EXPECT_EQ(a.text, c.message);
    }
  }
}

TEST(OcrCommands, FilesThatAreNotThereAreNotFound) {
  TempDir dir;
  fs::create_directories(dir / "folder.png");
  for (const std::string path : {(dir / "gone.png").string(), (dir / "folder.png").string(), std::string("text.png"),
                                 std::string()}) {
    SCOPED_TRACE(path);
    const Answer a = rig().call("ocr_image", Payload::json({{"path", path}}));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Image not found: " + path);
  }
  // A file that is there but holds no picture is the engine's to refuse.
  std::ofstream(dir / "note.png") << "not a picture";
  const Answer a = rig().file(dir / "note.png");
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.text.starts_with(kPrefix)) << a.text;
}

TEST(OcrPicture, KindByTheFirstBytes) {
  struct Case {
    std::string bytes;
    std::optional<PictureKind> kind;
  };
  const Case cases[] = {
      {"\x89PNG", PictureKind::Png},
      {std::string("\xFF\xD8\xFF", 3), PictureKind::Jpeg},
      {"GIF8", PictureKind::Gif},
      {"RIFF\x10\0\0\0WEBP", std::nullopt},  // 11 bytes: too short to be WebP, and not BM
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), PictureKind::WebP},
      {"BM", PictureKind::Bmp},
      // A first byte that starts a signature decides alone.
      {"\x89PNx", std::nullopt},
      {"\x89", std::nullopt},
      {"GIF9BM", std::nullopt},
      {"G", std::nullopt},
      {"RIFFxxxxAVI BM", std::nullopt},
      {std::string("\xFF\xD8", 2), std::nullopt},
      {"B", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(picture_kind(bytes_of(c.bytes)), c.kind);
  }
}

// A small real picture of the kind with the size in its header replaced.
Bytes claiming(const std::string& kind, std::uint32_t w, std::uint32_t h) {
  TempDir dir;
  const fs::path p = dir / ("small." + kind);
  const std::string type = kind == "bmp" ? "BMP3:" : "";
  if (std::system(("convert -size 16x16 xc:white " + type + "'" + p.string() + "'").c_str()) != 0) return {};
  Bytes b = read_bytes(p);
  auto be16 = [&](std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
  };
  auto le16 = [&](std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  if (kind == "png") {  // IHDR's sides, and its checksum again
    be16(16, w >> 16), be16(18, w), be16(20, h >> 16), be16(22, h);
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, b.data() + 12, 17));
    be16(29, crc >> 16), be16(31, crc);
  } else if (kind == "jpg") {  // the frame header's height and width
    for (std::size_t i = 2; i + 9 < b.size(); ++i) {
      if (b[i] == 0xFF && b[i + 1] == 0xC0) {
        be16(i + 5, h), be16(i + 7, w);
        break;
      }
    }
  } else if (kind == "bmp") {  // the info header's signed sides
    le16(18, w), le16(20, w >> 16), le16(22, h), le16(24, h >> 16);
  }
  return b;
}

// A GIF of a 1 × 1 screen whose frames claim the given sides.
Bytes gif_with_frames(std::vector<std::pair<std::uint16_t, std::uint16_t>> frames) {
  Bytes b = bytes_of("GIF89a");
  for (int v : {1, 0, 1, 0, 0, 0, 0}) b.push_back(static_cast<std::uint8_t>(v));
  for (auto [w, h] : frames) {
    // A graphic-control extension between frames, as animations have.
    for (int v : {0x21, 0xF9, 4, 0, 0, 0, 0, 0}) b.push_back(static_cast<std::uint8_t>(v));
    for (int v : {0x2C, 0, 0, 0, 0, w & 0xFF, w >> 8, h & 0xFF, h >> 8, 0, 2, 2, 0x4C, 0x01, 0}) {
      b.push_back(static_cast<std::uint8_t>(v));
    }
  }
  b.push_back(0x3B);
  return b;
}

TEST(OcrPicture, ClaimedSizeIsWeighedBeforeDecoding) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool refused;
  };
  const Case cases[] = {
      {"PNG at the side limit", claiming("png", 32767, 100), false},
      {"PNG one pixel wider", claiming("png", 32768, 100), true},
      {"PNG 60000 square", claiming("png", 60000, 60000), true},
      {"PNG of exactly 250 million pixels", claiming("png", 20000, 12500), false},
      {"PNG one row more", claiming("png", 20000, 12501), true},
      {"JPEG one pixel taller", claiming("jpg", 100, 32768), true},
      {"JPEG within both limits", claiming("jpg", 15000, 15000), false},
      {"BMP over the side limit", claiming("bmp", 40000, 10), true},
      {"BMP top-down, within", claiming("bmp", 1000, static_cast<std::uint32_t>(-1000)), false},
      {"BMP top-down, too many pixels", claiming("bmp", 30000, static_cast<std::uint32_t>(-30000)), true},
      {"GIF with one small frame", gif_with_frames({{100, 100}}), false},
      {"GIF whose frame is too wide", gif_with_frames({{1, 1}, {40000, 1}}), true},
      // Its decoder holds every frame: 5 × 60 million pixels is too many.
      {"GIF of many large frames", gif_with_frames(std::vector<std::pair<std::uint16_t, std::uint16_t>>(5, {10000, 6000})),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    if (c.refused) {
      try {
        check_claimed_size(c.bytes);
        ADD_FAILURE() << "not refused";
      } catch (const CommandError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(kPrefix)) << e.what();
        EXPECT_NE(std::string(e.what()).find("at most 32,767 pixels a side"), std::string::npos) << e.what();
      }
    } else {
      EXPECT_NO_THROW(check_claimed_size(c.bytes));
    }
  }
  // The refusal reaches the page under the recognition prefix, before any decoding.
  const Answer a = rig().data(claiming("png", 60000, 60000));
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("claims 60000 × 60000 pixels"), std::string::npos) << a.text;
}

TEST(OcrEngines, LanguagesFollowTheDataThatIsThere) {
  const fs::path installed = "/usr/share/tesseract-ocr/5/tessdata";
  TempDir english, none;
  fs::create_symlink(installed / "eng.traineddata", english / "eng.traineddata");
  EXPECT_EQ(EnginePool(installed.string()).languages(), "eng+tha");
  EnginePool english_only(english.path().string());
  EXPECT_EQ(english_only.languages(), "eng");
  EXPECT_EQ(english_only.recognize(read_bytes(pictures()("text.png"))), kText);
  EnginePool without(none.path().string());
  EXPECT_THROW(without.languages(), CommandError);
  EXPECT_THROW(provider(without), CommandError);
  EXPECT_EQ(text_of(rig().call("ocr_provider", Payload::json(Json::object()))), "tesseract");
}

}  // namespace
}  // namespace velmor::ocr
