#include "core/data/adapters/image_adapter.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/imaging/exif_orientation.h"
#include "testing/image_fixtures.h"
#include "testing/process_usage.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

using testing::Bytes;
using testing::Encode;
using testing::GradientImage;
using testing::QuadrantImage;

const ImageAdapter kAdapter;

// Baseline JPEGs carry a SOF0 frame header and no progressive SOF2.
bool IsBaselineJpeg(const Bytes& jpeg) {
  for (size_t i = 2; i + 4 <= jpeg.size();) {
    if (jpeg[i] != 0xFF) return false;
    const std::uint8_t marker = jpeg[i + 1];
    if (marker == 0xC0) return true;
    if (marker == 0xC2 || marker == 0xDA) return false;
    i += 2 + (static_cast<size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3]);
  }
  return false;
}

// The number of colour components in a JPEG's frame header; 0 without one.
int JpegComponents(const Bytes& jpeg) {
  for (size_t i = 2; i + 10 <= jpeg.size();) {
    if (jpeg[i] != 0xFF) return 0;
    const std::uint8_t marker = jpeg[i + 1];
    if (marker == 0xC0 || marker == 0xC2) return jpeg[i + 9];
    if (marker == 0xDA) return 0;
    i += 2 + (static_cast<size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3]);
  }
  return 0;
}

ImageSize ThumbSize(const Bytes& data, int size = 256) {
  auto thumb = kAdapter.ThumbnailJPEG(data, size);
  if (!thumb) return {-1, -1};
  EXPECT_TRUE(IsBaselineJpeg(*thumb));
  auto dims = kAdapter.Dimensions(*thumb);
  return dims.value_or(ImageSize{-2, -2});
}

// The colour of a decoded pixel, each channel rounded to 0 or 255.
std::array<int, 3> Colour(const Image& img, int x, int y) {
  const std::uint8_t* p = img.At(x, y);
  return {p[0] > 127 ? 255 : 0, p[1] > 127 ? 255 : 0, p[2] > 127 ? 255 : 0};
}

TEST(ImageAdapterTest, ReadsEveryRecognisedFormat) {
  const Image src = GradientImage(40, 30);
  for (const char* format : {"jpeg", "png", "bmp", "tiff", "gif", "ico", "webp"}) {
    SCOPED_TRACE(format);
    const Bytes data = Encode(format == std::string("ico") ? GradientImage(32, 32) : src, format);
    const ImageSize want = format == std::string("ico") ? ImageSize{32, 32} : ImageSize{40, 30};
    EXPECT_EQ(kAdapter.Dimensions(data), want);
    auto img = kAdapter.Decode(data);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->Width, want.Width);
    EXPECT_EQ(img->Height, want.Height);
    ASSERT_EQ(img->Pix.size(), static_cast<size_t>(want.Width * want.Height * 4));
    // A lossy or palette format keeps colours roughly; alpha is opaque.
    const Image ref = GradientImage(want.Width, want.Height);
    const int x = want.Width - 3, y = want.Height / 2;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(img->At(x, y)[c], ref.At(x, y)[c], 24) << "channel " << c;
    EXPECT_EQ(img->At(x, y)[3], 255);
    EXPECT_EQ(ThumbSize(data), want);
  }
}

TEST(ImageAdapterTest, LosslessDecodeKeepsEveryPixel) {
  Image src = GradientImage(17, 9);
  src.At(3, 4)[3] = 0;  // straight alpha survives untouched
  src.At(5, 5)[3] = 128;
  for (const char* format : {"png", "tiff"}) {
    SCOPED_TRACE(format);
    auto img = kAdapter.Decode(Encode(src, format));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->Pix, src.Pix);
  }
}

TEST(ImageAdapterTest, SixteenBitPngBecomesEightBit) {
  auto img = kAdapter.Decode(testing::Png16(20, 10));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->At(7, 3)[0], 7);
  EXPECT_EQ(img->At(7, 3)[1], 3);
  EXPECT_EQ(img->At(7, 3)[2], 10);
  EXPECT_EQ(img->At(7, 3)[3], 255);
}

