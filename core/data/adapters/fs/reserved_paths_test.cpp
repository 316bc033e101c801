#include "core/data/adapters/fs/reserved_paths.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/consts/errors.h"
#include "testing/fs_tree.h"
#include "testing/fs_tree_contents.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

using hollvane::testing::MakeDirs;
using hollvane::testing::MakeFile;
using hollvane::testing::MakeSymlink;
using hollvane::testing::TreeContents;

const std::vector<std::string> kReservedTestExtensions = {".jpg", ".jpeg", ".png"};
const std::string kThumb = "ab/ab12_256.jpg";

using errors::Is;

// How the adapter is told where the library's files are, and how the album
// is walked.
enum class Given {
  kDirect,        // the real paths
  kLinkedFolder,  // the database path through a link to its folder
  kLinkedAbove,   // the database path through a link to a folder above it
  kLinkedAlbum,   // the real paths, the album walked through a link above it
};

const Given kAllGiven[] = {Given::kDirect, Given::kLinkedFolder, Given::kLinkedAbove, Given::kLinkedAlbum};

const char* Name(Given g) {
  switch (g) {
    case Given::kDirect: return "direct";
    case Given::kLinkedFolder: return "database folder through a link";
    case Given::kLinkedAbove: return "folder above the database through a link";
    case Given::kLinkedAlbum: return "album through a link above it";
  }
  return "";
}

// An album folder that holds the library: the database (named like a photo,
// so that only its being reserved keeps it out), its companions and lock
// file, and a filled thumbnail cache, beside the user's own photos:
//
//   home/a.jpg, home/sub/b.jpg
//   home/lib/keep.jpg                          a photo beside the database
//   home/lib/catalog.jpg{,-wal,-shm,.library-lock}
//   home/lib/thumbnails/ab/ab12_256.jpg        the cache
//   home/lib/thumbnails2/c.jpg                 a look-alike name, not the cache
//
// The adapter is built before the tree exists: what it keeps out is found
// on disk at each call, not when it is made.
class ReservedTest : public ::testing::Test {
 protected:
  void Build(Given given) {
    given_ = given;
    base_ = tmp_.str() + "/" + std::to_string(++round_);
    home_ = base_ + "/home";
    std::string lib = home_ + "/lib";
    if (given == Given::kLinkedFolder) lib = base_ + "/liblink";
    if (given == Given::kLinkedAbove) lib = base_ + "/homelink/lib";
    fs_ = std::make_unique<FsAdapter>(LibraryFiles{lib + "/catalog.jpg", lib + "/thumbnails"});

    MakeDirs(home_);
    if (given == Given::kLinkedFolder) MakeSymlink(home_ + "/lib", base_ + "/liblink");
    if (given == Given::kLinkedAbove) MakeSymlink(home_, base_ + "/homelink");
    if (given == Given::kLinkedAlbum) MakeSymlink(base_, base_ + "/baselink");
    MakeFile(H("a.jpg"), "a");
    MakeFile(H("sub/b.jpg"), "b");
    MakeFile(H("lib/keep.jpg"), "keep");
    for (const char* suffix : {"", "-wal", "-shm", ".library-lock"}) {
      MakeFile(H(std::string("lib/catalog.jpg") + suffix), "db");
    }
    MakeFile(H("lib/thumbnails/" + kThumb), "thumb");
    MakeFile(H("lib/thumbnails2/c.jpg"), "c");
  }
  std::string H(const std::string& rel) const { return home_ + "/" + rel; }
  // The album folder as the walk is given it (a walk never enters a root
  // that is itself a link).
  std::string WalkRoot() const { return given_ == Given::kLinkedAlbum ? base_ + "/baselink/home" : home_; }

  std::vector<std::string> Files(const std::string& root) {
    Result<WalkResult> walk = fs_->IterFiles(root, kReservedTestExtensions, nullptr);
    EXPECT_TRUE(walk.ok());
    if (!walk.ok()) return {};
    EXPECT_EQ(walk->Skipped, 0);
    return walk->Paths;
  }
  std::vector<std::string> Dirs(const std::string& root) { return fs_->IterDirs(root, -1, {}, nullptr).Paths; }

