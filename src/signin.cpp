#include "signin.h"

#include <cmath>
#include <memory>

#include "api/methods.h"
#include "corvane.h"
#include "ui/open_url.h"
#include "ui/task_coro.h"

namespace corvane_desktop::main {

namespace {

using Cx = Corvane::Cx;

constexpr const char* kTimedOut = "That link timed out. Sign in again when you're ready.";

// Runs a step on the root and redraws it; false when the root is gone.
template <class F>
bool on_root(const ui::AsyncApp& app, const ui::WeakEntity<Corvane>& weak, F&& f) {
  return app.update(weak, [&](Corvane& self, Cx& cx) {
    f(self, cx);
    cx.notify();
  });
}

void show_notice(const ui::AsyncApp& app, const ui::WeakEntity<Corvane>& weak, std::string text) {
  on_root(app, weak, [&](Corvane& self, Cx&) { self.sign_in.value = SignInState::Notice{std::move(text)}; });
}

}  // namespace

std::chrono::steady_clock::duration sign_in_lifetime(std::optional<double> expires_in) {
  // Too large a value would overflow the deadline; a day is far beyond any real request.
  constexpr double kLongest = 24 * 60 * 60;
  if (!expires_in || !std::isfinite(*expires_in) || *expires_in < 0 || *expires_in > kLongest) {
    return kDefaultSignInLifetime;
  }
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(*expires_in));
}

bool open_sign_in_page(ui::App& app, const std::string& base_url, const api::LoginStart& start) {
  const std::string prefix = base_url + "/";
  if (start.url.compare(0, prefix.size(), prefix) != 0) return false;
  return static_cast<bool>(ui::open_url(app, start.url));
}

// The sign-in of one request. Its secret lives only here and in the Waiting state.
ui::Task<void> sign_in_task(ui::AsyncApp app, ui::WeakEntity<Corvane> weak, std::string base,
                            ui::Task<api::Call<api::LoginStart>> pending) {
  auto started = co_await std::move(pending);
  if (!started) {
    show_notice(app, weak, started.error().full_text());
    co_return;
  }
  const api::LoginStart start = std::move(*started);
  // The browser may fail to open: the screen still shows the code and the link.
  if (!on_root(app, weak, [&](Corvane& self, Cx& cx) {
        open_sign_in_page(cx.app(), base, start);
        self.sign_in.value = SignInState::Waiting{start};
      })) {
    co_return;
  }
  ui::App* a = app.get();
  if (!a) co_return;
  const auto deadline = a->now() + sign_in_lifetime(start.expires_in);
  for (;;) {
    a = app.get();
    if (!a) co_return;
    if (a->now() >= deadline) {
      show_notice(app, weak, kTimedOut);
      co_return;
    }
    co_await app.timer(kPollEvery);
    // A named local, never a lambda inside the awaited expression (see session_task).
    auto call = [base, start] { return api::poll_login(base, start); };
    auto poll = app.spawn(std::move(call));
    auto outcome = co_await std::move(poll);
    if (!outcome) {
      show_notice(app, weak, outcome.error().full_text());
      co_return;
    }
    if (std::holds_alternative<api::LoginPoll::Pending>(outcome->value)) continue;
    if (std::holds_alternative<api::LoginPoll::Expired>(outcome->value)) {
      show_notice(app, weak, kTimedOut);
      co_return;
    }
    if (const auto* denied = std::get_if<api::LoginPoll::Denied>(&outcome->value)) {
      show_notice(app, weak, denied->message);
      co_return;
    }
    auto& done = std::get<api::LoginPoll::Done>(outcome->value);
    on_root(app, weak, [&](Corvane& self, Cx& cx) {
      self.sign_in.value = SignInState::Idle{};
      self.client.emplace(done.login);
      self.start_session(cx);
    });
    co_return;
  }
}

}  // namespace corvane_desktop::main

void Corvane::start_sign_in(Cx& cx) {
  if (client) return;
  if (!std::holds_alternative<SignInState::Idle>(sign_in.value) &&
      !std::holds_alternative<SignInState::Notice>(sign_in.value)) {
    return;
  }
  std::string base = base_url;
  sign_in.value = SignInState::Starting{};
  cx.notify();
  auto start = cx.spawn([base] { return api::start_login(base); });
  // Replacing the task cancels a sign-in still running.
  sign_in_task = corvane_desktop::main::sign_in_task(cx.app().to_async(), cx.weak_entity(), std::move(base),
                                                     std::move(start));
}
