#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/models/rel_path.h"
#include "testing/fs_privileges.h"
#include "testing/fs_tree.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

using hollvane::testing::MakeDirs;
using hollvane::testing::MakeFile;
using hollvane::testing::MakeSymlink;

const std::vector<std::string> kPhotoExtensions = {".jpg", ".jpeg", ".png", ".bmp", ".tiff", ".tif", ".webp"};
const std::string kComposed = "caf\xC3\xA9";     // café, NFC
const std::string kDecomposed = "cafe\xCC\x81";  // café, NFD

class FsWalkTest : public ::testing::Test {
 protected:
  std::string P(const std::string& rel) const { return tmp_.str() + "/" + rel; }
  std::vector<std::string> Ps(const std::vector<std::string>& rels) const {
    std::vector<std::string> out;
    for (const std::string& r : rels) out.push_back(P(r));
    return out;
  }
  std::vector<std::string> Files(const std::string& root) {
    Result<WalkResult> walk = fs_.IterFiles(root, kPhotoExtensions, nullptr);
    EXPECT_TRUE(walk.ok());
    return walk.ok() ? walk->Paths : std::vector<std::string>{};
  }

  hollvane::testing::TempDir tmp_;
  FsAdapter fs_;
};

TEST_F(FsWalkTest, IterFilesListsPhotosDepthFirstInByteOrder) {
  MakeFile(P("album/A.JPG"));
  MakeFile(P("album/.hidden/b.jpg"));
  MakeFile(P("album/c.jpeg.txt"));
  MakeFile(P("album/sub/d.Webp"));
  MakeFile(P("album/sub/deeper/f.tif"));
  MakeFile(P("album/sub/.g.png"));  // hidden files are listed
  MakeFile(P("album/z.bmp"));
  MakeFile(P("elsewhere/out.jpg"));
  MakeSymlink(P("elsewhere"), P("album/e.png"));   // a link is listed, not entered
  MakeSymlink(P("elsewhere"), P("album/linked"));  // a link to a folder without photo name
  EXPECT_EQ(Files(P("album")), Ps({"album/A.JPG", "album/e.png", "album/sub/.g.png", "album/sub/d.Webp",
                                   "album/sub/deeper/f.tif", "album/z.bmp"}));
}

TEST_F(FsWalkTest, IterFilesRootCases) {
  MakeFile(P(".hidden-root/a.jpg"));
  EXPECT_EQ(Files(P(".hidden-root")), Ps({".hidden-root/a.jpg"}));
  EXPECT_EQ(Files(P(".hidden-root/")), Ps({".hidden-root/a.jpg"}));  // root given with a trailing "/"

  Result<WalkResult> missing = fs_.IterFiles(P("missing"), kPhotoExtensions, nullptr);
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->Paths.empty());

  // An album folder replaced by a link is not walked through it.
  MakeSymlink(P(".hidden-root"), P("root-link"));
  EXPECT_TRUE(Files(P("root-link")).empty());
}

TEST_F(FsWalkTest, IterFilesLeavesOutUnreadableFoldersAndGoesOn) {
  MakeFile(P("album/a.jpg"));
  MakeFile(P("album/locked/b.jpg"));
  MakeFile(P("album/m/c.jpg"));
  ASSERT_EQ(::chmod(P("album/locked").c_str(), 0), 0);
  hollvane::testing::WithoutFileOverride no_override;
  if (!hollvane::testing::ReadRefused(P("album/locked"))) GTEST_SKIP() << "permissions are not enforced here";
  EXPECT_EQ(Files(P("album")), Ps({"album/a.jpg", "album/m/c.jpg"}));
}

