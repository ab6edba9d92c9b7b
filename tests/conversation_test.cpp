// Conversations against the stand-in service over loopback HTTP, on the test clock: opening
// threads, drafts and scroll memory, applying items, sending through the outgoing queue with its
// failures, and watching a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "conversation_support.h"

namespace {

using namespace std::chrono_literals;
using namespace conversation_test;

struct Conversations : ::testing::Test, Signed {
  static void SetUpTestSuite() { test_support::qt_app_with_fonts(); }

  void add_thread(const std::string& rkey, std::vector<service::Json> items = {}) {
    svc.with_world([&](service::World& w) {
      service::Thread th;
      th.agent = "scout";
      th.rkey = rkey;
      th.name = rkey;
      th.items = std::move(items);
      w.threads.push_back(std::move(th));
    });
  }
  // Builds a "you" item as the service lists it. Its clientMessageId is what ties it to an
  // outgoing message, and with no "from" field it counts as the user's own.
  static service::Json you(const std::string& text, const std::string& id) {
    return service::Json{{"kind", "you"}, {"text", text}, {"clientMessageId", id}};
  }
};

// ---- opening threads ----------------------------------------------------------------------------

TEST_F(Conversations, OpeningLoadsThenReopeningShowsTheCacheAndTheSameThreadKeepsItsView) {
  open("t1");
  // Read before parking, because the load's answer can't have been applied yet and the flag is
  // still up.
  EXPECT_TRUE(state().loading);
  park();
  EXPECT_FALSE(state().loading);
  ASSERT_EQ(state().items().size(), 2u);
  EXPECT_EQ(state().items_at_open, 2u);
  EXPECT_EQ(state().jobs.jobs.size(), 1u);
  EXPECT_EQ(state().items_cache.at(ConversationKey::of_thread("scout", "t1")).get(), state().thread_items.get())
      << "the shown list and the cache share one list";
  EXPECT_EQ(state().outgoing.last_threads.at("scout"), "t1");

  add_thread("t2");
  open("t2");
  park();
  open("t1");
  EXPECT_FALSE(state().loading) << "cached items show at once";
  EXPECT_EQ(state().items().size(), 2u);
  park();

  // Taken before the same thread is opened again. An unchanged number shows that the second
  // opening took the path that keeps the view.
  const auto generation = state().open_generation;
  // The test window draws just an empty div, so no chat log is laid out to use up the pending
  // scroll, and it can be read back below.
  with_root([](Corvane& r, Cx&) { r.chat_log.scroll_to_row({1, 4}); });
  const auto loads = calls_to("thread.getItems");
  open("t1");
  EXPECT_EQ(state().open_generation, generation) << "the shown thread opened again is not reset";
  EXPECT_EQ(state().chat_log.pending_scroll, (ScrollPosition{1, 4}));
  park();
  EXPECT_EQ(calls_to("thread.getItems"), loads + 1) << "it only reloads the items";
}

TEST_F(Conversations, ScrollMemoryPerThread) {
  add_thread("t2");
  open("t1");
  park();
  // Row 6 of item 1 is asked for and never drawn, so leaving the thread has to save the pending
  // position rather than one taken from the screen.
  with_root([](Corvane& r, Cx&) { r.chat_log.scroll_to_row({1, 6}); });
  open("t2");  // left before the pending scroll was used: it is kept
  EXPECT_EQ(state().outgoing.scroll_positions.at({"scout", "t1"}), (ScrollPosition{1, 6}));
  park();
  open("t1");
  // Coming back moves the saved position into the pending scroll and erases the saved entry, so
  // one save serves one return.
  EXPECT_EQ(state().chat_log.pending_scroll, (ScrollPosition{1, 6}));
  EXPECT_FALSE(state().outgoing.scroll_positions.contains({"scout", "t1"}));
  park();
  with_root([](Corvane& r, Cx&) { r.chat_log.follow_end(); });
  open("t2");
  EXPECT_FALSE(state().outgoing.scroll_positions.contains({"scout", "t1"})) << "following the end removes it";
  park();

  // Following the end has just removed the saved position, so one is planted by hand. Without it
  // the skip below would have nothing to skip. The skipped position must be dropped too, not kept
  // for a later opening.
  with_root([](Corvane& r, Cx&) {
    r.outgoing.scroll_positions[{"scout", "t1"}] = ScrollPosition{1, 2};
  });
  open("t1", /*skip_saved_scroll=*/true);
  EXPECT_FALSE(state().chat_log.pending_scroll) << "opened at a found message";
  EXPECT_FALSE(state().outgoing.scroll_positions.contains({"scout", "t1"}));
  park();
}

TEST_F(Conversations, DraftsFollowTheShownConversation) {
  // Two spaces are blank but not empty, and a draft is kept unless it is empty. The same key is
  // dropped further down, once its text is "".
  type("  ");
  open("t1");  // the new thread's blank text is parked
  EXPECT_EQ(state().outgoing.drafts.at(ConversationKey::of_new("scout", 0)).text, "  ");
  EXPECT_EQ(composer_text(), "");
  park();
  type("about t1");
  // The new-thread number is still 0 as nothing was sent, so this returns to the key the two
  // spaces were parked under and brings them back.
  with_root([&](Corvane& r, Cx& cx) { r.new_thread(*window, cx); });
  EXPECT_EQ(composer_text(), "  ");
  EXPECT_EQ(state().outgoing.drafts.at(ConversationKey::of_thread("scout", "t1")).text, "about t1");
  type("");
  open("t1");
  EXPECT_EQ(composer_text(), "about t1");
  EXPECT_FALSE(state().outgoing.drafts.contains(ConversationKey::of_new("scout", 0))) << "an empty draft is dropped";
  park();

  // Home is bound to the same key as the unsent new thread. The later sync therefore finds no
  // change of conversation, and must not swap the typed text for a saved draft.
  with_root([&](Corvane& r, Cx& cx) {
    r.new_thread(*window, cx);
    r.page = Page::Home;
    r.sync_composer_draft(*window, cx);
  });
  type("from home");
  with_root([&](Corvane& r, Cx& cx) { r.sync_composer_draft(*window, cx); });
  EXPECT_EQ(composer_text(), "from home") << "Home is the fresh new thread too";
}

TEST_F(Conversations, AnOlderLoadOfTheShownThreadIsIgnored) {
  add_thread("t2");
  // The first load of t1 answers last, with a list of its own.
  auto older = service::Fault::with_reply(service::Reply::json({{"items", service::Json::array()}}));
  // Holds back the first reply in real time, long enough for the second load of t1 to be answered
  // before it.
  older.delay = 300ms;
  svc.inject(kXrpc + "thread.getItems", older);
  open("t1");
  // The fault goes to whichever request reaches the stand-in first: let that be the first load's.
  for (int i = 0; i < 400 && calls_to("thread.getItems") == 0; ++i) std::this_thread::sleep_for(5ms);
  open("t2");
  // When the late reply lands, t1 is the shown thread again, so comparing threads would not tell
  // the old load from the new one. The root has to know which opening a reply belongs to.
  open("t1");
  park();
  EXPECT_EQ(state().items().size(), 2u);
}

TEST_F(Conversations, TheSameReplyTwiceIsNotRedrawn) {
  open("t1");
  park();
  // Opening the thread redraws the root, so the count starts again here and covers the second,
  // identical reply alone.
  redraw_count = 0;
  with_root([](Corvane& r, Cx& cx) { r.load_items(false, cx); });
  park();
  EXPECT_EQ(redraw_count, 0);
}

TEST_F(Conversations, AListedYouItemSettlesItsOutgoingMessage) {
  // The key is where the message waits in the outbox. The item is listed in t1 in each case, so a
  // key other than t1's tests whether a load of one thread may settle a message filed elsewhere.
  struct Case {
    const char* name;
    ConversationKey key;
    bool from_someone_else = false;
    bool failed = false;
    bool settled;
  };
  // A message is settled if it waits under t1 itself or under a new thread of the same agent, and
  // a failure doesn't prevent that. With key new/scout/7 an item in scout's t1 settles it, but
  // with new/quill/7 the same item leaves it waiting, as the agent differs.
  const std::vector<Case> cases{
      {"the thread's own", ConversationKey::of_thread("scout", "t1"), false, false, true},
      {"a new thread of the agent", ConversationKey::of_new("scout", 7), false, false, true},
      {"a failed one", ConversationKey::of_thread("scout", "t1"), false, true, true},
      {"written by someone else", ConversationKey::of_thread("scout", "t1"), true, false, false},
      {"another agent's new thread", ConversationKey::of_new("quill", 7), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Items added by earlier cases stay in t1, so each case needs an id of its own. With a shared
    // id, an earlier item could settle a later case's message.
    const std::string id = std::string("id-") + c.name;
    with_root([&](Corvane& r, Cx&) {
      // The entry is planted without sending. No request is out for it, so if it disappears the
      // items load took it away.
      r.outgoing.entries[c.key] = OutboxEntry{OutgoingMessage{id, "hello", {}}, {}, std::nullopt};
      if (c.failed) r.outgoing.entries[c.key].failure = "Couldn't reach Corvane.";
    });
    svc.with_world([&](service::World& w) {
      auto item = you("hello", id);
      // The id and the text still match here, so this field alone has to keep the message from
      // being settled.
      if (c.from_someone_else) item["from"] = "someone";
      w.thread("scout", "t1")->items.push_back(item);
    });
    open("t1");
    with_root([](Corvane& r, Cx& cx) { r.load_items(false, cx); });
    park();
    EXPECT_EQ(!state().outgoing.entries.contains(c.key), c.settled);
    // The last two cases leave their entry in place on purpose, so the outbox is emptied to give
    // the next case a clean start.
    with_root([](Corvane& r, Cx&) { r.outgoing.entries.clear(); });
  }
}

TEST_F(Conversations, RunNotFoundIsClearedByALoadAndKeptWhileUnreachable) {
  open("t1");
  park();
  with_root([](Corvane& r, Cx&) { r.run_watch.value = RunWatch::NotFound{}; });
  // The fault is used up by one request. The first load below meets it and the second gets a
  // proper answer, which is what clears both the run's mark and the offline state.
  svc.inject(kXrpc + "thread.getItems", service::Fault::status(503, "Busy", "later"));
  with_root([](Corvane& r, Cx& cx) { r.load_items(false, cx); });
  park();
  EXPECT_TRUE(state().run_watch.not_found());
  EXPECT_TRUE(state().offline);
  with_root([](Corvane& r, Cx& cx) { r.load_items(false, cx); });
  park();
  EXPECT_TRUE(state().run_watch.none());
  EXPECT_FALSE(state().offline);
}

TEST_F(Conversations, AnUnreadableReplyShowsTheErrorLineAndLeavesTheCaches) {
  open("t1");
  park();
  // Holding this pointer keeps the old list alive, so a newly made list can't have the same
  // address and pass the comparisons below by accident.
  const auto shown = state().thread_items;
  // The reply is valid JSON with a number where the list belongs, so the service was reached and
  // it is the reading of the items that fails. That shows the error line and must not replace the
  // lists.
  svc.inject(kXrpc + "thread.getItems", service::Fault::with_reply(service::Reply::json({{"items", 5}})));
  with_root([](Corvane& r, Cx& cx) { r.load_items(false, cx); });
  park();
  EXPECT_TRUE(state().error_line);
  EXPECT_EQ(state().thread_items.get(), shown.get());
  EXPECT_EQ(state().items_cache.at(ConversationKey::of_thread("scout", "t1")).get(), shown.get());
}

// ---- sending ------------------------------------------------------------------------------------

TEST_F(Conversations, TwoQuickSendsInANewThreadEndUnderItsThreadInOrder) {
  send("one");
  // The first send moves the new thread from number 0 to number 1, and the message is filed under
  // that key while the service has yet to name a thread. Once the thread is known, the entry and
  // the composer go over to its key and the number is 0 again.
  EXPECT_EQ(state().shown_conversation(), ConversationKey::of_new("scout", 1));
  EXPECT_EQ(shown_you_texts().size(), 0u);
  // The first message is still in flight, so this one joins the queue behind it and the label
  // counts 1, not 2.
  send("two");
  ASSERT_TRUE(state().outgoing.entries.contains(ConversationKey::of_new("scout", 1)));
  EXPECT_EQ(outgoing::status_label(state().outgoing.entries.at(ConversationKey::of_new("scout", 1))), "1 queued");
  park();
  ASSERT_TRUE(state().current_thread);
  const std::string thread = *state().current_thread;
  EXPECT_EQ(state().outgoing.new_thread_number, 0u);
  EXPECT_EQ(state().outgoing.composer_key, ConversationKey::of_thread("scout", thread));
  EXPECT_TRUE(state().outgoing.entries.empty());
  EXPECT_EQ(you_ids(thread).size(), 2u);
  EXPECT_EQ(shown_you_texts(), (std::vector<std::string>{"one", "two"}));
  for (const auto& r : svc.log()) {
    if (r.path != kXrpc + "agent.run") continue;
    EXPECT_EQ(r.json()["via"], "desktop");
  }
}

TEST_F(Conversations, EachFailureKeepsTheMessageWithItsText) {
  // `times` is how many requests meet the fault, and `text` is the failure as the user reads it.
  struct Case {
    const char* name;
    service::Fault fault;
    int times;
    const char* text;
  };
  // Dropped connections are retried for 45 s of virtual time, so 100 of them outlast the retries
  // without any sleeping. The others fail at the first answer, so one fault is enough. A refusal's
  // own words are shown as a sentence ("the prompt is too long" becomes "The prompt is too
  // long."), while a server fault's "internal" is replaced by a general line.
  const std::vector<Case> cases{
      {"unreachable for longer than the retries", service::Fault::dropped(), 100, "Couldn't reach Corvane."},
      {"refused with a message", service::Fault::status(400, "TooLong", "the prompt is too long"), 1,
       "The prompt is too long."},
      {"a server fault", service::Fault::status(500, "Oops", "internal"), 1, "Corvane couldn't take your message."},
      {"an unreadable reply", service::Fault::with_reply(service::Reply::json({{"run", 1}})), 1,
       "Corvane couldn't take your message."},
      {"taken without a thread", service::Fault::with_reply(service::Reply::json({{"run", ""}, {"thread", ""}})), 1,
       "Corvane couldn't take your message."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.clear_faults();
    svc.inject(kXrpc + "agent.run", c.fault, c.times);
    // The case before ended in the thread its retry created, so each case has to leave for a new
    // conversation first.
    with_root([&](Corvane& r, Cx& cx) { r.new_thread(*window, cx); });
    send(c.name);
    park();
    const auto key = *state().shown_conversation();
    ASSERT_TRUE(state().outgoing.entries.contains(key));
    const auto& entry = state().outgoing.entries.at(key);
    EXPECT_EQ(entry.failure.value_or(""), c.text);
    EXPECT_EQ(entry.in_flight.text, c.name);
    EXPECT_EQ(outgoing::status_label(entry), "Retry");
    // Retry sends the same message again and it lands once.
    svc.clear_faults();
    // Copied, because `entry` refers into the outbox and a successful retry removes that entry.
    const std::string id = entry.in_flight.client_message_id;
    with_root([&](Corvane& r, Cx& cx) { r.retry_failed_message(key, id, cx); });
    park();
    EXPECT_FALSE(state().outgoing.entries.contains(key));
    ASSERT_TRUE(state().current_thread);
    // A single item under the original id shows that the retry reused the message's id and did not
    // make a new message.
    EXPECT_EQ(you_ids(*state().current_thread), std::vector<std::string>{id});
  }
}

TEST_F(Conversations, EditTakesAFailedMessageBackOnlyIntoAnEmptyComposerWithNothingQueued) {
  open("t1");
  park();
  svc.inject(kXrpc + "agent.run", service::Fault::status(500, "Oops", "internal"));
  send("first");
  park();
  const auto key = ConversationKey::of_thread("scout", "t1");
  const std::string id = state().outgoing.entries.at(key).in_flight.client_message_id;
  // A failed message keeps its place at the head of the conversation, so this one waits and no
  // request is made for it.
  send("second");  // queued behind the failed one
  // An edit that is refused leaves everything as it was, so the same call can be tried three
  // times: with a message queued, with text in the composer, and with neither in the way.
  auto edit = [&] { with_root([&](Corvane& r, Cx& cx) { r.edit_failed_message(key, id, *window, cx); }); };
  edit();
  EXPECT_TRUE(state().outgoing.entries.contains(key)) << "a message waits behind it";
  // Copied before the cancel, which takes this message out of the queue it is read from.
  const std::string queued = state().outgoing.entries.at(key).queue.at(0).client_message_id;
  with_root([&](Corvane& r, Cx& cx) { r.cancel_queued_message(key, queued, cx); });
  type("typing");
  edit();
  EXPECT_TRUE(state().outgoing.entries.contains(key)) << "the composer holds text";
  type("");
  edit();
  EXPECT_FALSE(state().outgoing.entries.contains(key));
  EXPECT_EQ(composer_text(), "first");
  park();
  EXPECT_EQ(calls_to("agent.run"), 1u) << "the cancelled message never went out";
}

TEST_F(Conversations, ARefusedSignInSignsOutAndAFailureOnAThreadReloadsItsItems) {
  open("t1");
  park();
  svc.inject(kXrpc + "agent.run", service::Fault::status(500, "Oops", "internal"));
  const auto loads = calls_to("thread.getItems");
  send("hello");
  park();
  EXPECT_EQ(calls_to("thread.getItems"), loads + 1) << "the message may have arrived after all";

  // A 401 differs from the 500 above: besides the failed send, the root gives up its client, which
  // is how being signed out shows in its state.
  svc.inject(kXrpc + "agent.run", service::Fault::status(401, "AuthRequired", "expired"));
  // The failed "hello" still heads t1's outbox. Were it left there, "again" would queue behind it
  // and never meet the 401.
  with_root([&](Corvane& r, Cx& cx) { r.outgoing.entries.clear(); r.sync_composer_draft(*window, cx); });
  send("again");
  park();
  EXPECT_FALSE(state().client);
}

TEST_F(Conversations, ATakenMessageWhoseReplyWasLostLandsOnceAsADuplicate) {
  // Shown as sent at once, whether or not the reload that brings the service's item succeeds.
  for (const bool reload_fails : {false, true}) {
    SCOPED_TRACE(reload_fails ? "the reload fails" : "the reload succeeds");
    // Both rounds write to t1, so each has its own text and the count of 1 below speaks for that
    // round alone.
    const std::string text = reload_fails ? "kept in view" : "only once";
    open("t1");
    park();
    // The service stores the message and then drops the connection. The root can't tell this from
    // a message that never arrived, so it sends the same id again and is told that it's a
    // duplicate.
    svc.inject(kXrpc + "agent.run", service::Fault::answered_then_dropped());
    if (reload_fails) svc.inject(kXrpc + "thread.getItems", service::Fault::status(503, "Busy", "later"), 10);
    send(text);
    park();
    EXPECT_TRUE(state().outgoing.entries.empty());
    const auto texts = shown_you_texts();
    // When the reload fails, the service's item never comes, so the root itself must put the sent
    // text into the shown list. When it succeeds, that text must not appear a second time.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 1);
    svc.clear_faults();
  }
  // t1 starts with one "you" item and each of the two rounds adds one, which makes 3. Each round
  // is also answered once as a duplicate, which makes 2.
  EXPECT_EQ(you_ids("t1").size(), 3u);
  EXPECT_EQ(svc.with_world([](service::World& w) { return w.duplicates_answered; }), 2u);
}

TEST_F(Conversations, AResultAfterTheItemsLoadSettledTheMessageChangesNothing) {
  open("t1");
  park();
  // The service has the message at once but holds its answer for 400 ms, while the items load is
  // held for 150 ms. The load thus lists the message and settles it first, and the send's result
  // then finds no entry and must not add the text again.
  svc.inject(kXrpc + "agent.run", service::Fault::answered_then_held(400ms));
  svc.inject(kXrpc + "thread.getItems", service::Fault::wait(150ms));
  send("late");
  with_root([](Corvane& r, Cx& cx) { r.load_items(false, cx); });
  park();
  EXPECT_TRUE(state().outgoing.entries.empty());
  const auto texts = shown_you_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "late"), 1);
}

TEST_F(Conversations, SendingIsRefusedWhenThereIsNothingToSendOrNoWayToSend) {
  open("t1");
  park();
  auto sent = [&] { return calls_to("agent.run"); };
  send(" \n\t");
  park();
  EXPECT_EQ(sent(), 0u) << "white space alone";

  with_root([](Corvane& r, Cx&) { r.dictation.value = DictationState::Transcribing{}; });
  send("while listening");
  park();
  EXPECT_EQ(sent(), 0u);
  // A dictation that failed no longer blocks the composer, unlike one still being transcribed.
  with_root([](Corvane& r, Cx&) { r.dictation.value = DictationState::Failed{"no"}; });
  type("after a failed dictation");
  with_root([&](Corvane& r, Cx& cx) { r.send_composer(*window, cx); });
  park();
  EXPECT_EQ(sent(), 1u);

  // Binds the composer to a conversation other than the shown t1. The send below calls
  // send_composer directly, because the `send` helper syncs the draft first and would repair the
  // binding. The count stays at 1.
  with_root([](Corvane& r, Cx&) { r.outgoing.composer_key = ConversationKey::of_new("scout", 0); });
  type("bound elsewhere");
  with_root([&](Corvane& r, Cx& cx) { r.send_composer(*window, cx); });
  park();
  EXPECT_EQ(sent(), 1u);

  // White space with an image goes, as typed.
  with_root([&](Corvane& r, Cx& cx) {
    // Binds the composer to t1 again, otherwise the image message would be refused for the reason
    // just tested.
    r.sync_composer_draft(*window, cx);
    auto image = std::make_shared<ui::ClipboardImage>(ui::clipboard_image("image/png", {std::byte{1}, std::byte{2}}));
    r.attachments.push_back(ImageAttachment{image, 1});
  });
  type("  ");
  with_root([&](Corvane& r, Cx& cx) { r.send_composer(*window, cx); });
  park();
  ASSERT_EQ(sent(), 2u);
  const auto last = svc.log();
  // Searched from the back, since an earlier agent.run from the dictation step is in the log too.
  // The assertion on the count guarantees that there is one to find.
  auto run = std::find_if(last.rbegin(), last.rend(), [](const service::Request& r) { return r.path == kXrpc + "agent.run"; });
  EXPECT_EQ(run->json()["prompt"], "  ");
  EXPECT_EQ(run->json()["images"].size(), 1u);
  EXPECT_EQ(run->json()["images"][0]["mimeType"], "image/png");
}

// ---- the run watch -------------------------------------------------------------------------------

TEST_F(Conversations, PollsFollowThePartialReplyAndEndWithTheRun) {
  open("t1");
  park();
  send("look around");
  park();
  ASSERT_TRUE(state().run_watch.watching());
  auto polls = [&] { return calls_to("agent.getRun"); };
  // Stages: a tool call, its result, a partial reply, more of it, the end.
  EXPECT_EQ(polls(), 1u);
  ASSERT_EQ(state().run_watch.watching()->steps.size(), 1u);
  // With no partial reply yet the next poll is due after 400 ms, and after partial text it is due
  // after 150 ms. The five polls therefore fall at 0, 400, 800, 950 and 1100 ms, and each wait is
  // checked by stopping 1 ms short of it or by landing on it.
  t.advance_clock(399ms);
  EXPECT_EQ(polls(), 1u);
  t.advance_clock(1ms);
  EXPECT_EQ(polls(), 2u);
  EXPECT_EQ(state().run_watch.watching()->steps[0].status, api::StepState::Done);
  t.advance_clock(400ms);
  EXPECT_EQ(polls(), 3u);
  EXPECT_EQ(state().run_watch.watching()->partial, "Done");
  t.advance_clock(149ms);
  EXPECT_EQ(polls(), 3u);
  t.advance_clock(1ms);
  EXPECT_EQ(polls(), 4u);
  // Taken just before the last poll, because the end of the run makes the root load the items
  // again to get the finished reply.
  const auto loads = calls_to("thread.getItems");
  t.advance_clock(150ms);
  EXPECT_EQ(polls(), 5u);
  EXPECT_TRUE(state().run_watch.none());
  EXPECT_GT(calls_to("thread.getItems"), loads);
  const auto* reply = std::get_if<api::Turn::Reply>(&state().items().back().value);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, "Done: look around") << "the reply as the service wrote it";
  t.advance_clock(5s);
  EXPECT_EQ(polls(), 5u);
}

