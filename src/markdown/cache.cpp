#include "markdown/cache.h"

#include <cstring>

#include "markdown/parse.h"
#include "result.h"

namespace markdown {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return m;
}

// SipHash-1-3 over `bytes` followed by `extra` (0 or 1 bytes of `extra_byte`).
std::uint64_t sip13(std::string_view bytes, bool extra, unsigned char extra_byte, std::uint64_t k0,
                    std::uint64_t k1) {
  SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
             k1 ^ 0x7465646279746573ull};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) s.compress(load_le(p + i, 8));
  unsigned char tail[16] = {};
  std::size_t t = n - i;
  std::memcpy(tail, p + i, t);
  if (extra) tail[t++] = extra_byte;
  const std::uint64_t total = n + (extra ? 1 : 0);
  if (t == 8) {
    s.compress(load_le(tail, 8));
    t = 0;
  }
  const std::uint64_t last = (total << 56) | load_le(t == 0 ? tail + 8 : tail, t);
  s.compress(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  return sip13(bytes, false, 0, k0, k1);
}

std::uint64_t text_hash(std::string_view text) { return sip13(text, true, 0xFF, 0, 0); }

SharedBlocks parse_cached(ParseCache& cache, std::string_view text) {
  if (cache.taken_) corvane::fatal("markdown parse cache taken twice");
  cache.taken_ = true;
  if (cache.entries_ > ParseCache::kMaxEntries) {
    cache.map_.clear();  // blocks stay alive wherever they are still shared
    cache.entries_ = 0;
  }
  auto& bucket = cache.map_[ParseCache::Key{text.size(), cache.hasher_(text)}];
  for (const auto& entry : bucket) {
    if (entry.text == text) {
      cache.taken_ = false;
      return entry.blocks;
    }
  }
  auto blocks = std::make_shared<const Blocks>(parse(text));
  bucket.push_back(ParseCache::Entry{std::string(text), blocks});
  ++cache.entries_;
  cache.taken_ = false;
  return blocks;
}

}  // namespace markdown
