// A seeded simulation of one signed-in Desktop in a window on the test clock, against the stand-in
// with its faults: steps drawn from a seed (typing, pasting, images, sends, Retry, Cancel, Edit, the
// agent switches, threads, pages, the split and its second pane, the palette, the sign-in running out,
// signing in again, signing out, switching accounts, service faults between them), and after each step
// what must hold for the user's work. A failing sequence is cut down to the fewest steps that still
// fail. Used by session_sim_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "refresh.h"
#include "signin.h"
#include "support/account_window.h"
#include "ui/clipboard.h"

namespace session_sim {

using namespace std::chrono_literals;
using Cx = Corvane::Cx;
// A Fault step puts this before a choice's method to form the path it injects on: "agent.run"
// becomes "/xrpc/ai.corvane.agent.run".
inline const std::string kXrpc = "/xrpc/ai.corvane.";

// What a step of each kind does is in Simulation::act. A new kind also needs a weight in
// weights(), or it is never drawn, and a name in kind_name().
enum class Kind : std::uint8_t {
  Type, Paste, Attach, Send, Retry, Cancel, Edit,
  AgentMenu, AgentKey, AgentPalette, AgentOpen,
  OpenThread, NewThread, ShowPage, Split, PaneType, PaneSend, PaneOpenThread, Palette,
  BlueskyType, Wait, Expire, SignInAgain, SignInOver, SignOut, SwitchAccount, Fault,
};

// A step holds no pointer or name from a running program, only a number that act() reduces with a
// modulo to pick an agent, thread, page or fault. So a step keeps its meaning when others are cut
// from the sequence around it.
struct Step {
  Kind kind;
  std::uint32_t arg = 0;
};

// How often each kind is drawn.
inline const std::vector<std::pair<Kind, int>>& weights() {
  // The weights add up to 101, so Type comes up in about 14 steps of 101 and SignOut in one.
  // Changing a weight or the order of the entries changes the steps every seed stands for.
  static const std::vector<std::pair<Kind, int>> w{
      {Kind::Type, 14},       {Kind::Paste, 3},       {Kind::Attach, 3},         {Kind::Send, 12},
      {Kind::Retry, 5},       {Kind::Cancel, 2},      {Kind::Edit, 2},           {Kind::AgentMenu, 2},
      {Kind::AgentKey, 2},    {Kind::AgentPalette, 2}, {Kind::AgentOpen, 2},     {Kind::OpenThread, 4},
      {Kind::NewThread, 2},   {Kind::ShowPage, 3},    {Kind::Split, 3},          {Kind::PaneType, 4},
      {Kind::PaneSend, 3},    {Kind::PaneOpenThread, 2}, {Kind::Palette, 2},     {Kind::BlueskyType, 2},
      {Kind::Wait, 2},        {Kind::Expire, 3},      {Kind::SignInAgain, 5},    {Kind::SignInOver, 2},     {Kind::SignOut, 1},
      {Kind::SwitchAccount, 2}, {Kind::Fault, 12},
  };
  return w;
}

// The same seed gives the same steps, and a larger count only adds steps at the end. The numbers
// come straight from the generator with a modulo, because the results of the standard
// distributions differ between library implementations.
inline std::vector<Step> draw_steps(std::uint64_t seed, std::size_t count) {
  // The product wraps at 64 bits; the multiplier is odd, so different seeds stay different. Seed 0
  // starts the generator with 1.
  std::mt19937_64 rng(seed * 0x9e3779b97f4a7c15ull + 1);
  int total = 0;
  for (const auto& [k, n] : weights()) total += n;
  std::vector<Step> steps;
  for (std::size_t i = 0; i < count; ++i) {
    int x = static_cast<int>(rng() % static_cast<std::uint64_t>(total));
    Kind kind = weights().front().first;
    // Walks the table, taking each weight off x until x falls inside one. With x = 15, Type (14)
    // leaves 1, which is below Paste's 3, so the step is Paste. As x is below the total, some
    // entry matches.
    for (const auto& [k, n] : weights()) {
      if (x < n) {
        kind = k;
        break;
      }
      x -= n;
    }
    // The argument is drawn for kinds that ignore it too, so each step uses two numbers of the
    // generator and the later steps don't depend on which kind came up.
    steps.push_back(Step{kind, static_cast<std::uint32_t>(rng() % 1000)});
  }
  return steps;
}

// The service faults a Fault step injects: where, what, how many requests.
struct FaultChoice {
  const char* what;
  // The method without its common prefix, which kXrpc supplies.
  const char* method;
  service::Fault fault;
  // An injection lasts until this many requests of the path have met it, so a step can leave
  // faults that strike several steps later. The 12 of a lasting 503 are meant to outlive a few
  // retries.
  int times;
};

// A step picks its entry by its argument modulo the table's size: with these 18 entries, 40 gives
// index 4, the 429. Adding or moving an entry changes what an old sequence injects.
inline const std::vector<FaultChoice>& fault_choices() {
  using service::Fault;
  static const std::vector<FaultChoice> c{
      {"send dropped before it is taken", "agent.run", Fault::dropped(), 1},
      {"send dropped after it is taken", "agent.run", Fault::answered_then_dropped(), 1},
      {"send dropped after it is taken, twice", "agent.run", Fault::answered_then_dropped(), 2},
      {"send 409", "agent.run", Fault::status(409, "ClientMessageConflict", "This message is being sent.", "1"), 1},
      {"send 429", "agent.run", Fault::status(429, "PdsRateLimited", "Slow down.", "1"), 1},
      {"send 503 for good", "agent.run", Fault::status(503, "Unavailable", "unavailable"), 12},
      {"send 401", "agent.run", Fault::status(401, "AuthRequired", "expired"), 1},
      {"send taken, reply overtaken", "agent.run", Fault::answered_then_overtaken(300ms), 1},
      {"send slow", "agent.run", Fault::wait(150ms), 1},
      {"thread load 503", "thread.getItems", Fault::status(503, "Unavailable", "later"), 3},
      {"thread load 503 for a while", "thread.getItems", Fault::status(503, "Unavailable", "later"), 12},
      {"thread load dropped", "thread.getItems", Fault::dropped(), 2},
      {"thread load 401", "thread.getItems", Fault::status(401, "AuthRequired", "expired"), 1},
      {"thread load overtaken", "thread.getItems", Fault::answered_then_overtaken(300ms), 2},
      {"thread list 503", "thread.list", Fault::status(503, "Unavailable", "later"), 2},
      {"thread list overtaken", "thread.list", Fault::answered_then_overtaken(300ms), 1},
      {"thread list slow", "thread.list", Fault::wait(150ms), 1},
      {"run poll dropped", "agent.getRun", Fault::dropped(), 1},
  };
  return c;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points at a kind
// without a name; "?" is left for values outside the enumeration.
inline const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Type: return "type";
    case Kind::Paste: return "paste";
    case Kind::Attach: return "attach an image";
    case Kind::Send: return "send";
    case Kind::Retry: return "Retry";
    case Kind::Cancel: return "Cancel a queued message";
    case Kind::Edit: return "Edit a failed message";
    case Kind::AgentMenu: return "switch agent in the agent menu";
    case Kind::AgentKey: return "switch agent with ctrl-digit";
    case Kind::AgentPalette: return "switch agent with the palette's \"Switch to\"";
    case Kind::AgentOpen: return "open an agent without a thread";
    case Kind::OpenThread: return "open a thread";
    case Kind::NewThread: return "new thread";
    case Kind::ShowPage: return "show a page";
    case Kind::Split: return "ctrl-d (split)";
    case Kind::PaneType: return "type in the second pane";
    case Kind::PaneSend: return "send in the second pane";
    case Kind::PaneOpenThread: return "open a thread in the second pane";
    case Kind::Palette: return "ctrl-k (palette)";
    case Kind::BlueskyType: return "type in the Bluesky post box";
    case Kind::Wait: return "wait for the periodic refresh";
    case Kind::Expire: return "the sign-in runs out";
    case Kind::SignInAgain: return "sign in again as the same account";
    case Kind::SignInOver: return "add an account, signing in as this one (its older sign-in ends)";
    case Kind::SignOut: return "sign out";
    case Kind::SwitchAccount: return "switch accounts";
    case Kind::Fault: return "service fault";
  }
  return "?";
}

