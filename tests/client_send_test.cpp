// Sending a message: the agent.run body and its retry, against the stand-in service.
#include <gtest/gtest.h>

#include "api/methods_send.h"
#include "service/service.h"

namespace {

using namespace std::chrono_literals;
using service::Fault;
using service::Json;
using service::Reply;
using std::chrono::seconds;

const std::string kRunPath = "/xrpc/ai.corvane.agent.run";

// A clock that only moves when the loop sleeps, or by `per_attempt` at each look after the first.
struct FakeClock {
  // Starts at the clock's epoch, so after a run it holds the total fake time that went by.
  std::chrono::steady_clock::time_point now{};
  // Stands for the time an attempt itself takes; 0 leaves sleeping as the one thing that moves the
  // clock.
  seconds per_attempt{0};
  int looks = 0;
  std::vector<seconds> sleeps;

  // Both callbacks capture `this`, so the FakeClock must stay alive and in place for as long as
  // the returned RetryClock is used.
  api::RetryClock clock() {
    return api::RetryClock{[this] {
                             // The first look fixes the start time and must not add anything; with
                             // 40 seconds per attempt the looks return 0, 40, 80 and so on, plus
                             // what was slept.
                             if (looks++ > 0) now += per_attempt;
                             return now;
                           },
                           [this](seconds s) {
                             sleeps.push_back(s);
                             // Advancing by the wait is what lets the deadline row run out without
                             // any real waiting.
                             now += s;
                           }};
  }
};

// Gives the keys in the order the Json holds them, which is the order under test, so the expected
// lists can't be sorted or compared as sets.
std::vector<std::string> keys(const Json& body) {
  std::vector<std::string> out;
  for (auto it = body.begin(); it != body.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(Send, BodyKeysInOrder) {
  service::Service svc;
  api::Client client(service::login_for(svc));
  auto plain = api::run_agent(client, "scout", std::nullopt, "hello", {}, "m-1");
  ASSERT_TRUE(plain) << plain.error().full_text();
  EXPECT_FALSE(plain->run.empty());
  const Json first = svc.log().back().json();
  // Without a thread or images the two keys are left out altogether, not sent as null or as an
  // empty list.
  EXPECT_EQ(keys(first), (std::vector<std::string>{"agent", "prompt", "clientMessageId", "via"}));
  EXPECT_EQ(first["via"], "desktop");

  const std::vector<api::AttachedImage> images{api::AttachedImage::from_image("ab", api::ImageFormat::Png),
                                               api::AttachedImage::from_image("xyz", api::ImageFormat::Jpeg)};
  ASSERT_TRUE(api::run_agent(client, "scout", std::string("t1"), "look", images, "m-2"));
  const Json second = svc.log().back().json();
  EXPECT_EQ(keys(second), (std::vector<std::string>{"agent", "prompt", "clientMessageId", "via", "thread", "images"}));
  // The image bytes travel as base64: the two bytes "ab" need one padding sign and become "YWI=",
  // the three bytes "xyz" fill a whole group and become "eHl6".
  EXPECT_EQ(second["images"].dump(),
            R"([{"data":"YWI=","mimeType":"image/png"},{"data":"eHl6","mimeType":"image/jpeg"}])");

  // An empty thread key given by the caller is still sent.
  ASSERT_TRUE(api::run_agent(client, "scout", std::string(""), "new", {}, "m-3"));
  EXPECT_EQ(svc.log().back().json()["thread"], "");

  // The same message again is a duplicate for the service, not a second copy.
  auto again = api::run_agent(client, "scout", std::nullopt, "hello", {}, "m-1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->accepted, "duplicate");
  // The repeated id "m-1" leads back to the first run, which is what makes sending again after a
  // lost reply harmless.
  EXPECT_EQ(again->run, plain->run);
}

// Each row queues failures and states the exact sleeps between attempts. In the deadline row four
// waits of 10 seconds bring the clock to 40; a fifth would end at 50, past the 45 seconds implied
// by the row before it (40 used, 5 left), so the fifth failure is returned.
TEST(Send, RetryOutcomes) {
  const std::string sending = "message m-1 is being sent";
  struct Case {
    const char* what;
    std::vector<Fault> faults;  // one per failing attempt, then the world answers
    // The waits in order; an empty list means that the first attempt was also the last.
    std::vector<seconds> sleeps;
    bool ok;
    seconds per_attempt{0};
  } cases[] = {
      {"two transport failures", {Fault::dropped(), Fault::dropped()}, {2s, 2s}, true},
      {"409 being sent, retry-after 30", {Fault::status(409, "ClientMessageConflict", sending, "30")}, {15s}, true},
      {"409 being sent, retry-after 0", {Fault::status(409, "ClientMessageConflict", sending, "0")}, {1s}, true},
      {"409 being sent", {Fault::status(409, "ClientMessageConflict", sending)}, {2s}, true},
      {"409 already sent", {Fault::status(409, "ClientMessageConflict", "message m-1 was already sent")}, {}, false},
      {"409 other capitals", {Fault::status(409, "ClientMessageConflict", "message m-1 Is Being Sent")}, {}, false},
      {"429 retry-after 10", {Fault::status(429, "PdsRateLimited", "slow down", "10")}, {10s}, true},
      {"429 retry-after 11", {Fault::status(429, "PdsRateLimited", "slow down", "11")}, {}, false},
      {"429 without retry-after", {Fault::status(429, "PdsRateLimited", "slow down")}, {}, false},
      {"503 retry-after 3", {Fault::status(503, "Busy", "", "3")}, {3s}, true},
      {"502 then 504", {Fault::status(502, "", ""), Fault::status(504, "", "", "0")}, {2s, 1s}, true},
      {"500", {Fault::status(500, "Oops", "")}, {}, false},
      {"401", {Fault::status(401, "AuthRequired", "")}, {}, false},
      {"a reply without run", {Fault::with_reply(Reply::json({{"thread", "t1"}}))}, {}, false},
      {"only 5 seconds left for a 15 second wait",
       {Fault::status(409, "ClientMessageConflict", sending, "30")}, {}, false, 40s},
      {"deadline reached while waiting out failures",
       {Fault::status(503, "", "", "10"), Fault::status(503, "", "", "10"), Fault::status(503, "", "", "10"),
        Fault::status(503, "", "", "10"), Fault::status(503, "", "", "10")},
       {10s, 10s, 10s, 10s}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service::Service svc;
    // Faults on the same path are used up in the order they are queued, one for each request.
    for (const auto& f : c.faults) svc.inject(kRunPath, f);
    api::Client client(service::login_for(svc));  // a fresh pool: a dropped connection is never a reused one
    FakeClock fake;
    fake.per_attempt = c.per_attempt;
    auto started = api::run_agent(client, "scout", std::string("t1"), "hi", {}, "m-1", fake.clock());
    EXPECT_EQ(fake.sleeps, c.sleeps);
    // Has to be an ASSERT: the checks below read `started.error()`, which exists only when the
    // call failed.
    ASSERT_EQ(started.has_value(), c.ok) << (started ? started->run : started.error().full_text());

    const auto log = svc.log();
    // Every sleep is followed by one more attempt, so {2s, 1s} means three requests in the log.
    const std::size_t attempts = c.sleeps.size() + 1;
    // Dropped requests are counted too: the row with two transport failures expects three entries.
    // Stopping here on a mismatch also keeps the `faults[attempts - 1]` lookup below within the
    // list.
    ASSERT_EQ(log.size(), attempts);
    // The body must stay the same byte for byte, above all its clientMessageId, or the service
    // couldn't recognise a repeated message.
    for (const auto& r : log) EXPECT_EQ(r.body, log.front().body);
    if (!c.ok && !c.faults.empty()) {
      // The error of the last attempt, unchanged.
      const auto& e = started.error();
      // The last attempt met fault number `attempts - 1`: index 0 when nothing was slept, index 4
      // in the deadline row. Failures without a Refused layer, such as a reply without `run`, skip
      // this check.
      if (const auto* r = e.find<api::Refused>()) {
        EXPECT_EQ(r->status, c.faults[attempts - 1].reply->status);
      }
      if (const auto* s = e.find<api::SignedOut>()) {
        // The sign-out carries the id of the client that sent the request, so the caller can tell
        // whose login has ended.
        EXPECT_EQ(s->client, client.id());
      }
    }
  }
}

}  // namespace
