#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/models/rel_path.h"
#include "testing/fs_privileges.h"
#include "testing/fs_tree.h"
#include "testing/temp_dir.h"
#include "testing/unicode_names.h"

namespace hollvane::adapters {
namespace {

using hollvane::testing::MakeDirs;
using hollvane::testing::MakeFile;
using hollvane::testing::MakeSymlink;

const std::vector<std::string> kPhotoExtensions = {".jpg", ".jpeg", ".png", ".bmp", ".tiff", ".tif", ".webp"};
using hollvane::testing::kCafe;
using hollvane::testing::kKyiv;
using hollvane::testing::kYolka;
using hollvane::testing::kYoshkar;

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
  MakeSymlink(P("album/z.bmp"), P("album/e.png"));  // a link to a photo of the album is listed
  MakeSymlink(P("elsewhere"), P("album/linked"));   // a link to a folder is never entered
  EXPECT_EQ(Files(P("album")), Ps({"album/A.JPG", "album/e.png", "album/sub/.g.png", "album/sub/d.Webp",
                                   "album/sub/deeper/f.tif", "album/z.bmp"}));
}

// A link is listed only when it leads to a regular file inside the album;
// anything else would bring a file from elsewhere into the library (and its
// backup), like a folder link, which is never followed.
TEST_F(FsWalkTest, IterFilesListsOnlyLinksThatLeadToAFileInsideTheRoot) {
  MakeFile(P("album/real.jpg"));
  MakeFile(P("album/sub/inner.jpg"));
  MakeFile(P("album-other/x.jpg"));  // shares the start of the album's name
  MakeFile(P("outside/secret.jpg"));
  MakeDirs(P("album/folder"));
  struct Case {
    std::string link, target;
    bool listed;
  } cases[] = {
      {"in-relative.jpg", "real.jpg", true},
      {"in-absolute.jpg", P("album/sub/inner.jpg"), true},
      {"sub/up.jpg", "../real.jpg", true},
      {"chain.jpg", "in-relative.jpg", true},
      {"out-absolute.jpg", P("outside/secret.jpg"), false},
      {"out-relative.jpg", "../outside/secret.jpg", false},
      {"out-sibling.jpg", "../album-other/x.jpg", false},
      {"out-chain.jpg", "out-absolute.jpg", false},
      {"to-folder.jpg", "folder", false},
      {"to-root.jpg", ".", false},
      {"dangling.jpg", "nowhere.jpg", false},
  };
  std::vector<std::string> want = {"album/real.jpg", "album/sub/inner.jpg"};
  for (const Case& c : cases) {
    MakeSymlink(c.target, P("album/" + c.link));
    if (c.listed) want.push_back("album/" + c.link);
  }
  std::sort(want.begin(), want.end());
  std::vector<std::string> got = Files(P("album"));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, Ps(want));
}

TEST_F(FsWalkTest, IterFilesRootCases) {
  MakeFile(P(".hidden-root/a.jpg"));
  EXPECT_EQ(Files(P(".hidden-root")), Ps({".hidden-root/a.jpg"}));
  EXPECT_EQ(Files(P(".hidden-root/")), Ps({".hidden-root/a.jpg"}));  // root given with a trailing "/"

  // A root named in NFD is found by its NFC text, which the paths keep.
  MakeFile(P(kKyiv.nfd + "/" + kCafe.nfd + ".jpg"));
  EXPECT_EQ(Files(P(kKyiv.nfc)), Ps({kKyiv.nfc + "/" + kCafe.nfd + ".jpg"}));

  Result<WalkResult> missing = fs_.IterFiles(P("missing"), kPhotoExtensions, nullptr);
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->Paths.empty());

  // An album folder replaced by a link is not walked through it.
  MakeSymlink(P(".hidden-root"), P("root-link"));
  Result<WalkResult> linked = fs_.IterFiles(P("root-link"), kPhotoExtensions, nullptr);
  ASSERT_TRUE(linked.ok());
  EXPECT_TRUE(linked->Paths.empty());
  ASSERT_EQ(linked->Unreadable.size(), 1u);
  EXPECT_EQ(ErrnoOf(linked->Unreadable[0].Err), ELOOP);

  // A root that two folders answer to opens neither, and says so.
  MakeFile(P("twins/" + kYolka.nfc + "/a.jpg"));
  MakeFile(P("twins/" + kYolka.nfd + "/b.jpg"));
  Result<WalkResult> twin = fs_.IterFiles(P("twins/" + kYolka.nfc), kPhotoExtensions, nullptr);
  ASSERT_TRUE(twin.ok());
  EXPECT_TRUE(twin->Paths.empty());
  ASSERT_EQ(twin->Unreadable.size(), 1u);
  EXPECT_EQ(twin->Unreadable[0].Path, P("twins/" + kYolka.nfc));
  EXPECT_TRUE(errors::Is(twin->Unreadable[0].Err, fs_errors::ErrNameAmbiguous));
  EXPECT_TRUE(missing->Unreadable.empty());  // a missing root is no reading failure
}