// The threads that OpenThread and PaneOpenThread choose from. prepare() adds the last four when
// the world lacks them, but not scout's t1.
inline const std::vector<std::pair<std::string, std::string>>& all_threads() {
  static const std::vector<std::pair<std::string, std::string>> t{
      {"scout", "t1"}, {"scout", "t2"}, {"scout", "t3"}, {"quill", "q1"}, {"quill", "q2"}};
  return t;
}
inline const std::vector<Page>& all_pages() {
  // Conversation stands here twice so that it is drawn about twice as often as another page: 285
  // of the 1000 possible arguments against 143. Many other steps do nothing while a different page
  // is shown.
  static const std::vector<Page> p{Page::Home, Page::Conversation, Page::Inbox, Page::Memory, Page::Routines,
                                   Page::Bluesky, Page::Conversation};
  return p;
}

// The choices here must use the same modulo as act() and agent_of(), or a printed sequence would
// name another thread, agent or fault than the one that ran.
inline std::string describe(const Step& s) {
  std::ostringstream o;
  o << kind_name(s.kind);
  switch (s.kind) {
    case Kind::Fault: o << ": " << fault_choices()[s.arg % fault_choices().size()].what; break;
    case Kind::OpenThread:
    case Kind::PaneOpenThread: {
      const auto& t = all_threads()[s.arg % all_threads().size()];
      o << " " << t.first << "/" << t.second;
      break;
    }
    case Kind::AgentMenu:
    case Kind::AgentKey:
    case Kind::AgentPalette:
    case Kind::AgentOpen: o << (s.arg % 2 ? " quill" : " scout"); break;
    case Kind::ShowPage: o << " " << static_cast<int>(all_pages()[s.arg % all_pages().size()]); break;
    default: break;
  }
  return o.str();
}

// The saved sign-ins, as the system's store would hold them, safe from any thread; it notes a
// write made on the UI thread, where a keyring prompt would stop the window drawing.
class WatchedStore : public platform::CredentialStore {
 public:
  explicit WatchedStore(std::shared_ptr<platform_test::FakeCredentialStore> inner) : inner_(std::move(inner)) {}
  corvane::Result<std::string, platform::CredentialError> read(const std::string& service, const std::string& user) override {
    std::lock_guard lock(mutex_);
    return inner_->read(service, user);
  }
  corvane::Result<void, platform::CredentialError> write(const std::string& service, const std::string& user,
                                                        const std::string& secret) override {
    std::lock_guard lock(mutex_);
    // Only writes are counted, not reads or removals. The count shares the lock with the inner
    // store, since the program may call in from several threads.
    if (std::this_thread::get_id() == ui_thread_) ++ui_thread_writes;
    return inner_->write(service, user, secret);
  }
  corvane::Result<void, platform::CredentialError> remove(const std::string& service, const std::string& user) override {
    std::lock_guard lock(mutex_);
    return inner_->remove(service, user);
  }
  int writes_on_ui_thread() {
    std::lock_guard lock(mutex_);
    return ui_thread_writes;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<platform_test::FakeCredentialStore> inner_;
  // Taken when the store is constructed, so it must be constructed on the thread that runs the
  // window; prepare() does this.
  std::thread::id ui_thread_ = std::this_thread::get_id();
  int ui_thread_writes = 0;
};

// What broke, after which step.
struct Failure {
  std::size_t step = 0;  // index into the steps run
  std::string invariant;  // its name: shrinking keeps a sequence only while this one still breaks
  std::string detail;
};

// A message the user sent, as the simulation knows it.
struct Sent {
  // Also the message's identity: the checks look for it on the service and in the program by exact
  // text.
  std::string text;
  std::string did;
  int pane = 0;
  // Its index in the list of all sends, over both panes and accounts. check_sent() compares it
  // only between messages of one account and one pane.
  std::size_t order = 0;
  ui::EntityId root{};  // the root state that sent it
  bool forgiven = false;  // cancelled, taken back for editing, or dropped by the user's sign-out
};

// One account's side of what the user did.
struct AccountModel {
  // The draft left in each pane's conversation: text and image count.
  std::map<std::pair<int, ConversationKey>, std::pair<std::string, std::size_t>> drafts;
  std::array<std::string, 2> boxes;  // the Bluesky post box and reply box
  // The sign-in ran out since these were left: they come back in whichever pane.
  bool restored = false;
  // check_signed_state() sets this when the account vanishes without a sign-out, and turns it into
  // `restored` when the account is back. `restored` then stays set until a SignOut step erases the
  // whole model.
  bool expired = false;
};

class Simulation : public test_support::AccountWindow {
 public:
  // Empty, so that the fixture can be constructed directly instead of through a TEST macro; run()
  // calls SetUp() and TearDown() itself.
  void TestBody() override {}

