// Crash safety of the multi-step disk operations: each is cut short at every
// point in turn, by a failure the program survives and by a stop that ends
// the process, and what is left on disk must be a state the next step (or
// the next run) can bring to an end with nothing lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "testing/fs_fault_adapter.h"
#include "testing/fs_tree.h"
#include "testing/fs_tree_contents.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

namespace fsys = std::filesystem;
using hollvane::testing::FaultFsAdapter;
using hollvane::testing::MakeDirs;
using hollvane::testing::MakeFile;
using hollvane::testing::TreeContents;
using Tree = std::map<std::string, std::string>;

FaultFsAdapter::Factory Real() { return [](StepHook hook) { return NewFsAdapterWithSteps(std::move(hook)); }; }

const char* ModeName(FaultFsAdapter::Mode mode) { return mode == FaultFsAdapter::Mode::kFail ? "fail" : "stop"; }

// The paths of `tree` with `from` (and what lies below it) renamed to `to`.
Tree Renamed(const Tree& tree, const std::string& from, const std::string& to) {
  Tree out;
  for (const auto& [rel, content] : tree) {
    if (rel == from || rel.rfind(from + "/", 0) == 0) {
      out[to + rel.substr(from.size())] = content;
    } else {
      out[rel] = content;
    }
  }
  return out;
}

class MoveFaultTest : public ::testing::Test {
 protected:
  void Build() {
    fsys::remove_all(album_);
    MakeFile(album_ + "/a/x.jpg", "xxx");
    MakeFile(album_ + "/a/m/k.jpg", "kkk");
    MakeFile(album_ + "/c/p.jpg", "ppp");
    MakeDirs(album_ + "/b");
  }

  // The disk half of a move as the library runs it: snapshot, look before
  // the journal is written, rename, look again to reconcile. Returns the
  // snapshot when one was taken, and whether Move may have changed the disk.
  struct Run {
    std::optional<models::MoveSnapshot> snapshot;
    bool maybe_moved = false;
  };
  Run Protocol(IFsAdapter& fs, const std::string& source, const std::string& destination, bool folder) {
    Run run;
    const Context& ctx = Context::Background();
    Result<models::MoveSnapshot> snap = fs.PrepareMove(ctx, album_, source, destination, folder);
    if (!snap.ok()) return run;
    run.snapshot = *snap;
    MoveCheck before = fs.CheckMove(ctx, *snap);
    if (before.Err || before.Source != MovePresence::kExpected || before.Destination != MovePresence::kAbsent) {
      return run;
    }
    MoveOutcome out = fs.Move(ctx, *snap);
    run.maybe_moved = out.Moved;
    if (out.Moved || !out.Err) (void)fs.CheckMove(ctx, *snap);
    return run;
  }

  hollvane::testing::TempDir tmp_;
  const std::string album_ = tmp_.str() + "/album";
};

TEST_F(MoveFaultTest, EveryCutLeavesOneRecoverableEnd) {
  struct Case {
    std::string source, destination;
    bool folder;
  } cases[] = {{"a", "b/a", true}, {"c/p.jpg", "b/p.jpg", false}};
  for (const Case& c : cases) {
    Build();
    const Tree before = TreeContents(album_);
    const Tree after = Renamed(before, c.source, c.destination);
    FaultFsAdapter dry(Real());
    ASSERT_TRUE(Protocol(dry, c.source, c.destination, c.folder).snapshot);
    ASSERT_EQ(TreeContents(album_), after);
    const std::vector<std::string> points = dry.Points();
    ASSERT_GT(points.size(), 20u);

    for (size_t i = 0; i < points.size(); ++i) {
      for (FaultFsAdapter::Mode mode : {FaultFsAdapter::Mode::kFail, FaultFsAdapter::Mode::kStop}) {
        SCOPED_TRACE(c.source + " " + ModeName(mode) + " at " + std::to_string(i) + " " + points[i]);
        Build();
        FaultFsAdapter fs(Real());
        fs.FailAt(i, mode);
        Run run = Protocol(fs, c.source, c.destination, c.folder);
        ASSERT_TRUE(fs.Fired());
        if (mode == FaultFsAdapter::Mode::kStop && run.snapshot) {
          MoveCheck dead = fs.CheckMove(Context::Background(), *run.snapshot);
          EXPECT_TRUE(errors::Is(dead.Err, hollvane::testing::ErrStopped));
        }

        // Every file is in exactly one of the two places, unchanged.
        const Tree now = TreeContents(album_);
        EXPECT_TRUE(now == before || now == after);
        if (!run.maybe_moved) {
          EXPECT_EQ(now, before);
        }
        if (!run.snapshot) continue;
        // The next run proves which end it is, with a fresh adapter.
        FsAdapter next;
        MoveCheck check = next.CheckMove(Context::Background(), *run.snapshot);
        ASSERT_FALSE(check.Err) << check.Err.Message();
        if (now == before) {
          EXPECT_EQ(check.Source, MovePresence::kExpected);
          EXPECT_EQ(check.Destination, MovePresence::kAbsent);
        } else {
          EXPECT_EQ(check.Source, MovePresence::kAbsent);
          EXPECT_EQ(check.Destination, MovePresence::kExpected);
        }
      }
    }
  }
}