// Names that a library path cannot carry faithfully are left out, counted
// and reported; their look-alikes are never merged into one path.
TEST_F(FsWalkTest, IterFilesSkipsUnrepresentableNames) {
  MakeFile(P("album/" + kComposed + ".jpg"), "nfc");
  MakeFile(P("album/" + kDecomposed + ".jpg"), "nfd");
  MakeFile(P("album/a\\b.jpg"));       // would become a/b.jpg
  MakeFile(P("album/a/b.jpg"));        // the file that path really names
  MakeFile(P("album/bad\xFF.jpg"));    // not UTF-8
  MakeFile(P("album/bad\xFF.txt"));    // not a photo: not counted either
  MakeFile(P("album/x\\y/in.jpg"));    // a folder name with a backslash
  MakeFile(P("album/" + kDecomposed + "/in.jpg"));

  std::vector<std::pair<std::string, SkippedName>> reported;
  Result<WalkResult> walk = fs_.IterFiles(P("album"), kPhotoExtensions, [&](const std::string& path, SkippedName why) {
    reported.emplace_back(path, why);
  });
  ASSERT_TRUE(walk.ok());
  EXPECT_EQ(walk->Paths, Ps({"album/a/b.jpg", "album/" + kComposed + ".jpg"}));
  EXPECT_EQ(walk->Skipped, 5);
  std::map<std::string, SkippedName> got(reported.begin(), reported.end());
  std::map<std::string, SkippedName> want = {
      {P("album/a\\b.jpg"), SkippedName::kBackslash},
      {P("album/bad\xFF.jpg"), SkippedName::kInvalidUtf8},
      {P("album/" + kDecomposed + ".jpg"), SkippedName::kNotNfc},
      {P("album/x\\y"), SkippedName::kBackslash},
      {P("album/" + kDecomposed), SkippedName::kNotNfc},
  };
  EXPECT_EQ(got, want);

  // Every path kept turns into a valid RelPath that opens the very file.
  for (const std::string& path : walk->Paths) {
    SCOPED_TRACE(path);
    std::string rel = std::filesystem::path(path).lexically_relative(P("album")).string();
    models::RelPath normalized = models::RelPath(rel).Normalize();
    EXPECT_EQ(normalized.str(), rel);
    EXPECT_TRUE(normalized.Valid());
    EXPECT_EQ(fs_.Identity(P("album/" + normalized.str())), fs_.Identity(path));
  }
}

// A folder swapped for a link while the walk runs is not followed out of
// the album. The swap happens from the skip callback, which the walk calls
// for "a\b" before it reaches "b".
TEST_F(FsWalkTest, IterFilesDoesNotFollowAFolderSwappedForALink) {
  MakeFile(P("album/a\\b.jpg"));
  MakeFile(P("album/b/inside.jpg"));
  MakeFile(P("outside/secret.jpg"));
  Result<WalkResult> walk = fs_.IterFiles(P("album"), kPhotoExtensions, [&](const std::string&, SkippedName) {
    std::filesystem::rename(P("album/b"), P("b-moved"));
    MakeSymlink(P("outside"), P("album/b"));
  });
  ASSERT_TRUE(walk.ok());
  EXPECT_TRUE(walk->Paths.empty());
}

// A folder that vanishes mid-walk is left out and the walk goes on.
TEST_F(FsWalkTest, IterFilesGoesOnPastAFolderThatVanished) {
  MakeFile(P("album/a\\b.jpg"));
  MakeFile(P("album/b/inside.jpg"));
  MakeFile(P("album/c/kept.jpg"));
  Result<WalkResult> walk = fs_.IterFiles(P("album"), kPhotoExtensions, [&](const std::string&, SkippedName) {
    std::filesystem::remove_all(P("album/b"));
  });
  ASSERT_TRUE(walk.ok());
  EXPECT_EQ(walk->Paths, Ps({"album/c/kept.jpg"}));
}