  // Runs `steps` in a fresh world; the first broken invariant, if any.
  std::optional<Failure> run(const std::vector<Step>& steps) {
    // The messages, drafts, tokens and text counter kept in the members are not reset here, so
    // each sequence needs a Simulation of its own.
    SetUp();
    prepare();
    std::optional<Failure> failure;
    for (std::size_t i = 0; i < steps.size() && !failure; ++i) {
      // Set before the step runs because fail() puts it into the failures that the checks report.
      step_ = i;
      act(steps[i]);
      settle();
      failure = check();
      if (trace_) trace(i, steps[i]);
      if (failure) failure->step = i;
      // A sign-in written on the UI thread is reported only after the last step, and only when
      // nothing else broke. The failure names the step where the write was first seen, not the
      // last one.
      if (!failure && i + 1 == steps.size() && keyring_step_) {
        failure = Failure{*keyring_step_, "no keyring on the UI thread", "a sign-in was written to the credential store on the UI thread"};
        // This failure doesn't pass through check(), so the skip list has to be applied to it
        // here.
        if (skipped(failure)) failure.reset();
      }
    }
    // Injections can have requests left, such as the rest of twelve 503s; they are removed before
    // the window and its service are taken down.
    svc_->clear_faults();
    TearDown();
    return failure;
  }

 private:
  // CORVANE_SIM_TRACE: each step and the state after it; CORVANE_SIM_LOG adds the stand-in's requests.
  void trace(std::size_t i, const Step& step) {
    std::fprintf(stderr, "  %zu. %s -> %s%s, agent %s, thread %s (%zu rows%s%s), sent %zu\n", i, describe(step).c_str(),
                 signed_in() ? did().c_str() : "signed out", read().split_open ? ", split" : "",
                 read().current_agent.value_or("-").c_str(), read().current_thread.value_or("-").c_str(),
                 read().items().size(), read().error_line ? ", error line" : "", read().offline ? ", offline" : "",
                 sent_.size());
    for (const auto& [d, r] : app_->read(*desktop_).parked) std::fprintf(stderr, "     parked %s\n", d.c_str());
    if (read().sign_in.notice()) std::fprintf(stderr, "     notice %s\n", read().sign_in.notice()->c_str());
    auto key_text = [](const ConversationKey& k) {
      // A conversation not yet on the service has a number in place of a thread id, and prints as,
      // for example, "scout/new 2".
      return k.agent + "/" + (k.thread_id() ? *k.thread_id() : "new " + std::to_string(*k.new_number()));
    };
    if (signed_in()) {
      const Corvane& r = read();
      std::string held = "     composer " + (r.outgoing.composer_key ? key_text(*r.outgoing.composer_key) : "-") + " \"" +
                         (r.composer ? app_->read(r.composer).text() : std::string()) + "\", parked";
      for (const auto& [k, d] : r.outgoing.drafts) held += " " + key_text(k) + " \"" + d.text + "\"";
      std::fprintf(stderr, "%s\n", held.c_str());
    }
    // The log is cleared after it is printed, so each step lists only the requests made since the
    // step before. It is reached only with CORVANE_SIM_TRACE set as well, because run() calls
    // trace() only then.
    if (!std::getenv("CORVANE_SIM_LOG")) return;
    for (const auto& q : svc_->log()) std::fprintf(stderr, "      %s %s\n", q.method.c_str(), q.path.c_str());
    svc_->clear_log();
  }

  // The world, both saved sign-ins and the watching store are set up before open(), so that the
  // window starts with two accounts and its writes are counted from the beginning.
  void prepare() {
    svc_->with_world([](service::World& w) {
      // Otherwise a run would reveal one stage per poll and could still be going when the checks
      // look at it.
      w.runs_end_at_first_poll = true;
      auto add = [&](const char* agent, const char* rkey, const char* name) {
        // Threads the world already has are kept as they are, since a second one with the same key
        // would make lookups ambiguous.
        if (w.thread(agent, rkey)) return;
        service::Thread t;
        t.agent = agent;
        t.rkey = rkey;
        t.name = name;
        w.threads.push_back(std::move(t));
      };
      add("scout", "t2", "Second");
      add("scout", "t3", "Third");
      add("quill", "q1", "Quill one");
      add("quill", "q2", "Quill two");
    });
    save({service::login_for(*svc_), service::second_login_for(*svc_)});
    watched_ = std::make_shared<WatchedStore>(store_);
    app_->set_global(CredentialStoreGlobal{watched_});
    open({1400, 800});
    draw();
    if (read().client) tokens_[read().client->login().did] = read().client->login().token;
    // These fill in only the accounts missing so far; the token read from the running client, when
    // there is one, is kept.
    tokens_.try_emplace(service::kDid, service::kToken);
    tokens_.try_emplace(service::kDid2, service::kToken2);
    // A new token is issued for an account's DID and handle together, so the handles are needed
    // when an account signs in again.
    handles_[service::kDid] = service::kHandle;
    handles_[service::kDid2] = service::kHandle2;
    if (read().client) last_did_ = read().client->login().did;
  }

  // ---- panes ----
  std::optional<ui::Entity<Corvane>> pane(int p) {
    // Pane 0 is the root itself and exists in any state. Pane 1 needs the split to be open as well
    // as the entity, because the entity may be there while the split is closed.
    if (p == 0) return root();
    if (read().split_open && read().second_pane) return *read().second_pane;
    return std::nullopt;
  }
  // A pane the user can act in: the second pane is drawn only beside the first pane's conversation
  // page; hidden, the keyboard falls back to the first pane's composer.
  std::optional<ui::Entity<Corvane>> shown_pane(int p) {
    if (p == 1 && read().page != Page::Conversation) return std::nullopt;
    return pane(p);
  }
  // A client whose session isn't ready yet counts as signed out, so the steps that act on the
  // session do nothing until it is.
  bool signed_in() { return read().client && read().session_ready; }
  std::string did() { return read().client ? read().client->login().did : std::string(); }
  // Creates the account's model on first use. Call it only while signed in: otherwise did() is
  // empty and the entry would belong to no account.
  AccountModel& model() { return accounts_[did()]; }
  // The current root, the parked accounts' roots, then the second pane of each, open or not. The
  // panes are collected in a list of their own because adding to `out` while looping over it would
  // invalidate the loop's iterators.
  std::vector<ui::Entity<Corvane>> every_root() {
    std::vector<ui::Entity<Corvane>> out{root()};
    for (const auto& [d, r] : app_->read(*desktop_).parked) out.push_back(r);
    std::vector<ui::Entity<Corvane>> panes;
    for (const auto& r : out) {
      if (app_->read(r).second_pane) panes.push_back(*app_->read(r).second_pane);
    }
    out.insert(out.end(), panes.begin(), panes.end());
    return out;
  }

