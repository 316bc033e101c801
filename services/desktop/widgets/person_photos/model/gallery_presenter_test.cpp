/*
 * Runs the presenter against a test library with real files, a database and a real image decoder.
 * One test sets up six photos of one person, each in a different state, and checks the ids, the
 * tiles and which thumbnail files exist afterwards. The states are made by changing files and rows
 * behind the presenter's back, so the order of the setup steps matters.
 */
#include "services/desktop/widgets/person_photos/model/gallery_presenter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/data/adapters/image_adapter.h"
#include "testing/browse_library.h"
#include "testing/image_fixtures.h"

namespace hollvane::widgets::person_photos {
namespace {

class GalleryPresenterTest : public ::testing::Test {
 protected:
  GalleryPresenterTest() {
    // The presenter shares its repositories, thumbnail use cases and file adapter with `b_`, so
    // rows and files changed by a test are what it reads.
    presenter_ = NewGalleryPresenter(b_.photos, b_.albums, b_.read_thumb, b_.ensure_thumb, b_.fs,
                                     std::make_shared<adapters::ImageAdapter>());
    person_ = b_.lib.rows->Person("Ivanov", "Ivan");
  }
  // A photo row of the person; its file written with `bytes` unless empty.
  int64_t PhotoOf(int64_t album, const std::string& rel, const testing::Bytes& bytes) {
    const int64_t id = b_.Photo(album, rel);
    if (!bytes.empty()) {
      const std::filesystem::path path = std::filesystem::path(b_.AlbumPath(album)) / rel;
      std::filesystem::create_directories(path.parent_path());
      EXPECT_FALSE(b_.fs->WriteBytes(path.string(), bytes));
    }
    // The face row ties the photo to the person; IDs finds photos through it.
    b_.lib.rows->Face(id, person_);
    return id;
  }
  std::filesystem::path FileOf(int64_t album, const std::string& rel) {
    return std::filesystem::path(b_.AlbumPath(album)) / rel;
  }
  // Reads the hash from the photo's row, so the test looks for the thumbnail under the same key as
  // the presenter.
  models::FileHash HashOf(int64_t photo) {
    std::string hash;
    EXPECT_FALSE(b_.lib.db->Row(Context(), "SELECT file_hash FROM photos WHERE id = ?", {photo}, {&hash}));
    return models::FileHash(hash);
  }
  std::string ThumbOf(int64_t photo) { return b_.read_thumb->PathFor(HashOf(photo)); }

  testing::BrowseLibrary b_;
  std::shared_ptr<GalleryPresenter> presenter_;
  int64_t person_ = 0;
};

TEST_F(GalleryPresenterTest, TilesTellMissingFilesAndMakeOnlyThumbnailsThatCanBeMade) {
  const testing::Bytes jpeg = testing::Encode(testing::GradientImage(64, 48), "jpeg");
  const int64_t trip = b_.Album("Trip");
  const int64_t attic = b_.Album("Attic");
  const int64_t here = PhotoOf(trip, "2019/summer/a.jpg", jpeg);
  const int64_t vanished = PhotoOf(trip, "b.jpg", jpeg);
  std::filesystem::remove(FileOf(trip, "b.jpg"));  // gone, not marked yet
  const int64_t junk = PhotoOf(trip, "c.jpg", testing::Bytes{'n', 'o'});
  const int64_t in_gone_album = PhotoOf(attic, "old/d.jpg", jpeg);
  // The thumbnail is made before the album is marked missing, since Tiles makes none for a missing
  // album. The later tile must therefore take its pixels from this stored one.
  ASSERT_NE(b_.ensure_thumb->Execute(b_.AlbumPath(attic), "old/d.jpg", HashOf(in_gone_album)), "");
  b_.lib.rows->Exec("UPDATE albums SET missing_since = '2024-03-01T00:00:00Z' WHERE id = ?", {attic});
  const int64_t marked = PhotoOf(attic, "e.jpg", {});
  b_.lib.rows->Exec("UPDATE photos SET missing_since = '2024-03-01T00:00:00Z' WHERE id = ?", {marked});
  // The file stays on disk and only the row goes, which shows that the row decides whether a tile
  // exists.
  const int64_t removed = PhotoOf(trip, "f.jpg", jpeg);
  b_.lib.rows->Exec("DELETE FROM photos WHERE id = ?", {removed});

  Result<std::vector<int64_t>> ids = presenter_->IDs(Context(), person_);
  ASSERT_TRUE(ids.ok()) << ids.error().Message();
  // Albums by title: Attic before Trip; folders in tree order.
  EXPECT_EQ(ids.value().size(), 5u);
  // The photo in Attic comes first although it was created fourth, so the order cannot come from
  // the ids.
  EXPECT_EQ(ids.value().front(), in_gone_album);

  const std::vector<int64_t> asked = {here, vanished, junk, in_gone_album, marked, removed};
  Result<std::vector<Tile>> tiles = presenter_->Tiles(Context(), asked);
  ASSERT_TRUE(tiles.ok()) << tiles.error().Message();
  ASSERT_EQ(tiles.value().size(), 5u) << "the removed photo is left out";
  struct Want {
    int64_t id;
    std::string path;
    bool missing;
    bool pixels;
    bool thumb_file;
  };
  const std::vector<Want> want = {
      {here, "Trip / 2019 / summer", false, true, true},
      {vanished, "Trip", true, false, false},  // found by the file check; nothing to make it from
      {junk, "Trip", false, false, false},     // present, cannot be decoded: a placeholder, no error
      {in_gone_album, "Attic / old", true, true, true},
      {marked, "Attic", true, false, false},
  };
  // Comparing by index also checks that the tiles keep the order of `asked`.
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].path + " " + std::to_string(want[i].id));
    const Tile& t = tiles.value()[i];
    EXPECT_EQ(t.Photo.ID, want[i].id);
    EXPECT_EQ(t.Path, want[i].path);
    EXPECT_EQ(t.Missing, want[i].missing);
    EXPECT_EQ(t.Pixels.has_value(), want[i].pixels);
    EXPECT_EQ(std::filesystem::exists(ThumbOf(want[i].id)), want[i].thumb_file);
  }
  // The source picture is 64 by 48, so a small image is not enlarged for its thumbnail.
  EXPECT_EQ(tiles.value()[0].Pixels->Width, 64);

  // With the context done before the call, the whole result must be an error and not a shorter
  // list of tiles.
  auto [ctx, cancel] = Context().WithCancel();
  cancel();
  EXPECT_FALSE(presenter_->Tiles(ctx, asked).ok());
}

}  // namespace
}  // namespace hollvane::widgets::person_photos