TEST_F(MoveFaultTest, FailingOnePointLetsTheRestRun) {
  Build();
  FaultFsAdapter fs(Real());
  Result<models::MoveSnapshot> snap = fs.PrepareMove(Context::Background(), album_, "a", "b/a", true);
  ASSERT_TRUE(snap.ok());
  const size_t next = fs.Points().size();
  fs.FailAt(next, FaultFsAdapter::Mode::kFail);  // "Move", before it reaches the disk
  MoveOutcome failed = fs.Move(Context::Background(), *snap);
  EXPECT_FALSE(failed.Moved);
  EXPECT_TRUE(errors::Is(failed.Err, hollvane::testing::ErrInjectedFault));
  EXPECT_EQ(fs.Points().back(), "Move");
  MoveOutcome moved = fs.Move(Context::Background(), *snap);
  EXPECT_TRUE(moved.Moved);
  EXPECT_FALSE(moved.Err) << moved.Err.Message();
}

class DeleteFaultTest : public ::testing::Test {
 protected:
  void Build() {
    fsys::remove_all(album_);
    MakeFile(album_ + "/a/x.jpg", "xxx");
    MakeFile(album_ + "/a/m/k.jpg", "kkk");
    MakeFile(album_ + "/keep.jpg", "keep");
  }
  hollvane::testing::TempDir tmp_;
  const std::string album_ = tmp_.str() + "/album";
};

// Whatever happens, nothing but the confirmed folder a is touched, and a is
// either where it was, gone, or whole inside the staging folder.
TEST_F(DeleteFaultTest, EveryCutRemovesNothingUnconfirmed) {
  Build();
  const Tree before = TreeContents(album_);
  Tree gone = before;
  for (auto it = gone.begin(); it != gone.end();) it = it->first.rfind("a", 0) == 0 ? gone.erase(it) : std::next(it);
  const std::vector<std::string> rels = {".", "x.jpg", "m/k.jpg", "m"};

  FaultFsAdapter dry(Real());
  Result<DeletionSnapshot> snap = dry.InspectDeletion(album_, "a", true, std::nullopt);
  ASSERT_TRUE(snap.ok());
  ASSERT_FALSE(dry.Delete(*snap, rels).Err);
  ASSERT_EQ(TreeContents(album_), gone);
  const std::vector<std::string> points = dry.Points();

  const std::regex staged(R"(\.hollvane-delete-[A-Z2-7]{26}/item(/.*)?)");
  int staged_cases = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    for (FaultFsAdapter::Mode mode : {FaultFsAdapter::Mode::kFail, FaultFsAdapter::Mode::kStop}) {
      SCOPED_TRACE(std::string(ModeName(mode)) + " at " + std::to_string(i) + " " + points[i]);
      Build();
      FaultFsAdapter fs(Real());
      fs.FailAt(i, mode);
      Result<DeletionSnapshot> inspected = fs.InspectDeletion(album_, "a", true, std::nullopt);
      DeletionOutcome out;
      if (inspected.ok()) out = fs.Delete(*inspected, rels);
      ASSERT_TRUE(fs.Fired());
      const Tree now = TreeContents(album_);
      if (now == before || now == gone) continue;
      // Only a stop between the rename into staging and the removal, or a
      // move back that failed, leaves the item inside the staging folder,
      // whole, and the error says where.
      Tree outside;
      Tree inside;
      std::string staging;
      for (const auto& [rel, content] : now) {
        std::smatch m;
        if (std::regex_match(rel, m, staged)) {
          inside["a" + m[1].str()] = content;
        } else if (rel.rfind(".hollvane-delete-", 0) != 0) {
          outside[rel] = content;
        } else {
          staging = rel;
        }
      }
      ++staged_cases;
      EXPECT_EQ(outside, gone);
      Tree item_before = before;
      for (auto it = item_before.begin(); it != item_before.end();) {
        it = it->first.rfind("a", 0) == 0 ? std::next(it) : item_before.erase(it);
      }
      EXPECT_EQ(inside, item_before);
      if (mode == FaultFsAdapter::Mode::kFail) {
        const consts::DeletionRecoveryError* kept = errors::As<consts::DeletionRecoveryError>(out.Err);
        ASSERT_NE(kept, nullptr) << out.Err.Message();
        EXPECT_EQ(kept->Path, album_ + "/" + staging + "/item");
        EXPECT_FALSE(out.Result.Complete);
      }
    }
  }
  EXPECT_EQ(staged_cases, 2);  // stopped before the staged check or before the removal
}

}  // namespace
}  // namespace hollvane::adapters
