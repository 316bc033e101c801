// The restore browser drawn headless over the real backup presenter, catalog
// and restore use cases, a real backup at both fake providers and real
// destination folders. Background work is held until the test runs it, and
// what it posts waits in the UI loop until the test lets it through.
#include "services/desktop/features/cloud_backup/restore_browser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "core/data/consts/errors.h"
#include "core/usecases/backup/backup_restore_use_case.h"
#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "services/desktop/features/add_album/folder_chooser.h"
#include "services/desktop/features/cloud_backup/backup_setting.h"
#include "services/desktop/features/cloud_backup/model/backup_restore_rig_for_test.h"
#include "services/desktop/shared/ui/translate.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::cloud_backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The section as far as the browser sees it, recording what it was asked.
class RecordingRestoreHost final : public RestoreBrowserHost {
 public:
  // Both pointers are borrowed from the fixture, which clears the host before the rig below it is
  // torn down.
  RecordingRestoreHost(ui::OverlayStack* window, BackupPresenter* presenter) : window_(window), presenter_(presenter) {}

  ui::OverlayStack* Window() override { return window_; }
  // The old modal is hidden and parked in `retired` rather than destroyed, because the call may
  // come from a button handler that the old modal still owns. Parking it destroys the modal parked
  // before it, so at most one past modal stays alive.
  ui::Modal* ReplaceModal(std::unique_ptr<ui::Modal> next) override {
    if (modal) modal->Hide();
    retired = std::move(modal);
    modal = std::move(next);
    return modal.get();
  }
  // While a restore runs, a dismissal is just a request to cancel: the modal stays up and the
  // attempt number does not move. Otherwise the load is cancelled and the attempt raised, so that
  // work begun under the earlier number can be told apart as stale.
  void DismissModal() override {
    if (browser && restoring) {
      browser->CancelRestore();
      return;
    }
    if (browser) browser->CancelLoad();
    ++attempt;
    if (modal) modal->Hide();
    retired = std::move(modal);
  }
  void EmitToast(ui::ToastLevel level, const std::string& text) override { toasts.push_back({level, text}); }
  // Decryption and corruption share one text, and an error that matches none of the checks gets
  // the general failure text, so the answer is never left without a reason.
  std::string ExplainFailure(const Error& err) const override {
    if (errors::Is(err, consts::ErrBackupUnsafeDestination)) return ui::Tr("restore_browser_destination_error_detail");
    if (errors::Is(err, consts::ErrBackupDecryption) || errors::Is(err, consts::ErrBackupCorrupted))
      return ui::Tr("backup_copy_unreadable");
    return ui::Tr("backup_operation_failed");
  }
  void OnChanged() override { ++changes; }
  // Counts the calls as well as keeping the stats, so a test can tell a partly successful restore
  // (1) from one that saved nothing (0).
  void OnRestored(const models::BackupRestoreStats& stats) override {
    ++restored;
    restored_stats = stats;
  }
  // Returns the number after raising it, so the caller holds the current attempt: the first raise
  // on a fresh host gives 1.
  uint64_t RaiseRestoreAttempt() override { return ++attempt; }
  uint64_t RestoreAttempt() const override { return attempt; }
  bool Restoring() const override { return restoring; }
  void SetRestoring(bool r) override { restoring = r; }
  std::string DefaultRestoreFolder() const override { return default_folder; }
  void KeepRestoreFolder(const std::string& folder) override { kept_folder = folder; }
  // Opens no dialog. The answer callback is kept, and the test plays the user by calling `choose`
  // itself, at a moment of its choosing and more than once if it likes.
  void ChooseFolder(const std::string& start, RestoreFolderChosen done) override {
    choose_start = start;
    choose = std::move(done);
  }
  void StartGoogleDriveConnect() override { ++connects; }

  struct Toast {
    ui::ToastLevel level;
    std::string text;
  };
  std::shared_ptr<RestoreBrowser> browser;
  // `retired` is the modal last replaced or dismissed, kept so that a test can check it was
  // hidden.
  std::unique_ptr<ui::Modal> modal, retired;
  uint64_t attempt = 0;
  bool restoring = false;
  std::string default_folder;
  std::string kept_folder;     // the folder the browser asked to offer again
  // Takes one of three answers: a folder, an empty optional when the user cancelled, or an error
  // when the dialog failed.
  RestoreFolderChosen choose;  // the open folder dialog's answer
  std::string choose_start;    // where that dialog opened
  models::BackupRestoreStats restored_stats;
  std::vector<Toast> toasts;
  int changes = 0, restored = 0, connects = 0;

 private:
  ui::OverlayStack* const window_;
  BackupPresenter* const presenter_;
};

