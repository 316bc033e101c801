/*
 * Runs planning, moving and recovery against a real temporary album and its database, then
 * compares flags, rows, journals and files. Most tests build a library, plan a move of trip or of
 * a single photo into archive, and disturb it at a chosen point: by editing the tree, by injecting
 * a fault at a disk step, by capping database transactions or by killing a child process. The
 * disturbed move must either leave things as they were or keep a journal. A journal that remains
 * is then retried or recovered, and the library must end wholly moved or wholly unmoved, or stay
 * blocked when neither can be proven.
 */
#include "core/usecases/library/library_move_use_case.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "core/data/adapters/fs/fs_steps.h"
#include "core/data/consts/errors.h"
#include "testing/fs_fault_adapter.h"
#include "testing/fs_privileges.h"
#include "testing/fs_tree.h"
#include "testing/library_move_fixtures.h"
#include "testing/spawn_process.h"
#include "testing/temp_dir.h"

namespace hollvane::usecases {
namespace {

namespace fsys = std::filesystem;
using hollvane::testing::FaultFsAdapter;
using hollvane::testing::MoveLibrary;

// Wraps the real disk adapter, whose step hook is handed to the fault adapter. A run therefore
// does real disk work while Points() records the step names in order, and FailAt can break the
// step at a given index.
std::shared_ptr<FaultFsAdapter> NewFaultAdapter() {
  return std::make_shared<FaultFsAdapter>([](adapters::StepHook hook) { return adapters::NewFsAdapterWithSteps(hook); });
}

TEST(LibraryMoveTest, FolderMovesWithEveryRowAndReportsItsStages) {
  hollvane::testing::TempDir tmp;
  MoveLibrary lib(tmp.str(), true);
  std::vector<std::string> first, second;
  // The empty function in the middle must be skipped without stopping the one after it, which is
  // why two separate recorders are compared.
  const LibraryMoveProgress progress = {[&](const std::string& s) { first.push_back(s); }, nullptr,
                                        [&](const std::string& s) { second.push_back(s); }};
  LibraryItemMovePrepareUseCase prepare(lib.Deps());
  auto planned = prepare.Execute(Context(), lib.Folder("trip"), lib.Destination("archive"), lib.Revision(), progress);
  ASSERT_TRUE(planned.ok()) << planned.error().Message();
  EXPECT_FALSE(planned.value().Noop());
  EXPECT_EQ(planned.value().OperationID().size(), 26u);
  EXPECT_EQ(lib.Journals(), 0);  // planning writes nothing

  LibraryItemMoveUseCase move(lib.Deps());
  LibraryMoveOutcome out = move.Execute(Context(), planned.value(), progress);
  ASSERT_FALSE(out.Err) << out.Err.Message();
  // The values follow the field order Complete, Unchanged, Skipped, Pending, FilesAtDestination,
  // so this expects a complete move with its files proven at the destination. Reordering the
  // struct's bools would silently change what these lists mean.
  EXPECT_EQ(out.Result, (LibraryMoveResult{planned.value().OperationID(), true, false, false, false, true}));
  // Both recorders span the two calls: planning reports the first "waiting" and "checking", the
  // move reports the second "waiting" and the last two. Each call waits for its own write scope,
  // hence the repeated stage.
  const std::vector<std::string> stages = {"waiting", "checking", "waiting", "preparing", "committing"};
  EXPECT_EQ(first, stages);
  EXPECT_EQ(second, stages);
  EXPECT_TRUE(lib.ExpectConsistent());
  EXPECT_EQ(lib.rows().Text("SELECT folder || '|' || filename FROM photos WHERE rel_path LIKE '%beach.jpg'"),
            "archive/trip/day1|beach.jpg");

  // The same plan again finds no journal and an album that moved on.
  LibraryMoveOutcome again = move.Execute(Context(), planned.value());
  EXPECT_TRUE(errors::Is(again.Err, consts::ErrItemChanged));
  EXPECT_TRUE(again.Result.Skipped);
  EXPECT_TRUE(lib.ExpectConsistent());

  // A photo moves too, alone.
  auto photo = lib.Plan("other.jpg", "archive", false);
  // The false given to Plan marks the item as a photo; without it the path is taken as a folder.
  ASSERT_TRUE(photo.ok()) << photo.error().Message();
  out = move.Execute(Context(), photo.value());
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_TRUE(out.Result.Complete);
  EXPECT_EQ(hollvane::testing::ReadFile(tmp.str() + "/album/archive/other.jpg"), "other");
  EXPECT_EQ(lib.rows().Int("SELECT count(*) FROM photos WHERE rel_path = 'archive/other.jpg'"), 1);
}

TEST(LibraryMoveTest, RefusesRequestsThatCannotOrNeedNotMove) {
  hollvane::testing::TempDir tmp;
  MoveLibrary lib(tmp.str(), true);
  // The folder exists both as a row and on disk, so the refusal expected below comes from the
  // exclusion and not from a missing destination.
  lib.rows().Folder(lib.album(), "excluded");
  hollvane::testing::MakeDirs(lib.root() + "/excluded");
  lib.rows().Exclusion(lib.album(), "excluded", true);
  // Takes the name archive/map.png in the album's records. Without this row the same photo can be
  // planned into archive, as TreeMovedBackByHandKeepsTheAlbumBlocked does.
  lib.rows().Photo(lib.album(), "archive/map.png", "h:other-map");

  // Each case carries the full request. revision_delta is added to the current album revision, so
  // -1 stands for a caller that saw the album one revision ago.
  struct Case {
    const char* name;
    models::LibraryItem item;
    models::AlbumFolderInfo dest;
    int64_t revision_delta;
    Error want;  // none: a no-op plan
  } cases[] = {
      {"photo into its own folder", lib.Photo("trip/map.png"), lib.Destination("trip"), 0, Error()},
      {"folder into itself", lib.Folder("trip"), lib.Destination("trip"), 0, consts::ErrUnsafeMove},
      {"folder into its subfolder", lib.Folder("trip"), lib.Destination("trip/day1"), 0, consts::ErrUnsafeMove},
      {"to the album root", lib.Photo("trip/map.png"), {0, lib.album(), models::RelPath("")}, 0,
       consts::ErrUnsafeMove},
      {"album root as item", lib.Folder(""), lib.Destination("archive"), 0, consts::ErrUnsafeMove},
      {"another album", lib.Photo("other.jpg"), {lib.FolderID("archive"), lib.album() + 1, models::RelPath("archive")},
       0, consts::ErrUnsafeMove},
      {"album kind", {"album", lib.album(), models::RelPath("trip"), 0, lib.FolderID("trip")},
       lib.Destination("archive"), 0, consts::ErrUnsafeMove},
      {"stale revision", lib.Folder("trip"), lib.Destination("archive"), -1, consts::ErrItemChanged},
      {"stale photo id", {"photo", lib.album(), models::RelPath("other.jpg"), 9999, 0}, lib.Destination("archive"), 0,
       consts::ErrItemChanged},
      {"name taken at the destination", lib.Photo("trip/map.png"), lib.Destination("archive"), 0,
       consts::ErrMoveDestinationOccupied},
      {"destination inside an excluded subtree", lib.Photo("other.jpg"), lib.Destination("excluded"), 0,
       consts::ErrMoveDestinationOccupied},
  };
  LibraryItemMovePrepareUseCase prepare(lib.Deps());
  LibraryItemMoveUseCase move(lib.Deps());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read before planning, because planning opens one write scope and so raises the generation by
    // one. If it is 4 here, it must be 5 after planning and still 5 after a no-op has been
    // executed.
    const int64_t generation = lib.rows().Int("SELECT generation FROM library_write_scope");
    auto planned = prepare.Execute(Context(), c.item, c.dest, lib.Revision() + c.revision_delta);
    if (!c.want) {
      ASSERT_TRUE(planned.ok()) << planned.error().Message();
      EXPECT_TRUE(planned.value().Noop());
      LibraryMoveOutcome out = move.Execute(Context(), planned.value());
      EXPECT_FALSE(out.Err);
      // A no-op plan holds a default operation, so the id is empty, and the one flag set is
      // Unchanged.
      EXPECT_EQ(out.Result, (LibraryMoveResult{"", false, true, false, false, false}));
      // Executing a no-op opens no scope.
      EXPECT_EQ(lib.rows().Int("SELECT generation FROM library_write_scope"), generation + 1);
    } else {
      ASSERT_FALSE(planned.ok());
      EXPECT_TRUE(errors::Is(planned.error(), c.want)) << planned.error().Message();
    }
  }
  // Pins the exact wording, so a change to this message has to be made here as well.
  EXPECT_EQ(consts::ErrMoveDestinationOccupied.Message(), "library move destination is occupied or excluded");

