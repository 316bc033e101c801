/*
 * Drives the OAuth adapter through its public calls with a fake token endpoint, a fake keyring and
 * a clock set by hand, while the loopback callback is reached over real HTTP. A flow test takes
 * the redirect address and state out of the returned URL, calls that address as the browser would,
 * then waits on the flow's Result before looking at the keyring. Token tests put a record straight
 * into the keyring and move the clock or the endpoint's answer between calls. The current keyring
 * key stands for the signed-in account, so changing it plays an account switch.
 */
#include "core/data/adapters/account/oauth_connection.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <fstream>

#include "core/data/adapters/http/curl_http_client.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/consts/errors.h"
#include "core/data/models/record_json.h"
#include "testing/account_fake_keyring.h"
#include "testing/fake_http_server.h"

namespace hollvane::adapters {
namespace {

using namespace ::hollvane::consts;  // NOLINT
using nlohmann::json;

// Parses what follows the first "?" into decoded names and values. Text without a "?" is parsed
// whole, because npos + 1 wraps to 0. When a name is repeated, the last value visited wins.
std::map<std::string, std::string> OAuthQuery(const std::string& url) {
  std::map<std::string, std::string> out;
  httplib::Params params;
  httplib::detail::parse_query_text(url.substr(url.find('?') + 1), params);
  for (auto& [k, v] : params) out[k] = v;
  return out;
}

// The adapter's callbacks capture this fixture, so oauth is declared last: members are destroyed
// in reverse order, and its destructor waits for running flows while the key, the clock, the
// keyring and the endpoint still exist.
struct OAuthAdapterTest : ::testing::Test {
  // A few workers: each new connection may take a new one of the fake's
  // threads, which would show as threads the adapter kept.
  testing::FakeHttpServer service{false, 4};
  // Shared with every adapter that Make builds, so stored records outlive a replaced adapter.
  std::shared_ptr<testing::FakeKeyring> keyring = std::make_shared<testing::FakeKeyring>();
  std::shared_ptr<IHttpClient> http = NewCurlHttpClient(http_settings::Storage());
  std::string key = "gdrive_oauth_token:42:abc";
  // Guards key between SetKey and the provider lambda, as flows run on threads of their own.
  std::mutex key_mu;
  // Stands still until a test moves it, so expiry times can be compared exactly.
  Time now = FromUnixSeconds(1'800'000'000);
  std::unique_ptr<OAuthAdapter> oauth;

  void SetUp() override { Make({}); }
  // Replaces the adapter and with it the record held in memory; the next call has to read the
  // keyring again. An empty port list means any free port.
  void Make(std::vector<int> ports) {
    OAuthSettings s;
    s.ClientIDProvider = [] { return std::string("client-1"); };
    s.AuthURL = "https://accounts.example.test/o/oauth2/v2/auth";
    s.TokenURL = service.URL("/oauth/google/token");
    s.Scopes = {"https://www.googleapis.com/auth/drive.file"};
    s.ExtraAuthParams = {{"access_type", "offline"}, {"prompt", "consent"}};
    s.Keyring = keyring;
    s.KeyringKeyProvider = [this] {
      std::lock_guard l(key_mu);
      return key;
    };
    s.Http = HTTPAdapter(http);
    s.CallbackPorts = std::move(ports);
    // Far below the default of 10 s, and shorter than the 1500 ms context of the silent-connection
    // test, which relies on that order.
    s.CallbackReadTimeout = std::chrono::milliseconds(500);
    s.Now = [this] { return now; };
    oauth = std::make_unique<OAuthAdapter>(std::move(s));
  }
  void SetKey(std::string k) {
    std::lock_guard l(key_mu);
    key = std::move(k);
  }
  // Writes past the adapter, which does not notice: a record it already holds in memory stays in
  // use. Store before the adapter's first read, or call Make afterwards.
  void Store(const PersistedToken& t) { keyring->Put(key, t.MarshalJSON()); }
  // A missing item fails the test but still returns an empty record, so the caller's comparisons
  // run on without dereferencing nothing. An Error converts to true when it holds a failure, hence
  // EXPECT_FALSE around the parse.
  PersistedToken Stored(const std::string& k) {
    PersistedToken t;
    auto item = keyring->Item(k);
    EXPECT_TRUE(item.has_value());
    if (item) {
      EXPECT_FALSE(t.UnmarshalJSON(*item));
    }
    return t;
  }
  // Plays the browser. A refusal such as 404 or 400 is still an ok result carrying that status; an
  // error means no response came, as when the listener is closed.
  Result<HttpResponse> Browse(const std::string& url) {
    HttpRequest req;
    req.URL = url;
    return http->Do(Context::Background(), req);
  }
};

TEST(OAuthKeyTest, HandlesAreNormalisedAndIncompleteKeysAreEmpty) {
  std::string want = ScopedOAuthKeyringKey("gdrive_oauth_token", 42, "anna");
  EXPECT_TRUE(want.starts_with("gdrive_oauth_token:42:"));
  EXPECT_EQ(want.size(), std::string("gdrive_oauth_token:42:").size() + 32);
  // Trimming gives "@Anna", dropping the "@" gives "Anna", and lower-casing gives "anna", so the
  // hash is the same as above.
  EXPECT_EQ(ScopedOAuthKeyringKey("gdrive_oauth_token", 42, "  @Anna \t"), want);
  EXPECT_NE(ScopedOAuthKeyringKey("dropbox_oauth_token", 42, "anna"), want);
  // An account id of 0 counts as missing.
  EXPECT_EQ(ScopedOAuthKeyringKey("gdrive_oauth_token", 0, "anna"), "");
  // The handle is not empty at first: " @ " trims to "@", and removing that leaves nothing.
  EXPECT_EQ(ScopedOAuthKeyringKey("gdrive_oauth_token", 42, " @ "), "");
  EXPECT_EQ(ScopedOAuthKeyringKey("", 42, "anna"), "");
}

TEST_F(OAuthAdapterTest, FlowExchangesTheCodeAndFilesTokensUnderTheStartingAccount) {
  // Filled on the fake server's thread and read only after Result.get() has returned, when the
  // exchange is over.
  std::string form_seen;
  service.Handle("POST", "/oauth/google/token", [&](const httplib::Request& req, httplib::Response& res) {
    form_seen = req.body;
    res.set_content(R"({"access_token":"at-1","refresh_token":"rt-1","token_type":"Bearer","expires_in":3600})",
                    "application/json");
  });
  auto flow = oauth->StartAuthFlow(Context::Background());
  ASSERT_TRUE(flow.ok()) << flow.error().Message();
  auto q = OAuthQuery(flow->URL);
  // The extra parameter access_type stands before the adapter's own client_id, so this prefix also
  // pins the order in which the two sets are merged.
  EXPECT_TRUE(flow->URL.starts_with("https://accounts.example.test/o/oauth2/v2/auth?access_type=offline&client_id="));
  EXPECT_EQ(q["response_type"], "code");
  EXPECT_EQ(q["client_id"], "client-1");
  EXPECT_EQ(q["scope"], "https://www.googleapis.com/auth/drive.file");
  EXPECT_EQ(q["code_challenge_method"], "S256");
  EXPECT_EQ(q["prompt"], "consent");
  EXPECT_EQ(q["state"].size(), 32u);
  std::string redirect = q["redirect_uri"];
  ASSERT_TRUE(redirect.starts_with("http://127.0.0.1:")) << redirect;

  // Another account signs in while the browser is away.
  std::string starting_key = key;
  // The switch has to fall between StartAuthFlow and the callback: it shows that the key is fixed
  // when the flow starts, not when the tokens arrive.
  SetKey("gdrive_oauth_token:7:other");

  // Cutting at "/oauth" leaves the scheme, host and port. A request for another path gets 404 and
  // must not use up the flow, since the real callback follows on the same listener.
  auto icon = Browse(redirect.substr(0, redirect.find("/oauth")) + "/favicon.ico");
  ASSERT_TRUE(icon.ok());
  EXPECT_EQ(icon->Status, 404);
  auto page = Browse(redirect + "?state=" + q["state"] + "&code=the-code");
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->Status, 200);
  EXPECT_EQ(page->Header.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->Body.find("Successfully connected to Hollvane!"), std::string::npos);
  // Blocks until the flow has ended, so the form and the keyring can be read from here on. A false
  // value means no error.
  EXPECT_FALSE(flow->Result.get());

