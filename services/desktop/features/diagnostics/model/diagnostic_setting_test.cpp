// The diagnostics switch over the real consent use case and a real
// database; the sending gateway posts to a fake endpoint on 127.0.0.1.
#include "services/desktop/features/diagnostics/model/diagnostic_setting.h"

#include <gtest/gtest.h>

#include "core/data/adapters/http/curl_http_client.h"
#include "services/desktop/shared/lib/background.h"
#include "testing/ui_texts.h"
#include "testing/fake_http_server.h"
#include "testing/update_fixtures.h"

namespace hollvane::features::diagnostics {
namespace {

// Replaces the global background starter with tasks_ and queues the model's posted results in
// posted_ instead of running them. A test can therefore look at the view while a save is pending,
// then call Finish to play the UI thread's part.
class DiagnosticSettingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }
  void SetUp() override {
    // The starter is shared by the whole process, so it is kept here for TearDown to put back.
    saved_ = lib::RunInBackground;
    lib::RunInBackground = [this](std::function<void()> task) { tasks_.Start(std::move(task)); };
    server_.Reply("POST", "/diagnostics", testing::CannedReply(202));
    usecases::DiagnosticConsentDeps d;
    d.state = state_;
    d.events = std::make_shared<repositories::DiagnosticEventRepository>(db_.db);
    d.factory = std::make_shared<adapters::GatewayDiagnosticSenderFactoryAdapter>(
        server_.URL("/diagnostics"), adapters::NewCurlHttpClient(adapters::http_settings::Diagnostics()));
    d.clock = std::make_shared<adapters::TimeAdapter>();
    d.metadata = {"desktop", "production", "desktop", "", "", "", "", ""};
    consent_ = std::make_shared<usecases::DiagnosticConsentUseCase>(d);
  }
  void TearDown() override {
    // The tasks go first because a save calls into consent_, which must still be open then.
    tasks_.Close();
    consent_->Close();
    lib::RunInBackground = saved_;
  }
  std::unique_ptr<DiagnosticSetting> Make() {
    auto s = std::make_unique<DiagnosticSetting>(DiagnosticPresenter{consent_}, [this](std::function<void()> f) {
      // The save posts from its background task, while Finish empties the list on the test's
      // thread.
      std::lock_guard<std::mutex> lock(mu_);
      posted_.push_back(std::move(f));
    });
    s->OnChanged = [this] { ++changed_; };
    return s;
  }
  // Waits for the save and runs its result as the UI thread would.
  void Finish() {
    tasks_.Wait();
    // The results run outside the lock: one that posted again would otherwise block on mu_, which
    // is not recursive.
    std::vector<std::function<void()>> posted;
    {
      std::lock_guard<std::mutex> lock(mu_);
      posted.swap(posted_);
    }
    for (auto& f : posted) f();
  }

  testing::UpdateDb db_;
  // Wraps the database's state so that a test can count writes and make them fail.
  std::shared_ptr<testing::FlakyAppState> state_ = std::make_shared<testing::FlakyAppState>(db_.state);
  testing::FakeHttpServer server_;
  std::shared_ptr<usecases::DiagnosticConsentUseCase> consent_;
  lib::BackgroundStarter saved_;
  lib::BackgroundTasks tasks_;
  std::mutex mu_;
  std::vector<std::function<void()>> posted_;
  int changed_ = 0;
};

// Covers the question alone: neither ticking nor cancelling may start a save, so no write is
// counted and OnChanged stays silent.
TEST_F(DiagnosticSettingTest, TickingAsksFirstAndCancellingChangesNothing) {
  auto setting = Make();
  EXPECT_FALSE(setting->View().Checked);
  setting->Toggle(true);
  EXPECT_TRUE(setting->View().ConfirmShown);
  EXPECT_FALSE(setting->View().Checked);
  setting->Cancel();
  Finish();
  EXPECT_FALSE(setting->View().ConfirmShown);
  EXPECT_FALSE(setting->View().Checked);
  EXPECT_EQ(state_->writes.load(), 0);
  EXPECT_EQ(changed_, 0);
}

TEST_F(DiagnosticSettingTest, ConfirmingSavesWhileTheBoxIsDisabledThenShowsItTicked) {
  auto setting = Make();
  setting->Toggle(true);
  setting->Confirm();
  // The result is still queued until Finish runs, so the box must be disabled here however fast
  // the write was.
  EXPECT_TRUE(setting->View().Disabled);
  Finish();
  EXPECT_FALSE(setting->View().Disabled);
  EXPECT_TRUE(setting->View().Checked);
  EXPECT_TRUE(consent_->Enabled());
  EXPECT_EQ(changed_, 1);
  // The next start finds the consent and shows the box ticked.
  EXPECT_TRUE(Make()->View().Checked);
}

// The stop and the write are separate steps: the first must hold even when the second fails, and
// the retry then repeats only the saving of false.
TEST_F(DiagnosticSettingTest, UntickingStopsAtOnceAndAFailedWriteOffersARetry) {
  // An Error is true when it holds a failure, so this asserts that the enabling succeeded.
  ASSERT_FALSE(consent_->SetEnabled(Context(), true));
  auto setting = Make();
  ASSERT_TRUE(setting->View().Checked);
  state_->fail_writes = true;
  setting->Toggle(false);
  // Checked before Finish, so it sees the effect of Stop and does not depend on the posted result.
  EXPECT_FALSE(consent_->Enabled()) << "sending stops before the record is written";
  Finish();
  EXPECT_FALSE(setting->View().Checked);
  EXPECT_EQ(setting->View().Error,
            "Sending has stopped, but the choice was not saved. It may be enabled again at the next start. Retry saving.");
  EXPECT_TRUE(setting->View().RetryShown);

  state_->fail_writes = false;
  setting->Retry();
  Finish();
  EXPECT_EQ(setting->View().Error, "");
  EXPECT_FALSE(setting->View().RetryShown);
  // Reads the stored record itself, as the switch was already off in memory before the retry.
  EXPECT_EQ(nlohmann::json::parse(db_.Get("diagnostics_consent"))["enabled"], false);
}

// Nothing was turned on, so the box falls back to unticked and the user starts over with the check
// box, not with a retry.
TEST_F(DiagnosticSettingTest, AFailedEnableSaysReportsRemainOffWithoutRetry) {
  auto setting = Make();
  state_->fail_writes = true;
  setting->Toggle(true);
  setting->Confirm();
  Finish();
  EXPECT_FALSE(setting->View().Checked);
  EXPECT_EQ(setting->View().Error, "Could not save the setting. Error reports remain off. Please try again.");
  EXPECT_FALSE(setting->View().RetryShown);
}

}  // namespace
}  // namespace hollvane::features::diagnostics
