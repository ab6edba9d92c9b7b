#include "service/service.h"

#include <httplib.h>
#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

namespace service {

namespace {

// The sizes are compared first because std::equal reads b for as long as a lasts. The casts matter
// too: tolower is undefined for a negative char, which a byte above 127 can be.
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Undoes form encoding, so "a%2Fb+c" gives "a/b c". A '%' that is not followed by two hex digits
// is kept as it stands, as in "100%".
std::string form_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      // Both digits were checked above, so stoi cannot throw and the value is at most 255, one
      // byte.
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Gives "" for a value that is not an object, a missing key and a member that is not a string
// alike. Handlers can thus read a body without checking it first, but cannot tell a missing string
// from an empty one.
std::string str(const Json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return (it != j.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// A 1x1 PNG, for avatar pictures.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4,
    0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0,
    0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
    0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// The one shape of a step, used both in a run's events and in the calls of the finished reply;
// "where" is left empty.
Json step(const std::string& what, const std::string& call, const std::string& status) {
  return Json{{"what", what}, {"call", call}, {"where", ""}, {"status", status}};
}

}  // namespace

// ---- Request, Reply, Fault ----------------------------------------------------------------------

std::optional<std::string> Request::header(const std::string& name) const {
  // HTTP header names ignore case, so "authorization" finds "Authorization". When a header is
  // repeated, the first one wins.
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// Splits at '&' and at the first '=' before decoding, so an encoded "%26" or "%3D" stays inside
// its value. "a=1&b" gives ("a", "1") and ("b", ""), and repeated names are kept in their order.
std::vector<std::pair<std::string, std::string>> Request::query_pairs() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (eq == std::string::npos) {
      out.emplace_back(form_decode(pair), "");
    } else {
      out.emplace_back(form_decode(pair.substr(0, eq)), form_decode(pair.substr(eq + 1)));
    }
    // After the last pair end is the query's size, so start passes it and the loop ends.
    start = end + 1;
  }
  return out;
}

// The first pair of that name wins. A missing parameter and an empty one both give "".
std::string Request::param(const std::string& name) const {
  for (auto& [k, v] : query_pairs())
    if (k == name) return v;
  return "";
}

// The false turns parse exceptions off. A body that cannot be parsed becomes null, on which str
// gives "" and contains gives false, so handlers need no case of their own for it.
Json Request::json() const {
  Json j = Json::parse(body, nullptr, false);
  return j.is_discarded() ? Json() : j;
}

// Leaves content_type at the Reply's default; raw is the way to set another.
Reply Reply::json(const Json& value, int status) {
  Reply r;
  r.status = status;
  r.body = value.dump();
  return r;
}

Reply Reply::error(int status, const std::string& code, const std::string& message) {
  return json(Json{{"error", code}, {"message", message}}, status);
}

Reply Reply::raw(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

// Sets a whole reply, which handle sends in place of asking the world, so the request changes
// nothing there. Retry-After goes out as the text given.
Fault Fault::status(int status, const std::string& code, const std::string& message,
                    std::optional<std::string> retry_after) {
  Reply r = Reply::error(status, code, message);
  if (retry_after) r.headers.emplace_back("Retry-After", *retry_after);
  return with_reply(std::move(r));
}

Fault Fault::with_reply(Reply reply) {
  Fault f;
  f.reply = std::move(reply);
  return f;
}

// The delay comes before the world is asked, so the answer shows the world as it is after the
// wait. Stopping the service cuts the delay short.
Fault Fault::wait(std::chrono::milliseconds delay) {
  Fault f;
  f.delay = delay;
  return f;
}

// Closes the connection before the request reaches the world, so nothing has changed when the
// client tries again. Compare answered_then_dropped.
Fault Fault::dropped() {
  Fault f;
  f.drop = true;
  return f;
}

// Sends the first half of the reply's body, waits for `stall`, then ends the reply short of its
// declared length.
Fault Fault::stalled(std::chrono::milliseconds stall) {
  Fault f;
  f.stall_body = stall;
  return f;
}

// The meeting point of the requests that take one gathered fault. Copies of a Fault share it
// through the shared_ptr, so the requests count in the same place. `held` only grows: once `size`
// have come, later ones pass straight through.
struct Gathering {
  std::mutex mutex;
  std::condition_variable cv;
  int size = 0;
  int held = 0;
};

// The fault has to be taken `requests` times for the gathering to fill, so it needs at least that
// many uses when injected. If fewer requests come, each goes on after ten seconds.
Fault Fault::gathered(int requests) {
  Fault f;
  f.gather = std::make_shared<Gathering>();
  f.gather->size = requests;
  return f;
}

// The flag stays set, so a request that comes to the gate after the release passes without
// waiting.
void Hold::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  cv_.notify_all();
}

// Counts itself as waiting for as long as it blocks, which lets a test see through waiting() that
// a request has reached the gate. The limit of 30 seconds keeps a gate that is never released from
// blocking a server thread for good.
void Hold::wait() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  cv_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
  --waiting_;
}

int Hold::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

// The gate is shared with the caller, who releases it. A null gate holds nothing, since handle
// tests the pointer first.
Fault Fault::held(std::shared_ptr<Hold> gate) {
  Fault f;
  f.hold = std::move(gate);
  return f;
}

// Only the reply is replaced: without a set reply the request is still answered by the world, with
// its effects, and that answer is then thrown away.
Fault Fault::streamed(Streamed body) {
  Fault f;
  f.stream = std::move(body);
  return f;
}

// The world has handled the request but the client gets no reply. An agent.run sent again with the
// same clientMessageId then finds its first run and is answered as a duplicate.
Fault Fault::answered_then_dropped() {
  Fault f;
  f.drop_after_answer = true;
  return f;
}

// The answer is made at once and sent later, so by then it may be older than what the world holds.
Fault Fault::answered_then_held(std::chrono::milliseconds hold) {
  Fault f;
  f.hold_after_answer = hold;
  return f;
}

// Keeps the finished answer back until a request that arrived later has been answered, so that
// replies leave in another order than their requests came. `at_most` bounds the wait when no later
// request comes.
Fault Fault::answered_then_overtaken(std::chrono::milliseconds at_most) {
  Fault f;
  f.overtaken_within = at_most;
  return f;
}

namespace {

// Where a streamed body has got to.
struct StreamCursor {
  // Between repetitions offset is 0. A value above 0 means that the last buffer ended inside a
  // repetition, and the next call goes on from there.
  std::size_t part = 0;
  std::uint64_t done = 0;  // repetitions of that part already sent
  std::size_t offset = 0;  // bytes of the repetition under way already sent

  // Up to `n` more bytes of the body, in a buffer used again each time; empty at its end.
  const std::string& next(const Streamed& s, std::size_t n) {
    // The returned reference is to this buffer, so the next call overwrites what an earlier one
    // gave.
    std::string& out = buffer;
    out.clear();
    while (out.size() < n && part < s.parts.size()) {
      const auto& p = s.parts[part];
      // A spent part is passed over, and so is an empty one: its size of 0 would be a divisor
      // below.
      if (done >= p.times || p.text.empty()) {
        ++part;
        done = 0;
        offset = 0;
        continue;
      }
      const std::size_t room = n - out.size();
      // Appends whole repetitions together while they fit. With a text of 3 bytes and n = 10,
      // three go in here, and the tenth byte comes from the partial copy below, which leaves
      // offset at 1. The next call first copies the other 2 bytes.
      if (offset == 0 && p.text.size() <= room) {
        const std::uint64_t k = std::min<std::uint64_t>(p.times - done, room / p.text.size());
        for (std::uint64_t i = 0; i < k; ++i) out += p.text;
        done += k;
        continue;
      }
      const std::size_t take = std::min(p.text.size() - offset, room);
      out.append(p.text, offset, take);
      offset += take;
      if (offset == p.text.size()) {
        offset = 0;
        ++done;
      }
    }
    return out;
  }

