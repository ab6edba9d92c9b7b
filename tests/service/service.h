// A stand-in of the Corvane service for tests: a small HTTP server on 127.0.0.1 that speaks the
// service's protocol from an in-memory `World`, records every request, and injects faults.
//
//   service::Service svc;                       // starts on a free port with World::sample()
//   api::Client client(service::login_for(svc));
//   svc.inject("/xrpc/ai.corvane.agent.run", service::Fault::status(503, "Busy", "later"));
//   auto log = svc.log();                       // method, path, raw query, body, headers, connection
//
// Extending it: add data to `World` (plain fields, JSON where the service sends records) and a
// handler with `Service::route` (or in `install_routes` in service.cpp for the standard world).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/records_login.h"

namespace service {

using Json = nlohmann::ordered_json;

inline constexpr const char* kToken = "stand-in-token-1";
inline constexpr const char* kDid = "did:plc:standin";
inline constexpr const char* kHandle = "tester.corvane.test";
// The second account of the sample world.
inline constexpr const char* kToken2 = "stand-in-token-2";
inline constexpr const char* kDid2 = "did:plc:standin2";
inline constexpr const char* kHandle2 = "second.corvane.test";

// One request as it reached the stand-in.
struct Request {
  std::string method;
  std::string path;    // decoded
  std::string target;  // the path and query exactly as sent
  std::string query;  // raw, without the "?"
  std::string body;   // raw
  std::vector<std::pair<std::string, std::string>> headers;
  int connection = -1;  // the client's port: equal for requests on one TCP connection

  // The first header of that name (case-insensitive), or none.
  std::optional<std::string> header(const std::string& name) const;
  // The query's pairs, form-decoded, in order.
  std::vector<std::pair<std::string, std::string>> query_pairs() const;
  std::string param(const std::string& name) const;  // first query value of that name, or ""
  Json json() const;  // the body as JSON (null when it is not JSON)
};

struct Reply {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;

  static Reply json(const Json& value, int status = 200);
  // The service's error body {"error": code, "message": message}.
  static Reply error(int status, const std::string& code, const std::string& message);
  static Reply raw(int status, std::string body, std::string content_type = "text/html");
};

struct Gathering;

// A gate that holds the replies of a Fault::held until the test opens it (or 30 s pass).
class Hold {
 public:
  void release();
  // Blocks until released or 30 s pass.
  void wait();
  // How many requests wait at the gate now.
  int waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  int waiting_ = 0;
};

// A reply body made while it is sent, never held whole: each part's text, `times` times over,
// in order (kForever: without end).
struct Streamed {
  static constexpr std::uint64_t kForever = ~std::uint64_t{0};
  struct Part {
    std::string text;
    std::uint64_t times = 1;
  };
  std::vector<Part> parts;
  int status = 200;
  // The Content-Length sent, whatever the parts add up to (the connection closes when they end
  // first); none: the body is sent chunked.
  std::optional<std::uint64_t> declared;
  // Send the status and headers, then nothing for this long, then close.
  std::optional<std::chrono::milliseconds> hold;
};

// What to do to one matching request instead of (or before) answering it normally.
struct Fault {
  std::chrono::milliseconds delay{0};  // wait this long before anything else
  std::optional<Reply> reply;          // answer with this instead of the world's answer
  bool drop = false;                   // close the connection without any reply
  // Send the status, the headers and half of the body, then stall this long and close.
  std::optional<std::chrono::milliseconds> stall_body;
  // Hold each reply until this many requests of the same injection are held (at most 10 s), so a
  // burst of calls is really concurrent however slowly the caller's threads start.
  std::shared_ptr<Gathering> gather;
  // Answer with this body instead of the world's answer.
  std::optional<Streamed> stream;
  // Hold the reply until this gate opens.
  std::shared_ptr<Hold> hold;
  // Let the world answer (a message is taken), then close without a reply, or send nothing for
  // this long first: the caller cannot tell whether its request got through.
  bool drop_after_answer = false;
  std::optional<std::chrono::milliseconds> hold_after_answer;
  // Let the world answer, then hold the reply until a request that came later has been answered
  // (or this long passes): replies reach the caller out of order.
  std::optional<std::chrono::milliseconds> overtaken_within;

