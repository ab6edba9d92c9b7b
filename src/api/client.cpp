/*
 * Makes JSON calls to the service for one signed-in account. `get_json` and `post_json` build a
 * request with the bearer token, `exchange_json` sends it and reads the reply, and `stamped`
 * writes the client's id into a sign-out. That id lets `is_own_sign_out` tell this account's ended
 * sign-in from another's. Login, connection pool and id sit in one shared block, so they last
 * until the last copy of the client goes.
 */
#include "api/client.h"

#include "api/json_text.h"

#include <sys/random.h>

#include <cerrno>

namespace api {

namespace {

void fill_random(std::uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop asks
  // for the remainder. Other errors are fatal: ids left at zero would be equal in two clients.
  while (got < n) {
    const ssize_t r = getrandom(out + got, n - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r < 0 && errno != EINTR) {
      corvane::fatal("no random source for the client id");
    }
  }
}

HttpRequest xrpc_request(const Client& client, std::string_view method) {
  HttpRequest r;
  // A saved base URL may end in "/": the service would not know a path with "//" in it.
  std::string_view base = client.login().url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  r.url = std::string(base) + "/xrpc/" + std::string(method);
  r.headers.push_back(HttpHeader{"Authorization", "Bearer " + client.login().token});
  return r;
}

// `status_error` makes a `SignedOut` without an id because it knows no client; this fills it in.
// Other failures and successes pass through unchanged.
Call<Json> stamped(const Client& client, Call<Json> outcome) {
  if (!outcome) {
    if (SignedOut* s = outcome.error().find<SignedOut>()) s->client = client.id();
  }
  return outcome;
}

}  // namespace

Client::Shared::Shared(Login l, HttpSettings s) : login(std::move(l)), agent(std::move(s)), id(new_client_id()) {}

Client::Client(Login login, HttpSettings settings)
    : shared_(std::make_shared<Shared>(std::move(login), std::move(settings))) {}

bool Client::is_own_sign_out(const ClientError& error) const {
  // Looks at every layer instead of using `find`, which would stop at an outer `SignedOut` of
  // another client. One without an id never matches.
  for (const auto& layer : error.layers())
    if (const auto* s = std::get_if<SignedOut>(&layer); s && s->client == id()) return true;
  return false;
}

ClientId new_client_id() {
  ClientId id;
  fill_random(id.bytes.data(), id.bytes.size());
  // The mask clears the bits that the OR then sets, so both lines must follow the random fill:
  // 0xAB becomes 0x4B here.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

ClientError json_error(std::string_view detail) { return ClientError("Failed to read JSON: " + std::string(detail)); }

Call<Json> exchange_json(HttpAgent& agent, const HttpRequest& request, const ElementSink* list) {
  auto outcome = agent.send(request);
  if (!outcome) return corvane::err(status_error(outcome.error()));
  const HttpReply& reply = *outcome;
  // The status is tested before the body, so a refusal whose body was cut off still reports its
  // status.
  if (reply.status >= 400) return corvane::err(status_error(reply));
  if (reply.body_failure) return corvane::err(ClientError("couldn't read Corvane's reply: " + *reply.body_failure));
  return reply_json(reply.body, list);
}

Call<Json> reply_json(std::string_view body, const ElementSink* list) {
  auto value = parse_json(body, list);
  if (value) return std::move(value).value();
  if (value.error().kind == JsonFault::Kind::TooDeep)
    return corvane::err(ClientError("couldn't read Corvane's reply: it is " + value.error().detail));
  return corvane::err(json_error(value.error().detail));
}

Call<Json> get_json(const Client& client, std::string_view method, const QueryPairs& query, const ElementSink* list) {
  HttpRequest request = xrpc_request(client, method);
  if (!query.empty()) request.url += "?" + form_encode(query);
  auto outcome = stamped(client, exchange_json(client.agent(), request, list));
  if (!outcome) {
    const Refused* r = outcome.error().find<Refused>();
    // A 503 becomes `Unreachable` around `Refused`, which keeps the status and retry time
    // findable; a 500 stays a plain `Refused`. `post_json` does no such wrapping.
    if (r && r->status >= 502 && r->status <= 504 && !outcome.error().has<Unreachable>())
      return corvane::err(std::move(outcome).error().wrapped(Unreachable{}));
  }
  return outcome;
}

Call<Json> post_json(const Client& client, std::string_view method, const Json& body) {
  HttpRequest request = xrpc_request(client, method);
  request.method = HttpMethod::Post;
  request.headers.push_back(HttpHeader{"Content-Type", "application/json"});
  try {
    request.body = body.dump();
  } catch (const std::exception& e) {
    // Only a text that is not UTF-8 can fail to be written.
    return corvane::err(ClientError("couldn't write the request: " + json_reader_detail(e)));
  }
  return stamped(client, exchange_json(client.agent(), request));
}

}  // namespace api
