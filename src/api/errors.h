// ClientError: the failure of every service call, as a chain of layers (outermost first).
//
// Callers never look at HTTP; they ask an error whether it has a layer of some kind
// (`find<Refused>()`, `has<Unreachable>()`), which searches the whole chain outermost first.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace api {

// The random id of one `Client` and all its copies; never sent to the service.
struct ClientId {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const ClientId&, const ClientId&) = default;
};

// The service answered with a status of 400 or more.
struct Refused {
  std::uint16_t status = 0;
  std::string error;    // the reply body's "error", or empty
  std::string message;  // the reply body's "message", or empty
  std::optional<std::uint64_t> retry_after;  // seconds, from the "retry-after" header
  friend bool operator==(const Refused&, const Refused&) = default;
};

// A 404 whose "error" is "RunNotFound".
struct RunNotFound {
  friend bool operator==(const RunNotFound&, const RunNotFound&) = default;
};

// A 401: the sign-in ran out or was ended. Stamped with the id of the client whose call got it.
struct SignedOut {
  std::optional<ClientId> client;
  friend bool operator==(const SignedOut&, const SignedOut&) = default;
};

// The service could not be reached (transport failure, or a GET's 502 to 504).
struct Unreachable {
  friend bool operator==(const Unreachable&, const Unreachable&) = default;
};

using ErrorLayer = std::variant<Refused, RunNotFound, SignedOut, Unreachable, std::string>;

class ClientError {
 public:
  // A plain text error.
  explicit ClientError(std::string text) { layers_.emplace_back(std::move(text)); }
  explicit ClientError(const char* text) : ClientError(std::string(text)) {}
  explicit ClientError(ErrorLayer layer) { layers_.push_back(std::move(layer)); }

  // Puts `outer` around this error.
  ClientError wrapped(ErrorLayer outer) &&;

  const std::vector<ErrorLayer>& layers() const { return layers_; }

  // The first layer of kind K, outermost first, or null.
  template <class K>
  const K* find() const {
    for (const auto& layer : layers_)
      if (const K* k = std::get_if<K>(&layer)) return k;
    return nullptr;
  }
  template <class K>
  K* find() {
    for (auto& layer : layers_)
      if (K* k = std::get_if<K>(&layer)) return k;
    return nullptr;
  }
  template <class K>
  bool has() const {
    return find<K>() != nullptr;
  }

  // The outermost layer's text.
  std::string short_text() const;
  // Every layer's text, outermost first, joined by ": ".
  std::string full_text() const;

  friend bool operator==(const ClientError&, const ClientError&) = default;

 private:
  std::vector<ErrorLayer> layers_;
};

std::string layer_text(const ErrorLayer& layer);

// True when any layer is a `SignedOut`, whoever's call got it.
bool is_signed_out(const ClientError& error);

// The "retry-after" header value as whole seconds: an optional "+" and ASCII digits, white
// space around allowed; anything else (dates, fractions, signs, overflow) gives none.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// The JSON reader's description of its failure, without the exception's own tag
// ("[json.exception.parse_error.101] "), which means nothing to the person who reads the text.
// Bytes of the text that it quotes and that are not UTF-8 show as U+FFFD.
std::string json_reader_detail(const std::exception& e);

}  // namespace api
