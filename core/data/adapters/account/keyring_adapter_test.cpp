/*
 * Checks the keyring adapter against a real Secret Service, through its own Get, Set and Delete
 * and by reading the stored items directly with libsecret. The KeyringAdapterTest cases share one
 * throwaway keyring and stay apart by a unique service name, which TearDown clears. The
 * KeyringPrivateSession cases need a bus whose keyring they can lock, stop or leave out, so they
 * start one and run KeyringChild.Run in a child process that is pointed at it. The child steps
 * hand data to each other through the keyring alone, so a "store" step must come before a "verify"
 * step.
 */
#include "core/data/adapters/account/keyring_adapter.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "core/data/consts/errors.h"
#include "hollvane/build_config.h"
#include "testing/keyring_session.h"

namespace hollvane::adapters {
namespace {

using namespace std::chrono_literals;
using consts::ErrKeyringUnavailable;
using hollvane::testing::ChildTestPassed;
using hollvane::testing::PrivateKeyringSession;
using hollvane::testing::ProcessResult;
using hollvane::testing::RunChildTest;
using Bytes = std::vector<uint8_t>;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A service name of its own per test, so that tests running in parallel on
// the shared test keyring never see each other's items.
std::string UniqueService() {
  // The process id is the same for all tests in one process and may be reused by a later one, so a
  // random number is added to keep the names apart.
  std::random_device rd;
  return "hollvane-test-" + std::to_string(getpid()) + "-" + std::to_string(rd());
}

// --- Looking at the keyring the way other keyring tools do -------------------

struct StoredItem {
  std::string label;
  std::map<std::string, std::string> attributes;
  std::string secret;
  std::string path;
};

// Returns a reference that the caller must release with g_object_unref, or null when no Secret
// Service can be reached. The error itself is dropped because the callers look at the pointer
// alone.
SecretService* SharedService() {
  GError* err = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  g_clear_error(&err);
  return s;
}

// Builds the attribute pair by which the adapter addresses an item. The table owns copies of its
// strings, so further entries must be allocated with g_strdup too, as StoreForeignItem does; a
// literal would be passed to g_free.
GHashTable* ItemAttributes(const std::string& service, const std::string& key) {
  GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(t, g_strdup("service"), g_strdup(service.c_str()));
  g_hash_table_insert(t, g_strdup("username"), g_strdup(key.c_str()));
  return t;
}

// SECRET_SEARCH_ALL makes duplicates visible: without it libsecret returns one match at most, and
// the tests that expect exactly one item would prove nothing. SECRET_SEARCH_LOAD_SECRETS is needed
// because an item whose secret was not loaded gives a null value below. An unreachable service
// yields an empty list, the same as no match.
std::vector<StoredItem> FindItems(const std::string& service, const std::string& key) {
  std::vector<StoredItem> out;
  SecretService* s = SharedService();
  if (s == nullptr) return out;
  GHashTable* attrs = ItemAttributes(service, key);
  GError* err = nullptr;
  GList* items = secret_service_search_sync(
      s, nullptr, attrs,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &err);
  g_clear_error(&err);
  g_hash_table_unref(attrs);
  for (GList* l = items; l != nullptr; l = l->next) {
    SecretItem* item = SECRET_ITEM(l->data);
    StoredItem view;
    gchar* label = secret_item_get_label(item);
    view.label = label != nullptr ? label : "";
    g_free(label);
    GHashTable* a = secret_item_get_attributes(item);
    GHashTableIter it;
    gpointer k, v;
    g_hash_table_iter_init(&it, a);
    while (g_hash_table_iter_next(&it, &k, &v)) view.attributes[static_cast<char*>(k)] = static_cast<char*>(v);
    g_hash_table_unref(a);
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize len = 0;
      // The text belongs to `value`, so it has to be copied before the unref below.
      const gchar* text = secret_value_get(value, &len);
      view.secret.assign(text, len);
      secret_value_unref(value);
    }
    view.path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    out.push_back(view);
  }
  // The search hands over both the list and a reference to each item, so both are released here.
  g_list_free_full(items, g_object_unref);
  g_object_unref(s);
  return out;
}

// An item as another program would write it under the same service and key.
bool StoreForeignItem(const std::string& service, const std::string& key, const std::string& text) {
  SecretService* s = SharedService();
  if (s == nullptr) return false;
  GHashTable* attrs = ItemAttributes(service, key);
  // The extra attribute does not hide the item from the adapter: a search matches items that have
  // at least the attributes asked for.
  g_hash_table_insert(attrs, g_strdup("xdg:schema"), g_strdup("org.freedesktop.Secret.Generic"));
  // The length -1 makes libsecret measure the text up to its terminating NUL.
  SecretValue* value = secret_value_new(text.c_str(), -1, "text/plain");
  GError* err = nullptr;
  gboolean ok = secret_service_store_sync(s, nullptr, attrs, SECRET_COLLECTION_DEFAULT, "someone else's item", value,
                                          nullptr, &err);
  g_clear_error(&err);
  secret_value_unref(value);
  g_hash_table_unref(attrs);
  g_object_unref(s);
  return ok;
}

// Matching on the service attribute alone takes in the items of every key. Unlike ItemAttributes,
// the table borrows its strings, which is enough because it is released before `service` goes
// away.
void DeleteAllItems(const std::string& service) {
  SecretService* s = SharedService();
  if (s == nullptr) return;
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  GError* err = nullptr;
  secret_service_clear_sync(s, nullptr, attrs, nullptr, &err);
  g_clear_error(&err);
  g_hash_table_unref(attrs);
  g_object_unref(s);
}

// --- Against the shared test keyring -----------------------------------------

class KeyringAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // googletest runs TearDown even after a skip here, so DeleteAllItems must cope with a missing
    // Secret Service; it returns early when there is none.
    if (!hollvane::testing::SharedTestKeyringAvailable()) {
      GTEST_SKIP() << "needs the throwaway keyring of scripts/ctest-in-session.sh (run under dbus-run-session)";
    }
  }
  void TearDown() override { DeleteAllItems(service_); }

  // Declared before keyring_, because members are initialised in this order and keyring_ is built
  // from the name.
  const std::string service_ = UniqueService();
  KeyringAdapter keyring_{service_};
  Context ctx_;
};

