/*
 * Runs the rescan on a temporary library with real image files and checks the callbacks, the
 * summed counts, the log and the database. The cases cover a mixed library, one failing album
 * among good ones, a run with nothing but errors, and a cancellation in the middle of a scan.
 * Albums and files are set up first, and some tests then change files after an earlier scan so
 * that the rescan has differences to find.
 */
#include "core/usecases/library/album_rescan_all_use_case.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "testing/fs_tree.h"
#include "testing/image_fixtures.h"
#include "testing/scan_library.h"
#include "testing/temp_dir.h"

namespace hollvane::usecases {
namespace {

namespace fs = std::filesystem;
using hollvane::testing::MakeDirs;
using hollvane::testing::MakeFile;
using hollvane::testing::SeededJpeg;
using ::testing::ElementsAre;

class AlbumRescanAllTest : public ::testing::Test {
 protected:
  // The models folder is never created, so scans here run without face models; the first test
  // therefore expects ModelsMissing and a ModelsTrouble value.
  void SetUp() override {
    lib_ = std::make_unique<hollvane::testing::ScanLibrary>(
        (dir_.path() / "library.db").string(),
        hollvane::testing::ScanLibraryOptions{.models_dir = (dir_.path() / "no-models").string()});
    ASSERT_TRUE(lib_->ok());
  }

  // Creates the folder before registering it. A failure is reported with EXPECT, since ASSERT
  // cannot be used in a function that returns a value, and 0 is returned.
  int64_t Album(const std::string& name, const std::string& title) {
    const std::string path = (dir_.path() / name).string();
    MakeDirs(path);
    auto id = lib_->AddAlbum(path, title);
    EXPECT_TRUE(id.ok()) << id.error().Message();
    return id.ok() ? id.value() : 0;
  }
  std::string Path(const std::string& rel) const { return (dir_.path() / rel).string(); }

