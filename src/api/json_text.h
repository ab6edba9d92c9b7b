// JSON text into a value, for every reply and file read as JSON.
//
// The value is built in one pass of the library's event reader rather than by its own value
// builder, for two reasons: a value nested deeper than `kMaxNesting` is refused before anything
// is built past that depth, and an object's members are gathered and put in place once the
// object is closed, so no member is ever copied (the ordered object keeps its members in a
// vector of pairs with a constant key, which copies, recursively, whenever it grows).
//
// The value equals what the library's own reader builds: keys in text order, a repeated key
// keeps its last value at the place of its first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "api/read.h"
#include "result.h"

namespace api {

// Far above the nesting of any record; a value that passes it is refused.
inline constexpr std::size_t kMaxNesting = 512;

struct JsonFault {
  enum class Kind : std::uint8_t { Syntax, TooDeep };
  Kind kind = Kind::Syntax;
  // Syntax: the library's message without its "[json.exception…] " tag, as valid UTF-8.
  // TooDeep: "nested more than 512 levels deep".
  // A NUL byte anywhere is a syntax fault of its own ("a NUL byte at byte N"): the library would take
  // it for the end of the text and read what stands before it as the whole value.
  std::string detail;
};

// Where the elements of one list of a reply go as they are read, so that a long list is never
// held whole as a value beside what it is read into: the array under the root object's member
// `key` is left empty in the parsed value, and each of its elements is handed to `take` once
// complete. `start` is called where the member begins (again for a repeated key, whose last
// value is the one that counts).
struct ElementSink {
  std::string_view key;
  std::function<void()> start;
  std::function<void(Json&&)> take;
};

corvane::Result<Json, JsonFault> parse_json(std::string_view text, const ElementSink* sink = nullptr);

}  // namespace api
