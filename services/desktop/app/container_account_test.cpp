// The container's account, storage and backup slots over a migrated library
// database: a sign-in through the container's own slots against the fake
// account service on 127.0.0.1 with the real keyring of the test session,
// the provider order, the scoped token item names and the two distinct
// owner-document formats.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <random>
#include <regex>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/account/oauth_connection.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/network_unlock.h"
#include "services/desktop/app/startup_deps.h"
#include "testing/account_registration.h"
#include "testing/app_container.h"
#include "testing/e2e_fixtures.h"
#include "testing/fake_account_service.h"
#include "testing/keyring_session.h"
#include "testing/temp_dir.h"

namespace hollvane::app {
namespace {

// RegisterAnn and the sign-ins of this file share this one string: the fake service knows the
// account only by what was registered with it, so a sign-in with any other text would fail.
constexpr char kContainerPassword[] = "correct horse battery staple";

// The container over a migrated database, pointed at the fake account
// service and at a keyring service name of the test's own.
class ContainerAccountTest : public ::testing::Test {
 protected:
  // Points the settings at the test's own service, keyring name and folder before the container
  // exists, since it is handed them once, at construction. The migration comes last and is the
  // first use of the database. A failed assertion here keeps the test body from running, but
  // TearDown still runs.
  void SetUp() override {
    std::random_device rd;
    // The process id and a random number, as in "hollvane-test-4711-90210", keep two runs at the
    // same time from reading or deleting each other's items in the one keyring of the session.
    keyring_service_ = "hollvane-test-" + std::to_string(getpid()) + "-" + std::to_string(rd());
    ContainerSettings settings = testing::TestContainerSettings(log_);
    settings.keyring_service = keyring_service_;
    settings.account_service_url = service_.Origin();
    settings.dropbox_app_key = "a1b2c3d4e5f6g7h";
    c_ = std::make_unique<Container>(Context::Background(), (dir_.path() / "lib.db").string(), settings);
    auto db = c_->BuildDB();
    ASSERT_NE(db, nullptr);
    ASSERT_FALSE(migrations::Run(*db, *log_));
  }
  // The keyring outlives the temporary folder, so a session left in it has to be deleted by hand,
  // and before the database is closed. The flag keeps tests that never signed in, or were skipped
  // for want of a keyring, away from the keyring here.
  void TearDown() override {
    if (!c_) return;
    if (signed_in_) {
      EXPECT_FALSE(c_->BuildAccountKeyringRepository()->DeleteSession());
    }
    EXPECT_FALSE(c_->BuildDB()->Close());
  }

  // "ann.lee" registered as another device makes it: the same OPAQUE and
  // key stretching settings as the container's own.
  testing::AccountKeyHierarchy RegisterAnn() {
    // The registration goes through the container's own request use case and its KEK, HPKE and
    // BIP39 adapters, so the keys it publishes are ones the container can open at the later
    // sign-in.
    usecases::AccountAuthRequestSendUseCase send(c_->BuildClientRequestSendUseCase());
    auto opaque = adapters::opaque::NewOpaqueClientAdapter(service_.Origin(), adapters::NewAsyncAdapter()).value();
    const testing::AccountKeyCrypto crypto{c_->BuildKekAdapter(), c_->BuildHpkeAdapter(), c_->BuildBip39Adapter()};
    return testing::RegisterFakeAccount(service_, send, *opaque, crypto, "ann.lee", kContainerPassword);
  }
  // Signs in to it through the container's own slot, after the start
  // screen's read of the guest library.
  void SignInAnn() {
    // The assertions return from this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE;
    // without that a test would go on with no session.
    ASSERT_TRUE(c_->BuildLibraryAccessReadUseCase()->Execute(Context()).ok());
    ASSERT_FALSE(c_->BuildAccountSignInUseCase()->Execute(Context(), "ann.lee", kContainerPassword).Err);
    signed_in_ = true;
  }

