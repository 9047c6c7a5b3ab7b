#include "ocr/picture.hpp"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <mutex>

#include "base/error.hpp"

namespace velmor::ocr {

namespace {

bool starts(ByteView b, std::size_t at, std::string_view sig) {
  if (b.size() < at + sig.size()) return false;
  return std::equal(sig.begin(), sig.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char c, std::uint8_t u) { return static_cast<std::uint8_t>(c) == u; });
}

std::uint64_t le16(ByteView b, std::size_t at) { return b[at] | (static_cast<std::uint64_t>(b[at + 1]) << 8); }

std::int64_t le32s(ByteView b, std::size_t at) {
  return static_cast<std::int32_t>(le16(b, at) | (le16(b, at + 2) << 16));
}

// A BMP's size from its info header: 16-bit sides in the oldest one, signed
// 32-bit sides in the rest (a negative height only means top row first).
std::optional<PictureSize> bmp_size(ByteView b) {
  if (b.size() < 26) return std::nullopt;
  std::int64_t w = 0, h = 0;
  if (le32s(b, 14) == 12) {
    w = static_cast<std::int64_t>(le16(b, 18));
    h = static_cast<std::int64_t>(le16(b, 20));
  } else {
    w = le32s(b, 18);
    h = le32s(b, 22);
    if (h < 0) h = -h;
  }
  if (w <= 0 || h <= 0) return std::nullopt;
  const auto uw = static_cast<std::uint64_t>(w), uh = static_cast<std::uint64_t>(h);
  return PictureSize{uw, uh, uw * uh};
}

// A GIF's frames, walked block by block without decoding any: giflib gives
// each frame the room its descriptor claims before it reads a pixel, and
// keeps every frame, so each one counts.
std::optional<PictureSize> gif_size(ByteView b) {
  if (b.size() < 13) return std::nullopt;
  PictureSize size;
  size.width = le16(b, 6);
  size.height = le16(b, 8);
  size.pixels = size.width * size.height;
  std::size_t at = 13;
  auto skip_table = [&](std::uint8_t flags) {
    if (flags & 0x80) at += 3u * (2u << (flags & 7));
  };
  auto skip_blocks = [&] {
    while (at < b.size()) {
      const std::size_t n = b[at++];
      if (n == 0) return;
      at += n;
    }
  };
  skip_table(b[10]);
  while (at < b.size()) {
    const std::uint8_t block = b[at++];
    if (block == 0x21) {  // extension: its label, then data blocks
      ++at;
      skip_blocks();
    } else if (block == 0x2C) {  // a frame: left, top, width, height, flags
      if (at + 9 > b.size()) break;
      const std::uint64_t w = le16(b, at + 4), h = le16(b, at + 6);
      const std::uint8_t flags = b[at + 8];
      at += 9;
      size.width = std::max(size.width, w);
      size.height = std::max(size.height, h);
      size.pixels += w * h;
      skip_table(flags);
      ++at;  // the smallest code size
      skip_blocks();
    } else {
      break;  // the trailer, or bytes no decoder reads further than
    }
  }
  return size;
}

}  // namespace

void quiet_leptonica() {
  // Leptonica reports every refused picture on standard error; the caller
  // already gets the refusal as a message, and the core keeps no log.
  static std::once_flag once;
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

std::string unreadable(std::string_view why) {
  return "Tesseract could not read the image: " + std::string(why);
}

std::optional<PictureKind> picture_kind(ByteView b) {
  if (!b.empty() && b[0] == 0x89) {
    return starts(b, 0, "\x89PNG") ? std::optional(PictureKind::Png) : std::nullopt;
  }
  if (starts(b, 0, "\xFF\xD8\xFF")) return PictureKind::Jpeg;
  if (!b.empty() && b[0] == 'G') return starts(b, 0, "GIF8") ? std::optional(PictureKind::Gif) : std::nullopt;
  if (b.size() >= 12 && b[0] == 'R') {
    return starts(b, 0, "RIFF") && starts(b, 8, "WEBP") ? std::optional(PictureKind::WebP) : std::nullopt;
  }
  if (starts(b, 0, "BM")) return PictureKind::Bmp;
  return std::nullopt;
}

std::optional<PictureSize> claimed_size(ByteView b) {
  // Leptonica reads a format's first 12 bytes without being told the length.
  if (b.size() < 12) return std::nullopt;
  if (starts(b, 0, "GIF8")) return gif_size(b);
  // A BMP's header is read here: its decoders are asked only once the size passed.
  if (starts(b, 0, "BM")) return bmp_size(b);
  quiet_leptonica();
  l_int32 format = IFF_UNKNOWN, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeaderMem(b.data(), b.size(), &format, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 || h <= 0) {
    return std::nullopt;
  }
  const auto uw = static_cast<std::uint64_t>(w), uh = static_cast<std::uint64_t>(h);
  return PictureSize{uw, uh, uw * uh};
}

void check_claimed_size(ByteView bytes) {
  const auto size = claimed_size(bytes);
  if (!size) throw CommandError(unreadable("its header is damaged or of a kind that cannot be read"));
  if (size->width > kMaxSide || size->height > kMaxSide || size->pixels > kMaxPixels) {
    throw CommandError(unreadable("it claims " + std::to_string(size->width) + " × " +
                                  std::to_string(size->height) +
                                  " pixels; a picture may have at most 32,767 pixels a side "
                                  "and 250 million in all"));
  }
}

}  // namespace velmor::ocr
