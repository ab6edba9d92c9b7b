// The conversation methods against the stand-in service.
#include <gtest/gtest.h>

#include "api/methods.h"
#include "service/service.h"

namespace {

using service::Fault;
using service::Reply;

// Keeps the address and token of a working login and swaps only the did, so a refusal in the
// session test comes from comparing accounts and not from a failed sign-in.
api::Login signed_in_as(const service::Service& svc, std::string did) {
  api::Login login = service::login_for(svc);
  login.did = std::move(did);
  return login;
}

// A login without a did accepts the account the service names, while a login with one must match
// it. An empty did in the reply is refused even when the login's is empty too, so two blanks never
// count as a match.
TEST(Methods, SessionMustBeTheSignedInAccount) {
  service::Service svc;
  const std::string path = "/xrpc/ai.corvane.session.get";
  const std::string mismatch = "The account didn\u2019t match. Sign in again.";
  struct Case {
    const char* what;
    std::string login_did;
    // Empty and "" are different here: without a value nothing is injected, while "" injects a
    // reply whose did is blank.
    std::optional<std::string> reply_did;  // none: the world's own reply
    bool ok;
  } cases[] = {
      {"same account", service::kDid, {}, true},
      {"sign-in without a did", "", {}, true},
      {"another account", "did:plc:someone-else", {}, false},
      {"empty did in the reply", service::kDid, "", false},
      {"empty did in both", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.reply_did) svc.inject(path, Fault::with_reply(Reply::json({{"did", *c.reply_did}})));
    api::Client client(signed_in_as(svc, c.login_did));
    auto session = api::get_session(client);
    // The error is read only when there is one; asking a successful result for its error would not
    // be valid.
    ASSERT_EQ(session.has_value(), c.ok) << (session ? "" : session.error().full_text());
    if (c.ok) {
      EXPECT_EQ(session->did, service::kDid);
      EXPECT_EQ(session->agents, (std::vector<std::string>{"scout", "quill"}));
    } else {
      EXPECT_EQ(session.error().full_text(), mismatch);
    }
  }
  // A reply that is not a session is a reading failure, shown as its bare message.
  svc.inject(path, Fault::with_reply(Reply::json({{"handle", "x"}})));
  EXPECT_EQ(api::get_session(api::Client(service::login_for(svc))).error().full_text(), "missing field `did`");
}

TEST(Methods, ThreadListAndSearch) {
  service::Service svc;
  api::Client client(service::login_for(svc));
  auto threads = api::list_threads(client, "scout");
  ASSERT_TRUE(threads) << threads.error().full_text();
  ASSERT_EQ(threads->size(), 1u);
  EXPECT_EQ((*threads)[0].rkey, "t1");

  const std::string path = "/xrpc/ai.corvane.thread.list";
  svc.inject(path, Fault::with_reply(Reply::json(service::Json::object())));
  auto missing = api::list_threads(client, "scout");
  ASSERT_FALSE(missing);
  // A missing list is read as null and fails, whereas the empty array below is a valid list of no
  // threads.
  EXPECT_EQ(missing.error().full_text(), "invalid type: null, expected a sequence");
  svc.inject(path, Fault::with_reply(Reply::json({{"threads", service::Json::array()}})));
  auto empty = api::list_threads(client, "scout");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // One unreadable entry fails the whole list: thread "a" is fine but is not returned, because the
  // second entry has no rkey.
  svc.inject(path, Fault::with_reply(Reply::json({{"threads", {{{"rkey", "a"}}, {{"name", "no key"}}}}})));
  EXPECT_EQ(api::list_threads(client, "scout").error().full_text(), "missing field `rkey`");

  auto found = api::search_threads(client, "scout", "Getting started & more");
  ASSERT_TRUE(found);
  const auto log = svc.log();
  // Zone names hold a slash, so Europe/Paris has to appear in the query as Europe%2FParis.
  const std::string zone = api::form_encode(api::time_zone_name());
  EXPECT_EQ(log[0].query, "agent=scout&zone=" + zone);
  EXPECT_EQ(log.back().query, "agent=scout&q=Getting+started+%26+more");
}

// Extra slashes at the end of the base are dropped before the path is added. Otherwise the request
// would go to "//xrpc/..." and miss the route.
TEST(Methods, ABaseUrlEndingInASlashReachesTheSamePaths) {
  service::Service svc;
  for (const char* tail : {"/", "//"}) {
    SCOPED_TRACE(tail);
    api::Login login = service::login_for(svc);
    login.url += tail;
    // The service is shared by both rounds, so its log is emptied for the count of one to hold in
    // the second.
    svc.clear_log();
    auto threads = api::list_threads(api::Client(login), "scout");
    ASSERT_TRUE(threads) << threads.error().full_text();
    ASSERT_EQ(svc.log().size(), 1u);
    EXPECT_EQ(svc.log()[0].path, "/xrpc/ai.corvane.thread.list");
  }
}

TEST(Methods, TimeZoneNameComesFromTheSystem) {
  const char* saved = std::getenv("TZ");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
  // the variable.
  const std::string keep = saved ? saved : "";
  setenv("TZ", "America/Argentina/Salta", 1);
  EXPECT_EQ(api::time_zone_name(), "America/Argentina/Salta");
  // TZ may also carry a leading colon or the full path of a zone file; both are reduced to the
  // bare zone name.
  setenv("TZ", ":Europe/Paris", 1);
  EXPECT_EQ(api::time_zone_name(), "Europe/Paris");
  setenv("TZ", "/usr/share/zoneinfo/Asia/Tokyo", 1);
  EXPECT_EQ(api::time_zone_name(), "Asia/Tokyo");
  unsetenv("TZ");
  // Without TZ the answer depends on the machine, so only its presence can be checked.
  EXPECT_FALSE(api::time_zone_name().empty());
  if (saved) setenv("TZ", keep.c_str(), 1);
}

TEST(Methods, ThreadItemsAndRunPolling) {
  service::Service svc;
  api::Client client(service::login_for(svc));
  auto history = api::thread_items(client, "scout", "t1");
  ASSERT_TRUE(history) << history.error().full_text();
  EXPECT_EQ(history->items.size(), 2u);
  EXPECT_EQ(history->kiv_jobs.size(), 1u);

  // A run started in the world: each poll reveals one stage.
  const std::string run = svc.with_world([](service::World& w) {
    service::Run r = w.scripted_run("scout", "t1", "hello");
    // The id is copied first because the run is moved into the map on the next line.
    const std::string id = r.id;
    w.runs[id] = std::move(r);
    return id;
  });
  std::uint64_t since = 0;
  std::vector<std::string> types;
  std::optional<std::string> partial;
  // The bound keeps a run that never finishes from hanging the test.
  for (int poll = 0; poll < 10; ++poll) {
    auto status = api::get_run(client, run, since);
    ASSERT_TRUE(status) << status.error().full_text();
    for (const auto& e : status->events) types.push_back(e.type);
    // Passing next back as since makes each poll return only newer events, so the collected list
    // holds no repeats. The partial text works the other way: each poll replaces it, and the last
    // one is the full answer.
    since = status->next;
    partial = status->partial;
    if (status->status != api::Activity::Running) break;
  }
  EXPECT_EQ(types, (std::vector<std::string>{"tool_call", "tool_result"}));
  EXPECT_EQ(partial, "Done: hello");
  // Entry 0 is the thread_items call, so the first poll is entry 1.
  EXPECT_EQ(svc.log()[1].query, "run=" + run + "&since=0");

  auto gone = api::get_run(client, "no-such-run", 0);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().has<api::RunNotFound>());
}

TEST(Methods, StopRunNeedsAJsonReply) {
  service::Service svc;
  api::Client client(service::login_for(svc));
  const std::string path = "/xrpc/ai.corvane.agent.stopRun";
  svc.inject(path, Fault::with_reply(Reply::json(service::Json::object())));
  EXPECT_TRUE(api::stop_run(client, "run-1"));
  EXPECT_EQ(svc.log().back().body, R"({"run":"run-1"})");
  // An empty object is enough for success, but an empty body is not JSON, so the call fails
  // although the status is 200.
  svc.inject(path, Fault::with_reply(Reply::raw(200, "", "application/json")));
  auto empty = api::stop_run(client, "run-1");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().full_text().rfind("Failed to read JSON: ", 0), 0u);
  // A gateway status on a POST stays a plain refusal.
  svc.inject(path, Fault::status(503, "Busy", ""));
  auto busy = api::stop_run(client, "run-1");
  ASSERT_FALSE(busy);
  EXPECT_FALSE(busy.error().has<api::Unreachable>());
}

}  // namespace
