// Storage-provider tokens per account, in the real keyring of the test
// session: the OAuth connection with the key provider over the real session
// item and the native handle in a migrated library database.
#include "core/usecases/backup/backup_oauth_keyring_key.h"

#include <gtest/gtest.h>

#include <random>

#include "core/data/adapters/http/curl_http_client.h"
#include "core/data/adapters/account/keyring_adapter.h"
#include "core/data/adapters/account/oauth_connection.h"
#include "core/data/consts/errors.h"
#include "core/usecases/account/account_publish_use_case.h"
#include "testing/account_db_fixture.h"
#include "testing/fake_http_server.h"
#include "testing/keyring_session.h"
#include "testing/manual_clock.h"

namespace hollvane::usecases {
namespace {

// One account in the two spellings the tests need. SignIn stores `handle` as it comes, while KeyOf
// builds the expected keyring key from `normalised`, so a matching key shows that the key provider
// did the conversion itself.
struct OAuthTestAccount {
  int64_t id;
  std::string handle;         // as the account service spells it
  std::string normalised;     // the form the key is made of
};

// The space, the @ and the capital all have to go: " @Anna" must become "anna" before it matches
// KeyOf(kAnna). Boris's handle is already in the key's form, so he covers the case where
// normalising changes nothing.
const OAuthTestAccount kAnna{42, " @Anna", "anna"};
const OAuthTestAccount kBoris{7, "boris", "boris"};

class OAuthKeyringKeyTest : public testing::AccountDbTest {
 protected:
  void SetUp() override {
    // The skip comes before the base SetUp, so a skipped test has no database and has touched no
    // keyring. TearDown relies on this and returns early for skipped tests.
    if (!testing::SharedTestKeyringAvailable()) {
      GTEST_SKIP() << "needs the throwaway keyring of scripts/ctest-in-session.sh (run under dbus-run-session)";
    }
    AccountDbTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so it has to be checked
    // here before `db_` is used.
    if (HasFatalFailure()) return;
    state_ = std::make_shared<repositories::AppStateRepository>(db_, clock_);
    // A code of "anna" is answered with at-anna and rt-anna, so a token read later tells which
    // flow it came from.
    token_service_.Handle("POST", "/oauth/google/token", [](const httplib::Request& req, httplib::Response& res) {
      // The code names the tokens handed out for it.
      std::string code = req.get_param_value("code");
      res.set_content(R"({"access_token":"at-)" + code + R"(","refresh_token":"rt-)" + code +
                          R"(","token_type":"Bearer","expires_in":3600})",
                      "application/json");
    });
  }
  void TearDown() override {
    if (IsSkipped()) return;
    adapters::KeyringAdapter keyring(service_);
    // The keyring outlives the test process, so each item a test may have written is removed: the
    // bare prefix and both accounts' keys, for both providers. Most tests write only some of them,
    // so the results of the deletes are ignored.
    for (const char* prefix : {kGoogleDriveOAuthKeyringPrefix, kDropboxOAuthKeyringPrefix}) {
      for (const std::string& k : {std::string(prefix), KeyOf(kAnna, prefix), KeyOf(kBoris, prefix)})
        (void)keyring.Delete(Context::Background(), k);
    }
    (void)keyring.Delete(Context::Background(), "session");
    AccountDbTest::TearDown();
  }

  // Takes the already normalised handle and does not ask the key provider, which keeps the
  // expected key independent of the session and the stored handle.
  static std::string KeyOf(const OAuthTestAccount& a, const char* prefix = kGoogleDriveOAuthKeyringPrefix) {
    return adapters::ScopedOAuthKeyringKey(prefix, a.id, a.normalised);
  }
  // Signing in sets both halves the key is made of: the account id in the session and the handle
  // in the app state. A second call replaces the first account without a sign-out, which is how
  // the tests switch accounts.
  void SignIn(const OAuthTestAccount& a) {
    models::AuthSession s;
    s.Access = "access-of-" + std::to_string(a.id) + std::string(32, 'a');
    s.Refresh = "refresh-of-" + std::to_string(a.id) + std::string(32, 'r');
    s.AccountID = a.id;
    sessions_->SetSession(s);
    ASSERT_FALSE(state_->Set(Context::Background(), kAccountNativeHandleKey, a.handle));
  }
  // The Google Drive connection (or another provider's, by its prefix) as
  // the program builds it, sharing this run's session repository.
  std::unique_ptr<adapters::OAuthAdapter> Connection(const char* prefix = kGoogleDriveOAuthKeyringPrefix) {
    return ConnectionOver(sessions_, prefix);
  }
  // As a later run of the program builds it: nothing in memory.
  std::unique_ptr<adapters::OAuthAdapter> NextRunConnection() {
    // The new repository and adapter share only the service name with the fixture's own, so a
    // session or token found through them was read from the keyring. The handle still comes from
    // the shared `state_`.
    return ConnectionOver(
        std::make_shared<repositories::AccountKeyringRepository>(std::make_shared<adapters::KeyringAdapter>(service_)));
  }
  std::unique_ptr<adapters::OAuthAdapter> ConnectionOver(
      std::shared_ptr<repositories::IAccountKeyringRepository> sessions,
      const char* prefix = kGoogleDriveOAuthKeyringPrefix) {
    auto keyring = std::make_shared<adapters::KeyringAdapter>(service_);
    adapters::OAuthSettings s;
    s.ClientIDProvider = [] { return std::string("client-1"); };
    s.AuthURL = "https://accounts.example.test/o/oauth2/v2/auth";
    s.TokenURL = token_service_.URL("/oauth/google/token");
    s.Scopes = {"https://www.googleapis.com/auth/drive.file"};
    s.Keyring = keyring;
    // The key comes from a provider and is not fixed here, so one connection can serve whichever
    // account is signed in when it asks. The tests rely on this when they call SignIn after
    // building the connection.
    s.KeyringKeyProvider = NewOAuthKeyringKeyProvider(prefix, std::move(sessions), state_);
    s.Http = adapters::HTTPAdapter(http_);
    return std::make_unique<adapters::OAuthAdapter>(std::move(s));
  }
  // Starts a flow, lets `meanwhile` run while the browser is away, then
  // comes back with `code`.
  Error Connect(adapters::OAuthAdapter& oauth, const std::string& code, const std::function<void()>& meanwhile = {}) {
    Result<adapters::OAuthFlow> flow = oauth.StartAuthFlow(Context::Background());
    if (!flow.ok()) return flow.error();
    httplib::Params params;
    // The redirect address and the state belong to this flow, so they are read back from the
    // authorisation URL. That URL is only parsed; no request goes to its host.
    httplib::detail::parse_query_text(flow->URL.substr(flow->URL.find('?') + 1), params);
    auto param = [&](const char* k) { return params.find(k)->second; };
    // The flow has started but no code has come back yet, so an account switched here changes
    // between the start and the filing of the tokens.
    if (meanwhile) meanwhile();
    adapters::HttpRequest back;
    // Plays the browser's return to the waiting flow. The code is appended unescaped, so callers
    // must pass text that needs no escaping in a query, such as "anna-dbx".
    back.URL = param("redirect_uri") + "?state=" + param("state") + "&code=" + code;
    Result<adapters::HttpResponse> page = http_->Do(Context::Background(), back);
    if (!page.ok()) return page.error();
    // An EXPECT, because gtest's fatal assertions cannot be used in a function that returns a
    // value.
    EXPECT_EQ(page->Status, 200);
    return flow->Result.get();
  }
  std::optional<adapters::PersistedToken> Stored(const std::string& key) {
    // Reads the keyring directly, past whatever a connection holds in memory. A failed read gives
    // nullopt like a missing item, but it also records a test failure, so a check that an item is
    // gone cannot pass on a keyring error.
    Result<std::optional<std::vector<uint8_t>>> got =
        adapters::KeyringAdapter(service_).Get(Context::Background(), key);
    EXPECT_TRUE(got.ok()) << got.error().Message();
    if (!got.ok() || !got->has_value()) return std::nullopt;
    adapters::PersistedToken t;
    EXPECT_FALSE(t.UnmarshalJSON(std::string((*got)->begin(), (*got)->end())));
    return t;
  }

  // A random suffix keeps runs apart in a shared keyring. It must stay declared above `sessions_`,
  // whose initialiser uses it.
  const std::string service_ = "hollvane-test-oauth-" + std::to_string(std::random_device()());
  std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
  std::shared_ptr<repositories::AppStateRepository> state_;
  std::shared_ptr<repositories::AccountKeyringRepository> sessions_ =
      std::make_shared<repositories::AccountKeyringRepository>(std::make_shared<adapters::KeyringAdapter>(service_));
  testing::FakeHttpServer token_service_;
  std::shared_ptr<adapters::IHttpClient> http_ = adapters::NewCurlHttpClient(adapters::http_settings::Storage());
};

