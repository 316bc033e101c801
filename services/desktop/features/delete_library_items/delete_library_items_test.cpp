/*
 * Drives the delete dialog through its buttons and public methods, with fake use cases behind the
 * real presenter. Background tasks are held until a test calls Finish, so the state between a tap
 * and its result can be checked. A typical run is Show, Finish for the preview, a tap on the
 * confirm button, then Finish for the deletion. The fixture shares the fakes with the presenter,
 * so a test sets the next preview or outcome before the Finish that uses it.
 */
#include "services/desktop/features/delete_library_items/delete_library_items.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <optional>

#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/log/log_handlers.h"
#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/consts/errors.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::delete_library_items {
namespace {

class FakePreview final : public usecases::ILibraryItemDeletePreviewUseCase {
 public:
  Result<usecases::LibraryDeletion> Execute(const Context&, const models::LibraryItem& item) override {
    // Counted before the error check, so failed reads count too: the retry test expects 2 calls,
    // the first of them failed.
    ++calls;
    if (err) return err;
    usecases::LibraryDeletion d;
    d.Target = item;
    // The album takes the item's ID while the title is fixed, so texts built from this preview can
    // be predicted.
    d.Album.ID = item.AlbumID;
    d.Album.Title = "Trips";
    d.PhotoCount = photos;
    return d;
  }
  Error err;
  int photos = 2;
  int calls = 0;
};

class FakeDelete final : public usecases::ILibraryItemDeleteUseCase {
 public:
  usecases::LibraryDeletionOutcome Execute(const Context&, const usecases::LibraryDeletion& preview,
                                           bool from_disk) override {
    // Records what the dialog passed and hands back the preset outcome; nothing touches a disk.
    ++calls;
    last_disk = from_disk;
    last_photos = preview.PhotoCount;
    return outcome;
  }
  // The second value is the one read back as PhotosDeleted. The tests use {false, 1, true} for a
  // run that stopped part-way and {false, 0, false} for one that changed nothing.
  usecases::LibraryDeletionOutcome outcome{{true, 2, true}, Error()};
  int calls = 0;
  bool last_disk = false;
  // Starts at -1 so that "never called" differs from a preview with 0 photos.
  int last_photos = -1;
};

class DeleteDialog : public ::testing::Test {
 protected:
  // The tests compare captions and messages literally, so the English texts must be in place
  // before a dialog is rendered.
  static void SetUpTestSuite() {
    testing::UseEnglishTexts();
  }
  void SetUp() override {
    // Held back until the test lets them run, to see the dialog in between.
    held_.emplace();
    // Joins the message and the formatted attributes into one string, so a test can check the
    // message as a prefix and search the same string for fields.
    auto log = std::make_shared<adapters::LoggerAdapter>(
        std::make_shared<adapters::LogRecordHandler>([this](const Context&, const models::LogRecord& r) {
          logged_.push_back(r.message + " " + adapters::JsonLogHandler::Format(r, r.attrs));
          return Error();
        }));
    dialog_ = NewDeleteLibraryItems(NewDeleteLibraryItemsPresenter(preview_, delete_), &h_.Canvas(), log);
    dialog_->OnChanged = [this](const usecases::LibraryDeletion&, const usecases::LibraryDeletionResult& r) {
      changes_.push_back(r);
    };
  }
  void TearDown() override { held_.reset(); }
  // Runs the held tasks and delivers their results to the UI thread.
  void Finish() {
    // The order matters: the tasks post the results that the loop then delivers. A task started by
    // a delivered result is held in turn and needs another Finish.
    held_->RunAll();
    h_.Loop().Advance(std::chrono::milliseconds(0));
    h_.Frames(2);
  }
  // Button captions in display order, with " (off)" added to disabled ones: a dialog still reading
  // gives {"Cancel", "Delete (off)"}.
  std::vector<std::string> Captions() {
    std::vector<std::string> out;
    for (const auto& b : dialog_->Dialog().Buttons()) out.push_back(b->text + (b->disabled ? " (off)" : ""));
    return out;
  }
  static models::LibraryItem Item(std::string_view kind, std::string rel = "2019") {
    // The 7 is the album ID, which the partial deletion test looks for in the log as "album":7.
    return models::LibraryItem{std::string(kind), 7, models::RelPath(std::move(rel)), 0, 0};
  }

