/*
 * Runs the desktop shell headlessly over a real container with a migrated library database,
 * replacing the People page, the account read, the timers and similar edges with scripted doubles.
 * Background work lands in a queue that the tests drain on their own thread, and the doubles write
 * to one event log, so order across parts can be compared. The usual path is to adjust the
 * dependency record, build the shell from it, start it with StartPrepared, drain the queue and
 * draw frames before looking at the result. A second fixture adds a connected backup provider and
 * hand-fired timers to check when automatic backups are armed, restarted and cancelled.
 */
#include "services/desktop/app/shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/http/curl_http_client.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/adapters/account/oauth_connection.h"
#include "core/data/adapters/storage/dropbox_storage_adapter.h"
#include "core/data/adapters/storage/google_drive_storage_adapter.h"
#include "core/data/adapters/storage/multi_backup_storage_adapter.h"
#include "services/desktop/app/window.h"
#include "services/desktop/entities/account/profile.h"
#include "testing/account_fake_keyring.h"
#include "testing/account_screen_doubles.h"
#include "testing/album_browser_fixtures.h"
#include "testing/app_container.h"
#include "testing/guest_library_access.h"
#include "testing/fake_drive_server.h"
#include "testing/fake_oauth_connection.h"
#include "testing/hand_fired_timers.h"
#include "testing/temp_dir.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::app {
namespace {

// What the shell did to the parts, in order, with what the others showed at
// that moment.
struct ShellEvents {
  // The People double, the update check and the backup timer all append here, so one comparison
  // can prove an order across them. Tests clear it just before the step they check, because
  // building the shell and showing a section also leave entries.
  std::vector<std::string> seen;
};

// The People section as the shell sees it, recording every call.
class RecordingPeople final : public IPeopleSection {
 public:
  // The events are borrowed, not owned: they must outlive the page, which holds because the
  // fixture drops the shell in TearDown while its own members still exist.
  explicit RecordingPeople(ShellEvents* events) : events_(events) {}
  // Keeping the callbacks lets a test play the page's part, for example calling OnAlbums or
  // OnPersonSaved as if the user had acted there.
  void Build(PeopleSectionCallbacks cb) override {
    callbacks = std::move(cb);
    events_->seen.push_back("people build");
  }
  // Draws are counted apart from the log; an entry for each frame would break the exact sequences
  // the tests compare.
  void Draw(ImVec2) override { ++draws; }
  void Enter() override { events_->seen.push_back("people enter"); }
  void Leave() override { events_->seen.push_back("people leave"); }
  // The entry is written before OnStop runs, so whatever the hook records stands after "people
  // stop" in the log.
  void Stop() override {
    events_->seen.push_back("people stop");
    if (OnStop) OnStop();
  }
  void Step(int delta) override { events_->seen.push_back("people step " + std::to_string(delta)); }
  void Back() override { events_->seen.push_back("people back"); }
  // The shell asks this to decide about the keys: with false, Escape does not reach Back; with
  // true, the arrows become steps and Escape goes back.
  bool PhotoShown() const override { return photo_shown; }
  void EscapeDialogs() override { events_->seen.push_back("people escape dialogs"); }

  PeopleSectionCallbacks callbacks;
  bool photo_shown = false;
  int draws = 0;
  // Optional hook that lets a test look at the other parts at the very moment the shell stops this
  // one.
  std::function<void()> OnStop;

 private:
  ShellEvents* events_;
};

// The container's update check, recording each run's context and when the
// shell cancels it.
class RecordingUpdateCheck final : public usecases::IAppUpdateCheckUseCase {
 public:
  // Everything but Execute passes straight to the real use case, so the settings entries and the
  // version still come from the container.
  RecordingUpdateCheck(std::shared_ptr<usecases::IAppUpdateCheckUseCase> real, std::function<void()> on_cancel)
      : real_(std::move(real)), on_cancel_(std::move(on_cancel)) {}
  bool Enabled(const Context& ctx) override { return real_->Enabled(ctx); }
  Error SetEnabled(const Context& ctx, bool on) override { return real_->SetEnabled(ctx, on); }
  models::AppVersion Version() const override { return real_->Version(); }
  std::optional<models::ReleaseManifest> Release(const Context& ctx) override { return real_->Release(ctx); }
  std::optional<models::AppVersion> Available(const Context& ctx) override { return real_->Available(ctx); }
  std::pair<usecases::UpdateDelay, Error> Execute(const Context& ctx) override {
    ++runs;
    // Registered before the real check starts, and kept in a member because the shell's cancel
    // comes long after Execute has returned. A further run replaces the registration of the one
    // before.
    cancelled_ = ctx.OnCancel(on_cancel_);
    return real_->Execute(ctx);
  }
  int runs = 0;

 private:
  std::shared_ptr<usecases::IAppUpdateCheckUseCase> real_;
  std::function<void()> on_cancel_;
  Context::Registration cancelled_;
};

// The client state as the policy refresh leaves it, switched by the test;
// the listeners are those of the real state read.
class ShellScriptedClientState final : public usecases::IClientStateReadUseCase {
 public:
  // Reads the flag afresh at each call and always succeeds. Flipping the flag alone shows nothing:
  // the notice learns of it once Changed() makes it read again.
  Result<usecases::ClientState> Execute(const Context&) override {
    usecases::ClientState state;
    state.UpdateRequired = required;
    return state;
  }
  // Listeners are added and not removed, so Changed() still calls them after the shell has
  // stopped. The end of the network notice test relies on that to show that a late change has no
  // effect.
  void OnChange(std::function<void()> listener) override { listeners.push_back(std::move(listener)); }
  void Changed() {
    for (auto& listener : listeners) listener();
  }
  std::atomic<bool> required{false};
  std::vector<std::function<void()>> listeners;
};

// Tests change deps_ between SetUp and MakeShell, since the shell is created from the record as it
// stands then. A test that needs a second shell resets the first, changes the record and calls
// MakeShell again.
class ShellOverContainer : public ::testing::Test {
 protected:
  // The expectations compare literal English texts such as "Check for updates", so the language is
  // fixed once for the whole suite.
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  void SetUp() override {
    testing::MigratedContainer app = testing::NewMigratedContainer(dir_.path() / "library.db", log_);
    container_ = std::move(app.container);
    deps_ = NewBuildDeps(*container_)(Context::Background());
    tasks_.clear();  // the keyring clean-up of old versions: no keyring here
    // The callback asks the shell for the state of the albums. When the shell is being dropped,
    // unique_ptr::reset has already set shell_ to null before the destructor runs, so a cancel
    // arriving then returns early instead of touching a half-destroyed shell.
    check_ = std::make_shared<RecordingUpdateCheck>(deps_.UpdateCheck, [this] {
      if (!shell_) return;  // the shell is being dropped
      events_.seen.push_back(std::string("update check cancelled, albums ") +
                             (shell_->Albums().Stopped() ? "stopped" : "running"));
    });
    // The wrapper goes in after it has taken the real check from the same field; the other way
    // round it would forward to itself.
    deps_.UpdateCheck = check_;
  }
  void TearDown() override {
    // The shell goes first, while the container and the doubles it uses still exist. Tasks left in
    // the queue, including those its end may add, are then discarded without running, since they
    // could refer to the shell.
    shell_.reset();
    tasks_.clear();
  }

