// The service client's calls over real HTTP against the stand-in service.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "api/client.h"
#include "service/service.h"

namespace {

using namespace std::chrono_literals;
using service::Fault;
using service::Reply;

// The kinds of an error's layers, outermost first: "Refused", "SignedOut", "Unreachable",
// "RunNotFound" or "text".
std::vector<std::string> kinds(const api::ClientError& e) {
  // Walks the layers in the order the error stores them, so a test can compare the nesting as well
  // as the kinds.
  std::vector<std::string> out;
  for (const auto& layer : e.layers()) {
    // Indexed by the variant's alternative number, so the names must stand in the same order as
    // the alternatives of ErrorLayer. Reordering those without this list would give wrong names,
    // and a further one would read past the end.
    static const char* names[] = {"Refused", "RunNotFound", "SignedOut", "Unreachable", "text"};
    out.push_back(names[layer.index()]);
  }
  return out;
}

using Kinds = std::vector<std::string>;

// Runs each reply through both verbs. They agree except on 502, 503 and 504: a GET wraps those in
// Unreachable, while a POST leaves a bare Refused, so the caller still sees the status and the
// Retry-After value that the send retry works with.
TEST(Client, ErrorKindsOfEveryReplyOnGetAndPost) {
  service::Service svc;
  api::Client client(service::login_for(svc));
  const std::string method = "ai.corvane.session.get";
  const std::string path = "/xrpc/" + method;
  // Lets the POST half use the same path as the GET, so one fault path serves both calls.
  svc.route("POST", path, [](const service::Request&, service::World&) { return Reply::json({{"ok", true}}); });

  Reply ra_plus = Reply::error(429, "PdsRateLimited", "slow down");
  // Spaces around the number and a leading plus are accepted, so this reads as 7.
  ra_plus.headers = {{"Retry-After", " +7 "}};
  Reply ra_zero = Reply::error(409, "ClientMessageConflict", "is being sent");
  // The lower-case name checks that header names are matched in any case, and the 0 must arrive as
  // 0, not as a missing value.
  ra_zero.headers = {{"retry-after", "0"}};
  Reply ra_unit = Reply::error(503, "Busy", "later");
  // A number with a unit is not read as 7; the whole value counts as missing.
  ra_unit.headers = {{"Retry-After", "7s"}};
  struct Case {
    const char* what;
    Fault fault;
    // Expected layers, outermost first, for each verb.
    Kinds get, post;
    std::optional<api::Refused> refused;  // the Refused found in both, if any
  } cases[] = {
      {"400", Fault::status(400, "InvalidRequest", "no agent"), {"Refused"}, {"Refused"},
       api::Refused{400, "InvalidRequest", "no agent", {}}},
      {"401", Fault::status(401, "AuthRequired", "expired"), {"SignedOut", "Refused"}, {"SignedOut", "Refused"},
       api::Refused{401, "AuthRequired", "expired", {}}},
      {"404 RunNotFound", Fault::status(404, "RunNotFound", "gone"), {"RunNotFound"}, {"RunNotFound"}, {}},
      {"404 other case", Fault::status(404, "runnotfound", "gone"), {"Refused"}, {"Refused"},
       api::Refused{404, "runnotfound", "gone", {}}},
      {"409 retry-after 0", Fault::with_reply(ra_zero), {"Refused"}, {"Refused"},
       api::Refused{409, "ClientMessageConflict", "is being sent", 0}},
      {"429 retry-after +7", Fault::with_reply(ra_plus), {"Refused"}, {"Refused"},
       api::Refused{429, "PdsRateLimited", "slow down", 7}},
      {"500 html", Fault::with_reply(Reply::raw(500, "<h1>down</h1>")), {"Refused"}, {"Refused"},
       api::Refused{500, "", "", {}}},
      {"502 empty", Fault::with_reply(Reply::raw(502, "")), {"Unreachable", "Refused"}, {"Refused"},
       api::Refused{502, "", "", {}}},
      {"503 retry-after 7s", Fault::with_reply(ra_unit), {"Unreachable", "Refused"}, {"Refused"},
       api::Refused{503, "Busy", "later", {}}},
      {"504", Fault::status(504, "Timeout", "upstream"), {"Unreachable", "Refused"}, {"Refused"},
       api::Refused{504, "Timeout", "upstream", {}}},
      {"505", Fault::status(505, "Version", "no"), {"Refused"}, {"Refused"}, api::Refused{505, "Version", "no", {}}},
      {"dropped", Fault::dropped(), {"Unreachable", "text"}, {"Unreachable", "text"}, {}},
      {"200 empty", Fault::with_reply(Reply::raw(200, "", "application/json")), {"text"}, {"text"}, {}},
      {"200 html", Fault::with_reply(Reply::raw(200, "<html>")), {"text"}, {"text"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Twice: libcurl sends again once when a reused connection dies before any reply.
    svc.inject(path, c.fault, 2);
    auto got = api::get_json(client, method);
    // Removes the second copy of the fault, which is normally unused and would otherwise still be
    // queued for the next call.
    svc.clear_faults();
    svc.inject(path, c.fault, 2);
    auto posted = api::post_json(client, method, api::Json::object());
    svc.clear_faults();
    ASSERT_FALSE(got);
    ASSERT_FALSE(posted);
    EXPECT_EQ(kinds(got.error()), c.get) << got.error().full_text();
    EXPECT_EQ(kinds(posted.error()), c.post) << posted.error().full_text();
    // Rows without an expected Refused rely on the layer list alone, which already shows that
    // there is none.
    if (c.refused) {
      // Compares all the fields at once, so a Retry-After that was lost or made up fails here.
      EXPECT_EQ(*got.error().find<api::Refused>(), *c.refused);
      EXPECT_EQ(*posted.error().find<api::Refused>(), *c.refused);
    }
    for (const auto* e : {&got.error(), &posted.error()}) {
      if (const auto* s = e->find<api::SignedOut>()) {
        // The id is stamped on by the client that made the call, for GET and POST alike.
        EXPECT_EQ(s->client, client.id());
      }
      // The token went out with the request and must not turn up in any failure's text.
      EXPECT_EQ(e->full_text().find(service::kToken), std::string::npos);
    }
  }

  // The texts of the plain layers.
  // A reply that is not JSON shows the reader's description, not the library's exception tag.
  for (const char* body : {"", "<html>"}) {
    svc.inject(path, Fault::with_reply(Reply::raw(200, body)));
    const auto text = api::get_json(client, method).error().full_text();
    EXPECT_EQ(text.rfind("Failed to read JSON: parse error at line 1, column 1: ", 0), 0u) << text;
    EXPECT_EQ(text.find("json.exception"), std::string::npos) << text;
  }
  // Injected twice again, because the connection left from the calls above may be reused and the
  // request then sent a second time.
  svc.inject(path, Fault::dropped(), 2);
  const auto dropped = api::get_json(client, method).error();
  // The short text is the outermost layer's alone; the full text goes on with the layers inside
  // it, joined by ": ".
  EXPECT_EQ(dropped.short_text(), "Corvane isn't reachable");
  EXPECT_EQ(dropped.full_text().rfind("Corvane isn't reachable: couldn't reach Corvane: ", 0), 0u);
}

TEST(Client, SuccessfulRepliesOfAnyJsonType) {
  service::Service svc;
  api::Client client(service::login_for(svc));
  const std::string path = "/xrpc/ai.corvane.session.get";
  // Any JSON value is a good reply at this level, even null; whether it has the right shape is for
  // the calling method to decide.
  for (const char* body : {"[1,2]", "\"text\"", "42", "null", "{\"a\":1}"}) {
    svc.inject(path, Fault::with_reply(Reply::raw(200, body, "application/json")));
    auto got = api::get_json(client, "ai.corvane.session.get");
    ASSERT_TRUE(got) << body;
    // The samples are already in compact form, so `dump` has to give back exactly the same
    // characters.
    EXPECT_EQ(got->dump(), body);
  }
}

TEST(Client, RequestsCarryTokenQueryAndBodyAsWritten) {
  service::Service svc;
  api::Client client(service::login_for(svc));
  ASSERT_TRUE(api::get_json(client, "ai.corvane.thread.list",
                            {{"agent", "scout"}, {"q", "a b&c=d+e"}, {"x", "\xC3\xA9"}}));
  api::Json body = api::Json::object();
  body["zeta"] = "\xE2\x80\x99";
  body["alpha"] = api::Json::array({1, "two"});
  // Like the outer keys, "b" before "a" is out of alphabetical order on purpose of the check: a
  // Json type that sorts its keys would change the body.
  body["mid"] = {{"b", true}, {"a", nullptr}};
  svc.route("POST", "/xrpc/ai.corvane.echo", [](const service::Request&, service::World&) { return Reply::json({}); });
  ASSERT_TRUE(api::post_json(client, "ai.corvane.echo", body));
  ASSERT_TRUE(api::get_json(client, "ai.corvane.messenger.get"));

  const auto log = svc.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/xrpc/ai.corvane.thread.list");
  // Query values are form-encoded: a space becomes "+", so a real "+" has to become %2B, and "&"
  // and "=" become %26 and %3D or they would split the value. The letter é goes out as its two
  // UTF-8 bytes, %C3%A9.
  EXPECT_EQ(log[0].query, "agent=scout&q=a+b%26c%3Dd%2Be&x=%C3%A9");
  // Compared without printing the token.
  EXPECT_TRUE(log[0].header("Authorization") == std::string("Bearer ") + service::kToken);
  EXPECT_EQ(log[0].header("User-Agent"), "corvane-desktop/0.0.16");
  EXPECT_EQ(log[1].method, "POST");
  // Byte for byte the order in which the keys were set, with no spaces added.
  EXPECT_EQ(log[1].body, "{\"zeta\":\"\xE2\x80\x99\",\"alpha\":[1,\"two\"],\"mid\":{\"b\":true,\"a\":null}}");
  EXPECT_EQ(log[1].header("Content-Type"), "application/json");
  EXPECT_TRUE(log[1].header("Authorization") == std::string("Bearer ") + service::kToken);
  EXPECT_EQ(log[2].query, "");  // no parameters, no query
}

TEST(Client, IdsAreSharedByCopiesAndOwnSignOutsTellApart) {
  service::Service svc;
  api::Client a(service::login_for(svc));
  api::Client copy = a;
  api::Client b(service::login_for(svc));
  EXPECT_EQ(a.id(), copy.id());
  // Both clients use a login for the same service, so the id tells clients apart and not accounts.
  EXPECT_NE(a.id(), b.id());
  // The upper half of byte 6 holds the UUID version.
  EXPECT_EQ(a.id().bytes[6] >> 4, 4);           // version 4
  // The mask keeps the top two bits, which must be 1 and 0, so byte 8 lies between 0x80 and 0xBF.
  EXPECT_EQ(a.id().bytes[8] & 0xC0, 0x80);      // RFC 4122 variant

  svc.inject("/xrpc/ai.corvane.session.get", Fault::status(401, "AuthRequired", ""));
  const auto error = api::get_json(copy, "ai.corvane.session.get").error();
  // The request was sent through `copy`, yet `a` recognises the sign-out as its own because copies
  // share the id. For `b` it is another client's, so an old client's failure can't end a newer
  // login.
  EXPECT_TRUE(a.is_own_sign_out(error));
  EXPECT_FALSE(b.is_own_sign_out(error));
  EXPECT_TRUE(api::is_signed_out(error));
  // A sign-out without an id, as a failed sign-in poll gives, belongs to no client.
  EXPECT_FALSE(a.is_own_sign_out(api::ClientError("x").wrapped(api::SignedOut{})));
}

TEST(Client, TimeOutsBeforeAndDuringTheBody) {
  service::Service svc;
  api::HttpSettings quick;
  // Well below the 2 seconds the faults last, so each call here ends by the client's own time
  // limit.
  quick.timeout = 300ms;
  api::Client client(service::login_for(svc), quick);
  const std::string path = "/xrpc/ai.corvane.session.get";

  svc.inject(path, Fault::wait(2s));
  auto before = api::get_json(client, "ai.corvane.session.get");
  ASSERT_FALSE(before);
  // Nothing had arrived yet, so the service counts as unreachable.
  EXPECT_EQ(kinds(before.error()), (Kinds{"Unreachable", "text"}));

  svc.inject(path, Fault::stalled(2s));
  auto during = api::get_json(client, "ai.corvane.session.get");
  ASSERT_FALSE(during);
  // The reply had begun and was cut off in its body, so the service was reached and there is no
  // Unreachable layer around the text.
  EXPECT_EQ(kinds(during.error()), (Kinds{"text"}));
  EXPECT_NE(during.error().full_text().find("timed out"), std::string::npos) << during.error().full_text();

  Fault stalled_error = Fault::stalled(2s);
  // Swaps the stalled reply for a 401, so that an error's body is cut off as well.
  stalled_error.reply = Reply::error(401, "AuthRequired", "a message that is cut off half way through");
  svc.inject(path, stalled_error);
  auto cut = api::post_json(client, "ai.corvane.session.get", api::Json::object());
  ASSERT_FALSE(cut);
  EXPECT_EQ(kinds(cut.error()), (Kinds{"SignedOut", "Refused"}));
  // The status line arrived and is enough to report the sign-out; the half-read body is dropped,
  // leaving the code and message empty instead of failing as a time-out.
  EXPECT_EQ(*cut.error().find<api::Refused>(), (api::Refused{401, "", "", {}}));
}

TEST(Client, CopiesShareOnePoolAndReuseTheConnection) {
  service::Service svc;
  api::Client client(service::login_for(svc));
  for (int i = 0; i < 100; ++i) {
    // The copy is destroyed at the end of each round, so the open connection has to live in
    // something that `client` shares with it.
    api::Client copy = client;
    ASSERT_TRUE(api::get_json(copy, "ai.corvane.messenger.get"));
  }
  std::set<int> connections;
  // Collects the distinct connection numbers: 100 requests over one connection leave one entry,
  // while a pool for each copy would leave up to 100.
  for (const auto& r : svc.log()) connections.insert(r.connection);
  EXPECT_EQ(svc.log().size(), 100u);
  EXPECT_EQ(connections.size(), 1u);
}

TEST(Client, PlainHttpToAnotherHostIsNeverSent) {
  api::Login login;
  // Plain HTTP to a host that isn't this machine, where the token would travel unencrypted.
  login.url = "http://corvane.example";
  login.token = service::kToken;
  api::Client client(login);
  auto out = api::get_json(client, "ai.corvane.session.get");
  ASSERT_FALSE(out);
  // A bare text layer shows that the call was turned down before connecting; a failed connection
  // would have an Unreachable layer outside.
  EXPECT_EQ(kinds(out.error()), (Kinds{"text"}));
  EXPECT_EQ(out.error().full_text().find(service::kToken), std::string::npos);
}

}  // namespace
