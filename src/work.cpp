#include "work.h"

#include "api/utf8.h"

namespace work {

namespace {

// Byte offsets of the characters of `text`: a byte that does not start a well-formed sequence
// counts as one character of its own, so a cut never splits a character.
struct Chars {
  std::string_view text;
  std::size_t next(std::size_t i) const {
    char32_t cp;
    const std::size_t len = api::decode_utf8(text, i, cp);
    return i + (len ? len : 1);
  }
  // The byte offset after the first `n` characters, or npos when the text has no more than n.
  std::size_t cut_after(std::size_t n) const {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (i >= text.size()) return std::string_view::npos;
      i = next(i);
    }
    return i < text.size() ? i : std::string_view::npos;
  }
};

}  // namespace

std::string squeeze_text(std::string_view text, std::size_t n) {
  std::string out;
  bool gap = false;
  const Chars chars{text};
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t j = chars.next(i);
    char32_t cp = 0;
    const bool space = api::decode_utf8(text, i, cp) && api::is_white_space(cp);
    if (space) {
      gap = !out.empty();
    } else {
      if (gap) out += ' ';
      gap = false;
      out.append(text.substr(i, j - i));
    }
    i = j;
  }
  if (n == 0) return out.empty() ? out : std::string("…");
  const std::size_t cut = Chars{out}.cut_after(n);
  if (cut == std::string_view::npos) return out;
  return out.substr(0, Chars{out}.cut_after(n - 1)) + "…";
}

std::string cut_text(std::string_view text, std::size_t n) {
  const std::size_t cut = Chars{text}.cut_after(n);
  if (cut == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, cut)) + "…";
}

}  // namespace work
