// The full Unicode upper-case mapping, as a table sorted by code point.
#pragma once

#include <cstddef>
#include <cstdint>

namespace api::detail {

struct UpperRow {
  char32_t from;
  char32_t to[3];  // unused places are 0
};

extern const UpperRow kUpperRows[];
extern const std::size_t kUpperRowCount;

}  // namespace api::detail