  // With with_people false the host gets no page factory at all, which is how a shell without a
  // People page is made.
  void MakeShell(bool with_people = true) {
    ShellHost host;
    host.Window = &h_.Canvas();
    auto uploader = std::make_shared<testing::NullTextureUploader>();
    // The thumbnail caches get a starter that drops its work, so decoding neither runs nor joins
    // tasks_, whose size one test compares exactly.
    auto no_start = [](std::function<void()>) {};
    auto post = [](std::function<void()> t) { return ui::RunOnUiThread(std::move(t)); };
    host.Albums.Thumbs = std::make_unique<widgets::photo_grid::ThumbCache>(
        widgets::photo_grid::ThumbCache::FileDecoder(deps_.Images), uploader,
        widgets::photo_grid::ThumbCache::kDefaultBudget, no_start, post);
    host.Albums.Viewer.Decoder = std::make_shared<widgets::photo_panel::PhotoDecoder>(deps_.Images);
    host.Albums.Viewer.Uploader = uploader;
    host.Albums.Viewer.Tiles = std::make_unique<widgets::photo_grid::ThumbCache>(
        widgets::photo_grid::ThumbCache::FileDecoder(deps_.Images), uploader,
        widgets::photo_grid::ThumbCache::kDefaultBudget, no_start, post);
    if (with_people) {
      // The shell owns the page through the returned pointer; people_ is a plain view of it and is
      // valid just as long as that shell, so it must not be used between shell_.reset() and the
      // next MakeShell.
      host.NewPeople = [this](ui::OverlayStack*, const Deps&) {
        auto page = std::make_shared<RecordingPeople>(&events_);
        people_ = page.get();
        return page;
      };
    }
    host.Updates.post_to_ui = [](std::function<void()> t) { (void)ui::RunOnUiThread(std::move(t)); };
    host.Updates.open_download_page = [] {};
    // Both lambdas read the fixture's flags when called, so a test can change the focus after the
    // shell has been built.
    host.TextFocused = [this] { return text_focused_; };
    host.WindowFocused = [this] { return window_focused_; };
    // Copied here, so a fixture that wants its own timers must fill backup_timer_ before calling
    // MakeShell.
    host.BackupTimer = backup_timer_;
    shell_ = NewShell(std::move(host), deps_);
    shell_->Build();
    // The content dereferences shell_ at each frame, so no frame may be drawn after a reset until
    // a new shell is in place.
    h_.Content = [this] { shell_->Draw(ImVec2(0, 0), ImGui::GetIO().DisplaySize); };
  }
  // "Sign out" on this computer, confirmed in its dialog.
  void ConfirmSignOutHere() {
    // The frames before and after the first Confirm() give the dialog time to open and its buttons
    // a drawn rectangle; the click then goes to the middle of the last button. A failed assertion
    // here leaves just this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    h_.Frames(2);
    shell_->Account().SignOutDialog().Confirm();
    h_.Frames(3);
    ui::Modal* confirm = shell_->Account().SignOutDialog().Dialog();
    ASSERT_NE(confirm, nullptr);
    const ui::ButtonModel& b = *confirm->Buttons().back();
    h_.Click(ImVec2((b.drawn_min.x + b.drawn_max.x) / 2, (b.drawn_min.y + b.drawn_max.y) / 2));
    RunTasks();
  }
  void RunTasks() {
    // Tasks may queue further tasks while they run, so each batch is moved out before it is
    // walked; pushing into the vector being iterated would invalidate the loop. The outer loop
    // goes on until nothing is queued, so a task that keeps queueing itself would hang the test.
    while (!tasks_.empty()) {
      std::vector<std::function<void()>> now = std::move(tasks_);
      // A moved-from vector is valid but its content is unspecified; clearing makes sure no task
      // of this batch runs twice.
      tasks_.clear();
      for (auto& task : now) task();
    }
    // Lets the UI loop run what the tasks posted back. Work that those steps start stays in tasks_
    // until the next call, so a chain of reads needs several calls.
    h_.Loop().Advance(std::chrono::milliseconds(1));
  }
  std::vector<std::string> PeopleCalls() {
    std::vector<std::string> out;
    for (const std::string& e : events_.seen) {
      // Drops the entries of the other recorders and the build call that each MakeShell with a
      // page causes, leaving what the shell asked of the page afterwards.
      if (e.rfind("people", 0) == 0 && e != "people build") out.push_back(e);
    }
    return out;
  }
  // Escape as the window host delivers it: the overlays first, the shell
  // only with what they left.
  void PressEscape() {
    h_.Ui().Key(testing::HeadlessUi::kEscapeKey, true);
    // Frame() tells who the Escape belongs to. The shell gets the key just when the answer is
    // Content, so a dialog that took it hides it from the shell. The release and the frame after
    // it make the next PressEscape count as a new press.
    if (h_.Frame() == ui::EscapeTarget::Content) shell_->TypedKey(Shell::kEscape);
    h_.Ui().Key(testing::HeadlessUi::kEscapeKey, false);
    h_.Frame();
  }
  void ClickSegment(int index) {
    h_.Frame();  // a tap rebuilds the segments; their places come with the next frame
    // An index outside the segments throws from at() rather than clicking somewhere arbitrary.
    const ui::TargetRect r = shell_->Switcher().Segments().at(index)->Rect();
    h_.Click(ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2));
  }