TEST(ImageAdapterTest, ThumbnailSizes) {
  struct Case {
    int w, h;
    ImageSize want;
  } cases[] = {
      {300, 200, {256, 170}},
      {4000, 3000, {256, 192}},
      {5000, 7, {256, 1}},
      {322, 200, {256, 159}},  // 322 * (256 / 322.0) is 255.99999999999997 in floating point
      {644, 484, {256, 192}},
      {484, 644, {192, 256}},
      {200, 100, {200, 100}},  // never enlarged
      {256, 256, {256, 256}},
      {7, 5000, {1, 256}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Bytes jpeg = Encode(GradientImage(c.w, c.h), "jpeg");
    EXPECT_EQ(ThumbSize(jpeg), c.want);
    EXPECT_EQ(ThumbSize(Encode(GradientImage(c.w, c.h), "png")), c.want);
  }
}

// Whatever the size asked, the longer side comes out exactly at it: a scale
// factor in floating point loses a pixel for many sides (644 at 256, for
// one), which the real thumbnails below would show.
TEST(ImageAdapterTest, ThumbnailLongerSideIsExactlyTheSizeAsked) {
  for (int size : {1, 48, 64, 100, 128, 255, 256, 300, 512}) {
    for (int longer = size + 1; longer <= 4 * size + 7; ++longer) {
      for (int shorter : {1, 2, longer / 3, longer / 2, (longer * 3) / 4, longer - 1, longer}) {
        if (shorter < 1) continue;
        SCOPED_TRACE(std::to_string(longer) + "x" + std::to_string(shorter) + " at " + std::to_string(size));
        const ImageSize wide = ThumbnailSizeFor(longer, shorter, size);
        ASSERT_EQ(wide.Width, size);
        ASSERT_GE(wide.Height, 1);
        ASSERT_LE(wide.Height, size);
        // Rounded down (but never to nothing): one more pixel would
        // overshoot the proportion.
        const std::int64_t exact = static_cast<std::int64_t>(shorter) * size;
        ASSERT_TRUE(wide.Height == 1 || static_cast<std::int64_t>(wide.Height) * longer <= exact);
        ASSERT_GT(static_cast<std::int64_t>(wide.Height + 1) * longer, exact);
        ASSERT_EQ(ThumbnailSizeFor(shorter, longer, size), (ImageSize{wide.Height, wide.Width}));
      }
    }
  }
  const Bytes jpeg = Encode(GradientImage(644, 484), "jpeg");
  for (int size : {64, 100, 255, 256, 300}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(ThumbSize(jpeg, size), ThumbnailSizeFor(644, 484, size));
    EXPECT_EQ(ThumbSize(jpeg, size).Width, size);
  }
}

TEST(ImageAdapterTest, OrientationTurnsOnlyTheThumbnail) {
  const Bytes jpeg = testing::WithOrientation(Encode(GradientImage(4000, 3000), "jpeg"), 6);
  EXPECT_EQ(ThumbSize(jpeg), (ImageSize{192, 256}));
  // The thumbnail is already turned: it must not carry the orientation on,
  // or viewers would turn it a second time.
  auto thumb = kAdapter.ThumbnailJPEG(jpeg, 256);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(imaging::ExifOrientation(*thumb), 1);
  EXPECT_EQ(kAdapter.Dimensions(jpeg), (ImageSize{4000, 3000}));
  auto img = kAdapter.Decode(jpeg);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Width, 4000);
  EXPECT_EQ(img->Height, 3000);
}

