// The outgoing queue under a seeded storm of faults: every message lands exactly once, in the
// order written per conversation, and the outbox drains. CORVANE_SOAK_MESSAGES and
// CORVANE_SOAK_SEED run it longer or with another schedule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "conversation_soak.h"

namespace {

using namespace conversation_test;

struct Soak : ::testing::Test, Signed {
  Soak() : Signed(soak_http()) {}
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }
};

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

TEST_F(Soak, EveryMessageLandsOnceInOrderThroughTheFaults) {
  SoakOptions options;
  options.messages = static_cast<int>(env_number("CORVANE_SOAK_MESSAGES", 150));
  options.seed = env_number("CORVANE_SOAK_SEED", 20);
  SCOPED_TRACE("seed " + std::to_string(options.seed) + " (CORVANE_SOAK_SEED)");
  const auto r = run_soak(*this, options);
  EXPECT_TRUE(r.drained) << state().outgoing.entries.size() << " conversations still hold messages";
  EXPECT_GT(r.faults, 0u);
  for (const auto& [id, count] : r.items_per_id) EXPECT_EQ(count, 1) << "message " << id;
  EXPECT_EQ(r.stored.size(), r.written.size());
  for (const auto& [conversation, texts] : r.written) {
    auto it = r.stored.find(conversation);
    ASSERT_NE(it, r.stored.end()) << conversation;
    EXPECT_EQ(it->second, texts) << conversation;
  }
}

}  // namespace
