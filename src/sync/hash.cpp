/*
 * Computes MD5 digests through OpenSSL's EVP interface. A context is started on construction, fed
 * by update and turned into hex by finish; both content_hash overloads run that same sequence over
 * one whole buffer.
 */
#include "sync/hash.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace velmor::sync {

namespace {

// Fetched once: looking the algorithm up by name on every file costs more
// than hashing a small note.
const EVP_MD* md5() {
  // A failed fetch leaves the static null, so each later call throws as well.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  if (md == nullptr) throw std::runtime_error("MD5 is not available in this OpenSSL");
  return md;
}

}  // namespace

struct Md5::Ctx {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(ctx); }
};

Md5::Md5() : ctx_(std::make_unique<Ctx>()) {
  if (ctx_->ctx == nullptr || EVP_DigestInit_ex(ctx_->ctx, md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 could not be started");
  }
}

Md5::~Md5() = default;

void Md5::update(const void* data, std::size_t n) { EVP_DigestUpdate(ctx_->ctx, data, n); }

std::string Md5::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->ctx, digest, &len);
  // A finalised context takes no more data; starting it again lets the next update begin a fresh
  // digest.
  EVP_DigestInit_ex(ctx_->ctx, md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xd4 becomes "d", then "4".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return out;
}

std::string content_hash(std::span<const std::uint8_t> bytes) {
  Md5 md;
  md.update(bytes.data(), bytes.size());
  return md.finish();
}

std::string content_hash(std::string_view bytes) {
  Md5 md;
  md.update(bytes.data(), bytes.size());
  return md.finish();
}

}  // namespace velmor::sync
