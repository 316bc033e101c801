// The network notice over the real client-policy use cases: the policy
// fetched from the fake account service on 127.0.0.1 and stored in a
// migrated database, the state read from it. Background reads, UI posts and
// timers are queued and run by the test in the order it chooses; the banner
// is drawn in a headless Dear ImGui frame.
#include "services/desktop/features/network_notice/network_notice.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "core/data/adapters/account/backend_adapter.h"
#include "core/data/repositories/app_state_repository.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/lib/text.h"
#include "services/desktop/shared/ui/open_url.h"
#include "testing/account_db_fixture.h"
#include "testing/face_log_recorder.h"
#include "testing/fake_account_service.h"
#include "testing/hand_fired_timers.h"
#include "testing/manual_clock.h"
#include "testing/ui_headless.h"
#include "testing/ui_texts.h"

namespace hollvane::features::network_notice {
namespace {

using namespace std::chrono_literals;

constexpr char kNoticeRefusing[] = R"({"schema":1,"revision":2,"min":"2.0.0","planned":[]})";
constexpr char kNoticeAllowing[] = R"({"schema":1,"revision":3,"min":"0.1.0","planned":[]})";

// The real state read, failing while told to, as a database that cannot be
// read makes it fail.
class SwitchableStateRead final : public usecases::IClientStateReadUseCase {
 public:
  explicit SwitchableStateRead(std::shared_ptr<usecases::IClientStateReadUseCase> inner) : inner_(std::move(inner)) {}
  Result<usecases::ClientState> Execute(const Context& ctx) override {
    if (failing) return errors::New("database is locked");
    return inner_->Execute(ctx);
  }
  void OnChange(std::function<void()> listener) override {
    ++listeners;
    inner_->OnChange(std::move(listener));
  }
  std::atomic<bool> failing{false};
  std::atomic<int> listeners{0};

 private:
  const std::shared_ptr<usecases::IClientStateReadUseCase> inner_;
};

// Work the notice hands on, kept in order for the test to run.
class NoticeQueue {
 public:
  void Push(std::function<void()> f) {
    std::lock_guard<std::mutex> lock(mu_);
    q_.push_back(std::move(f));
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mu_);
    return q_.size();
  }
  // Runs the one at `index` (0 is the oldest).
  void RunAt(size_t index) {
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> lock(mu_);
      f = std::move(q_.at(index));
      q_.erase(q_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    f();
  }
  void RunAll() {
    while (Size() > 0) RunAt(0);
  }

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> q_;  // guarded by mu_
};

class NetworkNoticeTest : public testing::AccountDbTest {
 protected:
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }
  void SetUp() override {
    AccountDbTest::SetUp();
    saved_ = lib::RunInBackground;
    lib::RunInBackground = [this](std::function<void()> task) { tasks_.Push(std::move(task)); };
    state_ = std::make_shared<repositories::AppStateRepository>(db_, clock_);
    auto api = adapters::NewBackendAdapter(service_.Origin(), adapters::ClientHeaderValue("1.0.0", "1"));
    const models::AppVersion version{{1, 0, 0}};
    refresh_ = std::make_shared<usecases::ClientPolicyRefreshUseCase>(api, state_, clock_, version, signal_);
    read_ = std::make_shared<SwitchableStateRead>(
        std::make_shared<usecases::ClientStateReadUseCase>(state_, clock_, version, signal_));
    NetworkNoticeHost host;
    host.post_to_ui = [this](std::function<void()> f) { posts_.Push(std::move(f)); };
    host.timer = timers_.Func();
    notice_ = std::make_unique<NetworkNotice>(std::make_shared<NetworkNoticePresenter>(read_), log_.logger(), host);
  }
  void TearDown() override {
    notice_.reset();
    lib::RunInBackground = saved_;
    AccountDbTest::TearDown();
  }
  // The service's policy, fetched and stored; the refresh signals the change.
  void Policy(const std::string& body) {
    service_.SetClientPolicy(body);
    ASSERT_FALSE(refresh_->Execute(Context()));
  }
  void Settle() {
    while (tasks_.Size() > 0 || posts_.Size() > 0) {
      tasks_.RunAll();
      posts_.RunAll();
    }
  }

