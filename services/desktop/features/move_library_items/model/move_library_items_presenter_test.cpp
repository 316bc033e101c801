/*
 * Tests the presenter against real use cases and repositories over a small library in a temporary
 * directory, and tests path joining and error texts on their own. The fixture tests follow a move
 * through its life: the request, the plan, the run, and the journal entry an interrupted run
 * leaves behind. Failures are provoked twice, once by real preparations that must be refused and
 * once by hand-made error chains that pin the order of the checks in MoveError.
 */
#include "services/desktop/features/move_library_items/model/move_library_items_presenter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/consts/errors.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "services/desktop/shared/ui/translate.h"
#include "testing/move_items_fixtures.h"
#include "testing/temp_dir.h"
#include "testing/ui_texts.h"

namespace hollvane::features::move_library_items {
namespace {

using hollvane::testing::LeavePendingMove;
using hollvane::testing::MoveLibrary;

// Each test gets its own fixture object, hence a fresh directory and library, so a move made in
// one test does not show up in another.
class MovePresenter : public ::testing::Test {
 protected:
  // Runs once before the fixture's tests, because the texts are set for the whole process and not
  // per presenter.
  static void SetUpTestSuite() {
    testing::UseEnglishTexts();
  }
  // The three use cases share one set of dependencies, so a plan made by the first can be run by
  // the second and looked up by the third. Without the journal just the presenter loses it; the
  // use cases are built the same way.
  std::shared_ptr<MoveLibraryItemsPresenter> Presenter(bool with_journal = true) {
    auto deps = lib_.Deps();
    auto albums = std::make_shared<repositories::AlbumRepository>(lib_.checked(), lib_.checked(),
                                                                  std::make_shared<adapters::TimeAdapter>());
    return NewMoveLibraryItemsPresenter(std::make_shared<usecases::LibraryItemMovePrepareUseCase>(deps),
                                        std::make_shared<usecases::LibraryItemMoveUseCase>(deps),
                                        std::make_shared<usecases::LibraryItemMoveRecoverUseCase>(deps), albums,
                                        with_journal ? lib_.moves() : nullptr);
  }

  // Must stay above lib_: members are initialised in declaration order and lib_ takes this path.
  // Destruction runs in reverse, so the library goes before its directory.
  hollvane::testing::TempDir tmp_;
  MoveLibrary lib_{tmp_.str(), true};
};

TEST(MoveRequestFinal, AppendsTheItemsNameToTheDestination) {
  struct Case {
    std::string source, destination, want;
  } cases[] = {
      {"trip/day1", "archive", "archive/day1"},
      {"other.jpg", "archive/2020", "archive/2020/other.jpg"},
      {"a/b/c.jpg", "x", "x/c.jpg"},
      {"trip", "", "/trip"},  // the root is refused later, by preparation
  };
  // The trace names the failing case, and EXPECT instead of ASSERT lets the remaining cases run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.destination);
    MoveRequest r;
    r.Source.RelPath = models::RelPath(c.source);
    r.Destination.RelPath = models::RelPath(c.destination);
    EXPECT_EQ(r.Final().str(), c.want);
  }
}

TEST_F(MovePresenter, RequestCarriesTheAlbumAndWhatTheDropChecksNeed) {
  auto presenter = Presenter();
  auto request = presenter->Request(Context(), lib_.Folder("trip/day1"));
  ASSERT_TRUE(request.ok()) << request.error().Message();
  const MoveRequest& r = request.value();
  EXPECT_EQ(r.Source, lib_.Folder("trip/day1"));
  EXPECT_EQ(r.Album.ID, lib_.album());
  EXPECT_EQ(r.Album.Revision, lib_.Revision());
  EXPECT_EQ(r.Album.Title, "album");
  EXPECT_TRUE(r.OperationID.empty());
  // Six paths, three folders and three photos. The excluded "trip/day1/skip.jpg" is not among
  // them; it shows up in Exclusions below.
  const std::set<models::RelPath> occupied = {
      models::RelPath("archive"),  models::RelPath("other.jpg"),           models::RelPath("trip"),
      models::RelPath("trip/day1"), models::RelPath("trip/day1/beach.jpg"), models::RelPath("trip/map.png")};
  EXPECT_EQ(r.Occupied, occupied);
  // The folders are archive, trip and trip/day1; the album root has no entry of its own.
  ASSERT_EQ(r.Folders.size(), 3u);
  EXPECT_EQ(r.Folders.at(models::RelPath("archive")), lib_.Destination("archive"));
  EXPECT_EQ(r.Exclusions, (models::ScanExclusions{{models::RelPath("trip/day1/skip.jpg"), false}}));

  // Without the journal repository only the album is read.
  auto bare = Presenter(false)->Request(Context(), lib_.Folder("trip"));
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare.value().Album.ID, lib_.album());
  EXPECT_TRUE(bare.value().Occupied.empty());
  EXPECT_TRUE(bare.value().Folders.empty());
  EXPECT_TRUE(bare.value().Exclusions.empty());

