#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "markdown/cache.h"
#include "markdown/parse.h"

namespace {

using namespace markdown;

TEST(MarkdownCache, SipHash13KnownAnswers) {
  // Reference values of SipHash-1-3 with zero keys (the text followed by 0xFF).
  EXPECT_EQ(static_cast<std::int64_t>(text_hash("abc")), -1222198482973350627);
  EXPECT_EQ(static_cast<std::int64_t>(text_hash("hello world, this is a longer text")),
            1660986080485589200);
}

TEST(MarkdownCache, SameTextSharesOneList) {
  ParseCache cache;
  const SharedBlocks a = parse_cached(cache, "**hi** there");
  const SharedBlocks b = parse_cached(cache, "**hi** there");
  const SharedBlocks c = parse_cached(cache, "**hi** where");
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), c.get());
  EXPECT_EQ(cache.size(), 2u);
  ASSERT_EQ(a->size(), 1u);
  EXPECT_EQ(a->front().as<Paragraph>()->text.text, "hi there");
}

TEST(MarkdownCache, KeysThatCollideNeverShareARendering) {
  // Every text hashes alike here; texts of equal length then share a key, and only the stored
  // text tells them apart.
  ParseCache cache([](std::string_view) -> std::uint64_t { return 42; });
  const SharedBlocks one = parse_cached(cache, "# one");
  const SharedBlocks two = parse_cached(cache, "# two");
  EXPECT_NE(one.get(), two.get());
  EXPECT_EQ(one->front().as<Heading>()->text.text, "one");
  EXPECT_EQ(two->front().as<Heading>()->text.text, "two");
  EXPECT_EQ(parse_cached(cache, "# one").get(), one.get());
  EXPECT_EQ(parse_cached(cache, "# two").get(), two.get());
  EXPECT_EQ(cache.size(), 2u);
}

TEST(MarkdownCache, EmptiedWholesalePastTheLimit) {
  ParseCache cache;
  const SharedBlocks first = parse_cached(cache, "text 0");
  for (std::size_t i = 1; i < ParseCache::kMaxEntries; ++i) {
    parse_cached(cache, "text " + std::to_string(i));
  }
  EXPECT_EQ(cache.size(), ParseCache::kMaxEntries);
  EXPECT_EQ(parse_cached(cache, "text 0").get(), first.get()) << "1024 entries are all kept";

  parse_cached(cache, "one more");
  EXPECT_EQ(cache.size(), ParseCache::kMaxEntries + 1);
  // Past the limit the next lookup empties the cache first; lists handed out stay alive.
  const SharedBlocks again = parse_cached(cache, "text 0");
  EXPECT_NE(again.get(), first.get());
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_EQ(first->front().as<Paragraph>()->text.text, "text 0");
  EXPECT_EQ(again->front().as<Paragraph>()->text.text, "text 0");
}

std::size_t g_hashed = 0;
std::uint64_t counting_hash(std::string_view text) {
  ++g_hashed;
  return text_hash(text);
}

TEST(MarkdownCache, AnOwnedTextIsFoundAgainWithoutHashingItWhileItsOwnerLives) {
  ParseCache cache(&counting_hash);
  g_hashed = 0;
  auto owner = std::make_shared<const std::string>("| a | b |\n|---|---|\n| 1 | 2 |");
  const SharedBlocks first = parse_cached(cache, *owner, owner);
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(parse_cached(cache, *owner, owner).get(), first.get());
  EXPECT_EQ(g_hashed, 1u) << "frames after the first find the text by its owner";

  // Another owner of the same bytes is read again.
  auto other = std::make_shared<const std::string>(*owner);
  EXPECT_EQ(parse_cached(cache, *other, other).get(), first.get());
  EXPECT_EQ(g_hashed, 2u);

  // Bytes changed in place once their owner is gone, at the same address and length, are read
  // again under the next owner.
  std::string text = "# one";
  auto token = std::make_shared<const int>(0);
  EXPECT_EQ(parse_cached(cache, text, token)->front().as<Heading>()->text.text, "one");
  token.reset();
  text = "# two";
  token = std::make_shared<const int>(0);
  EXPECT_EQ(parse_cached(cache, text, token)->front().as<Heading>()->text.text, "two");
  EXPECT_EQ(g_hashed, 4u);
}

}  // namespace