TEST_F(OAuthKeyringKeyTest, TokensGoUnderTheStartingAccountEvenIfAnotherSignedInMeanwhile) {
  SignIn(kAnna);
  auto oauth = Connection();
  ASSERT_FALSE(Connect(*oauth, "anna", [&] { SignIn(kBoris); }));

  std::optional<adapters::PersistedToken> filed = Stored(KeyOf(kAnna));
  ASSERT_TRUE(filed.has_value()) << "the tokens are under the starting account's item";
  EXPECT_EQ(filed->AccessToken, "at-anna");
  EXPECT_EQ(filed->RefreshToken, "rt-anna");
  EXPECT_FALSE(Stored(KeyOf(kBoris)).has_value());
  EXPECT_FALSE(Stored(kGoogleDriveOAuthKeyringPrefix).has_value()) << "the bare prefix is never written";

  // Boris, now signed in, sees no connection of his own.
  EXPECT_FALSE(oauth->IsConnected(Context::Background()));
  Result<std::string> boris_token = oauth->Token(Context::Background());
  ASSERT_FALSE(boris_token.ok());
  EXPECT_TRUE(errors::Is(boris_token.error(), consts::ErrBackupNotConnected)) << boris_token.error().Message();

  // Anna signs back in; a later run finds her connection in the keyring.
  SignIn(kAnna);
  EXPECT_TRUE(oauth->IsConnected(Context::Background()));
  auto next_run = NextRunConnection();
  EXPECT_TRUE(next_run->IsConnected(Context::Background()));
  Result<std::string> token = next_run->Token(Context::Background());
  ASSERT_TRUE(token.ok()) << token.error().Message();
  // Also shows that the stored token was used as it was: a refresh request carries no code, so the
  // fake service would have answered with a bare "at-".
  EXPECT_EQ(*token, "at-anna");
}

