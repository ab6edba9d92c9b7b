// Dictation in a root state on a fake microphone and the stand-in service: the states and their
// changes, the other pane, hidden and closed panes, Stop, the session's end, the service's answers.
#include "voice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvane.h"
#include "input.h"
#include "service/service.h"
#include "support/fake_audio.h"
#include "support/qt_app.h"
#include "ui/test_app.h"
#include "ui/window.h"

namespace {

using test_support::FakeAudio;
using Cx = Corvane::Cx;

// Used both to script faults and to count calls. It must match the path the client requests;
// otherwise faults would hit nothing and the checks for zero calls would pass without proving
// anything.
constexpr const char* kTranscribe = "/xrpc/ai.corvane.voice.transcribe";

// Drives a root as its buttons would: a handler starts a capture on the fake microphone, its
// messages come back as foreground work, and a finished recording goes to the service, whose
// answer changes the dictation state and the composer. Tests move this along with until() to stop
// at a state in between, or with run_until_parked() to go through to the answer.
class Dictation : public ::testing::Test {
 public:
  static void SetUpTestSuite() { test_support::qt_app(); }
  void SetUp() override {
    // Must be set before a test dictates, so that the capture uses the fake microphone and the
    // test clock, with the 240-second limit and a 2 ms poll.
    app_->set_global(voice::CaptureSetup{fake_, clock_, {std::chrono::seconds(240), std::chrono::milliseconds(2)}});
    ui::WindowOptions o;
    o.size = {400, 300};
    o.show = false;
    // The window stays hidden and empty. The handlers need a window for focus, but the roots are
    // not drawn in it.
    window_ = app_->extension<ui::Windows>().open_element(o, [](ui::Window&, ui::App&) { return ui::AnyElement(); });
    root_ = make_root();
  }
  void TearDown() override {
    // Drops the roots and then runs the work their release leaves behind, while the app and the
    // service still exist.
    roots_.clear();
    root_ = {};
    app_.run_until_parked();
  }

  // Gives the root the two things dictation requires, a signed-in client and an open conversation,
  // so that a test can take either away.
  ui::Entity<Corvane> make_root() {
    auto root = Corvane::create(window_, app_);
    app_->update(root, [&](Corvane& r, Cx&) {
      r.client = api::Client(service::login_for(svc_));
      r.outgoing.composer_key = ConversationKey{"scout", std::uint64_t{1}};
    });
    return root;
  }
  ui::Window& window() { return *window_.get(app_); }
  const Corvane& root(const ui::Entity<Corvane>& r) { return app_->read(r); }
  const Corvane& root() { return root(root_); }
  void on(const ui::Entity<Corvane>& r, void (*handler)(Corvane&, ui::Window&, Cx&)) {
    app_->update(r, [&](Corvane& c, Cx& cx) { handler(c, window(), cx); });
  }
  // Runs UI work (never waiting for the service) until `done` holds; false after 10 s.
  bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 10000; ++i) {
      // Runs just the work that is ready. run_until_parked() would go on through the service's
      // reply, and states such as Transcribing would be over before a test could look at them.
      app_->foreground().run_ready();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Needs both parts: the state is Recording as soon as Dictate is pressed, while the microphone
  // flag follows when the capture thread reports Started.
  bool listening(const ui::Entity<Corvane>& r) { return root(r).dictation.recording() && root(r).microphone_started; }
  bool transcribing(const ui::Entity<Corvane>& r) {
    return std::holds_alternative<DictationState::Transcribing>(root(r).dictation.value);
  }
  // Dictate, wait for Started, speak, Done, wait until the recording is with the service.
  void dictate_until_transcribing(const ui::Entity<Corvane>& r) {
    // The ASSERTs here leave this helper but not the calling test, which runs on after a failure.
    on(r, voice::start_dictation);
    ASSERT_TRUE(until([&] { return listening(r); }));
    // Half a second of sound at 16 kHz. The samples must not be 0, or the capture would answer
    // with the silence failure and nothing would reach the service.
    ASSERT_TRUE(fake_->deliver(std::vector<float>(8000, 0.25f)));
    on(r, voice::finish_dictation);
    ASSERT_TRUE(until([&] { return transcribing(r); }));
  }
  std::string composer_text(const ui::Entity<Corvane>& r) { return app_->read(root(r).composer).text(); }
  void set_composer(const std::string& text) {
    app_->update(root().composer, [&](TextInput& t, TextInput::Cx& cx) { t.set_text(text, cx); });
  }
  // Counts requests that reached the service, including those whose answer the root later dropped.
  std::size_t transcribe_calls() {
    std::size_t n = 0;
    for (const auto& q : svc_.log())
      if (q.path == kTranscribe) ++n;
    return n;
  }
  std::string failure() { return root().dictation.failure() ? *root().dictation.failure() : "(none)"; }

  std::shared_ptr<FakeAudio> fake_ = std::make_shared<FakeAudio>();
  std::shared_ptr<ui::TestClock> clock_ = std::make_shared<ui::TestClock>();
  // Declared before the app and so destroyed after it: work the app still holds can rely on the
  // service being there.
  service::Service svc_;
  ui::TestApp app_;
  ui::WindowHandle window_;
  ui::Entity<Corvane> root_;
  std::vector<ui::Entity<Corvane>> roots_;
};

TEST_F(Dictation, ARecordingIsTranscribedIntoTheComposer) {
  set_composer("Note:");
  on(root_, voice::start_dictation);
  EXPECT_TRUE(root().dictation.recording());
  // The state changes at once, before the capture thread has opened anything.
  EXPECT_FALSE(root().microphone_started);
  EXPECT_TRUE(window().is_focused(app_->read(root().composer).focus_handle()));
  on(root_, voice::finish_dictation);  // before Started: nothing
  ASSERT_TRUE(until([&] { return listening(root_); }));
  on(root_, voice::start_dictation);  // while recording: nothing
  EXPECT_EQ(fake_->streams_opened(), 1);
  // One sample more than a second, so the request must say 2 seconds and the WAV must have 44 +
  // 32002 bytes.
  ASSERT_TRUE(fake_->deliver(std::vector<float>(16001, 0.25f)));
  EXPECT_TRUE(root().dictation.recording()) << "Done before Started sent no stop";
  on(root_, voice::finish_dictation);
  on(root_, voice::finish_dictation);  // twice: harmless
  ASSERT_TRUE(until([&] { return transcribing(root_); }));
  EXPECT_TRUE(fake_->wait_closed());
  app_.run_until_parked();
  EXPECT_TRUE(root().dictation.idle());
  // The transcript follows the existing text with one space put between them.
  EXPECT_EQ(composer_text(root_), "Note: Remind me to water the plants");
  auto kept = svc_.with_world([](service::World& w) { return w.recordings; });
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].size(), 44u + 2 * 16001);
  auto log = svc_.log();
  auto body = log.back().json();
  EXPECT_EQ(body["agent"], "scout");
  EXPECT_EQ(body["seconds"], 2);
}

