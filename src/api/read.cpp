/*
 * Turns JSON values into C++ values and words the messages for those that don't fit. The readers
 * share one contract: true with `out` filled, or false with the message left in the Ctx. Strings
 * and raw JSON values are moved out of the source, so a value should be read once and not
 * described afterwards. For a wrong type, describe names what was found and the caller supplies
 * what was expected.
 */
#include "api/read.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "api/utf8.h"

namespace api::read {

namespace {

// Characters that a quoted text shows as an escape rather than as themselves: controls, and the
// invisible format characters that would make a message misleading.
bool shown_escaped(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

void append_unicode_escape(std::string& out, char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
  out += buf;
}

}  // namespace

// Takes the shortest digits from to_chars and places the point by hand: 1000 arrives as "1e+03"
// and leaves as "1000.0", while 1e20 stays in exponent form.
std::string float_text(double x) {
  // Negative zero equals zero, so the sign has to be asked for separately.
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  if (!std::isfinite(x)) return std::isnan(x) ? "NaN" : (x < 0 ? "-inf" : "inf");
  // Shortest round-trip digits in scientific form, then laid out like "1e20", "1.5", "1000.0".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e)) {
    if (ch != '.') digits += ch;
  }
  // atoi copes with the sign and padding that to_chars writes: "+03" gives 3.
  int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  int length = static_cast<int>(digits.size());
  int kk = exp10 + 1;     // 10^(kk-1) <= |x| < 10^kk
  int k = kk - length;    // x = digits * 10^k
  // Whole numbers of up to 16 digits are written out with ".0". For 1000, digits is "1", kk is 4
  // and k is 3, so three zeros follow. 1e15 has kk 16 and still fits here; 1e16 doesn't.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

// Works by code point rather than by byte, so readable non-ASCII text is copied as it stands and
// invisible characters become escapes.
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    std::size_t len = decode_utf8(text, i, cp);
    if (len == 0) {  // a stray byte: shown as the replacement character's escape
      append_unicode_escape(out, 0xFFFD);
      // Moving on by a single byte lets decoding pick up again at the next valid character.
      ++i;
      continue;
    }
    switch (cp) {
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (shown_escaped(cp)) {
          append_unicode_escape(out, cp);
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: {
      auto n = value.get<std::int64_t>();
      // The JSON reader keeps "-0" as a signed zero integer; it is a negative zero, so floating point.
      if (n == 0) return "floating point `-0.0`";
      return "integer `" + std::to_string(n) + "`";
    }
    case Json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + quote_text(value.get_ref<const std::string&>());
    case Json::value_t::array:
    case Json::value_t::binary:
      return "sequence";
    case Json::value_t::object:
      return "map";
  }
  return "null";
}

std::string invalid_type(const Json& value, std::string_view expected) {
  std::string out = "invalid type: ";
  out += describe(value);
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  std::string out = "invalid length " + std::to_string(length) + ", expected ";
  out += expected;
  return out;
}

std::string missing_field(std::string_view key) {
  std::string out = "missing field `";
  out += key;
  out += '`';
  return out;
}

std::string duplicate_field(std::string_view key) {
  std::string out = "duplicate field `";
  out += key;
  out += '`';
  return out;
}

std::string with_elements(std::string_view name, std::size_t count) {
  std::string out(name);
  out += " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
  return out;
}

bool read_value(Json& v, std::string& out, Ctx& c) {
  if (!v.is_string()) return c.fail(invalid_type(v, "a string"));
  out = std::move(v.get_ref<std::string&>());
  return true;
}

// Non-negative integers are stored as unsigned by the JSON parser, so a signed one here is
// negative or came from "-0". For the word "u64", -3 gives "invalid value: integer `-3`, expected
// u64", while 1.5 is reported as a wrong type.
bool read_unsigned(Json& v, std::uint64_t& out, Ctx& c, std::string_view word) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return true;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n == 0) return c.fail(invalid_type(v, word));  // "-0": floating point
    std::string message = "invalid value: integer `" + std::to_string(n) + "`, expected ";
    message += word;
    return c.fail(std::move(message));
  }
  return c.fail(invalid_type(v, word));
}

bool read_value(Json& v, std::uint64_t& out, Ctx& c) { return read_unsigned(v, out, c, "u64"); }

bool read_value(Json& v, bool& out, Ctx& c) {
  if (!v.is_boolean()) return c.fail(invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return true;
}

bool read_value(Json& v, double& out, Ctx& c) {
  if (!v.is_number()) return c.fail(invalid_type(v, "f64"));
  // is_number_integer is true for unsigned values too, hence the second test: a plain 0 must go to
  // the other branch and stay positive. Integers beyond 2^53 may be rounded there.
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() == 0) {
    out = -0.0;
  } else {
    out = v.get<double>();
  }
  return true;
}

bool read_value(Json& v, Json& out, Ctx&) {
  out = std::move(v);
  return true;
}

// A value that isn't a string stops the reading with the entries before it already moved into
// `out`, so the map must be dropped on failure, as `whole` does.
bool read_value(Json& v, std::map<std::string, std::string>& out, Ctx& c) {
  if (!v.is_object()) return c.fail(invalid_type(v, "a map"));
  out.clear();
  for (auto it = v.begin(); it != v.end(); ++it) {
    Json& value = it.value();
    if (!value.is_string()) return c.fail(invalid_type(value, "a string"));
    out.insert_or_assign(it.key(), std::move(value.get_ref<std::string&>()));
  }
  return true;
}

}  // namespace api::read

namespace api {

// The value is taken by copy or move because `whole` empties the elements it reads.
Read<std::vector<Json>> value_list_from_json(Json value) { return read::whole<std::vector<Json>>(value); }

}  // namespace api