TEST_F(KeyringAdapterTest, GetOfAKeyNeverWrittenIsNotFound) {
  Result<std::optional<Bytes>> got = keyring_.Get(ctx_, "session");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_FALSE(got->has_value());
}

TEST_F(KeyringAdapterTest, ValuesComeBackByteForByte) {
  Bytes all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<uint8_t>(i));
  struct Case {
    const char* key;
    Bytes value;
  };
  // One, two and three bytes cover the three base64 endings: "a" becomes "YQ==", "ab" becomes
  // "YWI=" and "abc" becomes "YWJj". The large value of 65536 bytes is 21845 groups of three and
  // one byte over, so it is stored as 87384 characters ending in "==".
  const Case cases[] = {
      {"empty", {}},
      {"one byte", B("a")},
      {"two bytes", B("ab")},
      {"three bytes", B("abc")},
      {"every byte value", all_bytes},
      {"session json", B(R"({"access":"a","refresh":"r","account_id":7})")},
      {"large", Bytes(64 * 1024, 0x5a)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // An Error converts to true when it holds a failure, so ASSERT_FALSE means that the call
    // succeeded.
    ASSERT_FALSE(keyring_.Set(ctx_, c.key, c.value));
    Result<std::optional<Bytes>> got = keyring_.Get(ctx_, c.key);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    // For the empty value this is the check that counts: it must come back as present with no
    // bytes, not as a missing item.
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, c.value);
  }
}

TEST_F(KeyringAdapterTest, TheItemIsWhatOtherKeyringToolsShow) {
  ASSERT_FALSE(keyring_.Set(ctx_, "master/7", B("key bytes")));
  std::vector<StoredItem> items = FindItems(service_, "master/7");
  // Together with the attribute comparison below this pins the storage format. A change to the
  // label, the attributes or the encoding fails here even though the adapter could still read back
  // what it wrote itself.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "Password for 'master/7' on '" + service_ + "'");
  // The service may add its own "xdg:schema" to an item written without one.
  items[0].attributes.erase("xdg:schema");
  EXPECT_EQ(items[0].attributes, (std::map<std::string, std::string>{{"service", service_}, {"username", "master/7"}}));
  // The nine bytes of "key bytes" fill three base64 groups exactly, hence twelve characters and no
  // padding.
  EXPECT_EQ(items[0].secret, "a2V5IGJ5dGVz");
  // gnome-keyring answers every secret as "text/plain", so the content type
  // written cannot be seen here.
  EXPECT_EQ(items[0].path.rfind("/org/freedesktop/secrets/collection/login/", 0), 0u) << items[0].path;

  ASSERT_FALSE(keyring_.Set(ctx_, "empty", {}));
  items = FindItems(service_, "empty");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, "");
}

