/*
 * Exercises the backup section from its Look() through its drawn buttons to the toasts and modals
 * that follow. The fixture joins a real presenter to storage adapters on local fake servers, while
 * sign-in, keys and media sync are scripted doubles. A test first sets tokens and scripted
 * sign-ins, then calls Build() and usually Refresh(), and then clicks or calls the section.
 * RunUi() runs what was posted to the UI loop; Settle() runs the held background tasks before
 * that. Backups that must be seen midway run on a thread of their own, which is cancelled and
 * joined.
 */
#include "services/desktop/features/cloud_backup/backup_setting.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <thread>

#include <imgui_internal.h>

#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/http/http_client.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/usecases/backup/backup_fixture_for_test.h"
#include "core/usecases/backup/backup_formats.h"
#include "core/usecases/backup/backup_manifest_load_use_case.h"
#include "core/usecases/backup/backup_other_account.h"
#include "services/desktop/features/cloud_backup/model/backup_run_record.h"
#include "services/desktop/shared/lib/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/widgets/account_panel/account_panel.h"
#include "testing/modal_actions.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_points.h"
#include "testing/ui_texts.h"

namespace hollvane::features::cloud_backup {
namespace {

using ui::ToastLevel;

// A provider connection whose sign-in the test answers. Each StartAuthFlow
// takes the next scripted start: an error, or an address and the browser's
// answer (none: the browser never comes back). An answer without error
// stores a token in the fixture's connection, as the real exchange would.
class SectionSignIn final : public adapters::IOAuthAdapter {
 public:
  static constexpr const char* kAuthPage = "https://accounts.example.test/o/oauth2/v2/auth?client_id=abc";
  struct Start {
    Error err;
    std::string url;
    std::optional<Error> answer;
  };
  // An empty Error is a successful answer and differs from nullopt, which stands for no answer.
  // StartAuthFlow tests the optional first and the error inside it second.
  static Start Answered(Error answer, std::string url = kAuthPage) { return {Error(), std::move(url), answer}; }
  static Start Unanswered(std::string url = kAuthPage) { return {Error(), std::move(url), std::nullopt}; }
  static Start Failing(Error err) { return {std::move(err), "", std::nullopt}; }
  SectionSignIn(std::shared_ptr<testing::FakeOAuthConnection> inner, std::string token)
      : inner_(std::move(inner)), token_(std::move(token)) {}

  // Taken from the front, one for each sign-in, so a test that expects a retry queues two. When
  // the queue is empty the flow fails with its own error, which makes an unexpected extra sign-in
  // visible in the toasts.
  std::deque<Start> starts;
  int started = 0;

  Result<adapters::OAuthFlow> StartAuthFlow(const Context&) override {
    ++started;
    if (starts.empty()) return errors::New("unscripted sign-in");
    Start s = starts.front();
    starts.pop_front();
    if (s.err) return s.err;
    auto promise = std::make_shared<std::promise<Error>>();
    adapters::OAuthFlow flow{s.url, promise->get_future().share()};
    if (s.answer) {
      if (!*s.answer) {
        // The token is stored before the promise is fulfilled, so whoever wakes on the answer
        // already finds the provider connected. The lock is the fake connection's own, since other
        // threads may read the token.
        std::lock_guard l(inner_->mu);
        inner_->token = token_;
      }
      promise->set_value(*s.answer);
    }
    // Keeps the promise alive after the return. Destroying one without a value would make its
    // future ready with a broken_promise error, and a browser that does not come back would look
    // like an answer.
    pending_.push_back(promise);
    return flow;
  }
  // From here on calls go to the fixture's connection, so a token or e-mail that a test writes
  // there directly is what the adapters and the section see.
  Error ExchangeCode(const Context& c, const std::string& a, const std::string& b, const std::string& d) override {
    return inner_->ExchangeCode(c, a, b, d);
  }
  bool IsConnected(const Context& c) override { return inner_->IsConnected(c); }
  Result<std::string> Token(const Context& c) override { return inner_->Token(c); }
  Result<std::string> AccountEmail(const Context& c) override { return inner_->AccountEmail(c); }
  Error SetAccountEmail(const std::string& e) override { return inner_->SetAccountEmail(e); }
  Error Disconnect(const Context& c) override { return inner_->Disconnect(c); }

 private:
  const std::shared_ptr<testing::FakeOAuthConnection> inner_;
  const std::string token_;
  std::vector<std::shared_ptr<std::promise<Error>>> pending_;
};

// Succeeds at once and counts its calls, which lets the table of connect failures check that a
// rejected client leads to one policy refresh and other failures to none.
class CountingPolicyRefresh final : public usecases::IClientPolicyRefreshUseCase {
 public:
  Error Execute(const Context&) override {
    ++calls;
    return {};
  }
  int calls = 0;
};

// Hands out the same keys on each read. They are the fixture's own keys, so a snapshot sealed
// under a different key stays unreadable to the presenter.
class FixedBackupKeys final : public usecases::IBackupKeyReadUseCase {
 public:
  explicit FixedBackupKeys(usecases::BackupKeys keys) : keys_(std::move(keys)) {}
  Result<usecases::BackupKeys> Execute(const Context&) override { return keys_; }

 private:
  const usecases::BackupKeys keys_;
};

// A media sync that reports it has begun and then waits for its context
// to end, so that a test sees the section while a backup runs.
class WaitingMediaSync final : public usecases::IBackupMediaSyncUseCase {
 public:
  Result<usecases::BackupMediaSyncResult> Execute(const Context& ctx, const usecases::BackupMediaSyncRequest&) override {
    // Tested before entered is touched, so a failing instance can serve several runs in a row. A
    // waiting instance serves one, because setting a promise a second time throws.
    if (fails) return fails;
    entered.set_value();
    (void)ctx.SleepFor(std::chrono::hours(1));
    // The sleep is expected to end early when the run is cancelled; the context's error then
    // becomes the result, as for a real sync that was interrupted.
    return ctx.Err();
  }
  std::promise<void> entered;
  Error fails;  // set: every run fails at once with it
};

struct SeenToast {
  ToastLevel level;
  std::string text;
  // Lets EXPECT_EQ compare whole vectors of toasts, so order, level, text and number are checked
  // together.
  friend bool operator==(const SeenToast&, const SeenToast&) = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, which would
// otherwise show the raw bytes of the struct. The level is printed as its number.
void PrintTo(const SeenToast& t, std::ostream* os) { *os << static_cast<int>(t.level) << ": " << t.text; }

// The section over a real presenter whose providers are the real Google
// Drive and Dropbox adapters talking to the fake servers on 127.0.0.1;
// only the browser sign-in is scripted. Background tasks are held until
// the test runs them, UI posts wait for the hand-moved UI loop.
class BackupSettingTest : public usecases::backuptest::BackupTest {
 protected:
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  void SetUp() override {
    BackupTest::SetUp();
    // Tests begin with both providers disconnected and set the tokens they need themselves, before
    // Refresh() reads them.
    drive_oauth_->token.clear();
    dropbox_oauth_->token.clear();
  }
  void TearDown() override {
    // A test that stopped at a failed assertion can leave its run going, and destroying a joinable
    // std::thread ends the process. The cancel must come before the join, or the join would sit
    // out the media sync's hour of sleep.
    if (run_.joinable()) {
      presenter_->CancelBackup();
      run_.join();
    }
  }