TEST_F(OAuthKeyringKeyTest, EachAccountKeepsItsOwnConnection) {
  SignIn(kAnna);
  ASSERT_FALSE(Connect(*Connection(), "anna"));
  SignIn(kBoris);
  auto oauth = Connection();
  EXPECT_FALSE(oauth->IsConnected(Context::Background())) << "Anna's record is not Boris's";
  ASSERT_FALSE(Connect(*oauth, "boris"));
  Result<std::string> token = oauth->Token(Context::Background());
  ASSERT_TRUE(token.ok()) << token.error().Message();
  EXPECT_EQ(*token, "at-boris");

  // Boris disconnects: his item goes, Anna's stays.
  ASSERT_FALSE(oauth->Disconnect(Context::Background()));
  EXPECT_FALSE(Stored(KeyOf(kBoris)).has_value());
  ASSERT_TRUE(Stored(KeyOf(kAnna)).has_value());
  SignIn(kAnna);
  token = NextRunConnection()->Token(Context::Background());
  ASSERT_TRUE(token.ok()) << token.error().Message();
  EXPECT_EQ(*token, "at-anna");
}

TEST_F(OAuthKeyringKeyTest, ClearingAnAccountsTokensForgetsItsItemsAndLeavesTheOtherAccountConnected) {
  std::shared_ptr<adapters::OAuthAdapter> drive = Connection();
  std::shared_ptr<adapters::OAuthAdapter> dropbox = Connection(kDropboxOAuthKeyringPrefix);
  SignIn(kAnna);
  ASSERT_FALSE(Connect(*drive, "anna"));
  ASSERT_FALSE(Connect(*dropbox, "anna-dbx"));
  SignIn(kBoris);
  // Three items now exist: Drive and Dropbox for Anna, Drive for Boris. The Drive connection last
  // completed Boris's flow, which the in-memory checks below depend on.
  ASSERT_FALSE(Connect(*drive, "boris"));
  // What older versions kept under the bare prefixes.
  const std::string legacy = adapters::PersistedToken{"at-old", "", "rt-old"}.MarshalJSON();
  adapters::KeyringAdapter keyring(service_);
  for (const char* prefix : {kGoogleDriveOAuthKeyringPrefix, kDropboxOAuthKeyringPrefix}) {
    ASSERT_FALSE(keyring.Set(Context::Background(), prefix,
                             std::span(reinterpret_cast<const uint8_t*>(legacy.data()), legacy.size())));
  }
  std::vector<BackupOAuthConnection> connections;
  for (const auto& [prefix, oauth] : {std::pair{kGoogleDriveOAuthKeyringPrefix, drive},
                                      std::pair{kDropboxOAuthKeyringPrefix, dropbox}}) {
    connections.push_back({prefix, oauth, NewOAuthKeyringKeyProvider(prefix, sessions_, state_)});
  }

  // Anna's account is gone while Boris is signed in: her tokens go, his stay.
  ASSERT_FALSE(ClearBackupOAuthTokens(Context::Background(), &keyring, connections, kAnna.id, kAnna.handle));
  for (const std::string& gone : {KeyOf(kAnna), KeyOf(kAnna, kDropboxOAuthKeyringPrefix),
                                  std::string(kGoogleDriveOAuthKeyringPrefix),
                                  std::string(kDropboxOAuthKeyringPrefix)}) {
    EXPECT_FALSE(Stored(gone).has_value()) << gone;
  }
  ASSERT_TRUE(Stored(KeyOf(kBoris)).has_value());
  EXPECT_TRUE(drive->IsConnected(Context::Background())) << "Boris's connection in memory is his own";

  // Boris's own clean-up while he is signed in forgets his record in memory too.
  ASSERT_FALSE(ClearBackupOAuthTokens(Context::Background(), &keyring, connections, kBoris.id, kBoris.handle));
  EXPECT_FALSE(Stored(KeyOf(kBoris)).has_value());
  EXPECT_FALSE(drive->IsConnected(Context::Background()));
  EXPECT_FALSE(NextRunConnection()->IsConnected(Context::Background()));
}

TEST_F(OAuthKeyringKeyTest, NoSessionOrNoHandleNamesNoItem) {
  auto provider = NewOAuthKeyringKeyProvider(kGoogleDriveOAuthKeyringPrefix, sessions_, state_);
  EXPECT_EQ(provider(), "") << "nobody signed in";
  SignIn(kAnna);
  // Confirms that the provider can name an item, so the empty results around it come from the
  // missing session or handle.
  EXPECT_EQ(provider(), KeyOf(kAnna));
  ASSERT_FALSE(state_->Set(Context::Background(), kAccountNativeHandleKey, ""));
  EXPECT_EQ(provider(), "") << "a session without a stored handle";
}

}  // namespace
}  // namespace hollvane::usecases
