/*
 * Checks that a Result holds either a value or an error, that transform maps a value and passes an
 * error through, and that reading the value of a failed one ends the process.
 */
#include "result.h"

#include <gtest/gtest.h>

#include <string>

using corvane::err;
using corvane::Result;

TEST(Result, HoldsValueOrErrorAndMaps) {
  Result<int, std::string> ok = 2;
  Result<int, std::string> bad = err(std::string("nope"));
  ASSERT_TRUE(ok);
  ASSERT_FALSE(bad);
  EXPECT_EQ(*ok, 2);
  EXPECT_EQ(bad.error(), "nope");
  EXPECT_EQ(bad.value_or(7), 7);
  auto doubled = ok.transform([](int v) { return v * 2; });
  EXPECT_EQ(*doubled, 4);
  auto still_bad = bad.transform([](int v) { return v * 2; });
  EXPECT_EQ(still_bad.error(), "nope");
  Result<void, std::string> done;
  EXPECT_TRUE(done);
  // The literal must convert to the std::string error type here.
  Result<void, std::string> failed = err("x");
  EXPECT_EQ(failed.error(), "x");
}

TEST(ResultDeathTest, ReadingTheWrongSideEndsTheProgram) {
  Result<int, std::string> bad = err(std::string("nope"));
  EXPECT_DEATH((void)bad.value(), "internal error");
}