  static Fault status(int status, const std::string& code, const std::string& message,
                      std::optional<std::string> retry_after = std::nullopt);
  static Fault with_reply(Reply reply);
  static Fault wait(std::chrono::milliseconds delay);  // then the normal answer
  static Fault dropped();
  static Fault stalled(std::chrono::milliseconds stall);
  static Fault gathered(int requests);
  static Fault streamed(Streamed body);
  static Fault held(std::shared_ptr<Hold> gate);
  static Fault answered_then_dropped();
  static Fault answered_then_held(std::chrono::milliseconds hold);
  static Fault answered_then_overtaken(std::chrono::milliseconds at_most);
};

// Faults drawn for each request of a path from a seeded generator: each entry's fault with its
// share of the requests (the shares add up to at most 1; the rest are answered normally).
struct FaultSchedule {
  std::uint64_t seed = 1;
  std::vector<std::pair<double, Fault>> table;
};

// A scripted run: each agent.getRun poll reveals the next stage.
struct RunStage {
  std::vector<Json> events;
  std::optional<std::string> partial;
  std::string status = "running";
  bool await_approval = false;  // the run waits here until its approval is answered
};

struct Run {
  std::string id;
  std::string agent;
  std::string thread;
  std::vector<RunStage> stages;
  std::size_t shown = 0;  // stages revealed so far
  std::vector<Json> events;
  std::optional<std::string> partial;
  std::string status = "running";
  std::string reply;        // the reply item added to the thread when the run is done
  std::string approval;     // uri of the approval the run waits for, when it does
  bool finished = false;
};

struct Agent {
  std::string name;
  std::string label;
  std::string handle;
  std::string approval = "ask";
  std::string state = "quiet";
  std::optional<std::string> avatar;  // path under the base URL
  // The agents panel's row: its second line and its time.
  std::string line = "Ready";
  std::optional<std::string> when;
  Json model;                         // the current PickerModel
  std::vector<Json> blocks;           // MemoryBlock objects
  std::vector<Json> routines;         // Routine objects
  std::vector<Json> approvals;        // Approval objects
  // The home page of this agent; none: the world's greeting and ideas.
  std::optional<std::string> greeting;
  std::optional<std::vector<Json>> ideas;
};

struct Thread {
  std::string agent;
  std::string rkey;
  std::string name;
  std::string excerpt;
  std::optional<std::string> when = "Today";  // the group label sent, when one is
  std::optional<std::string> state = "quiet";                 // the activity sent, when one is
  std::vector<Json> items;  // Turn objects
  std::string run;          // the run in progress, or ""
  std::optional<Json> waiting;
  std::vector<Json> kiv_jobs;
};

// A device sign-in attempt.
struct LoginAttempt {
  std::string login;
  std::string secret;
  std::string code;
  // "pending", "denied", "done" or "expired"; a pending attempt turns into the world's
  // `login_result` after `pending_polls` polls.
  std::string state = "pending";
  int pending_polls = 1;
  std::string denied_message;
};

struct World {
  // Accounts by bearer token.
  struct Account {
    std::string did;
    std::string handle;
  };
  std::map<std::string, Account> accounts;

  std::vector<Agent> agents;
  std::vector<Thread> threads;
  std::map<std::string, Run> runs;
  std::map<std::string, std::string> sent_messages;  // clientMessageId -> run id
  std::vector<LoginAttempt> logins;
  int login_pending_polls = 1;        // given to each new attempt
  std::string login_result = "done";  // what a pending attempt turns into: "done", "denied", "expired"
  std::string login_denied_message = "You said no.";
  std::string login_token = kToken;  // token handed out by a finished sign-in
  Json login_expires_in = 600;       // the start's "expiresIn"; null leaves it out
  // Where the start's page lies: the stand-in itself when empty, else this base (another host).
  std::string login_page_base;
  std::optional<Json> update;  // the "update" of the update check, when one is on offer
  Json picker_groups = Json::array();
  std::string greeting = "Good morning";
  std::vector<Json> ideas;
  bool messenger_on = true;
  // voice.transcribe: each recording that passed the checks (padded Base64 of a mono 16-bit PCM
  // WAV, "mimeType" "audio/wav", "seconds" its length rounded up) is kept; the reply's "text" is
  // `transcript`, or no "text" at all when `transcript_missing`. A malformed recording gets a 400.
  std::string transcript = "Remind me to water the plants";
  bool transcript_missing = false;
  std::vector<std::string> recordings;
  std::vector<Json> posts;    // Bluesky Post objects, newest first
  std::vector<Json> notices;  // Bluesky Notice objects
  std::optional<std::string> bluesky_reconnect;
  std::optional<std::string> feed_error;  // carried as "error" by every feed page
  std::size_t feed_page = 10;
  std::uint64_t next_id = 1;
  bool runs_end_at_first_poll = false;     // a scripted run ends at its first poll
  std::size_t duplicates_answered = 0;     // agent.run calls answered "duplicate"
  std::map<std::string, int> messages_in_progress;  // clientMessageId -> agent.run calls handling it

  // The clientMessageIds of a thread's "you" items written by this user, in item order.
  std::vector<std::string> you_ids(const std::string& agent, const std::string& rkey) const;
  // Pictures served by GET at their path (a CDN's, when tests point the pictures there).
  std::map<std::string, std::string> pictures;

  static World sample();
  // The sample world whose first agent has `threads` threads ("Thread 1", …, rkeys "m1", …) under
  // the group labels "Today" and "Earlier", in a run of ten each.
  static World many_threads(std::size_t threads);
  // An update offer with the page `url`.
  static Json update_offer(const std::string& url);

