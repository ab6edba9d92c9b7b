/*
 * Keeps the sign-ins of the service at one URL, together with any saved for other services.
 * Loading takes them from the environment or else from the credential store, and the source it
 * records decides what a later save does. Changes edit the list in memory first and then write it
 * out whole. Order matters: the first sign-in that matches the URL is the one to start with.
 */
#include "accounts.h"

#include <cstdlib>
#include <optional>

#include "api/utf8.h"
#include "result.h"

namespace {

// A variable that is set and holds valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !api::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::string trim_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

// CORVANE_URL only has to be set and valid here; the address used is base_url. It must come
// without trailing slashes, because matches trims only the login's side.
Accounts Accounts::load(platform::CredentialStore& store, const std::string& base_url) {
  Accounts a;
  a.url = base_url;
  if (env_text("CORVANE_URL")) {
    if (auto key = env_text("CORVANE_API_KEY")) {
      a.source = AccountSource::Environment;
      api::Login login;
      login.url = base_url;
      login.token = std::move(*key);
      a.logins.push_back(std::move(login));
      return a;
    }
  }
  auto text = store.read(kCredentialService, kCredentialUser);
  if (!text) {
    // No entry yet is a normal empty start that can be saved to. After any other read error, or
    // text that does not parse, source and entry keep their initial values.
    if (text.error().not_found()) {
      a.source = AccountSource::CredentialStore;
      a.entry = &store;
    }
    return a;
  }
  auto saved = api::Saved::from_text(*text);
  if (!saved) return a;
  a.source = AccountSource::CredentialStore;
  a.entry = &store;
  a.logins = saved->logins();
  return a;
}

bool Accounts::save() {
  switch (source) {
    case AccountSource::Environment:
      return true;
    case AccountSource::Unreadable:
      return false;
    case AccountSource::CredentialStore:
      break;
  }
  // An empty list deletes the entry, and one already gone counts as success.
  if (logins.empty()) {
    auto r = entry->remove(kCredentialService, kCredentialUser);
    return r || r.error().not_found();
  }
  return static_cast<bool>(entry->write(kCredentialService, kCredentialUser, api::Saved::to_text(logins)));
}

bool Accounts::matches(const api::Login& login) const { return trim_trailing_slashes(login.url) == url; }

std::optional<api::Login> Accounts::start_account() const {
  for (const auto& l : logins) {
    if (matches(l)) return l;
  }
  return std::nullopt;
}

bool Accounts::upsert(const api::Login& login) {
  if (!matches(login)) corvane::fatal("a sign-in of another service was saved");
  if (login.did.empty()) corvane::fatal("a sign-in without an account was saved");
  // Saving the current first sign-in again, unchanged, skips the store. An equal one further back
  // is still moved to the front.
  for (const auto& l : logins) {
    if (!matches(l)) continue;
    if (l == login) return true;
    break;  // only the first of this service counts
  }
  std::erase_if(logins, [&](const api::Login& l) {
    return matches(l) && (l.did == login.did || l.token == login.token);
  });
  logins.insert(logins.begin(), login);
  return save();
}

// Compares URLs exactly, unlike matches, and writes only if something was removed.
bool Accounts::remove_where(const api::Login& login) {
  const auto removed = std::erase_if(
      logins, [&](const api::Login& l) { return l.url == login.url && l.token == login.token; });
  if (removed == 0) return true;
  return save();
}
