/*
 * Finds the parsed blocks of a text by its length and hash, and parses and stores them on a miss.
 * Before that it seeks a recent stream that the text extends, whose saved hash state and resume
 * point spare hashing and parsing the whole again. The lookup with an owner sits in front, answers
 * from address and length, and falls back to the other one. Blocks are held by shared pointers, so
 * emptying the tables takes none from a caller.
 */
#include "markdown/cache.h"

#include <cstring>

#include "markdown/parse.h"
#include "result.h"

namespace markdown {
namespace {

// `b` must lie in 1 to 63, since shifting a 64-bit value by 64 is undefined.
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

SipState sip_start(std::uint64_t k0, std::uint64_t k1) {
  return SipState{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
                  k1 ^ 0x7465646279746573ull};
}

// Compresses the whole 8-byte words of `bytes` from `done` (a multiple of 8) on; the new `done`.
std::size_t sip_absorb(SipState& s, std::string_view bytes, std::size_t done) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (; done + 8 <= n; done += 8) s.compress(load_le(p + done, 8));
  return done;
}

// The hash of `bytes` followed by `extra` (0 or 1 bytes of `extra_byte`), from the state after
// its first `done` bytes.
std::uint64_t sip_finish(SipState s, std::string_view bytes, std::size_t done, bool extra,
                         unsigned char extra_byte) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  unsigned char tail[16] = {};
  // sip_absorb leaves at most 7 bytes over, so with the extra one `t` is never more than 8.
  std::size_t t = n - done;
  std::memcpy(tail, p + done, t);
  if (extra) tail[t++] = extra_byte;
  const std::uint64_t total = n + (extra ? 1 : 0);
  if (t == 8) {
    s.compress(load_le(tail, 8));
    t = 0;
  }
  // The top byte holds the total length modulo 256. After a full tail `t` is 0 and no bytes are
  // loaded: 7 bytes and the extra one are compressed as one word, then `last` is 8 << 56.
  const std::uint64_t last = (total << 56) | load_le(t == 0 ? tail + 8 : tail, t);
  s.compress(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// SipHash-1-3 over `bytes` followed by `extra` (0 or 1 bytes of `extra_byte`).
std::uint64_t sip13(std::string_view bytes, bool extra, unsigned char extra_byte, std::uint64_t k0,
                    std::uint64_t k1) {
  SipState s = sip_start(k0, k1);
  const std::size_t done = sip_absorb(s, bytes, 0);
  return sip_finish(s, bytes, done, extra, extra_byte);
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  return sip13(bytes, false, 0, k0, k1);
}

std::uint64_t text_hash(std::string_view text) { return sip13(text, true, 0xFF, 0, 0); }

SharedBlocks parse_cached(ParseCache& cache, std::string_view text) {
  if (cache.taken_) corvane::fatal("markdown parse cache taken twice");
  cache.taken_ = true;
  // Entry 1025 is still stored; the next lookup drops them all, even if its own text is among
  // them. The streams stay, so a growing reply is still taken up.
  if (cache.entries_ > ParseCache::kMaxEntries) {
    cache.map_.clear();  // blocks stay alive wherever they are still shared
    cache.known_.clear();
    cache.entries_ = 0;
  }
  // The stream this text goes on from, if any; its hash state spares hashing the text again.
  auto from = cache.streams_.end();
  // Newer streams lie further back, so the last match is the most recently parsed one.
  for (auto it = cache.streams_.begin(); it != cache.streams_.end(); ++it) {
    if (text.size() > it->text->size() && text.starts_with(*it->text)) from = it;
  }
  const bool own_hash = cache.hasher_ == &text_hash;
  SipState state = sip_start(0, 0);
  std::size_t hashed = 0;
  if (own_hash && from != cache.streams_.end()) {
    state = SipState{from->state[0], from->state[1], from->state[2], from->state[3]};
    hashed = from->hashed;
  }
  std::uint64_t hash = 0;
  if (own_hash) {
    // A text of 13 bytes leaves `hashed` at 8; once it has grown to 20, bytes 8 to 15 are absorbed
    // here and the last 4 go to sip_finish, which works on a copy of the state.
    hashed = sip_absorb(state, text, hashed);
    hash = sip_finish(state, text, hashed, true, 0xFF);
  } else {
    hash = cache.hasher_(text);
  }
  auto& bucket = cache.map_[ParseCache::Key{text.size(), hash}];
  for (const auto& entry : bucket) {
    if (entry.holds(text)) {
      cache.taken_ = false;
      return entry.blocks;
    }
  }
  // This has to run before the stream is moved out below, since it reads the old blocks and resume
  // point through `from`.
  Parsed parsed = from != cache.streams_.end() ? parse_resumed(*from->blocks, from->resume, text)
                                               : parse_resumable(text);
  auto blocks = std::make_shared<const Blocks>(std::move(parsed.blocks));
  // The text is now the stream's (or a new one's) latest step.
  ParseCache::Stream stream;
  if (from != cache.streams_.end()) {
    stream = std::move(*from);
    cache.streams_.erase(from);
    stream.text->append(text.substr(stream.text->size()));
  } else {
    // The front is the stream parsed longest ago; a cache hit returns earlier and does not move
    // its stream back.
    if (cache.streams_.size() >= ParseCache::kStreams) cache.streams_.erase(cache.streams_.begin());
    stream.text = std::make_shared<std::string>(text);
  }
  bucket.push_back(ParseCache::Entry{stream.text, text.size(), blocks});
  ++cache.entries_;
  stream.blocks = blocks;
  stream.resume = parsed.resume;
  stream.state[0] = state.v0;
  stream.state[1] = state.v1;
  stream.state[2] = state.v2;
  stream.state[3] = state.v3;
  stream.hashed = own_hash ? hashed : 0;
  cache.streams_.push_back(std::move(stream));
  cache.taken_ = false;
  return blocks;
}

SharedBlocks parse_cached(ParseCache& cache, std::string_view text, const std::shared_ptr<const void>& owner) {
  // Without an owner nothing tells how long the address stays good, and an empty text has no bytes
  // for an address to identify.
  if (!owner || text.empty()) return parse_cached(cache, text);
  const auto same_owner = [&](const std::weak_ptr<const void>& w) {
    // When neither orders before the other, both share one control block, whatever pointers they
    // hold.
    return !w.owner_before(owner) && !owner.owner_before(w) && !w.expired();
  };
  if (auto it = cache.known_.find(text.data()); it != cache.known_.end()) {
    if (it->second.length == text.size() && same_owner(it->second.owner)) return it->second.blocks;
  }
  SharedBlocks blocks = parse_cached(cache, text);
  // Kept as long as the entries are: the lookup above may have emptied both.
  if (cache.known_.size() > ParseCache::kMaxEntries) cache.known_.clear();
  cache.known_[text.data()] = ParseCache::Known{text.size(), owner, blocks};
  return blocks;
}

}  // namespace markdown
