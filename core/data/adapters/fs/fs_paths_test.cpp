/*
 * Runs the adapter's path and status operations against real folders, files and symbolic links
 * built in a temporary folder, apart from the two tests that only compare path text. Each test
 * builds its own tree, asks the adapter about it, and compares the answer with a literal, with a
 * direct stat call or with another adapter operation. Names in composed and decomposed Unicode
 * spelling run through several tests, because a path's text and the name on disk may differ in
 * bytes yet have to lead to the same entry.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "testing/fs_tree.h"
#include "testing/temp_dir.h"
#include "testing/unicode_names.h"

namespace hollvane::adapters {
namespace {

using hollvane::testing::MakeDirs;
using hollvane::testing::MakeFile;
using hollvane::testing::MakeSymlink;

using hollvane::testing::kComposed;
using hollvane::testing::kDecomposed;

// GoogleTest constructs a new fixture for every test, so no tree is shared between them.
class FsPathsTest : public ::testing::Test {
 protected:
  // Expected results are built with this too, so the comparisons hold only while the temporary
  // folder's own path has no links left to resolve.
  std::string P(const std::string& rel) const { return tmp_.str() + "/" + rel; }
  hollvane::testing::TempDir tmp_;
  FsAdapter fs_;
};

// Both paths are cleaned, then the parent gets a closing slash before the prefix comparison.
// "/a/b" becomes "/a/b/", which "/a/bc" does not start with; "/a/b/../c" cleans to "/a/c" and
// falls outside; "/" already ends in a slash and gets no second one.
TEST_F(FsPathsTest, IsInside) {
  struct Case {
    std::string parent, child;
    bool inside;
  } cases[] = {
      {"/a/b", "/a/b", false}, {"/a/b", "/a/bc", false}, {"/a/b/", "/a/b/c", true}, {"/a/b", "/a/b/c", true},
      {"/", "/x", true},       {"/a/b", "/a/b/../c", false}, {"/a//b/", "/a/b/./c", true}, {"/A/b", "/a/b/c", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parent + " / " + c.child);
    EXPECT_EQ(fs_.IsInside(c.parent, c.child), c.inside);
  }
}

// Empty elements are skipped and the joined text is cleaned once at the end: "/a/" with "" and
// "./b/" joins to "/a//./b/", which cleans to "/a/b". An element may therefore climb out of the
// base, as ".." does from "/a/b".
TEST_F(FsPathsTest, Child) {
  struct Case {
    std::string base;
    std::vector<std::string> elements;
    std::string want;
  } cases[] = {
      {"/a", {"b", "c.jpg"}, "/a/b/c.jpg"},
      {"/a/", {"", "./b/"}, "/a/b"},
      {"/a/b", {"..", "c"}, "/a/c"},
      {"", {"x", "y"}, "x/y"},
      {"", {"", ""}, ""},
      {"/", {"x"}, "/x"},
      {"a", {".."}, "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(fs_.Child(c.base, c.elements), c.want);
  }
}

TEST_F(FsPathsTest, NormalizeResolvesLinksAndRelativePaths) {
  MakeDirs(P("real/album"));
  MakeSymlink(P("real"), P("link"));
  EXPECT_EQ(fs_.Normalize(P("link/album")), P("real/album"));
  EXPECT_EQ(fs_.Normalize(P("real/./album/../album/")), P("real/album"));

  // The working folder belongs to the whole process, so it is saved here and restored before the
  // result is checked; a failed expectation then cannot leave later tests in the wrong folder.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(::chdir(P("real").c_str()), 0);
  std::optional<std::string> rel = fs_.Normalize("album");
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(rel, P("real/album"));

  EXPECT_EQ(fs_.Normalize(P("missing")), std::nullopt);
  MakeSymlink(P("nowhere"), P("dangling"));
  EXPECT_EQ(fs_.Normalize(P("dangling")), std::nullopt);
}

TEST_F(FsPathsTest, NormalizeGivesOnlyATextThatOpensTheFolder) {
  MakeDirs(P(kComposed));
  EXPECT_EQ(fs_.Normalize(P(kComposed)), P(kComposed));

  // A folder named in NFD (as macOS and many cameras write names) gets its
  // NFC text, which opens it by name resolution, whichever spelling the
  // caller gives.
  MakeDirs(P("nfd/" + kDecomposed));
  EXPECT_EQ(fs_.Normalize(P("nfd/" + kDecomposed)), P("nfd/" + kComposed));
  EXPECT_EQ(fs_.Normalize(P("nfd/" + kComposed)), P("nfd/" + kComposed));
  // Two empty optionals compare equal, so the identity must be known to exist before the
  // comparison below proves anything.
  ASSERT_TRUE(fs_.Identity(P("nfd/" + kComposed)));
  EXPECT_EQ(fs_.Identity(P("nfd/" + kComposed)), fs_.Identity(P("nfd/" + kDecomposed)));

  // With both spellings present the NFC text would name either: neither may
  // become an album path; nor may a path that is no text.
  MakeDirs(P("both/" + kDecomposed));
  // This needs a file system that keeps the two spellings as separate entries.
  MakeDirs(P("both/" + kComposed));
  EXPECT_EQ(fs_.Normalize(P("both/" + kDecomposed)), std::nullopt);
  // The composed path is its own NFC text, so the same-file check would pass; the refusal has to
  // come from name resolution failing on the ambiguous pair.
  EXPECT_EQ(fs_.Normalize(P("both/" + kComposed)), std::nullopt);
  // The byte 0xFF occurs in no valid UTF-8, so this folder exists but has no text form to return.
  MakeDirs(P("bad\xFF"));
  EXPECT_EQ(fs_.Normalize(P("bad\xFF")), std::nullopt);
}

TEST_F(FsPathsTest, CanonicalFileOfFilesThatMayNotExist) {
  MakeDirs(P("data"));
  MakeSymlink(P("data"), P("via"));
  // The file does not exist yet, so only its folder is resolved and the name is appended
  // unchanged.
  Result<std::string> later = fs_.CanonicalFile(P("via/photos.db"));
  ASSERT_TRUE(later.ok()) << later.error().Message();
  EXPECT_EQ(*later, P("data/photos.db"));

  MakeFile(P("data/photos.db"));
  MakeSymlink(P("data/photos.db"), P("db-link"));
  // Now that the file exists, the link in the last position is followed as well.
  Result<std::string> existing = fs_.CanonicalFile(P("db-link"));
  ASSERT_TRUE(existing.ok());
  EXPECT_EQ(*existing, P("data/photos.db"));

  Result<std::string> no_folder = fs_.CanonicalFile(P("missing/photos.db"));
  ASSERT_FALSE(no_folder.ok());
  // With the folder missing too, the error must still be recognisable as "not exist".
  EXPECT_TRUE(IsNotExist(no_folder.error()));

  // Not NFC-normalised: the file keeps the name it is given.
  Result<std::string> nfd = fs_.CanonicalFile(P("data/" + kDecomposed + ".db"));
  ASSERT_TRUE(nfd.ok());
  EXPECT_EQ(*nfd, P("data/" + kDecomposed + ".db"));
}

TEST_F(FsPathsTest, StatusOperationsFollowLinks) {
  MakeFile(P("f.jpg"), "12345");
  MakeDirs(P("dir"));
  MakeSymlink(P("f.jpg"), P("to-file"));
  MakeSymlink(P("dir"), P("to-dir"));
  MakeSymlink(P("gone"), P("dangling"));
  struct Case {
    std::string name;
    bool exists, is_file;
    std::optional<int64_t> size;
  } cases[] = {
      {"f.jpg", true, true, 5},   {"to-file", true, true, 5},          {"dir", true, false, std::nullopt},
      {"to-dir", true, false, std::nullopt}, {"dangling", false, false, std::nullopt},
      {"missing", false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs_.Exists(P(c.name)), c.exists);
    EXPECT_EQ(fs_.IsFile(P(c.name)), c.is_file);
    EXPECT_EQ(fs_.Size(P(c.name)), c.size);
    // Folders have a modification time and an identity although they report no size.
    EXPECT_EQ(fs_.ModifiedAt(P(c.name)).has_value(), c.exists);
    EXPECT_EQ(fs_.Identity(P(c.name)).has_value(), c.exists);
  }
  struct stat st;
  ASSERT_EQ(::stat(P("dir").c_str(), &st), 0);
  EXPECT_EQ(fs_.Identity(P("to-dir")), (DirectoryIdentity{static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino)}));
  EXPECT_NE(fs_.Identity(P("to-dir")), fs_.Identity(P("f.jpg")));

  // UTIME_OMIT leaves the access time alone. The odd nanoseconds show that no precision is lost,
  // and reading through the link shows that the target's time is reported.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, P("f.jpg").c_str(), times, 0), 0);
  std::optional<Time> mtime = fs_.ModifiedAt(P("to-file"));
  ASSERT_TRUE(mtime.has_value());
  EXPECT_EQ(mtime->time_since_epoch(), std::chrono::seconds(1700000000) + std::chrono::nanoseconds(123456789));
}

// FactsOf answers for each path what Size and ModifiedAt answer, whether the
// paths of one folder come together, interleave with another folder's or
// need their names resolved, and a missing or unreadable entry leaves only
// its own answer unknown.
TEST_F(FsPathsTest, FactsOfAgreesWithSizeAndModifiedAtPathByPath) {
  MakeFile(P("a/one.jpg"), "1");
  MakeFile(P("a/two.jpg"), "22");
  MakeFile(P("b/three.jpg"), "333");
  // The Kelvin sign U+212A composes to a plain "K" under NFC, so this name takes the full
  // resolution instead of the lookup in the open folder.
  MakeFile(P("a/Kodak.jpg"), "4444");  // "K" could be spelled another way
  MakeFile(P("nfd/" + kDecomposed + ".jpg"), "55555");
  MakeFile(P(kDecomposed + "/x.jpg"), "666666");
  MakeDirs(P("a/sub"));
  MakeSymlink(P("b/three.jpg"), P("a/link.jpg"));
  MakeSymlink(P("a/gone.jpg"), P("a/dangling.jpg"));
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, P("b/three.jpg").c_str(), times, 0), 0);

  // The order matters: moving between "a" and "b" makes the folder be reopened, the repeated path
  // must get its own answer, and "a/one.jpg" after "none/x.jpg" shows that a folder that failed to
  // open does not affect the next one. The last path has no slash and so skips the folder lookup.
  const std::vector<std::string> paths = {
      P("a/one.jpg"),   P("b/three.jpg"),      P("a/two.jpg"),        P("a/two.jpg"),
      P("a/Kodak.jpg"), P("a/missing.jpg"),    P("a/sub"),            P("a/link.jpg"),
      P("a/dangling.jpg"), P("nfd/" + kComposed + ".jpg"), P(kComposed + "/x.jpg"), P("none/x.jpg"),
      P("a/one.jpg"),   "relative-nothing.jpg",
  };
  // The views point into the strings of `paths`, which must stay alive and unchanged while they
  // are used.
  const std::vector<std::string_view> views(paths.begin(), paths.end());
  const std::vector<models::FileFacts> facts = fs_.FactsOf(views);
  ASSERT_EQ(facts.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    const std::optional<int64_t> size = fs_.Size(paths[i]);
    EXPECT_EQ(facts[i].Known(), size.has_value());
    if (!size) continue;
    EXPECT_EQ(facts[i].Size, *size);
    const std::optional<Time> mtime = fs_.ModifiedAt(paths[i]);
    ASSERT_TRUE(mtime.has_value());
    EXPECT_EQ(facts[i].ModifiedNs, std::chrono::nanoseconds(mtime->time_since_epoch()).count());
  }
  // 1700000000 seconds times 1000000000, plus 987654321 nanoseconds, as set on "b/three.jpg"
  // above.
  EXPECT_EQ(facts[1].ModifiedNs, 1700000000987654321);
  EXPECT_EQ(facts[7], facts[1]);  // the link's target
  EXPECT_EQ(facts[9].Size, 5);    // the NFD name opened by its NFC text
  EXPECT_EQ(facts[10].Size, 6);   // inside an NFD folder
  EXPECT_FALSE(facts[6].Known());  // a folder
  EXPECT_TRUE(fs_.FactsOf({}).empty());
}

}  // namespace
}  // namespace hollvane::adapters