  // No album has id 999, so the album read fails first and its ErrNotFound must reach the caller
  // unchanged in kind.
  models::LibraryItem unknown = lib_.Folder("trip");
  unknown.AlbumID = 999;
  auto missing = presenter->Request(Context(), unknown);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(errors::Is(missing.error(), consts::ErrNotFound)) << missing.error().Message();
}

TEST_F(MovePresenter, PrepareAndExecuteMoveTheFolderAndRecoverIgnoresAGoneJournal) {
  auto presenter = Presenter();
  auto request = presenter->Request(Context(), lib_.Folder("trip"));
  ASSERT_TRUE(request.ok());
  MoveRequest r = request.value();
  // Request leaves the destination empty, so it is filled in here as a drop would do.
  r.Destination = lib_.Destination("archive");
  std::vector<std::string> stages;
  // The calls below run on this thread, so the callback can append to a local vector without a
  // lock.
  auto progress = [&](const std::string& s) { stages.push_back(s); };
  auto planned = presenter->Prepare(Context(), progress, r);
  ASSERT_TRUE(planned.ok()) << planned.error().Message();
  auto out = presenter->Execute(Context(), progress, planned.value());
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_TRUE(out.Result.Complete);
  // One list covers both calls, which is why "waiting" appears twice: planning and moving each
  // report it.
  EXPECT_EQ(stages, (std::vector<std::string>{"waiting", "checking", "waiting", "preparing", "committing"}));
  EXPECT_TRUE(lib_.ExpectConsistent("archive/trip"));

  // The request is stale now: its revision still fits, its items do not.
  auto again = presenter->Prepare(Context(), nullptr, r);
  ASSERT_FALSE(again.ok());

  // The finished move left nothing to reconcile, so recovering its id is no error and reports
  // Unchanged. The dialog closes on exactly this pair.
  auto gone = presenter->Recover(Context(), nullptr, planned.value().OperationID());
  EXPECT_FALSE(gone.Err);
  EXPECT_TRUE(gone.Result.Unchanged);
}

TEST_F(MovePresenter, PendingListsInterruptedMovesWithTheirPaths) {
  auto presenter = Presenter();
  auto none = presenter->Pending(Context());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());

  // Leaves a journal entry of a move that did not finish; an empty id would mean the setup itself
  // failed, so the test stops there.
  const std::string id = LeavePendingMove(lib_, lib_.Folder("trip/day1"), "archive");
  ASSERT_FALSE(id.empty());
  auto pending = presenter->Pending(Context());
  ASSERT_TRUE(pending.ok()) << pending.error().Message();
  ASSERT_EQ(pending.value().size(), 1u);
  const MoveRequest& r = pending.value()[0];
  EXPECT_EQ(r.OperationID, id);
  EXPECT_EQ(r.Source.AlbumID, lib_.album());
  EXPECT_EQ(r.Source.Kind, "folder");
  EXPECT_EQ(r.Source.RelPath.str(), "trip/day1");
  EXPECT_EQ(r.Album.Title, "album");
  // The folder's own id stays 0, because Pending rebuilds the destination from the stored path and
  // the album id without looking the folder up.
  EXPECT_EQ(r.Destination, (models::AlbumFolderInfo{0, lib_.album(), models::RelPath("archive")}));
  EXPECT_EQ(r.Final().str(), "archive/day1");

  // Without a journal repository nothing is pending.
  auto bare = Presenter(false)->Pending(Context());
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare.value().empty());

  // An entry that no longer decodes is still listed, by id and album alone.
  lib_.rows().Exec("UPDATE library_moves SET snapshot = '{}'");
  auto unreadable = presenter->Pending(Context());
  ASSERT_TRUE(unreadable.ok()) << unreadable.error().Message();
  ASSERT_EQ(unreadable.value().size(), 1u);
  EXPECT_EQ(unreadable.value()[0].OperationID, id);
  EXPECT_EQ(unreadable.value()[0].Album.ID, lib_.album());
  // With the snapshot emptied, ByID fails and Pending skips the path fields. The dialog relies on
  // this empty path to fall back to the album title and leave out the path box.
  EXPECT_TRUE(unreadable.value()[0].Source.RelPath.empty());
  EXPECT_TRUE(unreadable.value()[0].Source.Kind.empty());
}

