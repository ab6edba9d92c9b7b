// The saved sign-ins against a real Secret Service (a private bus and keyring of the test's own);
// the in-memory fake only where the store must refuse or its writes be counted.
#include "accounts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/platform_daemons.h"
#include "support/platform_fakes.h"

namespace {

// Runs while this file's statics are initialised, ahead of the test registrations below. The comma
// drops the call's result, so the constant serves only to make the call happen.
const bool kInsideBus = (platform_test::rerun_inside_private_bus(), true);

using api::Login;
using platform_test::Keyring;

const std::string kUrl = "https://corvane.test";

// The did and token come first here because they vary most. Login itself takes the url first, and
// its fifth field stays empty.
Login login(std::string did, std::string token, std::string url = kUrl, std::string handle = "") {
  return Login{std::move(url), std::move(did), std::move(token), std::move(handle), ""};
}

// Expected texts use the same serialiser as the saved sign-ins, so the comparisons below are on
// exact text, including the order of the records.
std::string json_of(const std::vector<Login>& logins) { return api::Saved::to_text(logins); }

// One keyring daemon serves the whole suite; each test gets its own store object and starts with
// the entry removed.
class AccountsKeyring : public ::testing::Test {
 protected:
  // Both variables are cleared because a load that finds them set takes the environment account
  // and passes the keyring by.
  static void SetUpTestSuite() {
    platform_test::ensure_qt_application();
    ::unsetenv("CORVANE_URL");
    ::unsetenv("CORVANE_API_KEY");
    // The suite owns the daemon through a raw static pointer from here until TearDownTestSuite
    // deletes it.
    keyring_ = platform_test::start_process_keyring().release();
  }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }
  void SetUp() override {
    // A skip in SetUp also skips the test body, so no test runs with a null store_.
    if (!keyring_ || !keyring_->ok()) GTEST_SKIP() << "no keyring daemon";
    store_ = platform::system_credential_store();
    (void)store_->remove(kCredentialService, kCredentialUser);
  }

  // What the keyring holds, read with its own command line tool; none without an entry.
  static std::optional<std::string> held() {
    std::string out;
    // Reading through a separate program checks what really reached the keyring, independently of
    // the store object under test. Any status other than 0 counts as no entry.
    const int status = platform_test::run(
        {"secret-tool", "lookup", "server", kCredentialService, "user", kCredentialUser}, keyring_->env(), &out);
    if (status != 0) return std::nullopt;
    if (!out.empty() && out.back() == '\n') out.pop_back();  // the tool ends its line
    return out;
  }
  // None leaves the keyring as it is, so a case that wants no entry must remove the old one first.
  void put(const std::optional<std::string>& text) {
    if (text) {
      ASSERT_TRUE(store_->write(kCredentialService, kCredentialUser, *text));
    }
  }

  static inline Keyring* keyring_ = nullptr;
  std::unique_ptr<platform::CredentialStore> store_;
};

// One row: `before` is put in the keyring, `source` is what load must report, `result` is what
// `change` must return, and `after` is the exact text left behind.
struct Case {
  const char* name;
  std::optional<std::string> before;  // the entry's text; none: no entry
  std::function<bool(Accounts&)> change;
  AccountSource source;
  bool result;
  std::optional<std::string> after;   // none: no entry
};

// The rows pin down the upsert rule: the new login goes to the front, and records of the same base
// URL sharing its did or its token drop out. From [a, b], adding did:c with b's token "tb" gives
// [c, a]. An unreadable entry makes the change return false and keeps its text.
TEST_F(AccountsKeyring, ChangesLeaveTheKeyringHoldingCompactJsonInKeyOrder) {
  const Login a = login("did:a", "ta", kUrl, "alice"), b = login("did:b", "tb");
  const Login other = login("did:o", "to", "https://other.test");
  const Login a_new_token = login("did:a", "ta2", kUrl, "alice");
  const Login c_same_token = login("did:c", "tb");
  // The lambdas capture the logins above by reference, so those must outlive this table.
  const Case cases[] = {
      {"single object loads as one, saves as an array", Login{a}.to_json(),
       [&](Accounts& s) { return s.upsert(b); }, AccountSource::CredentialStore, true, json_of({b, a})},
      {"empty array, then a sign-in overwrites it", "[]", [&](Accounts& s) { return s.upsert(a); },
       AccountSource::CredentialStore, true, json_of({a})},
      {"no entry reads as empty", std::nullopt, [&](Accounts& s) { return s.upsert(a); },
       AccountSource::CredentialStore, true, json_of({a})},
      {"a bare string is unreadable and never written", R"("hello")", [&](Accounts& s) { return s.upsert(a); },
       AccountSource::Unreadable, false, R"("hello")"},
      {"trailing text is unreadable", json_of({a}) + " x", [&](Accounts& s) { return s.upsert(b); },
       AccountSource::Unreadable, false, json_of({a}) + " x"},
      {"trailing white space is fine", json_of({a}) + " \n", [&](Accounts& s) { return s.upsert(b); },
       AccountSource::CredentialStore, true, json_of({b, a})},
      {"removing the last deletes the entry", json_of({a}), [&](Accounts& s) { return s.remove_where(a); },
       AccountSource::CredentialStore, true, std::nullopt},
      {"a known did with a new token replaces it, first", json_of({b, a}),
       [&](Accounts& s) { return s.upsert(a_new_token); }, AccountSource::CredentialStore, true,
       json_of({a_new_token, b})},
      {"a new did with a known token removes that one", json_of({a, b}),
       [&](Accounts& s) { return s.upsert(c_same_token); }, AccountSource::CredentialStore, true,
       json_of({c_same_token, a})},
      {"another base URL's entry stays in place", json_of({a, other, b}),
       [&](Accounts& s) { return s.upsert(c_same_token) && s.remove_where(a); }, AccountSource::CredentialStore,
       true, json_of({c_same_token, other})},
      {"removal compares the url exactly", json_of({a, other}),
       [&](Accounts& s) { return s.remove_where(login("did:a", "ta", kUrl + "/")); },
       AccountSource::CredentialStore, true, json_of({a, other})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)store_->remove(kCredentialService, kCredentialUser);
    put(c.before);
    // Loaded only after the entry is in place; the source is checked before the change can touch
    // anything.
    auto accounts = Accounts::load(*store_, kUrl);
    EXPECT_EQ(accounts.source, c.source);
    EXPECT_EQ(c.change(accounts), c.result);
    EXPECT_EQ(held(), c.after);
  }
}