TEST_F(Dictation, DictateNeedsASessionAndAConversation) {
  // Takes away one requirement at a time while the other is in place. Both attempts leave the
  // state idle, with no failure text and no stream opened.
  app_->update(root_, [](Corvane& r, Cx&) { r.outgoing.composer_key.reset(); });
  on(root_, voice::start_dictation);
  app_->update(root_, [](Corvane& r, Cx&) {
    r.outgoing.composer_key = ConversationKey{"scout", std::uint64_t{1}};
    r.client.reset();
  });
  on(root_, voice::start_dictation);
  EXPECT_TRUE(root().dictation.idle());
  EXPECT_EQ(fake_->streams_opened(), 0);
}

TEST_F(Dictation, ACaptureFailureIsShownAndDictateStartsAfresh) {
  fake_->has_device = false;
  on(root_, voice::start_dictation);
  // The failure comes from the capture thread, so it appears after the handler has returned and
  // has to be waited for.
  ASSERT_TRUE(until([&] { return root().dictation.failure() != nullptr; }));
  EXPECT_EQ(failure(), "Connect a microphone to dictate.");
  app_->update(root_, [](Corvane& r, Cx& cx) { r.stop(cx); });
  EXPECT_EQ(failure(), "Connect a microphone to dictate.") << "Stop leaves a failure text";
  fake_->has_device = true;
  on(root_, voice::start_dictation);
  EXPECT_TRUE(root().dictation.recording()) << "the failure text goes";
  // Cancels without waiting for Started, so this also covers a microphone that may still be
  // opening.
  on(root_, voice::cancel_dictation);
  EXPECT_TRUE(root().dictation.idle());
}

TEST_F(Dictation, CancelStopAndTheSessionsEndCloseTheStreamAndSendNothing) {
  // Four ways to end a recording that must have the same effect: idle at once, stream closed,
  // nothing sent.
  const std::function<void(Corvane&, Cx&)> enders[] = {
      [&](Corvane& r, Cx& cx) { voice::cancel_dictation(r, window(), cx); },
      [](Corvane& r, Cx& cx) { r.stop(cx); },
      [](Corvane& r, Cx& cx) { r.reset_session(cx); },
      [](Corvane& r, Cx& cx) { r.suspend(cx); },
  };
  int n = 0;
  for (const auto& end : enders) {
    // A new root each time, so that no pass depends on the state the previous ender left behind.
    root_ = make_root();
    on(root_, voice::start_dictation);
    ASSERT_TRUE(until([&] { return listening(root_); })) << n;
    // Sound is already in the buffer, so an ender that finished the recording instead of dropping
    // it would show up as a transcribe call.
    fake_->deliver(std::vector<float>(800, 0.5f));
    app_->update(root_, [&](Corvane& r, Cx& cx) { end(r, cx); });
    EXPECT_TRUE(root().dictation.idle()) << n;
    EXPECT_TRUE(fake_->wait_closed()) << n;
    // Lets any request still on its way go out before the calls are counted.
    app_.run_until_parked();
    EXPECT_EQ(transcribe_calls(), 0u) << n;
    ++n;
  }
}