  auto form = OAuthQuery("?" + form_seen);
  EXPECT_EQ(form["grant_type"], "authorization_code");
  EXPECT_EQ(form["code"], "the-code");
  EXPECT_EQ(form["redirect_uri"], redirect);
  EXPECT_EQ(form["client_id"], "client-1");
  EXPECT_FALSE(form.count("client_secret"));
  // Repeats the S256 step from the verifier sent to the token endpoint: its SHA-256 in base64url
  // must equal the challenge put in the browser's URL earlier.
  auto digest = primitives::Sha256({reinterpret_cast<const uint8_t*>(form["code_verifier"].data()),
                                    form["code_verifier"].size()});
  EXPECT_EQ(models::record_json::Base64Url(digest), q["code_challenge"]);

  PersistedToken saved = Stored(starting_key);
  EXPECT_EQ(saved.AccessToken, "at-1");
  EXPECT_EQ(saved.RefreshToken, "rt-1");
  // The answer's expires_in of 3600 is counted from the fixture's clock, not the system's.
  EXPECT_EQ(saved.Expiry, now + std::chrono::seconds(3600));
  // The account that signed in meanwhile gets no record and is not connected; going back to the
  // first key makes the saved tokens usable again.
  EXPECT_FALSE(keyring->Item("gdrive_oauth_token:7:other").has_value());
  EXPECT_FALSE(oauth->IsConnected(Context::Background()));
  SetKey(starting_key);
  EXPECT_TRUE(oauth->IsConnected(Context::Background()));
}

TEST_F(OAuthAdapterTest, CallbackRefusalsEndTheFlowWithTheirErrors) {
  struct Case {
    std::string query;  // after the state, or "BADSTATE"
    std::string want;
    std::string body;
  };
  // In the third case the error code is just "x"; it is the text invalid_client inside the
  // description that selects the client_id message. The decoded CR and LF stay in the Error but
  // are dropped from the page, so "invalid_client\r\nX: y" is shown as "invalid_clientX: y". The
  // markup is left as it is because the page is text/plain.
  for (const Case& c : {Case{"BADSTATE", "backup: oauth state mismatch", "State Mismatch"},
                        Case{"&error=access_denied", "backup: oauth error: access_denied", "access_denied"},
                        Case{"&error=x&error_description=%3Cb%3Einvalid_client%0D%0AX:%20y",
                             "backup: google oauth client_id rejected (invalid_client): <b>invalid_client\r\nX: y",
                             "<b>invalid_clientX: y"}}) {
    SCOPED_TRACE(c.want);
    auto flow = oauth->StartAuthFlow(Context::Background());
    ASSERT_TRUE(flow.ok());
    auto q = OAuthQuery(flow->URL);
    // For BADSTATE the whole remainder is "nope"; the other cases send the right state, so their
    // error parameter is what ends the flow.
    std::string url = q["redirect_uri"] + "?state=" + (c.query == "BADSTATE" ? "nope" : q["state"] + c.query);
    auto page = Browse(url);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->Status, 400);
    EXPECT_EQ(page->Header.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(page->Body, c.body);
    // No handler is set for the token endpoint in this test: the refusals come from the callback
    // alone.
    Error err = flow->Result.get();
    EXPECT_EQ(err.Message(), c.want);
  }
  EXPECT_FALSE(oauth->IsConnected(Context::Background()));
}

TEST_F(OAuthAdapterTest, FlowEndsWithItsContextAndASilentConnectionDoesNotHoldIt) {
  // Leaves room for the 500 ms read limit to run out first, so the flow has given up on the silent
  // connection before the deadline ends it.
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::milliseconds(1500));
  auto flow = oauth->StartAuthFlow(ctx);
  ASSERT_TRUE(flow.ok());
  std::string redirect = OAuthQuery(flow->URL)["redirect_uri"];
  // With the prefix cut off, the text starts with the port, and stoi stops at the "/" of the path.
  int port = std::stoi(redirect.substr(std::string("http://127.0.0.1:").size()));
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connects and then sends nothing, the case in which a read without a limit would hold up the
  // flow.
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  Error err = flow->Result.get();
  ::close(silent);
  EXPECT_TRUE(errors::Is(err, context_errors::ErrDeadlineExceeded)) << err.Message();
  // The listener is gone with the flow.
  EXPECT_FALSE(Browse(redirect + "?state=x").ok());
}

// The process's mapped memory in KiB, from /proc/self/status.
size_t OAuthMappedKiB() {
  // After the 7 characters of "VmSize:" stoul skips the blanks and stops before the unit. The
  // result is 0 when the file or the line is missing.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7));
  }
  return 0;
}