  // Every root's sends count their retries in virtual time.
  void virtual_send_clocks() {
    // act() repeats this before each step, since the step before may have created a root or a
    // pane.
    for (const auto& r : every_root()) {
      app_->update(r, [this](Corvane& c, Cx&) { c.send_clock = clock_; });
    }
  }
  // The first function tells the time; the second moves it forward by the wait instead of
  // sleeping. A retry asked to wait 1 s therefore costs no real time.
  api::RetryClock clock_{[this] { return std::chrono::steady_clock::time_point(virtual_); },
                         [this](std::chrono::seconds s) { virtual_ += s; }};
  std::chrono::milliseconds virtual_{0};

  // Runs what is ready, then lets 4 × 400 ms = 1.6 s pass on the test clock, with a draw after
  // each part so that work started by one timer is seen before the next. The checks rely on this:
  // they take what is unfinished afterwards as stuck.
  void settle() {
    app_.run_until_parked();
    draw();
    for (int i = 0; i < 4; ++i) {
      app_.advance_clock(400ms);
      draw();
    }
    app_.run_until_parked();
    draw();
  }

  // Closes the palette and the find bar first, because an earlier step may have left one open and
  // it could take the keys meant for the composer.
  void focus(const ui::Entity<Corvane>& p) {
    app_->update(p, [&](Corvane& r, Cx& cx) {
      r.palette.reset();
      r.find.reset();
      window().focus(cx.read(r.composer).focus_handle());
      cx.notify();
    });
    draw();
  }
  // The counter makes each text new within a run, and the "w" and the dot keep one from being part
  // of another: "w1." is not found in "w11." or "w12.", though "w1" would be. The draft checks
  // search for texts inside longer ones and need this.
  std::string fresh_text() { return "w" + std::to_string(++typed_) + "."; }

  // What pane `p` shows in its composer now, kept as the user's draft there.
  void note_draft(int p) {
    auto e = pane(p);
    if (!e) return;
    const Corvane& r = read(*e);
    if (!r.outgoing.composer_key) return;
    model().drafts[{p, *r.outgoing.composer_key}] = {app_->read(r.composer).text(), r.attachments.size()};
  }
  // True only when the pane can be seen, its own page is the conversation, and its composer
  // belongs to a conversation. Callers may then use pane(p) and the composer's key without testing
  // them again.
  bool on_conversation(int p) {
    auto e = shown_pane(p);
    return e && read(*e).page == Page::Conversation && read(*e).outgoing.composer_key.has_value();
  }

  void type_in(int p, bool paste) {
    if (!signed_in() || !on_conversation(p)) return;
    auto e = *pane(p);
    focus(e);
    const std::string text = fresh_text();
    if (paste) {
      app_.clipboard().write_text(text);
      keys("ctrl-v");
    } else {
      type(text);
    }
    draw();
    // Records the whole composer, not just the new words, because the text may have been added to
    // a draft already there.
    note_draft(p);
  }
  // Presses Enter and takes an emptied composer as the sign that the message went out; only then
  // is it recorded as sent and its draft forgotten. A composer with images but no words is left
  // alone, as there would be no text to find the message by.
  void send_in(int p) {
    if (!signed_in() || !on_conversation(p)) return;
    auto e = *pane(p);
    focus(e);
    const Corvane& r = read(e);
    // Text, conversation key and account are copied before the key press, because sending empties
    // the composer and may change the other two.
    const std::string text = app_->read(r.composer).text();
    // Each message carries words of its own: the stand-in's copy is found by them.
    if (text.find_first_not_of(" \n") == std::string::npos) return;
    const ConversationKey key = *r.outgoing.composer_key;
    // The send may end the session (a refused sign-in): what it did belongs to this account.
    const std::string account = did();
    keys("enter");
    if (!app_->read(read(e).composer).text().empty()) return;  // not sent (an open menu, a busy field)
    sent_.push_back(Sent{text, account, p, sent_.size(), e.id()});
    accounts_[account].drafts.erase({p, key});
    // After an expiry the other pane's draft of this conversation may have come back here and gone out with it.
    for (int q : {0, 1}) {
      auto other = accounts_[account].drafts.find({q, key});
      if (other != accounts_[account].drafts.end() && !other->second.first.empty() &&
          text.find(other->second.first) != std::string::npos)
        accounts_[account].drafts.erase(other);
    }
    // Skipped when the send ended the session or changed the account, since the draft would be
    // noted under the wrong one.
    if (did() == account) note_draft(p);
  }
  // The failed or queued messages of the shown conversation of pane 0.
  std::vector<std::pair<ConversationKey, const OutboxEntry*>> shown_entries(const Corvane& r) {
    // Gives at most one pair, for whichever root is passed in. The pointer leads into that root's
    // own entries, so copy what is needed from it before calling anything that changes them.
    std::vector<std::pair<ConversationKey, const OutboxEntry*>> out;
    auto key = r.shown_conversation();
    if (!key) return out;
    if (auto it = r.outgoing.entries.find(*key); it != r.outgoing.entries.end()) out.emplace_back(*key, &it->second);
    return out;
  }
  // Marks every record of this text for the current account. A message taken back for editing can
  // be sent again unchanged and then gets a second record, which starts out unforgiven.
  void forgive(const std::string& text) {
    for (auto& s : sent_) {
      if (s.text == text && s.did == did()) s.forgiven = true;
    }
  }
  std::string agent_of(const Step& s) { return s.arg % 2 ? "quill" : "scout"; }