TEST_F(Dictation, OnlyOnePaneRecordsAtATime) {
  auto second = make_root();
  roots_.push_back(second);
  app_->update(root_, [&](Corvane& r, Cx&) { r.second_pane = second; });
  // The link back to the first pane is weak. The first pane already holds the second, and two
  // strong links would keep both alive for good.
  app_->update(second, [&](Corvane& r, Cx&) { r.host = root_.downgrade(); });

  on(second, voice::start_dictation);
  ASSERT_TRUE(until([&] { return listening(second); }));
  on(root_, voice::start_dictation);
  // The refusal is shown in the pane that asked; the recording in the other pane goes on, and no
  // second stream is opened.
  EXPECT_EQ(failure(), "Finish dictating in the other pane first.");
  EXPECT_EQ(fake_->streams_opened(), 1);

  // Transcribing in the other pane does not block.
  svc_.inject(kTranscribe, service::Fault::wait(std::chrono::milliseconds(300)));
  // With the reply held for 300 ms, the second pane is still transcribing when the first one
  // starts. The microphone is free by then, so a second stream may open.
  fake_->deliver(std::vector<float>(800, 0.5f));
  on(second, voice::finish_dictation);
  ASSERT_TRUE(until([&] { return transcribing(second); }));
  on(root_, voice::start_dictation);
  EXPECT_TRUE(root().dictation.recording());
  EXPECT_TRUE(until([&] { return listening(root_); }));
  EXPECT_EQ(fake_->streams_opened(), 2);
}

TEST_F(Dictation, AHiddenSecondPaneStopsWhenTheFirstLeavesTheConversation) {
  auto second = make_root();
  roots_.push_back(second);
  app_->update(root_, [&](Corvane& r, Cx&) {
    r.second_pane = second;
    r.split_open = false;  // closed: the second pane is hidden, not ended
  });
  app_->update(second, [&](Corvane& r, Cx&) { r.host = root_.downgrade(); });
  on(second, voice::start_dictation);
  ASSERT_TRUE(until([&] { return listening(second); }));
  fake_->deliver(std::vector<float>(800, 0.5f));
  // Changing the page of the first pane must also cancel the recording in the hidden one, which
  // the user could no longer see or stop.
  app_->update(root_, [](Corvane& r, Cx& cx) { r.show_page(Page::Home, cx); });
  EXPECT_TRUE(root(second).dictation.idle());
  EXPECT_TRUE(fake_->wait_closed());
  app_.run_until_parked();
  EXPECT_EQ(transcribe_calls(), 0u);
}

TEST_F(Dictation, AHiddenSecondPaneStillCountsUntilItsRecordingEndsAtTheLimit) {
  auto second = make_root();
  roots_.push_back(second);
  app_->update(root_, [&](Corvane& r, Cx&) { r.second_pane = second; });
  app_->update(second, [&](Corvane& r, Cx&) { r.host = root_.downgrade(); });
  on(second, voice::start_dictation);
  ASSERT_TRUE(until([&] { return listening(second); }));
  fake_->deliver(std::vector<float>(800, 0.5f));
  on(root_, voice::start_dictation);  // the split is closed; the first pane stays on the conversation
  EXPECT_EQ(failure(), "Finish dictating in the other pane first.");
  // Reaching the limit acts like Done, not like Cancel: the sound recorded so far is transcribed
  // into the second pane's composer, even though that pane is hidden.
  clock_->advance(std::chrono::seconds(240));
  ASSERT_TRUE(until([&] { return !root(second).dictation.recording(); }));
  app_.run_until_parked();
  EXPECT_EQ(composer_text(second), "Remind me to water the plants");
  // The block lasts only as long as the other recording, so the same press now works and replaces
  // the failure text.
  on(root_, voice::start_dictation);
  EXPECT_TRUE(root().dictation.recording());
}

TEST_F(Dictation, AReleasedRootKeepsNoRecording) {
  // The main window closed while Quick Ask keeps the process: its roots go, and so do their streams.
  on(root_, voice::start_dictation);
  ASSERT_TRUE(until([&] { return listening(root_); }));
  fake_->deliver(std::vector<float>(800, 0.5f));
  // Taken before the release. A lower count afterwards shows that the root is really gone and that
  // the running dictation does not keep it alive.
  const std::size_t entities = app_->entity_count();
  // Drops the test's handle without calling cancel or stop, so the release alone has to close the
  // stream.
  root_ = {};
  app_.run_until_parked();
  EXPECT_LT(app_->entity_count(), entities);
  EXPECT_TRUE(fake_->wait_closed());
  app_.run_until_parked();
  EXPECT_EQ(transcribe_calls(), 0u);
}

