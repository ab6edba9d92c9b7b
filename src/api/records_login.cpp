/*
 * Reads and writes sign-ins: the saved ones as text, the start reply from text, and the update
 * record from JSON. Saved::to_text writes an array through Login::to_json, and Saved::from_text
 * reads back that array or a single login. There the whole value is parsed first and then matched
 * to a form, so repeated keys must be looked up afterwards in the reader's notes.
 */
#include "api/records_login.h"

#include <algorithm>

#include "api/read_text.h"

namespace api {

using namespace read;

namespace {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed and would
    // pass the test for control characters below.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// A sign-in inside the credential-store text fails when one of its keys stands twice.
bool has_duplicate_login_key(const TextReader& r, std::size_t depth, std::size_t root_index) {
  // TextReader::value keeps the last of two equal keys and just notes the repeat, so the parsed
  // value alone cannot show it. Only keys of the Login table count; a repeated unknown key does no
  // harm. Depth 1 is a login standing alone, depth 2 one inside the outer array, where root_index
  // picks the element.
  const auto& fields = Login::table().fields;
  return std::any_of(r.duplicates().begin(), r.duplicates().end(), [&](const auto& d) {
    if (d.depth != depth || (depth == 2 && d.root_index != root_index)) return false;
    return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.key == d.key; });
  });
}

}  // namespace

const Table<Login>& Login::table() {
  // did and expiresAt may be missing and then stay empty; the other three must be there.
  static constexpr Field<Login> fields[] = {
      field<&Login::url>("url", Required),
      field<&Login::did>("did", Default),
      field<&Login::token>("token", Required),
      field<&Login::handle>("handle", Required),
      field<&Login::expires_at>("expiresAt", Default),
  };
  static constexpr Table<Login> table{"struct Login", fields};
  return table;
}

Read<Login> Login::from_json(Json value) { return whole<Login>(value); }

std::string Login::to_json() const {
  std::string out;
  // The fixed text (keys, quotes, colons, commas, braces) takes 57 bytes, which 64 covers; escapes
  // can still make the string grow.
  out.reserve(64 + url.size() + did.size() + token.size() + handle.size() + expires_at.size());
  const std::pair<std::string_view, const std::string*> pairs[] = {
      {"url", &url}, {"did", &did}, {"token", &token}, {"handle", &handle},
      {"expiresAt", &expires_at}};
  out += '{';
  for (const auto& [key, text] : pairs) {
    // Only the opening brace is there before the first pair, so the size is 1 and no comma is
    // written.
    if (out.size() > 1) out += ',';
    append_json_string(out, key);
    out += ':';
    append_json_string(out, *text);
  }
  out += '}';
  return out;
}

std::vector<Login> Saved::logins() const {
  if (const auto* list = std::get_if<List>(&value)) return list->logins;
  return {std::get<One>(value).login};
}

// A single login is written as an array too, and no logins give "[]", which from_text reads as an
// empty list.
std::string Saved::to_text(const std::vector<Login>& logins) {
  std::string out = "[";
  for (const Login& login : logins) {
    if (out.size() > 1) out += ',';
    out += login.to_json();
  }
  out += ']';
  return out;
}

Read<Saved> Saved::from_text(std::string_view text) {
  TextReader r(text);
  Json v;
  if (!r.value(v)) return corvane::err(ReadError{r.error()});
  // Either form is tried on the whole value; the failures of the tries are not kept.
  std::optional<Saved> saved;
  // One bad element rejects the whole list, with no partial result. The array is then still tried
  // as one login below.
  if (v.is_array()) {
    List list;
    bool ok = true;
    for (std::size_t i = 0; ok && i < v.size(); ++i) {
      Json element = v[i];
      auto login = whole<Login>(element, Road::Content);
      ok = login.has_value() && !has_duplicate_login_key(r, 2, i);
      if (ok) list.logins.push_back(std::move(*login));
    }
    if (ok) saved = Saved{std::move(list)};
  }
  if (!saved && !has_duplicate_login_key(r, 1, 0)) {
    auto login = whole<Login>(v, Road::Content);
    if (login) saved = Saved{One{std::move(*login)}};
  }
  if (!saved) return corvane::err(ReadError{"data did not match any variant of untagged enum Saved"});
  // Checked last, so text that fits neither form reports the mismatch even when more text follows
  // it.
  if (!r.finish()) return corvane::err(ReadError{r.error()});
  return std::move(*saved);
}

const Table<LoginStart>& LoginStart::table() {
  static constexpr Field<LoginStart> fields[] = {
      field<&LoginStart::login>("login", Required),
      field<&LoginStart::secret>("secret", Required),
      field<&LoginStart::code>("code", Required),
      field<&LoginStart::url>("url", Required),
      field<&LoginStart::expires_in>("expiresIn", OptionalNone),
  };
  static constexpr Table<LoginStart> table{"struct LoginStart", fields};
  return table;
}

Read<LoginStart> LoginStart::from_text(std::string_view text) {
  // The read:: is needed: inside this member the plain name finds LoginStart::from_text itself,
  // which is no template. A repeated known key fails at its position here, unlike in
  // Saved::from_text.
  return read::from_text<LoginStart>(text);
}

const Table<Update>& Update::table() {
  static constexpr Field<Update> fields[] = {
      field<&Update::version>("version", Required),
      field<&Update::url>("url", Required),
      field<&Update::label>("label", Required),
      field<&Update::detail>("detail", Required),
  };
  static constexpr Table<Update> table{"struct Update", fields};
  return table;
}

Read<Update> Update::from_json(Json value) { return whole<Update>(value); }

}  // namespace api
