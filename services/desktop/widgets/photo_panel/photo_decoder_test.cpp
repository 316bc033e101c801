/*
 * Checks PhotoDecoder against real files in a temporary folder and its kept list against blank
 * images. The first test decodes a turned photo whole and by region, then goes through a table of
 * paths that must fail, comparing the stage and, where it is fixed, the reason. The second fills
 * the list past its limit and looks at what stays and which requests it can serve.
 */
#include "services/desktop/widgets/photo_panel/photo_decoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "testing/image_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::widgets::photo_panel {
namespace {

void WriteDecoderFile(const std::filesystem::path& path, const testing::Bytes& bytes) {
  // The stream is a temporary that closes at the end of the statement, so the bytes are on file
  // before Decode opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(PhotoDecoderTest, OpensOnlyRegularFilesAndDecodesWithinBounds) {
  testing::TempDir dir;
  PhotoDecoder decoder(std::make_shared<adapters::ImageAdapter>());
  const std::filesystem::path photo = dir.path() / "p.jpg";
  // Stored 300 x 200, turned a quarter: upright 200 x 300.
  WriteDecoderFile(photo, testing::WithOrientation(testing::Encode(testing::GradientImage(300, 200), "jpeg"), 6));
  // The first two numbers bound the output; the last four are the region's x, y, width and height,
  // with zeros for the whole photo.
  PhotoDecoder::Decoded got = decoder.Decode(photo.string(), {100, 100, 0, 0, 0, 0});
  ASSERT_TRUE(got.image.has_value()) << got.reason;
  EXPECT_EQ(got.image->Orientation, 6);
  EXPECT_EQ(got.image->StoredWidth, 300);
  EXPECT_LE(got.image->Pixels.Width, 100);
  EXPECT_LE(got.image->Pixels.Height, 100);
  // Stored wider than tall, so a result taller than wide shows that the turn was applied to the
  // pixels and not just reported.
  EXPECT_LT(got.image->Pixels.Width, got.image->Pixels.Height);
  // A region of the upright photo at full size.
  got = decoder.Decode(photo.string(), {0, 0, 50, 100, 40, 60});
  ASSERT_TRUE(got.image.has_value());
  EXPECT_EQ(got.image->Pixels.Width, 40);
  EXPECT_EQ(got.image->Pixels.Height, 60);
  EXPECT_EQ(got.image->RegionX, 50);

  struct Bad {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* failed;
    const char* reason = nullptr;  // the decode's reason, when it is one to name
  };
  const testing::Bytes jpeg = testing::Encode(testing::GradientImage(64, 48), "jpeg");
  // The first three must fail at the open stage. The fifo has no writer, so a blocking open would
  // hang the test here. The others open normally and fail in the decoder: half a JPEG still has a
  // readable header, and the huge one only declares its 900 megapixels.
  const Bad cases[] = {
      {"fifo", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "open"},
      {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }, "open"},
      {"gone", [](const std::filesystem::path&) {}, "open"},
      {"truncated",
       [&](const std::filesystem::path& p) {
         WriteDecoderFile(p, testing::Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)));
       },
       "decode", "the image data is damaged or cut short"},
      {"text", [](const std::filesystem::path& p) { std::ofstream(p) << "hello"; }, "decode",
       "not an image of a known format, or its header is damaged"},
      {"empty", [](const std::filesystem::path& p) { std::ofstream(p).flush(); }, "decode", "the file is empty"},
      {"huge", [&](const std::filesystem::path& p) { WriteDecoderFile(p, testing::WithDeclaredSize(jpeg, 30000, 30000)); },
       "decode", "30000 x 30000 pixels is more than the limit of 150 megapixels"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path p = dir.path() / c.name;
    c.make(p);
    PhotoDecoder::Decoded bad = decoder.Decode(p.string(), {100, 100, 0, 0, 0, 0});
    EXPECT_FALSE(bad.image.has_value());
    EXPECT_EQ(bad.failed, c.failed);
    EXPECT_FALSE(bad.reason.empty());
    // Open failures carry system error text in part, so their wording is not pinned; the check
    // above only requires that there is some.
    if (c.reason != nullptr) EXPECT_EQ(bad.reason, c.reason);
  }
}

TEST(PhotoDecoderTest, KeepsAFewPhotosDecodedAhead) {
  PhotoDecoder decoder(std::make_shared<adapters::ImageAdapter>());
  // Five go in and three fit, so 5, 4 and 3 stay while 1 and 2 are dropped as the oldest.
  for (int64_t id = 1; id <= 5; ++id) {
    adapters::DisplayImage image;
    image.Pixels = adapters::Image(10, 10);
    decoder.Keep(id, "/p" + std::to_string(id), 100, 80, image);
  }
  EXPECT_EQ(decoder.KeptCount(), PhotoDecoder::kKept);
  EXPECT_FALSE(decoder.Holds(1));
  EXPECT_TRUE(decoder.Holds(5));
  EXPECT_TRUE(decoder.Kept(5, "/p5", 100, 80).has_value());
  EXPECT_TRUE(decoder.Kept(5, "", 50, 50).has_value());
  // Decoded for a smaller pane, or from another file: not good enough.
  EXPECT_FALSE(decoder.Kept(5, "/p5", 200, 80).has_value());
  EXPECT_FALSE(decoder.Kept(5, "/other", 100, 80).has_value());
  // Three images of 10 x 10 pixels at 4 bytes each: 3 x 400 = 1200.
  EXPECT_EQ(decoder.KeptBytes(), 3u * 400);
}

}  // namespace
}  // namespace hollvane::widgets::photo_panel