  std::string buffer;
};

}  // namespace

// ---- World ----------------------------------------------------------------------------------

Agent* World::agent(const std::string& name) {
  // The pointer goes into the agents vector, so adding an agent can leave it dangling. Null when
  // there is no such agent.
  for (auto& a : agents)
    if (a.name == name) return &a;
  return nullptr;
}

// A key is looked up together with its agent, so two agents may each have a thread "t1". The
// pointer is good only until threads grows.
Thread* World::thread(const std::string& agent, const std::string& rkey) {
  for (auto& t : threads)
    if (t.agent == agent && t.rkey == rkey) return &t;
  return nullptr;
}

// Makes the new token the one that the next finished sign-in hands out. Older tokens stay in
// accounts and keep working until they are taken out.
std::string World::issue_token(const Account& account) {
  login_token = fresh_id("stand-in-token-issued-");
  accounts[login_token] = account;
  return login_token;
}

// One counter serves every prefix, and the sign-in codes and new posts draw on it too. Ids
// therefore do not repeat within a World, but the numbers of one prefix can have gaps.
std::string World::fresh_id(const std::string& prefix) { return prefix + std::to_string(next_id++); }

// Lists the ids in the order of the items and keeps repeats, so a message stored twice shows up
// twice. Items with a "from" are left out, as are those without an id.
std::vector<std::string> World::you_ids(const std::string& agent, const std::string& rkey) const {
  std::vector<std::string> ids;
  for (const auto& t : threads) {
    if (t.agent != agent || t.rkey != rkey) continue;
    for (const auto& item : t.items) {
      if (item.value("kind", "") == "you" && !item.contains("from") && item.contains("clientMessageId"))
        ids.push_back(item["clientMessageId"].get<std::string>());
    }
  }
  return ids;
}

// Writes the whole run in advance as stages, of which advance reveals one per poll. A plain prompt
// takes five polls: the tool call, its result, "Done", the full reply, and the end. The word
// "approval" anywhere in the prompt adds a sixth stage that waits for an answer, and "fail" makes
// the run end as failed with an empty reply. Both words are matched in lower case only.
Run World::scripted_run(const std::string& agent, const std::string& thread, const std::string& prompt) {
  Run run;
  run.id = fresh_id("run-");
  run.agent = agent;
  run.thread = thread;
  // The short form has a single stage, so the first poll already brings the full text and the
  // status "done".
  if (runs_end_at_first_poll) {
    run.reply = "Done: " + prompt;
    RunStage end;
    end.partial = run.reply;
    end.status = "done";
    run.stages.push_back(std::move(end));
    return run;
  }
  // The call and its result carry the same id, which ties the two events together.
  const std::string call_id = run.id + "-s1";
  RunStage call;
  call.events.push_back(Json{{"type", "tool_call"}, {"id", call_id}, {"step", step("Looking around", "bash", "running")},
                             {"tool", "bash"}, {"arguments", R"({"cmd":"ls"})"}, {"computer", "desk"}});
  RunStage result;
  result.events.push_back(Json{{"type", "tool_result"}, {"id", call_id}, {"output", "notes.txt"}, {"isError", false}});
  run.stages.push_back(std::move(call));
  run.stages.push_back(std::move(result));
  if (prompt.find("approval") != std::string::npos) {
    RunStage ask;
    // approval.answer builds the same "-s2" id for its decision event, so the two must change
    // together.
    ask.events.push_back(Json{{"type", "approval"}, {"id", run.id + "-s2"}, {"step", step("Send the email", "email", "awaiting")}});
    ask.status = "waiting";
    ask.await_approval = true;
    run.stages.push_back(std::move(ask));
  }
  const bool fails = prompt.find("fail") != std::string::npos;
  run.reply = fails ? "" : "Done: " + prompt;
  // A partial is the whole text so far, not an addition to it: "Done" is followed by "Done: " and
  // the prompt.
  RunStage part1;
  part1.partial = fails ? "Trying" : "Done";
  RunStage part2;
  part2.partial = fails ? "Trying again" : run.reply;
  run.stages.push_back(std::move(part1));
  run.stages.push_back(std::move(part2));
  // This stage sets no partial, so the run keeps showing the one before it.
  RunStage end;
  end.status = fails ? "failed" : "done";
  run.stages.push_back(std::move(end));
  return run;
}

// Adds threads "m1" to "m<count>" for the first agent, beside the thread that the sample already
// has.
World World::many_threads(std::size_t count) {
  World w = sample();
  for (std::size_t i = 1; i <= count; ++i) {
    Thread t;
    t.agent = w.agents.front().name;
    t.rkey = "m" + std::to_string(i);
    t.name = "Thread " + std::to_string(i);
    // The label changes every ten threads: 1 to 10 are "Today", 11 to 20 "Earlier", and 21 to 30
    // "Today" again, so the same label comes back further down the list.
    t.when = (i - 1) / 10 % 2 == 0 ? "Today" : "Earlier";
    w.threads.push_back(std::move(t));
  }
  return w;
}

// Builds the value for World::update, which the release route wraps in an "update" member.
Json World::update_offer(const std::string& url) {
  return Json{{"version", "9.9.9"}, {"url", url}, {"label", "Update to 9.9.9"}, {"detail", "Restart to finish"}};
}

// The base world that the other builders extend. The order of the agents counts: scout is
// agents[0] and quill agents[1], both here and in add_long_lists, and add_long_thread relies on
// the name "scout".
World World::sample() {
  World w;
  w.accounts[kToken] = Account{kDid, kHandle};
  w.accounts[kToken2] = Account{kDid2, kHandle2};
  const Json model{{"provider", "anthropic"}, {"id", "sonnet"}, {"name", "Sonnet"}, {"reasoning", "medium"},
                   {"levels", Json::array({"low", "medium", "high"})}};
  // The second model has no levels, so a picker also meets a model without a choice of reasoning.
  w.picker_groups = Json::array({Json{{"label", "Fast"},
                                      {"models", Json::array({model, Json{{"provider", "openai"}, {"id", "mini"},
                                                                          {"name", "Mini"}, {"levels", Json::array()}}})}}});
  for (const char* name : {"scout", "quill"}) {
    Agent a;
    a.name = name;
    // name + 1 is pointer arithmetic that skips the first letter, so "scout" becomes "S" and
    // "cout".
    a.label = std::string(1, static_cast<char>(std::toupper(name[0]))) + (name + 1);
    a.handle = std::string(name) + ".corvane.test";
    a.avatar = std::string("/avatars/") + name + ".png";
    a.model = model;
    a.blocks.push_back(Json{{"label", "persona"}, {"description", "Who I am"}, {"value", "I help."}, {"limit", 2000},
                            {"readOnly", false}, {"pinned", true}});
    a.routines.push_back(Json{{"rkey", "r1"}, {"when", "Every morning"},
                              {"value", {{"name", "Morning brief"}, {"goal", "Summarise the news"}, {"enabled", true},
                                         {"trigger", {{"cron", "0 8 * * *"}}}}},
                              {"lastRun", {{"thread", "t1"}, {"createdAt", "2026-12-20T08:00:00Z"}, {"status", "quiet"}}}});
    w.agents.push_back(std::move(a));
  }
  // quill's pages hold every case they draw: a home of its own, ideas with and without a thread and
  // a sub; blocks of multibyte values, pinned and read-only; routines of each lastRun case and one
  // item that cannot be read. Its thread "q1" is not listed: a test that opens it adds it.
  {
    Agent& q = w.agents[1];
    q.greeting = "Good evening, tester";
    q.ideas = std::vector<Json>{Json{{"text", "Continue the getting-started thread"}, {"sub", "Where you left off"}, {"thread", "q1"}},
                                Json{{"text", "Draft a reply to Ada"}, {"sub", ""}},
                                Json{{"text", "Summarise this week"}, {"sub", "Every Friday"}}};
    q.blocks = {Json{{"label", "human"}, {"description", "What I know of you"}, {"value", "Prefers short answers. Café owner in Zürich."},
                     {"limit", 2000}},
                Json{{"label", "persona"}, {"value", "ééééé"}, {"limit", 100}, {"readOnly", true}, {"pinned", true}},
                Json{{"label", "scratch"}, {"description", "Notes for later"}, {"value", " \n "}},
                Json{{"label", "rules"}, {"value", "Never send mail without asking."}, {"limit", 100}, {"readOnly", true}, {"pinned", true}}};
    const Json trigger{{"cron", "0 8 * * *"}};
    q.routines = {
        Json{{"rkey", "q-none"}, {"when", "Every morning"},
             {"value", {{"name", "Morning brief"}, {"goal", "\n\nSummarise the news\r\nand the weather"}, {"enabled", true}, {"trigger", trigger}}}},
        Json{{"rkey", "q-wait"}, {"when", "Hourly"},
             {"value", {{"name", "Inbox sweep"}, {"goal", "Sort the mail"}, {"enabled", false}, {"trigger", trigger}}},
             {"lastRun", {{"thread", "q1"}, {"createdAt", "2026-12-20T08:00:00Z"}, {"status", "waiting"}}}},
        Json{{"rkey", "q-bad"}, {"when", ""},
             {"value", {{"name", ""}, {"goal", ""}, {"enabled", true}, {"trigger", trigger}}},
             {"lastRun", {{"thread", "q1"}, {"createdAt", "not a time"}, {"status", "quiet"}}}},
        Json{{"rkey", "q-nothread"}, {"when", "Weekly"},
             {"value", {{"name", "Weekly review"}, {"goal", "Look back"}, {"enabled", true}, {"trigger", trigger}}},
             {"lastRun", {{"createdAt", "2026-12-19T08:00:00Z"}, {"status", "failed"}}}},
        Json{{"rkey", 7}, {"value", 5}}};
  }
  // No run carries this uri, so answering the request only removes it from the list and adds no
  // decision event.
  w.agents[0].approvals.push_back(Json{{"uri", "at://did:plc:standin/approval/1"}, {"thread", "t1"},
                                       {"question", "Run the tests?"}, {"sub", "bash"}, {"details", "ctest"},
                                       {"alwaysLabel", "Always allow bash"}});
  // One finished exchange, and a running job that thread.openKiv can open by its id "job-1".
  Thread t;
  t.agent = "scout";
  t.rkey = "t1";
  t.name = "Getting started";
  t.excerpt = "Hello there";
  t.items.push_back(Json{{"kind", "you"}, {"text", "Hello there"}, {"clientMessageId", "seed-1"}});
  t.items.push_back(Json{{"kind", "reply"}, {"text", "Hi! How can I help?"}, {"steps", 0}, {"calls", Json::array()}});
  t.kiv_jobs.push_back(Json{{"job", "job-1"}, {"computer", "desk"}, {"label", "Build"}, {"interactive", true}, {"running", true}});
  w.threads.push_back(std::move(t));
  w.ideas.push_back(Json{{"text", "Plan my week"}, {"sub", "From your calendar"}});
  // Names under .invalid are reserved and never resolve, so this avatar cannot be fetched from the
  // network.
  const Json author{{"handle", "ada.bsky.social"}, {"name", "Ada"}, {"avatar", "https://pictures.invalid/img/avatar/plain/did:plc:ada/ada@jpeg"}};
  // Post i has i likes and the time "<i>h", so a post can be recognised by its numbers as well as
  // its text.
  for (int i = 1; i <= 12; ++i) {
    const std::string uri = "at://did:plc:ada/app.bsky.feed.post/" + std::to_string(i);
    w.posts.push_back(Json{{"uri", uri}, {"cid", "cid" + std::to_string(i)}, {"root", {{"uri", uri}, {"cid", "cid" + std::to_string(i)}}},
                           {"author", author}, {"text", "Post number " + std::to_string(i)}, {"time", std::to_string(i) + "h"},
                           {"replies", 0}, {"reposts", 0}, {"likes", i}});
  }
  w.notices.push_back(Json{{"reason", "like"}, {"author", author}, {"words", "liked your post"}, {"time", "2h"}, {"read", false}});
  return w;
}

// ---- the standard routes --------------------------------------------------------------------

namespace {

using Routes = std::map<std::pair<std::string, std::string>, Handler>;

Reply not_found(const std::string& what) { return Reply::error(404, "NotFound", what + " not found"); }

// Standard Base64 with its padding, nothing else (no white space, no URL alphabet).
std::optional<std::string> decode_base64_padded(const std::string& in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Padded Base64 comes in whole groups of four, so another length is refused before anything is
  // decoded. An empty input gives an empty string, not nullopt.
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    std::uint32_t bits = 0;
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = in[i + k];
      // '=' counts as padding only in the third or fourth place of the last group. Once one was
      // seen, another character is refused, so "ab=c" fails.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        ++pad;
        bits <<= 6;
        continue;
      }
      const auto at = alphabet.find(c);
      if (at == std::string::npos || pad) return std::nullopt;
      bits = (bits << 6) | static_cast<std::uint32_t>(at);
    }
    // Four characters hold 24 bits, or three bytes, less one byte for each '='. "TWE=" gives the
    // two bytes "Ma".
    out.push_back(static_cast<char>(bits >> 16));
    if (pad < 2) out.push_back(static_cast<char>((bits >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(bits & 0xff));
  }
  return out;
}

// Whether `text` holds `part`, ASCII letters compared without regard to case.
bool holds_ignoring_case(const std::string& text, const std::string& part) {
  // Takes its argument by value, so the caller's text is left as it was. tolower works byte by
  // byte, which is enough for ASCII.
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  return lower(text).find(lower(part)) != std::string::npos;
}

// state and when are left out if unset, unlike messenger.get, which sends null for a missing when.
Json thread_info(const Thread& t) {
  Json info{{"excerpt", t.excerpt}, {"rkey", t.rkey}, {"name", t.name}};
  if (t.state) info["state"] = *t.state;
  if (t.when) info["when"] = *t.when;
  return info;
}

// Reveals the next stage of a run, unless it waits for an approval.
void advance(World& w, Run& run) {
  // A run that is over or waits for an approval stays as it is, however often it is polled.
  // approval.answer clears run.approval, and the next poll goes on.
  if (run.finished || !run.approval.empty() || run.shown >= run.stages.size()) return;
  // The counter moves first, so shown equals the number of stages once the last one has been
  // taken; the check for the end below relies on that.
  const RunStage& s = run.stages[run.shown++];
  for (const auto& e : s.events) run.events.push_back(e);
  if (s.partial) run.partial = s.partial;
  run.status = s.status;
  if (s.await_approval) {
    Agent* a = w.agent(run.agent);
    // The uri holds the run's id, which makes it unique, and approval.answer uses it to find the
    // run again.
    run.approval = "at://" + std::string(kDid) + "/approval/" + run.id;
    if (a)
      a->approvals.push_back(Json{{"uri", run.approval}, {"thread", run.thread}, {"question", "Send the email?"},
                                  {"sub", "email"}, {"details", "To: team"}, {"alwaysLabel", "Always allow email"}});
  }
  // With the last stage the finished reply becomes an item of the thread, so thread.getItems shows
  // it from then on.
  if (run.shown == run.stages.size()) {
    run.finished = true;
    if (Thread* t = w.thread(run.agent, run.thread)) {
      Json reply{{"kind", "reply"}, {"text", run.reply}, {"steps", 1},
                 {"calls", Json::array({step("Looking around", "bash", "done")})}};
      if (run.status == "failed") reply["error"] = "The run failed.";
      t->items.push_back(std::move(reply));
      // A newer message may have put its own run on the thread meanwhile; that one must stay.
      if (t->run == run.id) t->run.clear();
    }
  }
}

// Fills the table that answer searches by method and exact path. Handlers run with world_mutex
// held: they may change the World freely, but must not call a Service method that takes that lock,
// such as route. The bearer token is checked before the call for paths under /xrpc/ and for no
// others.
void install_routes(Routes& r) {
  const std::string x = "/xrpc/ai.corvane.";
  r[{"GET", x + "session.get"}] = [](const Request& q, World& w) {
    // answer has already checked that the header is there and its token known, so neither lookup
    // can fail. 7 is the length of "Bearer ".
    const auto& account = w.accounts.at(q.header("Authorization")->substr(7));
    Json agents = Json::array(), handles = Json::object(), labels = Json::object();
    for (const auto& a : w.agents) {
      agents.push_back(a.name);
      handles[a.name] = a.handle;
      labels[a.name] = a.label;
    }
    return Reply::json(Json{{"did", account.did}, {"handle", account.handle}, {"agents", agents},
                            {"agentHandles", handles}, {"agentLabels", labels}});
  };
  r[{"GET", x + "thread.list"}] = [](const Request& q, World& w) {
    const std::string agent = q.param("agent");
    const std::string needle = q.param("q");
    Json threads = Json::array();
    for (const auto& t : w.threads) {
      if (t.agent != agent) continue;
      if (needle.empty()) {
        threads.push_back(thread_info(t));
        continue;
      }
      // The message search: the first message holding the text, whatever its case, is the
      // excerpt; a thread matched by its name alone comes without one.
      std::optional<std::string> said;
      for (const auto& item : t.items) {
        const std::string text = str(item, "text");
        if (holds_ignoring_case(text, needle)) {
          said = text;
          break;
        }
      }
      if (said) {
        Json info = thread_info(t);
        info["excerpt"] = *said;
        threads.push_back(std::move(info));
      } else if (holds_ignoring_case(t.name, needle)) {
        Json info = thread_info(t);
        info.erase("excerpt");
        threads.push_back(std::move(info));
      }
    }
    return Reply::json(Json{{"threads", threads}});
  };
  r[{"GET", x + "thread.getItems"}] = [](const Request& q, World& w) {
    Thread* t = w.thread(q.param("agent"), q.param("thread"));
    if (!t) return not_found("thread");
    // A thread without a run or a waiting entry sends null for it, so both keys are always in the
    // reply.
    Json reply{{"items", t->items}, {"run", t->run.empty() ? Json() : Json(t->run)},
               {"waiting", t->waiting ? *t->waiting : Json()}, {"kivJobs", t->kiv_jobs}};
    return Reply::json(reply);
  };
  r[{"POST", x + "agent.run"}] = [](const Request& q, World& w) {
    const Json body = q.json();
    const std::string agent = str(body, "agent");
    if (!w.agent(agent)) return not_found("agent");
    const std::string cmid = str(body, "clientMessageId");
    // A message id seen before gets the run that it started, with no new item, thread or run.
    // runs.at finds that run because both maps are filled together at the end of this handler. An
    // empty id is never treated as a repeat.
    if (auto it = w.sent_messages.find(cmid); !cmid.empty() && it != w.sent_messages.end()) {
      const Run& run = w.runs.at(it->second);
      ++w.duplicates_answered;
      return Reply::json(Json{{"accepted", "duplicate"}, {"run", run.id}, {"thread", run.thread}, {"since", 0}});
    }
    std::string rkey = str(body, "thread");
    Thread* t = rkey.empty() ? nullptr : w.thread(agent, rkey);
    // A key that names no thread is kept for the new one. An empty key is replaced by fresh "t"
    // ids until one is free, since the sample already has a "t1".
    if (!t) {
      Thread fresh;
      fresh.agent = agent;
      fresh.rkey = rkey;
      while (fresh.rkey.empty() || w.thread(agent, fresh.rkey)) fresh.rkey = w.fresh_id("t");  // never an existing one
      fresh.name = str(body, "prompt").substr(0, 40);
      fresh.excerpt = fresh.name;
      w.threads.push_back(std::move(fresh));
      // push_back may have moved the vector, so the pointer is taken only afterwards.
      t = &w.threads.back();
    }
    // Only the number of pictures is kept in the item, not their data. A missing or malformed list
    // counts as 0.
    std::size_t images = body.contains("images") && body["images"].is_array() ? body["images"].size() : 0;
    t->items.push_back(Json{{"kind", "you"}, {"text", str(body, "prompt")}, {"clientMessageId", cmid}, {"images", images}});
    Run run = w.scripted_run(agent, t->rkey, str(body, "prompt"));
    t->run = run.id;
    // Copied out first, because run is moved into the map before the reply is built.
    const std::string id = run.id;
    const std::string thread = t->rkey;
    w.runs[id] = std::move(run);
    if (!cmid.empty()) w.sent_messages[cmid] = id;
    return Reply::json(Json{{"accepted", "new"}, {"run", id}, {"thread", thread}, {"since", 0}});
  };
  r[{"GET", x + "agent.getRun"}] = [](const Request& q, World& w) {
    auto it = w.runs.find(q.param("run"));
    if (it == w.runs.end()) return Reply::error(404, "RunNotFound", "no such run");
    Run& run = it->second;
    // Every poll moves the script on by one stage, whatever `since` says, so polls and not time
    // drive a run.
    advance(w, run);
    // A missing or unreadable `since` counts as 0, and one beyond the end is cut to the number of
    // events. With 3 events, since=2 sends the third one and a `next` of 3, which is the `since`
    // for the following poll.
    const std::size_t since = std::min<std::size_t>(std::strtoull(q.param("since").c_str(), nullptr, 10), run.events.size());
    Json events = Json::array();
    for (std::size_t i = since; i < run.events.size(); ++i) events.push_back(run.events[i]);
    Json reply{{"status", run.status}, {"events", events}, {"next", run.events.size()}};
    if (run.partial) reply["partial"] = *run.partial;
    return Reply::json(reply);
  };
  r[{"POST", x + "agent.stopRun"}] = [](const Request& q, World& w) {
    auto it = w.runs.find(str(q.json(), "run"));
    if (it == w.runs.end()) return Reply::error(404, "RunNotFound", "no such run");
    // With finished set, advance does nothing more for this run, so a stopped run adds no closing
    // reply to its thread.
    it->second.status = "failed";
    it->second.shown = it->second.stages.size();
    it->second.finished = true;
    return Reply::json(Json::object());
  };
  r[{"GET", x + "agent.describe"}] = [](const Request& q, World& w) {
    Agent* a = w.agent(q.param("agent"));
    if (!a) return not_found("agent");
    return Reply::json(Json{{"name", a->name}, {"approval", a->approval}, {"blocks", a->blocks}});
  };
  r[{"POST", x + "agent.setApproval"}] = [](const Request& q, World& w) {
    const Json body = q.json();
    Agent* a = w.agent(str(body, "agent"));
    if (!a) return not_found("agent");
    a->approval = str(body, "approval");
    return Reply::json(Json::object());
  };
  r[{"POST", x + "agent.setModel"}] = [](const Request& q, World& w) {
    const Json body = q.json();
    Agent* a = w.agent(str(body, "agent"));
    if (!a) return not_found("agent");
    // The model and its provider change together, the reasoning level separately. A body with just
    // one of the two leaves the other as it was.
    if (body.contains("model")) {
      a->model["provider"] = str(body, "provider");
      a->model["id"] = str(body, "model");
    }
    if (body.contains("reasoning")) a->model["reasoning"] = str(body, "reasoning");
    return Reply::json(Json::object());
  };
  r[{"GET", x + "model.picker"}] = [](const Request& q, World& w) {
    Agent* a = w.agent(q.param("agent"));
    if (!a) return not_found("agent");
    return Reply::json(Json{{"current", a->model}, {"groups", w.picker_groups}});
  };
  r[{"GET", x + "home.get"}] = [](const Request& q, World& w) {
    Json agents = Json::array();
    for (const auto& a : w.agents) agents.push_back(Json{{"name", a.name}, {"state", a.state}});
    const Agent* own = w.agent(q.param("agent"));
    // An agent's own greeting or ideas replace the world's as soon as they are set, even to an
    // empty list. An unknown agent gets the world's.
    const std::string& greeting = own && own->greeting ? *own->greeting : w.greeting;
    const std::vector<Json>& ideas = own && own->ideas ? *own->ideas : w.ideas;
    return Reply::json(Json{{"greeting", greeting}, {"ideas", ideas}, {"agents", agents}});
  };
  r[{"GET", x + "messenger.get"}] = [](const Request&, World& w) {
    Json rows = Json::array();
    for (const auto& a : w.agents) {
      Json row{{"name", a.name}, {"label", a.label}, {"handle", a.handle}, {"state", a.state}, {"line", a.line},
               {"when", a.when ? Json(*a.when) : Json()}, {"avatar", a.avatar ? Json(*a.avatar) : Json()}, {"thread", Json()}, {"incoming", Json()}};
      Json threads = Json::array();
      for (const auto& t : w.threads) {
        if (t.agent != a.name) continue;
        threads.push_back(Json{{"rkey", t.rkey}, {"name", t.name}, {"when", t.when ? Json(*t.when) : Json()}});
        // Each later thread with items overwrites the row, so the last one in the list is shown.
        // "incoming" is made from its number of items, so it changes when a message is added.
        if (!t.items.empty()) {
          row["thread"] = t.rkey;
          row["incoming"] = "m" + std::to_string(t.items.size());
        }
      }
      row["threads"] = threads;
      rows.push_back(std::move(row));
    }
    return Reply::json(Json{{"on", w.messenger_on}, {"rows", rows}});
  };
  r[{"GET", x + "routines.list"}] = [](const Request& q, World& w) {
    Agent* a = w.agent(q.param("agent"));
    if (!a) return not_found("agent");
    return Reply::json(Json{{"machines", a->routines}});
  };
  r[{"POST", x + "routines.update"}] = [](const Request& q, World& w) {
    const Json body = q.json();
    Agent* a = w.agent(str(body, "agent"));
    if (!a) return not_found("agent");
    // A rkey that matches nothing changes nothing and still gets the empty reply, as does a body
    // without "enabled".
    for (auto& routine : a->routines)
      if (str(routine, "rkey") == str(body, "rkey") && body.contains("enabled")) routine["value"]["enabled"] = body["enabled"];
    return Reply::json(Json::object());
  };
  r[{"GET", x + "approval.list"}] = [](const Request& q, World& w) {
    Agent* a = w.agent(q.param("agent"));
    if (!a) return not_found("agent");
    return Reply::json(Json{{"approvals", a->approvals}});
  };
  r[{"POST", x + "approval.answer"}] = [](const Request& q, World& w) {
    const Json body = q.json();
    Agent* a = w.agent(str(body, "agent"));
    if (!a) return not_found("agent");
    const std::string uri = str(body, "request");
    auto it = std::find_if(a->approvals.begin(), a->approvals.end(), [&](const Json& ap) { return str(ap, "uri") == uri; });
    // An answered request is erased below, so answering it a second time ends here with a 409.
    if (it == a->approvals.end()) return Reply::error(409, "NotWaiting", "That request isn't waiting any more.");
    a->approvals.erase(it);
    // Clearing approval is what lets the run go on at the next poll. A refusal marks the step as
    // failed but does not end the run: the rest of its script still plays.
    for (auto& [id, run] : w.runs) {
      if (run.approval != uri) continue;
      run.approval.clear();
      const bool approved = body.value("approved", false);
      run.events.push_back(Json{{"type", "decision"}, {"id", run.id + "-s2"},
                                {"step", step("Send the email", "email", approved ? "done" : "failed")}});
    }
    return Reply::json(Json::object());
  };
  r[{"POST", x + "thread.openKiv"}] = [](const Request& q, World& w) {
    const Json body = q.json();
    Thread* t = w.thread(str(body, "agent"), str(body, "thread"));
    if (!t) return not_found("thread");
    // Jobs are searched within this thread only. For the sample's job the session is
    // "corvane-job-1".
    for (const auto& job : t->kiv_jobs)
      if (str(job, "job") == str(body, "job"))
        return Reply::json(Json{{"session", "corvane-" + str(job, "job")}, {"computer", str(job, "computer")}});
    return not_found("job");
  };
  r[{"POST", x + "voice.transcribe"}] = [](const Request& q, World& w) {
    const Json body = q.json();
    // Refuses in this order: audio that is empty or not Base64, another mime type, then whatever
    // check_wav finds. A recording is kept only when it passes them all.
    auto wav = decode_base64_padded(str(body, "audio"));
    if (!wav || wav->empty()) return Reply::error(400, "InvalidRequest", "no audio");
    if (str(body, "mimeType") != "audio/wav") return Reply::error(400, "InvalidRequest", "not audio/wav");
    // Missing seconds are passed on as null, which check_wav refuses, so the length is required.
    const std::string fault = check_wav(*wav, body.contains("seconds") ? body["seconds"] : Json());
    if (!fault.empty()) return Reply::error(400, "InvalidRequest", fault);
    w.recordings.push_back(std::move(*wav));
    // The recording has been kept by now; the reply merely lacks its text.
    if (w.transcript_missing) return Reply::json(Json::object());
    return Reply::json(Json{{"text", w.transcript}});
  };
  r[{"GET", x + "bluesky.getFeed"}] = [](const Request& q, World& w) {
    // While a reconnect value is set, it replaces the feed, and bluesky.act answers with it too.
    if (w.bluesky_reconnect) return Reply::json(Json{{"reconnect", *w.bluesky_reconnect}});
    const bool notices = q.param("view") == "notifications";
    const auto& all = notices ? w.notices : w.posts;
    // The cursor is the index of the next entry written as a number. With 12 posts and pages of 5,
    // no cursor gives entries 0 to 4 and the cursor "5"; "10" gives the last two and no cursor.
    // One beyond the end gives an empty page.
    const std::size_t from = std::min<std::size_t>(std::strtoull(q.param("cursor").c_str(), nullptr, 10), all.size());
    const std::size_t to = std::min(all.size(), from + w.feed_page);
    Json page = Json::array();
    for (std::size_t i = from; i < to; ++i) page.push_back(all[i]);
    Json reply{{notices ? "notices" : "posts", page}};
    if (to < all.size()) reply["cursor"] = std::to_string(to);
    // The error goes along with the page, not in its place, so a reply can carry both.
    if (w.feed_error) reply["error"] = *w.feed_error;
    return Reply::json(reply);
  };
  r[{"POST", x + "bluesky.act"}] = [](const Request& q, World& w) {
    const Json body = q.json();
    if (w.bluesky_reconnect) return Reply::json(Json{{"reconnect", *w.bluesky_reconnect}});
    const std::string action = str(body, "action");
    if (action == "post") {
      const std::string uri = "at://" + std::string(kDid) + "/app.bsky.feed.post/" + std::to_string(w.next_id++);
      // New posts go to the front, which makes them the first entry of the next feed.
      w.posts.insert(w.posts.begin(), Json{{"uri", uri}, {"cid", "c" + uri}, {"root", {{"uri", uri}, {"cid", "c" + uri}}},
                                           {"author", {{"handle", kHandle}, {"name", "Tester"}}}, {"text", str(body, "text")},
                                           {"time", "now"}});
      return Reply::json(Json{{"message", "Posted."}});
    }
    // The uri means different things here: "like" and "repost" name the post, while "unlike" and
    // "unrepost" name the record that the post holds under "liked" or "reposted". The first post
    // that fits is changed and ends the search.
    for (auto& post : w.posts) {
      const std::string uri = str(body, "uri");
      if (action == "like" && str(post, "uri") == uri) {
        post["liked"] = uri + "/like";
        post["likes"] = post.value("likes", 0) + 1;
      } else if (action == "unlike" && str(post, "liked") == uri) {
        post.erase("liked");
        // The count stops at 0, also for a post that came without one.
        post["likes"] = std::max(0, post.value("likes", 0) - 1);
      } else if (action == "repost" && str(post, "uri") == uri) {
        post["reposted"] = uri + "/repost";
        post["reposts"] = post.value("reposts", 0) + 1;
      } else if (action == "unrepost" && str(post, "reposted") == uri) {
        post.erase("reposted");
        post["reposts"] = std::max(0, post.value("reposts", 0) - 1);
      } else {
        continue;
      }
      return Reply::json(Json::object());
    }
    // An unknown action ends here too, since it fits no post. The failure is told in the body.
    return Reply::json(Json{{"message", "That post is gone."}, {"error", true}});
  };

  // Unauthenticated endpoints.
  r[{"POST", "/oauth/login/start"}] = [](const Request& q, World& w) {
    LoginAttempt a;
    a.login = w.fresh_id("login-");
    a.secret = "secret-" + a.login;
    a.code = "CODE-" + std::to_string(w.next_id++);
    // Copied into the attempt, so changing the world's setting affects later sign-ins only.
    a.pending_polls = w.login_pending_polls;
    // Without a set page, the link is built from the request's Host header, so it leads back to
    // the address and port that the client used.
    std::string base = w.login_page_base.empty() ? "http://" + q.header("Host").value_or("127.0.0.1")
                                                 : w.login_page_base;
    Json reply{{"login", a.login}, {"secret", a.secret}, {"code", a.code},
               {"url", base + "/oauth/device?code=" + a.code}};
    // expiresIn is sent in whatever form a test gave it, and left out when null.
    if (!w.login_expires_in.is_null()) reply["expiresIn"] = w.login_expires_in;
    w.logins.push_back(std::move(a));
    return Reply::json(reply);
  };
  r[{"POST", "/oauth/login/poll"}] = [](const Request& q, World& w) {
    const Json body = q.json();
    for (auto& a : w.logins) {
      if (a.login != str(body, "login")) continue;
      if (a.secret != str(body, "secret")) return Reply::error(403, "Forbidden", "wrong secret");
      // The count is tested before it is lowered: with 1, the first poll stays pending and the
      // second takes login_result. Once the state has changed, later polls leave the count alone.
      if (a.state == "pending" && a.pending_polls-- <= 0) {
        a.state = w.login_result;
        a.denied_message = w.login_denied_message;
      }
      if (a.state == "expired") return Reply::error(410, "Expired", "the sign-in is gone");
      if (a.state == "denied") return Reply::json(Json{{"status", "denied"}, {"message", a.denied_message}});
      if (a.state == "pending") return Reply::json(Json{{"status", "pending"}});
      // The token is read at this moment, so a sign-in that finishes after issue_token gets the
      // new one. If it names no account, at throws and answer turns that into a 500.
      const auto& account = w.accounts.at(w.login_token);
      return Reply::json(Json{{"status", "done"}, {"token", w.login_token}, {"did", account.did},
                              {"handle", account.handle}, {"expiresAt", "2027-01-20T00:00:00Z"}});
    }
    return Reply::error(404, "NotFound", "no such sign-in");
  };
  // The page the browser opens: approves the attempt at once.
  r[{"GET", "/oauth/device"}] = [](const Request& q, World& w) {
    // Only a pending attempt changes, so one that was denied or has expired stays so. The page is
    // the same for an unknown code.
    for (auto& a : w.logins)
      if (a.code == q.param("code") && a.state == "pending") a.state = "done";
    return Reply::raw(200, "<p>Signed in to the stand-in service. You can go back to Corvane.</p>");
  };
  r[{"GET", "/desktop/release.json"}] = [](const Request&, World& w) {
    if (!w.update) return Reply::json(Json::object());
    return Reply::json(Json{{"update", *w.update}});
  };
}

}  // namespace

