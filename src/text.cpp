/*
 * Three independent string helpers that only read their input and share no state.
 */
#include "text.h"

#include "api/utf8.h"
#include "work.h"

namespace text {

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    char32_t cp;
    const std::size_t len = api::decode_utf8(text, i, cp);
    // A length of zero means nothing was decoded at i; stepping over one byte keeps the loop from
    // running forever.
    i += len ? len : 1;
  }
  return n;
}

std::string preview_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (const std::string_view t = api::trim_white_space_view(line); !t.empty()) return work::cut_text(t, 160);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return {};
}

std::string group_digits(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // The comma goes in when the digits left, this one included, are a multiple of three: for
    // 1234567 at i = 1 and i = 4.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace text
