// The HTTP transport of the service client: libcurl easy handles in a small shared pool.
//
// An `HttpAgent` keeps idle easy handles (each holding at most one live connection) keyed by
// scheme, host and port, so that later exchanges with the same host reuse the connection.
// It never follows redirects, keeps TLS verification on, and sends plain http only to this
// computer (127.0.0.0/8, localhost, [::1]).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/errors.h"
#include "result.h"

namespace api {

inline constexpr const char* kClientVersion = "0.0.16";
inline constexpr const char* kUserAgent = "corvane-desktop/0.0.16";

struct HttpSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds timeout{30'000};  // the whole exchange: request, headers and body
  // The largest reply body read; a longer one is refused (see `HttpReply::too_large`).
  std::size_t max_reply = std::size_t{32} << 20;
  std::size_t max_idle = 32;
  std::size_t max_idle_per_host = 12;
  std::string user_agent = kUserAgent;
};

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

enum class HttpMethod { Get, Post };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;  // sent for POST only
};

// A reply whose status line and headers arrived.
struct HttpReply {
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;
  std::string body;
  // Set when the body could not be read to its end (a time-out or a dropped connection);
  // holds the transport's description of what happened.
  std::optional<std::string> body_failure;
  // The body was refused for its size, declared or sent, past `HttpSettings::max_reply`: the
  // exchange was ended then, `body` is empty and `body_failure` says so.
  bool too_large = false;

  // The first header of that name, compared without regard to case.
  const std::string* header(std::string_view name) const;
};

// No reply arrived: name resolution, connection, TLS, a time-out before the status.
struct TransportFailure {
  std::string detail;
  // The request was never sent because the address is not allowed (see `check_address`).
  bool blocked = false;
};

using HttpOutcome = corvane::Result<HttpReply, TransportFailure>;

class HttpAgent {
 public:
  explicit HttpAgent(HttpSettings settings = {});
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // One blocking exchange. Safe to call from many threads at once.
  HttpOutcome send(const HttpRequest& request) noexcept;

  const HttpSettings& settings() const { return settings_; }
  std::size_t idle_count() const;

 private:
  struct Pool;
  HttpSettings settings_;
  std::unique_ptr<Pool> pool_;
};

// Whether a request to `url` may be sent: https anywhere, http only to this computer.
// Gives the reason when it may not.
std::optional<std::string> check_address(const std::string& url);

// 127.0.0.0/8, "localhost" and the IPv6 loopback, as a URL's host part.
bool is_loopback_host(std::string_view host);

// The base URL followed by a path that the service supplied, when that path cannot move the
// request to another host: it must begin with one "/" (not "//" or "/\"), and hold no
// control characters or backslashes.
std::optional<std::string> service_url(std::string_view base, std::string_view path);

// application/x-www-form-urlencoded, as the WHATWG URL Standard serializes it.
std::string form_encode(std::string_view text);
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// Sorts a failed exchange into a `ClientError` (no client id stamped, no Unreachable wrapping
// of gateway statuses: the calls add those).
ClientError status_error(const TransportFailure& failure);
ClientError status_error(const HttpReply& reply);

}  // namespace api