// ---- Service --------------------------------------------------------------------------------

// httplib listens with a backlog of 5, which drops connections when many clients connect at
// once; this lets the listening socket's backlog be raised.
class Server : public httplib::Server {
 public:
  // Calling listen again on a socket that already listens just changes its backlog. svr_sock_ is
  // set by binding, so this must come after it.
  void widen_backlog() { ::listen(svr_sock_, 256); }
};

// The running state, shared by the server's threads and the test's. The one place that nests these
// locks is the hold loop in handle, which takes mutex and then stop_mutex; code that needs both
// must keep that order.
struct Service::Impl {
  Server server;
  std::thread listener;
  int port = 0;

  // Guards world and routes. answer holds it for the whole of a handler, so requests see the world
  // one after the other.
  std::mutex world_mutex;
  World world;
  Routes routes;

  mutable std::mutex mutex;  // log and faults
  std::vector<Request> log;
  // A fault to be used `times` more times. An empty path fits any request.
  struct Pending {
    std::string path;
    Fault fault;
    int times;
  };
  std::deque<Pending> faults;
  // Each path has its own generator, seeded from its schedule, so its sequence of draws does not
  // depend on the traffic of other paths.
  struct Scheduled {
    FaultSchedule schedule;
    std::mt19937_64 rng;
  };
  std::map<std::string, Scheduled> schedules;
  // Counts the faults that came from schedules; injected ones are not included.
  std::size_t drawn = 0;
  std::size_t refusals = 0;  // faults applied whose reply is a 401
  // In-flight tracking (under `mutex`): paths now inside, and every entry (+1) and exit (-1).
  std::vector<std::pair<std::string, int>> flight;
  // A request waits while its path begins with one of these. An empty prefix holds every path.
  std::vector<std::string> held_prefixes;
  std::condition_variable held_cv;

