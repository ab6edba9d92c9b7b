#include "api/base64.h"

namespace api {

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Written through a pointer into the final size: appending a character at a time costs a
  // capacity check each, and a 240 s recording is 10 million characters.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  char* at = out.data();
  auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    *at++ = alphabet[n >> 18];
    *at++ = alphabet[(n >> 12) & 63];
    *at++ = alphabet[(n >> 6) & 63];
    *at++ = alphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned n = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    *at++ = alphabet[n >> 18];
    *at++ = alphabet[(n >> 12) & 63];
    *at++ = rest == 2 ? alphabet[(n >> 6) & 63] : '=';
    *at++ = '=';
  }
  return out;
}

}  // namespace api