TEST_F(AccountsKeyring, ANewRunStartsOnTheNewestSignInOfItsBaseUrl) {
  {
    // The inner scope ends this object, so the later load can rely only on the keyring.
    auto first = Accounts::load(*store_, kUrl);
    ASSERT_TRUE(first.upsert(login("did:a", "ta")));
    ASSERT_TRUE(first.upsert(login("did:b", "tb")));
  }
  // Replaces what the two upserts wrote. The first record belongs to another base URL and the
  // second has extra slashes, so did:b is expected only if the start account ignores trailing
  // slashes; remove_where, by contrast, compares the url exactly.
  put(json_of({login("did:o", "to", "https://other.test"), login("did:b", "tb", kUrl + "///"), login("did:a", "ta")}));
  auto next = Accounts::load(*store_, kUrl);
  auto start = next.start_account();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->did, "did:b");
  EXPECT_FALSE(Accounts::load(*store_, "https://third.test").start_account());
}

// Write counts and refusals: the in-memory store.
TEST(AccountsFake, WritesOnlyWhatChangedAndRefusalsFail) {
  const Login a = login("did:a", "ta"), b = login("did:b", "tb");
  struct FakeCase {
    const char* name;
    std::vector<Login> before;
    std::function<bool(Accounts&)> change;
    bool refuse;
    bool result;
    // Attempts, not successes: a refused write still counts as 1.
    int writes, removes;
  };
  // Order matters as well as content: with [b, a] stored, upserting a moves it to the front and
  // costs one write, while with [a, b] it costs none. Removing the only login goes through the
  // store's remove, hence 0 writes and 1 remove.
  const FakeCase cases[] = {
      {"upsert of the first of its url writes nothing", {a, b}, [&](Accounts& s) { return s.upsert(a); }, false,
       true, 0, 0},
      {"an equal record further down counts not", {b, a}, [&](Accounts& s) { return s.upsert(a); }, false, true, 1,
       0},
      {"removing an unknown token writes nothing", {a}, [&](Accounts& s) { return s.remove_where(login("did:a", "tx")); },
       false, true, 0, 0},
      {"a refused write fails", {a}, [&](Accounts& s) { return s.upsert(b); }, true, false, 1, 0},
      {"a refused delete fails", {a}, [&](Accounts& s) { return s.remove_where(a); }, true, false, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_test::FakeCredentialStore fake;
    // Filled in directly, so that the setup does not add to the write count.
    fake.entries[{kCredentialService, kCredentialUser}] = json_of(c.before);
    auto accounts = Accounts::load(fake, kUrl);
    ASSERT_EQ(accounts.source, AccountSource::CredentialStore);
    // Armed only after load, since a store that already fails would make the load Unreadable and
    // the change would never get as far as a write.
    if (c.refuse) fake.failure = platform::CredentialError{platform::CredentialError::Kind::Failed, "locked"};
    EXPECT_EQ(c.change(accounts), c.result);
    EXPECT_EQ(fake.writes, c.writes);
    EXPECT_EQ(fake.removes, c.removes);
  }
}

TEST(AccountsFake, TheEnvironmentAccountNeedsBothVariablesAndIsNeverWritten) {
  platform_test::FakeCredentialStore fake;
  fake.entries[{kCredentialService, kCredentialUser}] = json_of({login("did:a", "ta")});
  ::setenv("CORVANE_URL", kUrl.c_str(), 1);
  ::unsetenv("CORVANE_API_KEY");
  // With only the URL set, the load still reads the store.
  EXPECT_EQ(Accounts::load(fake, kUrl).source, AccountSource::CredentialStore);
  ::setenv("CORVANE_API_KEY", "key-1", 1);
  // The account is read at load, so the variables can be cleared at once; the later load then goes
  // back to the store.
  auto env = Accounts::load(fake, kUrl);
  ::unsetenv("CORVANE_URL");
  ::unsetenv("CORVANE_API_KEY");
  EXPECT_EQ(env.source, AccountSource::Environment);
  // The environment account stands alone, without the stored did:a, and has an empty did.
  EXPECT_EQ(env.logins, (std::vector<Login>{Login{kUrl, "", "key-1", "", ""}}));
  // Both changes report success although nothing is saved, which the zero count below confirms.
  EXPECT_TRUE(env.upsert(login("did:e", "key-1")));
  EXPECT_TRUE(env.remove_where(login("did:e", "key-1")));
  EXPECT_EQ(fake.writes + fake.removes, 0);

  // A store that fails to read gives the same source as text that cannot be parsed, with no
  // logins.
  fake.failure = platform::CredentialError{platform::CredentialError::Kind::Failed, "no keyring"};
  auto broken = Accounts::load(fake, kUrl);
  EXPECT_EQ(broken.source, AccountSource::Unreadable);
  EXPECT_TRUE(broken.logins.empty());
}

}  // namespace