  // rfind with position 0 can match only at the start, so it does not search the rest of the path.
  static bool begins(const std::string& path, const std::string& prefix) { return path.rfind(prefix, 0) == 0; }

  // Reads held_prefixes without locking, so the caller must hold mutex.
  bool is_held(const std::string& path) const {
    for (const auto& p : held_prefixes)
      if (begins(path, p)) return true;
    return false;
  }

  // Counts the request in, waits while its path is held, and counts it out when the guard goes.
  struct Flight {
    Impl& impl;
    std::string path;
    std::uint64_t arrival = 0;
    // Runs on every way out of handle. Requests may end in another order than they came, so the
    // highest arrival number is kept. The notification is for wait_to_be_overtaken, which shares
    // held_cv with the held requests.
    ~Flight() {
      {
        std::lock_guard lock(impl.mutex);
        impl.flight.emplace_back(path, -1);
        impl.later_answered = std::max(impl.later_answered, arrival);
      }
      impl.held_cv.notify_all();
    }
  };
  std::uint64_t arrivals = 0;  // requests numbered as they reach the handler (under `mutex`)

  // Waits until a request that arrived after the one numbered `mine` has been answered, or `at_most`.
  void wait_to_be_overtaken(std::uint64_t mine, std::chrono::milliseconds at_most) {
    const auto until = std::chrono::steady_clock::now() + at_most;
    std::unique_lock lock(mutex);
    while (std::chrono::steady_clock::now() < until) {
      // The caller's own number is not among the answered ones yet, so a higher one can only come
      // from a later request.
      if (later_answered > mine) break;
      // Waits in short slices, so the deadline is checked again even when no request ends.
      held_cv.wait_for(lock, std::chrono::milliseconds(10));
    }
  }
  std::uint64_t later_answered = 0;  // the highest arrival number whose handler has returned (under `mutex`)

  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stopping = false;

