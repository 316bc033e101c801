// The update check against a fake release host over 127.0.0.1, with a real
// database for its app_state rows.
#include "core/usecases/update/app_update_check_use_case.h"

#include <gtest/gtest.h>

#include "core/data/adapters/http/curl_http_client.h"
#include "core/data/adapters/primitives/ed25519.h"
#include "core/data/models/record_json.h"
#include "testing/fake_release_host.h"
#include "testing/release_fixtures.h"
#include "testing/update_fixtures.h"

namespace hollvane::usecases {
namespace {

using namespace std::chrono_literals;

// Check builds a new use case over the same database and host on each call. The stored rows carry
// over between two of them, while the flag for a failed signature starts cleared, so tests of the
// retry must keep one object.
class AppUpdateCheckTest : public ::testing::Test {
 protected:
  std::shared_ptr<AppUpdateCheckUseCase> Check(models::AppVersion version = {{1, 0, 0}},
                                               std::string platform = "linux") {
    return CheckOver(db_, version, std::move(platform));
  }
  std::shared_ptr<AppUpdateCheckUseCase> CheckOver(testing::UpdateDb& db, models::AppVersion version = {{1, 0, 0}},
                                                   std::string platform = "linux") {
    AppUpdateCheckDeps deps;
    deps.releases = std::make_shared<adapters::ReleaseManifestAdapter>(
        host_.Base(), adapters::NewCurlHttpClient(adapters::http_settings::ReleaseManifest()));
    // The verifier is given key_ alone, so a manifest signed with another key pair fails the
    // signature step.
    deps.signature = testing::ReleaseVerifier({key_.Public});
    deps.state = db.state;
    deps.clock = db.clock;
    deps.log = db.log.logger();
    deps.version = version;
    deps.platform = std::move(platform);
    return std::make_shared<AppUpdateCheckUseCase>(deps);
  }
  // Signs with key_ unless a signature text is passed in. The text is kept in manifest_ so that
  // tests can compare the stored row with it byte for byte.
  void Publish(const std::string& version, const std::string& sig_override = "") {
    manifest_ = testing::ReleaseManifestText(version, "release " + version);
    host_.PublishManifest("linux", manifest_,
                          sig_override.empty() ? testing::SignRelease(manifest_, {key_}) : sig_override);
  }
  size_t Requests() { return host_.Server().RequestCount(); }

  testing::UpdateDb db_;
  testing::FakeReleaseHost host_;
  testing::ReleaseKeyPair key_ = testing::NewReleaseKeyPair();
  std::string manifest_;
};

TEST_F(AppUpdateCheckTest, ANewerSignedReleaseIsAnnouncedAndTheNextCheckWaitsADay) {
  Publish("1.2.0");
  auto check = Check();
  auto [delay, err] = check->Execute(Context());
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(delay, 24h);
  EXPECT_EQ(db_.Get("update_available"), manifest_);
  EXPECT_EQ(db_.Get("update_checked_at"), std::to_string(UnixSeconds(db_.clock->Now())));
  auto release = check->Release(Context());
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->Version.String(), "1.2.0");
  EXPECT_EQ(check->Available(Context())->String(), "1.2.0");