  // Members are destroyed from the last to the first, so the order matters: the shell ends before
  // the record and the container, the starter before the queue it pushes into, and the directory
  // with the database file goes last.
  testing::TempDir dir_;
  testing::DbTestLog log_;
  testing::KitHarness h_{ImVec2(1200, 800)};
  std::vector<std::function<void()>> tasks_;
  // Sends background work into tasks_ instead of a thread, so it runs on the test's thread and at
  // the moment the test chooses.
  testing::BackgroundStarterSwap starter_{[this](std::function<void()> t) { tasks_.push_back(std::move(t)); }};
  std::unique_ptr<Container> container_;
  Deps deps_;
  std::shared_ptr<RecordingUpdateCheck> check_;
  ShellEvents events_;
  RecordingPeople* people_ = nullptr;
  bool text_focused_ = false;
  bool window_focused_ = true;
  // The automatic backup's timers; unset, the program's own.
  lib::OneShotTimer backup_timer_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(ShellOverContainer, TheSwitcherEntersAndLeavesEachSectionOnce) {
  MakeShell();
  h_.Frames(2);
  EXPECT_EQ(shell_->Shown(), Section::kAlbums);
  // The row's last item spacing may reach under the rule, nothing more.
  EXPECT_LE(shell_->ToolbarDrawnHeight(), Shell::kToolbarHeight + ImGui::GetStyle().ItemSpacing.y);
  // Without a notice the pages begin right under the header; the network notice test checks the
  // same value before and after its banner.
  EXPECT_EQ(shell_->PagesMin().y, Shell::kHeaderHeight);
  ClickSegment(1);
  EXPECT_EQ(shell_->Shown(), Section::kPeople);
  EXPECT_EQ(shell_->Switcher().Selected(), 1);
  h_.Frames(1);
  EXPECT_GT(people_->draws, 0);
  ClickSegment(1);  // the section shown already: nothing
  // A single enter after two clicks on the same segment proves that the second click did not enter
  // the section again.
  EXPECT_EQ(PeopleCalls(), (std::vector<std::string>{"people enter"}));
  ClickSegment(0);
  EXPECT_EQ(shell_->Shown(), Section::kAlbums);
  EXPECT_EQ(PeopleCalls(), (std::vector<std::string>{"people enter", "people leave"}));
  // The page asks for the albums itself.
  shell_->Show(Section::kPeople);
  // The request comes from the page and not from a click, so the switcher's selection has to be
  // brought along by the shell.
  people_->callbacks.OnAlbums();
  EXPECT_EQ(shell_->Shown(), Section::kAlbums);
  EXPECT_EQ(shell_->Switcher().Selected(), 0);
}

TEST_F(ShellOverContainer, OpenFolderInAlbumsShowsThePhotosFolderWithThePhotoMarked) {
  std::filesystem::create_directories(dir_.path() / "Family/2019");
  Result<models::AlbumInfo> album =
      deps_.Register->Execute(Context::Background(), (dir_.path() / "Family").string());
  ASSERT_TRUE(album.ok()) << album.error().Message();
  MakeShell();
  struct Case {
    const char* rel;
    const char* folder;
  };
  // The folder is the photo's relative path without its file name: "2019/snow.jpg" gives "2019",
  // and "beach.jpg", lying directly in the album, gives the empty folder. Neither file exists and
  // no scan has run, so the grid has to take folder and selection from the photo info alone.
  for (const Case& c : {Case{"2019/snow.jpg", "2019"}, Case{"beach.jpg", ""}}) {
    SCOPED_TRACE(c.rel);
    // Each case begins in People, so the switch to the albums is tested both times and not left
    // over from the case before.
    shell_->Show(Section::kPeople);
    models::PhotoInfo photo;
    photo.ID = 42;
    photo.AlbumID = album.value().ID;
    photo.RelPath = models::RelPath(c.rel);
    people_->callbacks.OnOpenFolder(photo);
    h_.Frames(1);
    EXPECT_EQ(shell_->Shown(), Section::kAlbums);
    EXPECT_EQ(shell_->Albums().Shown(), pages::album_browser::AlbumBrowser::Centre::Grid);
    ASSERT_NE(shell_->Albums().Grid(), nullptr);
    EXPECT_EQ(shell_->Albums().Grid()->AlbumID(), album.value().ID);
    EXPECT_EQ(shell_->Albums().Grid()->Folder().str(), c.folder);
    EXPECT_EQ(shell_->Albums().Grid()->Selected(), 42);
  }
}

TEST_F(ShellOverContainer, LeavingTheForegroundEndsADragUnderWay) {
  const std::filesystem::path family = dir_.path() / "Family";
  // The drag needs a real item: the file is written, its album registered and scanned, and the
  // photo's ID is then read back from the library.
  testing::AlbumBrowserWorld::Jpeg(family, "beach.jpg");
  std::filesystem::create_directories(family / "2019");
  Result<models::AlbumInfo> album = deps_.Register->Execute(Context::Background(), family.string());
  ASSERT_TRUE(album.ok()) << album.error().Message();
  const usecases::ScanOutcome scanned = deps_.Scan->Execute(Context::Background(), album.value(), {});
  ASSERT_FALSE(scanned.Err) << scanned.Err.Message();
  Result<std::vector<models::PhotoInfo>> photos = deps_.Photos->Sample(Context::Background(), album.value().ID, -1);
  ASSERT_TRUE(photos.ok() && photos.value().size() == 1u);
  MakeShell();
  h_.Frames(2);

  const models::LibraryItem item{models::LibraryItemKind(models::LibraryItemPhoto), album.value().ID,
                                 models::RelPath("beach.jpg"), photos.value()[0].ID, 0};
  ASSERT_TRUE(shell_->Albums().BeginDrag(item, ImVec2(600, 400)));
  h_.Frame();
  ASSERT_TRUE(shell_->Albums().Drag().Active);
  // The shell learns of the lost focus by asking WindowFocused, so the drag ends with the next
  // frame and not with the assignment itself.
  window_focused_ = false;
  h_.Frame();
  EXPECT_FALSE(shell_->Albums().Drag().Active);
  // The file is still at its old place: the drag was dropped, not completed as a move.
  EXPECT_TRUE(std::filesystem::exists(family / "beach.jpg"));
}

TEST_F(ShellOverContainer, WithoutThePeoplePageTheSwitcherStillShowsAnEmptySection) {
  MakeShell(false);
  h_.Frames(2);
  ClickSegment(1);
  h_.Frames(2);
  EXPECT_EQ(shell_->Shown(), Section::kPeople);
  EXPECT_EQ(shell_->People(), nullptr);
  // With no page to receive them, the keys must be swallowed without going through the null
  // People().
  shell_->TypedKey(Shell::kLeft);
  shell_->TypedKey(Shell::kEscape);
  ClickSegment(0);
  EXPECT_EQ(shell_->Shown(), Section::kAlbums);
}

TEST_F(ShellOverContainer, KeysGoToTheTopmostThing) {
  MakeShell();
  shell_->Show(Section::kPeople);
  // Showing the section has just recorded "people enter", which would otherwise head the sequences
  // compared below.
  events_.seen.clear();

  // Escape without a photo does nothing; with one it goes back.
  shell_->TypedKey(Shell::kEscape);
  // The flag stays set for the rest of the test, so the empty results further down come from the
  // text focus or the dialog and not from a missing photo.
  people_->photo_shown = true;
  shell_->TypedKey(Shell::kLeft);
  shell_->TypedKey(Shell::kRight);
  shell_->TypedKey(Shell::kEscape);
  EXPECT_EQ(PeopleCalls(), (std::vector<std::string>{"people step -1", "people step 1", "people back"}));

  // A text entry keeps its arrows.
  events_.seen.clear();
  text_focused_ = true;
  shell_->TypedKey(Shell::kLeft);
  shell_->TypedKey(Shell::kEscape);
  EXPECT_TRUE(PeopleCalls().empty());
  text_focused_ = false;

  // With a dialog open only Escape counts, and it goes to the dialogs.
  auto dialog = ui::NewInformation("Some dialog", "text", &h_.Canvas());
  dialog->Show();
  h_.Frames(1);
  // The keys are handed to the shell directly, past the overlays that would normally take Escape
  // first. Even then the shell must not pass them to the photo: the arrows vanish and Escape
  // becomes EscapeDialogs instead of Back.
  shell_->TypedKey(Shell::kLeft);
  shell_->TypedKey(Shell::kRight);
  shell_->TypedKey(Shell::kEscape);
  EXPECT_EQ(PeopleCalls(), (std::vector<std::string>{"people escape dialogs"}));
  // The arrow keys themselves reach the shell through its frame.
  events_.seen.clear();
  dialog->Hide();
  // Tap sends the key through a frame, which covers the shell's own key reading and not just
  // TypedKey. The same tap with the dialog shown again must give nothing.
  h_.Tap(ImGui::GetKeyIndex(ImGuiKey_RightArrow));
  EXPECT_EQ(PeopleCalls(), (std::vector<std::string>{"people step 1"}));
  events_.seen.clear();
  dialog->Show();
  h_.Frames(1);
  h_.Tap(ImGui::GetKeyIndex(ImGuiKey_RightArrow));
  EXPECT_TRUE(PeopleCalls().empty());
}

TEST_F(ShellOverContainer, EscapeWithADialogOpenClosesOnlyThatDialog) {
  MakeShell();
  shell_->Show(Section::kPeople);
  people_->photo_shown = true;
  auto dialog = ui::NewInformation("Some dialog", "text", &h_.Canvas());
  dialog->Show();
  h_.Frames(1);
  events_.seen.clear();
  PressEscape();
  EXPECT_FALSE(dialog->Visible());
  // The page hears nothing at all, not even EscapeDialogs: the overlay took the key, so the shell
  // was not called. The second press finds no overlay and reaches Back.
  EXPECT_TRUE(PeopleCalls().empty());
  PressEscape();
  EXPECT_EQ(PeopleCalls(), (std::vector<std::string>{"people back"}));
}

TEST_F(ShellOverContainer, StartPreparedStartsTheUpdateCheckerAndNotifiesTheSummary) {
  MakeShell();
  // An empty summary starts the work without a notification; the call with a text further down
  // adds exactly one.
  shell_->StartPrepared("");
  EXPECT_TRUE(shell_->Toolbar().Notifications.Items().empty());
  RunTasks();
  EXPECT_EQ(check_->runs, 1);
  // Later rescans start nothing new.
  shell_->Albums().OnRescanned();
  RunTasks();
  EXPECT_EQ(check_->runs, 1);

  shell_->StartPrepared("2 albums scanned");
  ASSERT_EQ(shell_->Toolbar().Notifications.Items().size(), 1u);
  EXPECT_EQ(shell_->Toolbar().Notifications.Items()[0].Text, "2 albums scanned");
  // The pages report through the toolbar.
  shell_->Albums().Notify("Album added");
  shell_->Albums().SetStatus("Scanning…", true);
  people_->callbacks.Notify("Person deleted");
  EXPECT_TRUE(shell_->Toolbar().PillVisible());
  // The summary and the two Notify calls make three. The status goes to the pill and does not
  // count as a notification.
  EXPECT_EQ(shell_->Toolbar().Notifications.Items().size(), 3u);
  // The settings entries are the update checker's.
  const std::vector<features::check_updates::UpdateMenuItem> items = shell_->SettingsItems();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0].Text, "Check for updates");
  EXPECT_TRUE(items[0].IsSwitch);
}