  // Sleeps for `d` unless the service stops first.
  void pause(std::chrono::milliseconds d) {
    // The predicate makes this return at once when the service is already stopping, and keeps a
    // stray wake-up from shortening the sleep.
    std::unique_lock lock(stop_mutex);
    stop_cv.wait_for(lock, d, [&] { return stopping; });
  }

  // Injected faults come before schedules, and among them the oldest that fits the path. At most
  // one fault is taken for a request.
  std::optional<Fault> take_fault(const std::string& path) {
    std::lock_guard lock(mutex);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (!it->path.empty() && it->path != path) continue;
      // Copied before the entry may be erased. The copy shares the hold and the gathering with the
      // original, which is how several requests can meet at one fault.
      Fault f = it->fault;
      if (--it->times <= 0) faults.erase(it);
      return f;
    }
    if (auto it = schedules.find(path); it != schedules.end()) {
      // One number from 0 up to 1 is laid against the running sum of the shares. With shares 0.1
      // and 0.2, a draw below 0.1 takes the first fault, one below 0.3 the second, and the rest
      // none.
      const double x = std::uniform_real_distribution<double>(0, 1)(it->second.rng);
      double edge = 0;
      for (const auto& [share, fault] : it->second.schedule.table) {
        edge += share;
        if (x < edge) {
          ++drawn;
          return fault;
        }
      }
    }
    return std::nullopt;
  }

  // The clientMessageId of an agent.run request, or "".
  static std::string message_id_of(const Request& req) {
    // An empty id means that handle does not track the request, which goes for every other route
    // and for a malformed body.
    if (req.method != "POST" || req.path != "/xrpc/ai.corvane.agent.run") return {};
    const Json body = req.json();
    if (!body.is_object() || !body.contains("clientMessageId") || !body["clientMessageId"].is_string()) return {};
    return body["clientMessageId"].get<std::string>();
  }

  // Closes the TCP connection of `remote_port` without a reply.
  void drop_connection(int remote_port) {
    // The request tells only the client's port, so the connection is looked for among this
    // process's descriptors, leaving out the three standard streams.
    for (int fd = 3; fd < 4096; ++fd) {
      struct stat st {};
      if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
      sockaddr_storage local{}, peer{};
      socklen_t ll = sizeof local, pl = sizeof peer;
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
      if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
      // The server listens on an IPv4 address, so sockets of other families cannot be the one.
      if (local.ss_family != AF_INET || peer.ss_family != AF_INET) continue;
      const auto* l4 = reinterpret_cast<sockaddr_in*>(&local);
      const auto* p4 = reinterpret_cast<sockaddr_in*>(&peer);
      // The direction matters when the client runs in the same process: its end of the connection
      // has the two ports the other way round and must not be taken. shutdown ends the connection
      // but leaves the descriptor open for httplib, which still owns it and closes it.
      if (ntohs(l4->sin_port) == port && ntohs(p4->sin_port) == remote_port) {
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
    }
  }

  void handle(const httplib::Request& hreq, httplib::Response& hres) {
    Request req;
    req.method = hreq.method;
    req.path = hreq.path;
    req.target = hreq.target;
    const auto q = hreq.target.find('?');
    // Kept encoded, because query_pairs has to split it before decoding.
    if (q != std::string::npos) req.query = hreq.target.substr(q + 1);
    req.body = hreq.body;
    for (const auto& [k, v] : hreq.headers) req.headers.emplace_back(k, v);
    req.connection = hreq.remote_port;
    std::uint64_t arrival = 0;
    {
      // Logged before any hold or fault, so refused and dropped requests are in the log as well.
      // The number is given under the same lock, so arrival numbers follow the order of the log.
      std::lock_guard lock(mutex);
      log.push_back(req);
      flight.emplace_back(req.path, +1);
      arrival = ++arrivals;
    }
    // Declared before `done` and so destroyed after it: by the time the request is counted out,
    // its message id is free again.
    Flight counted{*this, req.path, arrival};
    {
      std::unique_lock lock(mutex);
      // stop() wakes stop_cv and not held_cv, so this loop looks at the stop flag itself, every 20
      // ms at the latest.
      while (is_held(req.path)) {
        {
          std::lock_guard stop_lock(stop_mutex);
          if (stopping) break;
        }
        held_cv.wait_for(lock, std::chrono::milliseconds(20));
      }
    }

    // A message id whose earlier call is still being handled is refused, as the service does.
    const std::string message_id = message_id_of(req);
    // Looking up the id and claiming it happen under one lock, so of two requests with the same id
    // just one gets through. The refusal returns before `done` exists and thus does not give back
    // the other request's claim.
    if (!message_id.empty()) {
      std::lock_guard lock(world_mutex);
      if (world.messages_in_progress[message_id] > 0) {
        Reply busy = Reply::error(409, "ClientMessageConflict", "This message is being sent.");
        busy.headers.emplace_back("Retry-After", "1");
        hres.status = busy.status;
        for (const auto& [k, v] : busy.headers) hres.set_header(k, v);
        hres.set_content(busy.body, busy.content_type);
        return;
      }
      ++world.messages_in_progress[message_id];
    }
    // Gives the claim back on every later way out. finish clears the id, so an early call and the
    // destructor lower the count once between them.
    struct Done {
      Impl* impl;
      std::string id;
      void finish() {
        if (id.empty()) return;
        std::lock_guard lock(impl->world_mutex);
        if (--impl->world.messages_in_progress[id] <= 0) impl->world.messages_in_progress.erase(id);
        id.clear();
      }
      ~Done() { finish(); }
    } done{this, message_id};

    Reply reply;
    std::optional<Fault> fault = take_fault(req.path);
    // Counted before the waits below, so a refusal that is still being delayed is already in
    // refusals_injected.
    if (fault && fault->reply && fault->reply->status == 401) {
      std::lock_guard lock(mutex);
      ++refusals;
    }
    // The delay, the gate and the gathering come one after the other, before the world is asked.
    // No world lock is held meanwhile, so other requests go on.
    if (fault && fault->delay.count() > 0) pause(fault->delay);
    if (fault && fault->hold) fault->hold->wait();
    if (fault && fault->gather) {
      // With a size of 3, the first two wait here until the third raises held to 3 and wakes them.
      auto& g = *fault->gather;
      std::unique_lock lock(g.mutex);
      ++g.held;
      g.cv.notify_all();
      g.cv.wait_for(lock, std::chrono::seconds(10), [&] { return g.held >= g.size; });
    }
    if (fault && fault->drop) {
      // Never reached the world: a retry arriving as the connection closes is not "being sent".
      done.finish();
      drop_connection(req.connection);
      return;
    }
    // A set reply skips the world altogether, so its handler does not run and the token is not
    // checked.
    if (fault && fault->reply) {
      reply = *fault->reply;
    } else {
      reply = answer(req);
    }
    // The answer has been made and its effects stay; only the reply is lost.
    if (fault && fault->drop_after_answer) {
      drop_connection(req.connection);
      return;
    }
    // From here the reply is fixed, and these waits change only when it goes out.
    if (fault && fault->hold_after_answer) pause(*fault->hold_after_answer);
    if (fault && fault->overtaken_within) wait_to_be_overtaken(arrival, *fault->overtaken_within);

    if (fault && fault->stream) {
      send_streamed(*fault->stream, hres);
      return;
    }
    hres.status = reply.status;
    for (const auto& [k, v] : reply.headers) hres.set_header(k, v);
    if (fault && fault->stall_body) {
      // httplib calls the provider after this function has returned, when reply is gone. The body
      // and the flag therefore live in shared pointers that the provider keeps.
      auto body = std::make_shared<std::string>(reply.body);
      const auto stall = *fault->stall_body;
      auto sent = std::make_shared<bool>(false);
      hres.set_content_provider(body->size(), reply.content_type,
                                [this, body, sent, stall](size_t, size_t, httplib::DataSink& sink) {
                                  // The first call sends half of the declared length. The second
                                  // waits and returns false, which makes httplib give up the
                                  // reply. A body under 2 bytes cannot be halved, so none of it is
                                  // sent.
                                  if (!*sent && body->size() >= 2) {
                                    *sent = true;
                                    sink.write(body->data(), body->size() / 2);
                                    return true;
                                  }
                                  pause(stall);
                                  return false;
                                });
      return;
    }
    hres.set_content(reply.body, reply.content_type);
  }

  // Sends the body in chunks of at most 64 KiB as the connection takes them, so a repeated text
  // can make a body far larger than memory would hold. The provider outlives this call and keeps
  // its own copy of the description and the cursor.
  void send_streamed(const Streamed& body, httplib::Response& hres) {
    static constexpr std::size_t kChunk = 64 * 1024;
    auto s = std::make_shared<Streamed>(body);
    auto cursor = std::make_shared<StreamCursor>();
    hres.status = s->status;
    // The declared length need not fit the parts. If 100 bytes are declared and the parts give 60,
    // the next chunk is empty, the provider returns false, and the client sees the body cut short.
    // If the parts give more, `left` ends the body at the declared length.
    if (s->declared) {
      hres.set_content_provider(static_cast<std::size_t>(*s->declared), "application/json",
                                [this, s, cursor](size_t, size_t left, httplib::DataSink& sink) {
                                  // The headers go out, but no byte of the body follows before the
                                  // wait is over and the reply is given up.
                                  if (s->hold) {
                                    pause(*s->hold);
                                    return false;
                                  }
                                  const std::string& chunk = cursor->next(*s, std::min(left, kChunk));
                                  return !chunk.empty() && sink.write(chunk.data(), chunk.size());
                                });
      return;
    }
    // Without a declared length the body goes out chunked, and sink.done() writes the closing
    // chunk that tells the client it is complete. A held body ends without one.
    hres.set_chunked_content_provider("application/json", [this, s, cursor](size_t, httplib::DataSink& sink) {
      if (s->hold) {
        pause(*s->hold);
        return false;
      }
      const std::string& chunk = cursor->next(*s, kChunk);
      if (chunk.empty()) {
        sink.done();
        return true;
      }
      return sink.write(chunk.data(), chunk.size());
    });
  }

  // Routes come first, so a handler added for a path wins over a picture there. Paths without a
  // route are tried as pictures and avatars before the 404.
  Reply answer(const Request& req) {
    std::lock_guard lock(world_mutex);
    auto it = routes.find({req.method, req.path});
    if (it == routes.end()) {
      // The world's own pictures first: the agents' "/avatar/…" ones among them.
      if (req.method == "GET") {
        if (auto p = world.pictures.find(req.path); p != world.pictures.end())
          return Reply::raw(200, p->second, "image/png");
      }
      // Draws an avatar for a did that one of the accounts has; 8 is the length of "/avatar/". The
      // agents' "/avatars/" paths do not begin with this prefix, since an "s" stands where it has
      // its last slash.
      if (req.method == "GET" && req.path.rfind("/avatar/", 0) == 0) {
        const std::string did = req.path.substr(8);
        for (const auto& [token, account] : world.accounts) {
          if (account.did == did) return Reply::raw(200, avatar_png(did), "image/png");
        }
        return Reply::error(404, "NotFound", "no such account");
      }
      if (req.method == "GET" && req.path.rfind("/avatars/", 0) == 0)
        return Reply::raw(200, std::string(reinterpret_cast<const char*>(kPng), sizeof kPng), "image/png");
      return Reply::error(404, "MethodNotImplemented", "no such method: " + req.path);
    }
    // Unknown methods were answered with a 404 above, even without a token. The handlers rely on
    // this check when they look up the account.
    if (req.path.rfind("/xrpc/", 0) == 0) {
      const auto auth = req.header("Authorization");
      if (!auth || auth->rfind("Bearer ", 0) != 0 || !world.accounts.count(auth->substr(7)))
        return Reply::error(401, "AuthRequired", "Sign in first.");
    }
    // A missing map key or a JSON value of the wrong type throws in a handler; the client then
    // gets a 500 with the message.
    try {
      return it->second(req, world);
    } catch (const std::exception& e) {
      return Reply::error(500, "InternalServerError", e.what());
    }
  }
};

