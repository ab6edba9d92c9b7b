// Device sign-in, the update check and avatar downloads: the endpoints without a bearer token.
#include <gtest/gtest.h>

#include "api/methods.h"
#include "service/service.h"

namespace {

using namespace std::chrono_literals;
using service::Fault;
using service::Json;
using service::Reply;

// Asks which alternative the poll result's variant holds, without reading its value. Tests assert
// this before `std::get`, which would throw on another alternative.
template <class V>
bool holds(const api::LoginPoll& p) {
  return std::holds_alternative<V>(p.value);
}

TEST(SignIn, AWholeDeviceSignIn) {
  service::Service svc;
  auto start = api::start_login(svc.url());
  ASSERT_TRUE(start) << start.error().full_text();
  // `rfind(text, 0)` can match at index 0 alone, so a result of 0 means "starts with". The added
  // slash makes sure that the host and port end there.
  EXPECT_EQ(start->url.rfind(svc.url() + "/", 0), 0u);

  auto first = api::poll_login(svc.url(), *start);
  ASSERT_TRUE(first);
  // The service's world keeps a new sign-in pending for one poll by default, so the second poll is
  // the one that brings the login.
  EXPECT_TRUE(holds<api::LoginPoll::Pending>(*first));
  auto second = api::poll_login(svc.url(), *start);
  ASSERT_TRUE(second);
  ASSERT_TRUE(holds<api::LoginPoll::Done>(*second));
  // A reference into `second`, which has to outlive it.
  const api::Login& login = std::get<api::LoginPoll::Done>(second->value).login;
  EXPECT_EQ(login.url, svc.url());
  EXPECT_EQ(login.did, service::kDid);
  EXPECT_TRUE(login.token == service::kToken);  // compared without printing it

  const auto log = svc.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].body, "{}");
  // A plain EXPECT_TRUE on the comparison, since EXPECT_EQ would print both bodies, and with them
  // the secret, on a mismatch.
  EXPECT_TRUE(log[1].body == R"({"login":")" + start->login + R"(","secret":")" + start->secret + R"("})");
  for (const auto& r : log) {
    // There is no token before the sign-in is done, so none of the three requests may carry this
    // header.
    EXPECT_FALSE(r.header("Authorization").has_value());
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
}

TEST(SignIn, DeniedAndExpiredAttempts) {
  service::Service svc;
  svc.with_world([](service::World& w) {
    // With no pending polls left, the first poll already gets the decision.
    w.login_pending_polls = 0;
    w.login_result = "denied";
  });
  auto start = api::start_login(svc.url());
  ASSERT_TRUE(start);
  auto denied = api::poll_login(svc.url(), *start);
  ASSERT_TRUE(denied);
  ASSERT_TRUE(holds<api::LoginPoll::Denied>(*denied));
  EXPECT_EQ(std::get<api::LoginPoll::Denied>(denied->value).message, "You said no.");

  // Just the result changes; the pending count is still 0 from above, so the new attempt is also
  // decided at its first poll.
  svc.with_world([](service::World& w) { w.login_result = "expired"; });
  start = api::start_login(svc.url());
  ASSERT_TRUE(start);
  auto expired = api::poll_login(svc.url(), *start);
  ASSERT_TRUE(expired);
  EXPECT_TRUE(holds<api::LoginPoll::Expired>(*expired));
}

TEST(SignIn, TheLinkMustBeOnTheService) {
  service::Service svc;
  const std::string path = "/oauth/login/start";
  // Makes the service answer the next sign-in start with the given link. Faults are cleared first
  // so that a reply left over from an earlier call can't be taken for this one.
  auto start_with_link = [&](const std::string& base, const std::string& link) {
    svc.clear_faults();
    svc.inject("", Fault::with_reply(Reply::json({{"login", "l"}, {"secret", "s"}, {"code", "C"}, {"url", link}})));
    return api::start_login(base);
  };
  const std::string base = svc.url();
  EXPECT_TRUE(start_with_link(base, base + "/device?code=C"));
  EXPECT_TRUE(start_with_link(base, base + "/"));
  // Three of these share the base's text as a prefix and still aren't on the service: the base
  // with no slash after it, the base with a further digit, and the base running on into a longer
  // host name. Comparing without the closing slash would let them through; the third link names
  // another host outright.
  for (const std::string& bad :
       std::vector<std::string>{base, base + "0/device", "https://evil.example/device", base + ".evil.example/x"}) {
    auto out = start_with_link(base, bad);
    ASSERT_FALSE(out) << bad;
    EXPECT_EQ(out.error().full_text(), "the sign-in link isn't on " + base);
  }
  // A base with a trailing slash needs two.
  EXPECT_FALSE(start_with_link(base + "/", base + "/device"));
  // The check adds its slash to the base as given, so a base ending in "/" asks for a link that
  // starts with the base and a second "/".
  EXPECT_TRUE(start_with_link(base + "/", base + "//device"));

  svc.clear_faults();
  // Sent as raw text because a Json object can't hold the key `code` twice.
  svc.inject(path, Fault::with_reply(Reply::raw(200, R"({"login":"l","secret":"s","code":"C","code":"D","url":"x"})",
                                                "application/json")));
  auto twice = api::start_login(base);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().full_text().rfind("Failed to read JSON: duplicate field `code`", 0), 0u);
  // The error must not quote the reply it failed on, since that reply contains the secret.
  EXPECT_EQ(twice.error().full_text().find("secret\":"), std::string::npos);
}