  void switch_agent(const Step& s) {
    if (!signed_in() || !on_conversation(0)) return;
    const std::string agent = agent_of(s);
    const Corvane& before = read();
    expect_thread_ = std::nullopt;
    // Expects a thread to open only when the agent really changes and its cached list has a thread
    // in it; without one, an empty new thread is a proper result. check_agent_switch() judges this
    // once the step has settled.
    if (before.current_agent != agent) {
      auto cached = before.thread_list_cache.find(agent);
      if (cached != before.thread_list_cache.end() && !cached->second.empty()) expect_thread_ = agent;
    }
    switch (s.kind) {
      case Kind::AgentMenu:
        change([](Corvane& r, Cx& cx) { r.toggle_agent_menu(cx); });
        draw();
        // When the menu has no such row to click, the agent is selected directly, so the step
        // still switches.
        if (!app_.click(window(), ui::ElementId("agent-" + agent))) {
          change([&](Corvane& r, Cx& cx) { r.select_agent(agent, cx); });
        }
        break;
      case Kind::AgentKey:
        focus(root());
        // The digit follows the order of the program's agent list: the first agent is ctrl-1, and
        // any other is taken to be the second.
        keys(agent == read().agent_names.front() ? "ctrl-1" : "ctrl-2");
        break;
      case Kind::AgentPalette:
        focus(root());
        keys("ctrl-k");
        change([&](Corvane& r, Cx& cx) {
          // The key press may not have opened the palette; the step then does nothing.
          if (r.palette) r.activate_palette_entry(PaletteEntry{PaletteEntry::Agent{agent}}, window(), cx);
        });
        break;
      default:
        change([&](Corvane& r, Cx& cx) { r.open_agent_thread(agent, std::nullopt, cx); });
        break;
    }
  }

  // A step whose conditions don't hold returns without acting, and that is not a failure. This
  // lets a sequence run with steps cut out, even those that later steps built on.
  void act(const Step& s) {
    virtual_send_clocks();
    switch (s.kind) {
      case Kind::Type: return type_in(0, false);
      case Kind::Paste: return type_in(0, true);
      case Kind::PaneType: return type_in(1, false);
      case Kind::Attach: {
        if (!signed_in() || !on_conversation(0) || read().attachments.size() >= 4) return;
        // The argument shifts the colour, so that images from different steps usually differ in
        // their bytes.
        const std::string png = service::picture(6, 6, "PNG", 0x336699 + s.arg);
        std::vector<std::byte> bytes(png.size());
        std::transform(png.begin(), png.end(), bytes.begin(), [](char c) { return static_cast<std::byte>(c); });
        change([&](Corvane& r, Cx& cx) { r.add_attachments({ui::clipboard_image("image/png", bytes)}, cx); });
        draw();
        return note_draft(0);
      }
      case Kind::Send: return send_in(0);
      case Kind::PaneSend: return send_in(1);
      case Kind::Retry:
      case Kind::Cancel:
      case Kind::Edit: {
        if (!signed_in()) return;
        // An odd argument picks the second pane when it can be seen; otherwise the step acts on
        // the first.
        const int p = s.arg % 2 && shown_pane(1) ? 1 : 0;
        auto e = *pane(p);
        auto entries = shown_entries(read(e));
        if (entries.empty()) return;
        const auto [key, entry] = entries.front();
        if (s.kind == Kind::Retry && entry->failure) {
          // The id is copied because the retry may change or remove the entry that `entry` points
          // to; the Cancel and Edit branches copy the whole message for the same reason.
          const std::string id = entry->in_flight.client_message_id;
          change(e, [&](Corvane& r, Cx& cx) { r.retry_failed_message(key, id, cx); });
        } else if (s.kind == Kind::Cancel && !entry->queue.empty()) {
          const OutgoingMessage m = entry->queue[s.arg % entry->queue.size()];
          change(e, [&](Corvane& r, Cx& cx) { r.cancel_queued_message(key, m.client_message_id, cx); });
          forgive(m.text);
        } else if (s.kind == Kind::Edit && entry->failure && entry->queue.empty()) {
          const OutgoingMessage m = entry->in_flight;
          change(e, [&](Corvane& r, Cx& cx) { r.edit_failed_message(key, m.client_message_id, window(), cx); });
          // Only when the entry is gone did the program take the message back. The user then has
          // its words in the composer again, so it is no longer owed to the service and is noted
          // as a draft.
          if (!read(e).outgoing.entries.count(key)) {
            forgive(m.text);
            draw();
            note_draft(p);
          }
        }
        return;
      }
      case Kind::AgentMenu:
      case Kind::AgentKey:
      case Kind::AgentPalette:
      case Kind::AgentOpen: return switch_agent(s);
      case Kind::OpenThread:
      case Kind::PaneOpenThread: {
        const int p = s.kind == Kind::OpenThread ? 0 : 1;
        if (!signed_in() || !shown_pane(p)) return;
        const auto& [agent, thread] = all_threads()[s.arg % all_threads().size()];
        // The second pane is only sent to threads of the agent it already shows.
        if (p == 1 && read(*pane(1)).current_agent != agent) return;
        // One argument in three goes through the palette. For example, 15 picks scout/t1 (15 % 5 =
        // 0) and the palette (15 % 3 = 0). The palette's thread entry is used only when the
        // thread's agent is the current one; otherwise the thread is opened directly.
        if (p == 0 && s.arg % 3 == 0) {
          keys("ctrl-k");
          change([&, agent = agent, thread = thread](Corvane& r, Cx& cx) {
            if (r.palette && r.current_agent == agent) {
              r.activate_palette_entry(PaletteEntry{PaletteEntry::Thread{thread, thread}}, window(), cx);
            } else {
              r.open_agent_thread(agent, thread, cx);
            }
          });
        } else {
          change(*pane(p), [&, agent = agent, thread = thread](Corvane& r, Cx& cx) {
            r.open_agent_thread(agent, thread, cx);
          });
        }
        return;
      }
      case Kind::NewThread:
        if (!signed_in()) return;
        focus(root());
        return keys("ctrl-n");
      case Kind::ShowPage: {
        if (!signed_in()) return;
        const Page page = all_pages()[s.arg % all_pages().size()];
        return change([&](Corvane& r, Cx& cx) { r.show_page(page, cx); });
      }
      case Kind::Split:
        if (!signed_in()) return;
        // With an odd argument the key is pressed in the second pane when it is shown, so that
        // splitting and closing are tried from both sides.
        focus(s.arg % 2 && shown_pane(1) ? *pane(1) : root());
        return keys("ctrl-d");
      case Kind::Palette:
        if (!signed_in()) return;
        // The focus is left where it was, and nothing closes the palette afterwards, so the next
        // step may start with it open.
        return keys("ctrl-k");
      case Kind::BlueskyType: {
        if (!signed_in()) return;
        change([](Corvane& r, Cx& cx) { r.show_page(Page::Bluesky, cx); });
        draw();
        // Odd: the reply box, under the first post (opened once).
        const int which = s.arg % 2;
        if (which == 1 && !read().bluesky.reply_target) {
          // There is nothing to reply to when the feed has not loaded or is empty.
          if (!read().bluesky.feed || read().bluesky.feed->posts.empty()) return;
          const api::Post post = read().bluesky.feed->posts.front();
          change([&](Corvane& r, Cx& cx) {
            r.open_bluesky_reply(post.uri, api::Ref{post.uri, post.cid}, post.root, post.author.handle, window(), cx);
          });
          draw();
        }
        const auto box = read().bluesky.boxes[static_cast<std::size_t>(which)];
        if (!box) return;
        window().focus(app_->read(box).focus_handle());
        type(fresh_text());
        model().boxes[static_cast<std::size_t>(which)] = app_->read(box).text();
        return;
      }
      case Kind::Wait:
        app_.advance_clock(corvane_desktop::main::kRefreshPeriod);
        return;
      case Kind::Expire: {
        if (!read().client) return;
        const std::string token = read().client->login().token;
        // Only the service learns of this now. The program finds out when one of its next calls is
        // refused, and the model marks the account expired only once it has left the program.
        svc_->with_world([&](service::World& w) { w.revoke(token); });
        return;
      }
      case Kind::SignInAgain: {
        // Runs only while no account is active, and signs in the account that was active last.
        if (read().client || last_did_.empty()) return;
        const std::string d = last_did_;
        // The token kept here must be the one the service will hand out, because
        // check_signed_state() uses it to tell whether the account's sign-in is still valid.
        svc_->with_world([&](service::World& w) { tokens_[d] = w.issue_token({d, handles_[d]}); });
        change([](Corvane& r, Cx& cx) { r.start_sign_in(cx); });
        // Gives the sign-in up to four polls and stops once the session is ready. A sign-in that
        // takes longer is left to the following steps.
        for (int i = 0; i < 4 && !signed_in(); ++i) {
          app_.advance_clock(corvane_desktop::main::kPollEvery);
          app_.run_until_parked();
        }
        return;
      }
      case Kind::SignInOver: {
        if (!signed_in()) return;
        const std::string d = did();
        const std::string old = read().client->login().token;
        // The new token is issued and the old one revoked under one lock, so no request can see
        // the account with both or with neither.
        svc_->with_world([&](service::World& w) {
          tokens_[d] = w.issue_token({d, handles_[d]});
          w.revoke(old);
        });
        change([](Corvane&, Cx& cx) { cx.emit(DesktopEvent{DesktopEvent::AddAccount{}}); });
        for (int i = 0; i < 4 && !signed_in(); ++i) {
          app_.advance_clock(corvane_desktop::main::kPollEvery);
          app_.run_until_parked();
        }
        return;
      }
      case Kind::SignOut: {
        if (!signed_in()) return;
        const std::string d = did();
        // Signing out drops what had not reached the service, so those messages are forgiven. This
        // has to be worked out before the session is reset. Messages already taken stay under the
        // check that they are there only once.
        for (auto& m : sent_) {
          if (m.did == d && on_service(m.text) == 0) m.forgiven = true;
        }
        // With the model gone, no draft is expected back when this account signs in again.
        accounts_.erase(d);
        change([](Corvane& r, Cx& cx) { r.reset_session(cx); });
        // Tells the next check_signed_state() that this account left by the user's choice and did
        // not expire.
        user_signed_out_ = d;
        return;
      }
      case Kind::SwitchAccount: {
        if (!signed_in()) return;
        const std::string other = did() == service::kDid ? service::kDid2 : service::kDid;
        change([&](Corvane&, Cx& cx) { cx.emit(DesktopEvent{DesktopEvent::Switch{other}}); });
        return;
      }
      case Kind::Fault: {
        const auto& f = fault_choices()[s.arg % fault_choices().size()];
        svc_->inject(kXrpc + f.method, f.fault, f.times);
        return;
      }
    }
  }

