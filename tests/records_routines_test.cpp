// The routines list: what cannot be used is left out instead of failing the page.
#include <gtest/gtest.h>

#include "api/records.h"

namespace {

using api::Json;
using api::Routine;

// Follows both steps to the routines: the value must first be a list, then the usable elements are
// picked from it. A failure of the first step becomes an empty list here, so tests that need its
// message call value_list_from_json themselves.
std::vector<Routine> routines(const char* machines) {
  auto values = api::value_list_from_json(Json::parse(machines));
  if (!values) return {};
  return Routine::list_from_values(std::move(*values));
}

// An element is dropped when its trigger is absent or null, when it has no rkey, when it is no
// record, or when a part fails to read, such as the null status of i.
TEST(RoutinesList, LeavesOutWhatItCannotUse) {
  auto list = routines(R"([
      {"rkey":"a","value":{"trigger":1}},
      {"rkey":"b","value":{}},
      {"value":{"trigger":{"cron":"* * * * *"}}},
      5,
      ["e","",{"trigger":true}],
      {"rkey":"f","value":{"trigger":null}},
      {"rkey":"g","value":{"name":"G","goal":"go","enabled":true,"trigger":false},
       "lastRun":{"thread":"t","createdAt":"2026-01-01T00:00:00Z","status":"failed"}},
      {"rkey":"h","value":{"trigger":0},"lastRun":{"status":"done"}},
      {"rkey":"i","value":{"trigger":0},"lastRun":{"status":null}},
      ["j"]
  ])");
  // Left are a, e, g and h, in input order. The triggers 1, true, false and 0 all count; only null
  // and absence do not.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].rkey, "a");
  EXPECT_EQ(list[0].value.trigger, Json(1));
  EXPECT_EQ(list[0].last_run, std::nullopt);
  EXPECT_EQ(list[1].rkey, "e");
  EXPECT_EQ(list[1].value.trigger, Json(true));
  const Routine& g = list[2];
  EXPECT_EQ(g.rkey, "g");
  EXPECT_EQ(g.value.name, "G");
  EXPECT_EQ(g.value.goal, "go");
  EXPECT_TRUE(g.value.enabled);
  EXPECT_EQ(g.value.trigger, Json(false));
  EXPECT_EQ(g.last_run, (api::LastRun{.thread = "t", .created_at = "2026-01-01T00:00:00Z",
                                      .status = api::Activity::Failed}));
  // An unknown status word is quiet; the routine stays.
  EXPECT_EQ(list[3].rkey, "h");
  EXPECT_EQ(list[3].last_run, api::LastRun{});
}

TEST(RoutinesList, MachinesThatAreNoListGiveNoRoutines) {
  for (const char* machines : {"null", "5", R"({"rkey":"a"})", R"("x")", "[]"}) {
    SCOPED_TRACE(machines);
    EXPECT_TRUE(routines(machines).empty());
  }
  EXPECT_EQ(api::value_list_from_json(Json::parse("{}")).error().message,
            "invalid type: map, expected a sequence");
  // The length named is the index of the first missing field without a default. Index 1 has one,
  // so a single element gives 2, not 1.
  auto routine = Routine::from_json(Json::parse(R"(["k"])"));
  EXPECT_EQ(routine.error().message, "invalid length 2, expected struct Routine with 4 elements");
  EXPECT_EQ(Routine::from_json(Json::parse("[]")).error().message,
            "invalid length 0, expected struct Routine with 4 elements");
}

}  // namespace
