// The outgoing queue, the chat log's scroll memory, the step text helpers and the run events, as
// plain bookkeeping without HTTP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat.h"
#include "conversation.h"
#include "kiv.h"
#include "outgoing.h"
#include "work.h"

namespace {

// The agent defaults to "scout", so a test that passes "quill" with the same id gets a key for a
// different conversation.
ConversationKey thread(const std::string& id, const std::string& agent = "scout") {
  return ConversationKey::of_thread(agent, id);
}
// The number 0 marks a new thread that has not been numbered yet; number_new_thread replaces it
// with a real one.
ConversationKey fresh(std::uint64_t n, const std::string& agent = "scout") { return ConversationKey::of_new(agent, n); }

TEST(Outbox, NumbersOnlyTheFreshNewThreadAndTheComposerFollows) {
  Outbox o;
  o.composer_key = fresh(0);
  EXPECT_EQ(o.number_new_thread(fresh(0)), fresh(1));
  EXPECT_EQ(o.composer_key, fresh(1));
  EXPECT_EQ(o.new_thread_number, 1u);
  // A key that already has a number, or that names a thread, comes back as it is, so a caller can
  // pass any key through before it enqueues.
  EXPECT_EQ(o.number_new_thread(fresh(1)), fresh(1));
  EXPECT_EQ(o.number_new_thread(thread("t1")), thread("t1"));
  // Setting the visible number back to 0 does not rewind the count: 1 was handed out above, so the
  // next is 2. Reusing 1 would let two new threads share one entry.
  o.new_thread_number = 0;
  EXPECT_EQ(o.number_new_thread(fresh(0)), fresh(2)) << "numbers are never given twice";
}

TEST(Outbox, OneMessageInFlightTheRestQueueInOrderWithFreshIds) {
  Outbox o;
  // enqueue returns a message only when the caller must send it now. An empty result means the
  // conversation already has one in flight and this one was queued.
  auto first = o.enqueue(thread("t1"), "one", {});
  ASSERT_TRUE(first);
  // The id has the text form of a random UUID: 32 hex digits and 4 hyphens make 36, and index 14,
  // after 8 digits, a hyphen, 4 digits and a hyphen, holds the version digit.
  EXPECT_EQ(first->client_message_id.size(), 36u);
  EXPECT_EQ(first->client_message_id[14], '4');
  EXPECT_FALSE(o.enqueue(thread("t1"), "two", {}));
  EXPECT_FALSE(o.enqueue(thread("t1"), "three", {}));
  // The message in flight is kept apart from the queue, so three messages leave a queue of two.
  const auto& e = o.entries.at(thread("t1"));
  ASSERT_EQ(e.queue.size(), 2u);
  EXPECT_EQ(e.queue[0].text, "two");
  EXPECT_NE(e.queue[0].client_message_id, first->client_message_id);
  EXPECT_NE(e.queue[0].client_message_id, e.queue[1].client_message_id);
  EXPECT_TRUE(o.enqueue(thread("t2"), "elsewhere", {})) << "each conversation has its own flight";
}

TEST(Outbox, SettleMovesANewThreadToItsThreadAndStartsTheNext) {
  Outbox o;
  o.composer_key = fresh(0);
  // Numbering comes before enqueue and moves the composer to fresh(1) as well. That shared key is
  // what lets settle carry the composer over to T below.
  const auto key = o.number_new_thread(fresh(0));
  auto m1 = o.enqueue(key, "one", {});
  o.enqueue(key, "two", {});
  o.drafts[key] = ComposerDraft{"parked", {}};
  // A wrong id or a thread of another agent is refused and changes nothing, which is why the
  // correct call further down still finds "one" in flight.
  EXPECT_FALSE(o.settle(key, "other-id", thread("T")));
  EXPECT_FALSE(o.settle(key, m1->client_message_id, thread("T", "quill"))) << "another agent";
  // settle hands back the finished message and the one to send next. The entry moves from the
  // new-thread key to T, with "two" already in flight there.
  auto s = o.settle(key, m1->client_message_id, thread("T"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message.text, "one");
  ASSERT_TRUE(s->next);
  EXPECT_EQ(s->next->text, "two");
  EXPECT_FALSE(o.entries.contains(key));
  EXPECT_EQ(o.entries.at(thread("T")).in_flight.client_message_id, s->next->client_message_id);
  EXPECT_EQ(o.composer_key, thread("T"));
  EXPECT_TRUE(o.drafts.contains(key)) << "the composer holds T, so the draft stays where it was";
}

TEST(Outbox, SettleIntoAThreadWithMessagesOfItsOwnKeepsTheirFlight) {
  Outbox o;
  auto own = o.enqueue(thread("T"), "already going", {});
  o.enqueue(thread("T"), "behind it", {});
  auto m1 = o.enqueue(fresh(1), "one", {});
  o.enqueue(fresh(1), "two", {});
  // Two entries meet under T. The queue that moves in goes ahead of T's own, giving "two", "behind
  // it", while the message T has in flight is left alone.
  auto s = o.settle(fresh(1), m1->client_message_id, thread("T"));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->next) << "nothing starts while T has its own message in flight";
  const auto& e = o.entries.at(thread("T"));
  EXPECT_EQ(e.in_flight.client_message_id, own->client_message_id);
  ASSERT_EQ(e.queue.size(), 2u);
  EXPECT_EQ(e.queue[0].text, "two");
  EXPECT_EQ(e.queue[1].text, "behind it");
}

TEST(Outbox, SettleOfAThreadKeyNeedsTheSameThread) {
  Outbox o;
  auto m = o.enqueue(thread("T"), "one", {});
  // A new thread may settle into whichever thread its agent was given, but a key that names a
  // thread accepts only that thread.
  EXPECT_FALSE(o.settle(thread("T"), m->client_message_id, thread("U")));
  auto s = o.settle(thread("T"), m->client_message_id, thread("T"));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->next);
  // With nothing queued behind it, the entry is erased, so an empty map means that no message is
  // outstanding.
  EXPECT_TRUE(o.entries.empty());
}

