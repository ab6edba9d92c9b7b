// The credential store against a real Secret Service: the test runs inside a private session bus
// with an unlocked keyring daemon of its own.
#include "platform/credentials.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/platform_daemons.h"

namespace {

// Initialising this constant makes the call during static initialisation, before GoogleTest runs a
// test. The comma operator drops the call's result and yields true.
const bool kInsideBus = (platform_test::rerun_inside_private_bus(), true);

using platform::CredentialError;
using platform_test::Keyring;

// The keyring is started once and shared by the suite, while each test gets a new store object.
// Stored credentials therefore outlast a test, so the tests use different service names.
class CredentialStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform_test::ensure_qt_application();
    // release() hands ownership to the raw static pointer; TearDownTestSuite deletes it.
    keyring_ = platform_test::start_process_keyring().release();
  }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }
  void SetUp() override {
    // A keyring that is missing or didn't start skips the test instead of failing it.
    if (!keyring_ || !keyring_->ok()) GTEST_SKIP() << "no keyring daemon";
    store_ = platform::system_credential_store();
  }

  // What the Secret Service itself holds for the pair, read with its own command line tool.
  static std::string lookup(const std::string& service, const std::string& user) {
    std::string out;
    // The exit status is not looked at: if the tool finds nothing, the output lacks the secret and
    // the caller's search fails.
    platform_test::run({"secret-tool", "lookup", "server", service, "user", user}, keyring_->env(), &out);
    return out;
  }

  static inline Keyring* keyring_ = nullptr;
  std::unique_ptr<platform::CredentialStore> store_;
};

TEST_F(CredentialStore, WritesReadsAndRemovesOneCredential) {
  const std::string service = "ai.corvane.test", user = "login";
  // The accented letter and the check mark show that text beyond ASCII comes back byte for byte.
  const std::string secret = R"([{"url":"https://corvane.test","did":"did:plc:é","token":"t✓"}])";

  auto missing = store_->read(service, user);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found()) << missing.error().message;

  ASSERT_TRUE(store_->write(service, user, secret));
  auto read = store_->read(service, user);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, secret);
  EXPECT_NE(lookup(service, user).find(R"("token":"t✓")"), std::string::npos) << "not in the keyring";

  // A second write replaces the first. After the single remove below, the read must find nothing,
  // so no older copy may remain.
  ASSERT_TRUE(store_->write(service, user, "[]"));
  EXPECT_EQ(store_->read(service, user).value_or(""), "[]");

  ASSERT_TRUE(store_->remove(service, user));
  auto gone = store_->read(service, user);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().not_found());
  EXPECT_TRUE(store_->remove(service, user)) << "removing a missing credential succeeds";
}

TEST_F(CredentialStore, ServiceAndUserNameOneCredentialEach) {
  ASSERT_TRUE(store_->write("svc-a", "login", "a"));
  ASSERT_TRUE(store_->write("svc-b", "login", "b"));
  // Each pair shares its service or its user with another, so a store that looked at just one of
  // the two would mix up the values.
  ASSERT_TRUE(store_->write("svc-a", "other", "c"));
  EXPECT_EQ(store_->read("svc-a", "login").value_or("?"), "a");
  EXPECT_EQ(store_->read("svc-b", "login").value_or("?"), "b");
  EXPECT_EQ(store_->read("svc-a", "other").value_or("?"), "c");
  ASSERT_TRUE(store_->remove("svc-a", "login"));
  EXPECT_FALSE(store_->read("svc-a", "login"));
  EXPECT_EQ(store_->read("svc-b", "login").value_or("?"), "b");
  EXPECT_EQ(store_->read("svc-a", "other").value_or("?"), "c");
}

TEST_F(CredentialStore, BlocksOnBackgroundThreadsToo) {
  std::vector<std::thread> threads;
  // Sized before any thread starts, so the vector never reallocates. Each thread writes only its
  // own slot, which is why no lock is needed.
  std::vector<std::string> seen(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([this, i, &seen] {
      std::string user = "user-" + std::to_string(i);
      // A failed write leaves the slot empty, and the comparison after the joins reports it on the
      // main thread.
      if (!store_->write("ai.corvane.threads", user, "secret-" + std::to_string(i))) return;
      seen[static_cast<std::size_t>(i)] = store_->read("ai.corvane.threads", user).value_or("");
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], "secret-" + std::to_string(i));
}

}  // namespace
