// The service methods: one blocking function per method, returning a record or a ClientError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/client.h"
#include "api/records.h"

namespace api {

// A record that could not be read, as the failure of a call.
ClientError read_failure(const ReadError& error);

namespace detail {

// The value of one member of a reply; null when the reply is not an object or lacks it.
Json member(Json& reply, const char* key);

template <class T>
Call<T> from_read(Read<T> read) {
  if (!read) return corvane::err(read_failure(read.error()));
  return std::move(read).value();
}

// A reply whose content does not matter, as long as it was JSON.
Call<void> ignore_reply(Call<Json> reply);

}  // namespace detail

// The IANA name of this computer's time zone, looked up anew on each call; "UTC" when unknown.
std::string time_zone_name();

// ---- conversation ----------------------------------------------------------------------------

// session.get, checked against the client's sign-in: the account must be the one signed in.
Call<Session> get_session(const Client& client);
Call<std::vector<ThreadInfo>> list_threads(const Client& client, const std::string& agent);
Call<std::vector<ThreadInfo>> search_threads(const Client& client, const std::string& agent, const std::string& query);
Call<History> thread_items(const Client& client, const std::string& agent, const std::string& thread);
Call<RunStatus> get_run(const Client& client, const std::string& run, std::uint64_t since);
Call<void> stop_run(const Client& client, const std::string& run);

// ---- without a sign-in --------------------------------------------------------------------------

struct LoginPoll {
  struct Pending {
    bool operator==(const Pending&) const = default;
  };
  struct Expired {
    bool operator==(const Expired&) const = default;
  };
  struct Denied {
    std::string message;
    bool operator==(const Denied&) const = default;
  };
  struct Done {
    Login login;
    bool operator==(const Done&) const = default;
  };
  std::variant<Pending, Expired, Denied, Done> value;
  bool operator==(const LoginPoll&) const = default;
};

// The platform word of the update check: the system this program runs on.
const char* update_platform();

Call<LoginStart> start_login(const std::string& base, const HttpSettings& settings = {});
Call<LoginPoll> poll_login(const std::string& base, const LoginStart& start, const HttpSettings& settings = {});
// None when no update is on offer.
Call<std::optional<Update>> check_update(const std::string& base, const HttpSettings& settings = {});

// The bytes at the base URL followed by a path that the service gave (an avatar), fetched
// through `agent` without the bearer token. A path that could lead to another host is refused
// without a request.
Call<std::string> download(HttpAgent& agent, const std::string& base, const std::string& path);
// The bytes at `url`, fetched through `agent` without credentials. Only status 200 with the whole
// body within the agent's cap counts; a redirect is a failure, never followed.
Call<std::string> download(HttpAgent& agent, const std::string& url);

}  // namespace api
