// An expired sign-in is not the user's choice: the account's unsent messages wait in the Desktop
// and go out once the same account signs in again; another account's sign-in drops them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop.h"
#include "input.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "support/platform_fakes.h"
#include "support/qt_app.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/test_app.h"

namespace {

using api::Login;
// The call a sent message makes; the refusal for an expired sign-in is injected on this path.
const std::string kRun = "/xrpc/ai.corvane.agent.run";

// Fixture with a Desktop on an empty store. Its window draws just an empty div: the tests need it
// for creating the Desktop and for sending from the composer, not for a picture.
class Unsent : public ::testing::Test {
 public:
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }

  void SetUp() override {
    ::setenv("CORVANE_URL", svc_.url().c_str(), 1);
    ::unsetenv("CORVANE_API_KEY");
    app_->set_global(Theme::dark());
    store_ = std::make_shared<platform_test::FakeCredentialStore>();
    app_->set_global(CredentialStoreGlobal{store_});
    // Session loads are dropped, so a root becomes signed in only through the event that
    // sign_in_as() emits.
    svc_.inject("/xrpc/ai.corvane.session.get", service::Fault::dropped(), 1000);
    ui::WindowOptions o;
    o.size = {300, 200};
    o.show = false;
    window_ = std::make_unique<ui::Window>(app_.app(), o, [](ui::Window&, ui::App&) -> ui::AnyElement { return ui::div(); });
    desktop_ = Desktop::create(*window_, app_);
    app_.run_until_parked();
  }
  void TearDown() override {
    window_.reset();
    desktop_.reset();
    app_.run_until_parked();
    ::unsetenv("CORVANE_URL");
  }

  ui::Entity<Corvane> active() { return app_->read(*desktop_).active; }
  // A root holding a client of `login` (a finished device sign-in) has it confirmed.
  void sign_in_as(const Login& login) {
    // The client is in place before the event goes out, as the Desktop handles the event for a
    // root that already holds one.
    app_->update(active(), [&](Corvane& r, Corvane::Cx& cx) {
      Login pending = login;
      pending.did.clear();
      r.client = api::Client(pending);
      api::Session s;
      s.did = login.did;
      s.handle = login.handle;
      s.agents = {"scout", "quill"};
      cx.emit(DesktopEvent{DesktopEvent::SignedIn{s}});
    });
    app_.run_until_parked();
  }
  // Three messages to thread t1; the first is refused for an expired sign-in.
  void send_three_then_expire() {
    svc_.inject(kRun, service::Fault::status(401, "ExpiredToken", "expired"));
    // All three messages are handed over within one update. The app runs only after it, so the
    // refusal of the first is handled when the other two are already queued behind it.
    app_->update(active(), [&](Corvane& r, Corvane::Cx& cx) {
      r.current_agent = "scout";
      r.page = Page::Conversation;
      r.open_thread("t1", false, cx);
      r.sync_composer_draft(*window_, cx);
      for (const char* text : {"one", "two", "three"}) {
        cx.update(r.composer, [&](TextInput& t, TextInput::Cx& tcx) { t.set_text(text, tcx); });
        r.send_composer(*window_, cx);
      }
    });
    app_.run_until_parked();
  }
  // Reads the user's messages from the service's own copy of the thread, so it shows what arrived
  // and not what the app believes it sent. The thread already holds "Hello there" at the start.
  std::vector<std::string> you_texts() {
    return svc_.with_world([](service::World& w) {
      std::vector<std::string> out;
      for (const auto& item : w.thread("scout", "t1")->items) {
        if (item.value("kind", "") == "you") out.push_back(item.value("text", ""));
      }
      return out;
    });
  }

  test_support::OwnSettings settings_;
  service::Service svc_;
  ui::TestApp app_;
  std::shared_ptr<platform_test::FakeCredentialStore> store_;
  std::unique_ptr<ui::Window> window_;
  std::optional<ui::Entity<Desktop>> desktop_;
};

TEST_F(Unsent, TheSameAccountSigningInAgainSendsThemExactlyOnce) {
  const Login a = service::login_for(svc_);
  sign_in_as(a);
  send_three_then_expire();
  ASSERT_FALSE(app_->read(active()).client) << "the expiry signed the account out";
  EXPECT_EQ(you_texts(), (std::vector<std::string>{"Hello there"})) << "nothing went out yet";
  // One entry stands for the account's whole queue, not for a single message.
  EXPECT_EQ(app_->read(*desktop_).unsent.size(), 1u);

  sign_in_as(a);
  // The messages arrive in the order they were written, the refused one first, and none twice.
  EXPECT_EQ(you_texts(), (std::vector<std::string>{"Hello there", "one", "two", "three"}));
  EXPECT_TRUE(app_->read(active()).outgoing.entries.empty());
  EXPECT_TRUE(app_->read(*desktop_).unsent.empty());
}

// The messages belong to the first account, so they must neither go out under the second one's
// sign-in nor stay behind in the Desktop or in the new root's queue.
TEST_F(Unsent, AnotherAccountsSignInDropsThem) {
  sign_in_as(service::login_for(svc_));
  send_three_then_expire();
  sign_in_as(service::second_login_for(svc_));
  EXPECT_TRUE(app_->read(*desktop_).unsent.empty());
  EXPECT_TRUE(app_->read(active()).outgoing.entries.empty());
  EXPECT_EQ(you_texts(), (std::vector<std::string>{"Hello there"}));
}

}  // namespace