  hollvane::testing::TempDir dir_;
  std::unique_ptr<hollvane::testing::ScanLibrary> lib_;
};

TEST_F(AlbumRescanAllTest, ScansPresentAlbumsByTitleAndSumsTheirCounts) {
  // Beta is added before Alpha, so the expected order below shows sorting by title and not by
  // insertion.
  const int64_t b = Album("b", "Beta");
  Album("a", "Alpha");
  const int64_t gone = Album("c", "Gamma");
  MakeFile(Path("a/1.jpg"), SeededJpeg(1, 16, 16));
  MakeFile(Path("a/2.jpg"), SeededJpeg(2, 16, 16));
  MakeFile(Path("b/3.jpg"), SeededJpeg(3, 16, 16));
  MakeFile(Path("b/4.jpg"), SeededJpeg(4, 16, 16));
  MakeFile(Path("c/5.jpg"), SeededJpeg(5, 16, 16));
  MakeFile(Path("b/bad.jpg"), "not an image");
  // Gamma's folder and file exist, but the missing mark alone must keep it out of the rescan and
  // out of the total of 2.
  ASSERT_FALSE(lib_->albums->SetMissingSince(Context(), gone, true));
  // Beta is scanned beforehand so that its files are already recorded; the rename and the removal
  // that follow then count as one moved and one missing photo instead of new ones.
  ASSERT_FALSE(lib_->Scan(b).Err);
  fs::rename(Path("b/3.jpg"), Path("b/3-renamed.jpg"));
  fs::remove(Path("b/4.jpg"));

  std::vector<std::tuple<std::string, int, int>> seen;
  std::vector<std::string> progress_for;
  int reports = 0;
  RescanOutcome out = lib_->rescan->Execute(
      Context(),
      [&](const models::AlbumInfo& album, int pos, int n) { seen.emplace_back(album.Title, pos, n); },
      [&](const models::AlbumInfo& album) -> ScanProgressFunc {
        progress_for.push_back(album.Title);
        return [&](const ScanProgress&) { ++reports; };
      });

  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_THAT(seen, ElementsAre(std::make_tuple("Alpha", 1, 2), std::make_tuple("Beta", 2, 2)));
  EXPECT_THAT(progress_for, ElementsAre("Alpha", "Beta"));
  EXPECT_GT(reports, 0);
  // The whole summary is compared, so each field not named here must keep its default. Added is 2
  // for Alpha's two files, Moved is 1 for 3.jpg, Missing is 1 for 4.jpg, and Errors is 1 for
  // bad.jpg, which fails again although Beta was scanned before.
  EXPECT_EQ(out.Summary, (RescanSummary{.Albums = 2, .Added = 2, .Missing = 1, .Moved = 1, .Errors = 1,
                                        .ModelsMissing = true, .ErrorsLogged = 1,
                                        .ModelsTrouble = FaceModelsTrouble::kInstallation}));
  EXPECT_TRUE(out.Summary.Changed());
}

TEST_F(AlbumRescanAllTest, FailedAlbumIsListedAndTheOthersStillScan) {
  Album("a", "Alpha");
  const int64_t b = Album("b", "Beta");
  Album("c", "Gamma");
  MakeFile(Path("a/1.jpg"), SeededJpeg(1, 16, 16));
  MakeFile(Path("c/2.jpg"), SeededJpeg(2, 16, 16));
  // A journal that the recovery cannot bring to an end fails Beta's scan.
  ASSERT_FALSE(lib_->db->Execute(Context(), "INSERT INTO library_moves VALUES ('JJJJ', ?, 1, 'prepared', '{}')", {b}));

  // Empty callbacks are allowed; the use case tests each one before calling it.
  RescanOutcome out = lib_->rescan->Execute(Context(), {}, {});

  ASSERT_FALSE(out.Err) << out.Err.Message();
  // Albums counts successful scans only, so Beta is left out, and Gamma after it is still scanned.
  EXPECT_EQ(out.Summary.Albums, 2);
  EXPECT_EQ(out.Summary.Added, 2);
  EXPECT_THAT(out.Summary.Failed, ElementsAre("Beta"));
  // The cause travels with the summary, for a run that must name it.
  EXPECT_EQ(out.Summary.FirstFailure.rfind(Path("b") + ": ", 0), 0u) << out.Summary.FirstFailure;
  // The 2 is the length of ": ", so this requires some error text after the prefix.
  EXPECT_GT(out.Summary.FirstFailure.size(), Path("b").size() + 2);
  bool logged = false;
  for (const auto& r : lib_->log.Records()) {
    logged |= r.level == "ERROR" && r.message.rfind("start-up scan of " + Path("b") + " failed: ", 0) == 0;
  }
  EXPECT_TRUE(logged);
}

// The unreadable image raises Errors, which Changed() does not look at.
TEST_F(AlbumRescanAllTest, OnlyErrorsIsNoChange) {
  Album("a", "Alpha");
  MakeFile(Path("a/bad.jpg"), "not an image");
  RescanOutcome out = lib_->rescan->Execute(Context(), {}, {});
  ASSERT_FALSE(out.Err);
  EXPECT_EQ(out.Summary.Errors, 1);
  EXPECT_FALSE(out.Summary.Changed());
}

// Cancelling from inside Alpha's scan checks two things: the scan's error is returned as a
// cancellation and not listed as a failure, and Beta's callback is never reached.
TEST_F(AlbumRescanAllTest, CancellationStopsBeforeTheNextAlbum) {
  Album("a", "Alpha");
  Album("b", "Beta");
  MakeFile(Path("a/1.jpg"), SeededJpeg(1, 16, 16));
  MakeFile(Path("b/2.jpg"), SeededJpeg(2, 16, 16));
  auto [ctx, cancel] = Context().WithCancel();
  std::vector<std::string> seen;
  RescanOutcome out = lib_->rescan->Execute(
      ctx, [&](const models::AlbumInfo& album, int, int) { seen.push_back(album.Title); },
      [&, cancel = cancel](const models::AlbumInfo&) -> ScanProgressFunc {
        // The returned function holds its own copy of cancel, so it does not depend on the
        // callback that created it.
        return [cancel](const ScanProgress& p) {
          if (p.Phase == "faces") cancel();
        };
      });

  EXPECT_TRUE(errors::Is(out.Err, context_errors::ErrCanceled)) << out.Err.Message();
  EXPECT_THAT(seen, ElementsAre("Alpha"));
  EXPECT_TRUE(out.Summary.Failed.empty());  // a cancelled scan is no failed album
  // Starts at -1, so a query that wrote nothing could not pass for a count. The 1 expected is
  // Alpha's photo, recorded before the faces phase cancelled the run.
  int64_t n = -1;
  ASSERT_FALSE(lib_->db->Row(Context(), "SELECT count(*) FROM photos", {}, {&n}));
  EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace hollvane::usecases