  // Declared before dialog_, so it is destroyed after it: the dialog needs the overlay stack to
  // outlive it.
  testing::KitHarness h_{ImVec2(1200, 800)};
  std::shared_ptr<FakePreview> preview_ = std::make_shared<FakePreview>();
  std::shared_ptr<FakeDelete> delete_ = std::make_shared<FakeDelete>();
  std::shared_ptr<DeleteLibraryItems> dialog_;
  std::vector<usecases::LibraryDeletionResult> changes_;
  std::vector<std::string> logged_;
  std::optional<testing::HeldBackgroundTasks> held_;
};

TEST_F(DeleteDialog, PreviewThenDeleteClosesAndReportsTheChange) {
  dialog_->Show(Item(models::LibraryItemFolder));
  EXPECT_TRUE(dialog_->Reading());
  EXPECT_TRUE(dialog_->Dialog().Visible());
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Cancel", "Delete (off)"}));
  Finish();
  EXPECT_FALSE(dialog_->Reading());
  EXPECT_EQ(dialog_->Dialog().Title(), "Delete folder?");
  // "2019" is the path Item uses by default, and the 2 comes from the fake preview's photos.
  EXPECT_EQ(Describe(dialog_->Snapshot()).Name, "2019 · 2 photos");
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Cancel", "Delete"}));

  dialog_->Confirm()->on_tapped();
  EXPECT_TRUE(dialog_->Busy());
  // While the deletion runs there is no Cancel, only the disabled progress button.
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Deleting… (off)"}));
  dialog_->Escape();
  dialog_->Close();
  EXPECT_TRUE(dialog_->Dialog().Visible()) << "a running deletion cannot be dismissed";
  Finish();
  EXPECT_EQ(delete_->calls, 1);
  EXPECT_FALSE(delete_->last_disk);
  EXPECT_EQ(delete_->last_photos, 2) << "the delete gets the preview, not the bare target";
  EXPECT_TRUE(dialog_->Closed());
  EXPECT_FALSE(dialog_->Dialog().Visible());
  ASSERT_EQ(changes_.size(), 1u);
}

// Closing hides the dialog but does not cancel the read, so a new Show is refused until that read
// has come back.
TEST_F(DeleteDialog, ClosingWhileReadingDropsThePreviewAndRefusesANewShowUntilItReturns) {
  dialog_->Show(Item(models::LibraryItemPhoto, "a.jpg"));
  dialog_->Close();
  EXPECT_FALSE(dialog_->Dialog().Visible());
  dialog_->Show(Item(models::LibraryItemAlbum, ""));
  EXPECT_FALSE(dialog_->Dialog().Visible());
  // Still one held task: the refused Show started no second preview.
  EXPECT_EQ(held_->Held(), 1u);
  Finish();
  EXPECT_FALSE(dialog_->Dialog().Visible()) << "a late preview must not reopen the dialog";
  dialog_->Show(Item(models::LibraryItemAlbum, ""));
  EXPECT_TRUE(dialog_->Dialog().Visible());
}

// The warning and the "will be kept" body exclude each other: ticking swaps one for the other at
// once, without a new preview. Folder and album share a warning because both lose the whole
// directory, while a photo loses one file.
TEST_F(DeleteDialog, DiskWarningFollowsTheCheckboxAndTheKind) {
  struct Case {
    std::string_view kind;
    std::string warning;
  } cases[] = {
      {models::LibraryItemPhoto, "The photo file will also be deleted from disk. This cannot be undone."},
      {models::LibraryItemFolder, "The entire selected folder and all its contents will be deleted, including other "
                                  "file types. This cannot be undone."},
      {models::LibraryItemAlbum, "The entire selected folder and all its contents will be deleted, including other "
                                 "file types. This cannot be undone."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    dialog_->Show(Item(c.kind));
    Finish();
    EXPECT_TRUE(dialog_->Problems().empty());
    EXPECT_NE(dialog_->Body().find("will be kept"), std::string::npos) << dialog_->Body();
    dialog_->SetChecked(true);
    EXPECT_EQ(dialog_->Problems(), (std::vector<std::string>{c.warning}));
    EXPECT_EQ(dialog_->Body(), "") << "ticked, nothing may say the files are kept";
    dialog_->SetChecked(false);
    EXPECT_TRUE(dialog_->Problems().empty());
    EXPECT_NE(dialog_->Body().find("will be kept"), std::string::npos);
    // The same dialog serves the next kind, so it has to be closed before it is shown again.
    dialog_->Close();
  }
}

TEST_F(DeleteDialog, FailedPreviewOffersRetryThatReadsAgain) {
  preview_->err = adapters::PathErr("stat", "/media/x", EIO);
  dialog_->Show(Item(models::LibraryItemFolder));
  Finish();
  EXPECT_EQ(dialog_->Problems(), (std::vector<std::string>{"Could not read this item. Try again."}));
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Cancel", "Retry"}));
  preview_->err = Error();
  // After a failed preview the confirm button reads again instead of deleting, hence 2 preview
  // calls and 0 deletions below.
  dialog_->Confirm()->on_tapped();
  Finish();
  EXPECT_EQ(preview_->calls, 2);
  EXPECT_EQ(delete_->calls, 0);
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Cancel", "Delete"}));
}

TEST_F(DeleteDialog, PartialDiskDeletionReportsTheChangeAndStaysOpenWithTheMappedError) {
  dialog_->Show(Item(models::LibraryItemFolder));
  Finish();
  dialog_->SetChecked(true);
  // The EACCES sits inside a wrapped error, so the access denied text shows that the cause is
  // found through the chain.
  delete_->outcome = {{false, 1, true}, errors::Wrap(adapters::PathErr("unlink", "/a/b", EACCES), "delete")};
  dialog_->Confirm()->on_tapped();
  Finish();
  EXPECT_TRUE(delete_->last_disk);
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_EQ(changes_[0].PhotosDeleted, 1);
  EXPECT_TRUE(dialog_->Dialog().Visible());
  EXPECT_TRUE(dialog_->Checked()) << "the tick survives re-renders";
  // The box is still ticked, so the disk warning comes first and the error is the second problem.
  ASSERT_EQ(dialog_->Problems().size(), 2u);
  EXPECT_EQ(dialog_->Problems()[1].rfind("Some files could not be deleted: access denied.", 0), 0u);
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0].rfind("delete library item ", 0), 0u);
  for (const char* part : {"\"album\":7", "\"kind\":\"folder\"", "permission denied"}) {
    EXPECT_NE(logged_[0].find(part), std::string::npos) << part << " in " << logged_[0];
  }
}

