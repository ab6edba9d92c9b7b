// A main window whose root is the Desktop, signed in as the stand-in's sample account over loopback
// HTTP on the test clock: its session confirmed, its threads listed and the first one open.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions.h"
#include "api/records_login.h"
#include "desktop.h"
#include "icons.h"
#include "input.h"
#include "launch.h"
#include "main/frame.h"
#include "service/service.h"
#include "shared.h"
#include "support/own_settings.h"
#include "support/platform_fakes.h"
#include "support/qt_app.h"
#include "theme.h"
#include "ui/elements.h"
#include "ui/svg.h"
#include "ui/open_url.h"
#include "ui/test_app.h"
#include "zoom.h"

namespace test_support {

class AccountWindow : public ::testing::Test {
 public:
  using Cx = Corvane::Cx;
  // `field_keys`: whether the text fields' own keys are bound before the window's, as the launch does.
  explicit AccountWindow(bool field_keys = true) : field_keys_(field_keys) {}

  static void SetUpTestSuite() {
    test_support::qt_app_with_fonts();
    ASSERT_TRUE(actions::register_actions(ui::action_registry()));
  }

  void SetUp() override {
    ::setenv("CORVANE_URL", (svc_->url() + "/").c_str(), 1);
    ::unsetenv("CORVANE_API_KEY");
    ::unsetenv("CORVANE_AGENT");
    app_->set_global(Theme::dark());
    app_->set_global(ui::SvgIcons{std::make_shared<ui::SvgRasterizer>(std::make_shared<Assets>())});
    store_ = std::make_shared<platform_test::FakeCredentialStore>();
    app_->set_global(CredentialStoreGlobal{store_});
    // The keys as the launch installs them: the fields' own first.
    if (field_keys_) input::bind_text_input_keys(app_);
    ui::bind_keys(app_, corvane_desktop::main::global_key_bindings());
    svc_->with_world([](service::World& w) { w.messenger_on = false; });
  }
  void TearDown() override {
    desktop_.reset();
    app_.run_until_parked();
    ::unsetenv("CORVANE_URL");
    zoom::set_factor(1.0f);
  }

  // The logins the credential store holds when the window opens.
  void save(const std::vector<api::Login>& logins) {
    store_->entries[{kCredentialService, kCredentialUser}] = api::Saved::to_text(logins);
  }
  // The window with the Desktop as its root, as it starts from what is saved.
  ui::Window& open(ui::Size size = {1100, 760}) {
    ui::WindowOptions o;
    o.size = size;
    o.show = false;
    auto made = std::make_shared<std::optional<ui::Entity<Desktop>>>();
    handle_ = ui::open_window(app_, o, [made](ui::Window& w, ui::App& app) {
      if (!*made) *made = Desktop::create(w, app);
      return ui::AnyView(**made);
    });
    desktop_ = *made;
    app_.run_until_parked();
    return window();
  }
  // Signed in, the first thread open and drawn.
  ui::Window& ready(ui::Size size = {1100, 760}) {
    save({service::login_for(*svc_)});
    open(size);
    app_.draw(window());
    EXPECT_TRUE(read().session_ready);
    return window();
  }
  ui::Window& window() { return *handle_.get(app_); }
  ui::Entity<Corvane> root() { return app_->read(*desktop_).active; }
  const Corvane& read() { return app_->read(root()); }
  const Corvane& read(const ui::Entity<Corvane>& pane) { return app_->read(pane); }
  void change(const std::function<void(Corvane&, Cx&)>& f) { change(root(), f); }
  void change(const ui::Entity<Corvane>& pane, const std::function<void(Corvane&, Cx&)>& f) {
    app_->update(pane, [&](Corvane& r, Cx& cx) {
      f(r, cx);
      cx.notify();
    });
    app_.run_until_parked();
  }
  void keys(std::string_view k) { app_.simulate_keystrokes(window(), k); }
  void type(std::string_view text) { app_.simulate_input(window(), text); }
  void draw() { app_.draw(window()); }
  std::optional<ui::Bounds> bounds(const ui::ElementId& id) {
    app_.draw(window());
    return app_.bounds_of(window(), id);
  }
  bool shows(const ui::ElementId& id) { return bounds(id).has_value(); }
  // A click on `id` as drawn now, and what it set going.
  bool click(const ui::ElementId& id) {
    draw();
    const bool hit = app_.click(window(), id);
    app_.run_until_parked();
    return hit;
  }
  bool focused_on(const ui::Entity<TextInput>& input) {
    return input && window().is_focused(app_->read(input).focus_handle());
  }
  // The same account signs in again with the device code, as from the sign-in screen.
  void sign_in_again() {
    ui::set_url_opener(app_, std::make_unique<ui::FakeUrlOpener>());
    change([](Corvane& r, Cx& cx) { r.start_sign_in(cx); });
    for (int i = 0; i < 3 && !read().session_ready; ++i) {
      app_.advance_clock(std::chrono::seconds(2));
      app_.run_until_parked();
    }
    draw();
    app_.run_until_parked();
    draw();
  }
  std::size_t calls_to(const std::string& method, const std::string& thread = {}) {
    std::size_t n = 0;
    for (const auto& r : svc_->log()) {
      n += r.path == "/xrpc/ai.corvane." + method && (thread.empty() || r.param("thread") == thread);
    }
    return n;
  }

  bool field_keys_;
  test_support::OwnSettings settings_;
  std::unique_ptr<service::Service> svc_ = std::make_unique<service::Service>();
  ui::TestApp app_;
  std::shared_ptr<platform_test::FakeCredentialStore> store_;
  ui::WindowHandle handle_;
  std::optional<ui::Entity<Desktop>> desktop_;
};

}  // namespace test_support
