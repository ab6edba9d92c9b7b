/*
 * Builds and reads the chain of layers that describes a failed call, and holds two text helpers
 * for making such errors. Index 0 is the outermost layer: `wrapped` inserts there, and both text
 * methods start there.
 */
#include "api/errors.h"

#include <limits>

#include "api/utf8.h"

namespace api {

ClientError ClientError::wrapped(ErrorLayer outer) && {
  layers_.insert(layers_.begin(), std::move(outer));
  return std::move(*this);
}

namespace {

// `std::visit` needs an overload for each kind of layer, so a new kind in `ErrorLayer` needs its
// text here.
struct LayerText {
  std::string operator()(const Refused& r) const {
    return std::to_string(r.status) + " " + r.error + ": " + r.message;
  }
  std::string operator()(const RunNotFound&) const { return "This run is no longer available."; }
  std::string operator()(const SignedOut&) const { return "your sign-in has run out or was ended"; }
  std::string operator()(const Unreachable&) const { return "Corvane isn't reachable"; }
  std::string operator()(const std::string& text) const { return text; }
};

bool is_http_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

std::string layer_text(const ErrorLayer& layer) { return std::visit(LayerText{}, layer); }

// `front()` relies on every constructor adding a layer and none being removed; an error that has
// been moved from must not be asked.
std::string ClientError::short_text() const { return layer_text(layers_.front()); }

std::string ClientError::full_text() const {
  std::string out;
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    if (i > 0) out += ": ";
    out += layer_text(layers_[i]);
  }
  return out;
}

bool is_signed_out(const ClientError& error) { return error.has<SignedOut>(); }

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  while (!value.empty() && is_http_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_http_space(value.back())) value.remove_suffix(1);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `n` cannot wrap. With n at 1844674407370955161 a digit of 5
    // gives exactly the maximum and passes, while 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (n > (kMax - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::string json_reader_detail(const std::exception& e) {
  std::string_view what = e.what();
  if (!what.empty() && what.front() == '[') {
    if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  // Repaired last, since the reader may quote broken bytes from its input.
  return repair_utf8(what);
}

}  // namespace api
