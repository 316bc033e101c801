/*
 * Exercises registration against a real database and real folders: the stored fields, other
 * spellings of a known folder, nesting, unresolvable paths and a pending move. The refusals are
 * followed by a row count, which shows that a returned error also left the table as it should be.
 */
#include "core/usecases/library/album_register_use_case.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/usecases/library/album_fixture_for_test.h"

namespace hollvane::usecases {
namespace {

using ::testing::MatchesRegex;

class AlbumRegisterTest : public albumtest::LibraryTest {
 protected:
  void SetUp() override {
    // Has to come first: it creates the write use case, the repository and the file adapter that
    // are passed on below.
    LibraryTest::SetUp();
    register_ = std::make_unique<AlbumRegisterUseCase>(writes_, albums_, fs_);
  }
  Result<models::AlbumInfo> Register(const std::string& folder) { return register_->Execute(Context(), folder); }

  std::unique_ptr<AlbumRegisterUseCase> register_;
};

TEST_F(AlbumRegisterTest, RegistersTheFolderUnderItsNameAndIdentity) {
  const std::string path = Dir("p/Summer 2019");
  // Starts as an error, so the test fails if the lambda does not assign a result.
  Result<models::AlbumInfo> got(consts::ErrNotFound);
  std::string err_out = albumtest::StderrOf([&] { got = Register(path); });
  ASSERT_TRUE(got.ok()) << got.error().Message();

  // The identity is compared with what the system itself reports, not with the adapter that
  // registration used.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_GT(got->ID, 0);
  EXPECT_EQ(got->Path, path);
  EXPECT_EQ(got->Title, "Summer 2019");
  EXPECT_EQ(got->DirDevice, static_cast<int64_t>(st.st_dev));
  EXPECT_EQ(got->DirInode, static_cast<int64_t>(st.st_ino));
  EXPECT_FALSE(got->MarkerID);
  EXPECT_FALSE(got->IsMissing());
  // The pattern must match the whole captured text, so a second line would fail the test as well.
  EXPECT_THAT(err_out, MatchesRegex(albumtest::InfoLine("album registered: " + path)));
}

TEST_F(AlbumRegisterTest, AnotherSpellingOfARegisteredFolderFindsTheFirstAlbum) {
  const std::string path = Dir("p/Caf\xC3\xA9");  // NFC on disk
  Result<models::AlbumInfo> first = Register(path);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  hollvane::testing::MakeSymlink(path, root_ + "/link");
  // The last spelling goes through "p/x/..", which can be resolved only if "p/x" exists.
  Dir("p/x");

  struct Case {
    const char* name;
    std::string folder;
  } cases[] = {
      {"same path", path},
      {"through a symbolic link", root_ + "/link"},
      {"with dot elements", root_ + "/p/x/../Caf\xC3\xA9/."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err_out;
    Result<models::AlbumInfo> again(consts::ErrNotFound);
    err_out = albumtest::StderrOf([&] { again = Register(c.folder); });
    ASSERT_TRUE(again.ok()) << again.error().Message();
    EXPECT_EQ(again->ID, first->ID);
    EXPECT_EQ(again->Path, path);
    EXPECT_EQ(err_out, "");  // nothing registered, nothing logged
  }
  EXPECT_EQ(Int("SELECT COUNT(*) FROM albums"), 1);
}

// "p/Family2" begins with the text "p/Family" but is a sibling, so a plain string prefix test
// would refuse it wrongly. It comes last because, once registered, it would be a second album
// inside "p" and the "contains" rows could name it instead.
TEST_F(AlbumRegisterTest, NestedFoldersAreRefusedByWholePathElements) {
  Dir("p/Family/2019");
  Dir("p/Family2");
  ASSERT_TRUE(Register(root_ + "/p/Family").ok());

  struct Case {
    const char* name;
    std::string folder;
    std::optional<consts::Nesting> kind;  // nothing: accepted
  } cases[] = {
      {"inside", root_ + "/p/Family/2019", consts::Nesting::kInside},
      {"contains", root_ + "/p", consts::Nesting::kContains},
      {"contains, from the temp root", root_, consts::Nesting::kContains},
      {"sibling with a common prefix", root_ + "/p/Family2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<models::AlbumInfo> got = Register(c.folder);
    if (!c.kind) {
      EXPECT_TRUE(got.ok()) << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got.ok());
    const auto* nesting = errors::As<consts::AlbumNestingError>(got.error());
    ASSERT_NE(nesting, nullptr) << got.error().Message();
    EXPECT_EQ(nesting->Kind, *c.kind);
    // The error names the album already registered, not the folder that was asked for.
    EXPECT_EQ(nesting->Title, "Family");
    EXPECT_EQ(nesting->Path, root_ + "/p/Family");
  }
  // "Family" and "Family2"; the three refused folders added no row.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM albums"), 2);
}

TEST_F(AlbumRegisterTest, APathThatCannotBeResolvedIsNotADirectory) {
  hollvane::testing::MakeSymlink(root_ + "/nowhere", root_ + "/dangling");
  for (const std::string& folder : {root_ + "/missing", root_ + "/dangling", std::string("relative/missing")}) {
    SCOPED_TRACE(folder);
    Result<models::AlbumInfo> got = Register(folder);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(errors::Is(got.error(), consts::ErrNotDirectory));
    // The message repeats the folder as it was given, so the relative path stays relative.
    EXPECT_EQ(got.error().Message(), "not a directory: " + folder);
  }
  EXPECT_EQ(Int("SELECT COUNT(*) FROM albums"), 0);
}

// The pending move belongs to an unrelated album. It still blocks registration, because a new
// album has no ID to narrow the scope with and the whole library is covered.
TEST_F(AlbumRegisterTest, APendingMoveRefusesTheScopeAndAddsNothing) {
  int64_t other = AlbumRow(Dir("other"), "other");
  ASSERT_FALSE(PendingMove(other));
  Result<models::AlbumInfo> got = Register(Dir("new"));
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(errors::Is(got.error(), consts::ErrMoveRecoveryRequired));
  // The one row is the album inserted at the start of the test.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM albums"), 1);
}

}  // namespace
}  // namespace hollvane::usecases
