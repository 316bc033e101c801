/*
 * Drives the unlock screen through a fake read gate and fake unlockers on a fake UI loop, without
 * real encryption or storage. A background task runs inside the call that starts it, but its
 * result waits in the loop, so each Deliver stands for one step: the read's answer, the unlock's
 * answer, then the preparation's. Tests place Relock, Close or Escape between those steps to check
 * what happens to results already queued. The base fixture offers a guest library; the derived one
 * starts at the password card. One test puts real threads back to check cancellation and joining.
 */
#include "services/desktop/features/unlock_library/unlock_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "core/data/adapters/e2e/bip39_adapter.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "testing/account_fixtures.h"
#include "testing/ui_headless.h"
#include "testing/ui_texts.h"

namespace hollvane::features::unlock_library {
namespace {

// Stands in for the library gate. A read grants access by itself when the record's mode is
// "guest"; a protected record or an error leaves the gate as it was. The counters and the flag are
// atomic because the close test reaches them from real worker threads.
class FakeRead final : public usecases::ILibraryAccessReadUseCase {
 public:
  // The second number is the generation, which the screen hands back with an unlock: a record {1,
  // 5, ...} makes the unlocker receive 5.
  Result<models::LibraryAccess> record = models::LibraryAccess{1, 1, "guest", {}};
  std::atomic<bool> granted{false};
  std::atomic<int> closes{0};
  std::atomic<int> cancels{0};
  Result<models::LibraryAccess> Execute(const Context&) override {
    if (record.ok() && record.value().Mode == "guest") granted = true;
    return record;
  }
  // Closing outranks a grant: after the first Close the gate reads as shut even while `granted` is
  // still true.
  bool Granted() override { return granted && closes == 0; }
  void Cancel() override { ++cancels; }
  void Lock() override { granted = false; }
  void Close() override { ++closes; }
};

// Both ways in: answers `err`, or grants the fake gate when there is none.
class FakeUnlocker final : public usecases::ILibraryAccessUnlockUseCase, public usecases::ILibraryAccessRecoverUseCase {
 public:
  explicit FakeUnlocker(std::shared_ptr<FakeRead> read) : read_(std::move(read)) {}
  Error err;
  std::vector<std::string> texts;
  std::vector<int64_t> generations;
  // One body overrides Execute of both interfaces, whose signatures are the same. The text and the
  // generation are recorded before the answer is chosen, so refused attempts can be checked too.
  // The grant happens here, inside the task, which is earlier than the delivery of the result to
  // the screen.
  Error Execute(const Context&, int64_t generation, std::string_view text) override {
    texts.emplace_back(text);
    generations.push_back(generation);
    if (!err) read_->granted = true;
    return err;
  }
  // The real word list's answer.
  std::vector<int> UnknownWords(std::string_view phrase) const override { return words_->UnknownWords(phrase); }

 private:
  std::shared_ptr<FakeRead> read_;
  std::shared_ptr<adapters::e2e::IBip39Adapter> words_ =
      *adapters::e2e::NewBip39Adapter(adapters::e2e::EmbeddedBip39English());
};

// Owns one screen with its fakes and counts the callbacks it makes. Members are destroyed in
// reverse order of declaration, so the fixture lets go of the screen while the loop and the
// headless UI still exist.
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
  // Replaces the screen and its fakes and zeroes the counters, so that a loop over cases starts
  // afresh in each round. It leaves prepare_err_ as it is, which lets a test set the error before
  // or after this call.
  void NewScreen() {
    opened_ = stops_ = prepares_ = 0;
    read_ = std::make_shared<FakeRead>();
    unlock_ = std::make_shared<FakeUnlocker>(read_);
    recover_ = std::make_shared<FakeUnlocker>(read_);
    screen_ = NewUnlockLibrary(std::make_shared<UnlockPresenter>(read_, unlock_, recover_));
    screen_->OnOpened = [this] { ++opened_; };
    screen_->OnStop = [this] { ++stops_; };
    // Reads prepare_err_ when the preparation runs, not when it is wired, so a test can turn a
    // failure into a success between two attempts.
    screen_->Prepare = [this](const Context&) {
      ++prepares_;
      return prepare_err_;
    };
  }
  void TearDown() override { starter_.reset(); }
  // Runs the results that are due now without moving the clock. A result whose handler starts
  // another task needs a second call: the first delivers the read, the second the preparation that
  // the read set off.
  void Deliver() { loop_.Advance(std::chrono::milliseconds(0)); }
  void DrawFrame() {
    ui_.Frame([this] { screen_->Build(); });
  }

