// Agent, page and feed methods against the stand-in service.
#include <gtest/gtest.h>

#include "api/client.h"
#include "api/fanout.h"
#include "api/methods.h"
#include "api/methods_pages.h"
#include "service/service.h"

namespace {

using service::Fault;
using service::Json;
using service::Reply;

class Pages : public ::testing::Test {
 protected:
  // Must stay above the client, whose initializer reads the service; members are built in the
  // order they are declared. The fixture is built anew for each test, so changes to the world do
  // not carry over.
  service::Service svc;
  api::Client client{service::login_for(svc)};

  // Needs at least one logged request, as back() on an empty log is undefined. It returns a copy
  // of the newest one.
  service::Request last() const { return svc.log().back(); }
  // Replaces the answer to the next call of one method. The name is given without its common
  // prefix, so "agent.describe" stands for /xrpc/ai.corvane.agent.describe.
  void reply_once(const std::string& method, const Json& body) {
    svc.inject("/xrpc/ai.corvane." + method, Fault::with_reply(Reply::json(body)));
  }
};

// Only the exact words "auto" and "allow" loosen the mode. Another case, a number, a missing
// member or even an array reads as Ask, so an unclear reply leads to a question and not to an
// unapproved action.
TEST_F(Pages, ApprovalModeIsTolerant) {
  struct Case {
    Json reply;
    api::ApprovalMode mode;
  } cases[] = {
      {{{"approval", "auto"}}, api::ApprovalMode::Auto}, {{{"approval", "allow"}}, api::ApprovalMode::Allow},
      {{{"approval", "ask"}}, api::ApprovalMode::Ask},   {{{"approval", "Auto"}}, api::ApprovalMode::Ask},
      {{{"approval", 3}}, api::ApprovalMode::Ask},       {Json::object(), api::ApprovalMode::Ask},
      {Json::array(), api::ApprovalMode::Ask},
  };
  for (const auto& c : cases) {
    reply_once("agent.describe", c.reply);
    auto mode = api::approval_mode(client, "scout");
    ASSERT_TRUE(mode) << c.reply.dump();
    EXPECT_EQ(*mode, c.mode) << c.reply.dump();
  }
  EXPECT_EQ(last().query, "agent=scout");
  // The tolerance covers JSON of an odd shape. A body that is not JSON is still an error.
  svc.inject("/xrpc/ai.corvane.agent.describe", Fault::with_reply(Reply::raw(200, "nope")));
  EXPECT_FALSE(api::approval_mode(client, "scout"));
}

// The bodies are compared as text, so the order of the members counts as well as their values.
TEST_F(Pages, SettingsBodies) {
  ASSERT_TRUE(api::set_approval(client, "scout", api::ApprovalMode::Allow));
  EXPECT_EQ(last().body, R"({"agent":"scout","approval":"allow"})");
  ASSERT_TRUE(api::set_model(client, "scout", api::ModelChoice{"openai", "mini"}, std::string("high")));
  EXPECT_EQ(last().body, R"({"agent":"scout","provider":"openai","model":"mini","reasoning":"high"})");
  // With no model chosen, provider and model are both left out instead of being sent as null. The
  // same goes for reasoning in the call after this one.
  ASSERT_TRUE(api::set_model(client, "scout", std::nullopt, std::string("low")));
  EXPECT_EQ(last().body, R"({"agent":"scout","reasoning":"low"})");
  ASSERT_TRUE(api::set_model(client, "scout", api::ModelChoice{"a", "b"}, std::nullopt));
  EXPECT_EQ(last().body, R"({"agent":"scout","provider":"a","model":"b"})");
  ASSERT_TRUE(api::update_routine(client, "scout", "r1", false));
  EXPECT_EQ(last().body, R"({"agent":"scout","rkey":"r1","enabled":false})");
  // The world took them.
  EXPECT_EQ(*api::approval_mode(client, "scout"), api::ApprovalMode::Allow);
  auto routines = api::routines(client, "scout");
  ASSERT_TRUE(routines);
  ASSERT_EQ(routines->size(), 1u);
  EXPECT_FALSE((*routines)[0].value.enabled);
}

TEST_F(Pages, PageReads) {
  auto blocks = api::memory_blocks(client, "scout");
  ASSERT_TRUE(blocks) << blocks.error().full_text();
  EXPECT_EQ((*blocks)[0].label, "persona");
  // memory_blocks and approval_mode read the same method but differ in strictness: this reply is
  // enough for the mode, while the absent list of blocks is an error.
  reply_once("agent.describe", {{"approval", "ask"}});
  EXPECT_EQ(api::memory_blocks(client, "scout").error().full_text(), "invalid type: null, expected a sequence");

  auto picker = api::model_picker(client, "scout");
  ASSERT_TRUE(picker) << picker.error().full_text();
  EXPECT_EQ(picker->current.id, "sonnet");

  auto home = api::home(client, "scout");
  ASSERT_TRUE(home) << home.error().full_text();
  EXPECT_EQ(home->greeting, "Good morning");
  EXPECT_EQ(last().query, "agent=scout&zone=" + api::form_encode(api::time_zone_name()));

  auto messenger = api::messenger(client);
  ASSERT_TRUE(messenger) << messenger.error().full_text();
  EXPECT_TRUE(messenger->on);
  EXPECT_EQ(messenger->rows.size(), 2u);
  EXPECT_EQ(last().query, "");
}

// An absent or wrongly typed list counts as no routines, and entries that cannot be read are
// skipped one by one. Of the three entries sent below, {"value": 5} and 7 are dropped and r2
// remains. The thread list, by contrast, fails as a whole on one bad entry.
TEST_F(Pages, RoutinesAreReadTolerantly) {
  reply_once("routines.list", Json::object());
  auto none = api::routines(client, "scout");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  reply_once("routines.list", {{"machines", "not a list"}});
  EXPECT_TRUE(api::routines(client, "scout")->empty());
  const Json good{{"rkey", "r2"}, {"value", {{"name", "Good"}, {"trigger", {{"cron", "*"}}}}}};
  reply_once("routines.list", {{"machines", {good, {{"value", 5}}, 7}}});
  auto some = api::routines(client, "scout");
  ASSERT_TRUE(some);
  ASSERT_EQ(some->size(), 1u);
  EXPECT_EQ((*some)[0].rkey, "r2");
}

// The agent is taken from the argument and overrides the one in the reply, so "someone-else" comes
// out as "quill".
TEST_F(Pages, ApprovalsCarryTheAgentAskedFor) {
  reply_once("approval.list", {{"approvals", {{{"uri", "at://x/1"}, {"agent", "someone-else"}}}}});
  auto list = api::approvals(client, "quill");
  ASSERT_TRUE(list) << list.error().full_text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].agent, "quill");
  EXPECT_EQ(last().query, "agent=quill");
  // Unlike routines, a reply without the list is an error here, so a broken reply cannot pass for
  // an agent with nothing waiting.
  reply_once("approval.list", Json::object());
  EXPECT_FALSE(api::approvals(client, "quill"));
}