TEST_F(FsWalkTest, IterDirsListsFoldersBreadthFirst) {
  MakeDirs(P("album/a/x/deep"));
  MakeDirs(P("album/b"));
  MakeDirs(P("album/.git/objects"));
  MakeDirs(P("album/u/inner"));
  MakeDirs(P("elsewhere/sub"));
  MakeFile(P("album/file.jpg"));
  MakeSymlink(P("elsewhere"), P("album/link"));
  struct Case {
    int depth;
    std::vector<std::string> want;
  } cases[] = {
      {-1, {"a", "b", "u", "a/x", "u/inner", "a/x/deep"}},
      {0, {"a", "b", "u"}},
      {1, {"a", "b", "u"}},
      {2, {"a", "b", "u", "a/x", "u/inner"}},
      {3, {"a", "b", "u", "a/x", "u/inner", "a/x/deep"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    std::vector<std::string> want;
    for (const std::string& rel : c.want) want.push_back(P("album/" + rel));
    EXPECT_EQ(fs_.IterDirs(P("album"), c.depth, {}, nullptr).Paths, want);
  }
  EXPECT_EQ(fs_.IterDirs(P("album"), -1, {"b", "X"}, nullptr).Paths,
            Ps({"album/a", "album/u", "album/a/x", "album/u/inner", "album/a/x/deep"}));
  EXPECT_TRUE(fs_.IterDirs(P("missing"), -1, {}, nullptr).Paths.empty());
}

TEST_F(FsWalkTest, IterDirsLeavesOutTheContentsOfUnreadableFolders) {
  MakeDirs(P("album/a/x"));
  MakeDirs(P("album/u/inner"));
  ASSERT_EQ(::chmod(P("album/u").c_str(), 0), 0);
  hollvane::testing::WithoutFileOverride no_override;
  if (!hollvane::testing::ReadRefused(P("album/u"))) GTEST_SKIP() << "permissions are not enforced here";
  EXPECT_EQ(fs_.IterDirs(P("album"), -1, {}, nullptr).Paths, Ps({"album/a", "album/u", "album/a/x"}));
}

TEST_F(FsWalkTest, IterDirsSkipsUnrepresentableNamesWithTheirContents) {
  MakeDirs(P("album/" + kComposed + "/in"));
  MakeDirs(P("album/" + kDecomposed + "/in"));
  MakeDirs(P("album/x\\y/in"));
  MakeDirs(P("album/bad\xFE"));
  int calls = 0;
  WalkResult walk = fs_.IterDirs(P("album"), -1, {}, [&](const std::string&, SkippedName) { ++calls; });
  EXPECT_EQ(walk.Paths, Ps({"album/" + kComposed, "album/" + kComposed + "/in"}));
  EXPECT_EQ(walk.Skipped, 3);
  EXPECT_EQ(calls, 3);
}

// "c\d" is skipped after "b" was queued; the callback then swaps "b" for a
// link to a folder outside. The next level must not list what lies there.
TEST_F(FsWalkTest, IterDirsDoesNotFollowAQueuedFolderSwappedForALink) {
  MakeDirs(P("album/b/own"));
  MakeDirs(P("album/c\\d"));
  MakeDirs(P("outside/foreign"));
  WalkResult walk = fs_.IterDirs(P("album"), -1, {}, [&](const std::string&, SkippedName) {
    std::filesystem::rename(P("album/b"), P("b-moved"));
    MakeSymlink(P("outside"), P("album/b"));
  });
  EXPECT_EQ(walk.Paths, Ps({"album/b"}));
}

// Walking and hashing leave every entry as it was: names, sizes, modes,
// modification and change times.
TEST_F(FsWalkTest, WalksAndHashesChangeNothingOnDisk) {
  MakeFile(P("album/a.jpg"), "aaa");
  MakeFile(P("album/s/b.png"), "bbbb");
  MakeFile(P("album/s/t/c.txt"), "c");
  auto snapshot = [&] {
    std::map<std::string, std::tuple<off_t, mode_t, int64_t, int64_t>> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(P("album"))) {
      struct stat st;
      ::lstat(e.path().c_str(), &st);
      out[e.path().string()] = {st.st_size, st.st_mode, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                                st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
    }
    return out;
  };
  auto before = snapshot();
  Result<WalkResult> files = fs_.IterFiles(P("album"), kPhotoExtensions, nullptr);
  ASSERT_TRUE(files.ok());
  for (const std::string& f : files->Paths) EXPECT_TRUE(fs_.FileHash(f).has_value());
  (void)fs_.IterDirs(P("album"), -1, {}, nullptr);
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace hollvane::adapters