Service::Service(World world, int port) : impl_(std::make_unique<Impl>()) {
  // Applies to the whole process. Writing to a connection that the client or drop_connection has
  // closed would otherwise end the program.
  std::signal(SIGPIPE, SIG_IGN);
  impl_->world = std::move(world);
  install_routes(impl_->routes);
  auto& svr = impl_->server;
  // A held, delayed or gathered request blocks its thread, and an idle kept-alive connection
  // occupies one too. The pool's size therefore limits how many can wait at once while others are
  // still served.
  svr.new_task_queue = [] { return new httplib::ThreadPool(48); };
  svr.set_keep_alive_max_count(1'000'000);
  svr.set_keep_alive_timeout(60);
  svr.set_tcp_nodelay(true);  // replies go out in several writes
  // Every GET and POST goes through handle. httplib's own routing is not used, so route can add
  // paths while the server runs.
  auto handler = [this](const httplib::Request& q, httplib::Response& s) { impl_->handle(q, s); };
  svr.Get(".*", handler);
  svr.Post(".*", handler);
  // Port 0 lets the system choose a free port, which url() then tells. Failure gives -1 on either
  // branch, so one check below covers both.
  if (port == 0) {
    impl_->port = svr.bind_to_any_port("127.0.0.1");
  } else {
    impl_->port = svr.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (impl_->port <= 0) {
    std::fprintf(stderr, "corvane-test-service: couldn't listen on 127.0.0.1:%d\n", port);
    std::exit(1);
  }
  svr.widen_backlog();
  // The constructor returns only when the server is running, so a caller can send requests, or
  // stop it, straight away.
  impl_->listener = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Service::~Service() {
  stop();
  // The server's threads use impl_, so the listener has to end before impl_ is destroyed. It may
  // already have been joined by wait().
  if (impl_->listener.joinable()) impl_->listener.join();
}

void Service::stop() {
  {
    // Set under the lock, so a pause that is just starting cannot miss it. Calling stop twice does
    // no harm, and the destructor does so after an earlier call. Waits at a Hold or a gathering do
    // not look at this flag and end by their own limits.
    std::lock_guard lock(impl_->stop_mutex);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  impl_->server.stop();
}

// Blocks until the listener ends, which takes a stop() from another thread.
void Service::wait() {
  if (impl_->listener.joinable()) impl_->listener.join();
}

int Service::port() const { return impl_->port; }
std::string Service::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

// Faults queue up: two for the same path are used one after the other, the first until its `times`
// are spent. An empty path fits the next request, whatever it is.
void Service::inject(const std::string& path, Fault fault, int times) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back(Impl::Pending{path, std::move(fault), times});
}

void Service::schedule_faults(const std::string& path, FaultSchedule schedule) {
  std::lock_guard lock(impl_->mutex);
  // Read before schedule is moved into the entry. A second schedule for a path replaces the first
  // and starts its draws from the seed again.
  const auto seed = schedule.seed;
  impl_->schedules[path] = Impl::Scheduled{std::move(schedule), std::mt19937_64(seed)};
}

// Counts only the 401 replies that faults gave, not those that answer gives for an unknown token.
std::size_t Service::refusals_injected() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->refusals;
}

std::size_t Service::scheduled_faults() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->drawn;
}