TEST_F(KeyringAdapterTest, SetTwiceLeavesOneItemWithTheSecondValue) {
  ASSERT_FALSE(keyring_.Set(ctx_, "session", B("first")));
  ASSERT_FALSE(keyring_.Set(ctx_, "session", B("second")));
  // Looked up directly, because Get returns a single value and would not reveal an old item left
  // beside the new one.
  std::vector<StoredItem> items = FindItems(service_, "session");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, "c2Vjb25k");
  EXPECT_EQ(**keyring_.Get(ctx_, "session"), B("second"));
}

TEST_F(KeyringAdapterTest, DeleteRemovesTheItemAndAMissingOneIsNoError) {
  // The key is unknown at this point, and the last line of the test deletes an already deleted
  // one; both must report success.
  EXPECT_FALSE(keyring_.Delete(ctx_, "never-written"));
  ASSERT_FALSE(keyring_.Set(ctx_, "session", B("x")));
  ASSERT_FALSE(keyring_.Set(ctx_, "other", B("y")));
  EXPECT_FALSE(keyring_.Delete(ctx_, "session"));
  EXPECT_FALSE(keyring_.Get(ctx_, "session")->has_value());
  EXPECT_TRUE(FindItems(service_, "session").empty());
  EXPECT_EQ(**keyring_.Get(ctx_, "other"), B("y"));
  EXPECT_FALSE(keyring_.Delete(ctx_, "session"));
}

TEST_F(KeyringAdapterTest, ServicesAndKeysDoNotShareItems) {
  KeyringAdapter other(service_ + "-other");
  ASSERT_FALSE(keyring_.Set(ctx_, "session", B("mine")));
  EXPECT_FALSE(other.Get(ctx_, "session")->has_value());
  // One key extends the stored name and the next shortens it, so a lookup by prefix in either
  // direction would be caught.
  EXPECT_FALSE(keyring_.Get(ctx_, "session2")->has_value());
  EXPECT_FALSE(keyring_.Get(ctx_, "sessio")->has_value());
  // TearDown clears service_ alone, so the second name is cleared here.
  DeleteAllItems(service_ + "-other");
}

TEST_F(KeyringAdapterTest, TextThatIsNotBase64IsUnavailableAndStaysStored) {
  // Each text breaks one rule of strict base64: characters outside the alphabet, missing padding,
  // unused bits that are not zero ("YR==", where "YQ==" is the proper form of "a"), a trailing
  // newline, a leading space, and padding in the middle. A lenient decoder would accept some of
  // them.
  const char* texts[] = {"not base64!", "YQ", "YR==", "YWJj\n", " YWJj", "YW=j"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::string key = std::string("foreign ") + text;
    ASSERT_TRUE(StoreForeignItem(service_, key, text));
    Result<std::optional<Bytes>> got = keyring_.Get(ctx_, key);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), ErrKeyringUnavailable);
    // A failed read must leave the other program's item as it was, so the stored text is compared
    // again.
    std::vector<StoredItem> items = FindItems(service_, key);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, text);
  }
}

TEST_F(KeyringAdapterTest, AnEndedContextChangesNothing) {
  ASSERT_FALSE(keyring_.Set(ctx_, "session", B("kept")));
  auto [ended, cancel] = ctx_.WithCancel();
  cancel();
  // A negative timeout gives a context whose deadline has already passed, the second way of ending
  // besides cancelling.
  auto [expired, cancel_expired] = ctx_.WithTimeout(-1s);
  for (const Context* c : {&ended, &expired}) {
    EXPECT_EQ(keyring_.Set(*c, "session", B("lost")), ErrKeyringUnavailable);
    EXPECT_EQ(keyring_.Delete(*c, "session"), ErrKeyringUnavailable);
    EXPECT_EQ(keyring_.Get(*c, "session").error(), ErrKeyringUnavailable);
  }
  // Read through the live context: neither the refused Set nor the refused Delete may have touched
  // the item.
  EXPECT_EQ(**keyring_.Get(ctx_, "session"), B("kept"));
}