// The stored entry has a directory flag and no kind, so this covers the branch that the folder
// test above does not reach.
TEST_F(MovePresenter, PendingPhotoMoveIsListedAsAPhotoInItsFolder) {
  const std::string id = LeavePendingMove(lib_, lib_.Photo("trip/map.png"), "archive");
  ASSERT_FALSE(id.empty());
  auto pending = Presenter()->Pending(Context());
  ASSERT_TRUE(pending.ok());
  ASSERT_EQ(pending.value().size(), 1u);
  EXPECT_EQ(pending.value()[0].Source.Kind, "photo");
  EXPECT_EQ(pending.value()[0].Source.RelPath.str(), "trip/map.png");
  EXPECT_EQ(pending.value()[0].Destination.RelPath.str(), "archive");
}

// Failures of real runs, each to its text.
TEST_F(MovePresenter, RealFailuresMapToTheirTexts) {
  // Takes the name that "trip/map.png" would get in "archive", which sets up the conflict of the
  // first case. The other two cases move the folder "trip" and are not affected by it.
  lib_.rows().Photo(lib_.album(), "archive/map.png", "h:other-map");
  struct Case {
    const char* name;
    models::LibraryItem item;
    std::string destination;
    int64_t revision_change;
    std::string want;
  } cases[] = {
      {"name taken", lib_.Photo("trip/map.png"), "archive", 0, "move_item_conflict"},
      {"folder into itself", lib_.Folder("trip"), "trip/day1", 0, "move_item_unsafe"},
      {"album changed", lib_.Folder("trip"), "archive", 1, "move_item_changed"},
  };
  auto presenter = Presenter();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MoveRequest r;
    // Built by hand and not through Request, so that the revision can be shifted per case.
    r.Source = c.item;
    r.Destination = lib_.Destination(c.destination);
    // A change of 1 makes the request disagree with the stored album, as if the album had been
    // altered after the drag began.
    r.Album.Revision = lib_.Revision() + c.revision_change;
    auto planned = presenter->Prepare(Context(), nullptr, r);
    ASSERT_FALSE(planned.ok());
    EXPECT_EQ(MoveError(planned.error()), ui::Tr(c.want)) << planned.error().Message();
  }
}

// The joined cases list the losing cause first, which shows that the order of the checks in
// MoveError decides and not the position in the chain. Full sentences are compared, so a changed
// English text fails here too.
TEST(MoveErrorText, FirstMatchingCauseInTheChainWins) {
  struct Case {
    const char* name;
    Error err;
    std::string want;
  } cases[] = {
      {"occupied", errors::Wrap(consts::ErrMoveDestinationOccupied, "plan"),
       "This name is already in use at the destination. Nothing will be replaced or merged."},
      {"occupied before changed", errors::Join(consts::ErrItemChanged, consts::ErrMoveDestinationOccupied),
       "This name is already in use at the destination. Nothing will be replaced or merged."},
      {"changed", errors::Wrap(consts::ErrItemChanged, "move"),
       "The selected source or destination has changed. Nothing was moved."},
      {"not found", errors::Wrap(consts::ErrNotFound, "album"),
       "The selected source or destination has changed. Nothing was moved."},
      {"unsupported", consts::ErrMoveUnsupported,
       "Safe moving is not supported on this file system or platform. Nothing was moved."},
      {"unsafe", errors::Wrap(consts::ErrUnsafeMove, "plan"),
       "This location or its contents cannot be moved safely. Nothing was moved."},
      {"unsafe before access", errors::Join(adapters::PathErr("open", "/a", EACCES), consts::ErrUnsafeMove),
       "This location or its contents cannot be moved safely. Nothing was moved."},
      {"permission denied", errors::Wrap(adapters::PathErr("rename", "/a/b", EACCES), "move"),
       "The folder is unavailable or you do not have permission. Reconnect the disk or check access, then retry."},
      {"not permitted", adapters::PathErr("rename", "/a/b", EPERM),
       "The folder is unavailable or you do not have permission. Reconnect the disk or check access, then retry."},
      {"no such file", errors::Wrap(adapters::PathErr("stat", "/media/x", ENOENT), "snapshot"),
       "The folder is unavailable or you do not have permission. Reconnect the disk or check access, then retry."},
      {"other platform error", adapters::PathErr("read", "/a", EIO),
       "The move could not be completed. Check the disk and retry."},
      {"recovery required", consts::ErrMoveRecoveryRequired,
       "The move could not be completed. Check the disk and retry."},
      {"none", Error(), "The move could not be completed. Check the disk and retry."},
  };
  // This test does not use the fixture, so it has to select the English texts itself.
  testing::UseEnglishTexts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MoveError(c.err), c.want);
  }
}

}  // namespace
}  // namespace hollvane::features::move_library_items