TEST(Outbox, RetryTakeAndCancelAskForTheRightState) {
  Outbox o;
  auto m = o.enqueue(thread("T"), "one", {});
  const std::string id = m->client_message_id;
  EXPECT_FALSE(o.retry_failed(thread("T"), id)) << "not failed";
  EXPECT_FALSE(o.take_failed(thread("T"), id)) << "not failed";
  // The failure is set by hand, since no request is made here. It is the mark that retry_failed
  // and take_failed look for.
  o.entries.at(thread("T")).failure = "Couldn't reach Corvane.";
  o.enqueue(thread("T"), "two", {});
  o.enqueue(thread("T"), "three", {});
  EXPECT_FALSE(o.take_failed(thread("T"), id)) << "messages wait behind it";
  const auto two = o.entries.at(thread("T")).queue[0].client_message_id;
  EXPECT_FALSE(o.cancel_queued(thread("T"), id)) << "the in-flight message is not cancelled";
  auto cancelled = o.cancel_queued(thread("T"), two);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->text, "two");
  auto again = o.retry_failed(thread("T"), id);
  ASSERT_TRUE(again);
  // A retry keeps the id of the first attempt, so the service can tell a repeat from a new
  // message. It also clears the failure, putting the message back in flight.
  EXPECT_EQ(again->client_message_id, id);
  EXPECT_FALSE(o.entries.at(thread("T")).failure);
  EXPECT_EQ(o.entries.at(thread("T")).queue.size(), 1u) << "three stays queued until one is settled";
  o.entries.at(thread("T")).failure = "x";
  // Cancelling "three" empties the queue. Together with the failure set above, that meets both
  // conditions of take_failed, which turns the message back into a draft and removes the entry.
  o.cancel_queued(thread("T"), o.entries.at(thread("T")).queue[0].client_message_id);
  auto draft = o.take_failed(thread("T"), id);
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->text, "one");
  EXPECT_TRUE(o.entries.empty());
}

TEST(Outbox, StatusLabels) {
  OutboxEntry e;
  // The label is chosen by rank: a failure hides the queue count, and the count hides the plain
  // sending text.
  EXPECT_EQ(outgoing::status_label(e), "Sending…");
  e.queue.resize(2);
  EXPECT_EQ(outgoing::status_label(e), "2 queued");
  e.failure = "Couldn't reach Corvane.";
  EXPECT_EQ(outgoing::status_label(e), "Retry");
}

