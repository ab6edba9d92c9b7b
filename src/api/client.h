// The service client of one signed-in account: XRPC calls with the bearer token.
//
// A `Client` is cheap to copy; all copies share one connection pool and one client id, so they
// behave as one client. Every call blocks its thread and is made off the UI thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/errors.h"
#include "api/http.h"
#include "api/records_login.h"
#include "result.h"

namespace api {

struct ElementSink;

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

template <class T>
using Call = corvane::Result<T, ClientError>;

class Client {
 public:
  explicit Client(Login login, HttpSettings settings = {});

  const Login& login() const { return shared_->login; }
  const ClientId& id() const { return shared_->id; }
  HttpAgent& agent() const { return shared_->agent; }

  // True when a layer of `error` is a `SignedOut` stamped with this client's id.
  bool is_own_sign_out(const ClientError& error) const;

 private:
  struct Shared {
    Shared(Login l, HttpSettings s);
    Login login;
    HttpAgent agent;
    ClientId id;
  };
  std::shared_ptr<Shared> shared_;
};

// A random version-4 UUID from the operating system's random source.
ClientId new_client_id();

// GET base URL + "/xrpc/" + method with the query pairs, form-encoded in order.
// With `list`, the elements of that list of the reply go to it as they are read (see ElementSink).
Call<Json> get_json(const Client& client, std::string_view method, const QueryPairs& query = {},
                    const ElementSink* list = nullptr);
// POST base URL + "/xrpc/" + method with `body` as compact JSON.
Call<Json> post_json(const Client& client, std::string_view method, const Json& body);

// One exchange through `agent` without the client's stamping or gateway wrapping: a reply
// below 400 is read as JSON; anything else goes through `status_error`. Used by the calls above
// and by the unauthenticated endpoints.
Call<Json> exchange_json(HttpAgent& agent, const HttpRequest& request, const ElementSink* list = nullptr);

// A reply body read as JSON: a syntax fault through `json_error`, one nested too deeply as
// "couldn't read Corvane's reply: …".
Call<Json> reply_json(std::string_view body, const ElementSink* list = nullptr);

// The plain text failure of a reply body that is not JSON.
ClientError json_error(std::string_view detail);

}  // namespace api