  hollvane::testing::TempDir tmp_;
  int round_ = 0;
  Given given_ = Given::kDirect;
  std::string base_, home_;
  std::unique_ptr<FsAdapter> fs_;
};

TEST_F(ReservedTest, WalksLeaveOutTheLibrarysFiles) {
  for (Given given : kAllGiven) {
    SCOPED_TRACE(Name(given));
    Build(given);
    const std::string r = WalkRoot();
    EXPECT_EQ(Files(r), (std::vector<std::string>{r + "/a.jpg", r + "/lib/keep.jpg", r + "/lib/thumbnails2/c.jpg",
                                                  r + "/sub/b.jpg"}));
    EXPECT_EQ(Dirs(r), (std::vector<std::string>{r + "/lib", r + "/sub", r + "/lib/thumbnails2"}));
    // Walked from the database's folder, from the cache or from inside it.
    EXPECT_EQ(Files(r + "/lib"), (std::vector<std::string>{r + "/lib/keep.jpg", r + "/lib/thumbnails2/c.jpg"}));
    EXPECT_TRUE(Files(r + "/lib/thumbnails").empty());
    EXPECT_TRUE(Files(r + "/lib/thumbnails/ab").empty());
    EXPECT_TRUE(Dirs(r + "/lib/thumbnails").empty());
  }
}

TEST_F(ReservedTest, AnAdapterWithoutLibraryFilesWalksEverything) {
  Build(Given::kDirect);
  FsAdapter plain;
  Result<WalkResult> walk = plain.IterFiles(home_, kReservedTestExtensions, nullptr);
  ASSERT_TRUE(walk.ok());
  EXPECT_EQ(walk->Paths.size(), 6u);  // catalog.jpg and the thumbnail as well
}

TEST_F(ReservedTest, DeletionOfALibraryFileOrOfWhatHoldsOneIsRefused) {
  struct Case {
    const char* rel;
    bool folder;
    bool refused;
  } cases[] = {
      {"", true, true},                                    // the album above the database
      {"lib", true, true},                                 // the database's folder
      {"lib/catalog.jpg", false, true},                    // the database itself
      {"lib/catalog.jpg-wal", false, true},                // a companion
      {"lib/catalog.jpg.library-lock", false, true},       // the lock file
      {"lib/thumbnails", true, true},                      // the cache
      {"lib/thumbnails/ab", true, true},                   // inside it
      {"lib/thumbnails/ab/ab12_256.jpg", false, true},     // a thumbnail recorded by an older scan
      {"lib/keep.jpg", false, false},                      // the user's photo beside the database
      {"lib/thumbnails2", true, false},                    // a look-alike name
      {"sub", true, false},
  };
  for (Given given : kAllGiven) {
    SCOPED_TRACE(Name(given));
    Build(given);
    FsAdapter plain;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.rel);
      const auto before = TreeContents(base_);
      Result<DeletionSnapshot> s = fs_->InspectDeletion(home_, c.rel, c.folder, std::nullopt);
      if (!c.refused) {
        ASSERT_TRUE(s.ok()) << s.error().Message();
        continue;
      }
      ASSERT_FALSE(s.ok());
      EXPECT_TRUE(Is(s.error(), consts::ErrUnsafeDeletionPath)) << s.error().Message();
      EXPECT_NE(s.error().Message().find("library's own"), std::string::npos) << s.error().Message();

      // A snapshot taken without the reservations is refused by Delete too.
      Result<DeletionSnapshot> unguarded = plain.InspectDeletion(home_, c.rel, c.folder, std::nullopt);
      ASSERT_TRUE(unguarded.ok()) << unguarded.error().Message();
      DeletionOutcome out = fs_->Delete(unguarded.value(), {"."});
      EXPECT_TRUE(Is(out.Err, consts::ErrUnsafeDeletionPath)) << out.Err.Message();
      EXPECT_FALSE(out.Result.Complete);
      EXPECT_EQ(TreeContents(base_), before);
    }
    // What is not the library's is still deleted.
    DeletionSnapshot keep = fs_->InspectDeletion(home_, "lib/keep.jpg", false, std::nullopt).value();
    DeletionOutcome out = fs_->Delete(keep, {"."});
    EXPECT_FALSE(out.Err) << out.Err.Message();
    EXPECT_TRUE(out.Result.Complete);
    EXPECT_EQ(TreeContents(home_).count("lib/keep.jpg"), 0u);
    EXPECT_EQ(TreeContents(home_).at("lib/catalog.jpg"), "db");
  }
}