TEST(ImageAdapterTest, EachOrientationMovesTheQuadrants) {
  // Quadrants as stored: TL red, TR green, BL blue, BR white. Listed: the
  // colours that end up at the thumbnail's TL, TR, BL and BR corners.
  const std::array<int, 3> R = {255, 0, 0}, G = {0, 255, 0}, B = {0, 0, 255}, W = {255, 255, 255};
  struct Case {
    int orientation;
    ImageSize size;
    std::array<std::array<int, 3>, 4> corners;
  } cases[] = {
      {1, {64, 32}, {R, G, B, W}}, {2, {64, 32}, {G, R, W, B}}, {3, {64, 32}, {W, B, G, R}},
      {4, {64, 32}, {B, W, R, G}}, {5, {32, 64}, {R, B, G, W}}, {6, {32, 64}, {B, R, W, G}},
      {7, {32, 64}, {W, G, B, R}}, {8, {32, 64}, {G, W, R, B}}, {0, {64, 32}, {R, G, B, W}},
      {9, {64, 32}, {R, G, B, W}},
  };
  const Bytes plain = Encode(QuadrantImage(64, 32), "jpeg");
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    auto thumb = kAdapter.ThumbnailJPEG(testing::WithOrientation(plain, c.orientation), 256);
    ASSERT_TRUE(thumb);
    auto img = kAdapter.Decode(*thumb);
    ASSERT_TRUE(img);
    ASSERT_EQ((ImageSize{img->Width, img->Height}), c.size);
    const int r = img->Width - 3, b = img->Height - 3;
    EXPECT_EQ(Colour(*img, 2, 2), c.corners[0]);
    EXPECT_EQ(Colour(*img, r, 2), c.corners[1]);
    EXPECT_EQ(Colour(*img, 2, b), c.corners[2]);
    EXPECT_EQ(Colour(*img, r, b), c.corners[3]);
  }
}

TEST(ImageAdapterTest, OddSegmentsBeforeTheExifBlock) {
  const Bytes jpeg = Encode(GradientImage(300, 200), "jpeg");
  const Bytes exif6 = testing::WithOrientation(jpeg, 6);
  const Bytes xmp = testing::Segment(0xE1, {'h', 't', 't', 'p', ':', '/', '/', 'n', 's'});
  struct Case {
    const char* name;
    Bytes data;
    ImageSize want;
  } cases[] = {
      {"xmp app1 is skipped", testing::InsertAfterSoi(exif6, {xmp}), {170, 256}},
      {"length 0 ends the walk", testing::InsertAfterSoi(exif6, {{0xFF, 0xE0, 0x00, 0x00}}), {256, 170}},
      {"length 1 ends the walk", testing::InsertAfterSoi(exif6, {{0xFF, 0xE0, 0x00, 0x01}}), {256, 170}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ThumbSize(c.data), c.want);
  }
}

TEST(ImageAdapterTest, NonJpegFormatsAreNeverTurned) {
  // A TIFF may carry its own orientation tag; only JPEG EXIF blocks count.
  const Bytes tiff = Encode(GradientImage(300, 200), "tiff", 6);
  EXPECT_EQ(ThumbSize(tiff), (ImageSize{256, 170}));
  EXPECT_EQ(ThumbSize(Encode(GradientImage(300, 200), "png")), (ImageSize{256, 170}));
}