// The requests are read while the reply is parsed, never held as a value too: the outcome is the
// one of reading the parsed list whole, for every shape a reply may take.
TEST_F(Pages, ApprovalsReadAsTheReplyIsParsedComeOutAsTheWholeListWould) {
  const std::string good = R"({"uri":"at://x/1","question":"Go?"})";
  const std::string other = R"({"uri":"at://x/2","details":"rm -r"})";
  const std::string texts[] = {
      R"({"approvals":[]})",
      R"({"approvals":[)" + good + "," + other + "]}",
      R"({"approvals":[)" + good + R"(,{"question":"no uri"},{"uri":5}]})",  // the first failure
      R"({"approvals":[)" + good + R"(,null]})",
      R"({"approvals":[)" + good + R"(],"approvals":"later"})",  // a repeated key: its last value
      R"({"approvals":"first","approvals":[)" + other + "]}",
      R"({"approvals":[)" + good + R"(],"approvals":[)" + other + "]}",
      R"({"approvals":{"uri":"at://x/1"}})",
      R"({"other":{"approvals":[)" + good + R"(]},"approvals":[)" + other + "]}",  // only the top level's
      R"({"more":1})",
      "[" + good + "]",
      R"({"approvals":[{"uri":"at://x/1"},{"question":"no uri"}],)",  // a syntax fault after a bad request
  };
  // Turns success and failure alike into one string, so a single comparison covers the error text
  // as well as the order and fields of the requests.
  auto text_of = [](const api::Call<std::vector<api::Approval>>& r) {
    if (!r) return "error: " + r.error().full_text();
    std::string out;
    for (const auto& a : *r) out += a.uri + "|" + a.question + "|" + a.details + "|" + a.agent + " ";
    return out;
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // Sent as raw text because a Json value could not carry a repeated key or a syntax fault to
    // the client.
    svc.inject("/xrpc/ai.corvane.approval.list", Fault::with_reply(Reply::raw(200, text, "application/json")));
    // The plain road: the whole reply as a value, then its list read whole.
    api::Call<std::vector<api::Approval>> whole = [&]() -> api::Call<std::vector<api::Approval>> {
      // Parsing the whole text comes first, so for the last text the syntax fault is the outcome,
      // although a request without a uri stands before it. A reader that works during parsing must
      // hold back its own failure until the text has proved well formed.
      auto value = api::reply_json(text);
      if (!value) return corvane::err(std::move(value).error());
      auto list = api::detail::from_read(api::Approval::list_from_json(api::detail::member(*value, "approvals")));
      // The agent is filled in here as approvals does it, or the two strings would differ in their
      // last field.
      if (list)
        for (auto& a : *list) a.agent = "quill";
      return list;
    }();
    EXPECT_EQ(text_of(api::approvals(client, "quill")), text_of(whole));
  }
}