// Thread t1 names a run of these stages.
struct ScriptedRun : Conversations {
  // Stores the run and names it in t1. The root finds it when it loads the thread, so call this
  // before `open`.
  void script(std::vector<service::RunStage> stages) {
    svc.with_world([&](service::World& w) {
      service::Run run;
      run.id = "run-x";
      run.agent = "scout";
      run.thread = "t1";
      run.stages = std::move(stages);
      w.runs["run-x"] = std::move(run);
      w.thread("scout", "t1")->run = "run-x";
    });
  }
};

TEST_F(ScriptedRun, WaitingEndsTheWatchWithoutSpinningAndALaterLoadWatchesAgain) {
  service::RunStage waiting;
  waiting.status = "waiting";
  script({waiting, waiting});
  open("t1");
  park();
  EXPECT_EQ(calls_to("agent.getRun"), 1u);
  EXPECT_TRUE(state().run_watch.none());
  // The end of the watch reloads the items, and t1 still names run-x. If that reload started a new
  // watch, load and poll would chase each other without end.
  t.advance_clock(2s);
  EXPECT_EQ(calls_to("agent.getRun"), 1u) << "the reload made by the end does not watch it again";
  with_root([](Corvane& r, Cx& cx) { r.load_items(false, cx); });
  park();
  EXPECT_EQ(calls_to("agent.getRun"), 2u);
}

