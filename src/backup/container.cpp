/*
 * Seals a plain file into a password-protected container and opens it again, chunk by chunk.
 * Sealing builds the fixed prefix and JSON header, derives a key from the password and salt, then
 * encrypts each chunk with that prefix as associated data; opening reads the prefix back, checks
 * it and walks the chunks in the same order. Both directions share the nonce builder and the
 * bounds checks, so a change to either must suit both. The header goes through an event-driven
 * JSON reader that yields a result only once each field has been seen.
 */
#include "backup/container.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "backup/file_io.hpp"
#include "base/base64.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace velmor::backup {

namespace {

using crypto::Bytes;

// ---------------------------------------------------------------------------
// Header reading. A SAX reader rather than a document: repeated keys must be
// seen (a document keeps one of them silently), and whatever an unknown key
// holds is skipped without being built.

enum Field { kKdf, kIterations, kSalt, kNonce, kCipher, kChunk, kFieldCount };
// Same order as Field: key() turns a position found here into a Field value, and the array form
// uses its index as one directly.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {"kdf", "iterations", "salt",
                                                                   "nonce", "cipher", "chunk"};

// Only values directly inside the root (depth_ 1) can fill a field; deeper ones are passed over. A
// handler that returns false stops the parse, which parse_lock_header reports as nullopt.
class HeaderReader {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return scalar_other(); }
  bool boolean(bool) { return scalar_other(); }
  bool number_integer(number_integer_t v) {
    // The parser reports only numbers with a minus sign here; "-0" is zero.
    if (depth_ != 1) return scalar_other();
    if (v < 0) return false;
    return number_unsigned(static_cast<number_unsigned_t>(v));
  }
  bool number_unsigned(number_unsigned_t v) {
    if (depth_ != 1) return scalar_other();
    // Call take_slot once per value at depth 1: it advances the array index and marks the field
    // seen, so a second call would shift the values after it.
    int f = take_slot();
    if (f == kIterations) {
      // Checked before the cast, which would otherwise wrap: 4294967297 would be stored as 1.
      if (v > std::numeric_limits<std::uint32_t>::max()) return false;
      header_.iterations = static_cast<std::uint32_t>(v);
      return true;
    }
    if (f == kChunk) {
      header_.chunk = v;
      return true;
    }
    // A number is fine under an unknown key, but not for a text field or as a seventh array value.
    return f == kUnknown;
  }
  // Fractions and integers too large for 64 bits arrive here: wrong for both
  // number fields.
  bool number_float(number_float_t, const string_t&) { return scalar_other(); }
  bool string(string_t& v) {
    if (depth_ != 1) return scalar_other();
    switch (take_slot()) {
      case kKdf: header_.kdf = std::move(v); return true;
      case kSalt: header_.salt = std::move(v); return true;
      case kNonce: header_.nonce = std::move(v); return true;
      case kCipher: header_.cipher = std::move(v); return true;
      case kUnknown: return true;
      default: return false;
    }
  }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return start(false); }
  bool start_array(std::size_t) { return start(true); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }

  // Names inside nested values are ignored, so a "salt" deeper down neither counts as a repeat nor
  // fills the field. At depth 1 even a repeated unknown key is refused.
  bool key(string_t& k) {
    if (depth_ != 1) return true;
    for (const auto& seen : keys_) {
      if (seen == k) return false;
    }
    keys_.push_back(k);
    auto it = std::find(kFieldNames.begin(), kFieldNames.end(), k);
    pending_ = it == kFieldNames.end() ? kUnknown : static_cast<int>(it - kFieldNames.begin());
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<LockHeader> result() const {
    // Six fields make the mask 63; a key that never came leaves its bit clear.
    if (seen_ != (1u << kFieldCount) - 1) return std::nullopt;
    if (root_is_array_ && next_index_ != kFieldCount) return std::nullopt;
    return header_;
  }

 private:
  static constexpr int kUnknown = -1;

  // The field the value at depth 1 fills, or kUnknown; marks it seen.
  int take_slot() {
    // In an array the third value gets index 2, kSalt, and a seventh gets kTooMany. In an object
    // the field is the one key() left in pending_.
    int f = root_is_array_ ? (next_index_ < kFieldCount ? next_index_ : kTooMany) : pending_;
    if (root_is_array_) ++next_index_;
    // kUnknown and kTooMany are negative and must not reach the shift.
    if (f >= 0) seen_ |= 1u << f;
    return f;
  }
  // Kept apart from kUnknown so that surplus array values are refused while unknown object keys
  // pass.
  static constexpr int kTooMany = -2;

  // Takes nulls, booleans, fractions and every nested scalar: none of them suits a known field.
  bool scalar_other() {
    if (depth_ == 0) return false;  // the root must be an object or an array
    if (depth_ > 1) return true;
    return take_slot() == kUnknown;
  }

  // The slot is taken before depth_ rises, since the structure itself is the value at depth 1.
  // With an array as root this refuses any nested structure, as no slot there is kUnknown.
  bool start(bool array) {
    if (depth_ == 0) {
      root_is_array_ = array;
    } else if (depth_ == 1 && take_slot() != kUnknown) {
      return false;  // a known field never holds a structure
    }
    ++depth_;
    return true;
  }
  bool end() {
    --depth_;
    return true;
  }

  LockHeader header_;
  std::vector<std::string> keys_;
  // 0 before the root opens, 1 directly inside it, more within nested values.
  int depth_ = 0;
  bool root_is_array_ = false;
  int pending_ = kUnknown;
  int next_index_ = 0;
  unsigned seen_ = 0;
};