  // ---- what the stand-in holds ----
  struct Held {
    std::string agent, thread;
    std::size_t position = 0;
  };
  // Finds each user item with exactly this text, in all threads of the world. More than one result
  // means the service took the message twice, as a retry under a new id would cause.
  std::vector<Held> where_on_service(const std::string& text) {
    return svc_->with_world([&](service::World& w) {
      std::vector<Held> out;
      for (const auto& t : w.threads) {
        for (std::size_t i = 0; i < t.items.size(); ++i) {
          if (t.items[i].value("kind", "") == "you" && t.items[i].value("text", "") == text)
            out.push_back(Held{t.agent, t.rkey, i});
        }
      }
      return out;
    });
  }
  std::size_t on_service(const std::string& text) { return where_on_service(text).size(); }

  // Where a sent message waits in the program: "failed", "queued behind a failure", "stuck"
  // (neither failed nor behind one, with no call in flight), "unsent" (kept over an expiry), or "".
  std::string in_program(const std::string& text) {
    // Parked accounts and closed panes are searched too, since a message may wait in a root that
    // isn't shown. A queued message is judged by its entry: behind a failed one it rightly waits,
    // behind one without a failure nothing will send it on.
    for (const auto& r : every_root()) {
      for (const auto& [key, entry] : read(r).outgoing.entries) {
        const bool failed = entry.failure.has_value();
        if (entry.in_flight.text == text) return failed ? "failed" : "stuck";
        for (const auto& q : entry.queue) {
          if (q.text == text) return failed ? "queued behind a failure" : "stuck";
        }
      }
    }
    // Searched last, so a message that is back in a root is reported by its state there.
    for (const auto& [k, unsent] : app_->read(*desktop_).unsent) {
      for (const auto& [key, entry] : unsent->entries) {
        if (entry.in_flight.text == text) return "unsent";
        for (const auto& q : entry.queue) {
          if (q.text == text) return "unsent";
        }
      }
    }
    return "";
  }

  // ---- the invariants ----
  std::optional<Failure> fail(std::string invariant, std::string detail) {
    return Failure{step_, std::move(invariant), std::move(detail)};
  }

