/*
 * Runs the use case against album rows and folders on disk, through a helper that captures
 * standard error while Execute runs. The main test takes one album through three passes in order:
 * folder gone, still gone, then back, the later ones relying on the mark left before. Warnings add
 * up over a test, so a count that stays at 1 shows the later passes logged none.
 */
#include "core/usecases/library/album_verify_use_case.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/data/consts/errors.h"
#include "core/usecases/library/album_fixture_for_test.h"

namespace hollvane::usecases {
namespace {

using ::testing::MatchesRegex;

class AlbumVerifyTest : public albumtest::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    verify_ = std::make_unique<AlbumVerifyUseCase>(albums_, fs_, log_.logger());
  }
  // The missing albums' IDs, and what went to standard error.
  std::vector<int64_t> Verify(std::string* err_out = nullptr, std::vector<models::AlbumInfo>* got = nullptr) {
    // Starts as an error so that the lambda has something to assign to; the value is replaced when
    // Execute returns.
    Result<std::vector<models::AlbumInfo>> r(consts::ErrNotFound);
    std::string out = albumtest::StderrOf([&] { r = verify_->Execute(Context()); });
    if (err_out) *err_out = out;
    EXPECT_TRUE(r.ok()) << r.error().Message();
    std::vector<int64_t> ids;
    // EXPECT_TRUE does not stop the helper, so a failed result must leave here before value() is
    // read.
    if (!r.ok()) return ids;
    for (const models::AlbumInfo& a : r.value()) ids.push_back(a.ID);
    if (got) *got = r.value();
    return ids;
  }
  int Warnings() {
    int n = 0;
    for (const auto& rec : log_.Records()) n += rec.level == "WARN";
    return n;
  }

  std::unique_ptr<AlbumVerifyUseCase> verify_;
};

TEST_F(AlbumVerifyTest, AMissingFolderIsMarkedOnceAndClearedWhenItReturns) {
  const std::string gone = Dir("gone");
  int64_t here = AlbumRow(Dir("here"), "here");
  int64_t away = AlbumRow(gone, "gone");
  std::filesystem::remove(gone);

  std::vector<models::AlbumInfo> first;
  std::string out;
  EXPECT_EQ(Verify(&out, &first), std::vector<int64_t>{away});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(first[0].IsMissing());  // the record as read before the mark
  EXPECT_TRUE(ReadAlbum(away).IsMissing());
  EXPECT_FALSE(ReadAlbum(here).IsMissing());
  // The missing notice goes to the logger, the return notice to standard error, hence nothing is
  // captured yet.
  EXPECT_EQ(out, "");
  ASSERT_EQ(Warnings(), 1);
  EXPECT_TRUE(log_.Find("album " + std::to_string(away) + " is missing from " + gone));
  const auto since = ReadAlbum(away).MissingSince;

  std::vector<models::AlbumInfo> second;
  EXPECT_EQ(Verify(&out, &second), std::vector<int64_t>{away});
  EXPECT_EQ(Warnings(), 1);  // nothing new
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(second[0].IsMissing());
  // An equal time shows that the second pass did not write the mark again.
  EXPECT_EQ(ReadAlbum(away).MissingSince, since);

  Dir("gone");
  EXPECT_EQ(Verify(&out), std::vector<int64_t>{});
  EXPECT_FALSE(ReadAlbum(away).IsMissing());
  EXPECT_THAT(out, MatchesRegex(albumtest::InfoLine("album " + std::to_string(away) + " is back at " + gone)));
  EXPECT_EQ(Warnings(), 1);
}

TEST_F(AlbumVerifyTest, IsHereFollowsTheFolder) {
  models::AlbumInfo album;
  album.Path = Dir("a");
  EXPECT_TRUE(verify_->IsHere(album));
  std::filesystem::remove(album.Path);
  EXPECT_FALSE(verify_->IsHere(album));
}

}  // namespace
}  // namespace hollvane::usecases
