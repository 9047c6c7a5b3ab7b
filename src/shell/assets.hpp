#pragma once
// The front end's files, packed into the executable at build time. Each is
// stored Brotli-compressed; a lookup walks the single-page fallbacks so every
// route of the page answers with the page.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/args.hpp"

namespace velmor {

struct AssetEntry {
  const char* path;        // relative, "/" separators, no leading "/"
  std::size_t offset;      // into the blob
  std::size_t size;        // compressed
  std::size_t raw_size;    // after decompression
};

class AssetTable {
 public:
  AssetTable(std::span<const AssetEntry> entries, const unsigned char* blob);

  // The table linked into this executable.
  static const AssetTable& embedded();

  // The asset for a request path: the path itself, then path + ".html", then
  // path + "/index.html", then "index.html". The answer names the asset found.
  const AssetEntry* resolve(std::string_view request_path) const;
  const AssetEntry* find(std::string_view path) const;

  Bytes contents(const AssetEntry& entry) const;  // decompressed
  std::size_t size() const { return entries_.size(); }

 private:
  std::span<const AssetEntry> entries_;  // sorted by path
  const unsigned char* blob_;
};

// The content type a file is served with, from its extension.
std::string_view mime_for_path(std::string_view path);

// Brotli, shared by the packer and the reader.
Bytes brotli_compress(std::span<const unsigned char> data, int quality);
std::optional<Bytes> brotli_decompress(std::span<const unsigned char> data, std::size_t raw_size);

}  // namespace velmor