// One tap on a stale dialog runs two tasks in a row, a fresh preview and then the deletion, so
// each needs its own Finish.
TEST_F(DeleteDialog, RetryAfterAPartialDeletionReadsThePreviewAgainFirst) {
  dialog_->Show(Item(models::LibraryItemFolder));
  Finish();
  dialog_->SetChecked(true);
  delete_->outcome = {{false, 1, true}, errors::Wrap(adapters::PathErr("unlink", "/a/b", EACCES), "delete")};
  dialog_->Confirm()->on_tapped();
  Finish();
  ASSERT_EQ(delete_->calls, 1);
  ASSERT_EQ(preview_->calls, 1);

  // What is left now: one photo fewer.
  preview_->photos = 1;
  delete_->outcome = {{true, 1, true}, Error()};
  dialog_->Confirm()->on_tapped();
  Finish();  // the preview
  Finish();  // the deletion it started
  EXPECT_EQ(preview_->calls, 2) << "the retry read the preview again";
  EXPECT_EQ(delete_->calls, 2) << "and then deleted, in one confirmation";
  EXPECT_EQ(delete_->last_photos, 1) << "what was deleted is the fresh preview";
  EXPECT_TRUE(delete_->last_disk) << "the tick carries over";
  EXPECT_FALSE(dialog_->Dialog().Visible());

  // A retry whose fresh preview fails deletes nothing and offers to read again.
  dialog_->Show(Item(models::LibraryItemFolder));
  Finish();
  // Incomplete with no error and no change, which is enough to make the next tap read the preview
  // again.
  delete_->outcome = {{false, 0, false}, Error()};
  dialog_->Confirm()->on_tapped();
  Finish();
  preview_->err = adapters::PathErr("stat", "/media/x", EIO);
  dialog_->Confirm()->on_tapped();
  Finish();
  // Would run a deletion if the failed preview had wrongly started one.
  Finish();
  // Two deletions from the first half plus the incomplete one; the last tap added none.
  EXPECT_EQ(delete_->calls, 3);
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Cancel", "Retry"}));
}

// Success depends on the outcome's result as well as on its error: an empty error with an
// incomplete result keeps the dialog open, shows the general failure text and reports no change.
TEST_F(DeleteDialog, IncompleteRunWithoutErrorIsNotTakenForSuccess) {
  dialog_->Show(Item(models::LibraryItemAlbum, ""));
  Finish();
  delete_->outcome = {{false, 0, false}, Error()};
  dialog_->Confirm()->on_tapped();
  Finish();
  EXPECT_TRUE(changes_.empty());
  EXPECT_TRUE(dialog_->Dialog().Visible());
  ASSERT_EQ(dialog_->Problems().size(), 1u);
  EXPECT_EQ(dialog_->Problems()[0].rfind("Could not delete all files.", 0), 0u);
}

// Dispose, unlike Close, takes effect even during a deletion: the dialog goes away, the late
// result reaches no callback, and a later Show does nothing.
TEST_F(DeleteDialog, ResultsAfterDisposeAreDropped) {
  dialog_->Show(Item(models::LibraryItemFolder));
  Finish();
  dialog_->Confirm()->on_tapped();
  dialog_->Dispose();
  Finish();
  EXPECT_TRUE(changes_.empty());
  EXPECT_FALSE(dialog_->Dialog().Visible());
  dialog_->Show(Item(models::LibraryItemFolder));
  EXPECT_FALSE(dialog_->Dialog().Visible());
}

}  // namespace
}  // namespace hollvane::features::delete_library_items
