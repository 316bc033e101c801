#include "services/desktop/features/scan_albums/model/scan_albums_presenter.h"

#include <gtest/gtest.h>

#include "core/data/adapters/db/db_adapter.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "testing/db_fixtures.h"
#include "testing/ui_texts.h"

namespace hollvane::features::scan_albums {
namespace {

class ScanTexts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseEnglishTexts();
  }
};

TEST_F(ScanTexts, OneAlbumsScan) {
  usecases::ScanStats plain;
  plain.PhotosAdded = 12;
  plain.PhotosDetected = 5;
  plain.FacesFound = 7;
  usecases::ScanStats one_photo = plain;
  one_photo.PhotosDetected = 1;
  one_photo.FacesFound = 0;
  usecases::ScanStats busy = plain;
  busy.Errors = 2;
  busy.PhotosMissing = 3;
  busy.PhotosMoved = 1;
  busy.ModelsMissing = true;
  usecases::ScanStats back{};
  back.PhotosReturned = 2;
  usecases::ScanStats unnamed = plain;
  unnamed.NamesSkipped = 3;
  usecases::ScanStats one_unnamed{};
  one_unnamed.NamesSkipped = 1;
  one_unnamed.ModelsMissing = true;
  usecases::ScanStats linked{};
  linked.PhotosAdded = 2;
  linked.LinksSkipped = 1;
  usecases::ScanStats links = linked;
  links.LinksSkipped = 4;
  links.NamesSkipped = 2;
  struct Case {
    const char* name;
    usecases::ScanStats stats;
    std::string want;
  };
  const Case cases[] = {
      {"plain", plain, "Done: +12 photos, faces found on 5 photos: 7"},
      {"one photo searched", one_photo, "Done: +12 photos, faces found on 1 photo: 0"},
      {"everything", busy,
       "Done: +12 photos, faces found on 5 photos: 7, errors: 2 · missing: 3, moved: 1 · faces not searched: the "
       "recognition models are missing, reinstall the application"},
      // No photo searched: nothing is said of faces.
      {"returned only", back, "Done: +0 photos · back: 2"},
      {"names left out", unnamed,
       "Done: +12 photos, faces found on 5 photos: 7 · 3 files were left out: their names cannot be read"},
      {"one name left out", one_unnamed,
       "Done: +0 photos · 1 file was left out: its name cannot be read · faces not "
       "searched: the recognition models are missing, reinstall the application"},
      {"a link left out", linked, "Done: +2 photos · 1 link was left out: it leads outside the album"},
      {"names and links left out", links,
       "Done: +2 photos · 2 files were left out: their names cannot be read · 4 links were left out: they lead "
       "outside the album"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    entities::face::FaceSearchNotice in_build(true);
    EXPECT_EQ(ScanDone(c.stats, in_build), c.want);
  }
}

// A build without face search says so once, plainly and where to read why,
// and never advises a reinstall that would change nothing.
TEST_F(ScanTexts, ABuildWithoutFaceSearchSaysSoOnce) {
  entities::face::FaceSearchNotice none(false);
  usecases::ScanStats needed;
  needed.PhotosAdded = 200;
  needed.ModelsMissing = true;
  const std::string note =
      " · face detection is not part of this build (the README explains why, under “Face detection files”)";
  usecases::RescanSummary startup;
  startup.Albums = 1;
  startup.Added = 200;
  startup.ModelsMissing = true;
  EXPECT_EQ(RescanDone(startup, none), "Changes — new: +200" + note);
  EXPECT_EQ(ScanDone(needed, none), "Done: +200 photos");
  startup.Added = 0;
  EXPECT_EQ(RescanDone(startup, none), "") << "nothing else to tell";

  entities::face::FaceSearchNotice fresh(false);
  EXPECT_EQ(ScanDone(needed, fresh), "Done: +200 photos" + note);
  EXPECT_EQ(ScanDone(needed, fresh), "Done: +200 photos");
}

TEST_F(ScanTexts, StartUpRescanSummary) {
  auto with = [](auto change) {
    usecases::RescanSummary r;
    r.Albums = 2;
    change(r);
    return r;
  };
  struct Case {
    const char* name;
    usecases::RescanSummary summary;
    std::string want;
  };
  const Case cases[] = {
      {"nothing", with([](auto&) {}), ""},
      {"four new", with([](auto& r) { r.Added = 4; }), "Changes — new: +4"},
      {"two back", with([](auto& r) { r.Returned = 2; }), "Changes — back: 2"},
      {"one failed", with([](auto& r) { r.Failed = {"Summer"}; }),
       "Rescan finished, nothing changed · failed: “Summer”"},
      {"everything", with([](auto& r) {
         r.Added = 1;
         r.Missing = 2;
         r.Moved = 3;
         r.Errors = 4;
         r.Failed = {"A", "B"};
         r.ModelsMissing = true;
         r.NamesSkipped = 5;
       }),
       "Changes — new: +1, missing: 2, moved: 3 · read errors: 4 · failed: “A”, “B” · 5 files were left out: "
       "their names cannot be read · faces not searched: the recognition models are missing"},
      {"names left out only", with([](auto& r) { r.NamesSkipped = 3; }),
       "Rescan finished, nothing changed · 3 files were left out: their names cannot be read"},
      {"models missing only", with([](auto& r) { r.ModelsMissing = true; }),
       "Rescan finished, nothing changed · faces not searched: the recognition models are missing"},
      {"links left out only", with([](auto& r) { r.LinksSkipped = 2; }),
       "Rescan finished, nothing changed · 2 links were left out: they lead outside the album"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    entities::face::FaceSearchNotice in_build(true);
    EXPECT_EQ(RescanDone(c.summary, in_build), c.want);
  }
}

class FakeScan final : public usecases::IAlbumScanUseCase {
 public:
  usecases::ScanOutcome out{};
  usecases::ScanOutcome Execute(const Context&, const models::AlbumInfo&, const usecases::ScanProgressFunc&) override {
    return out;
  }
};

class FakeRescan final : public usecases::IAlbumRescanAllUseCase {
 public:
  usecases::RescanOutcome out{};
  bool got_callbacks = true;
  usecases::RescanOutcome Execute(const Context&, const usecases::OnAlbumFunc& on_album,
                                  const usecases::ProgressForFunc& progress_for) override {
    got_callbacks = on_album || progress_for;
    return out;
  }
};

TEST_F(ScanTexts, FailuresBecomeTextsAndLogRecords) {
  auto scan = std::make_shared<FakeScan>();
  auto rescan = std::make_shared<FakeRescan>();
  testing::DbTestLog log;
  ScanAlbumsPresenter p(scan, rescan, log.logger());

  scan->out.Err = errors::New("permission denied");
  models::AlbumInfo album;
  album.Path = "/photos/Summer";
  EXPECT_EQ(p.Scan(Context::Background(), album, {}), "Scan failed: permission denied");
  auto scan_record = log.Find("scan");
  ASSERT_TRUE(scan_record);
  EXPECT_EQ(scan_record->value["album"], "/photos/Summer");

  rescan->out.Err = errors::New("database is locked");
  RescanAllResult all = p.RescanAll(Context::Background(), {}, {});
  ASSERT_TRUE(all.Err);
  EXPECT_EQ(all.Err.Message(), "database is locked");
  EXPECT_EQ(all.Text, "Rescan failed: database is locked");
  EXPECT_FALSE(rescan->got_callbacks) << "the start-up passes neither callback";
  EXPECT_TRUE(log.Find("rescan all"));

  // A full disk is told as such: the engine's text names a statement.
  const Error full = errors::Wrap(errors::Make(adapters::SqliteError{13, 13, "database or disk is full"}),
                                  "failed to execute query: 'UPDATE albums SET scanned_at = ? WHERE id = ?'");
  scan->out.Err = full;
  EXPECT_EQ(p.Scan(Context::Background(), album, {}), "Scan failed: the disk is full");
  rescan->out.Err = full;
  EXPECT_EQ(p.RescanAll(Context::Background(), {}, {}).Text, "Rescan failed: the disk is full");

  rescan->out = usecases::RescanOutcome{};
  rescan->out.Summary.Added = 4;
  RescanAllResult ok = p.RescanAll(Context::Background(), {}, {});
  EXPECT_FALSE(ok.Err);
  EXPECT_EQ(ok.Text, "Changes — new: +4");
}

TEST(ScanProgressFraction, ProcessedOverTotal) {
  usecases::ScanProgress p;
  EXPECT_EQ(ScanAlbumsPresenter::Progress(p), 0);
  p.Total = 8;
  p.Processed = 2;
  EXPECT_DOUBLE_EQ(ScanAlbumsPresenter::Progress(p), 0.25);
}

}  // namespace
}  // namespace hollvane::features::scan_albums
