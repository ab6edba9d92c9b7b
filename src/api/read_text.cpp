/*
 * Parses JSON from a text in memory, with at_ as the one reading position. value chooses a reader
 * by the first character, and array and object call it again for what they hold, leaving commas
 * and closing characters to next_in. A failing step stores its message with line and column in
 * error_ and returns false, and callers pass that up without reading on. An entry of an object is
 * read in a fixed order: next_entry, key, colon, value. finish comes last and checks that nothing
 * but white space is left.
 */
#include "api/read_text.h"

#include <charconv>
#include <cmath>

#include "api/utf8.h"

namespace api::read {

namespace {

// These four are the white space JSON allows; the library's isspace would accept more and depends
// on the locale.
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Skips white space but leaves the character it returns unread; callers eat it once they have
// accepted it.
std::optional<char> TextReader::peek() {
  while (at_ < text_.size() && is_space(text_[at_])) ++at_;
  if (at_ >= text_.size()) return std::nullopt;
  return text_[at_];
}

bool TextReader::fail_at(std::size_t index, std::string message) {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  error_ = std::move(message);
  error_ += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return false;
}

bool TextReader::fail_here(std::string message) { return fail_at(at_, std::move(message)); }

// For a character that was peeked at but not eaten: the position includes it, as if it had been
// read. fail_here serves the places where at_ has already moved past the culprit. At the end of
// the text the two agree.
bool TextReader::fail_next(std::string message) {
  return fail_at(std::min(text_.size(), at_ + 1), std::move(message));
}

// Bounds the recursion through value, so deeply nested text ends in a message instead of
// exhausting the stack. The count drops before the test: starting from 3, two levels open and the
// third fails.
bool TextReader::enter() {
  if (--depth_left_ == 0) return fail_next("recursion limit exceeded");
  return true;
}

bool TextReader::value(Json& out) {
  auto p = peek();
  if (!p) return fail_next("EOF while parsing a value");
  switch (*p) {
    case 'n':
      eat();
      if (!ident("ull")) return false;
      out = nullptr;
      return true;
    case 't':
      eat();
      if (!ident("rue")) return false;
      out = true;
      return true;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      out = false;
      return true;
    case '"': {
      eat();
      std::string s;
      if (!string(s)) return false;
      out = std::move(s);
      return true;
    }
    case '[':
      // enter runs before the bracket is eaten, because its failure counts the bracket as the next
      // character.
      if (!enter()) return false;
      eat();
      if (!array(out)) return false;
      leave();
      return true;
    case '{':
      if (!enter()) return false;
      eat();
      if (!object(out)) return false;
      leave();
      return true;
    default:
      if (*p == '-' || is_digit(*p)) return number(out);
      return fail_next("expected value");
  }
}

bool TextReader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (at_ >= text_.size()) return fail_here("EOF while parsing a value");
    char c = text_[at_++];
    // The wrong character has been consumed by now, so the reported column includes it.
    if (c != expected) return fail_here("expected ident");
  }
  return true;
}

