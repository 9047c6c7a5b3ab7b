/*
 * Serves files from one read-only block of Brotli streams and holds the compression helpers for
 * it. A request path goes through resolve, which tries several names with find; the entry found
 * then goes to contents, which unpacks its slice of the block. The table only views the entries
 * and the block, so both must outlive it.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace velmor {

AssetTable::AssetTable(std::span<const AssetEntry> entries, const unsigned char* blob)
    : entries_(entries), blob_(blob) {}

// The binary search relies on entries being in ascending byte order of path; an entry out of order
// could be missed. lower_bound gives the first path not less than the wanted one, so equality
// still has to be checked.
const AssetEntry* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return std::string_view(e.path) < p; });
  if (it == entries_.end() || std::string_view(it->path) != path) return nullptr;
  return &*it;
}

// "/notes" is tried as "notes", "notes.html", "notes/index.html" and at last "index.html". An
// unknown "/x.png" therefore also yields the page, so a content type should be taken from the
// entry's path, not the request. Null comes back only when the table has no "index.html".
const AssetEntry* AssetTable::resolve(std::string_view request_path) const {
  while (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
  std::string p(request_path);
  if (!p.empty()) {
    if (auto* e = find(p)) return e;
    if (auto* e = find(p + ".html")) return e;
    if (auto* e = find(p + "/index.html")) return e;
  }
  return find("index.html");
}

Bytes AssetTable::contents(const AssetEntry& entry) const {
  auto out = brotli_decompress({blob_ + entry.offset, entry.size}, entry.raw_size);
  if (!out) throw std::runtime_error(std::string("damaged asset: ") + entry.path);
  return std::move(*out);
}

std::string_view mime_for_path(std::string_view path) {
  auto slash = path.rfind('/');
  // Only the last path segment is searched for a dot, so "v1.2/readme" has no extension, while
  // "app.min.JS" yields "js".
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"bmp", "image/bmp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},
      {"xml", "application/xml"},
  };
  for (const auto& [e, mime] : table) {
    if (ext == e) return mime;
  }
  return "application/octet-stream";
}

Bytes brotli_compress(std::span<const unsigned char> data, int quality) {
  Bytes out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  // Goes in as the buffer's capacity and comes back as the number of bytes written, to which the
  // buffer is then cut.
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             data.data(), &out_size, out.data())) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

// raw_size must be the exact unpacked length. A longer stream does not fit the buffer and fails in
// the decoder; a shorter one succeeds there but is caught by comparing out_size.
std::optional<Bytes> brotli_decompress(std::span<const unsigned char> data, std::size_t raw_size) {
  Bytes out(raw_size);
  std::size_t out_size = raw_size;
  if (BrotliDecoderDecompress(data.size(), data.data(), &out_size, out.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != raw_size) {
    return std::nullopt;
  }
  return out;
}

}  // namespace velmor
