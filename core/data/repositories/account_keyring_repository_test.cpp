/*
 * Checks how AccountKeyringRepository keeps a login session and per-account master keys when the
 * keyring works, fails, blocks, is locked or is missing. The first tests run over an in-memory
 * fake whose call log shows which requests reached the keyring, so they can tell a cached answer
 * from a fresh read. The next group writes through the real adapter and reads the items back with
 * libsecret directly. The last group starts this same program as a child process on a private bus,
 * and an environment variable picks the step the child runs. Across all groups, Session() is the
 * stored value and Session('C') the one that competes with it.
 */
#include "core/data/repositories/account_keyring_repository.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/data/consts/errors.h"
#include "testing/account_fake_keyring.h"
#include "testing/keyring_session.h"

namespace hollvane::repositories {
namespace {

using namespace std::chrono_literals;
using consts::ErrKeyringUnavailable;
using hollvane::testing::FakeKeyring;
using Calls = std::vector<std::string>;

// The two tokens differ by one letter: fill 'A' gives 43 times A for access and 43 times B for
// refresh. Callers therefore step by two letters, as from 'A' to 'C', to get sessions that share
// no token. The second parameter changes a single number and leaves the tokens equal, which is
// what the field-by-field comparisons need.
models::AuthSession Session(char fill = 'A', int64_t refresh_expires_at = 2000) {
  models::AuthSession s;
  s.Access = std::string(43, fill);
  s.Refresh = std::string(43, static_cast<char>(fill + 1));
  s.AccountID = 7;
  s.AuthRevision = 2;
  s.AccessExpiresAt = 1000;
  s.RefreshExpiresAt = refresh_expires_at;
  return s;
}

// A failed conversion is recorded as a test failure and yields an empty string, so the calling
// test runs on to its own checks.
std::string Json(const models::AuthSession& s) {
  auto json = s.MarshalJSON();
  EXPECT_TRUE(json.ok());
  return json.ok() ? json.value() : "";
}

// One repeated byte is enough to tell keys apart, so tests can give two keys the same epoch and
// still see which one was kept.
models::MasterKey Master(uint32_t epoch, uint8_t fill) {
  std::array<uint8_t, models::Key::kSize> bytes;
  bytes.fill(fill);
  return models::MasterKey{models::Key(bytes), epoch};
}

// The ASSERT leaves only this helper, not the calling test. It is needed because the lines after
// it dereference the optional.
void ExpectMaster(const std::optional<models::MasterKey>& got, uint32_t epoch, uint8_t fill) {
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Epoch, epoch);
  EXPECT_TRUE(got->Key == Master(epoch, fill).Key);
}

// --- Over an in-memory keyring ------------------------------------------------

class AccountKeyringRepositoryTest : public ::testing::Test {
 protected:
  // Must stay declared before repo_: members are initialised in declaration order, and repo_ takes
  // this pointer. The test keeps its own share so it can plant items, switch failures on and read
  // the call log.
  std::shared_ptr<FakeKeyring> keyring_ = std::make_shared<FakeKeyring>();
  AccountKeyringRepository repo_{keyring_};
};

// TakeCalls empties the log as it returns it, so the second, empty result proves that the second
// Session() did not go to the keyring.
TEST_F(AccountKeyringRepositoryTest, TheSessionIsReadFromTheKeyringOnceAndThenFromMemory) {
  keyring_->Put("session", Json(Session()));
  EXPECT_EQ(repo_.Session(), Session());
  EXPECT_EQ(keyring_->TakeCalls(), (Calls{"get session"}));
  EXPECT_EQ(repo_.Session(), Session());
  EXPECT_EQ(keyring_->TakeCalls(), Calls{});
  EXPECT_TRUE(repo_.Kept());
}

// Absence is not cached, unlike a session that was found. Two lookups give two "get session"
// calls, and an item that appears later is picked up without a new repository.
TEST_F(AccountKeyringRepositoryTest, AMissingSessionIsAskedForAgainEveryTime) {
  EXPECT_EQ(repo_.Session(), std::nullopt);
  EXPECT_EQ(repo_.Session(), std::nullopt);
  EXPECT_EQ(keyring_->TakeCalls(), (Calls{"get session", "get session"}));
  keyring_->Put("session", Json(Session()));
  EXPECT_EQ(repo_.Session(), Session());
}

// Content that cannot be used differs from a keyring that fails: the result is no session, but
// Kept() stays true and the item is left alone.
TEST_F(AccountKeyringRepositoryTest, AnUnusableStoredSessionReadsAsNoneAndStaysStored) {
  const std::string good = Json(Session());
  struct Case {
    const char* name;
    std::string stored;
  };
  // The cases cover broken syntax, a wrong outer type, missing or mistyped fields and bad
  // encoding. The long account id has twenty digits, above the 64-bit maximum of about 1.8e19, so
  // it must be refused and not wrapped or rounded.
  const Case cases[] = {
      {"not JSON", "access=abc"},
      {"truncated", good.substr(0, good.size() - 3)},
      {"a list", "[" + good + "]"},
      {"an empty access token", "{\"access\":\"\",\"refresh\":\"r\"}"},
      {"no access token", "{\"refresh\":\"r\"}"},
      {"a number for the token", "{\"access\":12,\"refresh\":\"r\"}"},
      {"an account id beyond 64 bits", "{\"access\":\"a\",\"account_id\":99999999999999999999}"},
      {"an account id as a fraction", "{\"access\":\"a\",\"account_id\":7.5}"},
      {"text that is not UTF-8", "{\"access\":\"a\xff\"}"},
      {"trailing text", good + "x"},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keyring_->Put("session", c.stored);
    // A new repository per case starts with an empty cache, so what an earlier case left in memory
    // cannot decide the result.
    AccountKeyringRepository repo(keyring_);
    EXPECT_EQ(repo.Session(), std::nullopt);
    EXPECT_TRUE(repo.Kept());
    EXPECT_EQ(keyring_->Item("session"), c.stored);
    // A single get also proves that no delete or set was tried on the unusable item.
    EXPECT_EQ(keyring_->TakeCalls(), (Calls{"get session"}));
  }
}

// The expected text is spelled out by hand, which pins field names, order and the omission of
// zeros. Reading it through a second repository shows that an absent number comes back as zero, so
// the round trip is equal.
TEST_F(AccountKeyringRepositoryTest, SetSessionStoresTheJsonWithZeroNumbersLeftOut) {
  models::AuthSession s = Session();
  s.AuthRevision = 0;
  s.AccessExpiresAt = 0;
  s.RefreshExpiresAt = 0;
  repo_.SetSession(s);
  EXPECT_EQ(keyring_->Item("session"),
            "{\"access\":\"" + s.Access + "\",\"refresh\":\"" + s.Refresh + "\",\"account_id\":7}");
  EXPECT_EQ(AccountKeyringRepository(keyring_).Session(), s);
}

TEST_F(AccountKeyringRepositoryTest, AFailedWriteKeepsTheSessionForThisRunOnly) {
  keyring_->FailSet(true);
  repo_.SetSession(Session());
  EXPECT_FALSE(repo_.Kept());
  // Discards the log of the failed write, so that the next check sees only what Session() does.
  keyring_->TakeCalls();
  EXPECT_EQ(repo_.Session(), Session());
  EXPECT_EQ(keyring_->TakeCalls(), Calls{});  // from memory
  EXPECT_EQ(keyring_->Item("session"), std::nullopt);
}

// The failed read must not be remembered as "no session": once the keyring answers again, the same
// repository finds the stored item.
TEST_F(AccountKeyringRepositoryTest, AFailedReadIsNoSessionAndNeitherCachedNorOverwritten) {
  keyring_->Put("session", Json(Session()));
  keyring_->FailGet(true);
  EXPECT_EQ(repo_.Session(), std::nullopt);
  EXPECT_FALSE(repo_.Kept());
  EXPECT_EQ(keyring_->Item("session"), Json(Session()));

  keyring_->FailGet(false);
  EXPECT_EQ(repo_.Session(), Session());
  EXPECT_FALSE(repo_.Kept());  // once lost, for the rest of the run
}

// A deleted session is remembered as deleted, while a merely missing one is asked for again. This
// matters when the delete fails: the item is still stored, and another read would bring the
// session back.
TEST_F(AccountKeyringRepositoryTest, AfterDeleteSessionTheSessionIsGoneEvenWhenTheKeyringFailed) {
  struct Case {
    const char* name;
    bool fail;
  };
  for (const Case& c : {Case{"keyring works", false}, Case{"keyring fails", true}}) {
    SCOPED_TRACE(c.name);
    // Each case gets its own keyring, because the failing case leaves its item and its failure
    // switch behind.
    auto keyring = std::make_shared<FakeKeyring>();
    keyring->Put("session", Json(Session()));
    AccountKeyringRepository repo(keyring);
    // Loads the session into memory first, so the test covers dropping a cached session as well as
    // deleting the item.
    ASSERT_EQ(repo.Session(), Session());
    keyring->FailDelete(c.fail);
    Error err = repo.DeleteSession();
    if (c.fail) {
      EXPECT_EQ(err, ErrKeyringUnavailable);
    } else {
      // An Error converts to true when it holds an error, so EXPECT_FALSE means success here and
      // in the other tests.
      EXPECT_FALSE(err);
    }
    keyring->TakeCalls();
    EXPECT_EQ(repo.Session(), std::nullopt);
    EXPECT_EQ(keyring->TakeCalls(), Calls{});
    EXPECT_EQ(repo.Kept(), !c.fail);
    EXPECT_EQ(keyring->Item("session").has_value(), c.fail);
  }
}

// ReplaceSession takes the expected session first and the new one second, and writes only if the
// expected one is current. With both tokens equal, a refresh expiry of 2001 against 2000 is enough
// to refuse, and a refusal must leave memory and keyring as they were.
TEST_F(AccountKeyringRepositoryTest, ReplaceSessionComparesEveryField) {
  EXPECT_FALSE(repo_.ReplaceSession(Session(), Session('C')));  // nothing stored
  EXPECT_EQ(keyring_->Item("session"), std::nullopt);

  repo_.SetSession(Session());
  EXPECT_FALSE(repo_.ReplaceSession(Session('A', 2001), Session('C')));
  EXPECT_EQ(repo_.Session(), Session());
  EXPECT_EQ(keyring_->Item("session"), Json(Session()));

  EXPECT_TRUE(repo_.ReplaceSession(Session(), Session('C')));
  EXPECT_EQ(repo_.Session(), Session('C'));
  EXPECT_EQ(keyring_->Item("session"), Json(Session('C')));
}

// A handle made before the session was replaced no longer matches, so a late caller holding the
// old handle cannot log out the newer session.
TEST_F(AccountKeyringRepositoryTest, DropSessionDropsOnlyTheSessionOfTheHandle) {
  repo_.SetSession(Session());
  const SessionRef old_ref = repo_.Ref(Session());
  repo_.SetSession(Session('C'));
  EXPECT_FALSE(repo_.DropSession(old_ref));
  EXPECT_EQ(repo_.Session(), Session('C'));
  EXPECT_EQ(keyring_->Item("session"), Json(Session('C')));

  // A failing keyring does not keep the session alive in this run.
  keyring_->FailDelete(true);
  EXPECT_TRUE(repo_.DropSession(repo_.Ref(Session('C'))));
  EXPECT_EQ(repo_.Session(), std::nullopt);
  EXPECT_FALSE(repo_.Kept());
  // The same handle fails the second time, since there is no current session left to match, even
  // though the failed delete left the item in the keyring.
  EXPECT_FALSE(repo_.DropSession(repo_.Ref(Session('C'))));
}

// The log shows a delete and no get: the old item is removed without being read, so its content
// can never become a key. The cleanup is tracked per account, which is why account 8 still causes
// its own delete after 7 is done.
TEST_F(AccountKeyringRepositoryTest, TheFirstMasterLookupOfAnAccountDeletesItsLegacyItemOnce) {
  keyring_->Put("master/7", "old master key");
  EXPECT_EQ(repo_.Master(7), std::nullopt);
  EXPECT_EQ(keyring_->Item("master/7"), std::nullopt);
  EXPECT_EQ(keyring_->TakeCalls(), (Calls{"delete master/7"}));
  EXPECT_EQ(repo_.Master(7), std::nullopt);
  EXPECT_EQ(keyring_->TakeCalls(), Calls{});
  EXPECT_EQ(repo_.Master(8), std::nullopt);
  EXPECT_EQ(keyring_->TakeCalls(), (Calls{"delete master/8"}));
}

// Epoch 4 is set, 3 is refused and leaves key 1 in place, then a second key with epoch 4 replaces
// it. The rule is therefore "not lower", not "strictly higher".
TEST_F(AccountKeyringRepositoryTest, MasterKeysLiveInMemoryAndNeverGoBackAnEpoch) {
  ASSERT_FALSE(repo_.SetMaster(7, Master(4, 1)));
  Error err = repo_.SetMaster(7, Master(3, 2));
  EXPECT_EQ(err, consts::ErrMasterKeyEpochRollback);
  EXPECT_EQ(err.Message(), "master key epoch below the stored one");
  ExpectMaster(repo_.Master(7), 4, 1);

  ASSERT_FALSE(repo_.SetMaster(7, Master(4, 2)));  // an equal epoch replaces
  ExpectMaster(repo_.Master(7), 4, 2);
  ASSERT_FALSE(repo_.SetMaster(8, Master(1, 3)));  // accounts do not share keys
  ExpectMaster(repo_.Master(8), 1, 3);
  ExpectMaster(repo_.Master(7), 4, 2);

  for (const std::string& call : keyring_->TakeCalls()) {
    // With a start position of 0, rfind can match only at the beginning, so npos means that the
    // call is not a set.
    EXPECT_EQ(call.rfind("set ", 0), std::string::npos) << call;  // never written out
  }
  EXPECT_EQ(keyring_->Item("master/7"), std::nullopt);
}

// The two outcomes are reported apart: SetMaster succeeds because the key is in memory, and the
// failed cleanup shows only in Kept().
TEST_F(AccountKeyringRepositoryTest, SetMasterKeepsTheKeyWhenTheLegacyItemCannotBeDeleted) {
  keyring_->FailDelete(true);
  EXPECT_FALSE(repo_.SetMaster(7, Master(2, 1)));
  ExpectMaster(repo_.Master(7), 2, 1);
  EXPECT_FALSE(repo_.Kept());
}

// ForgetLegacyMaster deletes on every call, even after SetMaster has already cleaned up the
// account, and never touches the key in memory. DeleteMaster drops that key too, whether or not
// the keyring call succeeds.
TEST_F(AccountKeyringRepositoryTest, DeleteMasterAndForgetLegacyMasterReportTheKeyring) {
  keyring_->Put("master/7", "old");
  ASSERT_FALSE(repo_.SetMaster(7, Master(2, 1)));
  keyring_->Put("master/7", "old again");  // written by an older version running meanwhile
  keyring_->TakeCalls();
  ASSERT_FALSE(repo_.ForgetLegacyMaster(7));
  EXPECT_EQ(keyring_->TakeCalls(), (Calls{"delete master/7"}));
  EXPECT_EQ(keyring_->Item("master/7"), std::nullopt);
  ExpectMaster(repo_.Master(7), 2, 1);  // the key in memory stays

  keyring_->FailDelete(true);
  EXPECT_EQ(repo_.ForgetLegacyMaster(7), ErrKeyringUnavailable);
  EXPECT_EQ(repo_.DeleteMaster(7), ErrKeyringUnavailable);
  EXPECT_EQ(repo_.Master(7), std::nullopt);  // forgotten even though the keyring failed

  keyring_->FailDelete(false);
  // Account 9 has no keyring item, which shows that deleting an absent item is not an error.
  ASSERT_FALSE(repo_.SetMaster(9, Master(1, 1)));
  EXPECT_FALSE(repo_.DeleteMaster(9));
  EXPECT_EQ(repo_.Master(9), std::nullopt);
}

// All eight threads expect the same session, so the first success makes the others' expectation
// stale. The replacements use letters 'a', 'c' up to 'o' and are all different, so the last check
// also shows that memory and keyring hold the same winner.
TEST_F(AccountKeyringRepositoryTest, OfConcurrentReplacesOfOneSessionExactlyOneWins) {
  repo_.SetSession(Session());
  constexpr int kThreads = 8;
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The loop counter is captured by value because it changes while the threads run; the rest is
    // shared by reference and outlives them through the join below.
    threads.emplace_back([&, i] {
      if (repo_.ReplaceSession(Session(), Session(static_cast<char>('a' + 2 * i)))) ++won;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  std::optional<models::AuthSession> now = repo_.Session();
  ASSERT_TRUE(now.has_value());
  EXPECT_NE(*now, Session());
  EXPECT_EQ(keyring_->Item("session"), Json(*now));
}

// Session() would wait on the prompt indefinitely if the lifetime context did not reach the
// keyring call, so a regression shows up as a hang.
TEST(AccountKeyringLifetimeTest, EndingTheLifetimeReleasesACallWaitingOnAPrompt) {
  auto [lifetime, cancel] = Context::Background().WithCancel();
  AccountKeyringRepository repo(std::make_shared<testing::PromptingKeyring>(), lifetime);
  std::thread shutdown([&cancel] {
    // Gives Session() time to be waiting before the cancel. If the cancel comes first, the same
    // results are expected, so the test does not depend on exact timing.
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  EXPECT_FALSE(repo.Session().has_value());
  shutdown.join();
  EXPECT_FALSE(repo.Kept());
  // Once the lifetime has ended no call waits any more.
  EXPECT_TRUE(errors::Is(repo.DeleteSession(), ErrKeyringUnavailable));
}

// A handle carries enough to compare a whole session, tokens included, so streaming it must print
// fixed text that is the same for every session.
TEST(SessionRefTest, PrintsRedactedAndMatchesOnEveryField) {
  const SessionRef ref{Session()};
  EXPECT_TRUE(ref.Matches(Session()));
  EXPECT_FALSE(ref.Matches(Session('A', 2001)));
  models::AuthSession other_revision = Session();
  other_revision.AuthRevision = 3;
  EXPECT_FALSE(ref.Matches(other_revision));
  std::ostringstream out;
  out << ref;
  EXPECT_EQ(out.str(), "models.SessionRef(redacted)");
}

// --- Over the real Secret Service ------------------------------------------------

std::string UniqueService() {
  std::random_device rd;
  return "hollvane-test-" + std::to_string(getpid()) + "-" + std::to_string(rd());
}

// The table owns copies of its strings and frees them with g_free; the caller releases the table
// with g_hash_table_unref.
GHashTable* ItemAttributes(const std::string& service, const std::string& key) {
  GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(t, g_strdup("service"), g_strdup(service.c_str()));
  g_hash_table_insert(t, g_strdup("username"), g_strdup(key.c_str()));
  return t;
}

// The secret text of an item as other keyring tools see it.
std::optional<std::string> StoredText(const std::string& service, const std::string& key) {
  GHashTable* attrs = ItemAttributes(service, key);
  GError* err = nullptr;
  // Without a schema the lookup goes by attributes alone. An error and a missing item both give
  // null and therefore nullopt, so the error is only released.
  gchar* text = secret_password_lookupv_sync(nullptr, attrs, nullptr, &err);
  g_clear_error(&err);
  g_hash_table_unref(attrs);
  if (text == nullptr) return std::nullopt;
  std::string out = text;
  secret_password_free(text);
  return out;
}

// An item as another program would write it under the same service and key.
bool StoreForeignText(const std::string& service, const std::string& key, const std::string& text) {
  GError* err = nullptr;
  // Opens a session along with the service, which is needed to transfer the secret value to it.
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  g_clear_error(&err);
  if (s == nullptr) return false;
  GHashTable* attrs = ItemAttributes(service, key);
  g_hash_table_insert(attrs, g_strdup("xdg:schema"), g_strdup("org.freedesktop.Secret.Generic"));
  SecretValue* value = secret_value_new(text.c_str(), -1, "text/plain");
  gboolean ok = secret_service_store_sync(s, nullptr, attrs, SECRET_COLLECTION_DEFAULT, "someone else's item", value,
                                          nullptr, &err);
  g_clear_error(&err);
  secret_value_unref(value);
  g_hash_table_unref(attrs);
  g_object_unref(s);
  return ok;
}

// Matching on the service attribute alone removes every item of that service whatever its key. The
// table has no free functions because it only borrows the strings, which outlive the synchronous
// call.
void DeleteAllItems(const std::string& service) {
  GError* err = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  g_clear_error(&err);
  if (s == nullptr) return;
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  secret_service_clear_sync(s, nullptr, attrs, nullptr, &err);
  g_clear_error(&err);
  g_hash_table_unref(attrs);
  g_object_unref(s);
}

// Gives the text the adapter is expected to store, computed with GLib and not with the adapter, so
// an encoding mistake there cannot cancel itself out.
std::string Base64(const std::string& text) {
  auto bytes = models::BytesOf(text);
  gchar* b64 = g_base64_encode(bytes.data(), bytes.size());
  std::string out = b64;
  g_free(b64);
  return out;
}

class AccountKeyringRealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hollvane::testing::SharedTestKeyringAvailable()) {
      GTEST_SKIP() << "needs the throwaway keyring of scripts/ctest-in-session.sh (run under dbus-run-session)";
    }
  }
  // GoogleTest runs this even when SetUp skipped the test, so DeleteAllItems returns quietly if no
  // service can be reached.
  void TearDown() override { DeleteAllItems(service_); }
  // A repository as the next run of the program builds it: an empty cache.
  std::unique_ptr<AccountKeyringRepository> NextRun() {
    return std::make_unique<AccountKeyringRepository>(std::make_shared<adapters::KeyringAdapter>(service_));
  }
  const std::string service_ = UniqueService();
};

// The first repository is destroyed at the end of its statement, so what the later ones return can
// only come from the keyring.
TEST_F(AccountKeyringRealTest, TheSessionOutlivesTheRunAsBase64Json) {
  NextRun()->SetSession(Session());
  EXPECT_EQ(StoredText(service_, "session"), Base64(Json(Session())));
  auto next = NextRun();
  EXPECT_EQ(next->Session(), Session());
  EXPECT_TRUE(next->Kept());

  ASSERT_FALSE(next->DeleteSession());
  EXPECT_EQ(StoredText(service_, "session"), std::nullopt);
  EXPECT_EQ(NextRun()->Session(), std::nullopt);
}

// Every change is made through one repository and read through a new one, whose empty cache forces
// a keyring read.
TEST_F(AccountKeyringRealTest, ReplaceAndDropReachTheKeyring) {
  auto repo = NextRun();
  repo->SetSession(Session());
  ASSERT_TRUE(repo->ReplaceSession(Session(), Session('C')));
  EXPECT_EQ(NextRun()->Session(), Session('C'));
  ASSERT_TRUE(repo->DropSession(repo->Ref(Session('C'))));
  EXPECT_EQ(NextRun()->Session(), std::nullopt);
  EXPECT_TRUE(repo->Kept());
}

// Plants the old item through the adapter, so it has the encoding the repository would meet. The
// last NextRun() finds no key, which shows that SetMaster kept it only in the memory of its own
// repository.
TEST_F(AccountKeyringRealTest, LegacyMasterItemsAreDeletedAndMasterKeysNeverStored) {
  adapters::KeyringAdapter keyring(service_);
  ASSERT_FALSE(keyring.Set(Context(), "master/7", models::BytesOf("an older version's key")));
  auto repo = NextRun();
  EXPECT_EQ(repo->Master(7), std::nullopt);
  EXPECT_EQ(StoredText(service_, "master/7"), std::nullopt);

  ASSERT_FALSE(repo->SetMaster(7, Master(3, 9)));
  ExpectMaster(repo->Master(7), 3, 9);
  EXPECT_EQ(StoredText(service_, "master/7"), std::nullopt);
  EXPECT_EQ(NextRun()->Master(7), std::nullopt);

  ASSERT_FALSE(keyring.Set(Context(), "master/8", models::BytesOf("old")));
  ASSERT_FALSE(repo->ForgetLegacyMaster(8));
  EXPECT_EQ(StoredText(service_, "master/8"), std::nullopt);
}

// Here the text cannot even be decoded from Base64, and that counts as a failed read: Kept() turns
// false, unlike for well-encoded but unusable JSON in the fake keyring tests.
TEST_F(AccountKeyringRealTest, AStoredTextThatIsNotBase64IsNoSessionAndStaysAsItIs) {
  ASSERT_TRUE(StoreForeignText(service_, "session", "{\"access\": \"not base64\"}"));
  auto repo = NextRun();
  EXPECT_EQ(repo->Session(), std::nullopt);
  EXPECT_FALSE(repo->Kept());
  EXPECT_EQ(StoredText(service_, "session"), "{\"access\": \"not base64\"}");
}

// --- In private sessions, run as child processes ------------------------------

constexpr const char* kChildTest = "AccountKeyringChild.Run";

// Every way the repository meets a keyring that fails: nothing blocks, the
// session lives on in memory, and the operations that report errors do.
void ExpectAccountWorksWithoutKeyring(AccountKeyringRepository& repo) {
  // The order matters: the read makes Kept() false before anything is written, and the deletes
  // come last so that memory still holds something to forget. In the locked step the failing
  // DeleteSession must also leave the stored item for the later verify step.
  EXPECT_EQ(repo.Session(), std::nullopt);
  EXPECT_FALSE(repo.Kept());
  repo.SetSession(Session('C'));
  EXPECT_EQ(repo.Session(), Session('C'));
  EXPECT_FALSE(repo.SetMaster(7, Master(2, 1)));
  ExpectMaster(repo.Master(7), 2, 1);
  EXPECT_EQ(repo.ForgetLegacyMaster(7), ErrKeyringUnavailable);
  EXPECT_EQ(repo.DeleteMaster(7), ErrKeyringUnavailable);
  EXPECT_EQ(repo.DeleteSession(), ErrKeyringUnavailable);
  EXPECT_EQ(repo.Session(), std::nullopt);
  EXPECT_FALSE(repo.Kept());
}

// The body of the private-session tests below; skipped unless a parent test
// started this program as its child (HOLLVANE_KEYRING_CHILD names the step).
TEST(AccountKeyringChild, Run) {
  const char* mode_env = std::getenv("HOLLVANE_KEYRING_CHILD");
  if (mode_env == nullptr) GTEST_SKIP() << "runs only as a child process of the private-session keyring tests";
  const std::string mode = mode_env;
  // The service name is fixed, not unique, because the store, locked and verify steps are separate
  // processes that must find the same item. Each test has its own bus, so the name cannot clash.
  AccountKeyringRepository repo(std::make_shared<adapters::KeyringAdapter>("hollvane-child"));
  if (mode == "unavailable") {
    ExpectAccountWorksWithoutKeyring(repo);
  } else if (mode == "store") {
    repo.SetSession(Session());
    ASSERT_TRUE(repo.Kept());
  } else if (mode == "locked") {
    ASSERT_TRUE(testing::LockLoginCollection());
    ExpectAccountWorksWithoutKeyring(repo);
  } else if (mode == "verify") {
    EXPECT_EQ(repo.Session(), Session());
    EXPECT_TRUE(repo.Kept());
  } else {
    // A mistyped step must fail, since a child that did nothing would otherwise count as passed.
    FAIL() << "unknown child step " << mode;
  }
}

class AccountKeyringPrivateSession : public ::testing::Test {
 protected:
  // A new process is needed because GLib shares one session bus connection per process, so a
  // changed address would not take effect here. The time limit turns a blocked keyring call into a
  // failure, and kChildTest must keep naming the suite and test of the child.
  void RunStep(const std::string& step, const std::string& address) {
    hollvane::testing::ProcessResult r =
        hollvane::testing::RunChildTest(kChildTest,
                                        {{"HOLLVANE_KEYRING_CHILD", step},
                                         {"DBUS_SESSION_BUS_ADDRESS", address},
                                         {"HOLLVANE_TEST_KEYRING_HOME", std::nullopt}},
                                        120s);
    EXPECT_FALSE(r.timed_out) << "step " << step << ": a keyring call did not end";
    EXPECT_TRUE(hollvane::testing::ChildTestPassed(r, kChildTest)) << "step " << step << ":\n" << r.out << r.err;
  }
  hollvane::testing::PrivateKeyringSession session_;
};

TEST_F(AccountKeyringPrivateSession, WithoutASecretServiceTheSessionLivesInMemory) {
  ASSERT_TRUE(session_.StartBus()) << session_.Problem();
  SCOPED_TRACE("a bus without a keyring");
  RunStep("unavailable", session_.Address());
}

// The socket path does not exist, so connecting itself fails, one stage earlier than on a bus
// without a keyring. The private session is never started here.
TEST_F(AccountKeyringPrivateSession, WithoutABusTheSessionLivesInMemory) {
  RunStep("unavailable", "unix:path=/nonexistent/hollvane-test-bus");
}

// Three children run in turn: one stores Session(), one works on Session('C') while the keyring is
// locked, and one expects Session() again.
TEST_F(AccountKeyringPrivateSession, ALockedKeyringKeepsTheStoredSession) {
  ASSERT_TRUE(session_.StartBus()) << session_.Problem();
  ASSERT_TRUE(session_.StartKeyring("private-test-password")) << session_.Problem();
  RunStep("store", session_.Address());
  // No prompter can start on this bus, so the keyring stays locked and the
  // session written meanwhile must not replace the stored one.
  RunStep("locked", session_.Address());
  // Restarting with the same password unlocks the keyring again, so the verify step can read what
  // the store step wrote.
  session_.StopKeyring();
  ASSERT_TRUE(session_.StartKeyring("private-test-password")) << session_.Problem();
  RunStep("verify", session_.Address());
}

}  // namespace
}  // namespace hollvane::repositories