TEST_F(OAuthAdapterTest, RepeatedConnectAttemptsKeepNoFinishedThreadBehind) {
  // An unjoined thread keeps its whole stack mapped; a joined one gives it
  // back for the next thread to reuse.
  pthread_attr_t attr;
  // The default stack size differs between systems, so the limit below is derived from it instead
  // of being a fixed number.
  size_t stack = 0;
  ASSERT_EQ(pthread_getattr_default_np(&attr), 0);
  ASSERT_EQ(pthread_attr_getstacksize(&attr, &stack), 0);
  pthread_attr_destroy(&attr);
  const auto attempts = [&](int n) {
    for (int i = 0; i < n; ++i) {
      auto [ctx, cancel] = Context::Background().WithCancel();
      auto flow = oauth->StartAuthFlow(ctx);
      ASSERT_TRUE(flow.ok()) << flow.error().Message();
      cancel();  // the user closed the browser tab and tries again
      // Waiting here ends one flow before the next begins. The done flag is set after that, as the
      // thread's last step, so the next StartAuthFlow may still find it unset and leave the join
      // to a later one.
      EXPECT_TRUE(errors::Is(flow->Result.get(), context_errors::ErrCanceled));
    }
  };
  // A thread that meets a busy arena may map a new one of 64 MiB, more than
  // the stacks measured here; with the arenas capped, a kept thread shows
  // as its stack alone.  The first attempts settle what else any new thread
  // costs once.
  mallopt(M_ARENA_MAX, 1);
  // An ASSERT inside the lambda only returns from the lambda; this wrapper carries the failure out
  // and stops the test.
  ASSERT_NO_FATAL_FAILURE(attempts(8));
  const size_t before = OAuthMappedKiB();
  constexpr int kAttempts = 32;
  ASSERT_NO_FATAL_FAILURE(attempts(kAttempts));
  // The min keeps the unsigned subtraction from wrapping when the mapping has shrunk: with 1000
  // before and 900 now, it is 900 - 900 = 0.
  const size_t grown = OAuthMappedKiB() - std::min(before, OAuthMappedKiB());
  // Allows fewer than four stacks, for threads not yet joined. With 8 MiB stacks the limit is
  // 32768 KiB, while 32 kept threads would map 262144 KiB.
  EXPECT_LT(grown, 4 * stack / 1024) << kAttempts << " attempts kept " << grown << " KiB mapped";
}