  // with_multi false: the presenter has no multi-provider adapter.
  void Build(bool with_multi = true) {
    // May be called repeatedly within a test: each call replaces the presenter and then the
    // section, while the tokens, the scripted sign-ins and the fake servers carry over. Values the
    // presenter reads from the fixture, such as media_, must therefore be set before the call.
    BackupPresenterDeps d;
    d.access.GoogleOAuth = drive_sign_in_;
    d.access.Dropbox = dropbox_;
    d.access.DropboxOAuth = dropbox_sign_in_;
    if (with_multi) d.access.Multi = Multi();
    d.access.Keys = std::make_shared<FixedBackupKeys>(keys_);
    // The manifest loader gets a multi-provider adapter even when with_multi is false; what is
    // left out then is the one in d.access, which copying between providers needs.
    d.access.Manifest = std::make_shared<usecases::BackupRestoreManifestLoadUseCase>(Multi(), docs_);
    d.access.State = c().BuildAppStateRepository();
    // The account read confirms the keys held here as current.
    d.confirmKeys = [](const Context&, const usecases::BackupKeys&) { return Error(); };
    d.storage = drive_;
    d.mediaSync = media_;
    d.snapshotCreate = std::make_shared<usecases::BackupSnapshotCreateUseCase>(usecases::BackupSnapshotCreateUseCase::Deps{
        c().BuildAlbumRepository(), c().BuildPhotoRepository(), c().BuildPersonRepository(), c().BuildFaceRepository(),
        c().BuildFaceRejectionRepository(), docs_, Multi(), c().BuildTimeAdapter()});
    presenter_ = std::make_shared<BackupPresenter>(std::move(d));
    section_ = std::make_unique<BackupSetting>(&kit_.Canvas(), presenter_, policy_);
    section_->OnChanged = [this] { ++changed_; };
    section_->OnToastLevel = [this](ToastLevel level, const std::string& text) { toasts_.push_back({level, text}); };
    // Records the address and reports success with an empty Error, so no browser is started and
    // tests can check exactly what would have been opened.
    section_->OpenBrowser = [this](std::string_view url) {
      opened_.emplace_back(url);
      return Error();
    };
    // Looks section_ up at drawing time, so frames after another Build() show the new section. For
    // the same reason no frame may be drawn once a test has reset section_.
    kit_.Content = [this] { section_->Content(368)(); };
  }
  void Refresh() {
    // The presenter's changes reach the section through UI posts, so a refresh without the RunUi()
    // below would leave them waiting in the loop.
    presenter_->Refresh(ctx());
    RunUi();
  }
  // Both providers connected, Google Drive under a long address.
  void ConnectBoth() {
    drive_oauth_->token = "drive-token";
    drive_oauth_->email = "family.archive.of.the.ivanovs@gmail.test";
    dropbox_oauth_->token = "dbx-token";
    dropbox_oauth_->email = "family@dropbox.test";
  }
  // The account panel open on the settings tab's backup page, drawn as the
  // window draws it.
  std::unique_ptr<widgets::account_panel::Panel> OpenTheBackupPage() {
    widgets::account_panel::Slots slots;
    slots.Backup = [this](float width) { return section_->Content(width); };
    auto panel = std::make_unique<widgets::account_panel::Panel>(
        &kit_.Canvas(), std::make_shared<entities::account::AccountPresenter>(nullptr), &history_, true, slots);
    const ui::TargetRect anchor{ImVec2(980, 8), ImVec2(1090, 44)};
    panel->Open([anchor] { return anchor; });
    panel->Select(widgets::account_panel::Tab::kSettings);
    panel->ShowBackup(true);
    // The panel draws the section through its slot now. Leaving the fixture's own content in place
    // would draw the same section, and the same button models, twice in a frame.
    kit_.Content = [] {};
    // ImGui knows the size of a window's content only from the frame before, so a few frames must
    // pass before scroll ranges and drawn positions can be relied on.
    kit_.Frames(3);
    return panel;
  }
  // The account panel's scrolling page; null when it is not drawn.
  static ImGuiWindow* PanelPage() {
    ImGuiWindow* page = nullptr;
    // Matched by a part of the name because ImGui builds a child window's full name from its
    // parent's name and an id. If several windows match, the last one is returned.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (std::string_view(w->Name).find("##account-panel-scroll") != std::string_view::npos) page = w;
    return page;
  }
  // Google Drive gets snapshot 4 of another account, sealed under its keys.
  void SaveAnotherAccountsSnapshot() {
    models::BackupManifest theirs;
    theirs.Schema = theirs.Version = 1;
    theirs.Sequence = 4;
    // The account number and the key below both differ from this account's, so the presenter finds
    // a snapshot it cannot open instead of an old one of its own.
    theirs.AccountID = kAccount + 1;
    std::array<uint8_t, 32> other_key{};
    other_key.fill(0x5a);
    Result<models::Bytes> sealed = usecases::SealManifest(*docs_, theirs, models::MasterKey{models::Key(other_key), 1});
    ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
    testing::StringByteSource src(std::string(sealed->begin(), sealed->end()));
    // Error tests true when it holds a failure, so ASSERT_FALSE means the save succeeded. An
    // ASSERT leaves just this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_FALSE(drive_->SaveManifest(ctx(), 4, src, static_cast<int64_t>(sealed->size())));
  }
  // Advancing by zero runs the posts that are due without moving the loop's clock, so timers set
  // for later do not fire.
  void RunUi() { kit_.Loop().Advance(std::chrono::milliseconds(0)); }
  // Runs the held waiters and then what they posted.
  void Settle() {
    // Tasks come first because their results are posted to the UI loop. A task that such a post
    // starts is held again until the next Settle(), so a sign-in that restarts itself needs two
    // calls.
    tasks_.RunAll();
    RunUi();
  }
  void ClickAndRun(const ui::ButtonModel& button) {
    // The centre comes from where the button was last drawn, so frames must have been drawn
    // beforehand. The click merely records the tap and posts it; RunUi() below is what carries it
    // out.
    kit_.Click(testing::Centre(button));
    RunUi();
  }
  // Returns the toasts since the last call and empties the list, so successive checks in one test
  // do not see earlier toasts again.
  std::vector<SeenToast> Toasts() { return std::exchange(toasts_, {}); }
  // Starts a manual run on its own thread and returns once it waits in its
  // media sync; the step shown is the upload.
  void RunUntilTheUpload() {
    // Shared with the thread because this helper returns while the backup is still running; a
    // local promise would be gone by the time the run sets its result.
    auto ran = std::make_shared<std::promise<Error>>();
    std::future<Error> ran_result = ran->get_future();
    run_ = std::thread([this, ran] {
      Result<BackupRunOutcome> r = presenter_->RunBackup(Context::Background(), "1.2.3", false);
      ran->set_value(r.ok() ? Error() : r.error());
    });
    std::future<void> entered = media_->entered.get_future();
    // Watches two futures at once: the sync's entry and the run's end. A run that fails early does
    // not reach the sync, and waiting for the entry alone would then hang the test instead of
    // showing the run's error.
    while (entered.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      if (ran_result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        FAIL() << "the run ended before its media sync: " << ran_result.get().Message();
      }
    }
    presenter_->SetProgress(BackupStepUpload, "", 0.4);
    RunUi();
  }