// Drives the browser in steps. Open shows it with its load still held, Settle lets the held work
// finish and draws the outcome, and Tap presses a button of the modal then on show. Between Tap
// and Settle a test sees the state in which the work has been asked for but has not run.
class RestoreBrowserTest : public restoretest::PresenterRestoreRig {
 protected:
  // The tests compare whole sentences and button labels, so the language has to be fixed before
  // any of them runs.
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  void SetUp() override {
    PresenterRestoreRig::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone; without this check the
    // host would be built on a rig that is only half there.
    if (HasFatalFailure()) return;
    host_ = std::make_unique<RecordingRestoreHost>(&h_.Canvas(), presenter_.get());
    host_->default_folder = dest_.string();
    // The library has lost every photo of the backup: the browser proposes them all.
    SetMissing("1");
  }
  // The condition is pasted into the SQL as it stands, so pass literals written in the test. "1"
  // is true for each row and marks the whole library as lost.
  void SetMissing(const std::string& where) {
    const Error err = app_.db->Execute(
        ctx(), "UPDATE photos SET missing_since = '2024-01-01T00:00:00Z' WHERE " + where, {});
    ASSERT_FALSE(err) << err.Message();
  }
  // The browser was given a raw pointer to the host, so it goes first, then the host, then the rig
  // with the presenter. The host is null when SetUp stopped early.
  void TearDown() override {
    if (host_) host_->browser.reset();
    host_.reset();
    PresenterRestoreRig::TearDown();
  }

  // Can be called again within a test: the new browser then takes the place of the earlier one in
  // the host. The load is left held, so the state reads "loading" until Settle.
  void Open() {
    host_->browser = ShowRestoreBrowser(host_.get(), presenter_);
    ASSERT_NE(host_->browser, nullptr);
    h_.Frames(2);
  }
  // Runs the held background work, then what it posted, then draws.
  void Settle() {
    // The work has to run before the loop moves, since it is the work that posts. Advancing by 0ms
    // delivers what is due without moving the clock, and work started by a delivered callback
    // waits for the next Settle.
    tasks_.RunAll();
    h_.Loop().Advance(0ms);
    h_.Frames(2);
  }
  RestoreBrowser& B() { return *host_->browser; }
  // Lists the labels in button order and marks disabled ones, as in "Restore files (0) (off)". The
  // list is empty without a modal, but a hidden modal still gives its buttons, so visibility is
  // checked with Shown.
  std::vector<std::string> Actions() const {
    std::vector<std::string> out;
    if (!host_->modal) return out;
    for (const ui::ModalButton& b : host_->modal->Buttons()) out.push_back(b->text + (b->disabled ? " (off)" : ""));
    return out;
  }
  // A hidden modal, a disabled button and an unknown label each fail the test, so a tap cannot
  // quietly do nothing.
  void Tap(const std::string& text) {
    ASSERT_TRUE(host_->modal && host_->modal->Visible()) << text;
    for (const ui::ModalButton& b : host_->modal->Buttons()) {
      if (b->text != text) continue;
      ASSERT_FALSE(b->disabled) << text;
      b->on_tapped();
      h_.Frames(2);
      // Stops at the first match, and must: the tap may have replaced the modal whose buttons this
      // loop is walking.
      return;
    }
    ADD_FAILURE() << "no action " << text;
  }
  bool Shown() const { return host_->modal && host_->modal->Visible(); }
  std::vector<std::string> ShownRelPaths() {
    std::vector<std::string> out;
    // Visible() holds indices into the catalog's files, so a row number has to go through it
    // before it names a file.
    for (size_t i : B().Model().Visible()) out.push_back(B().Model().Catalog().Files[i].RelPath);
    return out;
  }
  std::vector<std::string> ToastTexts() const {
    std::vector<std::string> out;
    for (const auto& t : host_->toasts) out.push_back(t.text);
    return out;
  }

  // Declared ahead of the host, so the canvas the host points to is destroyed after it.
  testing::KitHarness h_{ImVec2(1200, 800)};
  testing::HeldBackgroundTasks tasks_;
  std::unique_ptr<RecordingRestoreHost> host_;
};