TEST_F(FsWalkTest, IterFilesLeavesOutUnreadableFoldersAndGoesOn) {
  MakeFile(P("album/a.jpg"));
  MakeFile(P("album/locked/b.jpg"));
  MakeFile(P("album/m/c.jpg"));
  ASSERT_EQ(::chmod(P("album/locked").c_str(), 0), 0);
  hollvane::testing::WithoutFileOverride no_override;
  if (!hollvane::testing::ReadRefused(P("album/locked"))) GTEST_SKIP() << "permissions are not enforced here";
  Result<WalkResult> walk = fs_.IterFiles(P("album"), kPhotoExtensions, nullptr);
  ASSERT_TRUE(walk.ok());
  EXPECT_EQ(walk->Paths, Ps({"album/a.jpg", "album/m/c.jpg"}));
  ASSERT_EQ(walk->Unreadable.size(), 1u);
  EXPECT_EQ(walk->Unreadable[0].Path, P("album/locked"));
  EXPECT_EQ(ErrnoOf(walk->Unreadable[0].Err), EACCES);

  // An unreadable root walks as empty and is reported too.
  ASSERT_EQ(::chmod(P("album").c_str(), 0), 0);
  Result<WalkResult> root = fs_.IterFiles(P("album"), kPhotoExtensions, nullptr);
  ::chmod(P("album").c_str(), 0755);
  ASSERT_TRUE(root.ok());
  EXPECT_TRUE(root->Paths.empty());
  ASSERT_EQ(root->Unreadable.size(), 1u);
  EXPECT_EQ(root->Unreadable[0].Path, P("album"));
}

