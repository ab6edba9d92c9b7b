// Records read straight from text (the sign-in start reply, the saved sign-ins).
//
// The text is read in one pass, front to back, the way a streaming JSON reader meets it: the first
// fault met in the text is the one reported, every message ends in " at line L column C", a key
// that stands twice in a record fails with "duplicate field", and only whitespace may follow the
// value. Columns count bytes from 1; a fault found while reading a value is placed at the last byte
// read, a fault in what comes next at that next byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/read.h"

namespace api::read {

class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  // The next byte after whitespace, not consumed; none at the end of the text.
  std::optional<char> peek();
  void eat() { ++at_; }

  // One whole JSON value, syntax checked. A key repeated in an object keeps its last value at the
  // place of its first one, and is noted in duplicates().
  bool value(Json& out);

  // Entering and leaving an array or object; false (with the error) past the nesting limit.
  bool enter();
  void leave() { ++depth_left_; }

  enum class Next : std::uint8_t { Item, End, Error };
  // Between the elements of an array or the entries of an object: consumes a separating comma;
  // End leaves the closing bracket unread.
  Next next_element(bool& first);
  Next next_entry(bool& first);
  // A key and its colon, once next_entry gave Item.
  bool key(std::string& out);
  bool colon();

  // What a streaming reader consumes after a record that failed inside its brackets, before it
  // puts the position on the failure.
  void settle_object();
  void settle_array();
  // After a record's last field in array form: the closing bracket, or "trailing characters".
  bool close_array_of_fields();
  // After the whole value: only whitespace may follow.
  bool finish();

  // Failures, placed at the last byte read or at the next byte.
  bool fail_here(std::string message);
  bool fail_next(std::string message);
  const std::string& error() const { return error_; }

  struct Duplicate {
    std::size_t depth;       // 1: the outermost object
    std::size_t root_index;  // for an object that is an element of an outermost array: its index
    std::string key;
  };
  const std::vector<Duplicate>& duplicates() const { return duplicates_; }

 private:
  Next next_in(bool& first, char close, const char* eof_message, const char* comma_message);
  bool fail_at(std::size_t index, std::string message);
  bool ident(std::string_view rest);
  bool number(Json& out);
  bool string(std::string& out);
  bool hex4(std::uint16_t& out);
  bool array(Json& out);
  bool object(Json& out);
  std::size_t depth() const { return kDepthLimit - depth_left_; }

  static constexpr std::size_t kDepthLimit = 128;
  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t depth_left_ = kDepthLimit;
  std::size_t root_index_ = 0;
  std::string error_;
  std::vector<Duplicate> duplicates_;
};

// Reads one field's value from the text into the record; a failure gets its position.
template <class R>
bool read_text_field(TextReader& r, R& out, const Field<R>& f) {
  auto p = r.peek();
  if (!p) return r.fail_next("EOF while parsing a value");
  Ctx c;
  if (*p == '[' || *p == '{') {
    // A reader that cannot take an array or object fails before the reader looks inside it.
    Json shape = *p == '[' ? Json::array() : Json::object();
    if (!f.read(out, shape, c)) return r.fail_here(std::move(c.error));
  }
  Json v;
  if (!r.value(v)) return false;
  if (!f.read(out, v, c)) return r.fail_here(std::move(c.error));
  return true;
}

template <class R>
bool read_text_record(TextReader& r, R& out, const Table<R>& table) {
  const auto& fields = table.fields;
  auto p = r.peek();
  if (!p) return r.fail_next("EOF while parsing a value");
  if (*p == '{') {
    if (!r.enter()) return false;
    r.eat();
    std::uint32_t seen = 0;
    bool first = true;
    for (;;) {
      auto next = r.next_entry(first);
      if (next == TextReader::Next::Error) return false;
      if (next == TextReader::Next::End) break;
      std::string key;
      if (!r.key(key)) return false;
      const Field<R>* f = nullptr;
      std::size_t i = 0;
      for (; i < fields.size(); ++i) {
        if (fields[i].key == key) {
          f = &fields[i];
          break;
        }
      }
      if (f && (seen & (std::uint32_t{1} << i))) {
        r.settle_object();
        return r.fail_here(duplicate_field(key));
      }
      if (!r.colon()) return false;
      if (f) {
        if (!read_text_field(r, out, *f)) return false;
        seen |= std::uint32_t{1} << i;
      } else {
        Json skipped;
        if (!r.value(skipped)) return false;
      }
    }
    r.eat();  // the closing brace
    r.leave();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].presence == Required && !(seen & (std::uint32_t{1} << i))) {
        return r.fail_here(missing_field(fields[i].key));
      }
    }
    return true;
  }
  if (*p == '[') {
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      auto next = r.next_element(first);
      if (next == TextReader::Next::Error) return false;
      if (next == TextReader::Next::End) {
        if (fields[i].presence == Required || fields[i].presence == Optional) {
          r.settle_array();
          return r.fail_here(invalid_length(i, with_elements(table.name, fields.size())));
        }
        continue;
      }
      if (!read_text_field(r, out, fields[i])) return false;
    }
    if (!r.close_array_of_fields()) return false;
    r.leave();
    return true;
  }
  Json v;
  if (!r.value(v)) return false;
  return r.fail_here(invalid_type(v, table.name));
}

// A whole record from text; nothing but whitespace may follow it.
template <class R>
Read<R> from_text(std::string_view text) {
  TextReader r(text);
  R out{};
  if (!read_text_record(r, out, R::table()) || !r.finish()) {
    return corvane::err(ReadError{r.error()});
  }
  return out;
}

}  // namespace api::read
