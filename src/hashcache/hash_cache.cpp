#include "hashcache/hash_cache.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "base/atomic_write.hpp"
#include "base/files.hpp"

namespace velmor::hashcache {

namespace fs = std::filesystem;

namespace {

// "VHC" and a byte that tells this layout from any other; a new layout takes
// a new version, and an old file is then simply written anew.
constexpr char kMagic[4] = {'V', 'H', 'C', '\x01'};
constexpr std::uint32_t kVersion = 1;
// Far above any real folder's cache (10,000 notes take about 1.2 MB); a file
// beyond it is not ours to trust, and reading it whole would cost the memory.
constexpr std::size_t kMaxFileBytes = 256u << 20;

// Layout, integers little-endian:
//   magic[4] version:u32 crc:u32 | root_len:u32 root count:u32 record*
//   record: rel_len:u32 rel dev:u64 ino:u64 size:u64 mtime_ns:i64 ctime_ns:i64
//           read_ns:i64 hash_len:u8 hash
// crc is zlib's CRC-32 of everything after it, so a flipped bit anywhere
// (in a hash above all) makes the file read as damaged.
constexpr std::size_t kHeader = sizeof(kMagic) + 4 + 4;

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool u8(std::uint8_t& v) {
    if (rest_.empty()) return false;
    v = static_cast<std::uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return true;
  }
  bool u32(std::uint32_t& v) { return fixed(v, 4); }
  bool u64(std::uint64_t& v) { return fixed(v, 8); }
  bool i64(std::int64_t& v) {
    std::uint64_t u;
    if (!u64(u)) return false;
    v = static_cast<std::int64_t>(u);
    return true;
  }
  bool view(std::size_t n, std::string_view& out) {
    if (rest_.size() < n) return false;
    out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return true;
  }
  bool done() const { return rest_.empty(); }
  std::size_t left() const { return rest_.size(); }

 private:
  template <class T>
  bool fixed(T& v, int n) {
    if (rest_.size() < static_cast<std::size_t>(n)) return false;
    v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<T>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    rest_.remove_prefix(n);
    return true;
  }
  std::string_view rest_;
};

std::uint32_t crc_of(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most a uInt at a time.
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(n));
    at += n;
  }
  return static_cast<std::uint32_t>(crc);
}

// Saturated far outside the years 1678-2261: such stamps then run together,
// which is safe, since a time past the clock is never settled and any change
// to a file moves its change time, which the kernel takes from the clock.
std::int64_t ns_of(const struct timespec& t) {
  constexpr std::int64_t kNs = 1'000'000'000;
  constexpr std::int64_t kMaxSec = std::numeric_limits<std::int64_t>::max() / kNs - 1;
  if (t.tv_sec > kMaxSec) return std::numeric_limits<std::int64_t>::max();
  if (t.tv_sec < -kMaxSec) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(t.tv_sec) * kNs + t.tv_nsec;
}

// The hash of a file read at read_ns can be trusted for as long as its stamps
// stay the same only when no change of the same tick could have followed the
// read unseen: the stamps must be kSettle older than the read's start.
bool settled(const Stamp& s, std::int64_t read_ns) {
  if (read_ns < std::numeric_limits<std::int64_t>::min() + kSettleNs) return false;
  return std::max(s.mtime_ns, s.ctime_ns) <= read_ns - kSettleNs;
}

// The file's bytes when it can be read and is of a plausible size; empty
// otherwise, which reads as "no cache".
std::string read_cache_file(const fs::path& path, const base::FileOps& ops) {
  base::UniqueFd fd(ops.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0), ops);
  if (!fd.valid()) return {};
  struct stat st;
  if (ops.fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    return {};
  }
  std::string out;
  if (base::read_all(ops, fd.get(), out, static_cast<std::size_t>(st.st_size)) != 0) return {};
  return out;
}

