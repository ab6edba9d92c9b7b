// Accounts: the sign-ins the program remembers between runs.
//
// They live in one entry of the credential store as compact JSON, newest first. Sign-ins of other
// base URLs are kept in place and written back, but never offered. When the environment supplies
// an API key the store holds that one account instead and never touches the credential store.
// Only the UI thread uses it; every credential-store call is synchronous.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records_login.h"
#include "platform/credentials.h"

// Where the accounts came from.
enum class AccountSource : std::uint8_t {
  CredentialStore,  // the entry was read, or did not exist yet: saving writes it
  Unreadable,       // the store failed or held something else: saving always fails
  Environment,      // CORVANE_URL and CORVANE_API_KEY: saving always succeeds, writes nothing
};

inline constexpr const char* kCredentialService = "ai.corvane.desktop";
inline constexpr const char* kCredentialUser = "login";

// `url` without trailing "/" characters.
std::string trim_trailing_slashes(std::string_view url);

class Accounts {
 public:
  AccountSource source = AccountSource::Unreadable;
  // The credential store, kept only while `source` is CredentialStore.
  platform::CredentialStore* entry = nullptr;
  std::string url;                  // the base URL served, without trailing "/"
  std::vector<api::Login> logins;  // newest first, other base URLs included

  // Never fails: a failure shows as Unreadable with no sign-ins.
  static Accounts load(platform::CredentialStore& store, const std::string& base_url);

  bool save();
  // Puts `login` first. Its url must match and its did must not be empty (else the program ends).
  bool upsert(const api::Login& login);
  // Removes every sign-in with exactly this url and this token; writes only when one went.
  bool remove_where(const api::Login& login);

  // The newest sign-in of the served base URL: the account a new run starts on.
  std::optional<api::Login> start_account() const;

  // The sign-in's url, trailing "/" removed, is the one served.
  bool matches(const api::Login& login) const;
};
