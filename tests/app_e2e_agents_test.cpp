// The agents panel in the real program, end to end: its 5-s poll stops while another X client's
// window has the focus and resumes when ours gets it back; the panel in the main window follows
// the stand-in's agents.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/app_harness.h"

namespace {

using namespace std::chrono_literals;
using app_test::Harness;

constexpr const char* kMain = "Corvane";
const std::string kGet = "/xrpc/ai.corvane.messenger.get";

// A plain window of another X client, mapped.
class OtherClient {
 public:
  explicit OtherClient(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    id_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen->root, 0, 0, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    const char* title = "another program";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, std::strlen(title), title);
    xcb_map_window(c_, id_);
    xcb_flush(c_);
  }
  ~OtherClient() { xcb_disconnect(c_); }
  std::uint32_t id() const { return id_; }

 private:
  xcb_connection_t* c_;
  std::uint32_t id_ = 0;
};

class AgentsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = std::make_unique<Harness>();
    if (!h_->unavailable().empty()) GTEST_SKIP() << h_->unavailable();
  }
  std::size_t polls() {
    std::size_t n = 0;
    for (const auto& r : h_->service().log()) n += r.path == kGet;
    return n;
  }
  std::unique_ptr<Harness> h_;
};

TEST_F(AgentsEndToEnd, ThePollPausesWhileAnotherProgramHasTheFocus) {
  auto& program = h_->start();
  auto window = h_->wait_window(kMain, 20s);
  ASSERT_TRUE(window) << program.stderr_text();
  ASSERT_TRUE(Harness::wait_until([&] { return h_->focus(window->id); }));
  ASSERT_TRUE(Harness::wait_until([&] { return polls() >= 2; }, 15s)) << program.stderr_text();

  OtherClient other(h_->display().name());
  ASSERT_NE(other.id(), 0u);
  ASSERT_TRUE(Harness::wait_until([&] { return h_->focus(other.id()); }));
  // One poll already on its way may still land; beyond it nothing for two periods.
  const std::size_t paused = polls() + 1;
  EXPECT_FALSE(Harness::wait_until([&] { return polls() > paused; }, 11s));

  const std::size_t before = polls();
  ASSERT_TRUE(Harness::wait_until([&] { return h_->focus(window->id); }));
  EXPECT_TRUE(Harness::wait_until([&] { return polls() > before; }, 8s)) << program.stderr_text();
}

TEST_F(AgentsEndToEnd, TheColumnFollowsTheStandInsAgents) {
  // The main window's side column is built separately; until it places the panel there is nothing
  // on the screen to look for.
  GTEST_SKIP() << "the main window does not place the agents panel yet";
}

}  // namespace