std::string file_name_for(std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(key.data(), key.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (unsigned int i = 0; i < 16 && i < len; ++i) {
    name.push_back(kHex[digest[i] >> 4]);
    name.push_back(kHex[digest[i] & 0xF]);
  }
  return name + ".hashes";
}

// Each record takes at least this many bytes: its lengths and stamps.
constexpr std::size_t kMinRecord = 4 + 6 * 8 + 1;

// Where each record starts, for a whole, intact file of this version for
// this root; nullopt for anything else.
std::optional<std::vector<std::uint32_t>> scan(std::string_view bytes, std::string_view root) {
  if (bytes.size() < kHeader || bytes.size() > kMaxFileBytes ||
      bytes.substr(0, sizeof(kMagic)) != std::string_view(kMagic, sizeof(kMagic))) {
    return std::nullopt;
  }
  Reader head(bytes.substr(sizeof(kMagic), 8));
  std::uint32_t version = 0, crc = 0;
  head.u32(version);
  head.u32(crc);
  if (version != kVersion || crc != crc_of(bytes.substr(kHeader))) return std::nullopt;

  Reader in(bytes.substr(kHeader));
  std::uint32_t root_len = 0, count = 0;
  std::string_view stored_root;
  if (!in.u32(root_len) || !in.view(root_len, stored_root) || stored_root != root || !in.u32(count)) {
    return std::nullopt;
  }
  // A count beyond what the bytes left could hold is a lie.
  if (count > in.left() / kMinRecord) return std::nullopt;
  std::vector<std::uint32_t> at(count);
  for (auto& offset : at) {
    offset = static_cast<std::uint32_t>(bytes.size() - in.left());
    std::uint32_t rel_len = 0;
    std::uint8_t hash_len = 0;
    std::string_view skipped;
    if (!in.u32(rel_len) || !in.view(rel_len, skipped) || !in.view(6 * 8, skipped) || !in.u8(hash_len) ||
        !in.view(hash_len, skipped)) {
      return std::nullopt;
    }
  }
  if (!in.done()) return std::nullopt;
  return at;
}

// The record at an offset scan gave, its texts still in the file's bytes.
struct RecordView {
  std::string_view rel;
  Stamp stamp;
  std::int64_t read_ns = 0;
  std::string_view hash;

  Record copy() const { return Record{std::string(rel), stamp, read_ns, std::string(hash)}; }
};

RecordView record_at(std::string_view bytes, std::uint32_t offset) {
  Reader in(bytes.substr(offset));
  RecordView r;
  std::uint32_t rel_len = 0;
  std::uint8_t hash_len = 0;
  in.u32(rel_len);
  in.view(rel_len, r.rel);
  in.u64(r.stamp.dev);
  in.u64(r.stamp.ino);
  in.u64(r.stamp.size);
  in.i64(r.stamp.mtime_ns);
  in.i64(r.stamp.ctime_ns);
  in.i64(r.read_ns);
  in.u8(hash_len);
  in.view(hash_len, r.hash);
  return r;
}

std::string_view rel_at(std::string_view bytes, std::uint32_t offset) {
  Reader in(bytes.substr(offset));
  std::uint32_t rel_len = 0;
  std::string_view rel;
  in.u32(rel_len);
  in.view(rel_len, rel);
  return rel;
}

}  // namespace

