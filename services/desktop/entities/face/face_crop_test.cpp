#include "services/desktop/entities/face/face_crop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/data/adapters/image_adapter.h"
#include "testing/image_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::entities::face {
namespace {

models::FaceInfo CropFace() {
  models::FaceInfo f;
  f.X = 20, f.Y = 10, f.W = 24, f.H = 24;
  return f;
}

// Boxes are stored in the raster as stored; the photo and its thumbnail are
// shown upright. For every orientation the crop cut from either picture
// shows the face, not the region where the stored box would lie unturned.
TEST(FaceCropTest, CutsTheFaceFromUprightPicturesOfEveryOrientation) {
  adapters::ImageAdapter images;
  const testing::Bytes plain = testing::Encode(testing::FaceSquareRaster(), "jpeg");
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const testing::Bytes jpeg = testing::WithOrientation(plain, static_cast<std::uint16_t>(orientation));
    FaceScene scene;
    scene.PhotoWidth = 120;
    scene.PhotoHeight = 80;
    scene.Orientation = orientation;

    std::optional<adapters::DisplayImage> shown = images.DecodeDisplay(jpeg, {});
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->Orientation, orientation);
    ASSERT_EQ(shown->Pixels.Width, SwapsSides(orientation) ? 80 : 120);
    std::optional<adapters::Image> crop = CropPixels(&shown->Pixels, &scene, 200, CropFace());
    ASSERT_TRUE(crop.has_value());
    // The window: 1.6 x 24 = 38.4 source pixels, copied without enlarging.
    EXPECT_EQ(crop->Width, 38);
    EXPECT_EQ(crop->Height, 38);
    EXPECT_TRUE(testing::WhiteAtCentre(*crop));

    std::optional<std::vector<std::uint8_t>> thumb = images.ThumbnailJPEG(jpeg, 60);
    ASSERT_TRUE(thumb.has_value());
    std::optional<adapters::DisplayImage> small = images.DecodeDisplay(*thumb, {});
    ASSERT_TRUE(small.has_value());
    std::optional<adapters::Image> from_thumb = CropPixels(&small->Pixels, &scene, 200, CropFace());
    ASSERT_TRUE(from_thumb.has_value());
    EXPECT_TRUE(testing::WhiteAtCentre(*from_thumb));
  }
}

TEST(FaceCropTest, ReducesButNeverEnlargesAndKeepsEdgeAspect) {
  adapters::Image image(200, 100);
  FaceScene scene;
  scene.PhotoWidth = 200;
  scene.PhotoHeight = 100;
  models::FaceInfo face;
  face.X = 80, face.Y = 30, face.W = 40, face.H = 40;  // window 64 x 64
  std::optional<adapters::Image> big = CropPixels(&image, &scene, 126, face);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->Width, 64);
  std::optional<adapters::Image> small = CropPixels(&image, &scene, 30, face);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->Width, 30);
  EXPECT_EQ(small->Height, 30);
  std::optional<adapters::Image> tiny = CropPixels(&image, &scene, 0, face);
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(tiny->Width, 1);
  // A 256-wide thumbnail of a 4000 x 3000 photo stands in proportionally.
  adapters::Image thumb(256, 192);
  scene.PhotoWidth = 4000;
  scene.PhotoHeight = 3000;
  face.X = 1000, face.Y = 1000, face.W = 500, face.H = 500;  // window 800 source pixels
  std::optional<adapters::Image> mapped = CropPixels(&thumb, &scene, 500, face);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(mapped->Width, 51);  // 800 / 4000 x 256
  EXPECT_EQ(mapped->Height, 51);  // 800 / 3000 x 192
  // Nothing to cut from.
  EXPECT_FALSE(CropPixels(nullptr, &scene, 84, face).has_value());
  EXPECT_FALSE(CropPixels(&thumb, nullptr, 84, face).has_value());
  scene.PhotoHeight = 0;
  EXPECT_FALSE(CropPixels(&thumb, &scene, 84, face).has_value());
}

TEST(FaceCropTest, ReadsOnlyRegularImageFiles) {
  testing::TempDir dir;
  adapters::ImageAdapter images;
  const testing::Bytes jpeg = testing::Encode(testing::FaceSquareRaster(), "jpeg");
  const std::filesystem::path photo = dir.path() / "face.jpg";
  std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  std::ofstream(dir.path() / "text.jpg") << "not an image";
  FaceScene scene;
  scene.PhotoWidth = 120;
  scene.PhotoHeight = 80;
  scene.Src = photo.string();
  std::optional<adapters::Image> crop = ReadFaceCrop(images, &scene, 200, CropFace());
  ASSERT_TRUE(crop.has_value());
  EXPECT_TRUE(testing::WhiteAtCentre(*crop));
  scene.Src = (dir.path() / "text.jpg").string();
  EXPECT_FALSE(ReadFaceCrop(images, &scene, 200, CropFace()).has_value());
  scene.Src = dir.path().string();
  EXPECT_FALSE(ReadFaceCrop(images, &scene, 200, CropFace()).has_value());
  scene.Src = "";
  EXPECT_FALSE(ReadFaceCrop(images, &scene, 200, CropFace()).has_value());
}

// Callers that read a crop from a file do not know the photo's turn: the
// photo's own tag gives it, and an upright thumbnail of a turned photo is
// recognised by its sides (a quarter turn clockwise assumed).
TEST(FaceCropTest, ReadsTheTurnFromThePhotoOrGuessesItFromTheThumbnail) {
  testing::TempDir dir;
  adapters::ImageAdapter images;
  const testing::Bytes plain = testing::Encode(testing::FaceSquareRaster(), "jpeg");
  struct Case {
    std::uint16_t orientation;
    bool thumbnail;
  };
  for (const Case c : {Case{1, false}, Case{3, false}, Case{6, false}, Case{8, false}, Case{1, true},
                       Case{6, true}}) {
    SCOPED_TRACE(::testing::Message() << "orientation " << c.orientation << (c.thumbnail ? " thumbnail" : " photo"));
    testing::Bytes file = testing::WithOrientation(plain, c.orientation);
    if (c.thumbnail) {
      std::optional<std::vector<std::uint8_t>> thumb = images.ThumbnailJPEG(file, 60);
      ASSERT_TRUE(thumb.has_value());
      file = *thumb;
    }
    const std::filesystem::path path = dir.path() / "pic.jpg";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    FaceScene scene;  // orientation 1: nobody told the reader
    scene.PhotoWidth = 120;
    scene.PhotoHeight = 80;
    scene.Src = path.string();
    std::optional<adapters::Image> crop = ReadFaceCrop(images, &scene, 200, CropFace());
    ASSERT_TRUE(crop.has_value());
    EXPECT_TRUE(testing::WhiteAtCentre(*crop));
  }
}

}  // namespace
}  // namespace hollvane::entities::face
