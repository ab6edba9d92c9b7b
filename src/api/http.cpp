/*
 * Sends HTTP requests over pooled libcurl handles and turns what comes back into a reply or a
 * transport failure. `send` asks the pool for a key, which also settles whether the address may be
 * used, then borrows a handle for that key, runs the transfer and gives the handle back. During
 * the transfer two callbacks fill an `Exchange` on the sender's stack and abort once the body
 * limit is passed. `status_error` turns refusals and transport failures into the layers that
 * callers search. Threads may send at the same time: the pool's mutex guards its lists.
 */
#include "api/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>

#include "api/json_text.h"
#include "api/utf8.h"

namespace api {

namespace {

// libcurl's process-wide set-up has to come before its other calls and run once. Both the agent's
// constructor and `check_address` ask for it, as an address can be checked before an agent exists.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of `std::equal` reads as many characters of `b`
  // as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
};

// Gives a value only when scheme, host and port could all be read. Text without a scheme is not
// accepted, because no flag lets libcurl guess one.
std::optional<UrlParts> parse_url(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    UrlParts parts;
    bool ok = true;
    // libcurl allocates each part, so it is copied and freed here. The default-port flag supplies
    // 443 for an https URL that names no port; without it the missing port would count as a
    // failure.
    auto get = [&](CURLUPart part, std::string& into, unsigned flags) {
      char* s = nullptr;
      if (curl_url_get(u, part, &s, flags) != CURLUE_OK) {
        ok = false;
        return;
      }
      into = s;
      curl_free(s);
    };
    get(CURLUPART_SCHEME, parts.scheme, 0);
    get(CURLUPART_HOST, parts.host, 0);
    get(CURLUPART_PORT, parts.port, CURLU_DEFAULT_PORT);
    if (ok) out = std::move(parts);
  }
  curl_url_cleanup(u);
  return out;
}

bool is_dotted_loopback(std::string_view host) {
  // Exactly four decimal parts, each 0-255, the first 127.
  int parts = 0;
  std::size_t i = 0;
  int first = -1;
  while (i <= host.size()) {
    std::size_t j = i;
    int value = 0;
    while (j < host.size() && host[j] >= '0' && host[j] <= '9' && j - i < 3) {
      value = value * 10 + (host[j] - '0');
      ++j;
    }
    if (j == i || value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (j == host.size()) break;
    if (host[j] != '.') return false;
    i = j + 1;
  }
  return parts == 4 && first == 127;
}

// The result is the reason for refusal, so an empty optional means that the address is accepted.
std::optional<std::string> check_parts(const std::optional<UrlParts>& parts) {
  if (!parts) return "the address isn't a valid URL";
  if (iequals(parts->scheme, "https")) return std::nullopt;
  if (iequals(parts->scheme, "http") && is_loopback_host(parts->host)) return std::nullopt;
  return "the address must use https (plain http only on this computer)";
}

// What the callbacks gather for one transfer. `max_body` must be set before the transfer starts,
// and the struct must outlive it, since the handle holds only a pointer.
struct Exchange {
  std::string body;
  std::vector<HttpHeader> headers;
  bool headers_done = false;
  std::size_t max_body = 0;
  std::size_t declared = 0;  // the Content-Length, when given and within max_body
  bool too_large = false;
};

// A Content-Length value past `limit` (digits only; anything else is left to the transport).
bool declares_more(std::string_view value, std::size_t limit) {
  if (value.empty()) return false;
  std::size_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::size_t>(c - '0');
    // Both tests come before the arithmetic, so `n` never exceeds `limit` or overflows. With a
    // limit of 100, "105" reaches n = 100 and its last digit, 5, is more than the 0 left.
    if (n > limit / 10) return true;
    n *= 10;  // at most `limit`
    if (digit > limit - n) return true;
    n += digit;
  }
  return false;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* ex = static_cast<Exchange*>(user);
  // The body never grows past `max_body`, so the subtraction cannot wrap. Nothing may be thrown
  // through libcurl's C code, hence the catch below; a return value other than the size given
  // makes libcurl stop.
  if (size * count > ex->max_body - ex->body.size()) {
    ex->too_large = true;
    return 0;  // aborts the transfer
  }
  try {
    // Room for the declared length at once: a body grown by doubling costs up to three times its size.
    if (ex->body.empty() && ex->declared > size * count) ex->body.reserve(ex->declared);
    ex->body.append(data, size * count);
  } catch (...) {
    return 0;  // aborts the transfer
  }
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  try {
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line (after a 1xx interim reply, or the first one).
      ex->headers.clear();
      ex->headers_done = false;
      ex->declared = 0;
    } else if (line == "\r\n" || line == "\n") {
      ex->headers_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
          s.remove_suffix(1);
        return s;
      };
      ex->headers.push_back(
          HttpHeader{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
      if (iequals(ex->headers.back().name, "content-length")) {
        const std::string& value = ex->headers.back().value;
        if (declares_more(value, ex->max_body)) {
          ex->too_large = true;  // refused before any of the body is read
          return 0;
        }
        if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos)
          ex->declared = std::stoull(value);  // at most max_body
      }
    }
  } catch (...) {
    return 0;
  }
  return size * count;
}

