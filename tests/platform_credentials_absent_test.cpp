// The credential store on a session bus without any keyring: every call fails, never as "not
// found", and nothing is kept in a file instead.
#include "platform/credentials.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/platform_daemons.h"

namespace {

const bool kInsideBus = (platform_test::rerun_inside_private_bus(), true);

TEST(CredentialStoreWithoutKeyring, FailsAndWritesNoFile) {
  if (!platform_test::inside_private_bus()) GTEST_SKIP() << "no private session bus";
  platform_test::ensure_qt_application();
  platform_test::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");

  auto store = platform::system_credential_store();
  auto write = store->write("ai.corvane.test", "login", "secret");
  ASSERT_FALSE(write);
  EXPECT_FALSE(write.error().not_found());
  EXPECT_FALSE(write.error().message.empty());
  auto read = store->read("ai.corvane.test", "login");
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().not_found()) << "a missing keyring must not read as an empty one";
  auto remove = store->remove("ai.corvane.test", "login");
  ASSERT_FALSE(remove);
  EXPECT_FALSE(remove.error().not_found());
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

}  // namespace
