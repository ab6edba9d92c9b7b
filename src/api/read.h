// The reading core of the service records.
//
// Every record is described by a table of its fields (key, presence, reader) in declaration order,
// and one generic reader turns a JSON value into the record: an object by key, an array by
// position, anything else fails. The failure messages are shown to users, so their texts are fixed
// to the byte; every text in this file and in read.cpp is part of that contract.
//
// A reader takes the JSON value over (texts are moved out of it) and returns a new record or a
// `ReadError`; nothing of a failed reading is kept. No reader throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace api {

// The value model of every reply: keys in text order, a repeated key keeps its last value.
using Json = nlohmann::ordered_json;

// A failed reading: one message, no position (records read straight from text carry theirs in it).
struct ReadError {
  std::string message;
  bool operator==(const ReadError&) const = default;
};

template <class T>
using Read = corvane::Result<T, ReadError>;

namespace read {

// ---- message texts ----------------------------------------------------------------------------

// The description of a value in a message: "null", "boolean `true`", "integer `7`",
// "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe(const Json& value);
// The shortest decimal text that reads back to x: "1.5", "1000.0", "1e20", "-0.0".
std::string float_text(double x);
// A text as messages quote it: in double quotes, with backslash escapes.
std::string quote_text(std::string_view text);

std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "struct Update with 4 elements" ("with 1 element" for one field).
std::string with_elements(std::string_view name, std::size_t count);

// ---- reading state ----------------------------------------------------------------------------

// Thread-item bodies are read from buffered content, which differs from a plain value in two
// small ways: an array with elements left over names the expected count ("expected 2 elements in
// sequence"), and a unit variant's value may be an empty object as well as null.
enum class Road : std::uint8_t { Value, Content };

struct Ctx {
  Road road = Road::Value;
  std::string error;

  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }
};

// ---- field tables -----------------------------------------------------------------------------

enum Presence : std::uint8_t {
  Required,      // absent key: missing field; short array: invalid length; null: wrong type
  Default,       // absent key or short array: the member's initial value; null: wrong type
  Optional,      // absent key or null: none; short array: invalid length
  OptionalNone,  // absent key, short array or null: none
};

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  bool (*read)(R& record, Json& value, Ctx& ctx);
};

template <class R>
struct Table {
  std::string_view name;  // the whole record in messages: "struct Update"
  std::span<const Field<R>> fields;
};

// Reader tags for members whose C++ type does not say how the service writes them.
struct USize {};  // an unsigned 64-bit size: says "usize" where a u64 says "u64"

// ---- value readers ------------------------------------------------------------------------------

bool read_value(Json& v, std::string& out, Ctx& c);
bool read_value(Json& v, std::uint64_t& out, Ctx& c);
bool read_value(Json& v, bool& out, Ctx& c);
bool read_value(Json& v, double& out, Ctx& c);
bool read_value(Json& v, Json& out, Ctx& c);
bool read_value(Json& v, std::map<std::string, std::string>& out, Ctx& c);
bool read_unsigned(Json& v, std::uint64_t& out, Ctx& c, std::string_view word);

template <class R>
concept TableRecord = requires { R::table(); };
template <class R>
concept CustomRecord = requires(Json& v, R& r, Ctx& c) {
  { R::read_json(v, r, c) } -> std::same_as<bool>;
};
// A tolerant word: `words` holds the known texts in value order, `other` is any other text.
template <class W>
concept Word = requires {
  W::words;
  W::other;
};

template <class R>
bool read_record(Json& v, R& out, const Table<R>& table, Ctx& c, std::size_t offset = 0);

template <TableRecord R>
bool read_value(Json& v, R& out, Ctx& c) {
  return read_record(v, out, R::table(), c);
}

template <CustomRecord R>
bool read_value(Json& v, R& out, Ctx& c) {
  return R::read_json(v, out, c);
}

