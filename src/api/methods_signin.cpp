// The endpoints used without a sign-in: device sign-in, the update check, avatar downloads.
#include "api/methods.h"

#include "api/utf8.h"

namespace api {

namespace {

// Takes the body as finished JSON text, so a caller that serialises a value handles a failure of
// that step itself.
HttpRequest post_request(const std::string& url, std::string body) {
  HttpRequest r;
  r.method = HttpMethod::Post;
  r.url = url;
  r.headers.push_back(HttpHeader{"Content-Type", "application/json"});
  r.body = std::move(body);
  return r;
}

// A missing member and one that isn't a string both come back as empty text, so the caller decides
// which empty members matter.
std::string text_member(const Json& reply, const char* key) {
  auto it = reply.find(key);
  return (it != reply.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

}  // namespace

const char* update_platform() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

// The checks run from the outside in: no reply, an error status, a body that could not be read,
// then the record itself. Each needs the one before it to have passed.
Call<LoginStart> start_login(const std::string& base, const HttpSettings& settings) {
  HttpAgent agent(settings);
  auto outcome = agent.send(post_request(base + "/oauth/login/start", "{}"));
  if (!outcome) return corvane::err(status_error(outcome.error()));
  if (outcome->status >= 400) return corvane::err(status_error(*outcome));
  if (outcome->body_failure) return corvane::err(ClientError("couldn't read Corvane's reply: " + *outcome->body_failure));
  auto start = LoginStart::from_text(outcome->body);
  if (!start) return corvane::err(json_error(start.error().message));
  // The page opened in the browser must be the service's own.
  const std::string prefix = base + "/";
  // The prefix ends in a slash because the base alone would also match a longer host name that
  // merely begins with the same text.
  if (start->url.compare(0, prefix.size(), prefix) != 0)
    return corvane::err(ClientError("the sign-in link isn't on " + repair_utf8(base)));
  return std::move(start).value();
}

// Makes one poll for a sign-in begun by start_login. Pending stands both for "not decided yet" and
// for trouble that may pass, so the caller can simply ask again; an error return is for trouble
// that another poll is not expected to cure.
Call<LoginPoll> poll_login(const std::string& base, const LoginStart& start, const HttpSettings& settings) {
  HttpAgent agent(settings);
  Json body = Json::object();
  body["login"] = start.login;
  body["secret"] = start.secret;
  std::string text;
  // dump throws when a string isn't valid UTF-8; the exception is turned into an error return
  // here.
  try {
    text = body.dump();
  } catch (const std::exception&) {
    return corvane::err(ClientError("couldn't write the sign-in poll"));
  }
  auto outcome = agent.send(post_request(base + "/oauth/login/poll", std::move(text)));
  if (!outcome) {
    // A blocked request is reported at once, while other transport failures count as pending.
    if (outcome.error().blocked) return corvane::err(status_error(outcome.error()));
    return LoginPoll{LoginPoll::Pending{}};
  }
  const HttpReply& reply = *outcome;
  if (reply.status >= 400) {
    // The order sorts the error statuses: 404 and 410 end the sign-in as expired, 429 and 5xx are
    // worth another poll, and the rest, such as 403, are errors.
    if (reply.status == 404 || reply.status == 410) return LoginPoll{LoginPoll::Expired{}};
    if (reply.status == 429 || reply.status >= 500) return LoginPoll{LoginPoll::Pending{}};
    return corvane::err(status_error(reply));
  }
  // This test must stay ahead of the next one, which would report an oversized reply as pending
  // and have it polled again. It relies on body_failure being set whenever too_large is.
  if (reply.too_large) return corvane::err(ClientError("couldn't read Corvane's reply: " + *reply.body_failure));
  if (reply.body_failure) return LoginPoll{LoginPoll::Pending{}};  // a time-out: not decided yet
  auto read = reply_json(reply.body);
  if (!read) return corvane::err(std::move(read).error());
  Json value = std::move(read).value();
  // Text that reply_json rejects is an error, but readable JSON without a usable status counts as
  // undecided.
  if (!value.is_object()) return LoginPoll{LoginPoll::Pending{}};
  const auto status = value.find("status");
  if (status == value.end() || !status->is_string()) return LoginPoll{LoginPoll::Pending{}};
  if (*status == "denied") {
    const auto message = value.find("message");
    if (message != value.end() && message->is_string()) return LoginPoll{LoginPoll::Denied{message->get<std::string>()}};
    return LoginPoll{LoginPoll::Denied{"the sign-in was denied"}};
  }
  if (*status != "done") return LoginPoll{LoginPoll::Pending{}};
  const std::string token = text_member(value, "token");
  // The token is the one member that "done" can't do without; a missing did, handle or expiry is
  // stored as empty text.
  if (token.empty()) return corvane::err(ClientError("Sign in again."));
  Login login;
  login.url = base;
  login.did = text_member(value, "did");
  login.token = token;
  login.handle = text_member(value, "handle");
  login.expires_at = text_member(value, "expiresAt");
  return LoginPoll{LoginPoll::Done{std::move(login)}};
}

// An error return means that the exchange failed. An offer that Update::from_json rejects is
// reported as no update, so a malformed offer doesn't surface as a failure.
Call<std::optional<Update>> check_update(const std::string& base, const HttpSettings& settings) {
  HttpAgent agent(settings);
  HttpRequest request;
  request.url = base + "/desktop/release.json?" +
                form_encode({{"platform", update_platform()}, {"version", kClientVersion}});
  auto reply = exchange_json(agent, request);
  if (!reply) return corvane::err(std::move(reply).error());
  Json offer;
  if (reply->is_object()) {
    if (auto it = reply->find("update"); it != reply->end()) offer = std::move(*it);
  }
  auto update = Update::from_json(std::move(offer));
  if (!update) return std::optional<Update>{};
  return std::optional<Update>{std::move(update).value()};
}

// A path that service_url turns down is refused before a request is sent.
Call<std::string> download(HttpAgent& agent, const std::string& base, const std::string& path) {
  auto url = service_url(base, path);
  if (!url) return corvane::err(ClientError("the picture isn't on Corvane: " + repair_utf8(path)));
  return download(agent, *url);
}

Call<std::string> download(HttpAgent& agent, const std::string& url) {
  HttpRequest request;
  request.url = url;
  auto outcome = agent.send(request);
  if (!outcome) return corvane::err(status_error(outcome.error()));
  if (outcome->status >= 400) return corvane::err(status_error(*outcome));
  // A redirect or an empty answer is not the picture: its body must not pass for one.
  if (outcome->status != 200) {
    return corvane::err(ClientError("the picture's address answered " + std::to_string(outcome->status)));
  }
  // Checked even after status 200, since the headers can arrive well and the body still fail; a
  // partial picture must not be returned.
  if (outcome->body_failure) return corvane::err(ClientError("couldn't read Corvane's reply: " + *outcome->body_failure));
  return std::move(outcome->body);
}

}  // namespace api