TEST_F(ShellOverContainer, TheAccountButtonOpensTheProfileWithTheAccountsEntries) {
  auto button_centre = [this] {
    const widgets::AccountButton& b = shell_->Toolbar().Account;
    return ImVec2((b.DrawnMin().x + b.DrawnMax().x) / 2, (b.DrawnMin().y + b.DrawnMax().y) / 2);
  };
  // The panel's buttons, in order, the header's sign-out button included.
  auto labels = [this] {
    // Buttons can stand on a card or as children of another piece, as the header's sign-out does,
    // so both levels are collected in the order shown.
    std::vector<std::string> out;
    for (const widgets::account_panel::Card& card : shell_->AccountPanel().Shown().Cards) {
      for (const widgets::account_panel::Piece& p : card.Pieces) {
        if (p.Kind == widgets::account_panel::PieceKind::kButton) out.push_back(p.Text);
        for (const widgets::account_panel::Piece& c : p.Children) out.push_back(c.Text);
      }
    }
    return out;
  };
  auto first_card = [this] {
    std::vector<std::string> out;
    for (const widgets::account_panel::Piece& p : shell_->AccountPanel().Shown().Cards.at(0).Pieces) {
      if (p.Kind == widgets::account_panel::PieceKind::kHeader ||
          p.Kind == widgets::account_panel::PieceKind::kParagraph) {
        out.push_back(p.Text);
      }
    }
    return out;
  };

  // A build without sign-in.
  deps_.SignIn = nullptr;
  deps_.AccountRead = nullptr;
  MakeShell();
  shell_->StartPrepared("");
  RunTasks();
  h_.Frames(2);
  EXPECT_EQ(shell_->Toolbar().Account.Caption(), "Account");
  h_.Click(button_centre());
  ASSERT_TRUE(shell_->AccountPanel().Visible());
  EXPECT_EQ(first_card(),
            (std::vector<std::string>{
                "You are not signed in",
                "Albums, people and photos are available without an account.\nSign-in is unavailable in this build."}));
  ASSERT_EQ(labels(), std::vector<std::string>{"Sign in"});
  h_.Frames(2);
  const widgets::account_panel::Piece& sign_in = shell_->AccountPanel().Shown().Cards.at(0).Pieces.back();
  EXPECT_TRUE(sign_in.Disabled);
  const ui::TargetRect item = sign_in.Drawn;
  h_.Click(ImVec2((item.min.x + item.max.x) / 2, (item.min.y + item.max.y) / 2));
  EXPECT_TRUE(shell_->AccountPanel().Visible()) << "the disabled entry does nothing";
  PressEscape();
  EXPECT_FALSE(shell_->AccountPanel().Visible());

  // A signed-in account whose keys are locked here: read at start-up, the
  // caption and the pop-up follow it.
  shell_.reset();
  auto read = std::make_shared<testing::ScriptedAccountRead>();
  read->Answer({testing::SignedInAccountInfo(7, "ann.lee", false), Error()});
  deps_.AccountRead = read;
  deps_.SignIn = std::make_shared<testing::SignInAvailability>(true);
  deps_.AccountUnlock = nullptr;
  MakeShell();
  // The caption stays neutral until the account read has come back through the queue and the UI
  // loop, even though the answer is already scripted.
  EXPECT_EQ(shell_->Toolbar().Account.Caption(), "Account");
  shell_->StartPrepared("");
  RunTasks();
  EXPECT_EQ(read->runs, 1);
  h_.Frames(2);
  EXPECT_EQ(shell_->Toolbar().Account.Caption(), "@ann.lee");
  h_.Click(button_centre());
  ASSERT_TRUE(shell_->AccountPanel().Visible());
  EXPECT_EQ(first_card(), (std::vector<std::string>{"@ann.lee", "The account is locked on this computer."}));
  EXPECT_EQ(labels(), (std::vector<std::string>{"Sign out", "Edit signature"}))
      << "no unlock service in this record; the container's sign-out in the header, then the signature";

  // A dialog's result opens the pop-up and notifies.
  PressEscape();
  ASSERT_FALSE(shell_->AccountPanel().Visible());
  shell_->Account().Changed("Account unlocked");
  EXPECT_TRUE(shell_->AccountPanel().Visible());
  ASSERT_FALSE(shell_->Toolbar().Notifications.Items().empty());
  EXPECT_EQ(shell_->Toolbar().Notifications.Items()[0].Text, "Account unlocked");
}

