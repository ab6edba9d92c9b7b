#include "markdown/text.h"

#include <cstdint>

#include "api/utf8.h"

namespace markdown {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the sequence starting at `i`; sets `len` to its byte length (1 for an ill-formed byte,
// which decodes as kInvalid).
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  char32_t c;
  len = api::decode_utf8(s, i, c);
  if (len != 0) return c;
  len = 1;
  return kInvalid;
}

}  // namespace

std::string_view trim_space(std::string_view s) { return api::trim_white_space_view(s); }

std::size_t first_word_length(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 0;
    if (api::is_white_space(decode(s, i, len))) break;
    i += len;
  }
  return i;
}

bool is_char_boundary(std::string_view s, std::size_t offset) {
  if (offset == 0 || offset == s.size()) return true;
  if (offset > s.size()) return false;
  return !is_continuation(static_cast<unsigned char>(s[offset]));
}

}  // namespace markdown
