/*
 * Exercises relocation against real folders on disk and stored album rows, checking the returned
 * result and then re-reading the albums to see what was kept. A typical case records an album and
 * its photos, removes the old folder, builds a new one with a chosen number of unchanged files,
 * and sends the request through Execute. Requests carry a snapshot of the album, so the moment at
 * which it is read matters. Accepted moves are also checked by their log line, and refused ones by
 * the error's type and by the albums staying where they were.
 */
#include "core/usecases/library/album_relocate_use_case.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/usecases/library/album_fixture_for_test.h"

namespace hollvane::usecases {
namespace {

using ::testing::MatchesRegex;

// Adds the use case under test to the shared library fixture, with helpers that control how much
// of an album's content its new folder holds.
class AlbumRelocateTest : public albumtest::LibraryTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the use case is built from members inherited from it.
    LibraryTest::SetUp();
    relocate_ = std::make_unique<AlbumRelocateUseCase>(albums_, Photos(), fs_, writes_);
  }
  // An album at old_rel with `photos` recorded files p00.jpg, p01.jpg, ...;
  // the old folder is then gone.
  int64_t AlbumWithPhotos(const std::string& old_rel, int photos) {
    const std::string path = Dir(old_rel);
    int64_t id = AlbumRow(path, std::filesystem::path(path).filename().string());
    for (int i = 0; i < photos; ++i) {
      const std::string rel = "sub/" + Name(i);
      File(old_rel + "/" + rel, "photo " + std::to_string(i));
      PhotoRow(id, path, rel);
    }
    // The folder goes only after the files and rows exist, so the recorded photos remain while
    // their old files can no longer be read.
    std::filesystem::remove_all(path);
    return id;
  }
  // The zero keeps name order equal to index order for 0 to 99; without it p10.jpg would sort
  // before p2.jpg.
  static std::string Name(int i) { return std::string("p") + (i < 10 ? "0" : "") + std::to_string(i) + ".jpg"; }
  // A new folder holding the album's first `matching` files as recorded;
  // the others are there with other content.
  std::string NewPlace(const std::string& rel, int photos, int matching) {
    const std::string path = Dir(rel);
    for (int i = 0; i < photos; ++i) {
      // The matching text must stay identical to what AlbumWithPhotos writes. With photos = 4 and
      // matching = 1, p00.jpg holds "photo 0" and p01.jpg to p03.jpg hold "edited 1" to "edited
      // 3".
      File(rel + "/sub/" + Name(i), i < matching ? "photo " + std::to_string(i) : "edited " + std::to_string(i));
    }
    return path;
  }
  Result<std::vector<models::AlbumInfo>> Relocate(std::vector<AlbumMove> moves, bool force = false) {
    return relocate_->Execute(Context(), moves, force);
  }
  // Reads the album at the moment of the call, so the move carries the Revision current then;
  // calling it before or after another change gives a stale or a fresh request.
  AlbumMove To(int64_t id, const std::string& folder) { return AlbumMove{ReadAlbum(id), folder}; }

  std::unique_ptr<AlbumRelocateUseCase> relocate_;
};

// With no photos Checked is 0, which counts as convincing, so the move passes without force.
TEST_F(AlbumRelocateTest, AnAlbumWithoutPhotosMovesAndTakesTheNewIdentity) {
  int64_t id = AlbumWithPhotos("old", 0);
  // Marked missing first, so that IsMissing() being false later shows the relocation cleared the
  // mark. A false Error means success.
  ASSERT_FALSE(albums_->SetMissingSince(Context(), id, true));
  const std::string to = Dir("new");
  // Read after the mark is set, so the later comparison measures the relocation alone.
  const int64_t revision = ReadAlbum(id).Revision;

  // Starts as an error, so the ok() check below passes only if the lambda assigned a successful
  // result.
  Result<std::vector<models::AlbumInfo>> got(consts::ErrNotFound);
  std::string out = albumtest::StderrOf([&] { got = Relocate({To(id, to)}); });
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  // The expected device and inode come from the system itself, independently of the adapter the
  // use case works with.
  struct stat st {};
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  const models::AlbumInfo& a = got.value()[0];
  EXPECT_EQ(a.Path, to);
  EXPECT_EQ(a.DirDevice, static_cast<int64_t>(st.st_dev));
  EXPECT_EQ(a.DirInode, static_cast<int64_t>(st.st_ino));
  EXPECT_FALSE(a.IsMissing());
  EXPECT_GT(a.Revision, revision);
  EXPECT_EQ(ReadAlbum(id).Path, to);
  EXPECT_THAT(out, MatchesRegex(albumtest::InfoLine("album " + std::to_string(id) + " relocated to " + to +
                                                    " (matched 0/0)")));
}