TEST_F(OAuthAdapterTest, BusyPortsAreSkippedAndAllBusyFailsBeforeTheBrowser) {
  int held[2];
  std::vector<int> ports;
  // Binding to port 0 lets the system choose, and getsockname reads the choice back. The sockets
  // stay open to the end of the test so that the ports remain busy for both adapters.
  for (int& fd : held) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ports.push_back(ntohs(addr.sin_port));
  }
  Make(ports);
  auto busy = oauth->StartAuthFlow(Context::Background());
  EXPECT_TRUE(busy.error().Message().starts_with("backup: all oauth callback ports busy: ")) << busy.error().Message();
  // A 0 at the end of the list asks for any free port, so the flow can start once the two busy
  // ones have been passed over.
  ports.push_back(0);
  Make(ports);
  auto [ctx, cancel] = Context::Background().WithCancel();
  auto flow = oauth->StartAuthFlow(ctx);
  ASSERT_TRUE(flow.ok());
  EXPECT_EQ(OAuthQuery(flow->URL)["redirect_uri"].find(std::to_string(ports[0])), std::string::npos);
  cancel();
  EXPECT_TRUE(errors::Is(flow->Result.get(), context_errors::ErrCanceled));
  for (int fd : held) ::close(fd);
}

TEST_F(OAuthAdapterTest, TokensRefreshNearExpiryAndRefusalForgetsTheRecord) {
  int refreshes = 0;
  // The lifetime is a quoted string here and a number in other tests; both forms must be accepted.
  // There is no refresh_token, so the old one has to be carried over.
  std::string answer = R"({"access_token":"at-new","expires_in":"7200"})";
  int status = 200;
  // Captures status and answer by reference, so the assignments further down change what the same
  // handler replies.
  service.Handle("POST", "/oauth/google/token", [&](const httplib::Request& req, httplib::Response& res) {
    ++refreshes;
    EXPECT_NE(req.body.find("grant_type=refresh_token"), std::string::npos);
    res.status = status;
    res.set_content(answer, "application/json");
  });
  // One second over a minute is left, and the token is handed out unchanged; after the 2 s step
  // below, 59 s are left and it is refreshed.
  PersistedToken t{"at-old", "Bearer", "rt-old", now + std::chrono::seconds(61), "acct", "me@example.test"};
  Store(t);
  EXPECT_EQ(*oauth->Token(Context::Background()), "at-old");
  EXPECT_EQ(refreshes, 0);
  now += std::chrono::seconds(2);  // 59 s left
  EXPECT_EQ(*oauth->Token(Context::Background()), "at-new");
  EXPECT_EQ(refreshes, 1);
  // The answer held only an access token and a lifetime; the refresh token, email and account id
  // must survive from the old record.
  PersistedToken saved = Stored(key);
  EXPECT_EQ(saved.RefreshToken, "rt-old");
  EXPECT_EQ(saved.Email, "me@example.test");
  EXPECT_EQ(saved.AccountID, "acct");
  EXPECT_EQ(*oauth->AccountEmail(Context::Background()), "me@example.test");

  // Longer than the 7200 s that at-new was given, so every Token call from here on has to refresh.
  now += std::chrono::hours(3);
  status = 500;
  answer = "{}";
  Error failed = oauth->Token(Context::Background()).error();
  EXPECT_TRUE(failed.Message().starts_with("backup: token refresh failed: oauth2: cannot fetch token: 500"));
  // A server failure says nothing about the grant, so the record is kept for another try.
  EXPECT_TRUE(keyring->Item(key).has_value());

  status = 400;
  answer = R"({"error":"invalid_client"})";
  // The rejected client id must not cost the record either: the next call can only reach
  // invalid_grant if the refresh token is still there.
  EXPECT_TRUE(errors::Is(oauth->Token(Context::Background()).error(), ErrGoogleClientIDRejected));

  answer = R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})";
  Error refused = oauth->Token(Context::Background()).error();
  EXPECT_TRUE(errors::Is(refused, ErrBackupUnauthorized));
  EXPECT_EQ(refused.Message(), "backup: unauthorized or expired credentials: oauth2: \"invalid_grant\" "
                               "\"Token has been expired or revoked.\"");
  // invalid_grant means the refresh token itself is dead, so the record is deleted; the next Token
  // call then reports not connected instead of unauthorized.
  EXPECT_FALSE(keyring->Item(key).has_value());
  EXPECT_FALSE(oauth->IsConnected(Context::Background()));
  EXPECT_TRUE(errors::Is(oauth->Token(Context::Background()).error(), ErrBackupNotConnected));
}