// Follows one restore through loading, ready, progress and complete, checking at each stage the
// text, the buttons and what the host was told.
TEST_F(RestoreBrowserTest, EachStageReplacesTheModalFromLoadingToTheRestoredFiles) {
  Open();
  EXPECT_EQ(B().State(), "loading");
  EXPECT_TRUE(Shown());
  EXPECT_EQ(host_->modal->Title(), "Restore from backups");
  EXPECT_EQ(B().Text(), "Reading backup contents… Photos are not being downloaded yet.");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Try again (off)"}));

  Settle();
  ASSERT_EQ(B().State(), "ready");
  EXPECT_FALSE(host_->retired->Visible());
  EXPECT_EQ(ShownRelPaths(), (std::vector<std::string>{"2024/b.jpg", "2024/x/c.jpg", "a.jpg"}));
  // `rfind(prefix, 0) == 0` asks whether the text starts with the prefix. The size that follows is
  // left open, as it depends on the sample photos.
  EXPECT_EQ(B().SummaryText().rfind("Files selected: 3 · ", 0), 0u) << B().SummaryText();
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Restore files (3)"}));

  Tap("Restore files (3)");
  EXPECT_EQ(B().State(), "progress");
  EXPECT_TRUE(host_->restoring);
  // The restore task is still held here, which is why the count stands at 0 of 3 although the host
  // already reports a restore.
  EXPECT_EQ(B().Text(), "Restoring selected files… 0 of 3 complete. Existing files are not replaced.");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel"}));

  Settle();
  ASSERT_EQ(B().State(), "complete");
  EXPECT_FALSE(host_->restoring);
  EXPECT_EQ(B().Progress(), 1.0);
  // The backup holds no people: none are claimed.
  EXPECT_EQ(B().Text(), "Files restored: 3. Folder: " + dest_.string() + ".");
  EXPECT_EQ(ToastTexts(), (std::vector<std::string>{"Library restored"}));
  EXPECT_EQ(host_->toasts[0].level, ui::ToastLevel::Success);
  EXPECT_EQ(host_->restored, 1);
  for (const char* rel : {"a.jpg", "2024/b.jpg", "2024/x/c.jpg"})
    EXPECT_EQ(usecases::backuptest::RestoreFileBytes(dest_ / "Pictures" / rel), Original(rel)) << rel;
  // The finished restore also updates the catalog in memory: each file is now present and no
  // longer ticked, so the same files are not proposed twice.
  for (const models::BackupRestoreFile& f : B().Model().Catalog().Files) {
    EXPECT_TRUE(f.Present) << f.RelPath;
    EXPECT_FALSE(f.Selected) << f.RelPath;
  }

  Tap("Close");
  EXPECT_FALSE(Shown());
}

// Each row says whether the library still holds the photo; only what it
// has lost is proposed, so the restore brings back what is missing rather
// than a second copy of the rest.
TEST_F(RestoreBrowserTest, EachRowSaysWhetherTheLibraryStillHoldsItsPhotoAndOnlyTheLostAreProposed) {
  // Takes back the loss for one photo of the three, which leaves two to be proposed.
  ASSERT_FALSE(app_.db->Execute(ctx(), "UPDATE photos SET missing_since = NULL WHERE rel_path = '2024/b.jpg'", {}));
  Open();
  Settle();
  ASSERT_EQ(B().State(), "ready");
  std::map<std::string, std::string> status;
  for (size_t i = 0; i < B().Model().Visible().size(); ++i) {
    const std::optional<RestoreFileRow> row = B().Model().Row(i);
    ASSERT_TRUE(row);
    // The size cell has two lines, the size and then the status. Without a line break `find` gives
    // npos, adding 1 wraps to 0, and the whole cell is kept, so the comparison below fails showing
    // what was there.
    status[row->Check] = row->Size.substr(row->Size.find('\n') + 1);
  }
  EXPECT_EQ(status, (std::map<std::string, std::string>{
                        {"b.jpg", "In the library"}, {"c.jpg", "Not in the library"}, {"a.jpg", "Not in the library"}}));
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Restore files (2)"}));
  // SelectShown ticks held photos too, which takes the count from 2 to 3.
  B().SelectShown();
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Restore files (3)"})) << "a held photo may still be chosen";
}

TEST_F(RestoreBrowserTest, FilteringAndSelectingDriveTheSummaryAndTheRestoreButton) {
  Open();
  Settle();
  // The capital X still finds the lower-case folder, so the search ignores case.
  B().SetSearch("2024/X");
  EXPECT_EQ(ShownRelPaths(), (std::vector<std::string>{"2024/x/c.jpg"}));
  // Called while the search hides two of the three files. The count of 0 after the search is
  // lifted shows that clearing reaches hidden files as well.
  B().ClearAll();
  B().SetSearch("");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Restore files (0) (off)"}));

  // A node is named by the album and the folder path inside it, while the files' own paths leave
  // the album out.
  B().ChooseNode("Pictures/2024");
  EXPECT_EQ(ShownRelPaths(), (std::vector<std::string>{"2024/b.jpg", "2024/x/c.jpg"}));
  B().SelectShown();
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Restore files (2)"}));
  // Row 1 of the filtered list is 2024/x/c.jpg, so 2024/b.jpg stays as the one ticked file.
  B().SetChecked(1, false);
  // A search that matches nothing empties the list but not the selection: the summary still counts
  // the one ticked file.
  B().SetSearch("no such photo");
  EXPECT_EQ(B().SummaryText().rfind("No files found. Change your search. Files selected: 1 · ", 0), 0u)
      << B().SummaryText();
  h_.Frames(2);  // the empty list draws

  B().SetSearch("");
  B().ChooseNode(kAllAlbumsNode);
  // All albums are on show again, yet just the ticked file may be written; the two checks on
  // absent files below hold that.
  Tap("Restore files (1)");
  Settle();
  ASSERT_EQ(B().State(), "complete");
  EXPECT_TRUE(fs::exists(dest_ / "Pictures/2024/b.jpg"));
  EXPECT_FALSE(fs::exists(dest_ / "Pictures/a.jpg"));
  EXPECT_FALSE(fs::exists(dest_ / "Pictures/2024/x/c.jpg"));
}

