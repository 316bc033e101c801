#include "services/desktop/features/unlock_library/unlock_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "core/data/consts/errors.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "testing/account_fixtures.h"
#include "testing/ui_headless.h"
#include "testing/ui_texts.h"

namespace hollvane::features::unlock_library {
namespace {

class FakeRead final : public usecases::ILibraryAccessReadUseCase {
 public:
  Result<models::LibraryAccess> record = models::LibraryAccess{1, 1, "guest", {}};
  std::atomic<bool> granted{false};
  std::atomic<int> closes{0};
  std::atomic<int> cancels{0};
  Result<models::LibraryAccess> Execute(const Context&) override {
    if (record.ok() && record.value().Mode == "guest") granted = true;
    return record;
  }
  bool Granted() override { return granted && closes == 0; }
  void Cancel() override { ++cancels; }
  void Lock() override { granted = false; }
  void Close() override { ++closes; }
};

class UnlockScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseEnglishTexts();
  }
  void SetUp() override {
    // Inline: each task runs at once and posts its result to the fake loop.
    starter_.emplace([](std::function<void()> task) { task(); });
    NewScreen();
  }
  void NewScreen() {
    opened_ = stops_ = prepares_ = 0;
    read_ = std::make_shared<FakeRead>();
    screen_ = NewUnlockLibrary(std::make_shared<UnlockPresenter>(read_));
    screen_->OnOpened = [this] { ++opened_; };
    screen_->OnStop = [this] { ++stops_; };
    screen_->Prepare = [this](const Context&) {
      ++prepares_;
      return prepare_err_;
    };
  }
  void TearDown() override { starter_.reset(); }
  void Deliver() { loop_.Advance(std::chrono::milliseconds(0)); }
  void DrawFrame() {
    ui_.Frame([this] { screen_->Build(); });
  }

  testing::HeadlessUi ui_{ImVec2(1100, 700)};
  testing::FakeUiLoop loop_;
  std::shared_ptr<FakeRead> read_ = std::make_shared<FakeRead>();
  std::shared_ptr<UnlockLibrary> screen_;
  std::optional<testing::BackgroundStarterSwap> starter_;
  Error prepare_err_;
  int opened_ = 0, stops_ = 0, prepares_ = 0;
};

TEST_F(UnlockScreen, GuestLibraryGoesStraightThroughThePreparationToOpened) {
  screen_->Start();
  EXPECT_EQ(screen_->CurrentView(), UnlockLibrary::View::kProgress);
  EXPECT_EQ(screen_->Detail(), "Checking access on this device. No internet needed.");
  DrawFrame();
  loop_.Loop().RunPending(loop_.Now());  // the read's result
  EXPECT_TRUE(screen_->Preparing());
  EXPECT_EQ(screen_->Detail(), "Checking albums, photos and faces. No internet needed.");
  DrawFrame();
  Deliver();  // the preparation's result
  EXPECT_EQ(prepares_, 1);
  EXPECT_EQ(opened_, 1);
  EXPECT_EQ(screen_->CurrentView(), UnlockLibrary::View::kProgress) << "no card was shown on the way";
}

TEST_F(UnlockScreen, ProtectedOrUnreadableLibraryIsNeverOpened) {
  struct Case {
    const char* name;
    Result<models::LibraryAccess> record;
    UnlockLibrary::View view;
  };
  const Case cases[] = {
      {"protected", models::LibraryAccess{1, 2, "protected", testing::ProtectedKeySet()},
       UnlockLibrary::View::kProtected},
      {"unreadable", errors::New("disk I/O error"), UnlockLibrary::View::kStateFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    read_->record = c.record;
    auto screen = NewUnlockLibrary(std::make_shared<UnlockPresenter>(read_));
    int prepares = 0, opened = 0;
    screen->Prepare = [&](const Context&) {
      ++prepares;
      return Error();
    };
    screen->OnOpened = [&] { ++opened; };
    screen->Start();
    Deliver();
    EXPECT_EQ(screen->CurrentView(), c.view);
    EXPECT_EQ(screen->Detail(), "The library remains closed. Protection and data are preserved.");
    ui_.Frame([&] { screen->Build(); });
    EXPECT_EQ(prepares, 0);
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(read_->Granted());
  }
}

TEST_F(UnlockScreen, FailedPreparationStaysUntilRetriedAndTellsWhenAnotherInstanceHoldsTheLibrary) {
  struct Case {
    const char* name;
    Error err;
    std::string problem;
  };
  const Case cases[] = {
      {"verification failed", errors::New("albums: database is locked"), ""},
      {"library in use", errors::Wrap(errors::Make(LibraryInUseError{}), "prepare"),
       "The library is in use by another running Hollvane: close it, then try again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewScreen();
    prepare_err_ = c.err;
    screen_->Start();
    Deliver();
    Deliver();
    EXPECT_EQ(screen_->CurrentView(), UnlockLibrary::View::kPreparationFailed);
    EXPECT_EQ(screen_->Problem(), c.problem);
    EXPECT_EQ(opened_, 0);
    DrawFrame();

    // Escape and a new read are ignored while the failed preparation stands.
    screen_->TypedKey(UnlockLibrary::kEscapeKey);
    screen_->Start();
    Deliver();
    EXPECT_EQ(screen_->CurrentView(), UnlockLibrary::View::kPreparationFailed);
    EXPECT_EQ(read_->cancels, 0);
    EXPECT_EQ(prepares_, 1);

    // A relock reads again and the next grant prepares again.
    prepare_err_ = Error();
    screen_->Relock();
    Deliver();
    Deliver();
    EXPECT_EQ(prepares_, 2);
    EXPECT_EQ(opened_, 1);
  }
}

TEST_F(UnlockScreen, LateResultsAreDropped) {
  // A relock while the preparation's result is still queued drops it.
  screen_->Start();
  Deliver();
  EXPECT_TRUE(screen_->Preparing());
  bool relocked = false;
  screen_->OnRelock = [&] { relocked = true; };
  screen_->Relock();
  EXPECT_TRUE(relocked);
  Deliver();  // the old preparation result and the new read
  Deliver();  // the new preparation result
  EXPECT_EQ(opened_, 1) << "only the preparation after the relock opened the library";

  // After Close nothing more is shown or opened.
  auto screen = NewUnlockLibrary(std::make_shared<UnlockPresenter>(read_));
  int opened = 0;
  screen->OnOpened = [&] { ++opened; };
  screen->Prepare = [](const Context&) { return Error(); };
  screen->Start();
  screen->Close();
  Deliver();
  Deliver();
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(screen->Closed());
}

TEST_F(UnlockScreen, CloseDuringAPreparationCancelsItJoinsItAndStopsOnce) {
  starter_->Restore();  // real background threads here
  std::atomic<bool> started{false};
  Error seen;
  screen_->Prepare = [&](const Context& ctx) {
    started = true;
    // A long preparation that honours cancellation.
    while (!ctx.Err()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seen = ctx.Err();
    return ctx.Err();
  };
  screen_->Start();
  while (!started) {
    Deliver();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  screen_->Close();
  screen_->Close();
  screen_->WaitWorkers();
  EXPECT_EQ(screen_->RunningWorkers(), 0);
  EXPECT_TRUE(errors::Is(seen, context_errors::ErrCanceled));
  Deliver();
  EXPECT_EQ(opened_, 0);
  EXPECT_EQ(stops_, 1);
  EXPECT_EQ(read_->closes, 1) << "closing the screen closes the library gate";
  lib::ProcessTasks().Wait();
}

}  // namespace
}  // namespace hollvane::features::unlock_library