// A name in NFD is listed as the disk spells it and normalises to a RelPath
// that opens the very file again. Names that a RelPath cannot carry
// faithfully are left out, counted and reported; look-alikes are never
// merged into one path.
TEST_F(FsWalkTest, IterFilesListsDecomposedNamesAndSkipsUnrepresentableOnes) {
  const std::string kelvin = "\xE2\x84\xAA";  // KELVIN SIGN: "K" in NFC
  MakeFile(P("album/" + kCafe.nfd + ".jpg"), "nfd");
  MakeFile(P("album/" + kKyiv.nfd + "/" + kYoshkar.nfd + ".jpg"), "nested");
  MakeFile(P("album/" + kKyiv.nfd + "/plain.jpg"), "plain");
  MakeFile(P("album/" + kYolka.nfc + ".jpg"), "nfc twin");
  MakeFile(P("album/" + kYolka.nfd + ".jpg"), "nfd twin");
  MakeFile(P("album/" + kYoshkar.nfc + "/in.jpg"));  // twin folders: both left out with their photos
  MakeFile(P("album/" + kYoshkar.nfd + "/in.jpg"));
  MakeFile(P("album/K.jpg"));
  MakeFile(P("album/" + kelvin + ".jpg"));
  MakeFile(P("album/a\\b.jpg"));       // would become a/b.jpg
  MakeFile(P("album/a/b.jpg"));        // the file that path really names
  MakeFile(P("album/bad\xFF.jpg"));    // not UTF-8
  MakeFile(P("album/bad\xFF.txt"));    // not a photo: not counted either
  MakeFile(P("album/x\\y/in.jpg"));    // a folder name with a backslash

  std::vector<std::pair<std::string, SkippedName>> reported;
  Result<WalkResult> walk = fs_.IterFiles(P("album"), kPhotoExtensions, [&](const std::string& path, SkippedName why) {
    reported.emplace_back(path, why);
  });
  ASSERT_TRUE(walk.ok());
  EXPECT_EQ(walk->Paths, Ps({"album/a/b.jpg", "album/" + kCafe.nfd + ".jpg", "album/" + kKyiv.nfd + "/plain.jpg",
                             "album/" + kKyiv.nfd + "/" + kYoshkar.nfd + ".jpg"}));
  std::map<std::string, SkippedName> want = {
      {P("album/K.jpg"), SkippedName::kAmbiguous},
      {P("album/" + kelvin + ".jpg"), SkippedName::kAmbiguous},
      {P("album/" + kYolka.nfc + ".jpg"), SkippedName::kAmbiguous},
      {P("album/" + kYolka.nfd + ".jpg"), SkippedName::kAmbiguous},
      {P("album/" + kYoshkar.nfc), SkippedName::kAmbiguous},
      {P("album/" + kYoshkar.nfd), SkippedName::kAmbiguous},
      {P("album/a\\b.jpg"), SkippedName::kBackslash},
      {P("album/bad\xFF.jpg"), SkippedName::kInvalidUtf8},
      {P("album/x\\y"), SkippedName::kBackslash},
  };
  EXPECT_EQ(walk->Skipped, static_cast<int>(want.size()));
  const std::map<std::string, SkippedName> got(reported.begin(), reported.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(reported.size(), want.size());
  EXPECT_TRUE(walk->Unreadable.empty());

  // Every path kept turns into a valid RelPath that opens the very file.
  std::set<std::string> rels;
  for (const std::string& path : walk->Paths) {
    SCOPED_TRACE(path);
    std::string rel = std::filesystem::path(path).lexically_relative(P("album")).string();
    models::RelPath normalized = models::RelPath(rel).Normalize();
    EXPECT_TRUE(normalized.Valid());
    EXPECT_TRUE(rels.insert(normalized.str()).second);
    EXPECT_EQ(fs_.ReadBytes(P("album/" + normalized.str())), fs_.ReadBytes(path));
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

// The scan records its folders from the file walk alone, so that walk must
// name exactly the folders IterDirs would: hidden ones, folder links,
// unrepresentable names and the contents of an unreadable folder left out,
// the unreadable folder itself kept.
TEST_F(FsWalkTest, IterFilesNamesTheFoldersIterDirsLists) {
  MakeDirs(P("album/a/x/deep"));
  MakeDirs(P("album/b"));
  MakeDirs(P("album/.git/objects"));
  MakeDirs(P("album/" + kKyiv.nfd + "/in"));
  MakeDirs(P("album/x\\y/in"));
  MakeDirs(P("album/u/inner"));
  MakeDirs(P("elsewhere/sub"));
  MakeFile(P("album/a/x/p.jpg"));
  MakeSymlink(P("elsewhere"), P("album/link"));
  ASSERT_EQ(::chmod(P("album/u").c_str(), 0), 0);
  hollvane::testing::WithoutFileOverride no_override;
  const bool enforced = hollvane::testing::ReadRefused(P("album/u"));
  Result<WalkResult> walk = fs_.IterFiles(P("album"), kPhotoExtensions, nullptr);
  ASSERT_TRUE(walk.ok());
  ASSERT_TRUE(walk->Dirs.has_value());
  std::vector<std::string> from_files = *walk->Dirs;
  std::vector<std::string> from_dirs = fs_.IterDirs(P("album"), -1, {}, nullptr).Paths;
  std::sort(from_files.begin(), from_files.end());
  std::sort(from_dirs.begin(), from_dirs.end());
  EXPECT_EQ(from_files, from_dirs);
  std::vector<std::string> want = Ps({"album/a", "album/a/x", "album/a/x/deep", "album/b", "album/u",
                                      "album/" + kKyiv.nfd, "album/" + kKyiv.nfd + "/in"});
  if (!enforced) want.push_back(P("album/u/inner"));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(from_files, want);

  Result<WalkResult> none = fs_.IterFiles(P("missing"), kPhotoExtensions, nullptr);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->Dirs, std::vector<std::string>());
}

TEST_F(FsWalkTest, IterDirsLeavesOutTheContentsOfUnreadableFolders) {
  MakeDirs(P("album/a/x"));
  MakeDirs(P("album/u/inner"));
  ASSERT_EQ(::chmod(P("album/u").c_str(), 0), 0);
  hollvane::testing::WithoutFileOverride no_override;
  if (!hollvane::testing::ReadRefused(P("album/u"))) GTEST_SKIP() << "permissions are not enforced here";
  WalkResult walk = fs_.IterDirs(P("album"), -1, {}, nullptr);
  EXPECT_EQ(walk.Paths, Ps({"album/a", "album/u", "album/a/x"}));
  ASSERT_EQ(walk.Unreadable.size(), 1u);
  EXPECT_EQ(walk.Unreadable[0].Path, P("album/u"));
  EXPECT_EQ(ErrnoOf(walk.Unreadable[0].Err), EACCES);
}

TEST_F(FsWalkTest, IterDirsListsDecomposedNamesAndSkipsUnrepresentableOnes) {
  MakeDirs(P("album/" + kCafe.nfc + "/in"));
  MakeDirs(P("album/" + kCafe.nfd + "/in"));
  MakeDirs(P("album/" + kKyiv.nfd + "/" + kYolka.nfd));
  MakeDirs(P("album/x\\y/in"));
  MakeDirs(P("album/bad\xFE"));
  std::vector<std::string> reported;
  WalkResult walk =
      fs_.IterDirs(P("album"), -1, {}, [&](const std::string& path, SkippedName) { reported.push_back(path); });
  EXPECT_EQ(walk.Paths, Ps({"album/" + kKyiv.nfd, "album/" + kKyiv.nfd + "/" + kYolka.nfd}));
  EXPECT_EQ(walk.Skipped, 4);
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, Ps({"album/bad\xFE", "album/" + kCafe.nfd, "album/" + kCafe.nfc, "album/x\\y"}));

  // The root is found by its NFC text.
  EXPECT_EQ(fs_.IterDirs(P("album/" + kKyiv.nfc), -1, {}, nullptr).Paths,
            Ps({"album/" + kKyiv.nfc + "/" + kYolka.nfd}));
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