// Works through real mouse clicks on the rectangles of the last drawn frame, so they are asked for
// again after a click changes the list.
TEST_F(RestoreBrowserTest, TheDrawnTreeChoosesAFolderAndTheDrawnChecksTickFiles) {
  Open();
  Settle();
  std::optional<RestoreBrowser::DrawnRect> node = B().NodeRect("Pictures/2024/x");
  ASSERT_TRUE(node);
  h_.Click(node->Centre());
  EXPECT_EQ(B().Model().Folder(), "Pictures/2024/x");
  EXPECT_EQ(ShownRelPaths(), (std::vector<std::string>{"2024/x/c.jpg"}));

  // Draws the narrowed list first, so that row 0 is 2024/x/c.jpg and not the row that stood there
  // before the click.
  h_.Frames(1);
  std::optional<RestoreBrowser::DrawnRect> check = B().CheckRect(0);
  ASSERT_TRUE(check);
  // One row is listed, so there is no second tick box to find.
  EXPECT_FALSE(B().CheckRect(1));
  // The file was proposed and so already ticked; the click takes it off, from 3 to 2.
  h_.Click(check->Centre());
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Restore files (2)"}));

  node = B().NodeRect(kAllAlbumsNode);
  ASSERT_TRUE(node);
  h_.Click(node->Centre());
  EXPECT_EQ(B().Model().Folder(), "");
  EXPECT_EQ(B().Model().Visible().size(), 3u);
  h_.Frames(1);
  // In the full list the same file stands at row 1, and a second click ticks it again, back to 3.
  check = B().CheckRect(1);  // 2024/x/c.jpg
  ASSERT_TRUE(check);
  h_.Click(check->Centre());
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Restore files (3)"}));
}

// A folder deep in an album, with names longer than the tree is wide.
class RestoreBrowserDeepTree : public RestoreBrowserTest {
 protected:
  static constexpr const char* kDeepFolder =
      "Pictures/2019/Summer at the lake/Grandmother's garden";
  // Set in the constructor because gtest calls SetUp after it, and the extra photo has to be known
  // before the rig is set up.
  RestoreBrowserDeepTree() {
    extra_photos_ = {"2019/Summer at the lake/Grandmother's garden/leaf.jpg"};
  }
};

// The tree shows a scroll bar and scrolls sideways until the deepest name
// shows whole.
TEST_F(RestoreBrowserDeepTree, ADeepFolderNameCanBeScrolledIntoView) {
  Open();
  Settle();
  std::optional<RestoreBrowser::DrawnRect> label = B().NodeLabelRect(kDeepFolder);
  ASSERT_TRUE(label);
  const RestoreBrowser::DrawnRect box = B().TreeBox();
  // Guards the fixture: if the name fitted from the start, the scrolling below would prove
  // nothing.
  ASSERT_GT(label->max.x, box.max.x) << "the name fits the tree: the fixture shows nothing";

  EXPECT_TRUE(B().TreeScrollBar()) << "nothing shows that the tree reaches further";
  // Dear ImGui sends the wheel to the window under the mouse, so the pointer has to rest over the
  // tree.
  h_.MoveTo(box.Centre());
  for (int i = 0; i < 60; ++i) {
    // Negative values scroll to the right. ImGui clears the wheel at the end of a frame, so it is
    // set anew for each one.
    ImGui::GetIO().MouseWheelH = -1;
    h_.Frames(1);
  }
  label = B().NodeLabelRect(kDeepFolder);
  ASSERT_TRUE(label);
  EXPECT_LE(label->max.x, box.max.x) << "the end of the name stays out of reach";
  // Together with the check on the right edge this means the whole name is inside the box, not
  // just its end.
  EXPECT_GE(label->min.x, box.min.x);
  // Choosing it still works from where it is scrolled to.
  h_.Click(ImVec2((label->min.x + label->max.x) / 2, label->Centre().y));
  EXPECT_EQ(B().Model().Folder(), kDeepFolder);
  EXPECT_EQ(ShownRelPaths(),
            (std::vector<std::string>{"2019/Summer at the lake/Grandmother's garden/leaf.jpg"}));
}