TEST_F(ScriptedRun, AnUnknownRunStopsThePollsAndShowsReconnecting) {
  // The thread names a run that the world doesn't hold, so the poll is answered but finds nothing.
  // That is final, unlike an unreachable service, which is asked again.
  svc.with_world([](service::World& w) { w.thread("scout", "t1")->run = "run-gone"; });
  open("t1");
  park();
  EXPECT_TRUE(state().run_watch.not_found());
  t.advance_clock(5s);
  EXPECT_EQ(calls_to("agent.getRun"), 1u);
}

TEST_F(ScriptedRun, UnreachableWaitsThreeSecondsAndAnEmptyStatusRedrawsOnce) {
  service::RunStage quiet;
  script({quiet, quiet, quiet});
  svc.inject(kXrpc + "agent.getRun", service::Fault::status(503, "Busy", "later"));
  open("t1");
  park();
  EXPECT_TRUE(state().offline);
  t.advance_clock(2999ms);
  EXPECT_EQ(calls_to("agent.getRun"), 1u);
  // Counts from just before the retry at 3000 ms. Its single redraw is for leaving the offline
  // state, and the poll 400 ms later brings the same quiet run and draws nothing.
  redraw_count = 0;
  t.advance_clock(1ms);
  EXPECT_EQ(calls_to("agent.getRun"), 2u);
  EXPECT_FALSE(state().offline);
  EXPECT_EQ(redraw_count, 1);
  redraw_count = 0;
  t.advance_clock(400ms);
  EXPECT_EQ(calls_to("agent.getRun"), 3u);
  EXPECT_EQ(redraw_count, 0) << "nothing new, nothing drawn";
}

