// A signed-in root over the stand-in service on the test clock, for the conversation suites and the
// soak benchmark: the session is set as a confirmed one would leave it, and the send's retries
// count their 45 s in virtual time.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane.h"
#include "input.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "support/qt_app.h"
#include "theme.h"
#include "ui/div.h"
#include "ui/test_app.h"
#include "ui/window.h"

namespace conversation_test {

using Cx = Corvane::Cx;
inline const std::string kXrpc = "/xrpc/ai.corvane.";

// The turns of the stand-in's long thread of `n` mixed items, as a load would give them.
inline std::vector<api::Turn> long_thread(std::size_t n) {
  service::World w;
  service::add_long_thread(w, "long", n);
  std::vector<api::Turn> out;
  for (const auto& j : w.threads.back().items) out.push_back(api::Turn::from_json(j).value());
  return out;
}

// A retry clock that never sleeps: each wait moves its time on instead.
inline api::RetryClock virtual_clock(std::shared_ptr<std::atomic<std::int64_t>> ms) {
  return api::RetryClock{
      [ms] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->load())); },
      [ms](std::chrono::seconds s) { ms->fetch_add(std::chrono::duration_cast<std::chrono::milliseconds>(s).count()); }};
}

struct Signed {
  test_support::OwnSettings settings;
  service::Service svc;  // before the app: it outlives the app's workers
  ui::TestApp t;
  ui::Entity<Corvane> root;
  std::unique_ptr<ui::Window> window;
  ui::Subscription redraws;
  int redraw_count = 0;
  std::function<void(ui::App&)> on_redraw;  // runs at each redraw of the root
  std::shared_ptr<std::atomic<std::int64_t>> virtual_ms = std::make_shared<std::atomic<std::int64_t>>(0);

  explicit Signed(api::HttpSettings http = {}) {
    t->set_global(Theme::dark());
    root = Corvane::create(ui::WindowHandle{}, t);
    ui::WindowOptions o;
    o.size = {300, 200};
    o.show = false;
    window = std::make_unique<ui::Window>(t.app(), o, [](ui::Window&, ui::App&) -> ui::AnyElement { return ui::div(); });
    redraws = t->on_notify([this](ui::EntityId id, ui::App& app) {
      if (id != root.id()) return;
      ++redraw_count;
      if (on_redraw) on_redraw(app);
    });
    with_root([&](Corvane& r, Cx& cx) {
      r.client.emplace(service::login_for(svc), http);
      r.session_ready = true;
      r.agent_names = {"scout", "quill"};
      r.current_agent = "scout";
      r.page = Page::Conversation;
      r.send_clock = virtual_clock(virtual_ms);
      r.sync_composer_draft(*window, cx);  // as the main render does
    });
  }
  ~Signed() { window.reset(); }

  template <class F>
  void with_root(F&& f) {
    t->update(root, [&](Corvane& c, Cx& cx) { f(c, cx); });
  }
  const Corvane& state() { return t->read(root); }
  void park() { t.run_until_parked(); }

  void type(const std::string& text) {
    t->update(state().composer, [&](TextInput& in, TextInput::Cx& cx) { in.set_text(text, cx); });
  }
  // Types and sends as the user does, the render's draft switch first.
  void send(const std::string& text) {
    with_root([&](Corvane& r, Cx& cx) { r.sync_composer_draft(*window, cx); });
    type(text);
    with_root([&](Corvane& r, Cx& cx) { r.send_composer(*window, cx); });
  }
  void open(const std::string& thread, bool skip_saved_scroll = false) {
    with_root([&](Corvane& r, Cx& cx) {
      r.open_thread(thread, skip_saved_scroll, cx);
      r.sync_composer_draft(*window, cx);
    });
  }
  std::string composer_text() { return t->read(state().composer).text(); }

  std::size_t calls_to(const std::string& method) {
    std::size_t n = 0;
    for (const auto& r : svc.log()) n += r.path == kXrpc + method;
    return n;
  }
  std::vector<std::string> you_ids(const std::string& thread, const std::string& agent = "scout") {
    return svc.with_world([&](service::World& w) { return w.you_ids(agent, thread); });
  }
  // The texts of the shown "you" items.
  std::vector<std::string> shown_you_texts() {
    std::vector<std::string> out;
    for (const auto& item : state().items()) {
      if (const auto* you = std::get_if<api::Turn::You>(&item.value)) out.push_back(you->text);
    }
    return out;
  }
};

}  // namespace conversation_test