// Without a destination the restore cannot start, and once one is picked the user's own unticking
// has to survive the new load.
TEST_F(RestoreBrowserTest, WithoutADefaultFolderTheRestoreWaitsForOneAndANewFolderKeepsTheSelection) {
  host_->default_folder = "";
  Open();
  Settle();
  ASSERT_EQ(B().State(), "ready");
  EXPECT_EQ(B().SummaryText().rfind("Choose a destination folder. Files selected: 3", 0), 0u) << B().SummaryText();
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Restore files (3) (off)"}));
  B().SetChecked(0, false);  // 2024/b.jpg
  // Calls past the disabled button: Begin itself has to refuse when there is no destination.
  B().Begin();
  EXPECT_EQ(B().State(), "ready");

  // The same bytes already registered at the new folder's place of a.jpg.
  Result<models::BackupRestoreCatalog> there = presenter_->PrepareCatalog(ctx(), dest_.string());
  ASSERT_TRUE(there.ok()) << there.error().Message();
  const models::BackupRestoreFile* a = FileAt(*there, "a.jpg");
  ASSERT_NE(a, nullptr);
  // Restores a.jpg through the presenter, behind the browser's back, so that the load for the new
  // folder finds it already there.
  EXPECT_FALSE(presenter_->RestoreFiles(ctx(), {a->ID}, {}).Err);

  B().ChooseTarget();
  ASSERT_TRUE(host_->choose);
  host_->choose(std::optional<std::string>(dest_.string()));
  EXPECT_EQ(B().State(), "loading");
  Settle();
  ASSERT_EQ(B().State(), "ready");
  EXPECT_EQ(B().Target(), dest_.string());
  std::map<std::string, bool> selected;
  for (const models::BackupRestoreFile& f : B().Model().Catalog().Files) selected[f.RelPath] = f.Selected;
  // Three were proposed. 2024/b.jpg stays off because the user unticked it, a.jpg goes off because
  // the new folder already has it, and 2024/x/c.jpg is left as the one file to restore.
  EXPECT_EQ(selected, (std::map<std::string, bool>{{"2024/b.jpg", false}, {"2024/x/c.jpg", true}, {"a.jpg", false}}));
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Restore files (1)"}));
}

// Each case breaks one thing and names the state and the second button it should lead to.
TEST_F(RestoreBrowserTest, LoadsThatCannotListFilesEndInANoticeThatOffersTheWayOn) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string state;
    std::string second;
  };
  // Nothing stored comes last: its snapshots do not come back.
  const Case cases[] = {
      {"no provider connected", [&] { DisconnectProviders(); }, "disconnected", "Connect Google Drive"},
      {"a destination below a file",
       [&] {
         tmp_.Write("taken", "x");
         host_->default_folder = (tmp_.path() / "taken/in").string();
       },
       "destination-error", "Choose folder…"},
      {"a load that could not open any snapshot", [&] { keys_read_->other_account = kAccount + 1; }, "error",
       "Try again"},
      {"only another account's snapshots",
       [&] { ProtectLibraryWith(testing::MakeAccountKeyHierarchy(crypto_, "later account password", kAccount + 1)); },
       "other-account", "Close"},
      {"nothing stored", [&] { DropStoredManifests(); }, "empty", "Close"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The cases share one rig, so what an earlier one changed in the tokens, the key reader and
    // the folder is put back before the next is arranged.
    drive_oauth_->token = "drive-token";
    dropbox_oauth_->token = "dbx-token";
    keys_read_->other_account = 0;
    host_->default_folder = dest_.string();
    tc.arrange();
    Open();
    Settle();
    EXPECT_EQ(B().State(), tc.state);
    // The text key is built from the state, so "disconnected" is looked up as
    // "disconnected.detail".
    EXPECT_EQ(B().Text(), RestoreText(tc.state + ".detail"));
    EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", tc.second}));
    Tap("Cancel");
    EXPECT_FALSE(Shown());
  }
}

TEST_F(RestoreBrowserTest, TheNoticesActionsConnectRetryOrChooseAnotherFolder) {
  DisconnectProviders();
  Open();
  Settle();
  Tap("Connect Google Drive");
  EXPECT_FALSE(Shown());
  EXPECT_EQ(host_->connects, 1);

  // Drive alone gets its token back; one connected provider is enough for the load to reach
  // "ready" further down.
  drive_oauth_->token = "drive-token";
  keys_read_->other_account = kAccount + 1;
  Open();
  Settle();
  ASSERT_EQ(B().State(), "error");
  // Put right before the tap, though the load itself does not run until Settle.
  keys_read_->other_account = 0;
  Tap("Try again");
  EXPECT_EQ(B().State(), "loading");
  Settle();
  EXPECT_EQ(B().State(), "ready");

  tmp_.Write("taken", "x");
  host_->default_folder = (tmp_.path() / "taken/in").string();
  Open();
  Settle();
  ASSERT_EQ(B().State(), "destination-error");
  Tap("Choose folder…");
  ASSERT_TRUE(host_->choose);
  host_->choose(std::optional<std::string>());  // cancelled: nothing changes
  EXPECT_EQ(B().State(), "destination-error");
  // The recording host keeps the callback, so the same open question can be answered a second
  // time, now with a usable folder.
  host_->choose(std::optional<std::string>(dest_.string()));
  Settle();
  EXPECT_EQ(B().State(), "ready");
  EXPECT_EQ(B().Target(), dest_.string());
}

TEST_F(RestoreBrowserTest, TheFolderDialogOpensAtTheTargetAndAFailureIsSaid) {
  Open();
  Settle();
  ASSERT_EQ(B().State(), "ready");
  B().ChooseTarget();
  ASSERT_TRUE(host_->choose);
  EXPECT_EQ(host_->choose_start, dest_.string());
  // An error in place of a folder must leave the browser as it was: one error toast, with state
  // and target unchanged.
  host_->choose(errors::New("the folder dialog broke"));
  EXPECT_EQ(ToastTexts(), (std::vector<std::string>{"The folder could not be opened. Choose another folder."}));
  EXPECT_EQ(host_->toasts[0].level, ui::ToastLevel::Error);
  EXPECT_EQ(B().State(), "ready");
  EXPECT_EQ(B().Target(), dest_.string());
}

