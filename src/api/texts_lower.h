// The full Unicode lower-case mapping, as a table sorted by code point.
#pragma once

#include <cstddef>
#include <cstdint>

namespace api::detail {

struct LowerRow {
  char32_t from;
  char32_t to[2];  // unused places are 0
};

extern const LowerRow kLowerRows[];
extern const std::size_t kLowerRowCount;

}  // namespace api::detail