TEST_F(OAuthAdapterTest, ATokenRefusedAsExpiredIsRenewedBeforeItsTime) {
  int refreshes = 0;
  service.Handle("POST", "/oauth/google/token", [&](const httplib::Request&, httplib::Response& res) {
    ++refreshes;
    res.set_content(R"({"access_token":"at-renewed","expires_in":3600})", "application/json");
  });
  // An hour left by the clock, but the provider called it expired.
  Store({"at-old", "Bearer", "rt-old", now + std::chrono::hours(1), "", "me@example.test"});
  EXPECT_EQ(*oauth->Token(Context::Background()), "at-old");
  // The refused token is passed in so that it can be compared with the current one. They match
  // here, which forces a refresh despite the hour left.
  EXPECT_EQ(*oauth->RenewToken(Context::Background(), "at-old"), "at-renewed");
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(Stored(key).AccessToken, "at-renewed");
  EXPECT_EQ(Stored(key).RefreshToken, "rt-old");
  // A second task refused with the same old token takes the new one as it is.
  EXPECT_EQ(*oauth->RenewToken(Context::Background(), "at-old"), "at-renewed");
  EXPECT_EQ(refreshes, 1);

  // Without a refresh token nothing can renew it: the stored one stays.
  Store({"at-only", "Bearer", "", now + std::chrono::hours(1), "", ""});
  // The running adapter still holds at-renewed in memory; a new one has to read the record just
  // stored.
  Make({});
  // The refused token comes back without an error and without a request, as the unchanged count
  // shows.
  EXPECT_EQ(*oauth->RenewToken(Context::Background(), "at-only"), "at-only");
  EXPECT_EQ(refreshes, 1);
}