TEST_F(RestoreBrowserTest, ALateCatalogIsDroppedAfterADismissalOrANewerLoad) {
  Open();
  // The load is still held when Escape dismisses the browser. Settle then runs it, and the state
  // staying at "loading" shows that its catalog was not taken in.
  h_.Escape();
  EXPECT_FALSE(Shown());
  Settle();
  EXPECT_EQ(B().State(), "loading");
  EXPECT_FALSE(Shown());

  Open();
  // Starts a second load while the first is held, so Settle runs both. The catalog has to be the
  // one for the newer folder.
  B().Load((tmp_.path() / "elsewhere").string(), false);
  Settle();
  ASSERT_EQ(B().State(), "ready");
  EXPECT_EQ(B().Model().Catalog().Destination.Path, (tmp_.path() / "elsewhere").string());
  Tap("Restore files (3)");
  Settle();
  EXPECT_EQ(B().State(), "complete");
  EXPECT_TRUE(fs::exists(tmp_.path() / "elsewhere/Pictures/a.jpg"));
  // Neither the superseded load nor the restore may have created the first destination.
  EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(RestoreBrowserTest, ARestoreTappedWhileABackupRunsFailsAndLeavesEverythingInPlace) {
  Open();
  Settle();
  ASSERT_EQ(B().State(), "ready");

  WaitingBackup backup;
  // From here a backup occupies the presenter, so the restore tapped next is turned down before it
  // writes a file.
  ASSERT_NO_FATAL_FAILURE(StartWaitingBackup(backup));

  Tap("Restore files (3)");
  Settle();
  EXPECT_EQ(B().State(), "failed");
  EXPECT_EQ(B().Text(),
            "Files restored: 0 of 3. Files remaining: 3. Saved files stay in the chosen folder.\n"
            "The backup operation failed. Check the connection and try again.");
  EXPECT_EQ(ToastTexts(),
            (std::vector<std::string>{"The backup operation failed. Check the connection and try again."}));
  EXPECT_EQ(host_->toasts[0].level, ui::ToastLevel::Error);
  EXPECT_EQ(host_->restored, 0);
  EXPECT_FALSE(host_->restoring);
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Close", "Select remaining files"}));
  EXPECT_FALSE(fs::exists(dest_));

  presenter_->CancelBackup();
  // Waits for the cancelled backup to end, with an error, before anything else is tried. The
  // cancel is what ends it, since the release comes afterwards.
  EXPECT_FALSE(backup.run.get().ok());
  backup.release();
  Tap("Select remaining files");
  Settle();
  EXPECT_EQ(B().State(), "ready");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Restore files (3)"}));
}

TEST_F(RestoreBrowserTest, ADamagedObjectIsNamedWhileTheGoodFilesAreRestored) {
  Open();
  Settle();
  ASSERT_EQ(B().State(), "ready");
  // The damage is done after the catalog was read, so the file is still listed and ticked, and the
  // fault shows up during the restore.
  DamageObjectOf(B().Model().Catalog(), "2024/b.jpg");
  const std::vector<std::string> before = B().Model().AlbumPlaces();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].rfind("\u201cPictures\u201d (", 0), 0u) << before[0];
  EXPECT_NE(before[0].find(") becomes a new album: "), std::string::npos) << before[0];

  Tap("Restore files (3)");
  Settle();
  ASSERT_EQ(B().State(), "failed");
  const std::string text = B().Text();
  EXPECT_EQ(text.rfind("Files restored: 2 of 3. Files remaining: 1. Saved files stay in the chosen folder.\n", 0), 0u)
      << text;
  // The lines after the summary name the files that failed; with one failure, the last line is its
  // path, album included.
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), "Pictures/2024/b.jpg") << text;
  EXPECT_EQ(usecases::backuptest::RestoreFileBytes(dest_ / "Pictures/a.jpg"), Original("a.jpg"));
  EXPECT_FALSE(fs::exists(dest_ / "Pictures/2024/b.jpg"));
  // The restore counts as failed, yet the host hears of it, since two files did reach the library.
  EXPECT_EQ(host_->restored, 1);
  ASSERT_EQ(host_->toasts.size(), 1u);
  EXPECT_EQ(host_->toasts[0].level, ui::ToastLevel::Error);

  // Files are left: they can be chosen again, or the user may just close.
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Close", "Select remaining files"}));
  Tap("Select remaining files");
  Settle();
  ASSERT_EQ(B().State(), "ready");
  // The new load finds the two good files present and leaves them unticked, so one of three
  // remains.
  EXPECT_EQ(B().Model().SelectedIDs().size(), 1u);
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Restore files (1)"}));
  // The first go made the album's copy: the second fills that copy, and
  // the browser says so rather than promising a new album.
  const std::vector<std::string> after = B().Model().AlbumPlaces();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0].find(") is filled into the copy restored earlier: "), std::string::npos) << after[0];
  Tap("Restore files (1)");
  Settle();
  // The stored object is still damaged, so a second go fails the same way and the user can still
  // leave through Close.
  ASSERT_EQ(B().State(), "failed");
  Tap("Close");
  EXPECT_FALSE(Shown());
}