// A clear answer settles the matter: 409 NotWaiting counts as done, and the other 4xx replies are
// returned as failures. After a 500 or a lost connection nobody knows whether the answer was
// taken, so the list is read. If the request is gone the call succeeds; if it is still there the
// first failure is returned; if the listing fails, that error is returned instead.
TEST_F(Pages, AnswerOutcomeRule) {
  const std::string waiting = "at://did:plc:standin/approval/1";  // listed in the world for scout
  const std::string answer = "/xrpc/ai.corvane.approval.answer";
  const std::string list = "/xrpc/ai.corvane.approval.list";
  struct Case {
    const char* what;
    std::string request;
    std::vector<std::pair<std::string, Fault>> faults;
    bool ok;
    // Whether the list is read afterwards; it shows as two logged requests instead of one.
    bool lists;
    // Zero means no status is checked, as for the lost connection, which never had one.
    int status;  // of the Refused returned, when it fails with one
  } cases[] = {
      {"409 NotWaiting", waiting, {{answer, Fault::status(409, "NotWaiting", "")}}, true, false, 0},
      {"other 409", waiting, {{answer, Fault::status(409, "Conflict", "no")}}, false, false, 409},
      {"403", waiting, {{answer, Fault::status(403, "Forbidden", "no")}}, false, false, 403},
      {"401", waiting, {{answer, Fault::status(401, "AuthRequired", "")}}, false, false, 401},
      {"500, still listed", waiting, {{answer, Fault::status(500, "Oops", "")}}, false, true, 500},
      {"500, gone", "at://gone", {{answer, Fault::status(500, "Oops", "")}}, true, true, 0},
      {"500, listing fails", waiting,
       {{answer, Fault::status(500, "Oops", "")}, {list, Fault::status(400, "ListFailed", "")}}, false, true, 400},
      {"transport failure, still listed", waiting, {{answer, Fault::dropped()}}, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    svc.clear_log();
    for (const auto& [path, fault] : c.faults) svc.inject(path, fault);
    // A new client has no connection to reuse. On a reused one libcurl would send again after the
    // drop, and the single dropped fault would be used up without the call failing.
    api::Client fresh(service::login_for(svc));
    auto out = api::answer_approval(fresh, "scout", c.request, true, false);
    svc.clear_faults();
    ASSERT_EQ(out.has_value(), c.ok) << (out ? "" : out.error().full_text());
    const auto log = svc.log();
    EXPECT_EQ(log.size(), c.lists ? 2u : 1u);
    if (!c.ok && c.status) {
      ASSERT_TRUE(out.error().has<api::Refused>());
      EXPECT_EQ(out.error().find<api::Refused>()->status, c.status);
    }
  }
  // The bodies: "always" only when chosen.
  svc.clear_log();
  // This leaves the waiting request answered in the world, so it has to come after the table,
  // whose cases rely on it still being listed.
  ASSERT_TRUE(api::answer_approval(client, "scout", waiting, false, false));
  EXPECT_EQ(last().body, R"({"agent":"scout","request":")" + waiting + R"(","approved":false,"via":"desktop"})");
  ASSERT_TRUE(api::answer_approval(client, "scout", "at://other", true, true));
  EXPECT_EQ(last().body, R"({"agent":"scout","request":"at://other","approved":true,"via":"desktop","always":true})");
}

TEST_F(Pages, KivDirectionsAreChecked) {
  // "desk" is the value the reply's computer is compared with, and the comparison minds case:
  // "Desk" is refused below.
  const api::KivJob job{"job-1", "desk", "Build", true, true};
  auto session = api::open_kiv(client, "scout", "t1", job);
  ASSERT_TRUE(session) << session.error().full_text();
  EXPECT_EQ(*session, "corvane-job-1");
  EXPECT_EQ(last().body, R"({"agent":"scout","thread":"t1","job":"job-1"})");

  // A session name is "corvane-" followed by 4 to 64 letters, digits or hyphens. So "corvane-abcd"
  // passes, "corvane-abc" is one short and 65 letters are one too many. Spaces, underscores and
  // another prefix are refused, as is a missing or non-text member.
  struct Case {
    Json reply;
    bool ok;
  } cases[] = {
      {{{"session", "corvane-abcd"}, {"computer", "desk"}}, true},
      {{{"session", "corvane-" + std::string(64, 'a')}, {"computer", "desk"}}, true},
      {{{"session", "corvane-abc"}, {"computer", "desk"}}, false},
      {{{"session", "corvane-" + std::string(65, 'a')}, {"computer", "desk"}}, false},
      {{{"session", "corvane-ab cd"}, {"computer", "desk"}}, false},
      {{{"session", "corvane-ab_cd"}, {"computer", "desk"}}, false},
      {{{"session", "kiv-abcdef"}, {"computer", "desk"}}, false},
      {{{"session", "corvane-abcd"}, {"computer", "Desk"}}, false},
      {{{"session", "corvane-abcd"}}, false},
      {{{"computer", "desk"}}, false},
      {{{"session", 5}, {"computer", "desk"}}, false},
  };
  for (const auto& c : cases) {
    reply_once("thread.openKiv", c.reply);
    auto out = api::open_kiv(client, "scout", "t1", job);
    EXPECT_EQ(out.has_value(), c.ok) << c.reply.dump();
    if (!out) {
      // The message is the same for each kind of mismatch, so it does not tell which of the two
      // members was wrong.
      EXPECT_EQ(out.error().full_text(), "Missing or mismatched Kiv directions");
    }
  }
}

TEST_F(Pages, Transcription) {
  // One sample at 16 kHz: the stand-in takes only a well-formed recording of the stated length.
  const std::string wav("RIFF\x26\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\x02\0\0\0\x01\0", 46);
  auto text = api::transcribe(client, "scout", wav, 1);
  ASSERT_TRUE(text) << text.error().full_text();
  EXPECT_EQ(*text, "Remind me to water the plants");
  // The audio travels as padded base64: 46 bytes make 15 groups of three and one byte over, hence
  // the two equals signs.
  EXPECT_EQ(last().body, R"({"agent":"scout","audio":"UklGRiYAAABXQVZFZm10IBAAAAABAAEAgD4AAAB9AAACABAAZGF0YQIAAAABAA==","mimeType":"audio/wav","seconds":1})");
  EXPECT_EQ(api::transcribe(client, "scout", wav, 3).error().full_text().substr(0, 3), "400")
      << "seconds that do not match the recording";

  reply_once("voice.transcribe", {{"text", "  spaced out \n"}});
  EXPECT_EQ(*api::transcribe(client, "scout", "x", 1), "spaced out");
  // Blank text, no text and text that is not a string all count as silence, so the user sees one
  // message and not a reading error.
  for (const Json& reply : {Json{{"text", "   "}}, Json::object(), Json{{"text", 4}}}) {
    reply_once("voice.transcribe", reply);
    auto out = api::transcribe(client, "scout", "x", 1);
    ASSERT_FALSE(out) << reply.dump();
    EXPECT_EQ(out.error().full_text(), "No speech came through. Try again.");
  }
}

TEST_F(Pages, BlueskyCallsPassTheirJsonThrough) {
  auto first = api::bluesky_feed(client, "following", std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(last().query, "view=following");
  ASSERT_TRUE(first->contains("cursor"));
  // The cursor comes from the first page and is handed back unchanged. Without one, as in the
  // first call, the parameter is left out of the query altogether.
  auto next = api::bluesky_feed(client, "following", (*first)["cursor"].get<std::string>());
  ASSERT_TRUE(next);
  EXPECT_EQ(last().query, "view=following&cursor=10");
  EXPECT_EQ((*next)["posts"].size(), 2u);

  Json like = Json::object();
  like["action"] = "like";
  like["uri"] = (*first)["posts"][0]["uri"];
  like["cid"] = (*first)["posts"][0]["cid"];
  auto acted = api::bluesky_act(client, like);
  ASSERT_TRUE(acted);
  // The action goes out exactly as the caller built it, with nothing added.
  EXPECT_EQ(last().body, like.dump());
  // A 503 on this read becomes Unreachable, whereas the same status on the POST in stop_run stays
  // a plain refusal.
  svc.inject("/xrpc/ai.corvane.bluesky.getFeed", Fault::status(503, "Busy", ""));
  EXPECT_TRUE(api::bluesky_feed(client, "following", std::nullopt).error().has<api::Unreachable>());
}

// The approval modes of the agents panel: one call per agent, six at a time, each in its place.
TEST_F(Pages, FanOutOfApprovalModes) {
  std::vector<std::string> agents;
  // Seven is one more than run at once, so at least one call has to wait for a free place.
  for (int i = 0; i < 7; ++i) agents.push_back("agent" + std::to_string(i));
  // Takes the place of the world's own answer. The reply depends only on the agent asked for, so
  // the calls may arrive in any order.
  svc.route("GET", "/xrpc/ai.corvane.agent.describe", [](const service::Request& q, service::World&) {
    const std::string agent = q.param("agent");
    if (agent == "agent3") return Reply::error(500, "Oops", "");
    return Reply::json({{"approval", agent == "agent5" ? "allow" : "auto"}});
  });
  using Mode = std::optional<api::ApprovalMode>;  // none: unknown
  auto modes = api::fan_out(
      agents,
      [&](const std::string& agent) -> Mode {
        // A failed call becomes "unknown" for that one agent, so a single 500 does not spoil the
        // modes of the other six.
        auto mode = api::approval_mode(client, agent);
        return mode ? Mode(*mode) : std::nullopt;
      },
      [](const std::string&) -> Mode { return std::nullopt; });
  ASSERT_TRUE(modes);
  ASSERT_EQ(modes->size(), 7u);
  // Results are matched by position: index 3 is the agent that failed, index 5 the one set to
  // allow, and the rest are auto.
  for (int i = 0; i < 7; ++i) {
    const Mode expected = i == 3 ? Mode() : Mode(i == 5 ? api::ApprovalMode::Allow : api::ApprovalMode::Auto);
    EXPECT_EQ((*modes)[i], expected) << i;
  }
  // One request per agent also shows that the 500 was not tried again.
  EXPECT_EQ(svc.log().size(), 7u);
}

}  // namespace

namespace {

// The stand-in's runs pause at an approval until it is answered, as the service's do.
TEST_F(Pages, ARunWaitsForItsApproval) {
  // Read before the run starts, to give the number of items that the last check compares with.
  auto thread = api::thread_items(client, "scout", "t1");
  ASSERT_TRUE(thread);
  const std::string run = svc.with_world([](service::World& w) {
    service::Run r = w.scripted_run("scout", "t1", "send it, approval needed");
    const std::string id = r.id;
    w.runs[id] = std::move(r);
    return id;
  });
  std::uint64_t since = 0;
  api::Activity status;
  // There is no early exit: polling on past the pause must leave the run waiting, not move it
  // forward.
  for (int poll = 0; poll < 5; ++poll) {
    auto s = api::get_run(client, run, since);
    ASSERT_TRUE(s) << s.error().full_text();
    since = s->next;
    status = s->status;
  }
  EXPECT_EQ(status, api::Activity::Waiting);
  auto waiting = api::approvals(client, "scout");
  ASSERT_TRUE(waiting);
  // The world already lists one request for scout, and the run adds a second. The new one is at
  // the end, so back() picks it.
  ASSERT_EQ(waiting->size(), 2u);
  ASSERT_TRUE(api::answer_approval(client, "scout", waiting->back().uri, true, false));
  // Collected only from here on. The cursor in since has already passed the earlier events, so the
  // decision alone is left.
  std::vector<std::string> types;
  for (int poll = 0; poll < 6 && status != api::Activity::Quiet; ++poll) {
    auto s = api::get_run(client, run, since);
    ASSERT_TRUE(s);
    for (const auto& e : s->events) types.push_back(e.type);
    since = s->next;
    status = s->status;
  }
  EXPECT_EQ(status, api::Activity::Quiet);  // "done"
  EXPECT_EQ(types, (std::vector<std::string>{"decision"}));
  auto after = api::thread_items(client, "scout", "t1");
  ASSERT_TRUE(after);
  // The finished run adds exactly one item to the thread.
  EXPECT_EQ(after->items.size(), thread->items.size() + 1);
}

}  // namespace
