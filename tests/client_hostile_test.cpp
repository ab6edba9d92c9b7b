// Hostile replies from the stand-in: bodies nested without end, too large, endless or not UTF-8.
// Each must end in a clear error, in valid UTF-8, with the process's memory bounded.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "api/client.h"
#include "api/methods.h"
#include "api/utf8.h"
#include "service/service.h"
#include "support/resident.h"

namespace {

using namespace std::chrono_literals;
using service::Fault;
using service::Streamed;

using test_support::reset_peak;
using test_support::status_kib;

Streamed of(std::vector<Streamed::Part> parts) {
  Streamed s;
  s.parts = std::move(parts);
  return s;
}

// Deep values with a key after the deepest point at every level, so that a reader which copies
// an object's members when it grows would copy the whole depth.
Streamed deep_arrays(std::uint64_t levels) {
  return of({{R"({"a":)", 1}, {"[", levels}, {"]", levels}, {R"(,"b":1})", 1}});
}
Streamed deep_objects(std::uint64_t levels) {
  return of({{R"({"a":)", levels}, {"1", 1}, {R"(,"b":1})", levels}});
}
Streamed deep_items(std::uint64_t levels) {
  return of({{R"({"items":)", 1}, {"[", levels}, {"]", levels}, {R"(,"kivJobs":[]})", 1}});
}
// `[0,0,…,0]` of about `bytes` bytes.
Streamed zeros(std::uint64_t bytes, std::optional<std::uint64_t> declared = std::nullopt) {
  Streamed s = of({{"[", 1}, {"0,", bytes / 2}, {"0]", 1}});
  s.declared = declared;
  return s;
}

constexpr std::uint64_t kMB = 1'000'000;
const char* const kTooDeep = "couldn't read Corvane's reply: it is nested more than 512 levels deep";
const char* const kTooLarge = "couldn't read Corvane's reply: it is too large (more than 32 MiB)";

using CallFn = std::function<std::optional<api::ClientError>(service::Service&)>;

template <class T>
std::optional<api::ClientError> error_of(api::Call<T> call) {
  if (call) return std::nullopt;
  return std::move(call).error();
}

const CallFn kGet = [](service::Service& svc) {
  api::Client client(service::login_for(svc));
  return error_of(api::get_json(client, "ai.corvane.home.get"));
};
const CallFn kItems = [](service::Service& svc) {
  api::Client client(service::login_for(svc));
  return error_of(api::thread_items(client, "scout", "3kfirst"));
};
const CallFn kPoll = [](service::Service& svc) {
  return error_of(api::poll_login(svc.url(), api::LoginStart{"l", "s", "c", svc.url() + "/x", {}}));
};
const CallFn kUpdate = [](service::Service& svc) { return error_of(api::check_update(svc.url())); };
const CallFn kStart = [](service::Service& svc) { return error_of(api::start_login(svc.url())); };
const CallFn kPicture = [](service::Service& svc) {
  api::HttpAgent agent;
  return error_of(api::download(agent, svc.url(), "/avatars/scout.png"));
};

TEST(HostileReplies, EndInAClearErrorWithMemoryBounded) {
  struct Row {
    const char* name;
    const char* path;
    const CallFn& call;
    Streamed body;
    std::string error;  // the whole text, or the start of it when it ends in "…"
  };
  const Row rows[] = {
      {"arrays 1,000 deep", "/xrpc/ai.corvane.home.get", kGet, deep_arrays(1'000), kTooDeep},
      {"arrays 100,000 deep", "/xrpc/ai.corvane.home.get", kGet, deep_arrays(100'000), kTooDeep},
      {"arrays 1,000,000 deep", "/xrpc/ai.corvane.home.get", kGet, deep_arrays(1'000'000), kTooDeep},
      {"objects 1,000 deep", "/xrpc/ai.corvane.home.get", kGet, deep_objects(1'000), kTooDeep},
      {"objects 100,000 deep", "/xrpc/ai.corvane.home.get", kGet, deep_objects(100'000), kTooDeep},
      {"objects 1,000,000 deep", "/xrpc/ai.corvane.home.get", kGet, deep_objects(1'000'000), kTooDeep},
      {"thread items 100,000 deep", "/xrpc/ai.corvane.thread.getItems", kItems, deep_items(100'000), kTooDeep},
      {"sign-in poll 100,000 deep", "/oauth/login/poll", kPoll, deep_objects(100'000), kTooDeep},
      {"update check 100,000 deep", "/desktop/release.json", kUpdate, deep_arrays(100'000), kTooDeep},
      {"sign-in start 100,000 deep", "/oauth/login/start", kStart, deep_objects(100'000),
       "Failed to read JSON: recursion limit exceeded at line 1 column …"},
      {"100 MB body", "/xrpc/ai.corvane.home.get", kGet, zeros(100 * kMB), kTooLarge},
      {"100 MB body, declared", "/xrpc/ai.corvane.home.get", kGet, zeros(100 * kMB, 100 * kMB), kTooLarge},
      {"2 GB declared and sent", "/xrpc/ai.corvane.home.get", kGet, zeros(2000 * kMB, 2000 * kMB), kTooLarge},
      {"2 GB declared and held", "/xrpc/ai.corvane.home.get", kGet,
       [] {
         Streamed s = zeros(2000 * kMB, 2000 * kMB);
         s.hold = 10s;
         return s;
       }(),
       kTooLarge},
      {"endless body", "/xrpc/ai.corvane.home.get", kGet, of({{"[", 1}, {"0,", Streamed::kForever}}),
       kTooLarge},
      {"endless picture", "/avatars/scout.png", kPicture, of({{"\x89PNG", 1}, {"IDAT", Streamed::kForever}}),
       kTooLarge},
      {"endless body of the sign-in poll", "/oauth/login/poll", kPoll, zeros(100 * kMB), kTooLarge},
      {"invalid UTF-8 in a string", "/xrpc/ai.corvane.home.get", kGet, of({{"{\"a\":\"caf\xC3 \"}", 1}}),
       "Failed to read JSON: parse error at line 1, column 11: syntax error while parsing value - invalid "
       "string: ill-formed UTF-8 byte; last read: '\"caf\xEF\xBF\xBD '"},
      {"invalid UTF-8 in a key", "/xrpc/ai.corvane.home.get", kGet, of({{"{\"k\xFF\":1}", 1}}),
       "Failed to read JSON: parse error at line 1, column 4: syntax error while parsing object key - invalid "
       "string: ill-formed UTF-8 byte; last read: '\"k\xEF\xBF\xBD'; expected string literal"},
  };
  service::Service svc;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    svc.inject(row.path, Fault::streamed(row.body));
    reset_peak();
    const long before = status_kib("VmRSS");
    auto error = row.call(svc);
    const long peak = status_kib("VmHWM");
    svc.clear_faults();
    ASSERT_TRUE(error.has_value());
    const std::string text = error->full_text();
    EXPECT_TRUE(api::is_valid_utf8(text)) << text;
    if (row.error.size() >= 3 && row.error.compare(row.error.size() - 3, 3, "\xE2\x80\xA6") == 0) {
      const std::string start = row.error.substr(0, row.error.size() - 3);
      EXPECT_EQ(text.substr(0, start.size()), start);
    } else {
      EXPECT_EQ(text, row.error);
    }
    // A reader that held a 100 MB body peaks past 1.5 GB, one given 2 GB past 5 GB. A capped one
    // stays near 100 MB here (the stand-in sends from this process too); the room above that is
    // for AddressSanitizer, which keeps up to 256 MB of freed blocks before it reuses them.
    ASSERT_GT(before, 0);
    EXPECT_LT(peak - before, 384 * 1024) << "KiB above the resident size at the start";
  }
}

// Error replies are read for their message; a hostile one still gives its status.
TEST(HostileReplies, ErrorStatusesKeepTheirStatus) {
  const Streamed bodies[] = {deep_objects(100'000), zeros(100 * kMB), zeros(100 * kMB, 100 * kMB),
                             of({{"{\"message\":\"caf\xC3 \"}", 1}})};
  service::Service svc;
  api::Client client(service::login_for(svc));
  for (const auto& body : bodies) {
    Streamed s = body;
    s.status = 500;
    svc.inject("/xrpc/ai.corvane.home.get", Fault::streamed(s));
    auto reply = api::get_json(client, "ai.corvane.home.get");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().full_text(), "500 : ");
  }
}

// A body of the cap's size is read whole, one byte more is refused, sent or declared.
TEST(HostileReplies, TheCapIsASetting) {
  struct Row {
    std::size_t bytes;
    std::optional<std::uint64_t> declared;
    bool read;
  };
  const Row rows[] = {
      {1024, std::nullopt, true},
      {1025, std::nullopt, false},
      {1024, 1024, true},
      {1025, 1025, false},
      {5, 18'446'744'073'709'551'615ull, false},
  };
  service::Service svc;
  api::HttpSettings small;
  small.max_reply = 1024;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.bytes) + (row.declared ? " declared" : ""));
    Streamed s = of({{"[0", 1}, {" ", row.bytes - 3}, {"]", 1}});
    s.declared = row.declared;
    if (row.declared && *row.declared != row.bytes) s.hold = 10s;
    svc.inject("/desktop/release.json", Fault::streamed(s));
    auto update = api::check_update(svc.url(), small);
    if (row.read) {
      EXPECT_TRUE(update) << update.error().full_text();
    } else {
      ASSERT_FALSE(update);
      EXPECT_EQ(update.error().full_text(), "couldn't read Corvane's reply: it is too large (more than 1 KiB)");
    }
  }
}

}  // namespace