using RestoreBrowserOneAtATime = restoretest::OneAtATime<RestoreBrowserTest>;

TEST_F(RestoreBrowserOneAtATime, CancellingARestoreKeepsWhatWasSavedAndOffersTheRest) {
  Open();
  Settle();
  // With files restored one at a time, a count of 1 is reported while the other two are still to
  // come. The cancel thus leaves one saved file and, after the reload, two to select.
  restore_uc_->on_progress = [&](const models::BackupProgress& p) {
    if (p.SuccessfulFiles == 1) h_.Escape();  // the progress modal's Escape cancels, never closes
  };
  Tap("Restore files (3)");
  Settle();
  ASSERT_EQ(B().State(), "cancelled");
  EXPECT_EQ(B().Text(),
            "Restore stopped. Files already saved (1) stay in the chosen folder. You can return to selecting the "
            "remaining files.");
  // A cancelled restore is announced with the general failure text, although the modal itself
  // speaks of a stop.
  EXPECT_EQ(ToastTexts(),
            (std::vector<std::string>{"The backup operation failed. Check the connection and try again."}));
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Close", "Select remaining files"}));
  Tap("Select remaining files");
  Settle();
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Restore files (2)"}));
}

// The user may cancel before the restore's task got to register with the
// presenter; the cancel must not be lost.
TEST_F(RestoreBrowserTest, ACancelBeforeTheRestoreStartedStillStopsIt) {
  Open();
  Settle();
  Tap("Restore files (3)");
  // Proves that the restore is queued and not begun, which is the moment this test is about.
  ASSERT_EQ(tasks_.Held(), 1u);
  Tap("Cancel");
  // Cancelling does not close the progress modal; it waits for the restore task to end and report.
  EXPECT_TRUE(Shown());
  Settle();
  ASSERT_EQ(B().State(), "cancelled");
  EXPECT_EQ(B().Stats().CompletedFiles(), 0);
  // Not even the album's folder is made when the cancel came first.
  EXPECT_FALSE(fs::exists(dest_ / "Pictures"));
  EXPECT_EQ(host_->restored, 0);
}

// The browser as the backup section opens it: its stages take over the
// section's modal and report through the section's own callbacks.
TEST_F(RestoreBrowserTest, TheBackupSectionsRestoreButtonOpensTheBrowserInItsModal) {
  // The real section is the host here, in place of the recording one, so its own modal, flags and
  // callbacks are what is checked.
  BackupSetting section(&h_.Canvas(), presenter_);
  section.DefaultRestoreFolder = [this] { return dest_.string(); };
  std::vector<std::string> toasts;
  int restored = 0;
  section.OnToastLevel = [&](ui::ToastLevel, const std::string& text) { toasts.push_back(text); };
  section.OnRestored = [&](const models::BackupRestoreStats&) { ++restored; };
  // The same as Tap, but on the section's modal. A failed ASSERT leaves just this lambda, not the
  // test.
  auto tap = [&](const std::string& text) {
    for (const ui::ModalButton& b : section.Modal().Buttons()) {
      if (b->text != text) continue;
      ASSERT_FALSE(b->disabled) << text;
      b->on_tapped();
      h_.Frames(2);
      return;
    }
    ADD_FAILURE() << "no action " << text;
  };

  section.ShowRestoreBrowser();
  ASSERT_NE(section.Browser(), nullptr);
  h_.Frames(2);
  EXPECT_EQ(section.Browser()->State(), "loading");
  EXPECT_TRUE(section.Modal().Visible());
  Settle();
  ASSERT_EQ(section.Browser()->State(), "ready");
  EXPECT_EQ(section.Browser()->Target(), dest_.string());

  tap("Restore files (3)");
  EXPECT_TRUE(section.restoring);
  EXPECT_FALSE(section.Look().Manual->RunEnabled) << "no backup while a restore runs";
  Settle();
  ASSERT_EQ(section.Browser()->State(), "complete");
  EXPECT_FALSE(section.restoring);
  EXPECT_EQ(toasts, (std::vector<std::string>{"Library restored"}));
  EXPECT_EQ(restored, 1);
  for (const char* rel : {"a.jpg", "2024/b.jpg", "2024/x/c.jpg"})
    EXPECT_EQ(usecases::backuptest::RestoreFileBytes(dest_ / "Pictures" / rel), Original(rel)) << rel;

  const uint64_t attempt = section.restoreAttempt;
  section.Modal().Escape();
  EXPECT_FALSE(section.Modal().Visible());
  // Dismissing raises the attempt here too, as it does in the recording host.
  EXPECT_GT(section.restoreAttempt, attempt);
}