// Uses the largest unit that divides the size exactly: 16777216 gives "16 MiB", 1572864 gives
// "1536 KiB" and 1536 gives "1536 bytes".
std::string size_text(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

bool has_line_break(std::string_view s) {
  // The length is given because the set includes a zero byte, which would end a plain literal.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

// ---- pool -------------------------------------------------------------------------------------

struct HttpAgent::Pool {
  struct Idle {
    std::string key;
    CURL* handle;
  };
  mutable std::mutex mutex;
  std::deque<Idle> idle;  // oldest first

  // The scheme and authority of recent URLs with their pool key or the reason they are refused,
  // so that the URL parser runs once per host rather than once per call.
  struct Origin {
    std::string prefix;
    corvane::Result<std::string, std::string> key;
  };
  std::deque<Origin> origins;  // newest first, at most kOrigins
  static constexpr std::size_t kOrigins = 8;

  corvane::Result<std::string, std::string> host_key(const std::string& url) {
    // The authority ends at the first "/", "?" or "#" after "://"; URLs that share everything up
    // to there share scheme, host and port.
    std::optional<std::string> prefix;
    if (auto sep = url.find("://"); sep != std::string::npos)
      prefix = url.substr(0, url.find_first_of("/?#", sep + 3));
    if (prefix) {
      std::lock_guard lock(mutex);
      for (const auto& o : origins)
        if (o.prefix == *prefix) return o.key;
    }
    auto parts = parse_url(url);
    corvane::Result<std::string, std::string> key = std::string();
    if (auto why = check_parts(parts)) {
      key = corvane::err(std::move(*why));
    } else {
      // The port is always present in the key, so an https address with ":443" and one without a
      // port share their handles.
      key = parts->scheme + "://" + parts->host + ":" + parts->port;
    }
    if (prefix) {
      std::lock_guard lock(mutex);
      // The lock is not held while the URL is parsed. Refusals are remembered as well as keys, and
      // the oldest entry drops out once there are more than eight.
      origins.push_front(Origin{std::move(*prefix), key});
      if (origins.size() > kOrigins) origins.pop_back();
    }
    return key;
  }

  // The most recently used idle handle for `key`, or null.
  CURL* take(const std::string& key) {
    std::lock_guard lock(mutex);
    for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
      if (it->key == key) {
        CURL* h = it->handle;
        // A reverse iterator's `base()` is one element further on, so the step by `next` makes it
        // point at the element found.
        idle.erase(std::next(it).base());
        return h;
      }
    }
    return nullptr;
  }

  void give_back(std::string key, CURL* handle, const HttpSettings& settings) {
    CURL* evicted = nullptr;
    {
      std::lock_guard lock(mutex);
      const auto same_host = static_cast<std::size_t>(
          std::count_if(idle.begin(), idle.end(), [&](const Idle& i) { return i.key == key; }));
      // When the host already has its share, the returned handle itself is closed. A `max_idle` of
      // 0 must be caught here too, or `front()` below would be called on an empty list.
      if (same_host >= settings.max_idle_per_host || settings.max_idle == 0) {
        evicted = handle;
      } else {
        // A full pool gives up its oldest handle, whichever host that belongs to.
        if (idle.size() >= settings.max_idle) {
          evicted = idle.front().handle;
          idle.pop_front();
        }
        try {
          idle.push_back(Idle{std::move(key), handle});
        } catch (...) {
          if (evicted) curl_easy_cleanup(evicted);
          evicted = handle;
        }
      }
    }
    // Closed after the lock is released, so that other threads need not wait while a connection
    // shuts down.
    if (evicted) curl_easy_cleanup(evicted);
  }

  // Closes idle handles only; one still lent out is not in the list, so the agent must outlive its
  // running calls.
  ~Pool() {
    for (auto& i : idle) curl_easy_cleanup(i.handle);
  }
};

HttpAgent::HttpAgent(HttpSettings settings) : settings_(std::move(settings)), pool_(std::make_unique<Pool>()) {
  global_init();
}

HttpAgent::~HttpAgent() = default;

std::size_t HttpAgent::idle_count() const {
  std::lock_guard lock(pool_->mutex);
  return pool_->idle.size();
}

namespace {

// Options that are the same for every exchange of an agent, set once per handle.
CURL* new_handle(const HttpSettings& settings) {
  CURL* h = curl_easy_init();
  if (!h) return nullptr;
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed, so a 3xx reply reaches the caller as it is and the request headers
  // do not go on to an address that `host_key` has not checked.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its timeouts, which does not suit a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // One connection per handle makes the limits on idle handles limits on idle connections too.
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, settings.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  return h;
}

}  // namespace

HttpOutcome HttpAgent::send(const HttpRequest& request) noexcept {
  try {
    auto key = pool_->host_key(request.url);
    // `true` marks the failure as blocked: nothing was sent, so `status_error` shows the reason
    // alone and does not call the service unreachable.
    if (!key) return corvane::err(TransportFailure{key.error(), true});
    for (const auto& h : request.headers)
      if (has_line_break(h.name) || has_line_break(h.value))
        return corvane::err(TransportFailure{"a request header holds a line break", true});

    CURL* h = pool_->take(*key);
    if (!h) h = new_handle(settings_);
    if (!h) return corvane::err(TransportFailure{"couldn't start an HTTP exchange"});

    Exchange ex;
    ex.max_body = settings_.max_reply;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    bool headers_ok = true;
    for (const auto& hd : request.headers) {
      const std::string line = hd.name + ": " + hd.value;
      // A failed append returns null but leaves the old list intact, so `headers` is replaced only
      // on success and can still be freed.
      curl_slist* next = curl_slist_append(headers, line.c_str());
      if (!next) {
        headers_ok = false;
        break;
      }
      headers = next;
    }
    // No "Expect: 100-continue" pause before large bodies.
    if (curl_slist* next = curl_slist_append(headers, "Expect:")) headers = next;
    // None of this request's pointers are on the handle yet, so it can go back to the pool
    // unchanged.
    if (!headers_ok) {
      curl_slist_free_all(headers);
      pool_->give_back(*key, h, settings_);
      return corvane::err(TransportFailure{"couldn't build the request"});
    }

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    // A pooled handle remembers its last method, so both branches set it. The body is not copied:
    // `request` must stay unchanged until the transfer ends. Its size is given so that a zero byte
    // does not cut it short.
    if (request.method == HttpMethod::Post) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The handle must not point at this frame's buffers once it is idle.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl_slist_free_all(headers);
    pool_->give_back(*key, h, settings_);

    // Tested before `rc`, because the callbacks' abort looks like a transfer error. A
    // Content-Length over the limit stops the transfer before the headers are done, which the test
    // further down would report as a transport failure.
    if (ex.too_large) {
      HttpReply reply;
      reply.status = static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535));
      reply.headers = std::move(ex.headers);
      reply.body_failure = "it is too large (more than " + size_text(settings_.max_reply) + ")";
      reply.too_large = true;
      return reply;
    }
    const std::string detail = repair_utf8(errbuf[0] ? std::string_view(errbuf) : curl_easy_strerror(rc));
    // Once the final headers are in, a broken transfer still counts as a reply: a timeout midway
    // through a 200 body gives status 200 with `body_failure` set. Before that point, or after
    // only a 1xx reply, it is a transport failure.
    if (rc != CURLE_OK && !(ex.headers_done && status >= 200)) return corvane::err(TransportFailure{detail});

    HttpReply reply;
    reply.status = static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535));
    reply.headers = std::move(ex.headers);
    reply.body = std::move(ex.body);
    if (rc != CURLE_OK) reply.body_failure = detail;
    return reply;
  } catch (...) {
    return corvane::err(TransportFailure{"couldn't make the HTTP exchange"});
  }
}