TEST(SignIn, PollOutcomes) {
  service::Service svc;
  const std::string path = "/oauth/login/poll";
  // Made by hand instead of by start_login, so that its secret is known and can be searched for in
  // the error texts below.
  api::LoginStart start{"login-x", "the-secret", "CODE", svc.url() + "/d", {}};
  struct Case {
    const char* what;
    Fault fault;
    // Receives the whole Call, so a row can check a failure as well as a result.
    std::function<void(const api::Call<api::LoginPoll>&)> check;
  };
  // Turns a value into a check on its type; `tag` is used for nothing but its `decltype`.
  auto is = [](auto tag) {
    return [](const api::Call<api::LoginPoll>& p) {
      ASSERT_TRUE(p) << p.error().full_text();
      EXPECT_TRUE(holds<decltype(tag)>(*p));
    };
  };
  auto denied = [](std::string message) {
    // The message is captured by value because the check runs later, when this call's parameter is
    // gone.
    return [message](const api::Call<api::LoginPoll>& p) {
      ASSERT_TRUE(p);
      ASSERT_TRUE(holds<api::LoginPoll::Denied>(*p));
      EXPECT_EQ(std::get<api::LoginPoll::Denied>(p->value).message, message);
    };
  };
  auto fails = [](std::string text) {
    // Compares the whole text, so an added layer or a changed prefix fails the row too.
    return [text](const api::Call<api::LoginPoll>& p) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().full_text(), text);
    };
  };
  // The rows fall into three groups. An attempt the service no longer knows (410, 404) is expired.
  // Trouble that may pass (429, 503, a dropped connection) and a status that isn't understood
  // count as pending, so the caller goes on polling. A 400, a 401, a reply that isn't JSON and a
  // "done" without a usable token are errors.
  Case cases[] = {
      {"410", Fault::status(410, "Gone", ""), is(api::LoginPoll::Expired{})},
      {"404", Fault::status(404, "NotFound", ""), is(api::LoginPoll::Expired{})},
      {"429", Fault::status(429, "Slow", ""), is(api::LoginPoll::Pending{})},
      {"503", Fault::status(503, "Busy", ""), is(api::LoginPoll::Pending{})},
      {"dropped", Fault::dropped(), is(api::LoginPoll::Pending{})},
      {"400", Fault::status(400, "Bad", "no"), fails("400 Bad: no")},
      {"401", Fault::status(401, "No", "x"),
       [](const api::Call<api::LoginPoll>& p) {
         ASSERT_FALSE(p);
         ASSERT_TRUE(p.error().has<api::SignedOut>());
         // No client takes part in a sign-in, so there is no id to put into the SignedOut layer.
         EXPECT_EQ(p.error().find<api::SignedOut>()->client, std::nullopt);
       }},
      {"pending word", Fault::with_reply(Reply::json({{"status", "pending"}})), is(api::LoginPoll::Pending{})},
      {"Done with a capital", Fault::with_reply(Reply::json({{"status", "Done"}, {"token", "t"}})),
       is(api::LoginPoll::Pending{})},
      {"status not a text", Fault::with_reply(Reply::json({{"status", 1}})), is(api::LoginPoll::Pending{})},
      {"denied without message", Fault::with_reply(Reply::json({{"status", "denied"}})),
       denied("the sign-in was denied")},
      {"denied with empty message", Fault::with_reply(Reply::json({{"status", "denied"}, {"message", ""}})), denied("")},
      {"done, empty token", Fault::with_reply(Reply::json({{"status", "done"}, {"token", ""}})), fails("Sign in again.")},
      {"done, no token", Fault::with_reply(Reply::json({{"status", "done"}})), fails("Sign in again.")},
      {"done, bare", Fault::with_reply(Reply::json({{"status", "done"}, {"token", "tok"}})),
       [&](const api::Call<api::LoginPoll>& p) {
         ASSERT_TRUE(p);
         ASSERT_TRUE(holds<api::LoginPoll::Done>(*p));
         // A "done" reply with just a token still succeeds: the URL comes from the address that
         // was polled, and the fields missing from the reply stay empty. Compared without printing
         // the token.
         EXPECT_TRUE(std::get<api::LoginPoll::Done>(p->value).login == (api::Login{svc.url(), "", "tok", "", ""}));
       }},
      {"not json", Fault::with_reply(Reply::raw(200, "<html>")),
       [](const api::Call<api::LoginPoll>& p) {
         ASSERT_FALSE(p);
         EXPECT_EQ(p.error().full_text().rfind("Failed to read JSON: ", 0), 0u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    svc.inject(path, c.fault);
    auto p = api::poll_login(svc.url(), start);
    c.check(p);
    // Applies to every failing row whatever its own check looks at: the secret was in the request
    // and must not come back in an error text.
    if (!p) {
      EXPECT_EQ(p.error().full_text().find(start.secret), std::string::npos);
    }
  }

  // A time-out is not a decision either.
  api::HttpSettings quick;
  // Shorter than the 1 second for which the service holds back its reply below, so the client
  // gives up first.
  quick.timeout = 200ms;
  svc.inject(path, Fault::wait(1s));
  auto slow = api::poll_login(svc.url(), start, quick);
  ASSERT_TRUE(slow);
  EXPECT_TRUE(holds<api::LoginPoll::Pending>(*slow));
}

TEST(UpdateCheck, OffersAndNonOffers) {
  service::Service svc;
  auto none = api::check_update(svc.url());
  ASSERT_TRUE(none) << none.error().full_text();
  // Two levels: the call itself succeeded, and the optional inside it is empty because there is no
  // offer.
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(svc.log()[0].query, std::string("platform=") + api::update_platform() + "&version=0.0.16");
  // EXPECT_STREQ compares the characters; EXPECT_EQ would compare the two pointers. The expected
  // value ties this test to a Linux build.
  EXPECT_STREQ(api::update_platform(), "linux");
  EXPECT_FALSE(svc.log()[0].header("Authorization").has_value());

  const Json offer{{"version", "0.0.17"}, {"url", "/desktop/download"}, {"label", "Update"}, {"detail", "New"}};
  // The offer stays in the world for the rest of the test; the injected replies below are answered
  // in its place.
  svc.with_world([&](service::World& w) { w.update = offer; });
  auto some = api::check_update(svc.url());
  ASSERT_TRUE(some);
  ASSERT_TRUE(some->has_value());
  EXPECT_EQ((*some)->version, "0.0.17");

  const std::string path = "/desktop/release.json";
  // A reply that is valid JSON but no complete offer means "no update", not an error: null, an
  // offer without `detail`, an array in place of the object, and a number.
  for (const Json& reply : {Json{{"update", nullptr}}, Json{{"update", {{"version", "1"}, {"url", "/"}, {"label", "x"}}}},
                            Json::array(), Json{{"update", 5}}}) {
    svc.inject(path, Fault::with_reply(Reply::json(reply)));
    auto out = api::check_update(svc.url());
    ASSERT_TRUE(out) << reply.dump();
    EXPECT_FALSE(out->has_value()) << reply.dump();
  }
  svc.inject(path, Fault::with_reply(Reply::raw(200, "nope")));
  // Text that isn't JSON is an error, unlike the odd but readable replies above.
  EXPECT_FALSE(api::check_update(svc.url()));
  svc.inject(path, Fault::status(503, "Busy", ""));
  auto busy = api::check_update(svc.url());
  ASSERT_FALSE(busy);
  // Here a 503 has no Unreachable layer, which differs from a GET through api::Client, where 502
  // to 504 are wrapped in one.
  EXPECT_FALSE(busy.error().has<api::Unreachable>());
}

TEST(Download, ServicePicturesOnly) {
  service::Service svc;
  api::HttpAgent agent;
  auto png = api::download(agent, svc.url(), "/avatars/scout.png");
  ASSERT_TRUE(png) << png.error().full_text();
  // A PNG file starts with the byte 0x89 followed by the letters "PNG", hence the three characters
  // from index 1.
  EXPECT_EQ(png->substr(1, 3), "PNG");
  EXPECT_FALSE(svc.log()[0].header("Authorization").has_value());

  // A path is accepted when it stays on the service. "//host/..." names another host by the URL
  // rules, a backslash is read as a slash by many URL parsers, and a path without a leading slash
  // would run straight into the base's text.
  for (const char* path : {"//evil.example/x.png", "avatars/x.png", "/\\evil.example/x"})
    EXPECT_FALSE(api::download(agent, svc.url(), path)) << path;
  // Still the one request from the first download: the bad paths were turned down before anything
  // was sent.
  EXPECT_EQ(svc.log().size(), 1u);

  svc.inject("/avatars/quill.png", Fault::status(404, "NotFound", "no picture"));
  auto missing = api::download(agent, svc.url(), "/avatars/quill.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().find<api::Refused>()->status, 404);

  // Only 200 brings the picture: a redirect's or an empty answer's body is never taken for it.
  for (int status : {204, 301, 302}) {
    Reply other = Reply::raw(status, "<html>moved</html>");
    // Points at a picture that does exist, so following the redirect would make the download
    // succeed and the check below fail.
    other.headers.emplace_back("Location", svc.url() + "/avatars/scout.png");
    svc.inject("/avatars/quill.png", Fault::with_reply(other));
    EXPECT_FALSE(api::download(agent, svc.url() + "/avatars/quill.png")) << status;
  }
  EXPECT_EQ(svc.log().back().path, "/avatars/quill.png") << "the redirect was not followed";
  // The same two-argument form does bring a picture, so the failures in the loop come from the
  // status and not from how the URL was passed.
  EXPECT_TRUE(api::download(agent, svc.url() + "/avatars/scout.png"));
}

}  // namespace
