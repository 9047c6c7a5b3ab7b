#pragma once
// The content hash both ends of a sync agree on: MD5 as 32 lowercase
// hexadecimal digits, the digest Google Drive reports for its files.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velmor::sync {

// The hash of zero bytes.
inline constexpr std::string_view kEmptyContentHash = "d41d8cd98f00b204e9800998ecf8427e";

std::string content_hash(std::span<const std::uint8_t> bytes);
std::string content_hash(std::string_view bytes);

// The same digest fed piece by piece, for files read in chunks.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void update(const void* data, std::size_t n);
  // The hex digest; the object starts over afterwards.
  std::string finish();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace velmor::sync
