// PNG bytes whose header declares another size, with the header's checksum made right again, so
// that only the declared size is wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace test_support {

inline std::uint32_t crc32(const char* data, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= static_cast<unsigned char>(data[i]);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// `png` with its IHDR saying `w` × `h`.
inline std::string declaring_size(std::string png, std::uint32_t w, std::uint32_t h) {
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) png[at + k] = static_cast<char>((v >> (24 - 8 * k)) & 0xff);
  };
  put32(16, w);
  put32(20, h);
  put32(29, crc32(png.data() + 12, 17));  // the IHDR chunk's type and data
  return png;
}

}  // namespace test_support