  // CORVANE_SIM_SKIP names invariants (comma-separated) not to stop at, to look past a known fault.
  bool skipped(const std::optional<Failure>& f) const {
    const char* v = std::getenv("CORVANE_SIM_SKIP");
    // Commas are put around both the list and the name so that only whole names match: "sent" does
    // not skip "sent once". Names contain spaces, so there must be none after the commas: "sent
    // once,in order".
    return v && std::string(",") .append(v).append(",").find("," + f->invariant + ",") != std::string::npos;
  }
  std::optional<Failure> check() {
    // The order matters: check_signed_state() comes first because it updates the `restored` flags
    // that check_drafts() reads. The first failure not skipped ends the round; a skipped one lets
    // the later checks run.
    for (auto c : {&Simulation::check_signed_state, &Simulation::check_sent, &Simulation::check_drafts,
                    &Simulation::check_rows, &Simulation::check_no_stale_progress, &Simulation::check_agent_switch}) {
      if (auto f = (this->*c)(); f && !skipped(f)) return f;
    }
    // Reported only when nothing else broke, at the end: it would hide every other finding.
    if (!keyring_step_ && watched_->writes_on_ui_thread() > 0) keyring_step_ = step_;
    return std::nullopt;
  }

  // Follows the program's sign-in: an account that left without the user signing it out expired.
  std::optional<Failure> check_signed_state() {
    // An account counts as signed in when it is the active one or parked behind it, so switching
    // accounts is not mistaken for an expiry.
    std::set<std::string> now;
    if (read().client) now.insert(read().client->login().did);
    for (const auto& [d, r] : app_->read(*desktop_).parked) now.insert(d);
    // The failure is kept until the end instead of returned at once, so that the bookkeeping below
    // is complete even when CORVANE_SIM_SKIP passes over it.
    std::optional<Failure> out;
    const std::size_t refusals = svc_->refusals_injected();
    // An injected 401 looks to the program like a real refusal, so one applied since the last
    // check excuses the loss of a valid sign-in.
    const bool refused = refusals != refusals_seen_;
    for (const auto& d : signed_) {
      if (now.count(d) || d == user_signed_out_) continue;
      accounts_[d].expired = true;
      // Only a refusal of the account's current sign-in ends its session.
      const bool valid = svc_->with_world([&](service::World& w) { return w.accounts.count(tokens_[d]) > 0; });
      if (valid && !refused && !out) out = fail("a valid sign-in stays", d + " was signed out though its sign-in is valid");
    }
    refusals_seen_ = refusals;
    for (const auto& d : now) {
      if (!signed_.count(d) && accounts_[d].expired) {
        accounts_[d].expired = false;
        accounts_[d].restored = true;
      }
    }
    if (read().client) last_did_ = read().client->login().did;
    // The excuse holds for one check only: the same account vanishing in a later step counts as an
    // expiry again.
    user_signed_out_.clear();
    signed_ = now;
    return out;
  }

  // Each message must be on the service once, or wait in the program where the user can act on it,
  // or be forgiven. Being there twice or stuck is a failure even for a forgiven one.
  std::optional<Failure> check_sent() {
    std::map<std::pair<std::string, std::string>, std::vector<const Sent*>> by_thread;
    for (const auto& s : sent_) {
      const auto where = where_on_service(s.text);
      if (where.size() > 1) return fail("sent once", "\"" + s.text + "\" is on the service " + std::to_string(where.size()) + " times");
      const std::string waiting = in_program(s.text);
      if (waiting == "stuck") return fail("no Sending without a call", "\"" + s.text + "\" shows Sending… with no call in flight");
      if (where.empty()) {
        if (s.forgiven) continue;
        if (waiting.empty()) return fail("sent or failed", "\"" + s.text + "\" is neither on the service nor shown failed");
        continue;
      }
      // Grouped before the tests of what is shown, so that the order is checked for messages of
      // the other account and of closed panes too.
      by_thread[{where[0].agent, where[0].thread}].push_back(&s);
      // Taken by the service and not waiting: the pane showing its thread shows it.
      if (!waiting.empty() || s.did != did()) continue;
      for (int p = 0; p < 2; ++p) {
        auto e = pane(p);
        // Only the root that sent it shows it at once; another learns of it at its next load.
        if (!e || e->id() != s.root) continue;
        const Corvane& r = read(*e);
        if (r.page != Page::Conversation || r.current_agent != where[0].agent || r.current_thread != where[0].thread) continue;
        if (r.items().empty()) continue;  // its load failed: nothing of the thread is shown
        const bool shown = std::any_of(r.items().begin(), r.items().end(), [&](const api::Turn& t) {
          const auto* you = std::get_if<api::Turn::You>(&t.value);
          return you && you->text == s.text;
        });
        std::string rows;
        for (const auto& t : r.items()) {
          if (const auto* you = std::get_if<api::Turn::You>(&t.value)) rows += " \"" + you->text + "\"";
        }
        if (!shown && trace_) std::fprintf(stderr, "  shown you rows:%s\n", rows.c_str());
        if (!shown)
          return fail("sent shows", "\"" + s.text + "\" was taken by the service but pane " + std::to_string(p) + " showing " +
                                        where[0].thread + " (" + std::to_string(r.items().size()) + " rows" +
                                        (r.error_line ? ", \"" + *r.error_line + "\"" : std::string()) + ") has no bubble of it");
      }
    }
    // In order: within one thread, one pane's messages land as they were sent.
    for (const auto& [thread, list] : by_thread) {
      std::map<std::pair<std::string, int>, std::pair<std::size_t, std::size_t>> last;  // (did, pane) -> (position, order)
      std::vector<std::pair<std::size_t, const Sent*>> placed;
      // Each message here was found on the service above, so the lookup has a first result.
      // Sorting by position gives the order in which the service took them.
      for (const auto* s : list) placed.emplace_back(where_on_service(s->text)[0].position, s);
      std::sort(placed.begin(), placed.end());
      for (const auto& [position, s] : placed) {
        // Walks down the thread, remembering the last send of each account and pane. Send 3 at
        // position 2 followed by send 5 at position 4 passes; send 5 at position 2 followed by
        // send 3 at position 4 fails. Messages of the two panes may mix freely.
        auto [it, fresh] = last.try_emplace({s->did, s->pane}, position, s->order);
        if (!fresh && it->second.second > s->order)
          return fail("in order", "\"" + s->text + "\" landed in " + thread.second + " before a message sent ahead of it");
        it->second = {position, s->order};
      }
    }
    return std::nullopt;
  }