TEST_F(KeyringAdapterTest, KeysThatDBusCannotCarryAreRefused) {
  // D-Bus strings must be valid UTF-8 without a NUL. The explicit length 3 keeps the NUL and the
  // "b" in the first key; built from the literal alone, the string would be just "a".
  const std::string bad[] = {std::string("a\0b", 3), "\xff\xfe"};
  for (const std::string& key : bad) {
    EXPECT_EQ(keyring_.Set(ctx_, key, B("x")), ErrKeyringUnavailable);
    EXPECT_EQ(keyring_.Get(ctx_, key).error(), ErrKeyringUnavailable);
    EXPECT_EQ(keyring_.Delete(ctx_, key), ErrKeyringUnavailable);
  }
  // A key cut off at its NUL would have been stored under "a".
  EXPECT_TRUE(FindItems(service_, "a").empty());
}

TEST_F(KeyringAdapterTest, CallsFromSeveralThreadsAtOnce) {
  constexpr int kThreads = 6;
  // Threads count failures instead of asserting, since a fatal assertion would merely leave the
  // lambda. Each thread can add up to seven: two in each of three rounds and one for the Delete.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads are starting.
    threads.emplace_back([&, t] {
      std::string key = "oauth/" + std::to_string(t);
      for (int round = 0; round < 3; ++round) {
        Bytes value = B(key + "#" + std::to_string(round));
        if (keyring_.Set(ctx_, key, value)) ++failures;
        Result<std::optional<Bytes>> got = keyring_.Get(ctx_, key);
        if (!got.ok() || !got->has_value() || **got != value) ++failures;
      }
      if (keyring_.Delete(ctx_, key)) ++failures;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(KeyringAdapterConfig, TheProgramStoresUnderItsOwnName) {
  // The service name is part of every item's address, so items stored under one name are not found
  // under another.
  EXPECT_STREQ(build_config::kKeyringService, "hollvane");
}

// --- In private sessions, run as child processes ------------------------------

constexpr const char* kChildTest = "KeyringChild.Run";
// Written by the "store" step and compared by the "verify" step in another process, so it has to
// be a constant.
const Bytes kStoredValue = B("{\"access\":\"token\"}");

void ExpectAllUnavailable(KeyringAdapter& keyring, const Context& ctx) {
  EXPECT_EQ(keyring.Get(ctx, "session").error(), ErrKeyringUnavailable);
  // The value differs from kStoredValue on purpose: if this Set got through in spite of its error,
  // a later "verify" step would notice.
  EXPECT_EQ(keyring.Set(ctx, "session", B("new")), ErrKeyringUnavailable);
  EXPECT_EQ(keyring.Delete(ctx, "session"), ErrKeyringUnavailable);
}

// The body of the private-session tests below; skipped unless a parent test
// started this program as its child (HOLLVANE_KEYRING_CHILD names the step).
TEST(KeyringChild, Run) {
  const char* mode_env = std::getenv("HOLLVANE_KEYRING_CHILD");
  if (mode_env == nullptr) GTEST_SKIP() << "runs only as a child process of the private-session keyring tests";
  const std::string mode = mode_env;
  // The service name is fixed, not unique, because separate child processes have to find the same
  // item. The private bus keeps it away from other tests.
  KeyringAdapter keyring("hollvane-child");
  Context ctx;
  if (mode == "unavailable") {
    ExpectAllUnavailable(keyring, ctx);
  } else if (mode == "store") {
    ASSERT_FALSE(keyring.Set(ctx, "session", kStoredValue));
  } else if (mode == "verify") {
    Result<std::optional<Bytes>> got = keyring.Get(ctx, "session");
    ASSERT_TRUE(got.ok());
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, kStoredValue);
  } else if (mode == "locked") {
    ASSERT_TRUE(testing::LockLoginCollection());
    ExpectAllUnavailable(keyring, ctx);
  } else if (mode == "prompt-deadline") {
    ASSERT_TRUE(testing::LockLoginCollection());
    // The three calls share this one context, so the 300 ms are not granted to each of them anew.
    auto [bounded, cancel] = ctx.WithTimeout(300ms);
    ExpectAllUnavailable(keyring, bounded);
  } else if (mode == "prompt-cancel") {
    ASSERT_TRUE(testing::LockLoginCollection());
    auto [cancellable, cancel] = ctx.WithCancel();
    std::thread user_leaves([cancel = cancel] {
      // Cancel only once the call is really waiting for the user.
      const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      // When the prompt never appears the wait gives up after 60 seconds and the call is cancelled
      // all the same, well within the 120 seconds that RunStep allows the child.
      hollvane::testing::WaitForBusName(bus != nullptr ? bus : "", PrivateKeyringSession::kPromptShownName, 60s);
      cancel();
    });
    EXPECT_EQ(keyring.Get(cancellable, "session").error(), ErrKeyringUnavailable);
    // A std::thread destroyed while still joinable ends the process, so it is joined before the
    // scope closes.
    user_leaves.join();
  } else {
    FAIL() << "unknown child step " << mode;
  }
}

// googletest builds a new fixture object for each test, so each one has a session_ of its own. The
// base is written ::testing because plain testing means hollvane::testing inside this namespace.
class KeyringPrivateSession : public ::testing::Test {
 protected:
  // Runs one step of KeyringChild.Run on the private bus.
  void RunStep(const std::string& step, const std::string& address) {
    ProcessResult r = RunChildTest(kChildTest,
                                   {{"HOLLVANE_KEYRING_CHILD", step},
                                    {"DBUS_SESSION_BUS_ADDRESS", address},
                                    {"HOLLVANE_TEST_KEYRING_HOME", std::nullopt}},
                                   120s);
    // Checked apart from the result, so that a call that hangs is reported as such and not as an
    // ordinary failure.
    EXPECT_FALSE(r.timed_out) << "step " << step << ": the keyring call did not end";
    EXPECT_TRUE(ChildTestPassed(r, kChildTest)) << "step " << step << ":\n" << r.out << r.err;
  }
  PrivateKeyringSession session_;
};

TEST_F(KeyringPrivateSession, WithoutASecretServiceEveryCallIsUnavailable) {
  ASSERT_TRUE(session_.StartBus()) << session_.Problem();
  struct Case {
    const char* name;
    std::string address;
  };
  // The first address connects but nobody there offers the Secret Service; with the second the
  // connection itself fails. Both must end in the same error.
  const Case cases[] = {
      {"a bus without a keyring", session_.Address()},
      {"no bus at all", "unix:path=/nonexistent/hollvane-test-bus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunStep("unavailable", c.address);
  }
}

TEST_F(KeyringPrivateSession, ALockedKeyringIsUnavailableAndKeepsItsItems) {
  ASSERT_TRUE(session_.StartBus()) << session_.Problem();
  ASSERT_TRUE(session_.StartKeyring("private-test-password")) << session_.Problem();
  RunStep("store", session_.Address());
  // No prompter can start on this bus, so the keyring stays locked.
  RunStep("locked", session_.Address());
  // Unlocked again by a fresh start with its password, the item is unchanged.
  session_.StopKeyring();
  ASSERT_TRUE(session_.StartKeyring("private-test-password")) << session_.Problem();
  RunStep("verify", session_.Address());
}

TEST_F(KeyringPrivateSession, AnUnansweredUnlockPromptEndsWithTheDeadline) {
  ASSERT_TRUE(session_.StartBus()) << session_.Problem();
  ASSERT_TRUE(session_.StartKeyring("private-test-password")) << session_.Problem();
  ASSERT_TRUE(session_.StartSilentPrompter()) << session_.Problem();
  RunStep("store", session_.Address());
  RunStep("prompt-deadline", session_.Address());
  // Shows that the prompter really was asked. Without this the step would also pass if the calls
  // had failed at once, before any prompt.
  EXPECT_TRUE(session_.PromptRequested());
  session_.StopKeyring();
  ASSERT_TRUE(session_.StartKeyring("private-test-password")) << session_.Problem();
  RunStep("verify", session_.Address());
}

TEST_F(KeyringPrivateSession, AnUnansweredUnlockPromptEndsWhenTheCallerCancels) {
  ASSERT_TRUE(session_.StartBus()) << session_.Problem();
  ASSERT_TRUE(session_.StartKeyring("private-test-password")) << session_.Problem();
  ASSERT_TRUE(session_.StartSilentPrompter()) << session_.Problem();
  RunStep("store", session_.Address());
  RunStep("prompt-cancel", session_.Address());
  // The child cancels even when its wait for the prompt runs out, so this check proves that a
  // prompt was requested.
  EXPECT_TRUE(session_.PromptRequested());
}

}  // namespace
}  // namespace hollvane::adapters
