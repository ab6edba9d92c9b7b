// The transport under the service client, over real HTTP against the stand-in service.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "api/http.h"
#include "service/service.h"

namespace {

using namespace std::chrono_literals;
using service::Fault;
using service::Reply;

api::HttpRequest get(const std::string& url) {
  api::HttpRequest r;
  r.url = url;
  r.headers = {{"Authorization", std::string("Bearer ") + service::kToken}};
  return r;
}

// Letters, digits and * - . _ stay as they are, a space turns into a plus, and other bytes become
// a percent sign with two upper-case hex digits. The work goes byte by byte, not by character: the
// two UTF-8 bytes C3 A9 come out as %C3%A9. The tilde is encoded here, although plain URL encoding
// would leave it alone. The case with a NUL passes its length of 5, because a string built from
// the bare literal would stop after "nul".
TEST(FormEncode, MatchesTheFormSerializer) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"AZaz09*-._", "AZaz09*-._"},
      {"two words", "two+words"},
      {"a&b=c+d", "a%26b%3Dc%2Bd"},
      {"~!'()/?#%", "%7E%21%27%28%29%2F%3F%23%25"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"\xE2\x80\x99", "%E2%80%99"},
      {std::string("nul\0x", 5), "nul%00x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(api::form_encode(c.in), c.out) << c.in;
  // Pairs keep the order given and are joined by & after both sides are encoded. That is why the &
  // inside "big plans & more" must come out as %26: left bare, it would end the value and start a
  // new pair.
  EXPECT_EQ(api::form_encode({{"agent", "scout"}, {"q", "big plans & more"}, {"zone", "Europe/Paris"}}),
            "agent=scout&q=big+plans+%26+more&zone=Europe%2FParis");
  // The vector type is spelled out because a bare {} would fit the string overload just as well.
  EXPECT_EQ(api::form_encode(std::vector<std::pair<std::string, std::string>>{}), "");
}