TEST_F(ReservedTest, MoveOfALibraryFileOrOfWhatHoldsOneIsRefused) {
  struct Case {
    const char* source;
    const char* destination;
    bool folder;
    bool refused;
  } cases[] = {
      {"lib", "sub/lib", true, true},                                  // holds the database
      {"lib/thumbnails", "sub/thumbnails", true, true},                // the cache
      {"lib/thumbnails/ab", "sub/ab", true, true},                     // inside the cache
      {"lib/catalog.jpg", "sub/catalog.jpg", false, true},             // the database itself
      {"sub/b.jpg", "lib/thumbnails/b.jpg", false, true},              // into the cache
      {"lib/keep.jpg", "sub/keep.jpg", false, false},
      {"lib/thumbnails2", "sub/thumbnails2", true, false},
  };
  for (Given given : kAllGiven) {
    SCOPED_TRACE(Name(given));
    Build(given);
    FsAdapter plain;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.source);
      const auto before = TreeContents(base_);
      Result<models::MoveSnapshot> s =
          fs_->PrepareMove(Context::Background(), home_, c.source, c.destination, c.folder);
      if (!c.refused) {
        EXPECT_TRUE(s.ok()) << s.error().Message();
        continue;
      }
      ASSERT_FALSE(s.ok());
      EXPECT_TRUE(Is(s.error(), consts::ErrUnsafeMove)) << s.error().Message();

      // A snapshot taken (or journaled) without the reservations is refused
      // by Move before anything moves.
      Result<models::MoveSnapshot> unguarded =
          plain.PrepareMove(Context::Background(), home_, c.source, c.destination, c.folder);
      ASSERT_TRUE(unguarded.ok()) << unguarded.error().Message();
      MoveOutcome out = fs_->Move(Context::Background(), unguarded.value());
      EXPECT_FALSE(out.Moved);
      EXPECT_TRUE(Is(out.Err, consts::ErrUnsafeMove)) << out.Err.Message();
      EXPECT_EQ(TreeContents(base_), before);
    }
  }
}

TEST_F(ReservedTest, AFolderMayNotTakeTheCachesPlaceBeforeTheCacheExists) {
  Build(Given::kDirect);
  std::filesystem::remove_all(H("lib/thumbnails"));
  MakeFile(H("sub/thumbnails/x.jpg"), "x");
  const auto before = TreeContents(base_);
  Result<models::MoveSnapshot> s =
      fs_->PrepareMove(Context::Background(), home_, "sub/thumbnails", "lib/thumbnails", true);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(Is(s.error(), consts::ErrUnsafeMove)) << s.error().Message();
  EXPECT_EQ(TreeContents(base_), before);
}

TEST(ReservedPathsTest, ComparesWholeElements) {
  struct Case {
    const char* path;
    const char* base;
    bool want;
  } cases[] = {
      {"/a/b", "/a/b", true},  {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},   {"/a/b", "/", true},      {"/", "/a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.base);
    EXPECT_EQ(fs_internal::AtOrBelow(c.path, c.base), c.want);
  }
}

TEST(ReservedPathsTest, NoDatabaseOnDiskReservesNothing) {
  hollvane::testing::TempDir tmp;
  MakeFile(tmp.str() + "/a.jpg", "a");
  for (const LibraryFiles& files : {LibraryFiles{}, LibraryFiles{":memory:", ""}}) {
    fs_internal::ReservedPaths reserved(files);
    EXPECT_TRUE(reserved.empty());
    EXPECT_FALSE(reserved.Overlap(tmp.str()));
    EXPECT_FALSE(reserved.ForWalk(tmp.str()).WholeRoot);
  }
}

}  // namespace
}  // namespace hollvane::adapters