// The account is read at start-up; once the service has gone, opening the
// panel reads it again and the profile no longer says the session is active.
TEST_F(ShellOverContainer, OpeningTheAccountPanelReadsTheAccountAgain) {
  auto read = std::make_shared<testing::ScriptedAccountRead>();
  read->Answer({testing::SignedInAccountInfo(7, "ann.lee", true), Error()});
  deps_.AccountRead = read;
  deps_.SignIn = std::make_shared<testing::SignInAvailability>(true);
  MakeShell();
  shell_->StartPrepared("");
  RunTasks();
  ASSERT_EQ(read->runs, 1);
  // Builds the profile from the presenter's current view at each call, so the same lambda shows
  // the state before and after the second read.
  auto status = [this] { return entities::account::Profile(true, shell_->Account().Presenter().View()).Status; };
  EXPECT_EQ(status(), "The library is open. Your network session is active.");

  // Still signed in and kept, but the answer carries a transport error. The profile then has to
  // say that the session is saved and the check failed, not that the user is signed out.
  models::AccountInfo offline;
  offline.Status.SignedIn = true;
  offline.Status.Kept = true;
  read->Answer({offline, errors::Make(adapters::HttpTransportError{"GET http://127.0.0.1:9/auth/v2/account",
                                                                   "Couldn't connect"})});
  tasks_.clear();  // the client-policy timer the first read started: it would wait a day
  shell_->OpenAccount();
  ASSERT_TRUE(shell_->AccountPanel().Visible());
  ASSERT_EQ(tasks_.size(), 1u) << "the read";
  // The one queued read is taken out and run by hand. RunTasks would go on with whatever gets
  // queued next, and a policy timer among it would block this thread.
  std::function<void()> read_again = std::move(tasks_.front());
  tasks_.clear();
  read_again();
  h_.Loop().Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(read->runs, 2);
  EXPECT_EQ(status(), "Session saved. The account could not be checked.");
  h_.Frames(2);
}

TEST_F(ShellOverContainer, TheNetworkNoticeStandsBetweenTheToolbarAndThePagesWhileItHasSomethingToSay) {
  auto state = std::make_shared<ShellScriptedClientState>();
  // The block is in force from the beginning, so the notice staying hidden below shows that it
  // waits for StartPrepared and not for a change of state.
  state->required = true;
  features::network_notice::NetworkNoticeHost notice_host;
  notice_host.post_to_ui = [](std::function<void()> step) { (void)ui::RunOnUiThread(std::move(step)); };
  deps_.NetworkNotice = std::make_shared<features::network_notice::NetworkNotice>(
      std::make_shared<features::network_notice::NetworkNoticePresenter>(state), deps_.Log, std::move(notice_host));
  MakeShell();
  h_.Frames(2);
  EXPECT_FALSE(shell_->Notice()->Visible()) << "not before the shell is shown";
  EXPECT_FLOAT_EQ(shell_->PagesMin().y, Shell::kHeaderHeight);

  shell_->StartPrepared("");
  RunTasks();
  h_.Frames(2);
  ASSERT_TRUE(shell_->Notice()->Visible());
  EXPECT_EQ(shell_->Notice()->Shown(),
            "Online features need a newer version of Hollvane. Albums, faces and names keep working");
  EXPECT_GT(shell_->PagesMin().y, Shell::kHeaderHeight + 20) << "the pages move below the banner";

  // A later policy lifts the block: the banner goes and the pages move up.
  state->required = false;
  // The change reaches the banner in steps: the listener starts a read, RunTasks carries it out
  // and posts the result, and the frames lay the pages out again.
  state->Changed();
  RunTasks();
  h_.Frames(2);
  EXPECT_FALSE(shell_->Notice()->Visible());
  EXPECT_FLOAT_EQ(shell_->PagesMin().y, Shell::kHeaderHeight);

  // Stopped with the shell: a change no longer reads anything.
  shell_->Stop();
  // The listener is still registered and the state again calls for the banner, so a notice that
  // had not been stopped would show it here.
  state->required = true;
  state->Changed();
  RunTasks();
  EXPECT_FALSE(deps_.NetworkNotice->Visible());
}

TEST_F(ShellOverContainer, TheSettingsTabHoldsTheUpdateEntriesAndTheDiagnosticsSetting) {
  MakeShell();
  shell_->StartPrepared("");
  RunTasks();
  shell_->ShowAccount();
  h_.Frames(2);
  shell_->AccountPanel().Select(widgets::account_panel::Tab::kSettings);
  h_.Frames(2);
  std::vector<std::string> kinds;
  // Turns the first card into one text per piece, in order: rows get the prefix "row: ", the
  // embedded content becomes "diagnostics", and the rest give their own text. The empty entry in
  // the expected list is a piece without text.
  for (const widgets::account_panel::Piece& p : shell_->AccountPanel().Shown().Cards.at(0).Pieces) {
    if (p.Kind == widgets::account_panel::PieceKind::kActionRow) {
      kinds.push_back("row: " + p.Row->Title);
    } else {
      kinds.push_back(p.Kind == widgets::account_panel::PieceKind::kContent ? "diagnostics" : p.Text);
    }
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"Check for updates", "diagnostics", "Download page", "What's new", "",
                                             "row: Cloud Backup"}));

  ASSERT_NE(shell_->DiagnosticsWidget(), nullptr);
  // Switching on asks first: the toggle opens the confirmation and Checked stays false until it is
  // accepted, so cancelling leaves nothing to undo.
  shell_->DiagnosticsWidget()->Toggle(true);
  h_.Frames(2);
  ASSERT_TRUE(shell_->DiagnosticsWidget()->Confirmation().Visible());
  PressEscape();
  EXPECT_FALSE(shell_->DiagnosticsWidget()->Confirmation().Visible());
  EXPECT_FALSE(shell_->Diagnostics()->View().ConfirmShown);
  EXPECT_FALSE(shell_->Diagnostics()->View().Checked) << "cancelled: nothing is sent";
  EXPECT_TRUE(shell_->AccountPanel().Visible()) << "Escape closed only the dialog";
}