Stamp Stamp::of(const struct stat& st) {
  return Stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
               static_cast<std::uint64_t>(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

std::string encode(std::string_view root, const std::vector<Record>& records) {
  std::string out(kMagic, sizeof(kMagic));
  put_u32(out, kVersion);
  put_u32(out, 0);  // the CRC, filled in at the end
  put_u32(out, static_cast<std::uint32_t>(root.size()));
  out.append(root);
  put_u32(out, static_cast<std::uint32_t>(records.size()));
  for (const auto& r : records) {
    put_u32(out, static_cast<std::uint32_t>(r.rel.size()));
    out.append(r.rel);
    put_u64(out, r.stamp.dev);
    put_u64(out, r.stamp.ino);
    put_u64(out, r.stamp.size);
    put_u64(out, static_cast<std::uint64_t>(r.stamp.mtime_ns));
    put_u64(out, static_cast<std::uint64_t>(r.stamp.ctime_ns));
    put_u64(out, static_cast<std::uint64_t>(r.read_ns));
    out.push_back(static_cast<char>(r.hash.size()));
    out.append(r.hash);
  }
  const std::uint32_t crc = crc_of(std::string_view(out).substr(kHeader));
  for (int i = 0; i < 4; ++i) out[sizeof(kMagic) + 4 + i] = static_cast<char>(crc >> (8 * i));
  return out;
}

std::optional<std::vector<Record>> decode(std::string_view bytes, std::string_view root) {
  auto at = scan(bytes, root);
  if (!at) return std::nullopt;
  std::vector<Record> out;
  out.reserve(at->size());
  for (std::uint32_t offset : *at) out.push_back(record_at(bytes, offset).copy());
  return out;
}

const Clock& real_clock() {
  static const Clock clock = [] {
    struct timespec t;
    ::clock_gettime(CLOCK_REALTIME, &t);
    return ns_of(t);
  };
  return clock;
}

std::string root_key(const fs::path& root) {
  std::error_code ec;
  fs::path abs = fs::absolute(root, ec);
  if (ec) abs = root;
  std::string key = abs.lexically_normal().native();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// ---------------------------------------------------------------------------

Listing::Listing(HashCache& cache, std::string root, std::string bytes, std::vector<std::uint32_t> at)
    : cache_(&cache),
      root_(std::move(root)),
      bytes_(std::move(bytes)),
      at_(std::move(at)),
      kept_at_(new std::atomic<std::int64_t>[at_.size()]) {
  for (std::size_t i = 0; i < at_.size(); ++i) kept_at_[i].store(-1, std::memory_order_relaxed);
}

std::int64_t Listing::now_ns() const { return cache_->now_(); }


std::string_view Listing::loaded_rel(std::size_t i) const { return rel_at(bytes_, at_[i]); }

std::optional<std::size_t> Listing::find(std::size_t position, std::string_view rel) {
  if (position < at_.size() && loaded_rel(position) == rel) return position;
  std::call_once(index_once_, [this] {
    index_.reserve(at_.size());
    for (std::size_t i = 0; i < at_.size(); ++i) index_.emplace(loaded_rel(i), i);
  });
  auto it = index_.find(rel);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Listing::reuse(std::size_t position, std::string_view rel, const Stamp& stamp) {
  auto i = find(position, rel);
  if (!i) return std::nullopt;
  const RecordView r = record_at(bytes_, at_[*i]);
  if (!(r.stamp == stamp) || !settled(r.stamp, r.read_ns)) return std::nullopt;
  std::int64_t none = -1;
  if (kept_at_[*i].compare_exchange_strong(none, static_cast<std::int64_t>(position), std::memory_order_relaxed)) {
    kept_count_.fetch_add(1, std::memory_order_relaxed);
    if (*i != position) moved_.store(true, std::memory_order_relaxed);
  }
  return std::string(r.hash);
}

void Listing::record(std::size_t position, std::string rel, const Stamp& before, const Stamp& after,
                     std::int64_t read_ns, std::string hash) {
  if (!(before == after) || !settled(before, read_ns) || hash.size() > 255) return;
  std::lock_guard lock(fresh_mu_);
  fresh_.emplace_back(position, Record{std::move(rel), before, read_ns, std::move(hash)});
}

void Listing::save() {
  try {
    std::vector<std::pair<std::size_t, Record>> records;
    {
      std::lock_guard lock(fresh_mu_);
      // Unchanged: every loaded record reused where it stood, nothing new. A
      // record that was not reused belongs to a file that is gone or changed,
      // and leaves.
      if (fresh_.empty() && kept_count_.load() == at_.size() && !moved_.load()) return;
      records.reserve(kept_count_.load() + fresh_.size());
      for (std::size_t i = 0; i < at_.size(); ++i) {
        const std::int64_t position = kept_at_[i].load(std::memory_order_relaxed);
        if (position >= 0) records.emplace_back(static_cast<std::size_t>(position), record_at(bytes_, at_[i]).copy());
      }
      records.insert(records.end(), fresh_.begin(), fresh_.end());
    }
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Record> ordered;
    ordered.reserve(records.size());
    for (auto& [position, r] : records) ordered.push_back(std::move(r));
    cache_->write(root_, encode(root_, ordered));
  } catch (const std::exception&) {
    // Only slower next time: the listing itself is whole without its cache.
  }
}

// ---------------------------------------------------------------------------

HashCache::HashCache(fs::path folder, const base::FileOps& ops, Clock now)
    : folder_(std::move(folder)), ops_(ops), now_(std::move(now)) {}

fs::path HashCache::file_for(const fs::path& root) const { return folder_ / file_name_for(root_key(root)); }

std::unique_ptr<Listing> HashCache::begin(const fs::path& root) {
  std::string key = root_key(root);
  std::string bytes;
  std::vector<std::uint32_t> at;
  try {
    bytes = read_cache_file(folder_ / file_name_for(key), ops_);
    if (auto found = scan(bytes, key)) {
      at = std::move(*found);
    } else {
      bytes.clear();  // damaged, another version or another root's: as good as none
    }
  } catch (const std::exception&) {
    bytes.clear();  // unreadable counts as empty, like damaged
    at.clear();
  }
  return std::unique_ptr<Listing>(new Listing(*this, std::move(key), std::move(bytes), std::move(at)));
}

std::future<std::unique_ptr<Listing>> HashCache::begin_soon(const fs::path& root) {
  const auto policy = in_caller_ ? std::launch::deferred : std::launch::async | std::launch::deferred;
  return std::async(policy, [this, root] { return begin(root); });
}

void HashCache::write(const std::string& root, const std::string& bytes) {
  std::lock_guard lock(write_mu_);
  base::create_folders(folder_, ops_);
  // The names of the user's notes are nobody else's business.
  ops_.chmod(folder_.c_str(), 0700);
  base::atomic_write(folder_ / file_name_for(root), std::string_view(bytes), ops_);
}

}  // namespace velmor::hashcache