  // Declared first and so destroyed last of these members. The section holds a pointer to the
  // kit's canvas and is declared further down, so it goes before the canvas does.
  testing::KitHarness kit_;
  notifications::Notifications history_;  // the account panel's
  testing::HeldBackgroundTasks tasks_;
  // These initialisers run before SetUp(), so they depend on the base class having made the fake
  // connections by the time its constructor is done.
  std::shared_ptr<SectionSignIn> drive_sign_in_ = std::make_shared<SectionSignIn>(drive_oauth_, "drive-token");
  std::shared_ptr<SectionSignIn> dropbox_sign_in_ = std::make_shared<SectionSignIn>(dropbox_oauth_, "dbx-token");
  std::shared_ptr<CountingPolicyRefresh> policy_ = std::make_shared<CountingPolicyRefresh>();
  std::shared_ptr<WaitingMediaSync> media_ = std::make_shared<WaitingMediaSync>();
  std::shared_ptr<BackupPresenter> presenter_;
  std::unique_ptr<BackupSetting> section_;
  std::thread run_;
  int changed_ = 0;
  std::vector<SeenToast> toasts_;
  std::vector<std::string> opened_;
};

// The token decides whether a provider counts as connected, and the e-mail merely what its row
// says. In the third case Google Drive has a token but no e-mail: the badge still reads 2, the row
// says Connected and its button offers to disconnect.
TEST_F(BackupSettingTest, TheSectionFollowsWhichProvidersAreConnected) {
  struct Case {
    const char* name;
    const char* drive_token;
    const char* drive_email;
    const char* dropbox_token;
    const char* dropbox_email;
    int badge;
    const char* strip;
    const char* drive_status;
    ProviderAction drive_action;
    const char* dropbox_status;
    ProviderAction dropbox_action;
    bool run_enabled;
  };
  const Case cases[] = {
      {"none", "", "", "", "", 0, "○ Automatic backup", "Personal cloud · drive.file", ProviderAction::kConnect,
       "Redundancy replication (3-2-1)", ProviderAction::kConnect, false},
      {"only dropbox", "", "", "dbx-token", "me@dropbox.test", 1, "● Automatic backup active", "Personal cloud · drive.file",
       ProviderAction::kConnect, "me@dropbox.test", ProviderAction::kDisconnect, true},
      {"drive without e-mail", "drive-token", "", "dbx-token", "me@dropbox.test", 2, "● Automatic backup active", "Connected",
       ProviderAction::kDisconnect, "me@dropbox.test", ProviderAction::kDisconnect, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    drive_oauth_->token = tc.drive_token;
    drive_oauth_->email = tc.drive_email;
    dropbox_oauth_->token = tc.dropbox_token;
    dropbox_oauth_->email = tc.dropbox_email;
    Build();
    Refresh();
    const BackupSectionLook look = section_->Look();
    ASSERT_TRUE(look.Strip.has_value());
    EXPECT_EQ(look.Strip->Title, tc.strip);
    // The strip turns to the success fill as soon as one provider is connected, so the badge count
    // of the case is enough to derive the expected colour.
    EXPECT_EQ(look.Strip->Fill, tc.badge == 0 ? ui::ColorSurface : ui::ColorSuccessFill);
    EXPECT_EQ(look.Connected, tc.badge);
    EXPECT_EQ(look.Drive.Status, tc.drive_status);
    EXPECT_EQ(look.Drive.Action, tc.drive_action);
    EXPECT_EQ(look.Dropbox.Status, tc.dropbox_status);
    EXPECT_EQ(look.Dropbox.Action, tc.dropbox_action);
    ASSERT_TRUE(look.Manual.has_value());
    EXPECT_FALSE(look.Manual->Progress);
    EXPECT_EQ(look.Manual->RunEnabled, tc.run_enabled);

    // Drawn: the run button answers only when enabled; the restore
    // button opens the browser either way.
    int runs = 0, browsers = 0;
    section_->OnRunBackup = [&] { ++runs; };
    section_->ShowRestoreBrowserHook = [&] { ++browsers; };
    // Draws the section so that the buttons have positions to click. The hooks above replace the
    // real run and the real browser by counters.
    kit_.Frames(2);
    ClickAndRun(section_->RunButton());
    ClickAndRun(section_->RestoreButton());
    EXPECT_EQ(runs, tc.run_enabled ? 1 : 0);
    EXPECT_EQ(browsers, 1);
  }
}

// With a null presenter the section still has to give a Look() and draw itself. The strip is
// absent, the rows offer to connect, and the connect calls return without a change notice or a
// held task, which shows that no sign-in was begun.
TEST_F(BackupSettingTest, WithoutAPresenterTheRowsShowAndNothingActs) {
  BackupSetting section(&kit_.Canvas(), nullptr);
  int changed = 0;
  section.OnChanged = [&] { ++changed; };
  section.StartGoogleDriveConnect(false);
  section.StartDropboxConnect();
  const BackupSectionLook look = section.Look();
  EXPECT_FALSE(look.Strip.has_value());
  EXPECT_EQ(look.Drive.Action, ProviderAction::kConnect);
  ASSERT_TRUE(look.Manual.has_value());
  EXPECT_FALSE(look.Manual->RunEnabled);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(tasks_.Held(), 0u);
  kit_.Content = [&] { section.Content(368)(); };
  kit_.Frames(2);
}

// Follows one run from its upload to its cancellation. The media sync double blocks, so the step
// lines and the fraction can be read while the presenter really has a backup in progress.
TEST_F(BackupSettingTest, ARunningBackupShowsItsStepsAndItsCancelEndsIt) {
  drive_oauth_->token = "drive-token";
  Build();
  Refresh();
  std::promise<Error> ran;
  std::future<Error> ran_result = ran.get_future();
  run_ = std::thread([this, &ran] {
    Result<BackupRunOutcome> r = presenter_->RunBackup(Context::Background(), "1.2.3", false);
    ran.set_value(r.ok() ? Error() : r.error());
  });
  std::future<void> entered = media_->entered.get_future();
  // Polls the run's result beside the entry, so a run that ends before its sync fails the test
  // with its error instead of blocking it.
  while (entered.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    if (ran_result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      FAIL() << "the run ended before its media sync: " << ran_result.get().Message();
    }
  }
  presenter_->SetProgress(BackupStepUpload, "", 0);
  RunUi();
  BackupSectionLook look = section_->Look();
  ASSERT_TRUE(look.Manual.has_value());
  ASSERT_TRUE(look.Manual->Progress);
  // The upload step reported with a fraction of 0 shows 0.35, so the bar is not empty while no
  // figure has come in. A fraction above zero is shown as it is, as the 0.85 below.
  EXPECT_DOUBLE_EQ(look.Manual->Fraction, 0.35) << "no fraction yet";
  std::vector<std::string> lines;
  for (const StepLine& s : look.Manual->Steps) lines.push_back(s.Text);
  EXPECT_EQ(lines, (std::vector<std::string>{"✓ Scanning library and finding changes…",
                                             "● Encrypting and uploading media…",
                                             "○ Building database snapshot and inventory…",
                                             "○ Encrypting and uploading manifest to Google Drive…"}));
  // Colour follows the marker: finished steps are muted, the current one has the accent, and those
  // still to come are faint.
  EXPECT_EQ(look.Manual->Steps[0].Color, ui::ColorTextMuted);
  EXPECT_EQ(look.Manual->Steps[1].Color, ui::ColorAccent);
  EXPECT_EQ(look.Manual->Steps[2].Color, ui::ColorTextFaint);
  presenter_->SetProgress(BackupStepSnapshot, "", 0.85);
  EXPECT_DOUBLE_EQ(section_->Look().Manual->Fraction, 0.85);

  kit_.Frames(2);
  ClickAndRun(section_->CancelButton());
  // Joined before RunUi(), so that what the ending run posts is already in the loop when the loop
  // is run and the look is read.
  run_.join();
  RunUi();
  look = section_->Look();
  EXPECT_FALSE(look.Manual->Progress);
  EXPECT_TRUE(look.Manual->RunEnabled);
  EXPECT_GT(changed_, 0) << "presenter changes reach the owner";
}

// The manifest is written to every connected provider, and the last step
// says so.
TEST_F(BackupSettingTest, TheLastStepNamesEveryProviderTheManifestGoesTo) {
  const struct {
    const char* drive;
    const char* dropbox;
    const char* want;
  } cases[] = {
      {"drive-token", "", "○ Encrypting and uploading manifest to Google Drive…"},
      {"", "dbx-token", "○ Encrypting and uploading manifest to Dropbox…"},
      {"drive-token", "dbx-token", "○ Encrypting and uploading manifest to Google Drive and Dropbox…"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.want);
    drive_oauth_->token = tc.drive;
    dropbox_oauth_->token = tc.dropbox;
    // The promise in a media double can be set once, so each case needs a fresh one, and it must
    // be in place before Build() hands it to the presenter.
    media_ = std::make_shared<WaitingMediaSync>();
    Build();
    Refresh();
    ASSERT_NO_FATAL_FAILURE(RunUntilTheUpload());
    presenter_->SetProgress(BackupStepManifest, "", 0.95);
    const BackupSectionLook look = section_->Look();
    ASSERT_TRUE(look.Manual && look.Manual->Progress);
    ASSERT_EQ(look.Manual->Steps.size(), 4u);
    // Swaps the marker of a waiting step for that of the current one. The circle takes three bytes
    // in UTF-8, so the length comes from the marker text itself: four bytes with the space, not
    // two.
    EXPECT_EQ(look.Manual->Steps[3].Text, "● " + std::string(tc.want).substr(std::string_view("○ ").size()));
    // A manual run's strip says what the run does now.
    EXPECT_EQ(look.Strip->Title, "● Creating backup…");
    EXPECT_EQ("○ " + look.Strip->Detail, tc.want);
    // The run must be cancelled and joined within the loop, because assigning a new thread to run_
    // while the old one is joinable ends the process.
    presenter_->CancelBackup();
    run_.join();
  }
}

// The running backup's card takes the place of the two buttons on the
// account panel's backup page: at the window's smallest size, with both
// providers connected, its Cancel is whole and the page needs no scrolling.
TEST_F(BackupSettingTest, TheRunningBackupFitsTheAccountPanelWithItsCancel) {
  ImGui::GetIO().DisplaySize = ImVec2(1100, 700);  // the window's smallest size
  ConnectBoth();
  Build();
  Refresh();
  std::unique_ptr<widgets::account_panel::Panel> panel = OpenTheBackupPage();
  ASSERT_NO_FATAL_FAILURE(RunUntilTheUpload());
  ASSERT_TRUE(section_->Look().Manual->Progress);
  panel->Refresh();
  kit_.Frames(3);

  ImGuiWindow* page = PanelPage();
  ASSERT_NE(page, nullptr);
  // A scroll range of zero means the content fits the page; the checks on Cancel below then
  // compare its drawn edges with the visible part.
  EXPECT_EQ(page->ScrollMax.y, 0) << "the backup page scrolls";
  const ui::ButtonModel& cancel = section_->CancelButton();
  EXPECT_GE(cancel.drawn_min.y, page->InnerClipRect.Min.y);
  EXPECT_LE(cancel.drawn_max.y, page->InnerClipRect.Max.y) << "Cancel is cut by the panel's edge";
  // Keeps an empty rectangle inside the page from passing the two edge checks.
  EXPECT_GT(cancel.drawn_max.y - cancel.drawn_min.y, 20);
  presenter_->CancelBackup();
  run_.join();
}

// After a restart the page says when the last backup finished and that the
// last run never did, as this computer's record of its runs keeps it.
TEST_F(BackupSettingTest, TheLastBackupAndAnUnfinishedRunAreShown) {
  drive_oauth_->token = "drive-token";
  Build();
  Refresh();
  // Checked before a record exists, so the strip text and the note seen later are known to come
  // from the two values stored below.
  EXPECT_EQ(section_->Look().Strip->Detail, "Hourly and on changes");
  EXPECT_EQ(section_->Look().Manual->Interrupted, "");

  auto state = c().BuildAppStateRepository();
  const int64_t finished = 1'714'558'800;
  ASSERT_FALSE(state->Set(ctx(), BackupFinishedKey(kAccount), std::to_string(finished)));
  // The running mark is an hour later than the recorded finish. A start without a finish after it
  // is what the page reports as an interrupted run, and the earlier finish still counts as the
  // last backup.
  ASSERT_FALSE(state->Set(ctx(), BackupRunningKey(kAccount), std::to_string(finished + 3600)));
  Refresh();
  const BackupSectionLook look = section_->Look();
  EXPECT_EQ(look.Strip->Detail, "Hourly and on changes · Last backup: " + BackupLocalMinute(finished));
  EXPECT_EQ(look.Manual->Interrupted, ui::Tr("backup_last_run_interrupted"));
  kit_.Frames(2);
}

// A run that failed (the storage gone in the middle of it) is told on the
// page after its toast has gone, with its time and cause beside the last
// backup that did finish; the next completed run puts the green strip back.
TEST_F(BackupSettingTest, TheLastFailedRunStaysOnThePageUntilARunCompletes) {
  drive_oauth_->token = "drive-token";
  Build();
  auto state = c().BuildAppStateRepository();
  const int64_t finished = 1'714'558'800;
  ASSERT_FALSE(state->Set(ctx(), BackupFinishedKey(kAccount), std::to_string(finished)));
  Refresh();
  // The transport error lies inside a wrapped one, so the strip's text also shows that the cause
  // is found through the wrapping. With fails set the sync returns at once, and the run can be
  // made on the test's own thread.
  media_->fails = errors::Wrap(
      errors::Make(adapters::HttpTransportError{"PUT http://127.0.0.1:9/upload", "Couldn't connect"}), "upload a.jpg");
  const int64_t before = UnixSeconds(std::chrono::system_clock::now());
  ASSERT_FALSE(presenter_->RunBackup(ctx(), "1.2.3", false).ok());
  RunUi();
  const BackupView view = presenter_->View();
  ASSERT_TRUE(view.LastFailure);
  // Compared as at least, because both times are whole seconds and the run can fail within the
  // second in which before was taken.
  EXPECT_GE(view.LastFailedAt, before);
  BackupStripLook strip = *section_->Look().Strip;
  EXPECT_EQ(strip.Title, "● Last backup failed");
  EXPECT_EQ(strip.TitleColor, ui::ColorError);
  EXPECT_EQ(strip.Detail, "Failed at " + BackupLocalMinute(view.LastFailedAt) +
                              ": The cloud storage could not be reached. Check the internet connection and try "
                              "again. · Last backup: " + BackupLocalMinute(finished));
  kit_.Frames(2);

  // Cancelling is no failure: the failure before it still stands.
  media_->fails = context_errors::ErrCanceled;
  // The run still returns an error when it is cancelled, but the recorded failure and its strip
  // are left as they were.
  ASSERT_FALSE(presenter_->RunBackup(ctx(), "1.2.3", false).ok());
  EXPECT_EQ(section_->Look().Strip->Title, "● Last backup failed");

  // Disconnected, the strip asks for a storage instead.
  drive_oauth_->token.clear();
  Refresh();
  EXPECT_EQ(section_->Look().Strip->Title, "○ Automatic backup");
}

// The arguments are the step, the current step and the text. A current step of 0 is read as 2, the
// upload: step 1 is then done, step 2 is current and step 3 is still to come. With a current step
// of 4, step 4 itself has the current marker.
TEST(BackupStepLines, AnUnknownCurrentStepCountsAsTheUpload) {
  EXPECT_EQ(BackupStepText(1, 0, "a").Text, "✓ a");
  EXPECT_EQ(BackupStepText(2, 0, "b").Text, "● b");
  EXPECT_EQ(BackupStepText(3, 0, "c").Text, "○ c");
  EXPECT_EQ(BackupStepText(4, 4, "d").Text, "● d");
}

TEST_F(BackupSettingTest, GoogleDriveConnectsThroughTheBrowserAndShowsTheAccount) {
  drive_oauth_->email = "family@gmail.test";
  // The answer is there from the start, but the waiter that reads it is a held background task.
  // The row therefore stays on connecting until Settle(), which lets the test look at the state in
  // between.
  drive_sign_in_->starts.push_back(SectionSignIn::Answered(Error()));
  Build();
  Refresh();
  kit_.Frames(2);
  ClickAndRun(section_->DriveButton());
  EXPECT_EQ(opened_, std::vector<std::string>{"https://accounts.example.test/o/oauth2/v2/auth?client_id=abc"});
  EXPECT_EQ(Toasts(), (std::vector<SeenToast>{{ToastLevel::Info, "Browser opened for Google sign-in…"}}));
  EXPECT_TRUE(section_->Connecting());
  EXPECT_EQ(section_->Look().Drive.Action, ProviderAction::kConnecting);
  EXPECT_EQ(section_->Look().Dropbox.Action, ProviderAction::kConnect) << "the other provider stays usable";

  Settle();
  EXPECT_FALSE(section_->Connecting());
  EXPECT_EQ(Toasts(), (std::vector<SeenToast>{{ToastLevel::Success, "Google Drive connected successfully"}}));
  const BackupSectionLook look = section_->Look();
  EXPECT_EQ(look.Drive.Action, ProviderAction::kDisconnect);
  EXPECT_EQ(look.Drive.Status, "family@gmail.test");
  EXPECT_EQ(look.Connected, 1);

  // Disconnect: no confirmation, done in the background.
  kit_.Frames(1);
  // The same button model now offers to disconnect, since the frame before was drawn after the
  // sign-in ended. The disconnect is a background task as well, so it takes effect in Settle().
  ClickAndRun(section_->DriveButton());
  Settle();
  EXPECT_EQ(section_->Look().Drive.Action, ProviderAction::kConnect);
  EXPECT_FALSE(drive_oauth_->IsConnected(ctx()));
}

// Each row scripts one way for a sign-in to fail and lists what the user sees. Whatever the cause,
// the section has to leave its connecting state and offer to connect again.
TEST_F(BackupSettingTest, GoogleDriveConnectFailuresEndAsTheirToasts) {
  const Error rejected = consts::ErrGoogleClientIDRejected;
  struct Case {
    const char* name;
    std::vector<SectionSignIn::Start> starts;
    std::chrono::milliseconds limit;
    std::vector<SeenToast> toasts;  // after the info toast, when the browser opened
    bool opened;
    int policy_refreshes;
  };
  // A rejected client is the one failure that is tried again: the policy is refreshed once and a
  // second sign-in starts. If that is rejected too, the error is shown and no third attempt
  // follows. A time limit of zero stands for a browser that does not come back and ends without an
  // error toast.
  const std::vector<Case> cases = {
      {"no client id", {SectionSignIn::Failing(errors::Wrap(adapters::ErrOAuthClientNotConfigured, "start"))}, std::chrono::minutes(5),
       {{ToastLevel::Error, "Google Drive Client ID is not configured (set GOOGLE_CLIENT_ID)"}}, false, 0},
      {"unusable address", {SectionSignIn::Unanswered("file:///etc/passwd")}, std::chrono::minutes(5),
       {{ToastLevel::Error, "invalid web address: want an http or https URL"}}, false, 0},
      {"browser never came back", {SectionSignIn::Unanswered()}, std::chrono::milliseconds(0), {}, true, 0},
      {"denied", {SectionSignIn::Answered(errors::New("access_denied"))}, std::chrono::minutes(5),
       {{ToastLevel::Error, "Google Drive connection failed: access_denied"}}, true, 0},
      {"client rejected twice", {SectionSignIn::Answered(rejected), SectionSignIn::Answered(rejected)}, std::chrono::minutes(5),
       {{ToastLevel::Info, "Browser opened for Google sign-in…"},
        {ToastLevel::Error, "Google Drive connection failed: " + rejected.Message()}},
       true, 1},
      {"second start fails", {SectionSignIn::Answered(rejected), SectionSignIn::Failing(errors::New("no port"))}, std::chrono::minutes(5),
       {{ToastLevel::Error, "no port"}}, true, 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Build();
    section_->ConnectLimit = tc.limit;
    opened_.clear();
    policy_->calls = 0;
    drive_sign_in_->starts.assign(tc.starts.begin(), tc.starts.end());
    section_->StartGoogleDriveConnect(false);
    // The first call delivers the first answer and may start the second sign-in, whose waiter is
    // then held; the second call delivers that one. Rows with a single sign-in have nothing left
    // for it.
    Settle();
    Settle();
    std::vector<SeenToast> want;
    // The first notice that the browser was opened is added here for rows that got that far, so
    // the table lists just what comes after it.
    if (tc.opened) want.push_back({ToastLevel::Info, "Browser opened for Google sign-in…"});
    want.insert(want.end(), tc.toasts.begin(), tc.toasts.end());
    EXPECT_EQ(Toasts(), want);
    EXPECT_EQ(!opened_.empty(), tc.opened);
    EXPECT_EQ(policy_->calls, tc.policy_refreshes);
    EXPECT_FALSE(section_->Connecting()) << "the row is back to Connect";
    EXPECT_EQ(section_->Look().Drive.Action, ProviderAction::kConnect);
  }
}

TEST_F(BackupSettingTest, ConnectingDropboxCopiesTheObjectsGoogleDriveHolds) {
  drive_oauth_->token = "drive-token";
  AddPhoto("a.jpg", 1);
  AddPhoto("b.jpg", 2);
  Scan();
  // Puts two objects at Google Drive while Dropbox is still disconnected. That gives the later
  // connection something to copy and makes the equality of both sets meaningful.
  Result<usecases::BackupMediaSyncResult> synced = RunSync();
  ASSERT_TRUE(synced.ok()) << synced.error().Message();
  ASSERT_EQ(DriveObjects().size(), 2u);
  ASSERT_TRUE(DropboxObjects().empty());
  dropbox_oauth_->email = "me@dropbox.test";
  dropbox_sign_in_->starts.push_back(SectionSignIn::Answered(Error(), "https://www.dropbox.test/oauth2/authorize?x=1"));
  Build();
  Refresh();
  kit_.Frames(2);
  ClickAndRun(section_->DropboxButton());
  EXPECT_TRUE(section_->DropboxConnecting());
  Settle();
  EXPECT_EQ(DropboxObjects(), DriveObjects());
  EXPECT_EQ(Toasts(), (std::vector<SeenToast>{{ToastLevel::Info, "Browser opened for Google sign-in…"},
                                              {ToastLevel::Success, "Google Drive connected successfully"}}));
  EXPECT_FALSE(section_->DropboxConnecting());
  EXPECT_EQ(section_->Look().Dropbox.Status, "me@dropbox.test");
}

TEST_F(BackupSettingTest, DropboxConnectProblemsAreShownAndAFailedCopyKeepsTheConnection) {
  // Without the multi-provider adapter nothing can be copied.
  dropbox_sign_in_->starts.push_back(SectionSignIn::Answered(Error()));
  // Taken by the second connect attempt below; the successful answer before it goes to the first.
  dropbox_sign_in_->starts.push_back(SectionSignIn::Failing(errors::New("backup: all oauth callback ports busy")));
  Build(false);
  section_->StartDropboxConnect();
  Settle();
  EXPECT_EQ(Toasts(), (std::vector<SeenToast>{
                          {ToastLevel::Info, "Browser opened for Google sign-in…"},
                          {ToastLevel::Warning,
                           "Dropbox connected, but existing backups could not be copied: backup: multi-provider "
                           "storage is not configured"}}));
  // The copy failed, yet the row offers to disconnect: the sign-in had stored its token, and a
  // problem with copying does not undo it.
  EXPECT_EQ(section_->Look().Dropbox.Action, ProviderAction::kDisconnect);

  // No Settle() is needed here. The start itself fails, so there is no answer to wait for and the
  // toast is already there when the call returns.
  section_->StartDropboxConnect();
  EXPECT_EQ(Toasts(), (std::vector<SeenToast>{{ToastLevel::Error, "backup: all oauth callback ports busy"}}));
  EXPECT_FALSE(section_->DropboxConnecting());

  // A build without the Dropbox app key says so in words, not in the
  // adapter's own text.
  dropbox_sign_in_->starts.push_back(
      SectionSignIn::Failing(errors::Wrap(adapters::ErrOAuthClientNotConfigured, "start")));
  section_->StartDropboxConnect();
  EXPECT_EQ(Toasts(), (std::vector<SeenToast>{
                          {ToastLevel::Error, "Dropbox cannot be connected: this build has no Dropbox app key (a "
                                              "build sets it with HOLLVANE_DROPBOX_APP_KEY)."}}));
  EXPECT_FALSE(section_->DropboxConnecting());
}

// Without a handler that takes a level, the text goes to the plain one and the level is dropped.
// The section has neither a window nor a presenter here, so sending a toast must not depend on
// them.
TEST(BackupSettingToasts, FallBackToThePlainNotification) {
  BackupSetting section(nullptr, nullptr);
  std::vector<std::string> plain;
  section.OnToast = [&](const std::string& text) { plain.push_back(text); };
  section.EmitToast(ToastLevel::Error, "x");
  EXPECT_EQ(plain, std::vector<std::string>{"x"});
}

TEST_F(BackupSettingTest, DismissingTheModalCancelsARunningRestoreInsteadOfClosing) {
  Build();
  (void)section_->Modal().SetContent([] {}, {});
  section_->Modal().Show();
  // Set by hand to stand for a running restore. Escape then leaves the modal open and the attempt
  // number at 0, whereas the same key after the flag is cleared hides the modal and raises the
  // number to 1.
  section_->restoring = true;
  kit_.Frames(2);
  section_->Modal().Escape();
  EXPECT_TRUE(section_->Modal().Visible()) << "stays to show the restore's result";
  EXPECT_EQ(section_->restoreAttempt, 0u);
  int browsers = 0;
  section_->ShowRestoreBrowserHook = [&] { ++browsers; };
  section_->ShowRestoreBrowser();
  EXPECT_EQ(browsers, 0) << "no second browser during a restore";
  EXPECT_FALSE(section_->Look().Manual->RunEnabled);

  section_->restoring = false;
  section_->Modal().Escape();
  EXPECT_FALSE(section_->Modal().Visible());
  EXPECT_EQ(section_->restoreAttempt, 1u) << "a late catalog result is dropped";
}

// The summary reads right whether one provider holds the other backup or
// both do.
TEST_F(BackupSettingTest, TheOtherBackupsSummaryNamesOneOrBothProviders) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{adapters::kProviderGoogleDrive}, "There is a backup at Google Drive that this account cannot open."},
      {{adapters::kProviderGoogleDrive, adapters::kProviderDropbox},
       "There is a backup at Google Drive and Dropbox that this account cannot open."},
  };
  for (const auto& [providers, want] : cases) {
    // LatestAt keeps its zero value, so the summary consists of its first sentence alone and can
    // be compared as a whole.
    OtherAccountBackup other;
    other.Providers = providers;
    EXPECT_EQ(OtherBackupSummary(other), want);
  }
}

// Google Drive holds only a snapshot sealed under another account's keys:
// the card names it and offers the replacement, which runs only once the
// confirmation that names it again was accepted.
TEST_F(BackupSettingTest, ABackupOfAnotherAccountIsNamedAndReplacedOnlyAfterItsConfirmation) {
  drive_oauth_->token = "drive-token";
  ASSERT_NO_FATAL_FAILURE(SaveAnotherAccountsSnapshot());
  Build();
  int replacements = 0;
  std::vector<OtherAccountBackup> confirmed;
  section_->OnReplaceOtherBackup = [&](const OtherAccountBackup& other) {
    ++replacements;
    confirmed.push_back(other);
  };
  Refresh();
  kit_.Frames(2);

  const std::string named = section_->Look().Manual->OtherBackup;
  EXPECT_TRUE(named.starts_with("There is a backup at Google Drive that this account cannot open. Its last "
                                 "snapshot was saved on "))
      << named;
  EXPECT_NE(named.find("another account"), std::string::npos) << named;
  struct Step {
    const char* tap;
    int replacements;
  };
  // Cancel is tried first, so the count of 0 shows that opening and leaving the question replaces
  // nothing. The second round opens the question anew and accepts it, which brings the count to 1.
  for (const Step& step : {Step{"Cancel", 0}, Step{"Delete it and back up", 1}}) {
    SCOPED_TRACE(step.tap);
    ClickAndRun(section_->ReplaceButton());
    // Draws the modal that the tap has just opened, so that its actions have positions to tap.
    kit_.Frames(2);
    ui::Modal& confirm = section_->Modal();
    ASSERT_TRUE(confirm.Visible());
    EXPECT_EQ(confirm.Title(), "Replace the other backup?");
    EXPECT_EQ(testing::ModalActionTexts(confirm), (std::vector<std::string>{"Cancel", "Delete it and back up"}));
    testing::TapModalAction(kit_, confirm, step.tap);
    RunUi();
    // Asks the section for its modal again instead of using the reference from before the tap,
    // since the section may have swapped its modal meanwhile.
    EXPECT_FALSE(section_->Modal().Visible());
    EXPECT_EQ(replacements, step.replacements);
  }
  // The confirmation named what goes, and the replacement is handed those
  // files and only them.
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(OtherBackupDeletions(confirmed[0]), "To be deleted from Google Drive: 1 snapshot of that backup.");
  std::vector<adapters::BackupManifestInfo> listed;
  ASSERT_FALSE(drive_->ListManifests(ctx(), listed));
  ASSERT_EQ(listed.size(), 1u);
  // Files pairs a provider's id with the id of a file there. Comparing it with the storage's own
  // listing proves that the confirmed value names the real snapshot.
  EXPECT_EQ(confirmed[0].Files, (std::vector<std::pair<std::string, std::string>>{{"gdrive", listed[0].ID}}));
}

// The offer to replace another account's backup comes below the buttons:
// at the window's smallest size, with both providers connected, the page
// scrolls so that its button is whole above the panel's bottom edge, once;
// shown again, the page brings it into view again.
TEST_F(BackupSettingTest, TheOfferToReplaceAnotherBackupIsBroughtIntoTheAccountPanel) {
  ImGui::GetIO().DisplaySize = ImVec2(1100, 700);  // the window's smallest size
  ConnectBoth();
  ASSERT_NO_FATAL_FAILURE(SaveAnotherAccountsSnapshot());
  Build();
  std::unique_ptr<widgets::account_panel::Panel> panel = OpenTheBackupPage();
  // The offer arrives with the refresh the page's opening starts.
  Refresh();
  ASSERT_FALSE(section_->Look().Manual->OtherBackup.empty());
  panel->Refresh();
  // One frame draws the offer and requests the scroll and the next applies it, so the position can
  // be judged only after a few frames.
  kit_.Frames(3);

  ImGuiWindow* page = PanelPage();
  ASSERT_NE(page, nullptr);
  ASSERT_GT(page->ScrollMax.y, 0) << "the page fits without the offer in view: nothing to test";
  // Reads the button's rectangle at each call, because scrolling changes it between the checks.
  // The height limit keeps an empty rectangle from counting as whole.
  auto whole = [&] {
    const ui::ButtonModel& replace = section_->ReplaceButton();
    return replace.drawn_min.y >= page->InnerClipRect.Min.y && replace.drawn_max.y <= page->InnerClipRect.Max.y &&
           replace.drawn_max.y - replace.drawn_min.y > 20;
  };
  EXPECT_TRUE(whole()) << "the replace button is cut by the panel's edge";

  // Scrolled back up by the user, it stays where the user put it.
  ImGui::SetScrollY(page, 0);
  // These frames would bring the button back if the section scrolled each time it drew the offer;
  // that the button stays out of view shows the scroll happens once.
  kit_.Frames(3);
  EXPECT_FALSE(whole());
  // Shown again, the page scrolls to it again.
  section_->Shown();
  // Shown() makes the one-time scroll due again although the offer itself has not changed.
  kit_.Frames(3);
  EXPECT_TRUE(whole());
}

TEST_F(BackupSettingTest, AResultPostedAfterTheSectionWentIsDropped) {
  dropbox_sign_in_->starts.push_back(SectionSignIn::Answered(Error()));
  Build(false);
  section_->StartDropboxConnect();
  // Destroys the section while its waiter is still held. The result is then posted for a section
  // that is gone, and the post has to notice this instead of using the section.
  section_.reset();
  Settle();  // the waiter finishes and posts; nothing is touched
  // The connection belongs to the provider and not to the section, so the token stored by the
  // sign-in remains.
  EXPECT_TRUE(dropbox_oauth_->IsConnected(ctx()));
}

TEST_F(BackupSettingTest, APresenterChangeAfterTheSectionWentPostsNothing) {
  Build(false);
  int posted = 0;
  // Counts the posts and drops them without running them. The count of 1 before the reset proves
  // that the presenter does notify this section, so the unchanged count afterwards means
  // something.
  section_->PostToUi = [&posted](std::function<void()>) { ++posted; };
  presenter_->SetProgress(BackupStepUpload, "", 0.5);
  EXPECT_EQ(posted, 1);
  // The fixture's own pointer keeps the presenter alive past this, so the section has to stop
  // listening when it is destroyed.
  section_.reset();
  // A refresh still running on its task when the window closed.
  presenter_->SetProgress(BackupStepUpload, "", 0.6);
  EXPECT_EQ(posted, 1);
}

TEST(OtherBackupDeletions, NamesHowManySnapshotsGoFromEachProvider) {
  testing::UseEnglishTexts();
  OtherAccountBackup other;
  other.Providers = {"gdrive", "dropbox"};
  // The two providers' files are interleaved, so the counts of 3 and 1 show that files are counted
  // by provider and not by runs of neighbours. The lines follow the order of Providers.
  other.Files = {{"gdrive", "a"}, {"gdrive", "b"}, {"dropbox", "c"}, {"gdrive", "d"}};
  EXPECT_EQ(OtherBackupDeletions(other),
            "To be deleted from Google Drive: 3 snapshots of that backup.\n"
            "To be deleted from Dropbox: 1 snapshot of that backup.");
  other.Files.clear();
  EXPECT_EQ(OtherBackupDeletions(other), "") << "nothing named when the files are not known";
}

TEST(ExplainBackupFailure, EachKnownFailureHasItsMessage) {
  testing::UseEnglishTexts();
  using namespace consts;  // NOLINT: the error values
  // One restored file's failure among others, as a restore joins them.
  auto among = [](Error err) {
    // A corrupted object comes first in the join. On its own it would read as an unreadable copy,
    // so these cases show that a more telling failure further back is the one explained.
    return errors::Join({errors::Wrap(ErrBackupCorrupted, "backup: decrypt object 1 from gdrive"),
                         errors::Wrap(std::move(err), "backup: restore object 2")});
  };
  const Error offline = errors::Make(adapters::HttpTransportError{"GET http://127.0.0.1:9/x", "Couldn't connect"});
  // Rows that join two failures pin down which one wins: a full disk over an unreachable storage,
  // keys changed elsewhere over another account's backup, and that over a failed decryption. The
  // last row has a familiar wording but is a new error value, which shows that failures are
  // recognised by value and not by text.
  const struct {
    Error err;
    const char* want;
  } cases[] = {
      {among(adapters::PathErr("write", ".hollvane-restore-X", ENOSPC)), "backup_no_space"},
      {among(adapters::PathErr("sync", "a.jpg", EDQUOT)), "backup_no_space"},
      {errors::Join(offline, adapters::PathErr("write", "b.jpg", ENOSPC)), "backup_no_space"},
      {among(adapters::PathErr("mkdir", "Pictures", EACCES)), "backup_permission_denied"},
      {adapters::PathErr("open", "a.jpg", EROFS), "backup_permission_denied"},
      {errors::Wrap(adapters::fs_errors::ErrFileChangedWhileRead, "backup Pictures/a.jpg"), "backup_file_changed"},
      {among(offline), "backup_unreachable"},
      {errors::Wrap(errors::Make(adapters::HttpTimeoutError{"GET http://127.0.0.1:9/x", "connect", {}}), "list"),
       "backup_unreachable"},
      {errors::Wrap(ErrBackupUnsafeDestination, "restore"), "restore_browser_destination_error_detail"},
      {ErrAccountLocked, "backup_keys_required"},
      {errors::Wrap(ErrLibraryAccessClosed, "keys"), "backup_keys_required"},
      {errors::Wrap(errors::Wrap(ErrBackupDecryption, "object"), "restore"), "backup_copy_unreadable"},
      {ErrBackupCorrupted, "backup_copy_unreadable"},
      {ErrBackupSequenceRollback, "backup_rollback_error"},
      {errors::Join(ErrBackupDecryption, ErrBackupOtherAccount), "backup_other_account"},
      {ErrBackupKeysUnconfirmed, "backup_other_account_keys_unconfirmed"},
      {ErrBackupKeysChangedElsewhere, "backup_keys_changed_elsewhere"},
      {errors::Join(ErrBackupKeysChangedElsewhere, ErrBackupOtherAccount), "backup_keys_changed_elsewhere"},
      {errors::Join(usecases::ErrBackupSnapshotDamaged, ErrBackupCorrupted), "backup_snapshot_damaged"},
      {ErrBackupAlreadyRunning, "backup_already_running"},
      {errors::Wrap(ErrBackupQuotaExceeded, "backup: replicate object to dropbox"), "backup_storage_full"},
      {errors::WrapWithMessage(ErrGoogleClientChanged, "backup: google drive backup was made with another oauth client (a)"),
       "backup_google_client_changed"},
      {errors::WrapWithMessage(ErrBackupRateLimited, "backup: upload chunk failed (429): {}"), "backup_rate_limited"},
      {errors::WrapWithMessage(ErrBackupProviderUnavailable, "backup: list objects failed (503): x"),
       "backup_provider_unavailable"},
      {errors::WrapWithMessage(ErrBackupProviderRefused, "backup: multipart upload failed (403): x"),
       "backup_provider_refused"},
      {context_errors::ErrCanceled, "backup_operation_failed"},
      {errors::New("backup: decryption failed"), "backup_operation_failed"},  // same text, other value
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.err.Message());
    EXPECT_EQ(ExplainFailure(tc.err), ui::Tr(tc.want));
    // If a key without a translation came back as itself, the check above would pass on both
    // sides; this one would not.
    EXPECT_NE(ExplainFailure(tc.err), tc.want) << "translated";
  }
}

// A restore that filled its destination says where, how much the files
// left need and how much is free, in each language.
TEST(ExplainBackupFailure, AFullDestinationNamesTheRoomNeededAndFree) {
  // The plain no-space error is part of the join as well and would give the general message by
  // itself. The error that carries the folder and the sizes has to win over it.
  const Error full = errors::Join(
      errors::Make(consts::RestoreNoSpaceError{"/media/stick/Restored", 5'000'000, 1'500'000}),
      adapters::PathErr("write", ".hollvane-restore-X", ENOSPC));
  testing::UseEnglishTexts();
  EXPECT_EQ(ExplainFailure(full),
            "Not enough free space in /media/stick/Restored: the remaining files need 5.0 MB, and 1.5 MB is free. Free "
            "up space or choose another folder, then select the remaining files.");
  // The other languages are checked for the inserted values rather than their full wording. The
  // search for a leftover placeholder catches a translation that has more of them than there are
  // values.
  for (const char* lang : {"ru", "uk"}) {
    SCOPED_TRACE(lang);
    ASSERT_TRUE(i18n::SetLanguage(lang));
    const std::string text = ExplainFailure(full);
    EXPECT_NE(text.find("/media/stick/Restored"), std::string::npos) << text;
    EXPECT_NE(text.find(lib::FileSize(5'000'000)), std::string::npos) << text;
    EXPECT_NE(text.find(lib::FileSize(1'500'000)), std::string::npos) << text;
    EXPECT_EQ(text.find("%s"), std::string::npos) << text;
  }
  // The language is shared by the whole process, so it is put back for the tests that run after
  // this one.
  testing::UseEnglishTexts();
}

// A library too large for one snapshot says how large, for how many files,
// against what one snapshot holds, in each language.
TEST(ExplainBackupFailure, ASnapshotTooLargeSaysHowLargeTheLibraryIsAgainstTheLimit) {
  // The limit is 512 shifted left by 20, which is 536870912 bytes, so the 600000000 bytes of
  // records lie above it. The details sit two levels down, in a join inside a wrapped error,
  // beside a general format error that must not decide the message.
  const Error large = errors::Wrap(
      errors::Join(errors::Make(consts::FormatError{"snapshot", "length"}),
                   errors::Make(consts::SnapshotTooLargeError{600'000'000, int64_t{512} << 20, 450'000})),
      "snapshot");
  testing::UseEnglishTexts();
  // The expected sizes go through lib::FileSize, so this checks which figures stand where and
  // leaves their formatting to that function.
  EXPECT_EQ(ExplainFailure(large),
            "This library is too large for one snapshot: its records take " + lib::FileSize(600'000'000) +
                " for 450000 photos and videos, and a snapshot holds at most " + lib::FileSize(int64_t{512} << 20) +
                ". Nothing was sent; the previous snapshot is kept.");
  for (const char* lang : {"ru", "uk"}) {
    SCOPED_TRACE(lang);
    ASSERT_TRUE(i18n::SetLanguage(lang));
    const std::string text = ExplainFailure(large);
    EXPECT_NE(text.find(lib::FileSize(600'000'000)), std::string::npos) << text;
    // The file count is looked for as plain digits, so a translation must insert it without
    // separators between thousands.
    EXPECT_NE(text.find("450000"), std::string::npos) << text;
    EXPECT_NE(text.find(lib::FileSize(int64_t{512} << 20)), std::string::npos) << text;
    EXPECT_EQ(text.find("%s"), std::string::npos) << text;
  }
  testing::UseEnglishTexts();
}

}  // namespace
}  // namespace hollvane::features::cloud_backup