  testing::FakeAccountService service_;
  std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
  std::shared_ptr<usecases::ClientStateSignal> signal_ = std::make_shared<usecases::ClientStateSignal>();
  std::shared_ptr<repositories::AppStateRepository> state_;
  std::shared_ptr<usecases::ClientPolicyRefreshUseCase> refresh_;
  std::shared_ptr<SwitchableStateRead> read_;
  testing::LogRecorder log_;
  testing::HandFiredTimers timers_;
  NoticeQueue tasks_, posts_;
  lib::BackgroundStarter saved_;
  std::unique_ptr<NetworkNotice> notice_;
};

TEST_F(NetworkNoticeTest, AnAnnouncedDeadlineShowsItsDateAndIsReadAgainWhenTheStateSays) {
  const Time at = clock_->Now() + 72h;
  Policy(R"({"schema":1,"revision":2,"min":"0.1.0","planned":[{"min":"2.0.0","at":)" +
         std::to_string(UnixSeconds(at)) + "}]}");
  notice_->Start();
  Settle();
  EXPECT_TRUE(notice_->Visible());
  EXPECT_EQ(notice_->Shown(),
            "Online features of this version stop working on " + lib::Date(at) + ". Please update the app");
  ASSERT_EQ(timers_.Delays(), std::vector<std::chrono::nanoseconds>{24h});

  clock_->Advance(24h);
  timers_.FireLatest();
  Settle();
  EXPECT_EQ(timers_.Delays(), (std::vector<std::chrono::nanoseconds>{24h, 24h}));
  EXPECT_EQ(timers_.Live(), 1u);
  EXPECT_TRUE(notice_->Visible());
}

TEST_F(NetworkNoticeTest, ABlockedVersionShowsTheUpdateSentenceUntilAPolicyLiftsIt) {
  Policy(kNoticeRefusing);
  notice_->Start();
  Settle();
  EXPECT_EQ(notice_->Shown(),
            "Online features need a newer version of Hollvane. Albums, faces and names keep working");

  Policy(kNoticeAllowing);  // the change listener reloads
  Settle();
  EXPECT_FALSE(notice_->Visible());
}

TEST_F(NetworkNoticeTest, OfTwoReloadsOnlyTheLatestSetsTheTextAndTheTimer) {
  const Time at = clock_->Now() + 72h;
  Policy(R"({"schema":1,"revision":2,"min":"0.1.0","planned":[{"min":"2.0.0","at":)" +
         std::to_string(UnixSeconds(at)) + "}]}");
  notice_->Start();
  notice_->Reload();
  ASSERT_EQ(tasks_.Size(), 2u);
  tasks_.RunAt(1);  // the second reload reads first: the announced deadline
  // The stored policy changes without a signal, so that only the first,
  // late reload sees it: nothing to say, nothing to recheck.
  ASSERT_FALSE(state_->Set(Context(), usecases::kClientPolicyKey, kNoticeAllowing));
  tasks_.RunAt(0);
  posts_.RunAll();
  EXPECT_EQ(notice_->Shown(),
            "Online features of this version stop working on " + lib::Date(at) + ". Please update the app");
  EXPECT_EQ(timers_.Armed(), 1u);
  EXPECT_EQ(timers_.Live(), 1u);
}

TEST_F(NetworkNoticeTest, AFailingStateReadHidesTheBannerAndArmsNoTimer) {
  Policy(kNoticeRefusing);
  notice_->Start();
  Settle();
  ASSERT_TRUE(notice_->Visible());
  read_->failing = true;
  notice_->Reload();
  Settle();
  EXPECT_FALSE(notice_->Visible());
  EXPECT_EQ(timers_.Armed(), 0u);
  EXPECT_EQ(log_.Messages(models::LogLevel::kError), std::vector<std::string>{"network state"});
}

TEST_F(NetworkNoticeTest, OneListenerHoweverOftenTheShellStartsAndStopsIt) {
  for (int i = 0; i < 5; ++i) {
    notice_->Start();
    Settle();
    notice_->Stop();
  }
  EXPECT_EQ(read_->listeners, 1);
  // Stopped: a change reads nothing.
  Policy(kNoticeRefusing);
  EXPECT_EQ(tasks_.Size(), 0u);

  notice_->Start();
  Settle();
  Policy(kNoticeAllowing);
  EXPECT_EQ(tasks_.Size(), 1u);  // one reload for one change
  Settle();
  EXPECT_FALSE(notice_->Visible());
}

TEST_F(NetworkNoticeTest, AStopDropsAReadUnderWayAndHidesTheBanner) {
  Policy(kNoticeRefusing);
  notice_->Start();
  Settle();
  ASSERT_TRUE(notice_->Visible());
  notice_->Reload();
  notice_->Stop();
  Settle();
  EXPECT_FALSE(notice_->Visible());
  EXPECT_EQ(timers_.Live(), 0u);
}

TEST_F(NetworkNoticeTest, TheBannerDrawsOnlyWithATextAndItsButtonOpensTheDownloadPage) {
  testing::HeadlessUi ui;
  std::vector<std::string> opened;
  ui::UrlOpener previous = ui::SetUrlOpener([&](std::string_view url) {
    opened.emplace_back(url);
    return Error();
  });
  float drawn = 0;
  auto frame = [&] {
    ui.Frame([&] {
      const float before = ImGui::GetCursorPosY();
      notice_->Draw(800);
      drawn = ImGui::GetCursorPosY() - before;
    });
  };
  frame();
  EXPECT_EQ(drawn, 0);

  Policy(kNoticeRefusing);
  notice_->Start();
  Settle();
  frame();
  EXPECT_GT(drawn, ImGui::GetFrameHeight());
  // The button sits at the right end, vertically centred in the banner.
  const ImVec2 button(800 - ImGui::GetStyle().WindowPadding.x - 20, ImGui::GetStyle().WindowPadding.y + drawn / 2);
  ui.Mouse(button, false);
  frame();
  ui.Mouse(button, true);
  frame();
  ui.Mouse(button, false);
  frame();
  ui::SetUrlOpener(previous);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], ui::SitePage("#download"));
}

}  // namespace
}  // namespace hollvane::features::network_notice