template <Word W>
bool read_value(Json& v, W& out, Ctx& c) {
  const std::string* word = nullptr;
  if (v.is_string()) {
    word = &v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    if (v.size() != 1) return c.fail("invalid value: map, expected map with a single key");
    auto it = v.begin();
    const Json& unit = it.value();
    bool is_unit = unit.is_null() || (c.road == Road::Content && unit.is_object() && unit.empty());
    if (!is_unit) return c.fail(invalid_type(unit, "unit"));
    word = &it.key();
  } else {
    return c.fail(invalid_type(v, "string or map"));
  }
  out = W::other;
  for (std::size_t i = 0; i < std::size(W::words); ++i) {
    if (*word == W::words[i]) {
      out = static_cast<typename W::Value>(i);
      break;
    }
  }
  return true;
}

template <class T>
bool read_value(Json& v, std::vector<T>& out, Ctx& c) {
  if (!v.is_array()) return c.fail(invalid_type(v, "a sequence"));
  out.clear();
  out.reserve(v.size());
  for (Json& element : v) {
    if (!read_value(element, out.emplace_back(), c)) return false;
  }
  return true;
}

// ---- record reading -----------------------------------------------------------------------------

template <class R>
bool read_record(Json& v, R& out, const Table<R>& table, Ctx& c, std::size_t offset) {
  const auto& fields = table.fields;
  if (v.is_object()) {
    std::uint32_t seen = 0;  // no record has more than 32 fields
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        if (!fields[i].read(out, it.value(), c)) return false;
        seen |= std::uint32_t{1} << i;
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].presence == Required && !(seen & (std::uint32_t{1} << i))) {
        return c.fail(missing_field(fields[i].key));
      }
    }
    return true;
  }
  if (v.is_array()) {
    std::size_t given = v.size() - offset;
    std::size_t n = std::min(given, fields.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (!fields[i].read(out, v[offset + i], c)) return false;
    }
    for (std::size_t i = n; i < fields.size(); ++i) {
      if (fields[i].presence == Required || fields[i].presence == Optional) {
        return c.fail(invalid_length(i, with_elements(table.name, fields.size())));
      }
    }
    if (given > fields.size()) {
      if (c.road == Road::Content) {
        std::size_t m = fields.size();
        return c.fail(invalid_length(given, std::to_string(m) + (m == 1 ? " element in sequence"
                                                                        : " elements in sequence")));
      }
      return c.fail(invalid_length(given, "fewer elements in array"));
    }
    return true;
  }
  return c.fail(invalid_type(v, table.name));
}

template <class T>
struct member_of;
template <class C, class T>
struct member_of<T C::*> {
  using owner = C;
  using type = T;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <auto M, class Tag>
bool read_member(typename member_of<decltype(M)>::owner& record, Json& value, Ctx& c) {
  auto& member = record.*M;
  using T = typename member_of<decltype(M)>::type;
  if constexpr (is_optional<T>::value) {
    if (value.is_null()) {
      member.reset();
      return true;
    }
    if constexpr (std::is_same_v<Tag, USize>) {
      return read_unsigned(value, member.emplace(), c, "usize");
    } else {
      return read_value(value, member.emplace(), c);
    }
  } else if constexpr (std::is_same_v<Tag, USize>) {
    return read_unsigned(value, member, c, "usize");
  } else {
    return read_value(value, member, c);
  }
}

// One row of a field table: field<&Update::version>("version", Required).
template <auto M, class Tag = void>
constexpr Field<typename member_of<decltype(M)>::owner> field(std::string_view key, Presence p) {
  return {key, p, &read_member<M, Tag>};
}

// Reads a whole value as T (a record, a list of records, ...).
template <class T>
Read<T> whole(Json& v, Road road = Road::Value) {
  T out{};
  Ctx c;
  c.road = road;
  if (!read_value(v, out, c)) return corvane::err(ReadError{std::move(c.error)});
  return out;
}

}  // namespace read

// The elements of an array as they came, in order; anything else fails with "expected a sequence".
Read<std::vector<Json>> value_list_from_json(Json value);

}  // namespace api