// Spaces and tabs around the value are dropped, one plus sign is allowed, and the rest must be
// digits to the end. So " 7 " gives 7, while "7s", "1 0" and "++7" give nothing. The largest
// 64-bit value still reads, and one more than it gives nothing instead of wrapping round to 0.
TEST(RetryAfter, ReadsOnlyPlainWholeSeconds) {
  struct Case {
    const char* value;
    // Empty means there is no usable wait time, which differs from "0", a valid wait of zero
    // seconds.
    std::optional<std::uint64_t> seconds;
  } cases[] = {
      {"7", 7},           {"+7", 7},          {" 7 ", 7},       {"\t+7\t", 7},
      {"0", 0},           {"18446744073709551615", 18446744073709551615ull},
      {"-7", {}},         {"7.5", {}},        {"7s", {}},       {"", {}},
      {"+", {}},          {"  ", {}},         {"1 0", {}},      {"++7", {}},
      {"Wed, 21 Oct 2026 07:28:00 GMT", {}}, {"18446744073709551616", {}},
      {"123456789012345678901", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(api::parse_retry_after(c.value), c.seconds) << '"' << c.value << '"';
}

// Plain http passes for 127.x.x.x addresses, for localhost in either case and for [::1]; the
// remote host needs https. The host is judged whole: 127.0.0.1.evil.example begins like a loopback
// address but is an ordinary remote name, so it is refused.
TEST(Addresses, PlainHttpOnlyOnThisComputer) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://corvane.example/xrpc/x", true},
      {"http://127.0.0.1:9/xrpc/x", true},
      {"http://127.8.9.10/x", true},
      {"http://localhost:8080/x", true},
      {"http://LOCALHOST/x", true},
      {"http://[::1]:8080/x", true},
      {"http://corvane.example/x", false},
      {"http://128.0.0.1/x", false},
      {"http://127.0.0.1.evil.example/x", false},
      {"http://localhost.evil.example/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  // check_address returns a problem or nothing, so an empty result means the address is allowed;
  // hence the negation.
  for (const auto& c : cases) EXPECT_EQ(!api::check_address(c.url).has_value(), c.allowed) << c.url;

  // The request is refused before anything is sent.
  api::HttpAgent agent;
  auto out = agent.send(get("http://corvane.example/xrpc/ai.corvane.session.get"));
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().blocked);
  auto error = api::status_error(out.error());
  // A blocked request must not turn into Unreachable, or a refused address would be shown to the
  // user as a network problem.
  EXPECT_FALSE(error.has<api::Unreachable>());
}

TEST(Addresses, ServicePathsCannotChangeTheHost) {
  const std::string base = "https://corvane.example";
  EXPECT_EQ(api::service_url(base, "/avatars/scout.png"), "https://corvane.example/avatars/scout.png");
  EXPECT_EQ(api::service_url(base, "/"), "https://corvane.example/");
  for (const char* bad : {"", "avatars/x.png", "//evil.example/x.png", "/\\evil.example/x", "/a\\b", "/a\tb",
                          "/a\nb", "@evil.example/x", ".evil.example/x", "https://evil.example/x"})
    EXPECT_FALSE(api::service_url(base, bad).has_value()) << bad;
}

// status_error of real replies: every body shape and header form the service may send.
TEST(StatusError, SortsRepliesIntoKinds) {
  service::Service svc;
  api::HttpAgent agent;
  const std::string path = "/xrpc/ai.corvane.session.get";
  struct Case {
    const char* what;
    Reply reply;
    // Returns void because ASSERT_EQ leaves its function with a plain return. A failed ASSERT
    // therefore ends only that check, and the loop goes on to the next case.
    std::function<void(const api::ClientError&)> check;
  };
  // Makes a check for an error of exactly one layer, a Refused with these four values. The inner
  // lambda captures by value because the parameters are gone by the time the check runs.
  auto refused = [](std::uint16_t status, std::string error, std::string message, std::optional<std::uint64_t> ra) {
    return [=](const api::ClientError& e) {
      ASSERT_EQ(e.layers().size(), 1u) << e.full_text();
      EXPECT_EQ(*e.find<api::Refused>(), (api::Refused{status, error, message, ra}));
    };
  };
  // Seconds with a sign and padding are read as 7. The HTTP date below gives no wait time, yet its
  // status, name and message are kept.
  Reply with_retry = Reply::error(429, "PdsRateLimited", "slow down");
  with_retry.headers = {{"Retry-After", " +7 "}};
  Reply with_date = Reply::error(503, "Busy", "later");
  with_date.headers = {{"retry-after", "Wed, 21 Oct 2026 07:28:00 GMT"}};
  // Each member is read by itself: a numeric message counts as empty while the name "Bad" beside
  // it survives. The array holds the words "error" and "message" as elements, not as members, so
  // both come out empty.
  Reply number_message = Reply::json({{"error", "Bad"}, {"message", 42}}, 400);
  Reply object_message = Reply::json({{"error", {{"x", 1}}}, {"message", {{"y", 2}}}}, 400);
  Reply array_body = Reply::json(service::Json::array({"error", "message"}), 400);
  Case cases[] = {
      {"json error body", Reply::error(400, "InvalidRequest", "agent is required"),
       refused(400, "InvalidRequest", "agent is required", {})},
      {"html body", Reply::raw(500, "<html>oops</html>"), refused(500, "", "", {})},
      {"empty body", Reply::raw(502, ""), refused(502, "", "", {})},
      {"retry-after with sign and spaces", with_retry, refused(429, "PdsRateLimited", "slow down", 7)},
      {"retry-after date", with_date, refused(503, "Busy", "later", {})},
      {"numeric message", number_message, refused(400, "Bad", "", {})},
      {"object members", object_message, refused(400, "", "", {})},
      {"array body", array_body, refused(400, "", "", {})},
      {"run not found", Reply::error(404, "RunNotFound", "gone"),
       [](const api::ClientError& e) {
         // A 404 named exactly RunNotFound is replaced, not wrapped: there is one layer and the
         // service's "gone" is not shown. The next two cases show that another spelling or name
         // stays a Refused.
         ASSERT_EQ(e.layers().size(), 1u);
         EXPECT_TRUE(e.has<api::RunNotFound>());
         EXPECT_EQ(e.full_text(), "This run is no longer available.");
       }},
      {"run not found in other case", Reply::error(404, "runNotFound", "gone"), refused(404, "runNotFound", "gone", {})},
      {"other 404", Reply::error(404, "NotFound", "gone"), refused(404, "NotFound", "gone", {})},
      {"401", Reply::error(401, "AuthRequired", "Sign in first."),
       [](const api::ClientError& e) {
         // A 401 keeps both facts: SignedOut outside and the Refused beneath it. The short text
         // comes from the outer layer, and the full text joins the two with ": ".
         ASSERT_EQ(e.layers().size(), 2u);
         EXPECT_EQ(std::get<api::SignedOut>(e.layers()[0]).client, std::nullopt);
         EXPECT_EQ(e.find<api::Refused>()->status, 401);
         EXPECT_EQ(e.short_text(), "your sign-in has run out or was ended");
         EXPECT_EQ(e.full_text(), "your sign-in has run out or was ended: 401 AuthRequired: Sign in first.");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    svc.inject(path, Fault::with_reply(c.reply));
    auto out = agent.send(get(svc.url() + path));
    // A reply with an error status still counts as a successful send. Only status_error turns it
    // into an error, so callers have to look at the status themselves.
    ASSERT_TRUE(out) << out.error().detail;
    EXPECT_EQ(out->status, c.reply.status);
    c.check(api::status_error(*out));
  }
  // An HTML body's text is the status, a space, ": " and nothing more.
  EXPECT_EQ(api::status_error(api::HttpReply{500, {}, "<p>", {}}).full_text(), "500 : ");
}

TEST(Transport, FailuresAndTimeOuts) {
  service::Service svc;
  api::HttpSettings quick;
  // Much shorter than the two-second faults below, so the time-out strikes first in each of them.
  quick.timeout = 300ms;
  api::HttpAgent agent(quick);
  const std::string path = "/xrpc/ai.corvane.session.get";
  const std::string url = svc.url() + path;

  // No status yet when the time-out strikes: a transport failure.
  svc.inject(path, Fault::wait(2s));
  auto slow = agent.send(get(url));
  ASSERT_FALSE(slow);
  EXPECT_FALSE(slow.error().blocked);
  const auto slow_error = api::status_error(slow.error());
  EXPECT_TRUE(slow_error.has<api::Unreachable>());
  // rfind with position 0 tests for a prefix. The text after it is left open, since it describes
  // the particular transport failure.
  EXPECT_EQ(slow_error.full_text().rfind("Corvane isn't reachable: couldn't reach Corvane: ", 0), 0u);
  EXPECT_EQ(slow_error.short_text(), "Corvane isn't reachable");

  // A dropped connection.
  svc.inject(path, Fault::dropped(), 2);  // libcurl sends once more on a reused connection
  auto dropped = agent.send(get(url));
  // If the agent sent only once, the second drop is still queued and would hit the stalled-body
  // step next.
  svc.clear_faults();
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(api::status_error(dropped.error()).has<api::Unreachable>());

  // The status arrived, then the body stalled: the reply is kept with what went wrong.
  svc.inject(path, Fault::stalled(2s));
  auto stalled = agent.send(get(url));
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->status, 200);
  EXPECT_TRUE(stalled->body_failure.has_value());

  // An error reply whose body stalls counts as having no body.
  Fault stalled_error = Fault::stalled(2s);
  stalled_error.reply = Reply::error(400, "InvalidRequest", "a long explanation of what went wrong");
  svc.inject(path, stalled_error);
  auto cut = agent.send(get(url));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->body_failure.has_value());
  // The name and message stay empty although the service set out to send "InvalidRequest": a body
  // cut short is not searched for them.
  EXPECT_EQ(*api::status_error(*cut).find<api::Refused>(), (api::Refused{400, "", "", {}}));

  // Nobody listening.
  int closed_port = 0;
  {
    // Started only to learn a port number. The inner scope ends it before the send, so the port is
    // closed again by then.
    service::Service gone;
    closed_port = gone.port();
  }
  auto refused = agent.send(get("http://127.0.0.1:" + std::to_string(closed_port) + path));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(api::status_error(refused.error()).has<api::Unreachable>());

  // The agent is still usable after all that.
  EXPECT_TRUE(agent.send(get(url)));
}

TEST(Transport, NeverFollowsRedirects) {
  service::Service svc;
  svc.route("GET", "/moved", [&](const service::Request&, service::World&) {
    Reply r = Reply::raw(302, "");
    r.headers = {{"Location", svc.url() + "/desktop/release.json"}};
    return r;
  });
  api::HttpAgent agent;
  auto out = agent.send(get(svc.url() + "/moved"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 302);
  EXPECT_EQ(svc.log().size(), 1u);
}

TEST(Transport, SendsHeadersAndBodyAsGiven) {
  service::Service svc;
  api::HttpAgent agent;
  api::HttpRequest post;
  post.method = api::HttpMethod::Post;
  post.url = svc.url() + "/oauth/login/start?x=1";
  post.headers = {{"Content-Type", "application/json"}, {"X-Test", "yes"}};
  post.body = "{}";
  ASSERT_TRUE(agent.send(post));
  // Copied out, so that the later send cannot disturb the values checked here.
  const auto req = svc.log().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/oauth/login/start");
  EXPECT_EQ(req.query, "x=1");
  EXPECT_EQ(req.body, "{}");
  EXPECT_EQ(req.header("x-test"), "yes");
  EXPECT_EQ(req.header("User-Agent"), "corvane-desktop/0.0.16");
  // libcurl may add an Expect header to a POST on its own and then wait for an interim reply
  // before sending the body.
  EXPECT_FALSE(req.header("Expect").has_value());

  // A line break inside a value would end the header and start another one. The agent refuses the
  // request before sending, so the log stays at one entry, and the error detail leaves out the
  // value, which could hold a token.
  post.headers = {{"Authorization", "Bearer a\r\nX-Injected: 1"}};
  auto out = agent.send(post);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().blocked);
  EXPECT_EQ(out.error().detail.find("Injected"), std::string::npos);
  EXPECT_EQ(svc.log().size(), 1u);
}

TEST(Pool, ReusesOneConnectionForSequentialCalls) {
  service::Service svc;
  api::HttpAgent agent;
  // Each call ends before the next begins, so the one connection is always idle again when it is
  // needed.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(agent.send(get(svc.url() + "/desktop/release.json")));
  const auto log = svc.log();
  ASSERT_EQ(log.size(), 100u);
  for (const auto& r : log) EXPECT_EQ(r.connection, log.front().connection);
  EXPECT_EQ(agent.idle_count(), 1u);
}

TEST(Pool, KeepsAtMostTwelveIdlePerHostAndThirtyTwoInAll) {
  service::Service a, b, c, d;
  api::HttpAgent agent;
  auto burst = [&](service::Service& svc, int n) {
    // The n requests have to overlap. Otherwise a thread could pick up a connection another had
    // just given back, fewer than n would open, and the limits would not be reached.
    svc.inject("/desktop/release.json", Fault::gathered(n), n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&] { EXPECT_TRUE(agent.send(get(svc.url() + "/desktop/release.json"))); });
    // The count is only meaningful once the threads have ended and their connections are back in
    // the pool.
    for (auto& t : threads) t.join();
  };
  // The first burst opens 20 and keeps 12, and the second brings the total to 24. The third would
  // make 36, so the overall limit cuts it to 32. The last adds 4 and pushes out 4 older ones.
  burst(a, 20);
  EXPECT_EQ(agent.idle_count(), 12u);
  burst(b, 14);
  EXPECT_EQ(agent.idle_count(), 24u);
  burst(c, 14);
  EXPECT_EQ(agent.idle_count(), 32u);
  burst(d, 4);  // the oldest idle connections make room
  EXPECT_EQ(agent.idle_count(), 32u);

  // The pooled connections are really reused: twelve more concurrent calls open nothing new.
  std::set<int> before;
  // Holds the connections of the earlier burst of 14, which include the twelve still idle. After
  // the log is cleared, a newly opened connection would show up as a number missing from this set.
  for (const auto& r : c.log()) before.insert(r.connection);
  c.clear_log();
  burst(c, 12);
  for (const auto& r : c.log()) EXPECT_TRUE(before.count(r.connection)) << r.connection;
}

}  // namespace