// Both counters keep their values, and requests that have already taken a fault still go through
// with it.
void Service::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
  impl_->schedules.clear();
}

void Service::route(const std::string& method, const std::string& path, Handler handler) {
  // answer reads the table under this lock, so adding a route waits for a handler that is running.
  // Calling this from a handler, or while holding lock_world(), would block for good. A route of
  // the same method and path is replaced.
  std::lock_guard lock(impl_->world_mutex);
  impl_->routes[{method, path}] = std::move(handler);
}

// Returns a copy, so the caller can read it while further requests are added.
std::vector<Request> Service::log() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

void Service::clear_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
  // Keep the requests still inside, so that their exits balance.
  std::map<std::string, int> inside;
  // A path with the steps +1, +1, -1 has one request inside and keeps a single +1. Without it, the
  // later -1 would take the count below 0.
  for (const auto& [path, step] : impl_->flight) inside[path] += step;
  impl_->flight.clear();
  for (const auto& [path, n] : inside)
    for (int i = 0; i < n; ++i) impl_->flight.emplace_back(path, +1);
}

// Stops requests that have not yet passed the loop in handle; those already beyond it go on. Held
// requests are logged and count as in flight.
void Service::hold(const std::string& prefix) {
  std::lock_guard lock(impl_->mutex);
  impl_->held_prefixes.push_back(prefix);
}

// Lifts every prefix, not just the last one.
void Service::release() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->held_prefixes.clear();
  }
  impl_->held_cv.notify_all();
}

// Replays the entries and exits in order: +1, +1, -1, +1 gives a peak of 2. Held and delayed
// requests count, since they are still inside handle.
int Service::peak_in_flight(const std::string& prefix) const {
  std::lock_guard lock(impl_->mutex);
  int now = 0, peak = 0;
  for (const auto& [path, step] : impl_->flight) {
    if (!Impl::begins(path, prefix)) continue;
    now += step;
    peak = std::max(peak, now);
  }
  return peak;
}

// The sum of the steps is the number inside now: +1, +1, -1, +1 gives 2.
int Service::in_flight(const std::string& prefix) const {
  std::lock_guard lock(impl_->mutex);
  int now = 0;
  for (const auto& [path, step] : impl_->flight)
    if (Impl::begins(path, prefix)) now += step;
  return now;
}

namespace {

api::Login login_at(const Service& svc, const char* did, const char* token, const char* handle) {
  api::Login login;
  login.url = svc.url();
  login.did = did;
  login.token = token;
  login.handle = handle;
  return login;
}

}  // namespace

// Returns "" for a recording that passes, otherwise the first thing found wrong. It accepts one
// layout only: a 44-byte header with the data chunk at byte 36, then the samples.
std::string check_wav(const std::string& wav, const Json& seconds) {
  // Reads a little-endian number. The casts keep bytes above 127 from being sign-extended, which
  // would spoil the higher bits.
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 3])) << 24;
  };
  auto u16 = [&](std::size_t at) { return u32(at) & 0xffff; };
  // Must come first, because the readers above do not check their offsets. 46 bytes are the header
  // and one sample.
  if (wav.size() < 46) return "shorter than a header and one sample";
  if (wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 8, "WAVEfmt ") != 0 || wav.compare(36, 4, "data") != 0)
    return "not a RIFF WAVE file with a format and a data chunk";
  // The number of samples, at two bytes each. An odd data size is refused on the next line, so
  // nothing is lost by the division.
  const std::uint32_t n = u32(40) / 2;
  if (u32(40) % 2 != 0 || wav.size() != 44 + 2 * static_cast<std::size_t>(n)) return "data size and length differ";
  // The RIFF size leaves out the first 8 bytes of the file. One second at 16000 Hz has 32000 bytes
  // of data, a file of 32044 and a RIFF size of 32036.
  if (u32(4) != 36 + 2 * n) return "RIFF size is not 36 + data size";
  if (u32(16) != 16 || u16(20) != 1 || u16(22) != 1 || u16(34) != 16) return "not 16-bit mono PCM";
  const std::uint32_t rate = u32(24);
  if (rate == 0 || rate > 16000) return "rate out of range";
  if (u32(28) != rate * 2 || u16(32) != 2) return "byte rate or block align wrong";
  // The rate is at most 16000 here, so the product is at most 3840000 and fits 32 bits.
  if (n > rate * 240) return "longer than 240 seconds";
  // Rounds up: at 16000 Hz, 16000 samples are 1 second and 16001 are 2. Only a non-negative whole
  // number passes, so 2.0 and a missing value are refused.
  if (!seconds.is_number_unsigned() || seconds.get<std::uint64_t>() != (n + rate - 1) / rate)
    return "seconds is not the length rounded up";
  return "";
}

api::Login login_for(const Service& svc) { return login_at(svc, kDid, kToken, kHandle); }

// World::sample has both accounts, so with that world the two sign-ins work side by side.
api::Login second_login_for(const Service& svc) { return login_at(svc, kDid2, kToken2, kHandle2); }