TEST_F(ScriptedRun, AResetWhileAPollIsOutDropsItsResult) {
  service::RunStage quiet;
  script({quiet, quiet});
  // Keeps the first poll's answer back for 200 ms, which leaves time for the reset to come in
  // between.
  svc.inject(kXrpc + "agent.getRun", service::Fault::wait(200ms));
  // The items arrive and the first poll goes out; the reset comes before its answer.
  bool reset = false;
  // Acts on the first redraw that shows a watched run. The flag keeps later redraws, the reset's
  // own among them, from starting this again.
  on_redraw = [&](ui::App& app) {
    if (reset || !app.read(root).run_watch.watching()) return;
    reset = true;
    // The waiting is done on a worker, since blocking here would hold up the very poll it waits
    // for. The reset itself runs back on the root, once the poll has reached the service.
    app.spawn([this] {
         for (int i = 0; i < 400 && calls_to("agent.getRun") == 0; ++i) std::this_thread::sleep_for(5ms);
         return true;
       })
        .then(root.downgrade(), [](Corvane& r, bool, Cx& cx) { r.reset_conversation(cx); })
        .detach();
  };
  open("t1");
  park();
  ASSERT_TRUE(reset);
  EXPECT_TRUE(state().run_watch.none());
  // A result that was not dropped would bring the watch back and time another poll, so two quiet
  // seconds show that neither happened.
  t.advance_clock(2s);
  EXPECT_EQ(calls_to("agent.getRun"), 1u);
}

TEST_F(ScriptedRun, StopAsksTheServiceToStopTheWatchedRun) {
  service::RunStage quiet;
  script({quiet, quiet});
  open("t1");
  park();
  ASSERT_TRUE(state().run_watch.watching());
  with_root([](Corvane& r, Cx& cx) { r.stop(cx); });
  park();
  ASSERT_EQ(calls_to("agent.stopRun"), 1u);
}

}  // namespace