// Walks the JSON number grammar first and converts afterwards, since from_chars alone would let
// through forms such as "01" that JSON forbids. The caller has seen a minus sign or a digit at
// at_.
bool TextReader::number(Json& out) {
  std::size_t start = at_;
  bool negative = text_[at_] == '-';
  if (negative) ++at_;
  if (at_ >= text_.size()) return fail_here("invalid number");
  char c = text_[at_++];
  if (c == '0') {
    if (at_ < text_.size() && is_digit(text_[at_])) return fail_next("invalid number");
  } else if (is_digit(c)) {
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
  } else {
    return fail_here("invalid number");
  }
  bool integer = true;
  if (at_ < text_.size() && text_[at_] == '.') {
    integer = false;
    ++at_;
    if (at_ >= text_.size()) return fail_next("EOF while parsing a value");
    if (!is_digit(text_[at_])) return fail_next("invalid number");
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
  }
  if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
    integer = false;
    ++at_;
    if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
    if (at_ >= text_.size()) return fail_here("EOF while parsing a value");
    if (!is_digit(text_[at_++])) return fail_here("invalid number");
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + at_;
  if (integer) {
    // An integer that doesn't fit 64 bits is no error: from_chars reports it and control falls to
    // the floating-point conversion below, so 18446744073709551616 is read as a double.
    if (!negative) {
      std::uint64_t u;
      if (std::from_chars(first, last, u).ec == std::errc{}) {
        out = u;
        return true;
      }
    } else {
      std::int64_t n;
      if (std::from_chars(first, last, n).ec == std::errc{}) {
        if (n == 0) {
          out = -0.0;  // a negative zero is floating point
        } else {
          out = n;
        }
        return true;
      }
    }
  }
  double d = 0;
  auto res = std::from_chars(first, last, d);
  // from_chars gives the same code for too large and too small and leaves d unchanged, so the text
  // itself has to tell the two apart.
  if (res.ec == std::errc::result_out_of_range) {
    // Too large, or too small for any double: the reader gives up on the one, rounds the other to 0.
    std::string_view t(first, static_cast<std::size_t>(last - first));
    std::size_t e = t.find_first_of("eE");
    std::string_view mantissa = t.substr(0, e);
    long long exp10 = 0;
    if (e != std::string_view::npos) {
      std::string_view ex = t.substr(e + 1);
      bool neg = !ex.empty() && ex[0] == '-';
      if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
      for (char ch : ex) {
        // The cap keeps a very long exponent from overflowing; a capped one still decides the sign
        // of the magnitude for texts of ordinary length.
        exp10 = std::min<long long>(exp10 * 10 + (ch - '0'), 1'000'000'000);
      }
      if (neg) exp10 = -exp10;
    }
    // The magnitude: the place of the first significant digit relative to the point.
    std::size_t point = mantissa.find('.');
    // Counts the digits before the point without the minus sign: "-0.001" has one.
    std::size_t int_digits = (point == std::string_view::npos ? mantissa.size() : point) -
                             (negative ? 1 : 0);
    long long lead = 0;
    std::size_t k = negative ? 1 : 0;
    while (k < mantissa.size() && (mantissa[k] == '0' || mantissa[k] == '.')) {
      if (mantissa[k] == '0') ++lead;
      ++k;
    }
    // Above zero means a value of at least 1, which can only have been too large. 1e400 gives 1 -
    // 0 + 400 = 401 and fails; 0.001e-400 has three leading zeros, gives 1 - 3 - 400 = -402 and
    // becomes zero.
    long long magnitude = static_cast<long long>(int_digits) - lead + exp10;
    if (magnitude > 0) return fail_here("number out of range");
    d = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc{} || !std::isfinite(d)) {
    return fail_here("number out of range");
  }
  out = d;
  return true;
}

bool TextReader::hex4(std::uint16_t& out) {
  if (text_.size() - at_ < 4) {
    // Moving to the end makes the message point to where the text broke off, not to the start of
    // the escape.
    at_ = text_.size();
    return fail_here("EOF while parsing a string");
  }
  unsigned v = 0;
  bool ok = true;
  // All four characters are passed over before a bad one is reported, so the position is the same
  // whichever digit is wrong.
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(text_[at_ + static_cast<std::size_t>(k)]);
    if (h < 0) ok = false;
    v = v * 16 + static_cast<unsigned>(h < 0 ? 0 : h);
  }
  at_ += 4;
  if (!ok) return fail_here("invalid escape");
  out = static_cast<std::uint16_t>(v);
  return true;
}

// Appends to `out`, which must be empty at the call. The opening quote has already been eaten; the
// closing one is eaten here.
bool TextReader::string(std::string& out) {
  for (;;) {
    if (at_ >= text_.size()) return fail_here("EOF while parsing a string");
    char c = text_[at_];
    if (c == '"') {
      ++at_;
      // Raw bytes are copied unchecked in the loop, so the whole decoded text is tested once, at
      // the closing quote. A bad byte is therefore reported at the end of the string.
      if (!is_valid_utf8(out)) return fail_here("invalid unicode code point");
      return true;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      ++at_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c != '\\') {
      // Copy the run of plain bytes up to the next quote, escape or control character.
      std::size_t end = at_;
      while (end < text_.size() && text_[end] != '"' && text_[end] != '\\' &&
             static_cast<unsigned char>(text_[end]) >= 0x20) {
        ++end;
      }
      out.append(text_.substr(at_, end - at_));
      at_ = end;
      continue;
    }
    ++at_;
    if (at_ >= text_.size()) return fail_here("EOF while parsing a string");
    char e = text_[at_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint16_t n1;
        if (!hex4(n1)) return false;
        if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        if (n1 < 0xD800 || n1 > 0xDBFF) {
          append_utf8(out, n1);
          break;
        }
        for (char expected : {'\\', 'u'}) {
          if (at_ >= text_.size()) return fail_here("EOF while parsing a string");
          if (text_[at_++] != expected) return fail_here("unexpected end of hex escape");
        }
        std::uint16_t n2;
        if (!hex4(n2)) return false;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        // Each half carries ten bits: D83D and DE00 give 10000 + F400 + 200 = 1F600, all in
        // hexadecimal.
        append_utf8(out, 0x10000 + ((char32_t{n1} - 0xD800) << 10) + (char32_t{n2} - 0xDC00));
        break;
      }
      default:
        return fail_here("invalid escape");
    }
  }
}

