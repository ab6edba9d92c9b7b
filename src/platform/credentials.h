// The operating system's credential store: one generic credential (a secret text) per service and
// user name. On Linux this is the Secret Service (a keyring daemon on the session bus); there is no
// fallback to a file, so a missing keyring is a failure, never a secret stored in the clear.
#pragma once

#include <memory>
#include <string>

#include "result.h"

namespace platform {

struct CredentialError {
  enum class Kind {
    NotFound,  // the store works and holds no such credential
    Failed,    // anything else: no store, access refused, the store's own error
  };
  Kind kind = Kind::Failed;
  std::string message;

  bool not_found() const { return kind == Kind::NotFound; }
  bool operator==(const CredentialError&) const = default;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Each call blocks until the store has answered. The calls are safe from the UI thread (its
  // event loop is not re-entered) and from any background thread.
  virtual corvane::Result<std::string, CredentialError> read(const std::string& service,
                                                             const std::string& user) = 0;
  virtual corvane::Result<void, CredentialError> write(const std::string& service, const std::string& user,
                                                       const std::string& secret) = 0;
  // Removing a credential that does not exist succeeds (the Secret Service does not tell).
  virtual corvane::Result<void, CredentialError> remove(const std::string& service,
                                                        const std::string& user) = 0;
};

// The system's store (QtKeychain). Needs the application object (QCoreApplication or a subclass)
// to exist while it is used; secrets are UTF-8 text.
std::unique_ptr<CredentialStore> system_credential_store();

}  // namespace platform
