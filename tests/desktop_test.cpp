// The Desktop: its accounts, parked roots, notices, avatars and update offer, driven by the events
// its roots emit, against the stand-in service on loopback.
#include "desktop.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "icons.h"
#include "input.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "support/platform_fakes.h"
#include "support/qt_app.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/open_url.h"
#include "ui/svg.h"
#include "ui/test_app.h"
#include "zoom.h"

namespace {

using api::Login;

using test_support::OwnSettings;

// Fixture that gives a test its own service, credential store and app. A test fills the store with
// save(), opens the Desktop with open() or open_as_root(), then drives it with events. The order
// matters: accounts saved after the Desktop is made would not be in the list it started from.
class Desktops : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    test_support::qt_app_with_fonts();
  }

  // The environment and the globals must be in place before a Desktop is created. CORVANE_URL gets
  // two extra slashes at its end on purpose: a later test expects a root's base_url to equal the
  // plain svc_.url().
  void SetUp() override {
    ::setenv("CORVANE_URL", (svc_.url() + "//").c_str(), 1);
    ::unsetenv("CORVANE_API_KEY");
    app_->set_global(Theme::dark());
    app_->set_global(ui::SvgIcons{std::make_shared<ui::SvgRasterizer>(std::make_shared<Assets>())});
    // The fixture keeps its own pointer to the store it hands to the app, so a test can set a
    // failure or count the writes while the Desktop uses the same object.
    store_ = std::make_shared<platform_test::FakeCredentialStore>();
    app_->set_global(CredentialStoreGlobal{store_});
    a_ = service::login_for(svc_);
    b_ = service::second_login_for(svc_);
    // Session loads find the service unreachable and wait on the test clock, which stands still:
    // a root stays connecting until the test confirms its session with an event.
    svc_.inject("/xrpc/ai.corvane.session.get", service::Fault::dropped(), 1000);
  }
  // The redraw subscription goes first so that tearing down is not counted. Resetting what is
  // already empty does nothing, so TearDown may call this again after a test that closed its own
  // Desktop.
  void close() {
    redraws_ = ui::Subscription();
    window_.reset();
    desktop_.reset();
    app_.run_until_parked();
  }
  void TearDown() override {
    close();
    ::unsetenv("CORVANE_URL");
    ::unsetenv("CORVANE_API_KEY");
    // The zoom factor outlives the fixture, so a test that drew at 2 would otherwise change the
    // layout of the next one.
    zoom::set_factor(1.0f);
  }

  // Puts the list straight into the store's map instead of calling write(), so neither a refusal
  // nor a closed gate gets in the way, and a test's own writes are the ones counted.
  void save(const std::vector<Login>& logins) {
    store_->entries[{kCredentialService, kCredentialUser}] = api::Saved::to_text(logins);
  }
  // Lists the accounts the Desktop holds in memory, not the store's content. After a refused
  // removal the two differ: the signed-out account is gone from here although the store said no.
  std::vector<std::string> saved_dids() {
    std::vector<std::string> out;
    for (const auto& l : read().accounts.logins) out.push_back(l.did);
    return out;
  }

  // Opens the main window's Desktop; `extra` draws below it (the accounts list, say).
  void open(std::function<ui::AnyElement(ui::Window&, ui::App&)> extra = nullptr, ui::Size size = {420, 300}) {
    ui::WindowOptions o;
    o.size = size;
    o.show = false;
    // The window needs its draw function at construction, while Desktop::create needs the window.
    // This shared slot breaks the circle: it is empty at first, and the draw function skips the
    // Desktop until the slot is filled below.
    auto view = std::make_shared<std::optional<ui::Entity<Desktop>>>();
    window_ = std::make_unique<ui::Window>(app_.app(), o, [view, extra](ui::Window& w, ui::App& app) -> ui::AnyElement {
      auto col = ui::div().size_full().flex().flex_col();
      // The Desktop gets a strip 80 units high at the current zoom, which leaves the rest of the
      // window to `extra`.
      if (*view) col = std::move(col).child(ui::div().h(zoom::scale(80)).flex().flex_col().child(ui::AnyView(**view)));
      if (extra) col = std::move(col).child(extra(w, app));
      return col;
    });
    desktop_ = Desktop::create(*window_, app_);
    *view = *desktop_;
    // Counts the notifications of the Desktop's own entity; those of roots and other entities have
    // different ids and are passed over. The first test is needed because desktop_ may be empty
    // when one arrives.
    redraws_ = app_->on_notify([this](ui::EntityId id, ui::App&) {
      if (desktop_ && id == desktop_->id()) ++redraw_count_;
    });
    app_.run_until_parked();
  }
  // Opens a window whose root view is the Desktop, as the program's main window is.
  ui::Window* open_as_root() {
    // Unlike open(), this leaves window_ and the redraw counter unset, so the calling test has to
    // close the returned window itself.
    ui::WindowOptions o;
    o.size = {400, 300};
    o.show = false;
    // Remembers the Desktop made by the first call of the builder, so a second call would return
    // the same entity instead of starting another one. It is also how the entity gets out to
    // desktop_.
    auto made = std::make_shared<std::optional<ui::Entity<Desktop>>>();
    auto handle = ui::open_window(app_, o, [made](ui::Window& w, ui::App& app) {
      if (!*made) *made = Desktop::create(w, app);
      return ui::AnyView(**made);
    });
    desktop_ = *made;
    app_.run_until_parked();
    return handle.get(app_);
  }
  const Desktop& read() { return app_->read(*desktop_); }
  ui::Entity<Corvane> active() { return read().active; }
  // Tells two cases apart: "-" means the root has no client, while an empty string means it has
  // one whose did is not known yet.
  std::string active_did() {
    const auto& r = app_->read(active());
    return r.client ? r.client->login().did : std::string("-");
  }
  // Emits from inside an update of the root, then runs the app until nothing is left to do, so the
  // Desktop's reaction can be checked as soon as this returns.
  void emit_from(const ui::Entity<Corvane>& root, DesktopEvent e) {
    app_->update(root, [&](Corvane&, Corvane::Cx& cx) { cx.emit(std::move(e)); });
    app_.run_until_parked();
  }
  void emit(DesktopEvent e) { emit_from(active(), std::move(e)); }
  // The active root's session is confirmed by the service for `login`.
  void confirm(const Login& login) {
    // The session carries just the did and the handle. A handle that differs from the saved one
    // gives the Desktop a change to store, which the tests of a refusing store rely on.
    api::Session s;
    s.did = login.did;
    s.handle = login.handle;
    emit(DesktopEvent{DesktopEvent::SignedIn{s}});
  }
  // A fresh root holding a client of `login` (a finished device sign-in) confirms it.
  void sign_in_as(const Login& login) {
    app_->update(active(), [&](Corvane& r, Corvane::Cx&) {
      Login pending = login;
      // The did is cleared because a device sign-in yields a token before the account is known;
      // the confirmation that follows supplies it.
      pending.did.clear();
      r.client = api::Client(pending);
    });
    confirm(login);
  }

  // Members are destroyed from the last to the first, so the subscription, the Desktop and the
  // window go before the app, and the app before the service it talks to.
  OwnSettings settings_;
  service::Service svc_;
  ui::TestApp app_;
  std::shared_ptr<platform_test::FakeCredentialStore> store_;
  std::unique_ptr<ui::Window> window_;
  std::optional<ui::Entity<Desktop>> desktop_;
  ui::Subscription redraws_;
  int redraw_count_ = 0;
  Login a_, b_;
};

