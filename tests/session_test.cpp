// A root's session against the stand-in service over loopback HTTP, on the test clock: how service
// failures are shown, the session load with its retries, its confirmation and the reset.
#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/settings.h"
#include "corvane.h"
#include "input.h"
#include "service/service.h"
#include "support/qt_app.h"
#include "ui/test_app.h"

namespace {

using namespace std::chrono_literals;
using Cx = Corvane::Cx;

const std::string kXrpc = "/xrpc/ai.corvane.";
const char* const kRanOut = "Your sign-in ran out. Sign in again.";

struct SessionTest : ::testing::Test {
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }

  std::filesystem::path appdata;
  service::Service svc;  // declared before the app: it outlives the app's workers
  ui::TestApp t;
  ui::Entity<Corvane> root;
  std::vector<DesktopEvent> events;
  ui::Subscription listener;

  SessionTest() {
    appdata = std::filesystem::temp_directory_path() /
              ("corvane-session-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(appdata);
    std::filesystem::create_directories(appdata);
    ::setenv("APPDATA", appdata.c_str(), 1);
    ::unsetenv("CORVANE_AGENT");
    root = Corvane::create(ui::WindowHandle{}, t);
    listener = t->subscribe<DesktopEvent>(root, [this](const ui::Entity<Corvane>&, const DesktopEvent& e, ui::App&) {
      events.push_back(e);
    });
  }
  ~SessionTest() override {
    listener = ui::Subscription();
    ::unsetenv("CORVANE_AGENT");
    std::filesystem::remove_all(appdata);
  }

  api::Login login() const { return service::login_for(svc); }

  template <class F>
  void with_root(F&& f) {
    t->update(root, [&](Corvane& c, Cx& cx) { f(c, cx); });
  }
  const Corvane& state() { return t->read(root); }

  std::size_t calls_to(const std::string& method) {
    std::size_t n = 0;
    for (const auto& r : svc.log()) n += r.path == kXrpc + method;
    return n;
  }
  // No secret of the account in `text`.
  void expect_no_secret(const std::string& text) {
    EXPECT_EQ(text.find(service::kToken), std::string::npos) << text;
  }
};

// ---- failures -------------------------------------------------------------------------------

TEST_F(SessionTest, FailuresOfACallAreShownByKind) {
  struct Case {
    const char* name;
    service::Fault fault;
    bool environment = false;
    bool older_client = false;  // the client is replaced while the call is on its way
    bool offline = false;
    const char* error_line = nullptr;  // a part of it
    bool signed_out = false;
  };
  const Case cases[] = {
      {"unreachable", service::Fault::status(503, "Busy", "later"), false, false, true},
      {"refused", service::Fault::status(500, "InternalError", "the stand-in broke"), false, false, false,
       "the stand-in broke"},
      {"an older client's sign-out", service::Fault::status(401, "AuthRequired", "token expired"), false, true},
      {"the environment account's sign-out", service::Fault::status(401, "AuthRequired", "token expired"), true,
       false, false, "token expired"},
      {"the own client's sign-out", service::Fault::status(401, "AuthRequired", "token expired"), false, false,
       false, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    with_root([&](Corvane& r, Cx&) {
      r.client.emplace(login());
      r.session_ready = true;
      r.current_agent = "scout";
      r.agent_names = {"scout"};
      r.offline = false;
      r.error_line = "an earlier line";
      r.accounts_from_environment = c.environment;
    });
    if (c.offline) with_root([](Corvane& r, Cx&) { r.error_line.reset(); });
    svc.inject(kXrpc + "home.get", c.fault);
    with_root([&](Corvane& r, Cx& cx) {
      r.show_page(Page::Home, cx);
      if (c.older_client) r.client.emplace(login());  // a new client id, same sign-in
    });
    t.run_until_parked();
    EXPECT_EQ(state().offline, c.offline);
    if (c.error_line) {
      ASSERT_TRUE(state().error_line);
      EXPECT_NE(state().error_line->find(c.error_line), std::string::npos) << *state().error_line;
      expect_no_secret(*state().error_line);
    } else if (c.offline) {
      EXPECT_FALSE(state().error_line) << "an unreachable service showed an error";
    } else if (!c.signed_out) {
      EXPECT_EQ(state().error_line, "an earlier line");
    }
    EXPECT_EQ(state().client.has_value(), !c.signed_out);
    EXPECT_EQ(state().session_ready, !c.signed_out);
    if (c.signed_out) {
      ASSERT_NE(state().sign_in.notice(), nullptr);
      EXPECT_EQ(*state().sign_in.notice(), kRanOut);
      ASSERT_EQ(events.size(), 1u);
      ASSERT_TRUE(std::holds_alternative<DesktopEvent::SignedOut>(events[0].value));
      EXPECT_EQ(std::get<DesktopEvent::SignedOut>(events[0].value).login, login());
    } else {
      EXPECT_EQ(state().sign_in.notice(), nullptr);
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST_F(SessionTest, ASecondSignOutOfTheSameClientChangesNothing) {
  with_root([&](Corvane& r, Cx&) {
    r.client.emplace(login());
    r.session_ready = true;
    r.current_agent = "scout";
  });
  svc.inject(kXrpc + "home.get", service::Fault::status(401, "AuthRequired", "token expired"), 2);
  with_root([](Corvane& r, Cx& cx) {
    r.show_page(Page::Home, cx);
    r.show_page(Page::Home, cx);
  });
  t.run_until_parked();
  EXPECT_EQ(calls_to("home.get"), 2u);
  EXPECT_FALSE(state().client);
  ASSERT_NE(state().sign_in.notice(), nullptr);
  EXPECT_EQ(*state().sign_in.notice(), kRanOut);
  EXPECT_EQ(events.size(), 1u) << "signed out twice";
}

}  // namespace
