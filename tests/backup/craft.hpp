#pragma once
// Builds containers by hand, header text and all, so tests can make the files
// a writer never would (other key orders, odd values, damaged streams) and
// still seal their chunks correctly.
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "backup/container.hpp"
#include "base/base64.hpp"
#include "crypto/primitives.hpp"

namespace velmor::testing {

using crypto::Bytes;

struct Craft {
  std::string password = "pw";
  Bytes salt = Bytes(16, 0x5a);
  Bytes nonce = Bytes{1, 2, 3, 4, 5, 6, 7};
  std::uint32_t iterations = 3;  // cheap: these files test the format, not the cost
  std::size_t chunk = 1024;
  std::uint8_t version = 1;
  // Empty: the header a writer would make from the values above.
  std::string header;

  std::string header_text() const {
    if (!header.empty()) return header;
    return backup::lock_header_json({"PBKDF2-SHA256", iterations, base::base64_encode(salt),
                                     base::base64_encode(nonce), "AES-256-GCM STREAM-BE32", chunk});
  }

  Bytes prefix() const {
    std::string h = header_text();
    Bytes p(backup::kMagic.begin(), backup::kMagic.end());
    p.push_back(version);
    auto n = static_cast<std::uint32_t>(h.size());
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    p.insert(p.end(), h.begin(), h.end());
    return p;
  }

  // The sealed chunks of plain, each as stored (ciphertext then tag).
  std::vector<Bytes> chunks(const Bytes& plain) const {
    Bytes aad = prefix();
    crypto::Aes256Gcm gcm(crypto::derive_key(password, salt, iterations));
    std::vector<Bytes> out;
    std::size_t pos = 0;
    for (std::uint32_t i = 0;; ++i) {
      std::size_t n = std::min(chunk, plain.size() - pos);
      bool last = n < chunk;
      std::array<std::uint8_t, 12> nonce12{};
      std::copy(nonce.begin(), nonce.end(), nonce12.begin());
      nonce12[7] = i >> 24;
      nonce12[8] = i >> 16;
      nonce12[9] = i >> 8;
      nonce12[10] = i;
      nonce12[11] = last;
      Bytes sealed(n + crypto::kTagSize);
      if (!gcm.seal(nonce12, aad, std::span(plain).subspan(pos, n), sealed)) throw std::logic_error("seal");
      out.push_back(std::move(sealed));
      if (last) return out;
      pos += n;
    }
  }

  Bytes file(const Bytes& plain) const { return join(prefix(), chunks(plain)); }

  static Bytes join(Bytes head, const std::vector<Bytes>& parts) {
    for (const auto& p : parts) head.insert(head.end(), p.begin(), p.end());
    return head;
  }
};

inline Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
  return b;
}

inline void put_file(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

inline Bytes get_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace velmor::testing