// Black-and-white scans get colour thumbnails like every other photo, with
// the same picture, whichever way they are stored.
TEST(ImageAdapterTest, GreyPhotosGiveColourThumbnails) {
  const Image src = GradientImage(1200, 800);
  struct Case {
    const char* name;
    Bytes data;
    ImageSize want;
    bool turned;  // stored on its side (orientation 6)
  } cases[] = {
      {"grey jpeg", testing::EncodeGrey(src, "jpeg"), {256, 170}, false},
      {"grey png", testing::EncodeGrey(src, "png"), {256, 170}, false},
      {"grey jpeg on its side", testing::WithOrientation(testing::EncodeGrey(src, "jpeg"), 6), {170, 256}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto thumb = kAdapter.ThumbnailJPEG(c.data, 256);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(JpegComponents(*thumb), 3);
    auto img = kAdapter.Decode(*thumb);
    ASSERT_TRUE(img);
    ASSERT_EQ((ImageSize{img->Width, img->Height}), c.want);
    for (const auto& [sx, sy] : {std::pair{300, 200}, std::pair{900, 600}, std::pair{600, 400}}) {
      // The stored pixel (sx, sy) in the thumbnail, turned as it is.
      const int tx = c.turned ? (799 - sy) * 170 / 800 : sx * 256 / 1200;
      const int ty = c.turned ? sx * 256 / 1200 : sy * 170 / 800;
      const std::uint8_t* p = img->At(tx, ty);
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(p[ch], src.At(sx, sy)[0], 12) << sx << "," << sy << " channel " << ch;
    }
  }
}

TEST(ImageAdapterTest, TransparentPartsOfThumbnailsAreBlack) {
  Image src = QuadrantImage(32, 32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) src.At(x, y)[3] = 0;
  }
  auto thumb = kAdapter.ThumbnailJPEG(Encode(src, "png"), 256);
  ASSERT_TRUE(thumb);
  auto img = kAdapter.Decode(*thumb);
  ASSERT_TRUE(img);
  EXPECT_EQ(Colour(*img, 28, 28), (std::array<int, 3>{0, 0, 0}));
}

TEST(ImageAdapterTest, BadDataFailsEveryOperation) {
  const Bytes jpeg = Encode(GradientImage(64, 48), "jpeg");
  const Bytes png = Encode(GradientImage(64, 48), "png");
  Bytes png_bad_crc = png;
  png_bad_crc[png.size() / 2] ^= 0xFF;
  Bytes mislabelled_text(std::string_view("BM this is a text file, not a bitmap").begin(),
                         std::string_view("BM this is a text file, not a bitmap").end());
  struct Case {
    const char* name;
    Bytes data;
    bool header_reads;
  } cases[] = {
      {"empty", {}, false},
      {"one byte", {0xFF}, false},
      {"jpeg signature only", {0xFF, 0xD8}, false},
      {"jpeg cut inside the header", Bytes(jpeg.begin(), jpeg.begin() + 40), false},
      {"jpeg cut inside the pixel data", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), true},
      {"png cut inside the pixel data", Bytes(png.begin(), png.begin() + png.size() / 2), true},
      {"png with a damaged chunk", png_bad_crc, true},
      // libwebp checks the RIFF length against the data before any header.
      {"webp cut inside the pixel data", [] {
         const Bytes webp = Encode(GradientImage(64, 48), "webp");
         return Bytes(webp.begin(), webp.begin() + static_cast<long>(webp.size() / 2));
       }(), false},
      {"webp signature and garbage", {'R', 'I', 'F', 'F', 9, 0, 0, 0, 'W', 'E', 'B', 'P', 0x13, 0x37, 0x42}, false},
      {"text behind a bitmap signature", mislabelled_text, false},
      {"tiff signature and garbage", {'I', 'I', 0x2A, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}, false},
      {"random bytes", {0x13, 0x37, 0x00, 0x42, 0x99, 0x01}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kAdapter.Dimensions(c.data).has_value(), c.header_reads);
    EXPECT_FALSE(kAdapter.Decode(c.data).has_value());
    EXPECT_FALSE(kAdapter.ThumbnailJPEG(c.data, 256).has_value());
  }
}

