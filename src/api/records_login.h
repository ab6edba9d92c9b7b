// Sign-in records: a saved sign-in, the credential-store text that holds them, the device sign-in
// start reply, and the update offer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/read.h"

namespace api {

// One saved sign-in.
struct Login {
  std::string url{};  // the service's base URL
  std::string did{};
  std::string token{};
  std::string handle{};
  std::string expires_at{};  // as the service wrote it; empty when it gave none

  static Read<Login> from_json(Json value);
  // One compact JSON object, all five keys in declaration order, empty texts included.
  std::string to_json() const;
  static const read::Table<Login>& table();
  bool operator==(const Login&) const = default;
};

// The two forms of the credential-store text (see Saved).
struct SavedList {
  std::vector<Login> logins{};
  bool operator==(const SavedList&) const = default;
};
struct SavedOne {
  Login login{};
  bool operator==(const SavedOne&) const = default;
};

// The credential-store text: a list of sign-ins, or (read only) one sign-in.
struct Saved {
  using List = SavedList;
  using One = SavedOne;
  std::variant<List, One> value{};

  // The sign-ins it holds, one for the single form.
  std::vector<Login> logins() const;

  static Read<Saved> from_text(std::string_view text);
  // Only the list form is written: "[" the objects of Login::to_json joined by "," "]".
  static std::string to_text(const std::vector<Login>& logins);
  bool operator==(const Saved&) const = default;
};

// The reply of the device sign-in start.
struct LoginStart {
  std::string login{};
  std::string secret{};  // sent back with every poll, never shown
  std::string code{};
  std::string url{};
  std::optional<double> expires_in{};  // seconds; none: the sign-in step allows 600

  static Read<LoginStart> from_text(std::string_view text);
  static const read::Table<LoginStart>& table();
  bool operator==(const LoginStart&) const = default;
};

// The "update" of the update check: a newer client on offer.
struct Update {
  std::string version{};
  std::string url{};  // path of the update page under the service's base URL
  std::string label{};
  std::string detail{};

  static Read<Update> from_json(Json value);
  static const read::Table<Update>& table();
  bool operator==(const Update&) const = default;
};

}  // namespace api