// One step through a list or an object: its end, the next item (after the comma between items), or
// the failure of a missing comma, a trailing comma or the end of the text.
TextReader::Next TextReader::next_in(bool& first, char close, const char* eof_message, const char* comma_message) {
  // `first` belongs to the caller, one per container, and starts as true; it is what lets the
  // first item come without a comma.
  auto p = peek();
  if (!p) {
    fail_next(eof_message);
    return Next::Error;
  }
  // The closing character is left unread, so the caller has to eat it after Next::End.
  if (*p == close) return Next::End;
  if (!first) {
    if (*p != ',') {
      fail_next(comma_message);
      return Next::Error;
    }
    eat();
    p = peek();
    if (!p) {
      fail_next("EOF while parsing a value");
      return Next::Error;
    }
    // A closing character is accepted before a comma but not after one: "[1,]" fails here.
    if (*p == close) {
      fail_next("trailing comma");
      return Next::Error;
    }
  }
  first = false;
  return Next::Item;
}

TextReader::Next TextReader::next_element(bool& first) {
  return next_in(first, ']', "EOF while parsing a list", "expected `,` or `]`");
}

TextReader::Next TextReader::next_entry(bool& first) {
  Next next = next_in(first, '}', "EOF while parsing an object", "expected `,` or `}`");
  // An item is known to follow at this point, so peek has a character to compare. The quote stays
  // unread for key.
  if (next == Next::Item && peek() != '"') {
    fail_next("key must be a string");
    return Next::Error;
  }
  return next;
}

bool TextReader::key(std::string& out) {
  eat();  // the opening quote, seen by next_entry
  return string(out);
}

bool TextReader::colon() {
  auto p = peek();
  if (!p) return fail_next("EOF while parsing an object");
  if (*p != ':') return fail_next("expected `:`");
  eat();
  return true;
}

bool TextReader::array(Json& out) {
  out = Json::array();
  bool first = true;
  for (;;) {
    // At depth 1 this notes which element is about to be read. Objects nested in it record that
    // index with their duplicate keys.
    if (depth() == 1) root_index_ = out.size();
    auto next = next_element(first);
    if (next == Next::Error) return false;
    if (next == Next::End) {
      eat();
      return true;
    }
    Json element;
    if (!value(element)) return false;
    out.push_back(std::move(element));
  }
}

bool TextReader::object(Json& out) {
  out = Json::object();
  bool first = true;
  for (;;) {
    auto next = next_entry(first);
    if (next == Next::Error) return false;
    if (next == Next::End) {
      eat();
      return true;
    }
    std::string k;
    if (!key(k) || !colon()) return false;
    Json v;
    if (!value(v)) return false;
    // A repeated key isn't a failure: the last value wins in the place of the first, and the
    // repeat is noted in duplicates_. {"a":1,"b":2,"a":3} becomes {"a":3,"b":2} with one note for
    // "a".
    auto it = out.find(k);
    if (it != out.end()) {
      duplicates_.push_back({depth(), root_index_, k});
      it.value() = std::move(v);
    } else {
      out.emplace(std::move(k), std::move(v));
    }
  }
}

// Steps over a closing brace if one comes next and otherwise leaves the text alone; it reports no
// failure.
void TextReader::settle_object() {
  auto p = peek();
  if (p == '}') eat();
}

// Passes the closing bracket, or a comma with the white space after it. Whatever else follows is
// left for the next step, without a message.
void TextReader::settle_array() {
  auto p = peek();
  if (p == ']') {
    eat();
  } else if (p == ',') {
    eat();
    peek();
  }
}

// Succeeds on a closing bracket and nothing else. After the expected fields, ",]" is a trailing
// comma, and a further element is reported as trailing characters.
bool TextReader::close_array_of_fields() {
  auto p = peek();
  if (!p) return fail_next("EOF while parsing a list");
  if (*p == ']') {
    eat();
    return true;
  }
  if (*p == ',') {
    eat();
    p = peek();
    if (p == ']') return fail_next("trailing comma");
  }
  return fail_next("trailing characters");
}

// Call it after the outermost value: value stops right behind what it read, so a second value in
// the text would otherwise go unnoticed.
bool TextReader::finish() {
  if (peek()) return fail_next("trailing characters");
  return true;
}

}  // namespace api::read