  // 23 h of the 24 h have passed, so Execute returns the remaining 1 h before it reaches the
  // fetch, and the request count must not move.
  db_.clock->Advance(23h);
  size_t before = Requests();
  auto [later, err2] = check->Execute(Context());
  EXPECT_FALSE(err2);
  EXPECT_EQ(later, 1h);
  EXPECT_EQ(Requests(), before);
}

TEST_F(AppUpdateCheckTest, TheSameOrAnOlderVersionOrAMissingFileClearsTheAnnouncement) {
  for (const char* version : {"1.0.0", "0.9.9"}) {
    SCOPED_TRACE(version);
    db_.Set("update_available", "stale");
    // An empty value deletes the row, which makes the check due again without moving the clock.
    db_.Set("update_checked_at", "");
    Publish(version);
    auto [delay, err] = Check()->Execute(Context());
    EXPECT_FALSE(err);
    EXPECT_EQ(delay, 24h);
    EXPECT_EQ(db_.Get("update_available"), "<none>");
  }
  // A 404 on the signature file alone also counts as no release.
  Publish("2.0.0");
  db_.Set("update_checked_at", "");
  ASSERT_FALSE(Check()->Execute(Context()).second);
  // Makes sure that there is an announcement to lose. Without this the last part would pass even
  // if a 404 cleared nothing.
  ASSERT_NE(db_.Get("update_available"), "<none>");
  db_.Set("update_checked_at", "");
  // The manifest for 2.0.0 is still served; only its signature file is gone.
  host_.Server().Reply("GET", "/releases/linux.json.sig", testing::CannedReply(404));
  auto [delay, err] = Check()->Execute(Context());
  EXPECT_FALSE(err);
  EXPECT_EQ(delay, 24h);
  EXPECT_EQ(db_.Get("update_available"), "<none>");
  EXPECT_NE(db_.Get("update_checked_at"), "<none>");
}

TEST_F(AppUpdateCheckTest, ASignatureFailureRetriesOnceAfterFiveMinutes) {
  // The signature is well formed and fits the manifest, but comes from a key the verifier was not
  // given.
  auto stranger = testing::NewReleaseKeyPair();
  std::string m = testing::ReleaseManifestText("1.5.0", "x");
  host_.PublishManifest("linux", m, testing::SignRelease(m, {stranger}));
  db_.Set("update_available", "kept");
  auto check = Check();
  auto [first, err1] = check->Execute(Context());
  EXPECT_FALSE(err1);
  EXPECT_EQ(first, 5min);
  // The first failure leaves no trace of a check in the database. The retry hangs on the flag
  // inside this one object.
  EXPECT_EQ(db_.Get("update_checked_at"), "<none>");
  ASSERT_TRUE(db_.log.Find("update check: signature").has_value());

  // The retry runs although a check was recorded an hour ago.
  db_.Set("update_checked_at", std::to_string(UnixSeconds(db_.clock->Now() - 1h)));
  // Without the flag, the check recorded 1 h ago would make Execute return 23 h and send nothing,
  // so both the delay and the request count show that the retry ran.
  size_t before = Requests();
  auto [second, err2] = check->Execute(Context());
  EXPECT_FALSE(err2);
  EXPECT_EQ(second, 24h);
  EXPECT_GT(Requests(), before);
  // The second failure counts as a finished check and replaces the time of an hour ago, while the
  // announcement stays.
  EXPECT_EQ(db_.Get("update_checked_at"), std::to_string(UnixSeconds(db_.clock->Now())));
  EXPECT_EQ(db_.Get("update_available"), "kept");

  // A success on the retry clears the flag: the next run waits the day.
  auto fresh = Check();
  db_.Set("update_checked_at", "");
  // The host still serves the stranger's signature here, so the new object sets its own flag
  // before the good release is published.
  ASSERT_EQ(fresh->Execute(Context()).first, 5min);
  Publish("1.5.0");
  EXPECT_EQ(fresh->Execute(Context()).first, 24h);
  // The clock has not moved since the check just recorded, so the full 24 h remain.
  EXPECT_EQ(fresh->Execute(Context()).first, 24h);
  EXPECT_EQ(db_.Get("update_available"), manifest_);
}

// The right key over the exact manifest bytes is still not enough: a release signature must differ
// from a bare Ed25519 signature of the text.
TEST_F(AppUpdateCheckTest, APlainEd25519SignatureIsRefused) {
  std::string m = testing::ReleaseManifestText("3.0.0", "x");
  auto plain = adapters::primitives::Ed25519Sign(key_.Private, models::TextBytes(m));
  // Written by hand with the ID of the known key, so that the refusal comes from the signature and
  // not from an unknown key.
  std::string file = nlohmann::json{{"schema", 1},
                                    {"signatures", {{{"key", adapters::ReleaseKeyID(key_.Public)},
                                                     {"sig", models::record_json::Base64Std(plain)}}}}}
                         .dump();
  host_.PublishManifest("linux", m, file);
  auto check = Check();
  EXPECT_EQ(check->Execute(Context()).first, 5min);
  // The same use case runs twice: first the 5 minute retry, then the day's wait, as for a wrong
  // key. Neither run may store the manifest.
  EXPECT_EQ(check->Execute(Context()).first, 24h);
  EXPECT_EQ(db_.Get("update_available"), "<none>");
  EXPECT_FALSE(check->Release(Context()).has_value());
}

TEST_F(AppUpdateCheckTest, FetchAndManifestFailuresRecordTheCheckAndKeepTheAnnouncement) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"server error", [&] { host_.Server().Reply("GET", "/releases/linux.json", testing::CannedReply(500)); },
       "update check: fetch"},
      {"oversized", [&] {
         // The 70000 blanks come with status 200, yet the expected log line is that of the fetch:
         // the size is refused before signature or content are looked at.
         host_.Server().Reply("GET", "/releases/linux.json", testing::CannedReply(200, std::string(70000, ' ')));
       }, "update check: fetch"},
      {"bad manifest", [&] {
         std::string m = R"({"schema": 2, "platform": "linux"})";
         // Signed with the known key, so the signature step passes and the failure falls to the
         // parser.
         host_.PublishManifest("linux", m, testing::SignRelease(m, {key_}));
       }, "update check: manifest"},
      {"other platform", [&] {
         // The version is newer and the signature good; the manifest merely names macos while it
         // is served as the linux one. It must fail in parsing and not be announced.
         std::string m = testing::ReleaseManifestText("9.0.0", "x", "macos/h", "macos");
         host_.PublishManifest("linux", m, testing::SignRelease(m, {key_}));
       }, "update check: manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case: a check recorded by the case before would make the next one
    // wait, and its log lines could satisfy the search below. The host is shared, so each setup
    // replaces what was served before.
    testing::UpdateDb db;
    db.Set("update_available", "kept");
    c.setup();
    auto [delay, err] = CheckOver(db)->Execute(Context());
    EXPECT_FALSE(err);
    EXPECT_EQ(delay, 24h);
    EXPECT_EQ(db.Get("update_available"), "kept");
    EXPECT_NE(db.Get("update_checked_at"), "<none>");
    EXPECT_TRUE(db.log.Find(c.logged).has_value());
  }
}