  testing::HeadlessUi ui_{ImVec2(1100, 700)};
  testing::FakeUiLoop loop_;
  std::shared_ptr<FakeRead> read_ = std::make_shared<FakeRead>();
  std::shared_ptr<FakeUnlocker> unlock_, recover_;
  std::shared_ptr<UnlockLibrary> screen_;
  std::optional<testing::BackgroundStarterSwap> starter_;
  Error prepare_err_;
  int opened_ = 0, stops_ = 0, prepares_ = 0;
};

TEST_F(UnlockScreen, GuestLibraryGoesStraightThroughThePreparationToOpened) {
  screen_->Start();
  EXPECT_EQ(screen_->CurrentView(), UnlockLibrary::View::kProgress);
  EXPECT_EQ(screen_->Detail(), "Checking access on this computer.");
  DrawFrame();
  loop_.Loop().RunPending(loop_.Now());  // the read's result
  EXPECT_TRUE(screen_->Preparing());
  EXPECT_EQ(screen_->Detail(), "Checking albums, photos and faces.");
  DrawFrame();
  Deliver();  // the preparation's result
  EXPECT_EQ(prepares_, 1);
  EXPECT_EQ(opened_, 1);
  EXPECT_EQ(screen_->CurrentView(), UnlockLibrary::View::kProgress) << "no card was shown on the way";
}

// Each case builds its own screen because the record has to be in place before Start. One Deliver
// is enough, as neither case gets past the read and so no preparation is queued behind it.
TEST_F(UnlockScreen, ProtectedOrUnreadableLibraryIsNeverOpened) {
  struct Case {
    const char* name;
    Result<models::LibraryAccess> record;
    UnlockLibrary::View view;
    const char* detail;
  };
  const Case cases[] = {
      {"protected", models::LibraryAccess{1, 2, "protected", testing::ProtectedKeySet()},
       UnlockLibrary::View::kPassword, "Enter your password to open the library."},
      {"unreadable", errors::New("disk I/O error"), UnlockLibrary::View::kStateFailed,
       "The library remains closed. Protection and data are preserved."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    read_->record = c.record;
    auto screen = NewUnlockLibrary(std::make_shared<UnlockPresenter>(read_, unlock_, recover_));
    int prepares = 0, opened = 0;
    screen->Prepare = [&](const Context&) {
      ++prepares;
      return Error();
    };
    screen->OnOpened = [&] { ++opened; };
    screen->Start();
    Deliver();
    EXPECT_EQ(screen->CurrentView(), c.view);
    EXPECT_EQ(screen->Detail(), c.detail);
    ui_.Frame([&] { screen->Build(); });
    EXPECT_EQ(prepares, 0);
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(read_->Granted());
  }
}

// An ordinary failure leaves the problem text empty, while LibraryInUseError gets its own
// sentence. That error is wrapped here, so the screen has to look through the wrapping to find it.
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
    // The first call delivers the read, which starts the preparation; the second delivers its
    // failure.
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
  // Both results sit in the loop at this point. Had the old one been accepted, opened_ would end
  // at 2 instead of 1.
  Deliver();  // the old preparation result and the new read
  Deliver();  // the new preparation result
  EXPECT_EQ(opened_, 1) << "only the preparation after the relock opened the library";

  // After Close nothing more is shown or opened.
  auto screen = NewUnlockLibrary(std::make_shared<UnlockPresenter>(read_, unlock_, recover_));
  int opened = 0;
  screen->OnOpened = [&] { ++opened; };
  screen->Prepare = [](const Context&) { return Error(); };
  screen->Start();
  screen->Close();
  // Two deliveries, because a screen that wrongly went on after Close would need the first for the
  // read and the second for the preparation.
  Deliver();
  Deliver();
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(screen->Closed());
}

TEST_F(UnlockScreen, CloseDuringAPreparationCancelsItJoinsItAndStopsOnce) {
  starter_->Restore();  // real background threads here
  // Atomic because the worker sets it while the test thread polls it. `seen` can be a plain value:
  // it is read after WaitWorkers has joined the worker that wrote it.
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
  // The read now runs on a real thread, so its result arrives at an unknown time. The loop has to
  // be pumped until then, or the preparation would not start and this wait would not end.
  while (!started) {
    Deliver();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  screen_->Close();
  // The second Close has to be a no-op: stops_ and the gate's closes are both expected to be
  // exactly 1 below.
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

// Starts every test at the password card of a protected library of generation 5. The record is
// replaced before Start because the screen reads it then. A failed ASSERT in SetUp makes
// GoogleTest skip the test body.
class UnlockScreenProtected : public UnlockScreen {
 protected:
  void SetUp() override {
    UnlockScreen::SetUp();
    read_->record = models::LibraryAccess{1, 5, "protected", testing::ProtectedKeySet()};
    screen_->Start();
    Deliver();
    ASSERT_EQ(screen_->CurrentView(), UnlockLibrary::View::kPassword);
  }
  void Type(std::string_view text) { screen_->Field().SetText(text); }
};

TEST_F(UnlockScreenProtected, TheRightPasswordOrPhraseOpensAndPreparesTheLibrary) {
  for (bool by_phrase : {false, true}) {
    SCOPED_TRACE(by_phrase ? "phrase" : "password");
    if (by_phrase) {
      // The password round has already opened its library, so the phrase round needs a new screen,
      // its own fakes and counters back at zero.
      NewScreen();
      read_->record = models::LibraryAccess{1, 5, "protected", testing::ProtectedKeySet()};
      screen_->Start();
      Deliver();
      screen_->FlipRecovery();
      ASSERT_EQ(screen_->CurrentView(), UnlockLibrary::View::kRecovery);
      EXPECT_EQ(screen_->Detail(), "Enter the 24 words you saved when registering.");
    }
    Type(by_phrase ? "abandon ability able about" : "s3cret pass");
    DrawFrame();
    // As the entry holds it: the words with the line breaks of their wrapping.
    const std::string text(screen_->Field().Text());
    screen_->Submit();
    EXPECT_EQ(screen_->CurrentView(), UnlockLibrary::View::kProgress);
    // A password is cleared on submit; the words wait until the library opens.
    EXPECT_EQ(screen_->Field().Text(), by_phrase ? text : "");
    Deliver();  // the unlock's result
    EXPECT_TRUE(screen_->Field().Text().empty()) << "opened: nothing of the secret stays in the entry";
    Deliver();  // the preparation's result
    FakeUnlocker& used = by_phrase ? *recover_ : *unlock_;
    ASSERT_EQ(used.texts.size(), 1u);
    EXPECT_EQ(used.texts[0], text) << "the text goes as typed";
    EXPECT_EQ(used.generations[0], 5);
    // The other way in must not have been tried: a phrase does not reach the password use case,
    // nor a password the phrase one.
    EXPECT_TRUE((by_phrase ? unlock_ : recover_)->texts.empty());
    EXPECT_EQ(prepares_, 1);
    EXPECT_EQ(opened_, 1);
  }
}

// All cases share one screen, so each also shows that the card is usable again after the refusal
// before it.
TEST_F(UnlockScreenProtected, ARefusedUnlockShowsTheCardAgainWithItsMessage) {
  struct Case {
    const char* name;
    bool phrase;
    Error err;
    const char* message;
    std::string typed = "typed";
  };
  const Case cases[] = {
      {"wrong password", false, consts::ErrEncryptionPasswordWrong, "The password did not match. Try again."},
      {"non-ASCII", false, consts::ErrEncryptionPasswordCharacters,
       "Use only Latin letters, digits, spaces and punctuation from the English keyboard."},
      {"wrong phrase", true, consts::ErrRecoveryPhraseWrong, "The recovery phrase did not match. Check all 24 words."},
      {"23 words", true, errors::Make(consts::PhraseLengthError{23}),
       "The recovery phrase did not match. Check all 24 words."},
      {"misspelt words", true, errors::Wrap(errors::Make(consts::PhraseWordError{3}), "parse"),
       "2 words are not in the list of recovery words: word 3 \u201cspikee\u201d, word 5 \u201cABOT\u201d. Check "
       "the spelling; the other words stay as typed.",
       "abandon ability\nspikee able ABOT about"},
      {"checksum", true, consts::ErrPhraseChecksum, "The recovery phrase did not match. Check all 24 words."},
      {"wraps mismatch", false, consts::ErrKeyWrapsMismatch,
       "Could not open the library. Check the saved protection state and try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The card stays in its mode after a refusal, so a flip is needed just where the kind changes:
    // before "wrong phrase" and again before "wraps mismatch".
    if (screen_->RecoveryMode() != c.phrase) screen_->FlipRecovery();
    (c.phrase ? recover_ : unlock_)->err = c.err;
    Type(c.typed);
    screen_->Submit();
    Deliver();
    EXPECT_EQ(screen_->CurrentView(), c.phrase ? UnlockLibrary::View::kRecovery : UnlockLibrary::View::kPassword);
    EXPECT_EQ(screen_->Problem(), c.message);
    // The words stay to be corrected; a password is typed anew.
    EXPECT_EQ(screen_->Field().Text(), c.phrase ? c.typed : "");
    DrawFrame();
    EXPECT_EQ(prepares_, 0);
    EXPECT_FALSE(read_->Granted());
  }
}

TEST_F(UnlockScreenProtected, ThePhraseEntryWrapsShowsItsWordsOnRequestAndSendsOnReturn) {
  screen_->FlipRecovery();
  ui::Entry& phrase = screen_->Field();
  EXPECT_GT(phrase.Rows(), 1) << "the 24 words wrap over several lines";
  EXPECT_TRUE(phrase.Revealable());
  EXPECT_FALSE(phrase.Revealed()) << "masked until asked";
  Type("abandon ability able");
  // Checked first because calling an empty std::function would throw.
  ASSERT_TRUE(phrase.OnSubmitted);
  phrase.OnSubmitted(phrase.Text());  // Return in the entry
  Deliver();
  ASSERT_EQ(recover_->texts.size(), 1u);
  EXPECT_EQ(recover_->texts[0], "abandon ability able");
}

// A refused phrase leaves its words in the entry, which is the state each way out has to clean up.
TEST_F(UnlockScreenProtected, TheWordsGoWhenTheCardLeavesTheRecoveryPhrase) {
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"back to the password", [this] { screen_->FlipRecovery(); }},
      {"Escape", [this] { screen_->TypedKey(UnlockLibrary::kEscapeKey); }},
      {"a relock", [this] { screen_->Relock(); }},
  };
  for (const auto& [name, leave] : ways) {
    SCOPED_TRACE(name);
    if (!screen_->RecoveryMode()) screen_->FlipRecovery();
    recover_->err = consts::ErrRecoveryPhraseWrong;
    Type("abandon ability able");
    screen_->Submit();
    Deliver();
    // Fatal on purpose: if the words were not there now, the empty entry at the end would prove
    // nothing.
    ASSERT_EQ(screen_->Field().Text(), "abandon ability able");
    leave();
    // A relock reads the record again, and its result has to arrive before the card can be turned
    // back to the phrase.
    Deliver();
    if (!screen_->RecoveryMode()) screen_->FlipRecovery();
    EXPECT_TRUE(screen_->Field().Text().empty());
  }
}

TEST_F(UnlockScreenProtected, EmptyOrBusySubmitsDoNothing) {
  screen_->Submit();
  EXPECT_TRUE(unlock_->texts.empty());
  // Replaces the inline starter by one that drops its task, so the screen stays busy for the rest
  // of the test.
  starter_.emplace([](std::function<void()>) {});  // the unlock never finishes
  Type("first");
  screen_->Submit();
  EXPECT_TRUE(screen_->Busy());
  screen_->Submit();
  Type("second");
  screen_->Submit();
  EXPECT_TRUE(unlock_->texts.empty()) << "nothing ran: the task was held";
  // An accepted password is cleared on submit, so the text still being there shows that the busy
  // screen ignored this one. Using a non-empty text keeps the empty-entry rule from hiding that.
  EXPECT_EQ(screen_->Field().Text(), "second");
}

// ErrLibraryAccessChanged means the generation sent is out of date. It is not shown as a problem;
// the screen reads the record again and moves from generation 5 to 6.
TEST_F(UnlockScreenProtected, AChangedProtectionReadsAgainAndEscapeDropsARunningUnlock) {
  unlock_->err = consts::ErrLibraryAccessChanged;
  read_->record = models::LibraryAccess{1, 6, "protected", testing::ProtectedKeySet()};
  Type("pw");
  screen_->Submit();
  Deliver();  // the refusal: a new read starts
  Deliver();  // its result
  EXPECT_EQ(screen_->CurrentView(), UnlockLibrary::View::kPassword);
  EXPECT_EQ(screen_->Generation(), 6);
  EXPECT_TRUE(screen_->Problem().empty());

  unlock_->err = Error();
  screen_->FlipRecovery();
  Type("phrase words");
  screen_->Submit();  // the inline task already granted; its result waits in the loop
  // Takes back the grant that the inline fake made inside Submit, so that Escape meets an unlock
  // that has not opened the gate.
  read_->granted = false;
  screen_->TypedKey(UnlockLibrary::kEscapeKey);
  EXPECT_EQ(read_->cancels, 1);
  Deliver();
  EXPECT_FALSE(screen_->RecoveryMode()) << "Escape returns to the password card";
  EXPECT_EQ(screen_->CurrentView(), UnlockLibrary::View::kPassword);
  EXPECT_EQ(prepares_, 0);
}

TEST_F(UnlockScreenProtected, EscapeUnderAnOverlayGoesToTheOverlay) {
  int dismissed = 0;
  screen_->OverlayOnTop = [] { return true; };
  screen_->OnDismissRecovery = [&] { ++dismissed; };
  screen_->TypedKey(UnlockLibrary::kEscapeKey);
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(read_->cancels, 0);
}

}  // namespace
}  // namespace hollvane::features::unlock_library