  testing::TempDir dir_;
  testing::DbTestLog log_;
  testing::FakeAccountService service_;
  std::string keyring_service_;
  // Declared after the folder, the log and the service, and so destroyed before them: members go
  // in reverse order, and the container still refers to these while it is taken down.
  std::unique_ptr<Container> c_;
  // Set by each test that puts a session into the keyring; TearDown deletes the session only when
  // it is true.
  bool signed_in_ = false;
};

TEST_F(ContainerAccountTest, ItsOwnSignInSlotSignsInAndTheAccountReadReadsTheAccount) {
  if (!testing::SharedTestKeyringAvailable()) GTEST_SKIP() << "no test keyring in this session";
  const testing::AccountKeyHierarchy h = RegisterAnn();
  // The function is fetched before the sign-in and called again after it. That shows the item name
  // is worked out at each call and not fixed when the function is made.
  const std::function<std::string()> drive_item = c_->ScopedKeyringKey("gdrive_oauth_token");
  EXPECT_EQ(drive_item(), "") << "nobody is signed in yet";

  // The start screen reads the guest library first.
  ASSERT_TRUE(c_->BuildLibraryAccessReadUseCase()->Execute(Context()).ok());
  usecases::AccountInfoOutcome signed_in = c_->BuildAccountSignInUseCase()->Execute(Context(), "ann.lee",
                                                                                   kContainerPassword);
  // Set before the outcome is checked, so that TearDown also clears a session left by a sign-in
  // that stored one and then reported an error.
  signed_in_ = true;
  ASSERT_FALSE(signed_in.Err) << signed_in.Err.Message();
  EXPECT_TRUE(signed_in.Info.Status.Unlocked);

  usecases::AccountInfoOutcome read = c_->BuildAccountReadUseCase()->Execute(Context());
  ASSERT_FALSE(read.Err) << read.Err.Message();
  EXPECT_EQ(read.Info.ID, h.Keys.AccountID);
  EXPECT_EQ(read.Info.Handle, "ann.lee");
  EXPECT_TRUE(read.Info.Status.SignedIn);
  EXPECT_EQ(read.Info.KeyVersion, (models::KeyVersion{1, 1}));
  // Exactly one request also makes the index 0 below valid, hence the fatal assertion.
  ASSERT_EQ(service_.RequestsTo("/auth/v2/account").size(), 1u);
  // The header is compared with the session read back from the keyring, which ties the request to
  // the stored access token and not just to some token the service accepts.
  EXPECT_EQ(service_.RequestsTo("/auth/v2/account")[0].Header("Authorization"),
            "Bearer " + c_->BuildAccountKeyringRepository()->Session()->Access);

  // The same key function names the signed-in account's item now.
  const std::string item = drive_item();
  // The pattern pins the shape: the prefix, the account ID in decimal and 32 hex digits, so for
  // account 12 "gdrive_oauth_token:12:" and the digits. The comparison after it pins the exact
  // value for this handle.
  EXPECT_TRUE(std::regex_match(item, std::regex("gdrive_oauth_token:" + std::to_string(h.Keys.AccountID) +
                                                ":[0-9a-f]{32}")))
      << item;
  EXPECT_EQ(item, adapters::ScopedOAuthKeyringKey("gdrive_oauth_token", h.Keys.AccountID, "ann.lee"));
  // Same account, other prefix: the two providers must not overwrite each other's token.
  EXPECT_NE(c_->ScopedKeyringKey("dropbox_oauth_token")(), item);
}

// Runs the whole change against the service, then compares both ends: the revision and the
// password wrap the service holds, and the wrap the local library reads.
TEST_F(ContainerAccountTest, ItsOwnPasswordChangeSlotChangesThePasswordOfTheSignedInAccount) {
  if (!testing::SharedTestKeyringAvailable()) GTEST_SKIP() << "no test keyring in this session";
  const testing::AccountKeyHierarchy h = RegisterAnn();
  ASSERT_NO_FATAL_FAILURE(SignInAnn());
  EXPECT_EQ(c_->BuildAccountActionProveUseCase(), c_->BuildAccountActionProveUseCase()) << "one per process";
  EXPECT_NE(c_->BuildAccountCredentialPrepareUseCase(), nullptr);

  const std::string next = "plum Orbit 47 vivid lantern";
  // The handle is given as "@Ann.Lee" while the account is "ann.lee", so the change has to accept
  // the at sign and the capitals.
  const Error err = c_->BuildAccountPasswordChangeUseCase()->Execute(Context(), h.Keys.AccountID, kContainerPassword,
                                                                    next, "@Ann.Lee");
  ASSERT_FALSE(err) << err.Message();
  // The continuation signed in with the new password and published the new wrap.
  EXPECT_EQ(service_.Account("ann.lee")->KeysRevision, h.Keys.KeysRevision + 1);
  // If the library kept the old wrap while the service held the new one, the two would no longer
  // open with the same password; the bytes must therefore be equal.
  EXPECT_TRUE(models::SameBytes(c_->BuildLibraryAccessReadUseCase()->Execute(Context()).value().Keys.Password,
                                service_.Account("ann.lee")->PasswordWrap));
}

TEST_F(ContainerAccountTest, ItsOwnRotationSlotRotatesTheSignedInAccountsKeysAndTheStartOverSlotIsBuilt) {
  if (!testing::SharedTestKeyringAvailable()) GTEST_SKIP() << "no test keyring in this session";
  const testing::AccountKeyHierarchy h = RegisterAnn();
  ASSERT_NO_FATAL_FAILURE(SignInAnn());
  std::shared_ptr<usecases::IAccountRotateKeysUseCase> rotate = c_->BuildAccountRotateKeysUseCase();
  ASSERT_NE(rotate, nullptr);
  EXPECT_EQ(rotate, c_->BuildAccountRotateKeysUseCase()) << "one per process";
  // Begin hands out the recovery words and the positions it asks for; Execute needs this same
  // object back together with the answers.
  usecases::AccountRotateKeys next = rotate->Begin();
  std::array<std::string, 3> answers;
  // Ask counts words from 1 and Words from 0, so a question for word 5 is answered with
  // Words()[4].
  for (size_t i = 0; i < answers.size(); ++i) answers[i] = next.Words()[static_cast<size_t>(next.Ask()[i] - 1)];
  const Error err =
      rotate->Execute(Context(), next, {h.Keys.AccountID, "ann.lee", "ann.lee", kContainerPassword, answers});
  ASSERT_FALSE(err) << err.Message();
  // The service and the local library are checked apart, since a rotation that reached only one of
  // them would leave the other with keys of the earlier epoch.
  EXPECT_EQ(service_.Account("ann.lee")->KeyEpoch, 2u);
  EXPECT_EQ(c_->BuildLibraryAccessReadUseCase()->Execute(Context()).value().Keys.KeyEpoch, 2u);
  // The limit of five seconds turns a lock that was never released into a failed assertion instead
  // of a test that hangs.
  auto [probe, cancel] = Context().WithTimeout(std::chrono::seconds(5));
  Result<adapters::UnlockFunc> backup = c_->BuildBackupOperationAdapter()->Lock(probe);
  ASSERT_TRUE(backup.ok()) << "the backup operation lock was given back";
  (*backup)();

  // Its run costs as many key stretchings again; its own tests run it.
  EXPECT_NE(c_->BuildAccountStartOverUseCase(), nullptr);
}

// Walks through the states in which one condition is missing: no session, a session without a
// stored handle, a stored handle with account ID 0. The name must stay empty in each, and appear
// once both are there.
TEST_F(ContainerAccountTest, TheTokenItemNeedsASessionOfARealAccountAndAStoredHandle) {
  if (!testing::SharedTestKeyringAvailable()) GTEST_SKIP() << "no test keyring in this session";
  auto keyring = c_->BuildAccountKeyringRepository();
  auto state = c_->BuildAppStateRepository();
  const std::function<std::string()> item = c_->ScopedKeyringKey("dropbox_oauth_token");
  EXPECT_EQ(item(), "") << "no session";

  testing::FakeAccount account;
  account.Handle = "ann.lee";
  service_.AddAccount(account);
  models::AuthSession session = service_.IssueSession("ann.lee");
  // The ID is replaced by a fixed 12, so the expected name does not hang on the number the service
  // happened to give.
  session.AccountID = 12;
  keyring->SetSession(session);
  signed_in_ = true;
  EXPECT_EQ(item(), "") << "no stored handle";

  // The stored handle differs from the session's "ann.lee" on purpose: the last check passes only
  // if the name is made from the stored one.
  ASSERT_FALSE(state->Set(Context(), usecases::kAccountNativeHandleKey, "bob.ray"));
  session.AccountID = 0;
  keyring->SetSession(session);
  EXPECT_EQ(item(), "") << "a session without an account";

  session.AccountID = 12;
  keyring->SetSession(session);
  EXPECT_EQ(item(), adapters::ScopedOAuthKeyringKey("dropbox_oauth_token", 12, "bob.ray"));
}

// Follows one code from the exchange to the stored token. The session and the handle are written
// directly, without a password sign-in, because the routing needs just the session and the item
// name needs both.
TEST_F(ContainerAccountTest, TheDropboxCodeIsExchangedAtTheAccountServiceAsTheSignedInAccount) {
  if (!testing::SharedTestKeyringAvailable()) GTEST_SKIP() << "no test keyring in this session";
  testing::FakeAccount account;
  account.Handle = "ann.lee";
  const int64_t id = service_.AddAccount(account).ID;
  const models::AuthSession session = service_.IssueSession("ann.lee");
  c_->BuildAccountKeyringRepository()->SetSession(session);
  signed_in_ = true;
  ASSERT_FALSE(c_->BuildAppStateRepository()->Set(Context(), usecases::kAccountNativeHandleKey, "ann.lee"));
  // The canned reply gives a token good for 14400 seconds, four hours, so Token below can return
  // it without a second request for a refresh.
  service_.Http().Reply("POST", "/oauth/dropbox/token",
                        testing::CannedReply(200, R"({"access_token":"dbx-access","token_type":"bearer",)"
                                                  R"("expires_in":14400,"refresh_token":"dbx-refresh"})"));

  auto oauth = c_->BuildDropboxOAuthAdapter();
  ASSERT_FALSE(oauth->ExchangeCode(Context(), "the-code", "the-verifier", "http://127.0.0.1:53682/callback"));
  const std::vector<testing::RecordedRequest> sent = service_.RequestsTo("/oauth/dropbox/token");
  ASSERT_EQ(sent.size(), 1u);
  // The bearer token shows that the exchange went through the account request use case and not
  // straight through the storage client.
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer " + session.Access);
  EXPECT_NE(sent[0].body.find("code=the-code"), std::string::npos) << sent[0].body;
  EXPECT_TRUE(oauth->IsConnected(Context()));
  Result<std::string> token = oauth->Token(Context());
  ASSERT_TRUE(token.ok()) << token.error().Message();
  EXPECT_EQ(*token, "dbx-access");
  // Stored under the account's own item.
  auto stored = c_->BuildKeyringAdapter()->Get(
      Context(), adapters::ScopedOAuthKeyringKey("dropbox_oauth_token", id, "ann.lee"));
  // Two separate answers: ok means the keyring could be read, has_value that the item exists in
  // it.
  ASSERT_TRUE(stored.ok()) << stored.error().Message();
  EXPECT_TRUE(stored->has_value());
  // Has to run before TearDown deletes the session, because the item name comes out empty without
  // one.
  EXPECT_FALSE(oauth->Disconnect(Context()));
}

// Needs no keyring session: it looks at which objects the slots give, and signs nobody in.
TEST_F(ContainerAccountTest, StorageAndUnlockSlotsAreWiredAsTheScreensExpect) {
  auto storage = c_->BuildMultiBackupStorageAdapter();
  ASSERT_NE(storage, nullptr);
  std::vector<std::string> ids;
  for (const auto& p : storage->Providers()) ids.push_back(p->ProviderID());
  EXPECT_EQ(ids, (std::vector<std::string>{adapters::kProviderGoogleDrive, adapters::kProviderDropbox}));
  // Compares pointers after a cast to the common interface: the list must hold the slot's own
  // instance, not a second Drive adapter.
  EXPECT_EQ(storage->Providers()[0], std::static_pointer_cast<adapters::ICloudStorageProvider>(
                                         c_->BuildGoogleDriveStorageAdapter()));
  EXPECT_NE(c_->BuildGoogleDriveOAuthAdapter(), c_->BuildDropboxOAuthAdapter()) << "two OAuth clients";

  // The start screen finds the automatic sign-in behind its unlock.
  EXPECT_NE(std::dynamic_pointer_cast<AutoSignInObserver>(c_->BuildLibraryAccessUnlockUseCase()), nullptr);
  // Several of these slots return null when something they depend on is absent, so a non-null
  // pointer means that their dependencies were built too.
  EXPECT_NE(c_->BuildAccountUnlockUseCase(), nullptr);
  EXPECT_NE(c_->BuildBackupKeyReadUseCase(), nullptr);
  EXPECT_NE(c_->BuildBackupMediaSyncUseCase(), nullptr);
  EXPECT_NE(c_->BuildBackupSnapshotCreateUseCase(), nullptr);
  EXPECT_NE(c_->BuildBackupRestoreManifestLoadUseCase(), nullptr);
  EXPECT_NE(c_->BuildFingerprintAdapter(), nullptr);
}

// Seals the same text with each format and opens it with both. Key, key version and limits are the
// same throughout, which leaves the format as the reason for the refusal.
TEST_F(ContainerAccountTest, TheBackupAndPendingDocumentFormatsRejectEachOther) {
  auto owner = c_->BuildOwnerDocumentAdapter();
  auto pending = c_->BuildAccountCipherAdapter();
  ASSERT_NE(owner, nullptr);
  ASSERT_NE(pending, nullptr);
  const std::string json = R"({"schema":1,"note":"x"})";
  const models::Key key = testing::KeyOf(7);
  // The map's key 1 is the version handed to Encrypt below; under another number the document's
  // own reader would not find the key.
  const std::map<uint32_t, models::Key> keys{{1, key}};
  const adapters::e2e::DocumentLimits limits{262144, 262144};
  const struct {
    const char* name;
    std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> writer, reader;
  } cases[] = {{"backup document read as pending", owner, pending},
               {"pending document read as backup", pending, owner}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<models::Bytes> sealed = c.writer->Encrypt(models::TextBytes(json), 1, key);
    ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
    // The control: without it, a document nobody can open would pass as properly rejected.
    EXPECT_TRUE(c.writer->Decrypt(*sealed, keys, limits).ok()) << "its own reader opens it";
    Result<adapters::e2e::OwnerDocument> other = c.reader->Decrypt(*sealed, keys, limits);
    EXPECT_FALSE(other.ok());
  }
}

// However often the library is opened again, its shells share one policy
// schedule: every opening asks it to start, and one refresh is made.
TEST_F(ContainerAccountTest, EveryOpeningOfTheLibraryStartsTheOneClientPolicySchedule) {
  EXPECT_EQ(c_->BuildPolicySchedule(), c_->BuildPolicySchedule());
  BuildDepsFunc build = NewBuildDeps(*c_);
  // Three openings with two calls each make six requests to start, against the one refresh
  // expected below. The dependencies of each round are gone before the next begins, so the
  // schedule cannot live in them.
  for (int opening = 0; opening < 3; ++opening) {
    Deps deps = build(Context::Background());
    ASSERT_TRUE(deps.StartPolicy);
    deps.StartPolicy();
    deps.StartPolicy();
  }
  // The refresh runs in the background, so the test polls every 5 milliseconds and gives up after
  // ten seconds; the count below then fails with 0.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (service_.RequestsTo("/client-policy").empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Let a second run show itself if there were one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(service_.RequestsTo("/client-policy").size(), 1u);
  // The window's end stops it, so that the tasks' join at exit never waits
  // for its next day.
  c_->EndLifetime();
}

}  // namespace
}  // namespace hollvane::app
