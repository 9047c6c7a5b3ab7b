#pragma once
// What a picture is, told from its bytes before anything decodes it: its kind
// by the first bytes, and its size by its header. A picture a few megabytes
// long can claim billions of pixels; decoding it would take the memory of the
// whole machine, so the claim is weighed first.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmor::ocr {

using ByteView = std::span<const std::uint8_t>;

// The largest picture the page may send: 25 MiB.
inline constexpr std::size_t kMaxPictureBytes = 25u * 1024u * 1024u;

// Tesseract's own bound on a side, and a pixel count that still lets a
// 1200-dpi A4 scan through (about 140 million).
inline constexpr std::uint64_t kMaxSide = 32767;
inline constexpr std::uint64_t kMaxPixels = 250'000'000;

// Every recognition failure reads "Tesseract could not read the image: " and then why.
std::string unreadable(std::string_view why);

// Leptonica stays silent from here on: its complaints are answered as messages.
void quiet_leptonica();

enum class PictureKind { Png, Jpeg, Gif, WebP, Bmp };

// The kind the first bytes name, or none. A first byte that starts a kind's
// signature decides alone: 0x89 that is not "\x89PNG", "G" that is not
// "GIF8", or "R" (with 12 bytes or more) that is not RIFF…WEBP, is no
// picture even when a later kind would match.
std::optional<PictureKind> picture_kind(ByteView bytes);

struct PictureSize {
  std::uint64_t width = 0;   // the widest frame
  std::uint64_t height = 0;  // the tallest frame
  std::uint64_t pixels = 0;  // of every frame the decoder will hold at once
};

// The size the header claims, read without decoding any pixel; none when
// the header cannot be read. A GIF counts every frame, since its decoder
// holds them all.
std::optional<PictureSize> claimed_size(ByteView bytes);

// Throws CommandError under the recognition prefix when the header cannot
// be read or claims more than kMaxSide a side or kMaxPixels in all.
void check_claimed_size(ByteView bytes);

}  // namespace velmor::ocr