TEST(Outbox, DraftSwitchParksWhatWasTypedAndDropsAnEmptyOne) {
  Outbox o;
  o.composer_key = fresh(0);
  // switch_draft parks the given text under the current composer key, makes the first argument the
  // new key and returns the draft parked there, or an empty one.
  auto d = o.switch_draft(thread("t1"), ComposerDraft{"  \n", {}});
  EXPECT_TRUE(d.text.empty());
  EXPECT_EQ(o.drafts.at(fresh(0)).text, "  \n") << "white space is parked too";
  // Going back takes the parked draft out of the map, and nothing is stored for t1, so no draft is
  // left at all.
  d = o.switch_draft(fresh(0), ComposerDraft{"", {}});
  EXPECT_EQ(d.text, "  \n");
  EXPECT_FALSE(o.drafts.contains(thread("t1"))) << "an empty draft is dropped";
  EXPECT_TRUE(o.drafts.empty());
  // Without a target the text is still parked under fresh(0), and the composer then belongs to no
  // conversation.
  o.switch_draft(std::nullopt, ComposerDraft{"kept", {}});
  EXPECT_FALSE(o.composer_key);
  EXPECT_EQ(o.switch_draft(fresh(0), {}).text, "kept");
}

TEST(ChatLog, ScrollMemory) {
  ChatLogState log;
  EXPECT_FALSE(log.scroll_position()) << "a fresh log follows its end";
  log.scroll_to_row({3, 12.5f});
  EXPECT_EQ(log.scroll_position(), (ScrollPosition{3, 12.5f})) << "a scroll not made yet is kept";
  // An empty position stands for following the end, so this forgets the row set above.
  log.follow_end();
  EXPECT_FALSE(log.scroll_position());
}

TEST(ChatLog, ChangedItemsWidenTheRangeToMeasure) {
  auto you = [](const std::string& t) { return api::Turn{api::Turn::You{t}}; };
  ChatLogState log;
  const std::vector<api::Turn> a{you("a"), you("b"), you("c"), you("d")};
  log.mark_items_changed(a, a);
  // The range is half open, and a start at or past the end means that it is empty.
  EXPECT_GE(log.changed_start, log.changed_end) << "nothing marked";
  // Rows 1 and 2 differ, so the range becomes 1 up to but not including 3.
  log.mark_items_changed(a, {you("a"), you("x"), you("y"), you("d")});
  EXPECT_EQ(log.changed_start, 1u);
  EXPECT_EQ(log.changed_end, 3u);
  // A new mark widens the range instead of replacing it: row 0 joined to 1..3 gives 0..3.
  log.mark_row_changed(0);
  EXPECT_EQ(log.changed_start, 0u);
  EXPECT_EQ(log.changed_end, 3u);
}

TEST(WorkText, SqueezeAndCut) {
  EXPECT_EQ(work::squeeze_text(" \tls   -la\n\n  /tmp  ", 160), "ls -la /tmp");
  const std::string long_text(200, 'a');
  const auto squeezed = work::squeeze_text(long_text, 160);
  // squeeze_text counts the ellipsis within its limit, 159 + 1 = 160, whereas cut_text below adds
  // it after the full 2000 characters.
  EXPECT_EQ(squeezed, std::string(159, 'a') + "…");
  EXPECT_EQ(work::cut_text(std::string(2000, 'b'), 2000), std::string(2000, 'b'));
  EXPECT_EQ(work::cut_text(std::string(2001, 'b'), 2000), std::string(2000, 'b') + "…");
  // The limit counts characters, not bytes: each é takes two bytes in UTF-8, so a limit of 2 bytes
  // would have kept just one.
  EXPECT_EQ(work::cut_text("ééé", 2), "éé…") << "cuts fall between characters";
}