TEST_F(AppUpdateCheckTest, LastCheckInTheFutureOrUnreadableRunsAtOnce) {
  Publish("1.1.0");
  // Two ways to a check that is due: a time 2 h ahead fails the comparison with now, and "soon"
  // fails to parse, which reads as no last check.
  for (std::string stored : {std::to_string(UnixSeconds(db_.clock->Now() + 2h)), std::string("soon")}) {
    SCOPED_TRACE(stored);
    db_.Set("update_checked_at", stored);
    size_t before = Requests();
    EXPECT_EQ(Check()->Execute(Context()).first, 24h);
    // One request for the manifest and one for its signature file.
    EXPECT_EQ(Requests(), before + 2);
  }
}

TEST_F(AppUpdateCheckTest, ChecksOffMakeNoRequest) {
  Publish("5.0.0");
  // Stores a valid announcement first, so that an empty Release below is due to checks being off
  // and not to a lack of rows.
  ASSERT_FALSE(Check()->Execute(Context()).second);
  struct Case {
    const char* name;
    models::AppVersion version;
    std::string platform;
    std::string switch_value;
  };
  const std::vector<Case> cases = {
      {"development build", {{0, 0, 0}}, "linux", ""},
      {"no platform", {{1, 0, 0}}, "", ""},
      {"switched off", {{1, 0, 0}}, "linux", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty value deletes the switch row, which means on. In the first two cases only the
    // version or the platform can turn checks off.
    db_.Set("check_updates", c.switch_value);
    // With no last check on record, a run would be due, so the missing requests come from the
    // switch and not from the day's wait.
    db_.Set("update_checked_at", "");
    size_t before = Requests();
    auto check = Check(c.version, c.platform);
    auto [delay, err] = check->Execute(Context());
    EXPECT_FALSE(err);
    EXPECT_EQ(delay, 0ns);
    EXPECT_EQ(Requests(), before);
    EXPECT_FALSE(check->Release(Context()).has_value());
  }
  // Only the exact text "0" turns checks off; words such as "false" do not.
  for (const char* on : {"false", "no", "1"}) {
    db_.Set("check_updates", on);
    EXPECT_TRUE(Check()->Enabled(Context())) << on;
  }
  auto check = Check();
  ASSERT_FALSE(check->SetEnabled(Context(), false));
  EXPECT_EQ(db_.Get("check_updates"), "0");
  EXPECT_FALSE(check->Enabled(Context()));
  ASSERT_FALSE(check->SetEnabled(Context(), true));
  EXPECT_EQ(db_.Get("check_updates"), "1");
}

TEST_F(AppUpdateCheckTest, AStoredAnnouncementIsTrustedOnlyWhileItsSignatureHolds) {
  Publish("2.0.0");
  auto check = Check();
  ASSERT_FALSE(check->Execute(Context()).second);
  ASSERT_TRUE(check->Release(Context()).has_value());

  // Someone with write access to the database points the update elsewhere.
  std::string forged = testing::ReleaseManifestText("2.0.0", "something else");
  // The signature row still belongs to the first manifest. The version is the same in both, so
  // only the check over the bytes can tell them apart.
  db_.Set("update_available", forged);
  EXPECT_FALSE(check->Release(Context()).has_value());
  // The right manifest is put back, leaving the missing signature as the one reason for the
  // refusal.
  db_.Set("update_available", manifest_);
  db_.Set("update_available_signature", "");
  EXPECT_FALSE(check->Release(Context()).has_value());

  // Installed meanwhile: the running version caught up.
  db_.Set("update_available_signature", testing::SignRelease(manifest_, {key_}));
  // Shows that the rows are valid again, so the next refusal comes from the version alone: 2.0.0
  // is not newer than a running 2.0.0.
  EXPECT_TRUE(check->Release(Context()).has_value());
  EXPECT_FALSE(Check({{2, 0, 0}})->Release(Context()).has_value());
}

}  // namespace
}  // namespace hollvane::usecases