// The rule is 2 * Matched > Checked: 11 of 20 gives 22 > 20 and passes, while exactly half, 10 of
// 20, gives 20 > 20 and is refused. For three files, 2 matches give 4 > 3 and 1 gives 2 > 3. The
// 25-file case tells the sample from the whole: 11 matches pass against 20 but would fail against
// 25, as 22 > 25 is false. Forced cases still expect real counts, so force overrides the verdict
// and not the check.
TEST_F(AlbumRelocateTest, MoreThanHalfOfAtMostTwentySampledFilesMustMatch) {
  struct Case {
    const char* name;
    int photos, matching;
    bool force, ok;
    int checked, matched;
  } cases[] = {
      {"11 of 20", 20, 11, false, true, 20, 11},
      {"10 of 20", 20, 10, false, false, 20, 10},
      {"10 of 20, forced", 20, 10, true, true, 20, 10},
      {"2 of 3", 3, 2, false, true, 3, 2},
      {"1 of 3", 3, 1, false, false, 3, 1},
      {"0 of 3, forced", 3, 0, true, true, 3, 0},
      {"only the first 20 of 25 are sampled", 25, 11, false, true, 20, 11},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    // Each case gets its own numbered folders, because albums relocated by earlier cases stay in
    // the library and a shared folder would be refused as an overlap.
    int64_t id = AlbumWithPhotos("old" + std::to_string(n), c.photos);
    const std::string to = NewPlace("new" + std::to_string(n), c.photos, c.matching);
    const std::string before = ReadAlbum(id).Path;
    std::string out;
    Result<std::vector<models::AlbumInfo>> got(consts::ErrNotFound);
    out = albumtest::StderrOf([&] { got = Relocate({To(id, to)}, c.force); });
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(ReadAlbum(id).Path, to);
      EXPECT_THAT(out, MatchesRegex(albumtest::InfoLine("album " + std::to_string(id) + " relocated to " + to +
                                                        " (matched " + std::to_string(c.matched) + "/" +
                                                        std::to_string(c.checked) + ")")));
      continue;
    }
    ASSERT_FALSE(got.ok());
    const auto* mismatch = errors::As<consts::AlbumContentMismatchError>(got.error());
    ASSERT_NE(mismatch, nullptr) << got.error().Message();
    EXPECT_EQ(mismatch->Checked, c.checked);
    EXPECT_EQ(mismatch->Matched, c.matched);
    EXPECT_EQ(got.error().Message(), std::to_string(c.matched) + " of " + std::to_string(c.checked) + " files matched");
    EXPECT_EQ(ReadAlbum(id).Path, before);
    // A refused move must log nothing.
    EXPECT_EQ(out, "");
  }
}

// An overlap counts against albums outside the request at their stored folders, and against albums
// inside it at their new places. That is why A and B may trade folders while neither may take C's.
// These albums have no photos, so the content check cannot interfere.
TEST_F(AlbumRelocateTest, AlbumsMaySwapFoldersButNotMeetOtherAlbums) {
  const std::string a_path = Dir("a"), b_path = Dir("b"), c_path = Dir("c");
  Dir("a/inner");
  // Creates "free" as well as "free/deeper", so the rows below name folders that exist and are
  // refused for nesting alone.
  Dir("free/deeper");
  int64_t a = AlbumRow(a_path, "A"), b = AlbumRow(b_path, "B"), c = AlbumRow(c_path, "C");
  (void)c;

  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, std::string>> moves;
    // Dereferenced in the loop without a check, so each row must set it.
    std::optional<consts::Nesting> kind;
    std::string title, path;
  } cases[] = {
      {"onto another album", {{a, c_path}}, consts::Nesting::kOverlaps, "C", c_path},
      {"into another album", {{b, a_path + "/inner"}}, consts::Nesting::kOverlaps, "A", a_path},
      {"around another album", {{b, root_}}, consts::Nesting::kOverlaps, "A", a_path},
      {"two to one folder", {{a, root_ + "/free"}, {b, root_ + "/free"}}, consts::Nesting::kOverlapsNewPlaceOf, "A",
       root_ + "/free"},
      {"one inside the other's new place",
       {{a, root_ + "/free"}, {b, root_ + "/free/deeper"}},
       consts::Nesting::kOverlapsNewPlaceOf,
       "A",
       root_ + "/free"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<AlbumMove> moves;
    for (const auto& [id, folder] : k.moves) moves.push_back(To(id, folder));
    Result<std::vector<models::AlbumInfo>> got = Relocate(moves);
    ASSERT_FALSE(got.ok());
    const auto* nesting = errors::As<consts::AlbumNestingError>(got.error());
    ASSERT_NE(nesting, nullptr) << got.error().Message();
    EXPECT_EQ(nesting->Kind, *k.kind);
    EXPECT_EQ(nesting->Title, k.title);
    EXPECT_EQ(nesting->Path, k.path);
    // Both albums must still be in place after each refusal, since the later rows and the final
    // swap build on these folders.
    EXPECT_EQ(ReadAlbum(a).Path, a_path);
    EXPECT_EQ(ReadAlbum(b).Path, b_path);
  }

  Result<std::vector<models::AlbumInfo>> swapped(consts::ErrNotFound);
  (void)albumtest::StderrOf([&] { swapped = Relocate({To(a, b_path), To(b, a_path)}); });
  ASSERT_TRUE(swapped.ok()) << swapped.error().Message();
  ASSERT_EQ(swapped->size(), 2u);
  // The result follows request order, so A comes first.
  EXPECT_EQ(swapped.value()[0].ID, a);
  EXPECT_EQ(ReadAlbum(a).Path, b_path);
  EXPECT_EQ(ReadAlbum(b).Path, a_path);
}