  // The draft of (pane, conversation) as the program holds it: the composer when it shows that
  // conversation, else the parked draft.
  std::optional<std::pair<std::string, std::size_t>> held_draft(const Corvane& r, const ConversationKey& key) {
    // The composer comes first because while it shows the conversation it has the newest text; a
    // parked copy counts only when another conversation is shown.
    if (r.outgoing.composer_key == key) return std::pair{app_->read(r.composer).text(), r.attachments.size()};
    if (auto it = r.outgoing.drafts.find(key); it != r.outgoing.drafts.end())
      return std::pair{it->second.text, it->second.attachments.size()};
    return std::nullopt;
  }

  std::optional<Failure> check_drafts() {
    if (!signed_in()) return std::nullopt;
    AccountModel& m = model();
    for (const auto& [where, want] : m.drafts) {
      // An empty draft is recorded when a composer was seen empty, and there is nothing in it to
      // lose.
      if (want.first.empty() && want.second == 0) continue;
      const auto& [p, key] = where;
      // A draft normally has to stay in its own pane. After an expiry it may come back in either,
      // and it is then enough that its text is contained in what is found.
      std::vector<int> look = m.restored ? std::vector<int>{0, 1} : std::vector<int>{p};
      bool found = false;
      std::string seen = "nothing";
      for (int q : look) {
        // Reads the second pane without asking whether the split is open, since closing the split
        // must not lose a draft.
        std::optional<ui::Entity<Corvane>> e = q == 0 ? std::optional(root()) : read().second_pane;
        if (!e) continue;
        if (auto got = held_draft(read(*e), key)) {
          seen = "\"" + got->first + "\" and " + std::to_string(got->second) + " images";
          // Two panes' drafts of one conversation come back as one holding both.
          const bool kept = m.restored ? got->first.find(want.first) != std::string::npos && got->second >= want.second
                                       : *got == want;
          if (kept) found = true;
        }
      }
      if (!found)
        return fail("drafts stay", "the draft \"" + want.first + "\" with " + std::to_string(want.second) + " images of pane " +
                                       std::to_string(p) + " in " + key.agent + " is gone (found " + seen + ")");
    }
    for (std::size_t b = 0; b < 2; ++b) {
      if (m.boxes[b].empty()) continue;
      const auto box = read().bluesky.boxes[b];
      // A missing box reads as empty, so it fails here when the user had typed something into it.
      const std::string got = box ? app_->read(box).text() : std::string();
      if (got != m.boxes[b])
        return fail("Bluesky boxes stay", std::string(b ? "the Bluesky reply box" : "the Bluesky post box") + " holds \"" + got +
                                       "\", not \"" + m.boxes[b] + "\"");
    }
    return std::nullopt;
  }

  // The shown thread's rows are that thread's.
  std::optional<Failure> check_rows() {
    if (!signed_in()) return std::nullopt;
    for (int p = 0; p < 2; ++p) {
      auto e = pane(p);
      if (!e) continue;
      const Corvane& r = read(*e);
      if (!r.current_thread || !r.current_agent) continue;
      // The ids are copied out under the world's lock and compared after it is released. An item
      // without an id adds an empty string, which matches nothing below because rows without an id
      // are passed over.
      std::set<std::string> ids = svc_->with_world([&](service::World& w) {
        std::set<std::string> out;
        if (auto* t = w.thread(*r.current_agent, *r.current_thread)) {
          for (const auto& item : t->items) out.insert(item.value("clientMessageId", ""));
        }
        return out;
      });
      for (const auto& item : r.items()) {
        const auto* you = std::get_if<api::Turn::You>(&item.value);
        if (!you || !you->client_message_id || you->client_message_id->empty()) continue;
        if (!ids.count(*you->client_message_id))
          return fail("rows are the thread's", "pane " + std::to_string(p) + " shows \"" + you->text + "\" under " + *r.current_thread + ", which does not hold it");
      }
    }
    return std::nullopt;
  }

  std::optional<Failure> check_no_stale_progress() {
    if (svc_->in_flight("/") > 0) return std::nullopt;
    if (bounds("loading")) return fail("no Loading without a call", "\"Loading\" is shown with no call in flight");
    for (int p = 0; p < 2; ++p) {
      auto e = pane(p);
      if (e && read(*e).loading && read(*e).page == Page::Conversation && read(*e).current_thread)
        return fail("no Loading without a call", "pane " + std::to_string(p) + " is loading with no call in flight");
    }
    return std::nullopt;
  }

  // A switch to an agent whose threads are known lands on its remembered (or first) thread unless
  // the new thread there holds a draft.
  std::optional<Failure> check_agent_switch() {
    if (!expect_thread_) return std::nullopt;
    // Taken out as it is read, so that one switch is judged once and not again after later steps.
    const std::string agent = *std::exchange(expect_thread_, std::nullopt);
    if (!signed_in()) return std::nullopt;
    const Corvane& r = read();
    if (r.current_agent != agent || r.page != Page::Conversation || r.current_thread) return std::nullopt;
    // Words or images in the composer mean the new thread holds a draft, which is a good reason to
    // show it.
    if (!app_->read(r.composer).text().empty() || !r.attachments.empty()) return std::nullopt;
    return fail("agent switch opens a thread", "switching to " + agent + " showed an empty new thread");
  }

  bool trace_ = std::getenv("CORVANE_SIM_TRACE") != nullptr;
  std::shared_ptr<WatchedStore> watched_;
  std::optional<std::size_t> keyring_step_;  // the first step after which the UI thread wrote a sign-in
  std::size_t refusals_seen_ = 0;  // the stand-in's injected 401s applied by the last check
  std::size_t step_ = 0;
  int typed_ = 0;
  std::vector<Sent> sent_;
  std::map<std::string, AccountModel> accounts_;
  // Both are keyed by DID. `tokens_` holds the token each account should be using now, so any step
  // that issues one must store it here.
  std::map<std::string, std::string> tokens_, handles_;
  // The accounts, active or parked, seen by the last check; the next one compares against them to
  // notice who left or came back.
  std::set<std::string> signed_;
  // The account last seen active is kept after it leaves, so that SignInAgain knows whom to sign
  // in.
  std::string last_did_, user_signed_out_;
  // Holds the name of the agent being switched to, not a thread; empty when no thread is expected
  // to open.
  std::optional<std::string> expect_thread_;
};

}  // namespace session_sim