// One plain colour whose hue comes from a hash of the did. Within a run the same did gives the
// same picture, while different ones usually differ, which lets avatars be told apart.
std::string avatar_png(const std::string& did) {
  const std::size_t h = std::hash<std::string>{}(did);
  QImage image(48, 48, QImage::Format_RGB32);
  image.fill(QColor::fromHsv(static_cast<int>(h % 360), 160, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// rgb is read as 0xRRGGBB. `size` is a lower bound for the file: a picture that is already longer
// is returned unchanged.
std::string picture(int width, int height, const char* format, std::uint32_t rgb, std::size_t size) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor::fromRgb(rgb));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.write(image);
  std::string out(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  // Decoders stop at the picture's end, so what follows only makes the file the size asked for.
  if (out.size() < size) out.resize(size, '\0');
  return out;
}

// Names the full-size avatar, while add_picture_posts stores a picture only under
// picture_thumbnail_path. A client has to turn one address into the other to get it. `base` must
// end in a slash.
std::string picture_avatar_url(const std::string& base, int n) {
  return base + "img/avatar/plain/did:plc:u" + std::to_string(n) + "/a@jpeg";
}

std::string picture_thumbnail_path(int n) { return "/img/avatar_thumbnail/plain/did:plc:u" + std::to_string(n) + "/a@jpeg"; }

void add_long_thread(World& w, const std::string& rkey, std::size_t items) {
  Thread t;
  t.agent = "scout";
  t.rkey = rkey;
  t.name = "A long thread";
  t.excerpt = "A long thread";
  for (std::size_t i = 0; i < items; ++i) {
    const std::string n = std::to_string(i);
    // Even items are questions and odd ones replies, so a thread of 5 items ends with a question.
    if (i % 2 == 0) {
      t.items.push_back(Json{{"kind", "you"}, {"text", "Question " + n + ": can you look at the build output again?"},
                             {"clientMessageId", "long-" + n}});
      continue;
    }
    std::string text = "Reply " + n + ". I read the **log** and the `CMakeLists.txt`:\n\n"
                       "- the first error is in `main.cpp`\n- the second one follows from it\n\n";
    // The remainders mix the content in a fixed pattern: code blocks in replies 1, 5, 9, tables in
    // 3, 13, 23, and calls in 3, 9, 15. The same number of items thus gives the same thread each
    // time.
    if (i % 4 == 1) text += "```cpp\nint main() {\n  return run(" + n + ");\n}\n```\n\n";
    if (i % 10 == 3) text += "| File | Errors |\n|---|---|\n| main.cpp | 2 |\n| run.cpp | 0 |\n\n";
    text += "Shall I fix both and run the tests once more?";
    Json calls = Json::array();
    if (i % 3 == 0) {
      calls.push_back(Json{{"what", "Read build.log"}, {"call", "cat build.log"}, {"where", "shell"}, {"status", "done"},
                           {"output", "main.cpp:12: error: expected ';'"}});
      calls.push_back(Json{{"what", "Edit main.cpp"}, {"call", "apply_patch"}, {"where", "files"}, {"status", "done"}});
    }
    // Counted before calls is moved into the item.
    const std::size_t steps = calls.size();
    t.items.push_back(Json{{"kind", "reply"}, {"text", text}, {"steps", steps}, {"calls", std::move(calls)}});
  }
  w.threads.push_back(std::move(t));
}

void add_long_lists(World& w, std::size_t posts, std::size_t requests) {
  // Zero leaves the world's own posts in place. Otherwise they are replaced, and the page grows to
  // the full number, so the feed comes in one reply without a cursor.
  if (posts > 0) {
    w.posts.clear();
    w.feed_page = posts;
  }
  for (std::size_t i = 0; i < posts; ++i) {
    const std::string id = std::to_string(i);
    const std::string uri = "at://did:plc:h" + id + "/app.bsky.feed.post/" + id;
    w.posts.push_back(Json{{"uri", uri}, {"cid", "c" + id}, {"root", {{"uri", uri}, {"cid", "c" + id}}},
                           {"author", {{"handle", "u" + id + ".bsky.social"}, {"name", "User " + id}}},
                           {"text", "A walk along the river this morning: the first blossoms, a heron, and far too "
                                    "many joggers for a Sunday. Post " + id},
                           {"time", "1h"}, {"likes", 1250}, {"reposts", 12}, {"replies", 3}});
  }
  // Replaces the first agent's requests in the same way, so that agent must exist. No run belongs
  // to the new ones, so answering one just removes it.
  if (requests > 0) w.agents[0].approvals.clear();
  for (std::size_t i = 0; i < requests; ++i) {
    const std::string id = std::to_string(i);
    w.agents[0].approvals.push_back(Json{{"uri", "at://did:plc:standin/approval/h" + id}, {"thread", "t1"},
                                         {"question", "Run the migration on the staging database? (" + id + ")"},
                                         {"sub", "bash"}, {"details", "psql -h staging -f migrations/" + id + ".sql"}});
  }
}

// Numbers the posts from first to first + count - 1 and uses the number in every uri and path.
// Calls with ranges that do not overlap can therefore add to the same world.
void add_picture_posts(World& w, const std::string& base, int first, int count, int width, int height) {
  for (int n = first; n < first + count; ++n) {
    const std::string id = std::to_string(n);
    const std::string uri = "at://did:plc:u" + id + "/app.bsky.feed.post/" + id;
    const std::string picture_path = "/img/feed_thumbnail/plain/did:plc:u" + id + "/p@jpeg";
    // Neighbouring posts are 47 degrees of hue apart, and a post's picture is opposite its avatar:
    // post 1 has 47 and 227. A picture shown in the wrong place can thus be noticed.
    auto colour = [](int hue) { return static_cast<std::uint32_t>(QColor::fromHsv(hue % 360, 150, 220).rgb() & 0xffffff); };
    w.pictures[picture_thumbnail_path(n)] = picture(48, 48, "PNG", colour(n * 47));
    w.pictures[picture_path] = picture(width, height, "JPEG", colour(n * 47 + 180));
    w.posts.push_back(Json{{"uri", uri}, {"cid", "c" + id}, {"root", {{"uri", uri}, {"cid", "c" + id}}},
                           {"author", {{"handle", "u" + id + ".bsky.social"}, {"name", "User " + id}, {"avatar", picture_avatar_url(base, n)}}},
                           {"text", "Picture post " + id}, {"time", "1h"},
                           {"images", Json::array({Json{{"thumb", base + picture_path.substr(1)}}})}});
  }
}

// Replaces the posts and notices with a small set that covers different ways a post or notice can
// look, with parts present, empty or missing. The pictures are added to those the world already
// has.
void add_bluesky_showcase(World& w, const std::string& base) {
  w.posts.clear();
  w.notices.clear();
  // Stores the picture under its path and returns the address to reach it. substr(1) drops the
  // leading slash, because base ends in one.
  auto served = [&](const std::string& path, int width, int height, std::uint32_t rgb) {
    w.pictures[path] = picture(width, height, "JPEG", rgb);
    return base + path.substr(1);
  };
  // The root differs from the post's own uri, unlike in the other builders, so code that mixes up
  // the two shows here.
  auto post = [](const std::string& id, Json author, const std::string& text) {
    const std::string uri = "at://did:plc:s" + id + "/app.bsky.feed.post/" + id;
    return Json{{"uri", uri}, {"cid", "c" + id}, {"root", {{"uri", uri + "-root"}, {"cid", "c" + id + "-root"}}},
                {"author", std::move(author)}, {"text", text}, {"time", id + "h"}};
  };
  const Json ada{{"handle", "ada.bsky.social"}, {"name", "Ada Lovelace"},
                 {"avatar", served("/img/avatar_thumbnail/plain/did:plc:s1/a@jpeg", 48, 48, 0xd04a6a)}};
  const Json grace{{"handle", "grace.example.com"}, {"name", "Grace"}};
  // An empty name leaves the handle, which begins with a multibyte letter, as the only text for
  // the author.
  const Json nameless{{"handle", "émile.bsky.social"}, {"name", ""}};

  Json p1 = post("1", ada, "Spring is here. The first blossoms on the old cherry tree by the river.");
  p1["url"] = "https://bsky.app/profile/ada.bsky.social/post/1";
  p1["context"] = "Reposted by Grace";
  p1["replies"] = 3;
  p1["reposts"] = 1250;
  p1["likes"] = 1750;
  // The form that bluesky.act writes for a like, so "unlike" with this value finds the post.
  p1["liked"] = p1["uri"].get<std::string>() + "/like";
  p1["images"] = Json::array({Json{{"thumb", served("/img/feed_thumbnail/plain/did:plc:s1/p0@jpeg", 1200, 800, 0xe08fb0)}}});
  p1["external"] = Json{{"url", "https://blossoms.example/spring"}, {"title", "Where to see the blossoms this year"},
                        {"host", "blossoms.example"},
                        {"thumb", served("/img/feed_thumbnail/plain/did:plc:s1/e@jpeg", 200, 200, 0x5a9a5a)}};
  w.posts.push_back(std::move(p1));

  Json p2 = post("2", grace, "Five from today’s walk.");
  p2["replyTo"] = "Replying to @ada.bsky.social";
  // The counts across these posts lie on both sides of a thousand and of a million, up to 1234567.
  p2["replies"] = 1050;
  p2["reposts"] = 10500;
  p2["likes"] = 999;
  p2["reposted"] = p2["uri"].get<std::string>() + "/repost";
  Json five = Json::array();
  // The five hues from 0 to 240 differ, so a missing or misplaced picture can be seen.
  for (int k = 0; k < 5; ++k) {
    const std::uint32_t rgb = QColor::fromHsv(k * 60, 140, 210).rgb() & 0xffffff;
    five.push_back(Json{{"thumb", served("/img/feed_thumbnail/plain/did:plc:s2/p" + std::to_string(k) + "@jpeg", 600, 600, rgb)}});
  }
  p2["images"] = std::move(five);
  p2["quote"] = Json{{"name", "Ada Lovelace"}, {"handle", "ada.bsky.social"}, {"text", "Spring is here."},
                     {"url", "https://bsky.app/profile/ada.bsky.social/post/1"}};
  w.posts.push_back(std::move(p2));

  // No text, and no replies or reposts at all, so a reader has to cope with the missing keys.
  Json p3 = post("3", nameless, "");
  p3["likes"] = 1234567;
  p3["external"] = Json{{"url", "https://news.example/a-very-long-article-name"},
                        {"title", "A link card without a thumbnail, whose title is far too long to fit on one line"},
                        {"host", "news.example"}};
  p3["quote"] = Json{{"name", "Grace"}, {"handle", "grace.example.com"}, {"text", "A quote without a url."}};
  w.posts.push_back(std::move(p3));

  auto notice = [](const std::string& reason, Json author, const std::string& words, bool read) {
    return Json{{"reason", reason}, {"author", std::move(author)}, {"words", words}, {"time", "5m"}, {"read", read}};
  };
  // Adds the post that a mention, reply or quote brings with it. The other notices have no "post"
  // member.
  auto with_post = [](Json n, const std::string& id, const std::string& text) {
    const std::string uri = "at://did:plc:me/app.bsky.feed.post/n" + id;
    n["post"] = Json{{"uri", uri}, {"cid", "cn" + id}, {"root", {{"uri", uri + "-root"}, {"cid", "cn" + id + "-root"}}},
                     {"text", text}};
    return n;
  };
  Json like = notice("like", ada, "liked your post", false);
  // A like brings the text and address of the post it is about, but not a post object.
  like["subject"] = "Spring is here.";
  like["url"] = "https://bsky.app/profile/me/post/n0";
  w.notices.push_back(std::move(like));
  w.notices.push_back(notice("repost", grace, "reposted your post", true));
  w.notices.push_back(notice("follow", nameless, "followed you", false));
  w.notices.push_back(with_post(notice("mention", grace, "mentioned you", false), "1", "@me have you seen this?"));
  w.notices.push_back(with_post(notice("reply", ada, "replied to you", true), "2", "Lovely, thank you!"));
  w.notices.push_back(with_post(notice("quote", grace, "quoted your post", false), "3", ""));
  w.notices.push_back(notice("starterpack-joined", ada, "joined from your starter pack", true));
}

// Goes together with world_unlocked: keep this lock for as long as the reference is used. Requests
// wait in answer until it is let go, so it must not be held while waiting for one.
std::unique_lock<std::mutex> Service::lock_world() { return std::unique_lock(impl_->world_mutex); }
World& Service::world_unlocked() { return impl_->world; }

}  // namespace service