// A folder the user chose is the destination the next time the browser
// opens, while the program runs; one that did not load is not kept.
TEST_F(RestoreBrowserTest, TheChosenDestinationIsOfferedAgainOnTheNextOpening) {
  BackupSetting section(&h_.Canvas(), presenter_);
  section.DefaultRestoreFolder = [this] { return dest_.string(); };
  std::string answer;
  // Answers at once, inside the call, with whatever `answer` holds then, so it has to be set
  // before ChooseTarget.
  section.ChooseFolder = [&](const std::string&, RestoreFolderChosen done) { done(std::optional<std::string>(answer)); };
  const fs::path chosen = dest_.parent_path() / "chosen";
  // The order matters: the first round stores the good folder, and the second has to find it still
  // stored after the refused one was tried.
  for (const fs::path& folder : {chosen, fs::path(album_dir_)}) {  // the second lies in an album: refused
    section.ShowRestoreBrowser();
    Settle();
    ASSERT_EQ(section.Browser()->State(), "ready");
    answer = folder.string();
    section.Browser()->ChooseTarget();
    Settle();
    section.DismissModal();
    section.ShowRestoreBrowser();
    Settle();
    EXPECT_EQ(section.Browser()->Target(), chosen.string()) << folder;
    section.DismissModal();
  }
}

// The window gives every shell it builds one slot for the choice, so that
// a section built after a lock still offers the folder chosen before it.
TEST_F(RestoreBrowserTest, AChosenDestinationOutlivesTheSectionItWasChosenIn) {
  const auto slot = std::make_shared<std::string>();
  const fs::path chosen = dest_.parent_path() / "chosen";
  {
    // Lives in its own block so that it is destroyed before the next section is built, leaving the
    // shared slot as the one link between them.
    BackupSetting section(&h_.Canvas(), presenter_);
    section.KeptRestoreFolder = slot;
    section.DefaultRestoreFolder = [this] { return dest_.string(); };
    section.ChooseFolder = [&](const std::string&, RestoreFolderChosen done) {
      done(std::optional<std::string>(chosen.string()));
    };
    section.ShowRestoreBrowser();
    Settle();
    ASSERT_EQ(section.Browser()->State(), "ready");
    section.Browser()->ChooseTarget();
    Settle();
    ASSERT_EQ(section.Browser()->State(), "ready");
    section.DismissModal();
  }
  BackupSetting later(&h_.Canvas(), presenter_);
  later.KeptRestoreFolder = slot;
  later.DefaultRestoreFolder = [this] { return dest_.string(); };
  later.ShowRestoreBrowser();
  Settle();
  // The default folder is set on this section as well, so seeing the chosen one shows that the
  // slot takes precedence.
  EXPECT_EQ(later.Browser()->Target(), chosen.string());
  later.DismissModal();
}

// The destination chooser as the shell gives it: the program's own folder
// dialog on the same window, above the browser's modal. The default folder
// does not exist yet; the dialog opens at the folder that would hold it, and
// Escape there closes the dialog alone.
TEST_F(RestoreBrowserTest, TheFolderChooserOpensAtTheNearestFolderAndEscapeClosesOnlyIt) {
  BackupSetting section(&h_.Canvas(), presenter_);
  section.DefaultRestoreFolder = [this] { return dest_.string(); };
  std::shared_ptr<add_album::FolderChooser> chooser;
  section.ChooseFolder = [&](const std::string& start, RestoreFolderChosen done) {
    // The chooser is kept in a variable outside the lambda because it has to live on after this
    // call returns, and it is given the canvas the section draws on so that both share one overlay
    // stack.
    chooser = add_album::NewFolderChooser(std::make_shared<adapters::FsAdapter>(), &h_.Canvas(), start);
    chooser->Open("Choose folder…", 800, 560, std::move(done));
  };
  section.ShowRestoreBrowser();
  Settle();
  ASSERT_EQ(section.Browser()->State(), "ready");
  ASSERT_FALSE(fs::exists(dest_));
  // Unticks one file so the selection differs from the proposed three; finding the same two
  // afterwards shows the browser was left alone.
  section.Browser()->SetChecked(0, false);
  const std::vector<std::string> selected = section.Browser()->Model().SelectedIDs();
  ASSERT_EQ(selected.size(), 2u);

  section.Browser()->ChooseTarget();
  Settle();
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(chooser->Dialog().Visible()) << "the chooser gave up on a destination still to be made";
  ASSERT_TRUE(chooser->Level().has_value());
  // The expected folder goes through the adapter's Normalize first, so that two spellings of one
  // path do not count as different.
  EXPECT_EQ(chooser->Level()->Path, *adapters::FsAdapter().Normalize(dest_.parent_path().string()));

  h_.Escape();
  h_.Frames(2);
  EXPECT_FALSE(chooser->Dialog().Visible());
  EXPECT_TRUE(section.Modal().Visible()) << "Escape closed the browser with the chooser";
  EXPECT_EQ(section.Browser()->State(), "ready");
  EXPECT_EQ(section.Browser()->Model().SelectedIDs(), selected);
  EXPECT_EQ(section.Browser()->Target(), dest_.string());
}

}  // namespace
}  // namespace hollvane::features::cloud_backup