TEST_F(ShellOverContainer, SigningOutOnThisComputerReturnsToTheStartScreen) {
  auto read = std::make_shared<testing::ScriptedAccountRead>();
  read->Answer({testing::SignedInAccountInfo(7, "ann.lee", true), Error()});
  auto signer = std::make_shared<testing::ScriptedSignOut>();
  deps_.AccountRead = read;
  deps_.SignIn = std::make_shared<testing::SignInAvailability>(true);
  deps_.SignOut = signer;
  // The policy schedule's timer would sleep on this thread, which runs the
  // background work here.
  deps_.StartPolicy = nullptr;
  MakeShell();
  int locks = 0;
  // Counts the calls that send the program back to the start screen; one confirmed sign-out must
  // give exactly one.
  shell_->OnLock = [&locks] { ++locks; };
  shell_->StartPrepared("");
  RunTasks();
  ASSERT_NO_FATAL_FAILURE(ConfirmSignOutHere());
  EXPECT_EQ(signer->runs, 1);
  EXPECT_EQ(locks, 1);
  ASSERT_FALSE(shell_->Toolbar().Notifications.Items().empty());
  EXPECT_EQ(shell_->Toolbar().Notifications.Items()[0].Text, "Signed out");
  EXPECT_TRUE(shell_->AccountPanel().Visible()) << "the profile shows the new state";
  h_.Frames(1);
  EXPECT_EQ(shell_->Toolbar().Account.Caption(), "Account");
}

TEST_F(ShellOverContainer, StopsEveryPartInOrderWhileTheDatabaseIsOpen) {
  MakeShell();
  // The hook writes to the database while the shell is in the middle of stopping. A successful
  // write proves that the database is still usable when the People page ends, and the second entry
  // shows that the albums have ended by then.
  people_->OnStop = [this] {
    const Error write = deps_.State->Set(Context::Background(), "shell_stop_probe", "1");
    events_.seen.push_back(std::string("database ") + (write ? "failing" : "open"));
    events_.seen.push_back(std::string("albums ") + (shell_->Albums().Stopped() ? "stopped" : "running"));
  };
  shell_->StartPrepared("");
  RunTasks();
  // Without a run no context would exist to cancel, and the first entry of the expected order
  // would be missing.
  ASSERT_EQ(check_->runs, 1);
  ASSERT_NE(shell_->Diagnostics(), nullptr);
  // Leaves a confirmation open on purpose, to check below that stopping the shell closes it.
  shell_->Diagnostics()->Toggle(true);
  ASSERT_TRUE(shell_->Diagnostics()->View().ConfirmShown);
  events_.seen.clear();

  shell_->Stop();
  // The expected order is albums, then the update check, then People: the cancel already finds the
  // albums stopped, and so does the hook in the page's Stop.
  EXPECT_EQ(events_.seen, (std::vector<std::string>{"update check cancelled, albums stopped", "people stop",
                                                    "database open", "albums stopped"}));
  EXPECT_FALSE(shell_->Diagnostics()->View().ConfirmShown);
  EXPECT_TRUE(shell_->Stopped());
  // Stopped for good: nothing reaches the parts any more.
  events_.seen.clear();
  // A second Stop must do nothing, and showing a section or typing a key afterwards must not wake
  // the page.
  shell_->Stop();
  shell_->Show(Section::kPeople);
  shell_->TypedKey(Shell::kEscape);
  EXPECT_TRUE(events_.seen.empty());
}

TEST_F(ShellOverContainer, TheBackupSubPageShowsTheSectionAndAManualBackupReportsItsFailure) {
  MakeShell();
  shell_->StartPrepared("");
  RunTasks();
  ASSERT_NE(shell_->Backup(), nullptr);
  shell_->ShowAccount();
  h_.Frames(2);
  shell_->AccountPanel().Select(widgets::account_panel::Tab::kSettings);
  h_.Frames(2);
  shell_->AccountPanel().ShowBackup(true);
  h_.Frames(2);
  const auto& pieces = shell_->AccountPanel().Shown().Cards.at(0).Pieces;
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.back().Kind, widgets::account_panel::PieceKind::kContent);
  const features::cloud_backup::BackupSectionLook look = shell_->Backup()->Look();
  EXPECT_EQ(look.Connected, 0);
  EXPECT_FALSE(look.Manual->RunEnabled) << "no provider connected";

  // The library here is not protected by an account: the run cannot read
  // its keys, and the notification says what to do.
  shell_->Backup()->OnRunBackup();
  RunTasks();
  ASSERT_FALSE(shell_->Toolbar().Notifications.Items().empty());
  EXPECT_EQ(shell_->Toolbar().Notifications.Items().back().Text,
            "Sign in to Hollvane and open the protected library to use encrypted backups.");

  shell_->Stop();
  EXPECT_FALSE(shell_->Backup()->Modal().Visible());
}

// The backup operation lock, counting the runs that reach it: every backup
// run holds it first, and nothing else the page does takes it.
class ShellCountingBackupRuns final : public adapters::IAsyncAdapter {
 public:
  explicit ShellCountingBackupRuns(std::shared_ptr<adapters::IAsyncAdapter> real) : real_(std::move(real)) {}
  Result<adapters::UnlockFunc> Lock(const Context& ctx) override {
    // Counted before the real lock is asked, so a run that is refused the lock counts as well.
    ++runs;
    return real_->Lock(ctx);
  }
  std::atomic<int> runs{0};

 private:
  const std::shared_ptr<adapters::IAsyncAdapter> real_;
};