// What a row of the table below expects once its event has been handled.
struct Outcome {
  std::string active;                  // did of the active root's client, "-" without one
  bool ready;
  std::vector<std::string> parked;     // dids
  // The account that a Cancel would return to; empty when there is none.
  std::optional<std::string> previous;
  std::vector<std::string> saved;
  std::optional<std::string> notice;
  // Whether the Desktop notified at least once during the event; the number of times is not
  // checked.
  bool redraw;
};

// Every row opens a new Desktop over the saved accounts A and B, with A's root active and still
// connecting. `before` brings it to the starting point and `event` is the step under test, so just
// the effects of `event` count as redraws or as a changed root.
TEST_F(Desktops, EventsMoveRootsBetweenActiveAndParked) {
  struct Case {
    const char* name;
    bool refuse;  // the credential store refuses every write
    std::function<void(Desktops&)> before;
    std::function<void(Desktops&)> event;
    Outcome expected;
    bool same_active;  // the active root is the one before the event
  };
  const std::string A = service::kDid, B = service::kDid2;
  auto start_on_a = [](Desktops& t) { t.confirm(t.a_); };
  const Case cases[] = {
      {"switch to the shown account", false, start_on_a,
       [&](Desktops& t) { t.emit(DesktopEvent{DesktopEvent::Switch{A}}); },
       {A, true, {}, std::nullopt, {A, B}, std::nullopt, false}, true},
      {"switch to an account no longer saved", false, start_on_a,
       [&](Desktops& t) { t.emit(DesktopEvent{DesktopEvent::Switch{"did:plc:gone"}}); },
       {A, true, {}, std::nullopt, {A, B}, std::nullopt, false}, true},
      {"switch to an account not parked parks the shown one", false, start_on_a,
       [&](Desktops& t) { t.emit(DesktopEvent{DesktopEvent::Switch{B}}); },
       {B, false, {A}, A, {A, B}, std::nullopt, true}, false},
      {"then Cancel while connecting returns", false,
       [&](Desktops& t) {
         // Switching parks A and shows a connecting root for B. Since B is not ready, Leave drops
         // it and takes A out of the parked roots.
         t.confirm(t.a_);
         t.emit(DesktopEvent{DesktopEvent::Switch{B}});
       },
       [&](Desktops& t) { t.emit(DesktopEvent{DesktopEvent::Leave{}}); },
       {A, true, {}, std::nullopt, {A, B}, std::nullopt, true}, false},
      {"add an account, then Cancel: the previous comes back first", false,
       [&](Desktops& t) {
         // By the time of the Leave both accounts are parked: the switch back to A parked B, and
         // AddAccount then parked A. The result must be A, the one shown last, with B still
         // parked.
         t.confirm(t.a_);
         t.emit(DesktopEvent{DesktopEvent::Switch{B}});
         t.confirm(t.b_);
         t.emit(DesktopEvent{DesktopEvent::Switch{A}});  // A from parked; B parked
         t.emit(DesktopEvent{DesktopEvent::AddAccount{}});
       },
       [&](Desktops& t) { t.emit(DesktopEvent{DesktopEvent::Leave{}}); },
       {A, true, {B}, std::nullopt, {A, B}, std::nullopt, true}, false},
      {"Leave with nothing parked gives a fresh sign-in screen", false, [](Desktops&) {},
       [&](Desktops& t) { t.emit(DesktopEvent{DesktopEvent::Leave{}}); },
       {"-", false, {}, std::nullopt, {A, B}, std::nullopt, true}, false},
      {"Leave of a ready root is ignored", false, start_on_a,
       [&](Desktops& t) { t.emit(DesktopEvent{DesktopEvent::Leave{}}); },
       {A, true, {}, std::nullopt, {A, B}, std::nullopt, false}, true},
      {"signing in to a parked account brings it back", false,
       [&](Desktops& t) {
         // AddAccount parks A and shows a root without a client. When that root turns out to be A
         // as well, the parked root takes its place, so the active id differs from the one before
         // the event.
         t.confirm(t.a_);
         t.emit(DesktopEvent{DesktopEvent::AddAccount{}});
       },
       [&](Desktops& t) { t.sign_in_as(t.a_); },
       {A, true, {}, std::nullopt, {A, B}, std::nullopt, true}, false},
      {"signing out the shown account", false, start_on_a,
       [&](Desktops& t) { t.emit(DesktopEvent{DesktopEvent::SignedOut{t.a_}}); },
       {"-", false, {}, std::nullopt, {B}, std::nullopt, true}, false},
      {"a parked root signs out", false,
       [&](Desktops& t) {
         // Here the event comes from a root that is not shown. A leaves both the parked roots and
         // the saved list, while B stays active with the same id.
         t.confirm(t.a_);
         t.emit(DesktopEvent{DesktopEvent::Switch{B}});
         t.confirm(t.b_);
       },
       [&](Desktops& t) { t.emit_from(t.read().parked.at(service::kDid), DesktopEvent{DesktopEvent::SignedOut{t.a_}}); },
       {B, true, {}, std::nullopt, {B}, std::nullopt, true}, true},
      {"a store refusing the sign-in's save", true, [](Desktops&) {},
       [&](Desktops& t) {
         // The new handle forces a write, which the store refuses. The sign-in still counts: the
         // root becomes ready and the failure shows up as a notice.
         Login renamed = t.a_;
         renamed.handle = "renamed.corvane.test";
         t.confirm(renamed);
       },
       {A, true, {}, std::nullopt, {A, B}, kSaveFailedNotice, true}, true},
      {"a store refusing the sign-out's removal", true, start_on_a,
       [&](Desktops& t) { t.emit(DesktopEvent{DesktopEvent::SignedOut{t.a_}}); },
       {"-", false, {}, std::nullopt, {B}, kRemoveFailedNotice, true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failure set by an earlier row would still be in force, and earlier rows may have removed
    // an account, so the store is put right before each open().
    store_->failure.reset();
    save({a_, b_});
    open();
    c.before(*this);
    // The refusal starts after `before`, so the preparing steps are stored normally and a notice
    // can come from the event alone.
    if (c.refuse) store_->failure = platform::CredentialError{platform::CredentialError::Kind::Failed, "locked"};
    const auto before = active().id();
    redraw_count_ = 0;
    c.event(*this);
    const auto& d = read();
    EXPECT_EQ(active_did(), c.expected.active);
    EXPECT_EQ(app_->read(active()).session_ready, c.expected.ready);
    // No row expects more than one parked root, so the order in which the roots are walked does
    // not matter.
    std::vector<std::string> parked;
    for (const auto& [did, root] : d.parked) parked.push_back(did);
    EXPECT_EQ(parked, c.expected.parked);
    EXPECT_EQ(d.previous_did, c.expected.previous);
    EXPECT_EQ(saved_dids(), c.expected.saved);
    EXPECT_EQ(d.notice(), c.expected.notice);
    EXPECT_EQ(redraw_count_ > 0, c.expected.redraw);
    EXPECT_EQ(active().id() == before, c.same_active);
    close();
  }
}

// Follows one root through parking and back, then signs its account out, to see what survives each
// step.
TEST_F(Desktops, ParkedRootsComeBackWithTheirDataAndSignOutKeepsTheMessage) {
  save({a_, b_});
  open();
  confirm(a_);
  const auto first = active();
  // This text lives in the root alone and is not loaded from anywhere, so finding it again after
  // the return shows that the root was kept and not rebuilt.
  app_->update(first, [](Corvane& r, Corvane::Cx&) { r.error_line = "kept while parked"; });
  emit(DesktopEvent{DesktopEvent::Switch{service::kDid2}});
  EXPECT_TRUE(app_->read(first).suspended);
  confirm(b_);
  emit(DesktopEvent{DesktopEvent::Switch{service::kDid}});
  EXPECT_EQ(active().id(), first.id());
  EXPECT_FALSE(app_->read(first).suspended);
  EXPECT_EQ(app_->read(first).error_line, "kept while parked");
  EXPECT_EQ(saved_dids(), (std::vector<std::string>{service::kDid, service::kDid2}));

  // The message sits on the root about to be replaced. The sign-out must carry it to the new root,
  // or the user would land on a sign-in screen without being told why.
  app_->update(first, [](Corvane& r, Corvane::Cx&) { r.sign_in.value = SignInState::Notice{"Your sign-in ran out. Sign in again."}; });
  emit(DesktopEvent{DesktopEvent::SignedOut{a_}});
  const auto& fresh = app_->read(active());
  ASSERT_NE(fresh.sign_in.notice(), nullptr);
  EXPECT_EQ(*fresh.sign_in.notice(), "Your sign-in ran out. Sign in again.");
  EXPECT_FALSE(read().avatars.count(service::kDid));
  EXPECT_EQ(fresh.base_url, svc_.url());
}

// With a key in the environment the account does not come from the store. Adding an account then
// leaves the active root as it is, and confirming the session neither writes to the store nor
// removes from it.
TEST_F(Desktops, TheEnvironmentAccountIgnoresAddAccountAndNeverWrites) {
  ::setenv("CORVANE_API_KEY", service::kToken, 1);
  open();
  const auto before = active().id();
  emit(DesktopEvent{DesktopEvent::AddAccount{}});
  EXPECT_EQ(active().id(), before);
  EXPECT_EQ(active_did(), "");  // the environment's key, its did not known yet
  confirm(a_);
  EXPECT_EQ(store_->writes + store_->removes, 0);
  EXPECT_EQ(read().notice(), std::nullopt);
}

TEST_F(Desktops, TheNoticeStaysAcrossSwitchesUntilDismissed) {
  save({a_, b_});
  open();
  store_->failure = platform::CredentialError{platform::CredentialError::Kind::Failed, "locked"};
  Login renamed = a_;
  renamed.handle = "renamed.corvane.test";  // a change to save
  confirm(renamed);
  // The store works again from here on, so the switch and B's confirmation go through; a later
  // success must not take the older notice away.
  store_->failure.reset();
  emit(DesktopEvent{DesktopEvent::Switch{service::kDid2}});
  confirm(b_);
  EXPECT_EQ(read().notice(), kSaveFailedNotice);
  // A frame is drawn first so that the banner's button has been laid out when the click looks for
  // it.
  window_->render_image();
  ASSERT_TRUE(app_.click(*window_, "dismiss-notice"));
  EXPECT_EQ(read().notice(), std::nullopt);
}

// A store whose writes wait at a gate (at most two seconds), noting the thread each runs on.
class GatedStore : public platform_test::FakeCredentialStore {
 public:
  // Notes the calling thread and wakes threads(), then waits for the gate. After two seconds the
  // write goes ahead anyway, so a test that fails before opening the gate does not hang.
  corvane::Result<void, platform::CredentialError> write(const std::string& service, const std::string& user,
                                                         const std::string& secret) override {
    {
      // The wait releases this lock, which lets open() and threads() in while a write is held. The
      // block ends before the base class writes, so that part runs without the lock.
      std::unique_lock hold(mutex_);
      threads_.push_back(std::this_thread::get_id());
      arrived_.notify_all();
      gate_.wait_for(hold, std::chrono::seconds(2), [&] { return open_; });
    }
    return FakeCredentialStore::write(service, user, secret);
  }
  // Affects writes that arrive later; one that has already passed the gate is not held back.
  void close() { std::lock_guard hold(mutex_); open_ = false; }
  void open() {
    std::lock_guard hold(mutex_);
    open_ = true;
    gate_.notify_all();
  }
  // The threads of the writes so far, once `n` have begun (or two seconds passed).
  std::vector<std::thread::id> threads(std::size_t n) {
    // Returns a copy, which may hold fewer than `n` entries when the wait runs out, so callers
    // check the size before they index it.
    std::unique_lock hold(mutex_);
    arrived_.wait_for(hold, std::chrono::seconds(2), [&] { return threads_.size() >= n; });
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable gate_, arrived_;
  bool open_ = true;
  std::vector<std::thread::id> threads_;
};

// While the system's store keeps a write (its keyring prompt up), the window goes on: the write
// runs off the UI thread, a Desktop made meanwhile reads the list being written, and the outcome,
// a refusal's banner included, is applied when the write comes back.
TEST_F(Desktops, ASignInIsStoredOffTheUiThreadAndItsOutcomeAppliedWhenItComesBack) {
  auto gated = std::make_shared<GatedStore>();
  store_ = gated;
  // The global is replaced before open(), so that the Desktop is created with the gated store in
  // place.
  app_->set_global(CredentialStoreGlobal{store_});
  save({a_, b_});
  open();
  Login renamed = a_;
  renamed.handle = "renamed.corvane.test";  // a change to store
  gated->close();
  // Emits without the helper, which would also run the app until it is idle. The test needs to
  // look at the state while the write is still held at the gate.
  app_->update(active(), [&](Corvane&, Corvane::Cx& cx) {
    api::Session s;
    s.did = renamed.did;
    s.handle = renamed.handle;
    cx.emit(DesktopEvent{DesktopEvent::SignedIn{s}});
  });
  const auto threads = gated->threads(1);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(threads[0], std::this_thread::get_id()) << "the UI thread waited for the store";
  // The session is usable at once and does not wait for the store.
  EXPECT_TRUE(app_->read(active()).session_ready);
  // The store still holds the old handle here, so a second Desktop can find the new one only in
  // the list being written.
  auto again = Desktop::create(*window_, app_);
  ASSERT_FALSE(app_->read(again).accounts.logins.empty());
  EXPECT_EQ(app_->read(again).accounts.logins.front().handle, "renamed.corvane.test")
      << "a read while the write waits found the older list";
  // Opening the gate lets the write finish on its own thread; running the app then applies the
  // outcome on this one.
  gated->open();
  app_.run_until_parked();
  EXPECT_EQ(Accounts::load(*store_, svc_.url()).logins.front().handle, "renamed.corvane.test");
  EXPECT_EQ(read().notice(), std::nullopt);

  // The gate is open by now, so this write is not delayed; it is refused by the base class, and
  // the refusal has to come back as a notice.
  store_->failure = platform::CredentialError{platform::CredentialError::Kind::Failed, "locked"};
  emit(DesktopEvent{DesktopEvent::Switch{service::kDid2}});
  confirm(b_);
  EXPECT_EQ(read().notice(), kSaveFailedNotice);
}

// ---- the update check and the avatars -------------------------------------------------------

std::vector<std::string> requested(const service::Service& svc, const std::string& prefix) {
  // Returns the logged targets that begin with `prefix`, in the log's order; rfind with position 0
  // matches at the start only.
  std::vector<std::string> out;
  for (const auto& r : svc.log()) {
    if (r.target.rfind(prefix, 0) == 0) out.push_back(r.target);
  }
  return out;
}

// Of the four saved accounts two must not cause a picture request: one belongs to another
// service's URL, the other has no did to ask for. That leaves the two pictures expected below.
TEST_F(Desktops, AConfirmedSessionChecksForAnUpdateAndFetchesTheAvatarsOnce) {
  Login other = a_;
  other.url = "https://other.test";
  other.did = "did:plc:other";
  Login no_did = b_;
  no_did.did.clear();
  no_did.token = "t-none";
  save({a_, other, no_did, b_});
  svc_.with_world([](service::World& w) { w.update = service::Json{{"version", "2.0"}, {"url", "/download"}, {"label", "Update"}, {"detail", "New"}}; });
  open();
  EXPECT_TRUE(requested(svc_, "/desktop/release.json").empty()) << "no check before a session";
  confirm(a_);
  ASSERT_TRUE(read().update);
  EXPECT_EQ(read().update->url, "/download");
  auto avatars = requested(svc_, "/avatar/");
  // The pictures may be requested in either order, so the list is sorted before it is compared.
  std::sort(avatars.begin(), avatars.end());
  EXPECT_EQ(avatars, (std::vector<std::string>{"/avatar/did:plc:standin", "/avatar/did:plc:standin2"}));
  ASSERT_TRUE(read().avatars.at(service::kDid));
  EXPECT_LE(read().avatars.at(service::kDid)->width(), pictures::kPictureSide);

  // A failed check keeps the offer; one without an offer clears it. Avatars are not fetched again.
  svc_.inject("/desktop/release.json", service::Fault::status(500, "Oops", "down"));
  // B gets a new root here, so its confirmation runs a check, and that check meets the error
  // injected above.
  emit(DesktopEvent{DesktopEvent::Switch{service::kDid2}});
  confirm(b_);
  EXPECT_TRUE(read().update);
  svc_.with_world([](service::World& w) { w.update.reset(); });
  emit(DesktopEvent{DesktopEvent::Switch{service::kDid}});  // from parked: no session load, no check
  EXPECT_TRUE(read().update);
  // Signing out drops A's picture along with the account. The new sign-in runs a check that finds
  // no offer and fetches that one picture again: two requests from before plus one makes three.
  emit(DesktopEvent{DesktopEvent::SignedOut{a_}});
  sign_in_as(a_);
  EXPECT_FALSE(read().update);
  EXPECT_EQ(requested(svc_, "/avatar/").size(), 3u) << "only the signed-out account's picture again";
}

TEST_F(Desktops, ALateAvatarOfASignedOutAccountIsDropped) {
  save({a_});
  open();
  // A real picture is used, so that it can be dropped only because its account is not in the list.
  auto picture = pictures::decode_image(service::avatar_png("x"), true);
  ASSERT_TRUE(picture);
  app_->update(*desktop_, [&](Desktop& d, Desktop::Cx& cx) { d.apply_avatar("did:plc:gone", picture, cx); });
  EXPECT_FALSE(read().avatars.count("did:plc:gone"));
}

TEST(AvatarUrl, TheDidIsOnePathSegment) {
  struct Case {
    std::string did, path;
  };
  // Slash, question mark and hash would end the segment, so they are escaped, while colon and @
  // stay as they are. Other text is escaped byte by byte in UTF-8: é is the two bytes C3 A9, the
  // space becomes %20 and the percent sign %25.
  const Case cases[] = {
      {"did:plc:abc", "/avatar/did:plc:abc"},
      {"a/b?c", "/avatar/a%2Fb%3Fc"},
      {"x#y@z", "/avatar/x%23y@z"},
      {"é %", "/avatar/%C3%A9%20%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::avatar_url("http://h", c.did), "http://h" + c.path) << c.did;
}

TEST(AvatarLetter, TheHandlesFirstCharacterInCapitals) {
  struct Case {
    std::string handle, letter;
  };
  // An empty handle falls back to "A". Capitals can be longer than the original: ß becomes the two
  // letters SS. A digit has no capital and stays.
  const Case cases[] = {{"", "A"}, {"alice.test", "A"}, {"\u00dfeta", "SS"}, {"9lives", "9"}, {"\u00e9mile", "\u00c9"}};
  for (const auto& c : cases) EXPECT_EQ(desktop::avatar_letter(c.handle), c.letter) << c.handle;
}

// ---- the single download --------------------------------------------------------------------

TEST_F(Desktops, DownloadImageTakesOnlyAWholePictureOfStatus200WithinTheLimits) {
  // A service of this test's own, so the log examined at the end holds these downloads and nothing
  // else.
  service::Service svc;
  // Encodes a plain red picture of the given size. Despite the name it can write other formats
  // too, as the JPEG row does.
  auto png = [](int w, int h, const char* format = "PNG") {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  };
  struct Case {
    const char* path;
    service::Reply reply;
    std::optional<std::pair<int, int>> size;  // none: no picture
  };
  // A picture larger than the limit is shrunk in proportion: 300 by 150 becomes 128 by 64. A
  // smaller one keeps its size. The 201 and 404 rows carry a valid picture, so the status alone
  // rules them out, and the 4097 pixel wide one is refused rather than shrunk.
  const Case cases[] = {
      {"/p/small", service::Reply::raw(200, png(40, 30), "image/png"), std::pair{40, 30}},
      {"/p/wide", service::Reply::raw(200, png(300, 150), "image/png"), std::pair{128, 64}},
      {"/p/jpeg", service::Reply::raw(200, png(10, 10, "JPEG"), "image/jpeg"), std::pair{10, 10}},
      {"/p/created", service::Reply::raw(201, png(10, 10), "image/png"), std::nullopt},
      {"/p/missing", service::Reply::raw(404, png(10, 10), "image/png"), std::nullopt},
      {"/p/huge", service::Reply::raw(200, png(4097, 4), "image/png"), std::nullopt},
      {"/p/text", service::Reply::raw(200, "not a picture", "image/png"), std::nullopt},
  };
  for (const auto& c : cases) {
    // The reply is copied into the handler because `svc` is declared before `cases` and so
    // outlives the table.
    svc.route("GET", c.path, [reply = c.reply](const service::Request&, service::World&) { return reply; });
    auto picture = pictures::download_image(svc.url() + c.path);
    if (!c.size) {
      EXPECT_FALSE(picture) << c.path;
      continue;
    }
    ASSERT_TRUE(picture) << c.path;
    EXPECT_EQ(std::pair(picture->width(), picture->height()), *c.size) << c.path;
  }
  // Pictures are fetched without the account's token, whatever the outcome of the download.
  for (const auto& r : svc.log()) EXPECT_FALSE(r.header("Authorization")) << r.path;
  // The escaped did must reach the service still escaped; decoded on the way, it would turn into
  // two segments and a query.
  EXPECT_FALSE(pictures::download_image(desktop::avatar_url(svc.url(), "a/b?c")));
  EXPECT_EQ(svc.log().back().target, "/avatar/a%2Fb%3Fc");
}

}  // namespace

namespace {

// The offer's path comes from the service. One starting with a single slash is joined to the base
// URL; a double slash or a full URL would lead to another host, so open_update returns false and
// opens nothing.
TEST_F(Desktops, TheUpdateOfferOpensOnlyUnderTheBaseUrl) {
  open();
  struct Case {
    const char* path;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"/download?v=2", {svc_.url() + "/download?v=2"}},
      {"//evil.example/x", {}},
      {"https://evil.example/x", {}},
  };
  for (const auto& c : cases) {
    // The opener collects addresses across calls, so it is emptied before each row.
    app_.url_opener().opened.clear();
    app_->update(*desktop_, [&](Desktop& d, Desktop::Cx&) { d.update = api::Update{"2.0", c.path, "Update", ""}; });
    EXPECT_EQ(desktop::open_update(read(), app_), !c.opened.empty()) << c.path;
    EXPECT_EQ(app_.url_opener().opened, c.opened) << c.path;
  }
}

}  // namespace

namespace {

// The banner above the accounts list, written as PNGs to look at: rows with pictures, letters and
// the active account's check, and the rail's small avatar.
TEST_F(Desktops, DrawsTheBannerAndTheAccountsList) {
  // Copies of B with their own did and token, so that they count as separate accounts on the same
  // service. This one has no picture there and is drawn with the letters SS; the other has no
  // handle either and falls back to "A".
  Login sharp = b_;
  sharp.did = "did:plc:nopicture";
  sharp.token = "t-sharp";
  sharp.handle = "\u00dfeta.corvane.test";
  Login nameless = b_;
  nameless.did = "did:plc:nameless";
  nameless.token = "t-nameless";
  nameless.handle.clear();
  const std::filesystem::path dir = std::filesystem::path(CORVANE_BINARY_DIR) / "png";
  std::filesystem::create_directories(dir);
  // Two zoom factors times two themes give four pictures, each from a newly opened Desktop.
  for (float z : {1.0f, 2.0f}) {
    for (bool dark : {false, true}) {
      save({a_, b_, sharp, nameless});
      app_->set_global(dark ? Theme::dark() : Theme::light());
      zoom::set_factor(z);
      open(
          [this](ui::Window&, ui::App& app) -> ui::AnyElement {
            const Theme theme = Theme::global(app);
            const Desktop& d = app.read(*desktop_);
            auto list = ui::div().id("accounts").flex().flex_col().p(zoom::scale(8)).gap(zoom::scale(2));
            // The rows come one at a time from next(), which returns nothing after the last.
            auto rows = desktop::account_rows(d, app.read(d.active), d.active.downgrade(), theme);
            while (auto row = rows.next()) list = std::move(list).child(std::move(*row));
            auto rail = ui::div().flex().flex_row().gap(zoom::scale(8)).p(zoom::scale(8));
            for (const auto& l : d.accounts.logins) rail = std::move(rail).child(desktop::account_avatar(d, l, 20, theme));
            return ui::div().flex_1().bg(theme.background).text_color(theme.text).child(std::move(list)).child(std::move(rail));
          },
          ui::Size{420 * z, 330 * z});
      confirm(a_);
      app_->update(*desktop_, [](Desktop& d, Desktop::Cx& cx) { d.set_notice(kSaveFailedNotice, cx); });
      app_.run_until_parked();
      ASSERT_TRUE(read().avatars.at(service::kDid2));
      // The entry exists but holds no picture: at() would throw if the account were missing from
      // the map.
      EXPECT_FALSE(read().avatars.at("did:plc:nopicture"));
      window_->render_image();
      // Four accounts make rows 0 to 3, so a row 4 must not be there.
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(app_.bounds_of(*window_, ui::ElementId("account-row", i))) << i;
      EXPECT_FALSE(app_.bounds_of(*window_, ui::ElementId("account-row", 4)));
      const auto name = "desktop-accounts-" + std::string(dark ? "dark" : "light") + "-x" + std::to_string(int(z)) + ".png";
      ASSERT_TRUE(window_->render_png(dir / name)) << name;

      // A click on another account's row switches to it; the active row does nothing.
      ASSERT_TRUE(app_.click(*window_, ui::ElementId("account-row", 0)));
      EXPECT_EQ(active_did(), service::kDid);
      ASSERT_TRUE(app_.click(*window_, ui::ElementId("account-row", 1)));
      EXPECT_EQ(active_did(), service::kDid2);
      close();
    }
  }
}

}  // namespace

namespace {

// Confirming a session moves the keyboard from the root itself to the composer, since the root
// then shows a page for writing.
TEST_F(Desktops, TheKeyboardGoesToTheComposerOnlyOnAReadySessionsComposingPages) {
  save({a_});
  ui::Window* w = open_as_root();
  ASSERT_TRUE(w);
  auto focused = [&](bool composer) {
    const auto& r = app_->read(active());
    return composer ? app_->read(r.composer).focus_handle().is_focused(*w) : r.focus_handle.is_focused(*w);
  };
  EXPECT_TRUE(focused(false)) << "connecting: the root's own place";
  confirm(a_);
  EXPECT_TRUE(focused(true));
  // Changing the page field does not move the focus by itself, so the Desktop is asked to place it
  // again. On this page it goes back to the root.
  app_->update(active(), [](Corvane& r, Corvane::Cx&) { r.page = Page::Memory; });
  app_->update(*desktop_, [](Desktop& d, Desktop::Cx& cx) { d.focus_active_root(cx); });
  EXPECT_TRUE(focused(false));
  w->close();
}

// The root's focus sits on something drawn: a focus on nothing would be dropped at the end of every
// frame and put back by the focus-loss observer, and the window would redraw without end.
TEST_F(Desktops, ADrawnDesktopKeepsTheRootsFocusAndComesToRest) {
  save({a_});
  ui::Window* w = open_as_root();
  ASSERT_TRUE(w);
  // Draws three frames and handles what each one causes. If focus were lost and put back in every
  // frame, the window would still be dirty afterwards.
  auto settle = [&] {
    for (int i = 0; i < 3; ++i) {
      app_.draw(*w);
      app_.run_until_parked();
    }
  };
  settle();
  EXPECT_TRUE(app_->read(active()).focus_handle.is_focused(*w)) << "connecting";
  EXPECT_FALSE(w->is_dirty()) << "connecting";
  // Confirming moves the focus to the composer, so the new place has to pass the same test of
  // coming to rest.
  confirm(a_);
  settle();
  EXPECT_TRUE(app_->read(app_->read(active()).composer).focus_handle().is_focused(*w)) << "ready";
  EXPECT_FALSE(w->is_dirty()) << "ready";
  w->close();
}

}  // namespace
