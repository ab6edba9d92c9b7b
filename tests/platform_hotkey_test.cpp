// The global hot key against a real X server (Xvfb) of its own, with key presses sent by xdotool.
#include "platform/hotkey.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/platform_daemons.h"

namespace {

using namespace std::chrono_literals;
using platform::HotKeyEvent;
using State = platform::HotKeyEvent::State;

// One X server serves the whole suite, while each test makes its own hot key managers. Their grabs
// must be gone when a test ends, or the next registration of the same combination would fail.
class GlobalHotKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning early leaves server_ null, which SetUp turns into a skip.
    if (!platform_test::have_program("Xvfb") || !platform_test::have_program("xdotool")) return;
    server_ = new platform_test::XServer;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // The variables are set before a test asks for a manager. The Wayland ones are removed because
    // either of them makes system_hotkeys() fail, as the last test shows.
    if (!server_ || !server_->ok()) GTEST_SKIP() << "no Xvfb or xdotool";
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
  }

  // Sends press and release of the whole combination and waits for xdotool to exit. A failed
  // ASSERT here leaves only this helper, and the calling test goes on.
  static void press(const std::string& keys) {
    ASSERT_EQ(platform_test::run({"xdotool", "key", keys}, {{"DISPLAY", server_->display()}}), 0) << keys;
  }

  // Polls the way the application does, until an event comes or a few seconds have passed.
  static std::optional<HotKeyEvent> wait_event(platform::HotKeyManager& hotkeys) {
    // The steady clock keeps the five-second limit independent of changes to the system time.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      // next_event() doesn't wait: it returns nothing when no event is there, so the loop sleeps
      // briefly between tries.
      if (auto e = hotkeys.next_event()) return e;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  static inline platform_test::XServer* server_ = nullptr;
};

TEST_F(GlobalHotKey, PressAndReleaseArriveAsEvents) {
  auto hotkeys = platform::system_hotkeys();
  ASSERT_TRUE(hotkeys) << hotkeys.error();
  auto id = (*hotkeys)->register_hotkey(platform::kQuickAskHotKey);
  ASSERT_TRUE(id) << id.error();
  // Registering alone must not produce an event.
  EXPECT_EQ((*hotkeys)->next_event(), std::nullopt);

  press("ctrl+shift+space");
  EXPECT_EQ(wait_event(**hotkeys), (HotKeyEvent{*id, State::Pressed}));
  EXPECT_EQ(wait_event(**hotkeys), (HotKeyEvent{*id, State::Released}));
}

TEST_F(GlobalHotKey, LockKeysDoNotHideTheCombination) {
  auto hotkeys = platform::system_hotkeys();
  ASSERT_TRUE(hotkeys) << hotkeys.error();
  auto id = (*hotkeys)->register_hotkey(platform::kQuickAskHotKey);
  ASSERT_TRUE(id) << id.error();
  // X matches the modifiers of a key grab exactly, and Num Lock and Caps Lock count as modifiers.
  // A grab for the bare combination would miss the press in each of these three states.
  const std::vector<std::vector<std::string>> locks = {{"Num_Lock"}, {"Caps_Lock"}, {"Num_Lock", "Caps_Lock"}};
  for (const auto& lock : locks) {
    SCOPED_TRACE(lock.size() == 2 ? "both" : lock[0]);
    for (const auto& k : lock) press(k);  // on
    press("ctrl+shift+space");
    EXPECT_EQ(wait_event(**hotkeys), (HotKeyEvent{*id, State::Pressed}));
    EXPECT_EQ(wait_event(**hotkeys), (HotKeyEvent{*id, State::Released}));
    // Pressing a lock key again switches it off, so each round starts with both locks off.
    for (const auto& k : lock) press(k);  // off again
  }
}

TEST_F(GlobalHotKey, OtherCombinationsAreNotTaken) {
  auto hotkeys = platform::system_hotkeys();
  ASSERT_TRUE(hotkeys) << hotkeys.error();
  auto id = (*hotkeys)->register_hotkey(platform::kQuickAskHotKey);
  ASSERT_TRUE(id) << id.error();
  // The first three lack a modifier, the fourth adds Alt and the last has another key.
  for (const char* keys : {"space", "ctrl+space", "shift+space", "ctrl+alt+shift+space", "ctrl+shift+a"}) press(keys);
  // The X server handles requests in order, so the first event must come from this press.
  press("ctrl+shift+space");
  EXPECT_EQ(wait_event(**hotkeys), (HotKeyEvent{*id, State::Pressed}));
}

TEST_F(GlobalHotKey, ATakenCombinationFailsUntilItsOwnerLetsGo) {
  auto owner = platform::system_hotkeys();
  ASSERT_TRUE(owner) << owner.error();
  ASSERT_TRUE((*owner)->register_hotkey(platform::kQuickAskHotKey));

  auto second = platform::system_hotkeys();
  ASSERT_TRUE(second) << second.error();
  // X lets only one client hold a given key grab, so the second manager's request is turned down
  // while the first still lives.
  auto taken = (*second)->register_hotkey(platform::kQuickAskHotKey);
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("taken"), std::string::npos) << taken.error();

  // The failed attempt left the owner's grab whole.
  press("ctrl+shift+space");
  // Only the press is read here; the release may stay unread, as the manager is destroyed next.
  ASSERT_TRUE(wait_event(**owner));

  // The arrow on the result reaches the pointer it holds, so this destroys the manager; (*owner)->
  // would call the manager itself.
  owner->reset();  // releasing the manager unregisters the hot key
  auto third = platform::system_hotkeys();
  ASSERT_TRUE(third) << third.error();
  auto id = (*third)->register_hotkey(platform::kQuickAskHotKey);
  ASSERT_TRUE(id) << id.error();
  press("ctrl+shift+space");
  EXPECT_EQ(wait_event(**third), (HotKeyEvent{*id, State::Pressed}));
}

// Needs no X server and so stands outside the fixture. Each row sets all three variables itself,
// and the fixture's SetUp sets them again for its own tests.
TEST(GlobalHotKeyUnavailable, WithoutDisplayOrOnWaylandThereIsNone) {
  struct Row {
    const char* name;
    // No value means the variable is unset, which differs from set but empty; both forms of
    // DISPLAY are tried.
    std::optional<std::string> display, wayland, session;
    const char* words;
  };
  // The Wayland rows also name a display, yet the message must speak of Wayland: the session type
  // is decisive even when DISPLAY is set.
  const Row rows[] = {
      {"no display", std::nullopt, std::nullopt, std::nullopt, "DISPLAY"},
      {"empty display", "", std::nullopt, std::nullopt, "DISPLAY"},
      {"display that does not answer", ":9999", std::nullopt, std::nullopt, ":9999"},
      {"wayland display", ":0", "wayland-0", std::nullopt, "Wayland"},
      {"wayland session", ":0", std::nullopt, "wayland", "Wayland"},
  };
  auto set = [](const char* name, const std::optional<std::string>& v) {
    if (v) ::setenv(name, v->c_str(), 1);
    else ::unsetenv(name);
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    set("DISPLAY", row.display);
    set("WAYLAND_DISPLAY", row.wayland);
    set("XDG_SESSION_TYPE", row.session);
    auto hotkeys = platform::system_hotkeys();
    // Must stop the test on failure, because error() may only be read from a result without a
    // value.
    ASSERT_FALSE(hotkeys);
    EXPECT_NE(hotkeys.error().find(row.words), std::string::npos) << hotkeys.error();
  }
}

}  // namespace
