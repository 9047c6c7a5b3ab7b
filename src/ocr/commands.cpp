#include "ocr/commands.hpp"

#include <sys/stat.h>

#include "base/error.hpp"
#include "base/file_ops.hpp"
#include "base/files.hpp"

namespace velmor::ocr {

std::string provider(EnginePool& pool) {
  pool.languages();
  return "tesseract";
}

std::string read_picture_file(EnginePool& pool, const std::string& path) {
  const base::FileOps& ops = base::FileOps::real();
  struct stat st;
  if (path.empty() || path.front() != '/' || ops.stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw CommandError("Image not found: " + path);
  }
  std::string data;
  try {
    data = base::read_file(path, ops);
  } catch (const IoError& e) {
    throw CommandError(unreadable(e.what()));
  }
  return pool.recognize({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
}

std::string read_picture_bytes(EnginePool& pool, const Bytes* bytes) {
  if (bytes == nullptr) throw CommandError("Expected the picture's bytes");
  if (bytes->size() > kMaxPictureBytes) throw CommandError("This picture is too large to read (over 25 MB)");
  if (!picture_kind(*bytes)) throw CommandError("This picture's format can't be read");
  // Decoded where it lies: a note's picture never touches the disk.
  return pool.recognize(*bytes);
}

void register_commands(CommandTable& t) {
  // Off the main thread: the first answer starts an engine (its language
  // data read from disk), which on a busy machine took seconds, with the
  // window frozen meanwhile.
  t.add("ocr_provider", Kind::Pool, [](App& app) { return provider(app.state<EnginePool>()); });
  t.add("ocr_image", Kind::Pool,
        [](App& app, PathArg path) { return read_picture_file(app.state<EnginePool>(), path); }, {"path"});
  t.add("ocr_image_data", Kind::Pool,
        [](App& app, RawBody body) { return read_picture_bytes(app.state<EnginePool>(), body.bytes); }, {"body"});
}

}  // namespace velmor::ocr
