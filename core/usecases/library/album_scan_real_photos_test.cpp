// A scan of real photographs (testing/photos) with the shipped detection
// model: upright, stored sideways and in close-up, their faces are found
// and stored in the stored raster's pixels, photo by photo in order, while
// the next photo is decoded beside the search.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/data/adapters/facedetector/onnx/yunet.h"
#include "core/data/adapters/imaging/exif_orientation.h"
#include "core/data/adapters/imaging/resample.h"
#include "core/usecases/library/album_scan_use_case.h"
#include "testing/face_models.h"
#include "testing/fs_tree.h"
#include "testing/image_fixtures.h"
#include "testing/scan_library.h"
#include "testing/temp_dir.h"

namespace hollvane::usecases {
namespace {

namespace fs = std::filesystem;
namespace ht = hollvane::testing;
using imaging_rect = adapters::imaging::PixelRect;

std::string RealPhotoText(const std::string& name) { return ht::ReadFile(ht::RealPhotosDir() / name); }

adapters::Image RealPhoto(const std::string& name) {
  const std::string text = RealPhotoText(name);
  return adapters::ImageAdapter().Decode(ht::Bytes(text.begin(), text.end())).value();
}

std::string JpegText(const ht::Bytes& b) { return std::string(b.begin(), b.end()); }

class RealPhotoScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path models = dir_.path() / "models";
    fs::create_directories(models);
    fs::copy_file(ht::ShippedDetectionModel(), models / ht::kScanYunet);
    fs::copy_file(ht::TestFaceModelsDir() / ht::kScanSface, models / ht::kScanSface);
    ht::ScanLibraryOptions options;
    options.models_dir = models.string();
    options.detection_model = ht::ShippedDetectionModel().string();
    lib_ = std::make_unique<ht::ScanLibrary>((dir_.path() / "lib.db").string(), options);
    ASSERT_TRUE(lib_->ok());
    album_ = (dir_.path() / "album").string();
    ht::MakeDirs(album_);
    auto id = lib_->AddAlbum(album_, "Family");
    ASSERT_TRUE(id.ok()) << id.error().Message();
    album_id_ = id.value();
  }

  // The faces stored for a photo, by its relative path.
  std::vector<imaging_rect> Faces(const std::string& rel) {
    std::vector<imaging_rect> out;
    auto reader = lib_->db->Rows(Context(),
                                 "SELECT f.x, f.y, f.w, f.h FROM faces f JOIN photos p ON p.id = f.photo_id "
                                 "WHERE p.rel_path = ? ORDER BY f.id",
                                 {rel});
    EXPECT_TRUE(reader.ok());
    if (!reader.ok()) return out;
    while (reader.value()->Next()) {
      int64_t x = 0, y = 0, w = 0, h = 0;
      EXPECT_FALSE(reader.value()->Scan({&x, &y, &w, &h}));
      out.push_back({double(x), double(y), double(w), double(h)});
    }
    return out;
  }

  ht::TempDir dir_;
  std::unique_ptr<ht::ScanLibrary> lib_;
  std::string album_;
  int64_t album_id_ = 0;
};

TEST_F(RealPhotoScanTest, FindsTheFacesUprightSidewaysAndInCloseUp) {
  const adapters::Image grace = RealPhoto("grace_hopper.jpg");
  ht::MakeFile(album_ + "/a_grace.jpg", RealPhotoText("grace_hopper.jpg"));
  // Stored as a phone stores a portrait: turned, with orientation 6.
  const adapters::Image sideways = adapters::imaging::OrientImage(grace, adapters::imaging::InverseOrientation(6));
  ht::MakeFile(album_ + "/b_grace_sideways.jpg", JpegText(ht::WithOrientation(ht::Encode(sideways, "jpeg"), 6)));
  ht::MakeFile(album_ + "/c_group.jpg", RealPhotoText("group1.jpg"));
  // Her face enlarged past a thousand pixels.
  adapters::Image cut(200, 250);
  for (int y = 0; y < cut.Height; ++y) std::copy_n(grace.At(168, 105 + y), 4 * cut.Width, cut.At(0, y));
  ht::MakeFile(album_ + "/d_close_up.jpg", JpegText(ht::Encode(adapters::imaging::ScaleBilinear(cut, 1024, 1280), "jpeg")));

  std::vector<ScanProgress> faces_phase;
  ScanOutcome out = lib_->Scan(album_id_, [&](const ScanProgress& p) {
    if (p.Phase == kScanPhaseFaces && !p.Current.empty()) faces_phase.push_back(p);
  });
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Stats.PhotosDetected, 4);
  EXPECT_EQ(out.Stats.Errors, 0);
  EXPECT_EQ(out.Stats.FacesFound, 6);

  // Each photo reported once, one after another, with its faces counted so far.
  std::vector<std::string> order;
  for (const ScanProgress& p : faces_phase) order.push_back(fs::path(p.Current).filename().string());
  EXPECT_THAT(order, ::testing::UnorderedElementsAre("a_grace.jpg", "b_grace_sideways.jpg", "c_group.jpg",
                                                     "d_close_up.jpg"));
  for (std::size_t i = 0; i < faces_phase.size(); ++i) EXPECT_EQ(faces_phase[i].Processed, static_cast<int>(i) + 1);

  ASSERT_EQ(Faces("a_grace.jpg").size(), 1u);
  ASSERT_EQ(Faces("b_grace_sideways.jpg").size(), 1u);
  EXPECT_EQ(Faces("c_group.jpg").size(), 3u);
  ASSERT_EQ(Faces("d_close_up.jpg").size(), 1u);
  // The sideways copy's box lies in its stored raster; turned upright it
  // is where the upright photo's is.
  const imaging_rect stored = Faces("b_grace_sideways.jpg")[0];
  EXPECT_LE(stored.X + stored.W, sideways.Width);
  EXPECT_LE(stored.Y + stored.H, sideways.Height);
  const imaging_rect turned = adapters::imaging::OrientRect(stored, sideways.Width, sideways.Height, 6);
  const imaging_rect upright = Faces("a_grace.jpg")[0];
  EXPECT_GE(adapters::onnx::Iou({turned.X, turned.Y, turned.W, turned.H}, {upright.X, upright.Y, upright.W, upright.H}),
            0.9);
}

}  // namespace
}  // namespace hollvane::usecases