// ---------------------------------------------------------------------------
// The chunk stream

// Nonce of chunk `counter`: prefix, counter big-endian, last-chunk flag.
std::array<std::uint8_t, crypto::kNonceSize> chunk_nonce(std::span<const std::uint8_t> prefix,
                                                         std::uint32_t counter, bool last) {
  // The prefix must be exactly kNoncePrefixSize bytes, or it would run into the counter. Counter
  // 258 fills bytes 7 to 10 with 0, 0, 1, 2.
  std::array<std::uint8_t, crypto::kNonceSize> n{};
  std::copy(prefix.begin(), prefix.end(), n.begin());
  n[7] = static_cast<std::uint8_t>(counter >> 24);
  n[8] = static_cast<std::uint8_t>(counter >> 16);
  n[9] = static_cast<std::uint8_t>(counter >> 8);
  n[10] = static_cast<std::uint8_t>(counter);
  n[11] = last ? 1 : 0;
  return n;
}

// On opening, the chunk size comes from a header no tag has confirmed yet, so the upper bound also
// limits the buffers allocated for it.
bool chunk_in_bounds(std::uint64_t chunk) { return chunk >= kMinChunk && chunk <= kMaxChunk; }
bool iterations_in_bounds(std::uint32_t it) { return it != 0 && it <= crypto::kMaxIterations; }

[[noreturn]] void damaged() { throw CommandError(kDamaged); }

}  // namespace

std::string lock_header_json(const LockHeader& h) {
  Json j = {{"kdf", h.kdf},       {"iterations", h.iterations}, {"salt", h.salt},
            {"nonce", h.nonce},   {"cipher", h.cipher},         {"chunk", h.chunk}};
  return j.dump();
}

std::optional<LockHeader> parse_lock_header(std::string_view text) {
  HeaderReader reader;
  // The last two arguments refuse text after the value and refuse comments.
  if (!nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false)) {
    return std::nullopt;
  }
  return reader.result();
}

void encrypt_file(const std::filesystem::path& plain, const std::filesystem::path& container,
                  std::string_view password, std::uint32_t iterations, std::uint64_t chunk,
                  const crypto::RandomSource& random, const base::FileOps& ops) {
  // A container its own reader would refuse is a backup that cannot be
  // restored; better to fail now, while the plain file is still there.
  if (!iterations_in_bounds(iterations) || !chunk_in_bounds(chunk)) {
    throw CommandError(crypto::kCouldNotEncrypt);
  }
  // Both are drawn anew for each container, so a reused password does not bring back the same key
  // and nonces although the counter restarts at 0.
  Bytes salt = crypto::random_bytes(kSaltSize, random);
  Bytes nonce_prefix = crypto::random_bytes(kNoncePrefixSize, random);

  std::string header = lock_header_json({"PBKDF2-SHA256", iterations, base::base64_encode(salt),
                                         base::base64_encode(nonce_prefix),
                                         "AES-256-GCM STREAM-BE32", chunk});
  Bytes prefix(kMagic.begin(), kMagic.end());
  prefix.push_back(kFormatVersion);
  auto len = static_cast<std::uint32_t>(header.size());
  // Lowest byte first: a length of 300 is stored as 44, 1, 0, 0.
  for (int i = 0; i < 4; ++i) prefix.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
  prefix.insert(prefix.end(), header.begin(), header.end());

  crypto::Aes256Gcm gcm(crypto::derive_key(password, salt, iterations));

  FileReader in(plain, ops);
  // Created after the key is derived and the input is open, so a failure in either makes no
  // container.
  FileWriter out(container, 0666, ops);
  out.write(prefix);

  Bytes buf(chunk);
  Bytes sealed(chunk + crypto::kTagSize);
  std::uint64_t counter = 0;
  for (;;) {
    std::size_t n = read_full(in, buf);
    // Only a short read ends the stream. With 1024-byte chunks, 2500 bytes become 1024, 1024 and
    // 452, while 2048 bytes become 1024, 1024 and an empty last chunk.
    bool last = n < buf.size();
    // The counter is 32 bits: a stream needing more chunks cannot be written.
    if (counter > std::numeric_limits<std::uint32_t>::max()) throw CommandError(crypto::kCouldNotEncrypt);
    auto nonce = chunk_nonce(nonce_prefix, static_cast<std::uint32_t>(counter), last);
    std::span<std::uint8_t> out_span(sealed.data(), n + crypto::kTagSize);
    if (!gcm.seal(nonce, prefix, std::span(buf).first(n), out_span)) {
      throw CommandError(crypto::kCouldNotEncrypt);
    }
    out.write(out_span);
    if (last) break;
    ++counter;
  }
  out.sync();
}