  // A photo marked missing is no longer the item the user saw.
  lib.rows().MarkMissing(lib.Photo("other.jpg").PhotoID);
  auto missing = lib.Plan("other.jpg", "archive", false);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(errors::Is(missing.error(), consts::ErrItemChanged));

  // Without a recorded folder identity the album cannot prove its folder.
  lib.rows().Exec("UPDATE albums SET dir_device = NULL, dir_inode = NULL");
  // These last checks overwrite the album's recorded folder identity and do not restore it, so
  // they have to follow the cases that need a valid one. A missing identity gives
  // ErrMoveUnsupported, while a recorded one that does not match the disk gives ErrItemChanged.
  auto unsupported = lib.Plan("trip", "archive");
  ASSERT_FALSE(unsupported.ok());
  EXPECT_TRUE(errors::Is(unsupported.error(), consts::ErrMoveUnsupported)) << unsupported.error().Message();

  // Nor can it when its folder on disk is another one than recorded.
  lib.rows().Exec("UPDATE albums SET dir_device = 1, dir_inode = 2");
  auto other = lib.Plan("trip", "archive");
  ASSERT_FALSE(other.ok());
  EXPECT_TRUE(errors::Is(other.error(), consts::ErrItemChanged));
}

// Applies each change either between planning and moving, or from inside the move through the step
// hook. The first kind can be noticed by the checks before the rename; the second lands after
// them, which is why only it may leave a journal.
TEST(LibraryMoveTest, DiskChangedAfterPlanningSkipsAndTouchesNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::string& root)> change;
    // File mode bits do not hold back a process with the privilege to override them, such as root,
    // so the unreadable case has to give that privilege up first.
    bool needs_override_dropped = false;
    bool during_move = false;  // changed right before the rename instead of before the move
  } cases[] = {
      {"file edited during the move",
       [](const std::string& r) { hollvane::testing::MakeFile(r + "/trip/map.png", "MAP"); }, false, true},
      {"folder swapped for a link during the move",
       [](const std::string& r) {
         // The album root is a directory inside the temporary one, so "/../real" lies outside the
         // album but still under tmp, where the content count below can find it.
         fsys::rename(r + "/trip", r + "/../real");
         hollvane::testing::MakeSymlink(r + "/../real", r + "/trip");
       },
       false, true},
      {"folder vanished during the move", [](const std::string& r) { fsys::rename(r + "/trip", r + "/../gone"); },
       false, true},
      {"file edited", [](const std::string& r) { hollvane::testing::MakeFile(r + "/trip/map.png", "MAP"); }},
      {"folder vanished", [](const std::string& r) { fsys::rename(r + "/trip", r + "/../gone"); }},
      {"folder swapped for a link",
       [](const std::string& r) {
         fsys::rename(r + "/trip", r + "/../real");
         hollvane::testing::MakeSymlink(r + "/../real", r + "/trip");
       }},
      {"file unreadable", [](const std::string& r) { ::chmod((r + "/trip/map.png").c_str(), 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hollvane::testing::TempDir tmp;
    MoveLibrary lib(tmp.str(), true);
    auto planned = lib.Plan("trip", "archive");
    ASSERT_TRUE(planned.ok()) << planned.error().Message();
    // Stays empty for the cases that change the tree beforehand; only the during_move cases supply
    // an adapter of their own.
    std::shared_ptr<adapters::IFsAdapter> disk;
    std::map<std::string, std::string> tree;
    if (c.during_move) {
      disk = adapters::NewFsAdapterWithSteps([&](std::string_view point) {
        // The hook runs just before the rename and returns no error, so the move goes on into the
        // changed tree. The snapshot is taken after the change, as that is the state the move must
        // leave alone.
        if (point == "move:rename") {
          c.change(lib.root());
          tree = hollvane::testing::TreeContents(lib.root());
        }
        return Error();
      });
    } else {
      c.change(lib.root());
      tree = hollvane::testing::TreeContents(lib.root());
    }
    LibraryMoveOutcome out;
    {
      // The inner block limits the lost privilege to the move itself. It is back before the tree
      // is read again for the comparisons.
      std::optional<hollvane::testing::WithoutFileOverride> no_override;
      if (c.needs_override_dropped) no_override.emplace();
      out = LibraryItemMoveUseCase(lib.Deps(disk)).Execute(Context(), planned.value());
    }
    // The during_move snapshot is filled only when the hook meets "move:rename", so an empty tree
    // means the change was never applied and the case tested nothing.
    ASSERT_FALSE(tree.empty());
    EXPECT_TRUE(out.Err);
    EXPECT_FALSE(out.Result.Complete || out.Result.FilesAtDestination);
    EXPECT_EQ(lib.rows().Int("SELECT count(*) FROM photos WHERE rel_path LIKE 'archive/%'"), 0);
    // Nothing of the tree is lost, wherever it is now.
    std::multiset<std::string> contents;
    // Walks the whole temporary directory because several cases rename trip out of the album. Only
    // image names are counted, so other files kept there do not matter, and contents are compared
    // instead of paths since the place may differ.
    for (const auto& [path, content] : hollvane::testing::TreeContents(tmp.str())) {
      if (path.find(".jpg") != std::string::npos || path.find(".png") != std::string::npos) contents.insert(content);
    }
    EXPECT_EQ(contents.count("beach"), 1u);
    // The edit cases rewrite "map" as "MAP", so exactly one of the two spellings must survive.
    EXPECT_EQ(contents.count("map") + contents.count("MAP"), 1u);
    if (out.Result.Pending) {
      // A change the move could not see coming before its rename: the move
      // cannot prove either end, so its journal stays and keeps the album
      // blocked until someone puts the tree right.
      EXPECT_TRUE(c.during_move);
      EXPECT_EQ(lib.Journals(), 1);
      EXPECT_TRUE(errors::Is(out.Err, consts::ErrMoveRecoveryRequired)) << out.Err.Message();
      continue;
    }
    EXPECT_EQ(lib.Journals(), 0);
    // With no journal left, the album must look exactly as it did right after the change, so the
    // move has left no trace of its own.
    EXPECT_EQ(hollvane::testing::TreeContents(lib.root()), tree);
    // A prefix match, so it covers the edit made before the move and also the one made during it,
    // if that run did not already leave the loop as pending.
    if (std::string(c.name).rfind("file edited", 0) == 0) {
      EXPECT_TRUE(out.Result.Skipped);
      EXPECT_TRUE(errors::Is(out.Err, consts::ErrItemChanged));
    }
  }
}

// Cut the move short at every disk step in turn, once as a failing system
// call and once as the process dying there; the next start's recovery must
// always bring the library to one whole end.
TEST(LibraryMoveTest, FaultAtEveryDiskStepEndsWholeAfterRecovery) {
  // A faultless run on an identical library counts the disk steps. The loops below rely on later
  // runs passing the same steps in the same order, so that index i names the same step each time.
  size_t points = 0;
  {
    hollvane::testing::TempDir tmp;
    MoveLibrary lib(tmp.str(), true);
    auto planned = lib.Plan("trip", "archive");
    ASSERT_TRUE(planned.ok());
    auto fault = NewFaultAdapter();
    ASSERT_FALSE(LibraryItemMoveUseCase(lib.Deps(fault)).Execute(Context(), planned.value()).Err);
    points = fault->Points().size();
  }
  // Keeps the test from passing with an empty or nearly empty loop if the steps stop being
  // recorded.
  ASSERT_GT(points, 10u);
  // ExpectConsistent returns true for a library at the moved end and false for one that stayed.
  // Both counts must end above zero, which shows that the faults fall on both sides of the rename.
  int moved = 0, stayed = 0;
  for (FaultFsAdapter::Mode mode : {FaultFsAdapter::Mode::kFail, FaultFsAdapter::Mode::kStop}) {
    for (size_t i = 0; i < points; ++i) {
      hollvane::testing::TempDir tmp;
      MoveLibrary lib(tmp.str(), true);
      auto planned = lib.Plan("trip", "archive");
      ASSERT_TRUE(planned.ok());
      auto fault = NewFaultAdapter();
      fault->FailAt(i, mode);
      LibraryMoveOutcome out = LibraryItemMoveUseCase(lib.Deps(fault)).Execute(Context(), planned.value());
      // Set up after the move because the step names exist only once the run has recorded them;
      // the run must have got as far as step i for this index to be valid.
      SCOPED_TRACE((mode == FaultFsAdapter::Mode::kFail ? "fail at " : "stop at ") + fault->Points()[i]);
      // What the move says is what happened.
      if (!out.Err) {
        EXPECT_TRUE(out.Result.Complete);
      }
      // Pending has to agree with the database in both directions: set when a journal remains,
      // clear when none does.
      EXPECT_EQ(out.Result.Pending, lib.Journals() == 1);
      if (out.Result.Complete || out.Result.FilesAtDestination) {
        EXPECT_TRUE(fsys::exists(lib.root() + "/archive/trip/map.png"));
      }
      if (mode == FaultFsAdapter::Mode::kStop && lib.Journals() == 1) {
        // The user retries the same plan instead: it finds its journal.
        LibraryMoveOutcome retry = LibraryItemMoveUseCase(lib.Deps()).Execute(Context(), planned.value());
        EXPECT_FALSE(retry.Err) << retry.Err.Message();
        EXPECT_TRUE(retry.Result.Complete || retry.Result.Unchanged);
      } else {
        // Covers failed calls, and stops that left no journal, by recovering whatever is pending
        // as a start-up would.
        lib.RecoverAll();
      }
      (lib.ExpectConsistent() ? moved : stayed)++;
    }
  }
  EXPECT_GT(moved, 0);
  EXPECT_GT(stayed, 0);
}

TEST(LibraryMoveTest, TreeMovedBackByHandKeepsTheAlbumBlocked) {
  hollvane::testing::TempDir tmp;
  MoveLibrary lib(tmp.str(), true);
  auto planned = lib.Plan("trip/map.png", "archive", false);
  ASSERT_TRUE(planned.ok());
  // The process dies after publishing, before the journal is finished.
  auto fault = NewFaultAdapter();
  {
    // Step indexes are known only after a run, so the same photo move is first carried out in a
    // second library to learn them. The library under test stays untouched meanwhile.
    auto learn = NewFaultAdapter();
    hollvane::testing::TempDir other_tmp;
    MoveLibrary other(other_tmp.str(), true);
    auto p = other.Plan("trip/map.png", "archive", false);
    ASSERT_TRUE(p.ok());
    ASSERT_FALSE(LibraryItemMoveUseCase(other.Deps(learn)).Execute(Context(), p.value()).Err);
    const auto pts = learn->Points();
    size_t last_check = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
      // Later matches overwrite earlier ones: with "CheckMove" at indexes 3 and 9, 9 is kept. Were
      // the name absent, the stop would fall on step 0, and the "published" check below would
      // catch it.
      if (pts[i] == "CheckMove") last_check = i;
    }
    fault->FailAt(last_check, FaultFsAdapter::Mode::kStop);
  }
  LibraryMoveOutcome out = LibraryItemMoveUseCase(lib.Deps(fault)).Execute(Context(), planned.value());
  ASSERT_TRUE(out.Result.Pending) << out.Err.Message();
  ASSERT_EQ(lib.rows().Text("SELECT phase FROM library_moves"), "published");

  // The rows now say archive/map.png while the file is back in trip, so recovery can prove neither
  // end and must not guess.
  fsys::rename(lib.root() + "/archive/map.png", lib.root() + "/trip/map.png");
  LibraryItemMoveRecoverUseCase recover(lib.Deps());
  const std::string id = planned.value().OperationID();
  out = recover.Execute(Context(), id);
  EXPECT_TRUE(out.Result.Pending);
  EXPECT_FALSE(out.Result.Complete || out.Result.Unchanged || out.Result.FilesAtDestination);
  EXPECT_TRUE(errors::Is(out.Err, consts::ErrMoveRecoveryRequired));
  // Compares only the start of the message, up to "source=", leaving the paths that follow open.
  EXPECT_EQ(out.Err.Message().rfind("library move requires recovery: operation=" + id + " stage=postcheck source=", 0),
            0u)
      << out.Err.Message();
  // The block reaches beyond moves: a plain write scope over the album is refused with the same
  // error while the journal remains.
  auto scope = lib.scopes().Execute(Context(), {lib.album()}, "");
  ASSERT_FALSE(scope.ok());
  EXPECT_TRUE(errors::Is(scope.error(), consts::ErrMoveRecoveryRequired));

  // An id without a journal has nothing to recover.
  out = recover.Execute(Context(), "NOSUCHOPERATIONAAAAAAAAAAA");
  EXPECT_FALSE(out.Err);
  EXPECT_EQ(out.Result, (LibraryMoveResult{"NOSUCHOPERATIONAAAAAAAAAAA", false, true, false, false, false}));
}

// An adapter whose transactions give up, as at the time limit, once they
// have run `cap` statements, and that refuses every transaction after the
// first `lives` of them (the process died), when set.
class CappedDb final : public adapters::IDbAdapter {
 public:
  // cap applies to each transaction anew, while lives counts over the whole life of the object.
  // The default of -1 sets no limit on lives.
  CappedDb(std::shared_ptr<adapters::IDbAdapter> inner, int cap, int lives = -1)
      : inner_(std::move(inner)), cap_(cap), lives_(lives) {}
  // Leaves the inner adapter open, as it is shared with the library that goes on using it.
  Error Close() override { return Error(); }
  std::string DSN() const override { return inner_->DSN(); }
  // Statements sent outside Transaction pass straight through and count towards neither limit.
  Error Execute(const Context& ctx, std::string_view q, adapters::DbArgs a) override { return inner_->Execute(ctx, q, a); }
  Error ExecuteBatch(const Context& ctx, std::string_view q, const std::vector<std::vector<adapters::DbValue>>& r) override {
    return inner_->ExecuteBatch(ctx, q, r);
  }
  Error ExecuteTx(const Context& ctx, const std::vector<adapters::Statement>& s) override { return inner_->ExecuteTx(ctx, s); }
  Error Row(const Context& ctx, std::string_view q, adapters::DbArgs a, adapters::DbDests d) override {
    return inner_->Row(ctx, q, a, d);
  }
  Result<std::unique_ptr<adapters::IRowReader>> Rows(const Context& ctx, std::string_view q, adapters::DbArgs a) override {
    return inner_->Rows(ctx, q, a);
  }
  std::chrono::nanoseconds Timeout() const override { return inner_->Timeout(); }
  std::shared_ptr<adapters::IDbAdapter> WithWriteCheck(adapters::WriteCheck) override { return nullptr; }
  Error Transaction(const Context& ctx, const adapters::TransactionFunc& fn) override {
    // Refused transactions are counted too. With lives at 6, those numbered 0 to 5 run and number
    // 6 is turned away before it reaches the inner adapter, so it writes nothing.
    const int n = transactions_++;
    if (lives_ >= 0 && n >= lives_) return errors::New("process gone");
    return inner_->Transaction(ctx, [&](adapters::IDbTransaction& tx) {
      // A new counter for each transaction, so work split into several transactions gets past the
      // cap while one large transaction cannot.
      Counting counting(tx, cap_);
      return fn(counting);
    });
  }
  int transactions() const { return transactions_; }

 private:
  class Counting final : public adapters::IDbTransaction {
   public:
    Counting(adapters::IDbTransaction& tx, int cap) : tx_(tx), left_(cap) {}
    Error Execute(const Context& ctx, std::string_view q, adapters::DbArgs a) override {
      // With a cap of 50, the first 50 calls see 50 down to 1 and run; the 51st sees 0 and fails,
      // as does every later one. The error wraps ErrDeadlineExceeded so that callers recognise it
      // as a time limit.
      if (left_-- <= 0) return errors::Wrap(context_errors::ErrDeadlineExceeded, "interrupted");
      return tx_.Execute(ctx, q, a);
    }
    Error Row(const Context& ctx, std::string_view q, adapters::DbArgs a, adapters::DbDests d) override {
      // Reads are free; only Execute uses up the cap.
      return tx_.Row(ctx, q, a, d);
    }

   private:
    adapters::IDbTransaction& tx_;
    int left_;
  };
  std::shared_ptr<adapters::IDbAdapter> inner_;
  int cap_;
  int lives_;
  int transactions_ = 0;
};

// A folder too large to rewrite inside one transaction's time limit must not
// leave its album blocked for good: the publication goes on in steps, and a
// run cut off between two steps is finished by the next recovery.
TEST(LibraryMoveTest, PublicationLargerThanOneTransactionStillEnds) {
  constexpr int kPhotos = 300;
  hollvane::testing::TempDir tmp;
  MoveLibrary lib(tmp.str(), true, kPhotos);
  auto planned = lib.Plan("trip", "archive");
  ASSERT_TRUE(planned.ok()) << planned.error().Message();

  // The run dies after a few steps of the publication.
  auto dying = std::make_shared<CappedDb>(lib.checked(), 50, 6);
  // Only the move repository goes through the dying adapter. The library's own connection keeps
  // working, so the test can still look at what was left behind.
  auto moves = std::make_shared<repositories::LibraryMoveRepository>(dying);
  LibraryMoveOutcome out = LibraryItemMoveUseCase(lib.Deps(nullptr, moves)).Execute(Context(), planned.value());
  ASSERT_TRUE(out.Result.Pending) << out.Err.Message();
  EXPECT_TRUE(out.Result.FilesAtDestination);
  const int64_t at_new_path = lib.rows().Int("SELECT count(*) FROM photos WHERE rel_path LIKE 'archive/trip/%'");
  // Strictly between none and all: the run was cut off inside the publication, not before it began
  // or after its last photo.
  EXPECT_GT(at_new_path, 0);
  EXPECT_LT(at_new_path, kPhotos);

  // The next start has the same time limit, and finishes.
  auto capped = std::make_shared<CappedDb>(lib.checked(), 50);
  LibraryItemMoveRecoverUseCase recover(
      lib.Deps(nullptr, std::make_shared<repositories::LibraryMoveRepository>(capped)));
  out = recover.Execute(Context(), planned.value().OperationID());
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_TRUE(out.Result.Complete);
  // Shows that recovery really went on in steps; the cap would have stopped one transaction that
  // did all the work.
  EXPECT_GT(capped->transactions(), 2);
  EXPECT_TRUE(lib.ExpectConsistent());
}

// --- A real process killed in the middle of a move ------------------------------

constexpr const char* kChildDir = "HOLLVANE_MOVE_CHILD_DIR";
constexpr const char* kChildPoint = "HOLLVANE_MOVE_CHILD_POINT";
// Counts from 1 and is needed because a step name can occur several times in one move.
constexpr const char* kChildNth = "HOLLVANE_MOVE_CHILD_NTH";

// Runs only as the child of KilledMidMoveRecoversAtNextStart: moves trip
// into archive and blocks for ever at the chosen step.
TEST(LibraryMoveChild, MovesUntilKilled) {
  const char* dir = std::getenv(kChildDir);
  // In an ordinary run of the suite the variable is unset and the test skips itself. The parent
  // must set the other two variables along with it, as they are read without a check.
  if (dir == nullptr) GTEST_SKIP() << "runs only as a child process";
  const std::string point = std::getenv(kChildPoint);
  const int nth = std::atoi(std::getenv(kChildNth));
  // The false opens the library the parent has already built instead of creating one.
  MoveLibrary lib(dir, false);
  auto planned = lib.Plan("trip", "archive");
  ASSERT_TRUE(planned.ok()) << planned.error().Message();
  std::atomic<int> seen{0};
  auto disk = adapters::NewFsAdapterWithSteps([&](std::string_view p) -> Error {
    // The counter rises only for the chosen step name, so with "check:open" and 3 the first two
    // pass and the third blocks. The direct write to descriptor 1 avoids output buffering, which
    // would hold "ready" back while the process sleeps.
    if (p == point && ++seen == nth) {
      (void)!::write(1, "ready\n", 6);
      // pause returns after a handled signal, hence the loop. The process stays inside the step,
      // with disk and database as they are, until it is killed.
      for (;;) ::pause();
    }
    return Error();
  });
  (void)LibraryItemMoveUseCase(lib.Deps(disk)).Execute(Context(), planned.value());
  // Reached only when the step never came up. The parent then sees no "ready" and fails as well.
  FAIL() << "the step " << point << " was not reached";
}

std::string SelfExe() {
  std::error_code ec;
  // Reads the Linux link to the running program. With the error code given, a failure yields an
  // empty path instead of an exception.
  return fsys::read_symlink("/proc/self/exe", ec).string();
}

TEST(LibraryMoveTest, KilledMidMoveRecoversAtNextStart) {
  struct Case {
    const char* point;
    int nth;
    bool moved;
    const char* phase;  // of the journal the killed process left
  } cases[] = {
      {"move:rename", 1, false, "prepared"},            // journal stored, nothing renamed
      {"move:sync-destination", 1, true, "prepared"},   // renamed, database untouched
      {"check:open", 3, true, "published"},             // published, journal not finished
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.point) + " #" + std::to_string(c.nth));
    hollvane::testing::TempDir tmp;
    { MoveLibrary setup(tmp.str(), true); }
    // The library built above is already closed by its own block, so the child does not share it
    // with an open one here.
    hollvane::testing::BackgroundProcess child;
    hollvane::testing::ProcessOptions options;
    options.env = {{kChildDir, tmp.str()}, {kChildPoint, c.point}, {kChildNth, std::to_string(c.nth)}};
    ASSERT_TRUE(child.Start({SelfExe(), "--gtest_filter=LibraryMoveChild.MovesUntilKilled"}, options, true));
    bool ready = false;
    // Passes over the test framework's own output until the child reports. If no further line
    // comes, the loop ends with ready still false.
    while (auto line = child.ReadLine(std::chrono::seconds(60))) {
      if (*line == "ready") {
        ready = true;
        break;
      }
    }
    ASSERT_TRUE(ready);
    // SIGKILL cannot be caught, so no destructor or clean-up runs in the child, and its journal
    // and write scope stay just as they were at the blocked step.
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    child.Stop();

    MoveLibrary lib(tmp.str(), false);
    EXPECT_EQ(lib.rows().Text("SELECT phase FROM library_moves"), c.phase);
    auto pending = lib.moves()->Pending(Context());
    ASSERT_TRUE(pending.ok());
    ASSERT_EQ(pending.value().size(), 1u);
    LibraryMoveOutcome out = LibraryItemMoveRecoverUseCase(lib.Deps()).Execute(Context(), pending.value()[0].ID);
    ASSERT_FALSE(out.Err) << out.Err.Message();
    // The rename decides the end: a journal from before it rolls back to Unchanged, one from after
    // it is carried through to Complete, whether or not the rows had been published. Both count as
    // success, so neither sets an error.
    EXPECT_EQ(out.Result.Complete, c.moved);
    EXPECT_EQ(out.Result.Unchanged, !c.moved);
    EXPECT_EQ(lib.ExpectConsistent(), c.moved);
  }
}

}  // namespace
}  // namespace hollvane::usecases