// In each row the first move is acceptable by itself and the second is refused, so a use case that
// stored moves one by one would leave A changed.
TEST_F(AlbumRelocateTest, ARefusedRequestChangesNoAlbum) {
  int64_t a = AlbumWithPhotos("a", 0);
  int64_t b = AlbumWithPhotos("b", 4);
  const std::string a_to = Dir("a2");
  // One match out of 4 gives 2 > 4, which is false, so this folder is refused without force.
  const std::string b_to = NewPlace("b2", 4, 1);
  const models::AlbumInfo a_before = ReadAlbum(a);

  struct Case {
    const char* name;
    // The snapshots are taken once, before the loop. If a refusal raised a Revision, a later row
    // would fail as changed instead of with its expected error.
    std::vector<AlbumMove> moves;
    // A null Error tests false and selects the mismatch branch; the row whose target is a plain
    // file expects that error too.
    Error sentinel;  // or a mismatch when null
  } cases[] = {
      {"second folder does not exist", {To(a, a_to), To(b, root_ + "/nowhere")}, consts::ErrNotDirectory},
      {"second folder is a file", {To(a, a_to), To(b, File("file.jpg", "x"))}, Error()},
      {"second album's content does not match", {To(a, a_to), To(b, b_to)}, Error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<models::AlbumInfo>> got = Relocate(c.moves);
    ASSERT_FALSE(got.ok());
    if (c.sentinel) {
      EXPECT_TRUE(errors::Is(got.error(), c.sentinel)) << got.error().Message();
      EXPECT_EQ(got.error().Message(), "not a directory: " + root_ + "/nowhere");
    } else {
      EXPECT_NE(errors::As<consts::AlbumContentMismatchError>(got.error()), nullptr) << got.error().Message();
    }
    const models::AlbumInfo a_now = ReadAlbum(a);
    EXPECT_EQ(a_now.Path, a_before.Path);
    // An equal Revision also rules out an album that was moved and then moved back.
    EXPECT_EQ(a_now.Revision, a_before.Revision);
  }
}

TEST_F(AlbumRelocateTest, AnAlbumRelocatedSinceTheCallerReadItIsSkipped) {
  int64_t id = AlbumWithPhotos("old", 0);
  // This snapshot must be taken before the other relocation, which raises the stored Revision and
  // so makes it stale.
  AlbumMove stale = To(id, Dir("mine"));
  (void)albumtest::StderrOf([&] { ASSERT_TRUE(Relocate({To(id, Dir("theirs"))}).ok()); });

  Result<std::vector<models::AlbumInfo>> got = Relocate({stale});
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(errors::Is(got.error(), consts::ErrItemChanged));
  // The folder chosen by the first successful request stays; the stale request must not overwrite
  // it.
  EXPECT_EQ(ReadAlbum(id).Path, root_ + "/theirs");
}

// An empty request is no shortcut past the write scope: it succeeds with an empty list in an empty
// library, yet fails once an album it never named has a pending move.
TEST_F(AlbumRelocateTest, AnEmptyRequestCoversTheWholeLibrary) {
  Result<std::vector<models::AlbumInfo>> got = Relocate({});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_TRUE(got->empty());

  int64_t other = AlbumRow(Dir("other"), "other");
  ASSERT_FALSE(PendingMove(other));
  got = Relocate({});
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(errors::Is(got.error(), consts::ErrMoveRecoveryRequired));
}

}  // namespace
}  // namespace hollvane::usecases