void decrypt_file(const std::filesystem::path& container, std::string_view password,
                  const std::filesystem::path& plain, const base::FileOps& ops) {
  FileReader in(container, ops);

  // The checks run in a fixed order: magic, then version (so a later format
  // is never called damaged), then everything else.
  Bytes prefix(kFixedPrefixSize);
  if (read_full(in, prefix) < kFixedPrefixSize) damaged();
  if (!std::equal(kMagic.begin(), kMagic.end(), prefix.begin())) damaged();
  if (prefix[8] != kFormatVersion) throw CommandError(kNewerVersion);
  std::uint32_t len = 0;
  for (int i = 0; i < 4; ++i) len |= static_cast<std::uint32_t>(prefix[9 + i]) << (8 * i);
  // Tested before the resize, so a wild length allocates nothing.
  if (len == 0 || len > kMaxHeaderLength) damaged();
  // The header is read in behind the fixed part, leaving in prefix the exact stored bytes that
  // each gcm.open needs as associated data.
  prefix.resize(kFixedPrefixSize + len);
  if (read_full(in, std::span(prefix).subspan(kFixedPrefixSize)) < len) damaged();

  std::string_view header_text(reinterpret_cast<const char*>(prefix.data()) + kFixedPrefixSize, len);
  std::optional<LockHeader> header = parse_lock_header(header_text);
  if (!header) damaged();
  Bytes salt, nonce_prefix;
  try {
    salt = base::base64_decode(header->salt);
    nonce_prefix = base::base64_decode(header->nonce);
  } catch (const base::Base64Error&) {
    damaged();
  }
  if (nonce_prefix.size() != kNoncePrefixSize || !iterations_in_bounds(header->iterations) ||
      !chunk_in_bounds(header->chunk)) {
    damaged();
  }

  crypto::Aes256Gcm gcm(crypto::derive_key(password, salt, header->iterations));
  // Opened only after the header has passed its checks, so a damaged header creates no output
  // file.
  FileWriter out(plain, 0600, ops);

  const std::size_t chunk = header->chunk;
  Bytes buf(chunk + crypto::kTagSize);
  Bytes opened(chunk);
  std::uint64_t counter = 0;
  for (;;) {
    std::size_t n = read_full(in, buf);
    bool last = n < buf.size();
    // Even an empty last chunk carries a tag. A stream cut exactly between chunks reads 0 bytes
    // here and fails, with the same message as a wrong password.
    if (n < crypto::kTagSize || counter > std::numeric_limits<std::uint32_t>::max()) {
      throw CommandError(crypto::kWrongPassword);
    }
    auto nonce = chunk_nonce(nonce_prefix, static_cast<std::uint32_t>(counter), last);
    std::span<std::uint8_t> plain_span(opened.data(), n - crypto::kTagSize);
    // Nothing of a chunk is written before its tag has been checked.
    if (!gcm.open(nonce, prefix, std::span(buf).first(n), plain_span)) {
      throw CommandError(crypto::kWrongPassword);
    }
    out.write(plain_span);
    if (last) break;
    ++counter;
  }
  // Hands the buffered bytes to the system but, unlike the sealing side, does not wait for the
  // disk.
  out.flush();
}

}  // namespace velmor::backup