  // The token no longer signs anything in: every call with it is refused from now on.
  void revoke(const std::string& token) { accounts.erase(token); }
  // A fresh token of `account`, which the next finished device sign-in hands out.
  std::string issue_token(const Account& account);
  Agent* agent(const std::string& name);
  Thread* thread(const std::string& agent, const std::string& rkey);
  std::string fresh_id(const std::string& prefix);
  // The standard run for a prompt: a tool call and its result, a growing partial reply, done.
  // A prompt containing "approval" waits for an approval; one containing "fail" fails.
  Run scripted_run(const std::string& agent, const std::string& thread, const std::string& prompt);
};

using Handler = std::function<Reply(const Request&, World&)>;

class Service {
 public:
  // Starts listening on 127.0.0.1 at `port` (0: any free port). Ends the program when it
  // cannot listen.
  explicit Service(World world = World::sample(), int port = 0);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  int port() const;
  std::string url() const;  // "http://127.0.0.1:<port>"

  // Applies `fault` to the next `times` requests whose path is `path` ("" matches every path).
  void inject(const std::string& path, Fault fault, int times = 1);
  void clear_faults();
  // Draws a fault from `schedule` for every request of `path` from now on (replacing an earlier
  // schedule of that path); injected faults go first.
  void schedule_faults(const std::string& path, FaultSchedule schedule);
  // Faults drawn so far by the schedules.
  std::size_t scheduled_faults() const;
  // Injected or drawn faults applied so far whose reply is a 401.
  std::size_t refusals_injected() const;

  // Adds or replaces the handler of one method and path ("GET", "/xrpc/ai.corvane.x.y").
  // XRPC paths are checked for the bearer token before the handler runs.
  void route(const std::string& method, const std::string& path, Handler handler);

  std::vector<Request> log() const;
  void clear_log();

  // Requests whose path begins with `prefix` wait, once they have been logged, until release()
  // (or the stand-in stops); any number of prefixes may be held.
  void hold(const std::string& prefix);
  void release();
  // The most requests with a path beginning with `prefix` that were in the stand-in at once
  // (logged and not yet answered), since the start or clear_log().
  int peak_in_flight(const std::string& prefix) const;
  // Requests with a path beginning with `prefix` in the stand-in now (held ones included).
  int in_flight(const std::string& prefix) const;

  // Runs `f` on the world under its lock.
  template <class F>
  auto with_world(F&& f) {
    auto lock = lock_world();
    return f(world_unlocked());
  }

  // Blocks until stop() is called from another thread or a signal handler (for the executable).
  void wait();
  void stop();

 private:
  struct Impl;
  std::unique_lock<std::mutex> lock_world();
  World& world_unlocked();
  std::unique_ptr<Impl> impl_;
};

// What is wrong with a recording sent to voice.transcribe ("" when nothing): a mono 16-bit PCM
// WAV of at most 16 kHz and 240 s whose sizes agree with its length, and `seconds` (a JSON number)
// that length in whole seconds rounded up.
std::string check_wav(const std::string& wav, const Json& seconds);

// The sign-in of the sample world's account on `svc`.
api::Login login_for(const Service& svc);
// The sign-in of the sample world's second account on `svc`.
api::Login second_login_for(const Service& svc);

// The picture "/avatar/{did}" answers for an account: a square in a colour of the account's own.
std::string avatar_png(const std::string& did);

// Appends `count` posts numbered from `first`, each by an author of its own whose avatar (a 48 × 48
// PNG, at its thumbnail path; the full-size path serves none) and one `width` × `height` JPEG
// picture are served under `base` ("http://127.0.0.1:port/" of the stand-in), in colours of their own.
void add_picture_posts(World& world, const std::string& base, int first, int count, int width = 800, int height = 600);

// Replaces the feed with `count` text posts in one page, each by an author of its own without an
// avatar, and scout's waiting requests with `requests` of its own (none: scout's are left as they are).
void add_long_lists(World& world, std::size_t posts, std::size_t requests);

// Adds thread `rkey` of agent "scout" with `items` items: messages and replies in turn, the replies
// with markdown (lists, code blocks, tables) and, every third one, steps with output.
void add_long_thread(World& world, const std::string& rkey, std::size_t items);
// The avatar URL of the author of post `n` as add_picture_posts names it; its thumbnail's path.
std::string picture_avatar_url(const std::string& base, int n);
std::string picture_thumbnail_path(int n);
// Replaces the feed with posts and notices of every kind a card or row draws: context, reply line,
// one and five pictures, link cards and quotes with and without thumbnail or url, a liked and a
// reposted post, a nameless author, empty text; notices of every reason, read and unread, with and
// without a post. Pictures are served under `base`, as add_picture_posts does.
void add_bluesky_showcase(World& world, const std::string& base);

// Picture fixtures: `width` × `height` in `rgb`, encoded in `format` ("PNG", "JPEG", "WEBP",
// "GIF", "BMP"); a PNG is padded after its end to `size` bytes when that is larger.
std::string picture(int width, int height, const char* format = "PNG", std::uint32_t rgb = 0x3366cc,
                    std::size_t size = 0);

}  // namespace service