// A WebP is bounded like the others: one that declares more pixels than
// the limit is measured but never decoded.
TEST(ImageAdapterTest, HugeWebpIsRefusedBeforeDecoding) {
  Bytes webp = Encode(GradientImage(16, 16), "webp");
  // A lossless WebP: its "VP8L" chunk holds the signature byte 2F, then 14
  // bits of width - 1 and 14 of height - 1, little-endian; an extended file
  // also states the canvas in its "VP8X" chunk, 24 bits each of width - 1
  // and height - 1 from byte 12 of the chunk.
  const std::string text(webp.begin(), webp.end());
  const size_t vp8l = text.find("VP8L");
  ASSERT_NE(vp8l, std::string::npos);
  ASSERT_EQ(webp[vp8l + 8], 0x2F);
  const size_t at = vp8l + 9;
  std::uint32_t bits = webp[at] | webp[at + 1] << 8 | webp[at + 2] << 16 | static_cast<std::uint32_t>(webp[at + 3]) << 24;
  bits = (bits & ~0x0FFFFFFFu) | 16382u | 16382u << 14;  // 16383 x 16383: 268 million pixels
  for (int i = 0; i < 4; ++i) webp[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  if (text.compare(12, 4, "VP8X") == 0) {
    for (size_t side : {24u, 27u}) {
      webp[side] = 16382 & 0xFF;
      webp[side + 1] = 16382 >> 8;
      webp[side + 2] = 0;
    }
  }
  ASSERT_TRUE(kAdapter.Dimensions(webp).has_value());
  EXPECT_EQ(*kAdapter.Dimensions(webp), (ImageSize{16383, 16383}));
  EXPECT_FALSE(kAdapter.Decode(webp).has_value());
  EXPECT_FALSE(kAdapter.ThumbnailJPEG(webp, 256).has_value());
}

TEST(ImageAdapterTest, HugeDeclaredRasterIsRefusedBeforeDecoding) {
  // A few hundred bytes that claim 60000 x 60000 pixels (14 GB as RGBA).
  const Bytes bomb = testing::WithDeclaredSize(Encode(GradientImage(16, 16), "jpeg"), 60000, 60000);
  EXPECT_EQ(kAdapter.Dimensions(bomb), (ImageSize{60000, 60000}));  // measuring is cheap and safe
  EXPECT_FALSE(kAdapter.Decode(bomb).has_value());
  EXPECT_FALSE(kAdapter.ThumbnailJPEG(bomb, 256).has_value());
  // Just above the limit is refused as well.
  const Bytes over = testing::WithDeclaredSize(Encode(GradientImage(16, 16), "jpeg"), 15001, 10000);
  EXPECT_FALSE(kAdapter.Decode(over).has_value());
}

// `data` as the file `name` in `dir`, open for reading.
OpenedFile FileOf(const testing::TempDir& dir, const std::string& name, const Bytes& data) {
  const std::string path = dir.Write(name, std::string(data.begin(), data.end())).string();
  return OpenedFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// A photo given as an open file gives what its bytes give, for every
// operation and format, damaged data included; the file's own offset is
// neither used nor moved, so any reader of it may come next.
TEST(ImageAdapterTest, AnOpenPhotoFileGivesWhatItsBytesGive) {
  const Image src = GradientImage(40, 30);
  const Bytes jpeg = Encode(src, "jpeg");
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"jpeg", jpeg},
      {"png", Encode(src, "png")},
      {"bmp", Encode(src, "bmp")},
      {"tiff", Encode(src, "tiff")},
      {"gif", Encode(src, "gif")},
      {"ico", Encode(GradientImage(32, 32), "ico")},
      {"webp", Encode(src, "webp")},
      {"jpeg stored sideways", testing::WithOrientation(jpeg, 6)},
      {"jpeg cut inside the pixel data", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2))},
      {"jpeg declaring a huge raster", testing::WithDeclaredSize(jpeg, 60000, 60000)},
      {"random bytes", {0x13, 0x37, 0x00, 0x42, 0x99, 0x01}},
      {"empty", {}},
  };
  const testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OpenedFile file = FileOf(dir, "photo", c.data);
    ASSERT_GE(file.Descriptor(), 0) << std::strerror(errno);
    ASSERT_EQ(::lseek(file.Descriptor(), 7, SEEK_SET), 7);  // left where some other reader stopped
    const ImageData from_file = ImageData::File(file.Descriptor());
    EXPECT_EQ(kAdapter.Dimensions(from_file), kAdapter.Dimensions(c.data));
    EXPECT_EQ(kAdapter.Orientation(from_file), kAdapter.Orientation(c.data));
    const std::optional<Image> decoded = kAdapter.Decode(from_file), want = kAdapter.Decode(c.data);
    ASSERT_EQ(decoded.has_value(), want.has_value());
    if (want) EXPECT_TRUE(decoded->Pix == want->Pix);
    EXPECT_EQ(kAdapter.ThumbnailJPEG(from_file, 16), kAdapter.ThumbnailJPEG(c.data, 16));
    const DisplayRequest bound{.MaxWidth = 20, .MaxHeight = 20};
    const std::optional<DisplayImage> shown = kAdapter.DecodeDisplay(from_file, bound),
                                      want_shown = kAdapter.DecodeDisplay(c.data, bound);
    ASSERT_EQ(shown.has_value(), want_shown.has_value());
    if (want_shown) {
      EXPECT_TRUE(shown->Pixels.Pix == want_shown->Pixels.Pix);
      EXPECT_EQ(shown->Orientation, want_shown->Orientation);
    }
    EXPECT_EQ(::lseek(file.Descriptor(), 0, SEEK_CUR), 7) << "the descriptor's offset moved";
  }
}

