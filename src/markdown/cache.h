// The per-account parse cache: a message is parsed once and its blocks shared by every render.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "markdown/blocks.h"
#include "markdown/parse.h"

namespace markdown {

using SharedBlocks = std::shared_ptr<const Blocks>;

// SipHash-1-3 of `bytes` with the keys k0 and k1.
std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// The cache's hash of a text: SipHash-1-3 with zero keys over its bytes and one 0xFF byte.
std::uint64_t text_hash(std::string_view text);

// A streamed reply is looked up once a step, each time a little longer: a miss on a text that
// extends one of the last few texts parsed takes up that parse, keeping its final top-level blocks
// and parsing only from the last block that can still change, so a step costs about the same
// however long the reply has grown.
class ParseCache {
 public:
  // Past this many entries the next lookup empties the cache, so a lookup never scans entries.
  static constexpr std::size_t kMaxEntries = 1024;
  // The texts a longer text may take up: as many replies as may stream at once.
  static constexpr std::size_t kStreams = 4;

  using Hasher = std::uint64_t (*)(std::string_view);
  explicit ParseCache(Hasher hasher = &text_hash) : hasher_(hasher) {}

  ParseCache(const ParseCache&) = delete;
  ParseCache& operator=(const ParseCache&) = delete;

  std::size_t size() const { return entries_; }

 private:
  friend SharedBlocks parse_cached(ParseCache& cache, std::string_view text);
  friend SharedBlocks parse_cached(ParseCache& cache, std::string_view text, const std::shared_ptr<const void>& owner);

  struct Key {
    std::size_t length;
    std::uint64_t hash;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return static_cast<std::size_t>(k.hash ^ (k.length * 0x9E3779B97F4A7C15ull));
    }
  };
  // Each entry keeps its text: the key only picks the bucket, so two texts whose keys collide
  // still get their own blocks. The steps of a stream share one text, each entry its first
  // `length` bytes, which appending never changes.
  struct Entry {
    std::shared_ptr<const std::string> text;
    std::size_t length = 0;
    SharedBlocks blocks;

    bool holds(std::string_view t) const { return t.size() == length && std::string_view(*text).starts_with(t); }
  };

  // A text parsed lately, with what a longer text needs to take it up: its resume point and
  // the hash state over its whole 8-byte words.
  struct Stream {
    std::shared_ptr<std::string> text;  // the latest step
    SharedBlocks blocks;
    Resume resume;
    std::uint64_t state[4] = {};
    std::size_t hashed = 0;
  };

  // A text found again by where it lies while its owner, which holds it unchanged, lives.
  struct Known {
    std::size_t length = 0;
    std::weak_ptr<const void> owner;
    SharedBlocks blocks;
  };

  Hasher hasher_;
  std::unordered_map<const char*, Known> known_;
  std::unordered_map<Key, std::vector<Entry>, KeyHash> map_;
  std::size_t entries_ = 0;
  std::vector<Stream> streams_;  // the most recent last
  bool taken_ = false;
};

// The cached blocks of `text`, parsing and storing them on a miss. UI thread only.
SharedBlocks parse_cached(ParseCache& cache, std::string_view text);

// The same, for a text that `owner` holds unchanged for as long as it lives: while it does, the
// text is found again by its address and length without reading it, so an item drawn frame
// after frame costs nothing however long its text is.
SharedBlocks parse_cached(ParseCache& cache, std::string_view text, const std::shared_ptr<const void>& owner);

}  // namespace markdown