// Returns the first match, as a pointer into `headers` that is valid only while that list is
// unchanged.
const std::string* HttpReply::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return &h.value;
  return nullptr;
}

// ---- addresses --------------------------------------------------------------------------------

bool is_loopback_host(std::string_view host) {
  if (iequals(host, "localhost")) return true;
  if (host == "[::1]" || host == "::1" || iequals(host, "[0:0:0:0:0:0:0:1]")) return true;
  return is_dotted_loopback(host);
}

std::optional<std::string> check_address(const std::string& url) {
  global_init();
  return check_parts(parse_url(url));
}

std::optional<std::string> service_url(std::string_view base, std::string_view path) {
  // The leading "/" ends the host name: without it, a path such as ".x" or "@x" added to a base
  // that ends in its host would name another host. The base is joined as it stands, so it should
  // not end in "/" itself.
  if (path.empty() || path[0] != '/') return std::nullopt;
  if (path.size() > 1 && (path[1] == '/' || path[1] == '\\')) return std::nullopt;
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '\\') return std::nullopt;
  }
  std::string out(base);
  out += path;
  return out;
}

// ---- query encoding ---------------------------------------------------------------------------

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    // Unsigned, so that bytes above 127 give a valid index into `kHex`. Each byte is encoded on
    // its own: "a b&é" in UTF-8 becomes "a+b%26%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Every pair writes at least "=", so `out` is empty only before the first one, even when names
    // and values are empty.
    if (!out.empty()) out += '&';
    out += form_encode(name);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