// The shell's automatic backup: a signed-in account, Google Drive connected
// through a stored token (the real Drive adapter over the fake server on
// 127.0.0.1), the schedule's timers fired by hand, and the runs counted where
// they take the backup operation. The library here has no account
// protection, so a run that starts fails reading its keys.
class ShellAutoBackup : public ShellOverContainer {
 protected:
  void SetUp() override {
    // The base fills deps_ from the container first; the replacements below would be overwritten
    // if they came before it.
    ShellOverContainer::SetUp();
    read_->Answer({testing::SignedInAccountInfo(7, "ann.lee", true), Error()});
    deps_.AccountRead = read_;
    deps_.SignIn = std::make_shared<testing::SignInAvailability>(true);
    deps_.SignOut = signer_;
    deps_.StartPolicy = nullptr;  // its timer would sleep on this thread
    drive_oauth_->email = "family@gmail.test";
    deps_.BackupGoogleOAuth = drive_oauth_;
    deps_.BackupStorage = adapters::NewGoogleDriveStorageAdapter(
        drive_oauth_, adapters::HTTPAdapter(adapters::NewCurlHttpClient(adapters::http_settings::Storage())),
        drive_server_.URL());
    // Both storages and the connection refer to the same fake Drive, and Dropbox is taken out
    // below, so Drive alone decides whether a provider is connected.
    deps_.BackupMultiStorage = adapters::NewMultiBackupStorageAdapter({deps_.BackupStorage});
    deps_.BackupDropboxOAuth = nullptr;
    deps_.BackupDropboxStorage = nullptr;
    // Wraps the container's own lock when there is one and a new one otherwise, so real_ is not
    // null when a run asks for the lock.
    runs_ = std::make_shared<ShellCountingBackupRuns>(
        deps_.BackupOperation ? deps_.BackupOperation : std::make_shared<adapters::AsyncAdapter>());
    deps_.BackupOperation = runs_;
    UseFreshTimers();
  }
  // The Drive client's idle connection goes before the fake server, which
  // would otherwise wait for it.
  void TearDown() override {
    ShellOverContainer::TearDown();
    // deps_ belongs to the base, and base members are destroyed after those of this class. Left
    // filled, it would keep the Drive client alive past drive_server_.
    deps_ = Deps{};
  }
  void UseFreshTimers() {
    // Indexes begin again at zero with the new timers. Call this before Open, because MakeShell
    // copies backup_timer_, and after dropping any earlier shell, which would still be using the
    // timers replaced here.
    timers_ = std::make_unique<testing::HandFiredTimers>();
    backup_timer_ = [this, inner = timers_->Func()](std::chrono::nanoseconds delay, std::function<void()> fire) {
      events_.seen.push_back("backup timer armed");
      return inner(delay, std::move(fire));
    };
  }
  // The shell as the start-up leaves it: prepared, with the account and
  // the provider read.
  void Open() {
    MakeShell();
    shell_->StartPrepared("");
    Settle();
  }
  // The background reads and what they post to the UI thread, until quiet.
  void Settle() {
    // Each round ends by running posted UI steps, and these can start further background work,
    // such as what follows the account read. Three rounds cover the chains used here; a longer
    // chain would need more.
    for (int i = 0; i < 3; ++i) RunTasks();
  }
  // The indexes follow the order of arming, so the last one is the newest timer and a greater
  // index means armed later.
  std::vector<size_t> Live() {
    std::vector<size_t> out;
    for (size_t i = 0; i < timers_->Armed(); ++i)
      if (timers_->IsLive(i)) out.push_back(i);
    return out;
  }
  std::chrono::nanoseconds Delay(size_t i) { return timers_->Delays().at(i); }
  // The live timer of exactly `delay` (the change run's, which has no
  // jitter); fails the test when there is none or more than one.
  size_t LiveDebounce() {
    std::vector<size_t> found;
    for (size_t i : Live())
      if (Delay(i) == std::chrono::minutes(5)) found.push_back(i);
    EXPECT_EQ(found.size(), 1u);
    // When none is live, the index returned is one past the last timer; the expectation above has
    // already failed the test.
    return found.empty() ? timers_->Armed() : found.front();
  }
  static bool Near(std::chrono::nanoseconds got, std::chrono::nanoseconds want) {
    // A tenth either way, both ends included: for a wanted hour, 54 to 66 minutes pass.
    return got >= want - want / 10 && got <= want + want / 10;
  }
  // Every timer armed so far, live or not, once.
  void FireEvery() {
    // The number is taken before firing, since a fired timer may arm another one; those new ones
    // are not fired here.
    const size_t armed = timers_->Armed();
    for (size_t i = 0; i < armed; ++i) timers_->Fire(i);
  }
  void SignOutHere() {
    ASSERT_NO_FATAL_FAILURE(ConfirmSignOutHere());
    ASSERT_EQ(signer_->runs, 1);
  }

  std::shared_ptr<testing::ScriptedAccountRead> read_ = std::make_shared<testing::ScriptedAccountRead>();
  std::shared_ptr<testing::ScriptedSignOut> signer_ = std::make_shared<testing::ScriptedSignOut>();
  testing::FakeDriveServer drive_server_;
  std::shared_ptr<testing::FakeOAuthConnection> drive_oauth_ =
      std::make_shared<testing::FakeOAuthConnection>("drive-token");
  std::shared_ptr<ShellCountingBackupRuns> runs_;
  std::unique_ptr<testing::HandFiredTimers> timers_;
};

TEST_F(ShellAutoBackup, ThePreparedStartArmsTheFirstRunAndTheChangeRunAndAFiredTimerRunsABackup) {
  Open();
  ASSERT_TRUE(shell_->BackupModel()->HasConnectedProvider());
  ASSERT_TRUE(shell_->Account().Presenter().View().Reachable());
  const std::vector<size_t> live = Live();
  // Two timers are live, in the order they were armed: the periodic run first, then the change
  // run.
  ASSERT_EQ(live.size(), 2u);
  // The account and the provider are read in the background after the
  // start, so eligibility comes after Start: the periodic run is an hour
  // (give or take a tenth) out, and the change run of the start-up scan
  // comes five minutes after they are known.
  EXPECT_TRUE(Near(Delay(live[0]), std::chrono::hours(1))) << Delay(live[0]).count();
  EXPECT_EQ(Delay(live[1]), std::chrono::minutes(5));
  EXPECT_EQ(runs_->runs, 0);

  // The change run fires: an automatic backup starts and fails on the
  // unprotected library; the failure puts the next periodic run an hour out.
  timers_->Fire(live[1]);
  EXPECT_EQ(runs_->runs, 1);
  ASSERT_FALSE(Live().empty());
  EXPECT_TRUE(Near(Delay(Live().back()), std::chrono::hours(1))) << Delay(Live().back()).count();
}