// A photo file is read only as far as what is asked of it needs: a huge
// file of no image format is refused from its first bytes, and a photo's
// size and orientation come from its headers, whatever follows them. The
// files are sparse and take no disk.
TEST(ImageAdapterTest, APhotoFileIsReadOnlyAsFarAsTheOperationNeeds) {
  const testing::TempDir dir;
  const OpenedFile zeros = FileOf(dir, "zeros.jpg", {});
  ASSERT_EQ(::ftruncate(::open((dir.path() / "zeros.jpg").c_str(), O_WRONLY | O_CLOEXEC), int64_t{40} << 30), 0);
  const Bytes jpeg = testing::WithOrientation(Encode(GradientImage(64, 48), "jpeg"), 8);
  const OpenedFile padded = FileOf(dir, "padded.jpg", jpeg);
  ASSERT_EQ(::truncate((dir.path() / "padded.jpg").c_str(), int64_t{500} << 20), 0) << std::strerror(errno);

  const uint64_t before = testing::BytesReadSoFar();
  const ImageData nothing = ImageData::File(zeros.Descriptor());
  EXPECT_FALSE(kAdapter.Dimensions(nothing).has_value());
  EXPECT_EQ(kAdapter.Orientation(nothing), 1);
  EXPECT_FALSE(kAdapter.Decode(nothing).has_value());
  EXPECT_FALSE(kAdapter.ThumbnailJPEG(nothing, 256).has_value());
  EXPECT_FALSE(kAdapter.DecodeDisplay(nothing, {}).has_value());
  const ImageData photo = ImageData::File(padded.Descriptor());
  EXPECT_EQ(kAdapter.Dimensions(photo), (ImageSize{64, 48}));
  EXPECT_EQ(kAdapter.Orientation(photo), 8);
  EXPECT_LT(testing::BytesReadSoFar() - before, uint64_t{1} << 20);
}

TEST(ImageAdapterTest, ConcurrentCallsAgree) {
  const Bytes jpeg = Encode(GradientImage(640, 480), "jpeg");
  const auto want_thumb = kAdapter.ThumbnailJPEG(jpeg, 256);
  const auto want_pix = kAdapter.Decode(jpeg);
  ASSERT_TRUE(want_thumb && want_pix);
  std::vector<std::thread> threads;
  std::array<bool, 8> same{};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      bool ok = true;
      for (int i = 0; i < 5; ++i) {
        ok = ok && kAdapter.ThumbnailJPEG(jpeg, 256) == want_thumb;
        auto img = kAdapter.Decode(jpeg);
        ok = ok && img && img->Pix == want_pix->Pix;
      }
      same[t] = ok;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_TRUE(same[t]) << "thread " << t;
}

}  // namespace
}  // namespace hollvane::adapters