TEST_F(Dictation, TheServicesAnswersWhileTranscribing) {
  struct Case {
    const char* name;
    // Runs after the world is reset and before dictation starts, so it changes the answer for this
    // case.
    std::function<void()> script;
    const char* failure;  // none: the transcript goes in
  };
  const Case cases[] = {
      {"empty text", [&] { svc_.with_world([](service::World& w) { w.transcript = "  "; }); },
       "No speech came through. Try again."},
      {"missing text", [&] { svc_.with_world([](service::World& w) { w.transcript_missing = true; }); },
       "No speech came through. Try again."},
      {"a status", [&] { svc_.inject(kTranscribe, service::Fault::status(500, "Oops", "The service broke")); }, nullptr},
  };
  for (const auto& c : cases) {
    // Undoes the case before: without this, the blank transcript of the first case would still be
    // there in the second and hide what a missing field does.
    svc_.with_world([](service::World& w) {
      w.transcript = "hello";
      w.transcript_missing = false;
    });
    root_ = make_root();
    c.script();
    dictate_until_transcribing(root_);
    app_.run_until_parked();
    ASSERT_TRUE(root().dictation.failure()) << c.name;
    // A null text marks the case where the service words the failure itself, so the check is that
    // its message appears somewhere in the text.
    if (c.failure) {
      EXPECT_EQ(failure(), c.failure) << c.name;
    } else {
      EXPECT_NE(failure().find("The service broke"), std::string::npos) << failure();
    }
    EXPECT_EQ(composer_text(root_), "") << c.name;
    // An ordinary failure keeps the session, unlike the 401 in the next test, which ends it.
    EXPECT_TRUE(root().client) << c.name;
  }
}

TEST_F(Dictation, ASignInThatRanOutSignsOutWithoutAFailureText) {
  // An expired session is handled as a sign-out and not as a dictation failure: the client goes,
  // the state returns to idle, and the sign-in screen carries the notice.
  svc_.inject(kTranscribe, service::Fault::status(401, "ExpiredToken", "expired"));
  dictate_until_transcribing(root_);
  app_.run_until_parked();
  EXPECT_TRUE(root().dictation.idle());
  EXPECT_FALSE(root().client);
  ASSERT_TRUE(root().sign_in.notice());
  EXPECT_EQ(*root().sign_in.notice(), "Your sign-in ran out. Sign in again.");
}

TEST_F(Dictation, CancelWhileTheReplyIsHeldDropsTheTranscript) {
  svc_.inject(kTranscribe, service::Fault::wait(std::chrono::milliseconds(300)));
  dictate_until_transcribing(root_);
  // Without this pause the cancel could come before the request was sent, and the call count below
  // would be 0. The reply is held for 300 ms, so it is still outstanding after 100.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the call is with the service now
  on(root_, voice::cancel_dictation);
  EXPECT_TRUE(root().dictation.idle());
  on(root_, voice::start_dictation);
  EXPECT_TRUE(root().dictation.recording()) << "a new Dictate starts at once";
  // Waits out the held reply while a new recording is running. The late answer belongs to the
  // cancelled dictation, so it must change neither the composer nor the new recording.
  app_.run_until_parked();
  EXPECT_EQ(transcribe_calls(), 1u) << "answered, and dropped";
  EXPECT_EQ(composer_text(root_), "");
  EXPECT_TRUE(root().dictation.recording());
}

TEST_F(Dictation, TypingWhileTranscribingPutsTheTranscriptAtTheEnd) {
  set_composer("one two");
  app_->update(root().composer, [](TextInput& t, TextInput::Cx& cx) {
    // Puts the caret right after "one". The transcript goes in there with a space before it, and
    // the space already in the text separates it from "two".
    t.move_to(3, cx);
  });
  svc_.with_world([](service::World& w) { w.transcript = "and"; });
  // At the caret while the text is as it was.
  dictate_until_transcribing(root_);
  app_.run_until_parked();
  EXPECT_EQ(composer_text(root_), "one and two");
  // At the end after typing.
  svc_.inject(kTranscribe, service::Fault::wait(std::chrono::milliseconds(200)));
  dictate_until_transcribing(root_);
  // Changes the text while the reply is held. The earlier caret position no longer fits the new
  // text, so the transcript is added at the end, after a space.
  set_composer("one and two three");
  app_.run_until_parked();
  EXPECT_EQ(composer_text(root_), "one and two three and");
}

}  // namespace