TEST(JobsMenu, RunningFirstAndAResultOnlyWithItsJob) {
  JobsMenu m;
  m.open = true;
  m.result = JobOpenResult{"b", JobOpenResult::Failed{"no"}};
  // Jobs with the last flag set go first and otherwise keep their given order: b and c, then a.
  // The open result stays because its job b is still listed.
  m.set_jobs({{"a", "desk", "A", true, false}, {"b", "desk", "B", true, true}, {"c", "desk", "C", false, true}});
  ASSERT_EQ(m.jobs.size(), 3u);
  EXPECT_EQ(m.jobs[0].job, "b");
  EXPECT_EQ(m.jobs[1].job, "c");
  EXPECT_EQ(m.jobs[2].job, "a");
  EXPECT_TRUE(m.open);
  EXPECT_TRUE(m.result);
  m.set_jobs({{"a", "desk", "A", true, false}});
  EXPECT_FALSE(m.result);
  // An empty list closes the menu, as there is nothing left to show.
  m.set_jobs({});
  EXPECT_FALSE(m.open);
}

api::RunEvent event(std::string type, std::string id) {
  api::RunEvent e;
  e.type = std::move(type);
  e.id = std::move(id);
  return e;
}

TEST(RunEvents, StepsFollowTheEvents) {
  std::vector<api::Step> steps;
  auto call = event("tool_call", "e1");
  call.tool = "bash";
  call.computer = "mac";
  call.arguments = R"({"command":"ls    -la   /tmp"})";
  // Steps are changed in place and matched to events by id, so each call below builds on the state
  // left by the one before it.
  conversation::apply_run_events(steps, {call, call});
  ASSERT_EQ(steps.size(), 1u) << "a repeated call adds no step";
  EXPECT_EQ(steps[0].id, "e1");
  EXPECT_EQ(steps[0].where, "bash on mac");
  EXPECT_EQ(steps[0].call, "ls -la /tmp");
  // With no call_intention in the arguments, the squeezed command serves as the description too.
  EXPECT_EQ(steps[0].what, "ls -la /tmp");
  EXPECT_EQ(steps[0].status, api::StepState::Running);

  conversation::apply_run_events(steps, {event("decision", "e1")});
  EXPECT_EQ(steps[0].status, api::StepState::Running) << "a decision only moves an awaiting step";
  conversation::apply_run_events(steps, {event("approval", "e1")});
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].status, api::StepState::Awaiting);
  conversation::apply_run_events(steps, {event("decision", "e1")});
  EXPECT_EQ(steps[0].status, api::StepState::Running);

  auto result = event("tool_result", "e1");
  result.output = std::string(2500, 'o');
  result.is_error = true;
  // The second result names an id that no step has, and it must leave e1 as the first result set
  // it.
  conversation::apply_run_events(steps, {result, event("tool_result", "nobody")});
  EXPECT_EQ(steps[0].status, api::StepState::Failed);
  EXPECT_EQ(steps[0].output, std::string(2000, 'o') + "…");
  conversation::apply_run_events(steps, {event("tool_result", "e1")});
  EXPECT_FALSE(steps[0].output) << "an empty output clears the old one";

  auto intention = event("tool_call", "e2");
  intention.tool = "web";
  intention.arguments = R"({"call_intention":"  Look   it up ","url":"https://x.test"})";
  auto bare = event("tool_call", "e3");
  bare.tool = "think";
  bare.arguments = "not json";
  // Order within a batch matters: the text event drops e1, then the two calls after it add e2 and
  // e3.
  conversation::apply_run_events(steps, {event("text", ""), intention, bare});
  ASSERT_EQ(steps.size(), 2u) << "text removes the steps before it";
  EXPECT_EQ(steps[0].what, "Look it up");
  EXPECT_EQ(steps[0].call, "https://x.test");
  // Arguments that don't parse as JSON leave the call text empty, and the description falls back
  // to the tool name.
  EXPECT_EQ(steps[1].what, "think");
  EXPECT_EQ(steps[1].call, "");

  auto with_step = event("approval", "e4");
  with_step.step = api::Step{"ignored", "Send", "mail", "email", api::StepState::Running, std::nullopt};
  // No step has the id e4, so the step carried by the approval is added. Its own id and status are
  // overridden by the event's id and by Awaiting.
  conversation::apply_run_events(steps, {with_step});
  EXPECT_EQ(steps.back().id, "e4");
  EXPECT_EQ(steps.back().what, "Send");
  EXPECT_EQ(steps.back().status, api::StepState::Awaiting);
}

}  // namespace
