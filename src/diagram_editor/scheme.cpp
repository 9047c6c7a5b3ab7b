/*
 * Answers requests for the diagram editor out of a ZIP archive held in memory. A path is decoded
 * and checked by entry_name, found in the archive's index, inflated under a lock and wrapped by
 * respond with its headers. The bridge script comes from bridge_script rather than the archive,
 * and the root page gets a tag that loads it. Editor loads the archive on the first request; if
 * that fails it stays absent and requests get 404. minizip reads through the mem_ callbacks, so
 * the bytes must outlive its handle.
 */
#include "diagram_editor/scheme.hpp"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

namespace velmor::diagram_editor {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// Puts the bridge's tag right after the first head tag's ">", so the bridge
// runs before any of the editor's own scripts. "<header" matches as well;
// the editor's root page has a real head first.
void insert_bridge_tag(std::string& page) {
  // Folding keeps the length, so an offset found in the copy is valid in the page. In
  // "<html><HEAD>" the head is at 6 and its ">" at 11, so the tag goes in at 12; without a head it
  // goes in at 0.
  const std::string folded = lower(page);
  std::size_t at = 0;
  if (auto head = folded.find("<head"); head != std::string::npos) {
    if (auto close = page.find('>', head); close != std::string::npos) at = close + 1;
  }
  page.insert(at, kInjectedTag);
}

// ---------------------------------------------------------------------------
// The archive's bytes under minizip's reader.

struct MemoryStream {
  const std::string* bytes = nullptr;
  std::uint64_t pos = 0;
};

// The pointer given to unzOpen2_64 arrives here and is the MemoryStream itself; it becomes the
// handle s of the other callbacks.
voidpf ZCALLBACK mem_open(voidpf, const void* stream, int) { return const_cast<void*>(stream); }
uLong ZCALLBACK mem_read(voidpf, voidpf s, void* buf, uLong n) {
  auto* m = static_cast<MemoryStream*>(s);
  const std::uint64_t size = m->bytes->size();
  // Must come before the subtraction, which would wrap once pos is past the end. With 10 bytes,
  // pos 8 and n 4, k is 2, and the short count tells minizip that the data ended.
  if (m->pos >= size) return 0;
  const uLong k = static_cast<uLong>(std::min<std::uint64_t>(n, size - m->pos));
  std::memcpy(buf, m->bytes->data() + m->pos, k);
  m->pos += k;
  return k;
}
uLong ZCALLBACK mem_write(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK mem_tell(voidpf, voidpf s) { return static_cast<MemoryStream*>(s)->pos; }
long ZCALLBACK mem_seek(voidpf, voidpf s, ZPOS64_T off, int origin) {
  auto* m = static_cast<MemoryStream*>(s);
  const std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0
                             : origin == ZLIB_FILEFUNC_SEEK_CUR ? m->pos
                                                                : m->bytes->size();
  m->pos = base + off;
  return 0;
}
int ZCALLBACK mem_close(voidpf, voidpf) { return 0; }
int ZCALLBACK mem_error(voidpf, voidpf) { return 0; }

}  // namespace

// Built once, on first use, and handed out by reference from then on. base-uri and form-action do
// not fall back to default-src, so they have to be named.
const std::string& content_security_policy() {
  static const std::string policy = [] {
    const std::string s =
        "'self' velmor-diagram: http://velmor-diagram.localhost https://velmor-diagram.localhost";
    return "default-src " + s + "; script-src " + s + " 'unsafe-inline' 'unsafe-eval'; style-src " + s +
           " 'unsafe-inline'; img-src " + s + " data: blob:; font-src " + s + " data:; connect-src " + s +
           " data: blob:; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
  }();
  return policy;
}

std::string request_path(std::string_view uri) {
  if (auto cut = uri.find_first_of("?#"); cut != std::string_view::npos) uri = uri.substr(0, cut);
  auto scheme = uri.find("://");
  std::string_view rest = scheme == std::string_view::npos ? uri : uri.substr(scheme + 3);
  if (scheme != std::string_view::npos) {
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return rest.empty() ? std::string("/") : std::string(rest);
}

std::optional<std::string> entry_name(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    if (i + 2 >= path.size()) return std::nullopt;
    const int hi = hex_digit(path[i + 1]);
    const int lo = hex_digit(path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // This and the checks below run on the decoded text, so "%2e%2e" counts as ".." and "%2F" as a
  // separator. Decoding happens once: "%252e" stays the literal "%2e".
  if (!base::is_valid_utf8(decoded)) return std::nullopt;
  const auto first = decoded.find_first_not_of('/');
  decoded.erase(0, first == std::string::npos ? decoded.size() : first);
  if (decoded.empty()) return std::string("index.html");
  if (decoded.find('\\') != std::string::npos) return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    const auto slash = decoded.find('/', start);
    const std::string_view part =
        std::string_view(decoded).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // An empty part also stands for a doubled or trailing slash: "a//b" and "a/" are refused.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return decoded;
}

std::string_view content_type(std::string_view name) {
  const auto dot = name.rfind('.');
  const std::string ext = lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  static const std::unordered_map<std::string, std::string_view> kTypes = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"xml", "application/xml"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"},
  };
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? std::string_view("application/octet-stream") : it->second;
}

Response respond(std::uint16_t status, std::string body, std::string_view type, bool with_policy) {
  Response r;
  r.status = status;
  // Content-Type has to stay first, since Response::content_type() reads the front header.
  r.headers = {{"Content-Type", std::string(type)},
               {"Access-Control-Allow-Origin", "*"},
               {"X-Content-Type-Options", "nosniff"}};
  if (with_policy) r.headers.emplace_back("Content-Security-Policy", content_security_policy());
  r.body = std::move(body);
  return r;
}

// ---------------------------------------------------------------------------
// Archive

struct Archive::Impl {
  std::string bytes;
  // The handle reads through this stream, which points at bytes, so an Impl must keep its address
  // once opened; moving the unique_ptr that owns it does not change that.
  MemoryStream stream;
  unzFile uf = nullptr;
  std::mutex mu;
  // Files only: a folder entry is not served.
  std::unordered_map<std::string, unz64_file_pos> index;

  // The body runs before the members are destroyed, so the stream and the bytes still exist while
  // minizip closes.
  ~Impl() {
    if (uf != nullptr) unzClose(uf);
  }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::~Archive() = default;

std::unique_ptr<Archive> Archive::open(std::string bytes) {
  auto m = std::make_unique<Impl>();
  m->bytes = std::move(bytes);
  m->stream.bytes = &m->bytes;
  zlib_filefunc64_def funcs{mem_open, mem_read, mem_write, mem_tell, mem_seek, mem_close, mem_error, nullptr};
  m->uf = unzOpen2_64(&m->stream, &funcs);
  if (m->uf == nullptr) return nullptr;
  // A ZIP name length is a 16-bit field, at most 65535, so this buffer holds the longest one.
  std::vector<char> name(0x10000);
  for (int rc = unzGoToFirstFile(m->uf); rc == UNZ_OK; rc = unzGoToNextFile(m->uf)) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(m->uf, &info, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK) break;
    std::string entry(name.data(), std::min<std::size_t>(info.size_filename, name.size()));
    if (entry.empty() || entry.back() == '/') continue;
    unz64_file_pos pos{};
    if (unzGetFilePos64(m->uf, &pos) != UNZ_OK) continue;
    m->index.emplace(std::move(entry), pos);  // the first of two equal names wins
  }
  return std::unique_ptr<Archive>(new Archive(std::move(m)));
}

std::optional<std::string> Archive::read(const std::string& name) {
  Impl& m = *impl_;
  // Positioning, opening, reading and closing all act on the handle's one current entry, so the
  // lock covers the whole sequence.
  std::lock_guard lock(m.mu);
  auto it = m.index.find(name);
  if (it == m.index.end()) return std::nullopt;
  if (unzGoToFilePos64(m.uf, &it->second) != UNZ_OK) return std::nullopt;
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(m.uf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return std::nullopt;
  // The directory's claim bounds what is inflated: no entry grows past it.
  if (info.uncompressed_size > m.bytes.size() * 1032 + 65536) return std::nullopt;
  if (unzOpenCurrentFile(m.uf) != UNZ_OK) return std::nullopt;
  std::string out;
  // For an archive of 1000 bytes the limit above is 1000 * 1032 + 65536 = 1097536 bytes, so this
  // allocation is tied to the archive's real size and not to the directory's number alone.
  out.resize(static_cast<std::size_t>(info.uncompressed_size));
  std::size_t got = 0;
  bool ok = true;
  while (got < out.size()) {
    // The result is an int, so one call asks for at most 2^30 bytes, a count that fits it.
    const int n = unzReadCurrentFile(m.uf, out.data() + got,
                                     static_cast<unsigned>(std::min<std::size_t>(out.size() - got, 1u << 30)));
    // The loop runs only while bytes are owed, so 0 means the stream ended short and a negative
    // value is an error; both fail the read.
    if (n <= 0) {
      ok = n == 0 && got == out.size();
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  char extra;
  // One more read: a stream longer than its claim is damaged, and minizip
  // checks the CRC only once it has handed out the last byte.
  if (ok && unzReadCurrentFile(m.uf, &extra, 1) != 0) ok = false;
  // Runs after a failed read as well, so the handle is released for the next entry; a CRC mismatch
  // is reported here.
  if (unzCloseCurrentFile(m.uf) != UNZ_OK) ok = false;
  if (!ok) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------------------

Response serve(Archive* archive, std::string_view path) {
  if (archive == nullptr) return respond(404, std::string(kMissingMessage), "text/plain", false);
  const auto name = entry_name(path);
  // Comes before the archive is read, so an entry of the same name in the archive is never served
  // instead.
  if (name && *name == kBridgeName) return respond(200, std::string(bridge_script()), content_type(*name), false);
  if (!name) return respond(404, {}, "text/plain", false);
  std::optional<std::string> body;
  try {
    body = archive->read(*name);
  } catch (...) {
    body.reset();  // a failed read costs this request only
  }
  if (!body) return respond(404, {}, "text/plain", false);
  const std::string_view type = content_type(*name);
  // Only the root page gets the tag; other HTML pages get the policy alone.
  if (*name == "index.html") insert_bridge_tag(*body);
  return respond(200, std::move(*body), type, type.starts_with("text/html"));
}

Editor::Editor(Locate locate) : locate_(std::move(locate)) {}

Archive* Editor::archive() {
  // An early return counts as done. Exceptions are caught inside because one that left call_once
  // would leave the flag unset, and the next request would load again.
  std::call_once(loaded_, [this] {
    try {
      auto path = locate_();
      if (!path) return;
      archive_ = Archive::open(base::read_file(*path, base::FileOps::real()));
    } catch (...) {
      archive_.reset();  // absent for the rest of the run
    }
  });
  return archive_.get();
}

Response Editor::serve_path(std::string_view path) { return serve(archive(), path); }

}  // namespace velmor::diagram_editor