TEST_F(OAuthAdapterTest, RecordsFollowTheSignedInAccount) {
  // With no expiry and no refresh token, an access token alone still counts as connected.
  Store({"at", "", "", {}, "", ""});
  EXPECT_TRUE(oauth->IsConnected(Context::Background()));
  std::string first = key;
  SetKey("gdrive_oauth_token:9:someone");
  EXPECT_FALSE(oauth->IsConnected(Context::Background()));
  // An empty key means that no account is signed in. Token reports not connected, while Disconnect
  // succeeds with nothing to do and leaves the first account's record alone.
  SetKey("");
  EXPECT_TRUE(errors::Is(oauth->Token(Context::Background()).error(), ErrBackupNotConnected));
  EXPECT_FALSE(oauth->Disconnect(Context::Background()));
  EXPECT_TRUE(keyring->Item(first).has_value());
  SetKey(first);
  EXPECT_TRUE(oauth->IsConnected(Context::Background()));
  EXPECT_FALSE(oauth->SetAccountEmail("a@b.test"));
  // SetAccountEmail writes through to the keyring, not just to the record in memory.
  EXPECT_EQ(Stored(first).Email, "a@b.test");
  EXPECT_FALSE(oauth->Disconnect(Context::Background()));
  EXPECT_FALSE(keyring->Item(first).has_value());
  EXPECT_FALSE(oauth->IsConnected(Context::Background()));
}

}  // namespace
}  // namespace hollvane::adapters