// ---- failures ---------------------------------------------------------------------------------

ClientError status_error(const TransportFailure& failure) {
  if (failure.blocked) return ClientError(failure.detail);
  // The detail stays as the inner layer: `short_text` gives only the outer sentence, `full_text`
  // adds the cause.
  return ClientError("couldn't reach Corvane: " + failure.detail).wrapped(Unreachable{});
}

ClientError status_error(const HttpReply& reply) {
  Refused refused;
  refused.status = reply.status;
  if (const std::string* ra = reply.header("retry-after")) refused.retry_after = parse_retry_after(*ra);

  // A body that was cut off, is empty or is not JSON counts as null.
  Json body;
  if (!reply.body_failure) {
    if (auto value = parse_json(reply.body)) body = std::move(value).value();
  }
  if (body.is_object()) {
    // The type is checked first because `get` throws on a value that is not a string; such a field
    // is left empty.
    if (auto it = body.find("message"); it != body.end() && it->is_string()) refused.message = it->get<std::string>();
    if (auto it = body.find("error"); it != body.end() && it->is_string()) refused.error = it->get<std::string>();
  }

  // Replaces the refusal instead of wrapping it, so `find<Refused>()` gives null for this error. A
  // 401 below keeps its `Refused` inside.
  if (refused.status == 404 && refused.error == "RunNotFound") return ClientError(ErrorLayer{RunNotFound{}});
  ClientError error{ErrorLayer{std::move(refused)}};
  // Reads the status from `reply` because `refused` has been moved from. The `SignedOut` has no
  // client id yet; `stamped` adds it for calls made through a client.
  if (reply.status == 401) return std::move(error).wrapped(SignedOut{});
  return error;
}

}  // namespace api