TEST_F(ShellAutoBackup, EveryLibraryChangeRestartsTheChangeRun) {
  Open();
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"a scan changed the album list", [this] { shell_->Albums().Scanner().OnChanged(); }},
      {"a face changed", [this] { shell_->Albums().OnMutated(); }},
      {"a person or a person's photo saved", [this] { people_->callbacks.OnPersonSaved(); }},
      {"a drag-and-drop move starts", [this] { shell_->Albums().OnLibraryChanging(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case takes over the change run that the case before it left, so the list also checks
    // that repeated changes keep exactly one such timer live.
    const size_t before = LiveDebounce();
    events_.seen.clear();
    c.change();
    EXPECT_FALSE(timers_->IsLive(before)) << "the old change run is cancelled";
    const size_t after = LiveDebounce();
    EXPECT_GT(after, before);
  }
  // The move lets the People page go before the change is recorded.
  EXPECT_EQ(events_.seen, (std::vector<std::string>{"people leave", "backup timer armed"}));
  // Rearming is all that happened: no timer was fired, so no change may have started a backup
  // directly.
  EXPECT_EQ(runs_->runs, 0);
}

TEST_F(ShellAutoBackup, EndingTheShellCancelsEveryTimerAndLateOnesRunNothing) {
  const struct {
    const char* name;
    std::function<void()> end;
  } cases[] = {
      {"the shell stops", [this] { shell_->Stop(); }},
      {"signed out on this computer", [this] { SignOutHere(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old shell must go before its timers are replaced, and the new timers must be in place
    // before Open builds the next shell.
    shell_.reset();
    UseFreshTimers();
    Open();
    ASSERT_EQ(Live().size(), 2u);
    ASSERT_NO_FATAL_FAILURE(c.end());
    EXPECT_TRUE(Live().empty());
    const size_t armed = timers_->Armed();

    // Stopped for good: neither a change reported afterwards nor the account
    // read back as signed in arms anything, and a timer that fires late (its
    // cancel came too late) starts no backup.
    shell_->Albums().OnMutated();
    read_->Answer({testing::SignedInAccountInfo(7, "ann.lee", true), Error()});
    // The account reads as signed in again, which would normally make backups eligible; the count
    // of armed timers must still not move.
    shell_->Account().Read();
    Settle();
    EXPECT_EQ(timers_->Armed(), armed);
    // Fires the cancelled timers too, as when a cancel loses the race against the timer. Neither a
    // backup nor a new timer may follow.
    FireEvery();
    EXPECT_EQ(runs_->runs, 0);
    EXPECT_EQ(timers_->Armed(), armed);
  }
}

TEST_F(ShellAutoBackup, ADropboxTokenPutIntoTheKeyringShowsOnceTheBackupPageOpens) {
  // The real connection over a keyring the test fills.
  auto keyring = std::make_shared<testing::FakeKeyring>();
  adapters::OAuthSettings settings;
  settings.Keyring = keyring;
  // Must give the same key that the test stores the token under below, or the connection would not
  // find it.
  settings.KeyringKeyProvider = [] { return std::string("dropbox_oauth_token:7:ab"); };
  auto oauth = std::make_shared<adapters::OAuthAdapter>(std::move(settings));
  deps_.BackupDropboxOAuth = oauth;
  deps_.BackupDropboxStorage = adapters::NewDropboxStorageAdapter(
      oauth, adapters::HTTPAdapter(adapters::NewCurlHttpClient(adapters::http_settings::Storage())),
      adapters::DropboxEndpoints{"http://127.0.0.1:9", "http://127.0.0.1:9"});
  Open();
  ASSERT_FALSE(shell_->BackupModel()->View().DropboxConnected);

  // Connected outside this run: another computer's keyring item, restored.
  adapters::PersistedToken token;
  token.AccessToken = "dbx-token";
  token.Email = "family@dropbox.test";
  // Written straight into the keyring, past the connection and the shell, so nothing tells the
  // page about it; it has to look again when it opens.
  keyring->Put("dropbox_oauth_token:7:ab", token.MarshalJSON());
  shell_->ShowAccount();
  h_.Frames(2);
  shell_->AccountPanel().Select(widgets::account_panel::Tab::kSettings);
  h_.Frames(2);
  shell_->AccountPanel().ShowBackup(true);
  // Opening the sub-page starts the check of the connections in the background; the view changes
  // once the queue has been drained.
  Settle();
  h_.Frames(2);
  EXPECT_TRUE(shell_->BackupModel()->View().DropboxConnected);
  EXPECT_EQ(shell_->BackupModel()->View().DropboxEmail, "family@dropbox.test");
  // The Drive connection of the fixture and the Dropbox one just found.
  EXPECT_EQ(shell_->Backup()->Look().Connected, 2);
}

TEST_F(ShellAutoBackup, ClosingTheWindowLeavesNoTimerToHoldTheExit) {
  DesktopStartup startup(Options{}, std::make_shared<testing::GuestLibraryAccess>(),
                         [this](const Context&) { return deps_; }, {}, &h_.Canvas());
  // Set before Start, so the shell that the start-up creates already takes the hand-fired timers.
  startup.BackupTimer = backup_timer_;
  // Replaces the fixture's content, which would use shell_ and that stays null in this test. It
  // refers to the local startup, so no frame may be drawn once the test body ends.
  h_.Content = [&startup] { startup.Draw(); };
  startup.Screen().Start();
  // The shell appears after some rounds of background work and frames. The limit of four lets a
  // start-up that gets stuck fail at the assertion instead of looping for ever.
  for (int i = 0; i < 4 && startup.CurrentShell() == nullptr; ++i) {
    Settle();
    h_.Frames(1);
  }
  ASSERT_NE(startup.CurrentShell(), nullptr);
  Settle();
  ASSERT_EQ(Live().size(), 2u);

  startup.WindowClosed();
  // Closing the window stops the shell but keeps it, so its state can still be read; DropShell
  // lets it go at the end.
  EXPECT_TRUE(startup.CurrentShell()->Stopped());
  EXPECT_TRUE(Live().empty());
  FireEvery();
  EXPECT_EQ(runs_->runs, 0);
  startup.Finish();
  startup.DropShell();
}

TEST_F(ShellAutoBackup, NothingIsArmedWhileBackupsAreNotAllowed) {
  // Each case spoils one condition of an otherwise eligible setup. Several keep a signed-in
  // account and differ just in the error beside it, so eligibility must look at the error as well
  // as the account.
  const struct {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"no provider connected", [this] { (void)drive_oauth_->Disconnect(Context::Background()); }},
      {"signed out", [this] { read_->Answer({models::AccountInfo{}, Error()}); }},
      {"session expired", [this] { read_->Answer({testing::SignedInAccountInfo(7, "ann.lee", true),
                                                  consts::ErrSignInRequired}); }},
      {"the local part of the read failed",
       [this] { read_->Answer({testing::SignedInAccountInfo(7, "ann.lee", true), errors::New("disk full")}); }},
      {"account being deleted",
       [this] { read_->Answer({testing::SignedInAccountInfo(7, "ann.lee", true), consts::ErrAccountDeleting}); }},
      {"the account's keys changed elsewhere",
       [this] {
         models::AccountInfo rotated = testing::SignedInAccountInfo(7, "ann.lee", true);
         // The read itself succeeds here; the flag alone has to keep backups off.
         rotated.Status.EpochMismatch = true;
         read_->Answer({rotated, Error()});
       }},
      {"the sign-up waits for its local part", [this] {
         read_->Answer({testing::SignedInAccountInfo(7, "ann.lee", true),
                        errors::Make(consts::AccountCommitPendingError{})});
       }},
      {"this version is blocked", [this] {
         read_->Answer({testing::SignedInAccountInfo(7, "ann.lee", true), consts::ErrNetworkBlockedByVersion});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.reset();
    UseFreshTimers();
    // Puts the eligible state back before each case, since the previous one changed the scripted
    // answer or disconnected the provider; otherwise a case could pass because of an earlier one.
    read_->Answer({testing::SignedInAccountInfo(7, "ann.lee", true), Error()});
    drive_oauth_->token = "drive-token";
    c.arrange();
    Open();
    EXPECT_TRUE(Live().empty());
    shell_->Albums().OnMutated();
    // Stronger than having no live timer: none was armed at all, neither at the start nor after a
    // change in the library, so there is nothing that could fire late.
    EXPECT_EQ(timers_->Armed(), 0u);
  }
}

}  // namespace
}  // namespace hollvane::app
