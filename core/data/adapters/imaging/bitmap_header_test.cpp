/*
 * Checks the declared sizes read from BMP and ICO headers against tables of inputs, some built
 * byte by byte and some encoded from generated images. Helpers make a well-formed file, and the
 * cases then cut it short or overwrite single fields, so that a refusal can be traced to one
 * change. Both tests go through the overloads that take bytes in memory.
 */
#include "core/data/adapters/imaging/bitmap_header.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/image_fixtures.h"

namespace hollvane::adapters::imaging {
namespace {

using testing::Bytes;

Bytes Cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// Overwrites n bytes in place, lowest first; the buffer must already reach at + n.
void PutLe(Bytes& b, size_t at, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A BMP file and info header of `header_size` bytes declaring w x h, with
// no pixels behind it.
Bytes BmpHeader(std::uint32_t header_size, std::int32_t w, std::int32_t h) {
  // Room for 12 info-header bytes is kept even when header_size is smaller, since the sides are
  // written there in any case.
  Bytes b(14 + std::max<std::uint32_t>(header_size, 12), 0);
  b[0] = 'B';
  b[1] = 'M';
  PutLe(b, 14, header_size, 4);
  if (header_size == 12) {
    PutLe(b, 18, static_cast<std::uint32_t>(w), 2);
    PutLe(b, 20, static_cast<std::uint32_t>(h), 2);
  } else {
    // The cast keeps the two's complement bits, so -480 is stored as a negative 32-bit height and
    // read back as one.
    PutLe(b, 18, static_cast<std::uint32_t>(w), 4);
    PutLe(b, 22, static_cast<std::uint32_t>(h), 4);
  }
  return b;
}

// The "huge" case has a height of -2^31, which must come out as 2^31, and its product must survive
// in 64 bits. The case cut to 20 bytes keeps 6 bytes of info header: enough to read the header
// size, too few for the sides.
TEST(BitmapHeaderTest, BmpSides) {
  struct Case {
    const char* name;
    Bytes data;
    std::optional<DeclaredRaster> want;
  } cases[] = {
      {"info header", BmpHeader(40, 640, 480), DeclaredRaster{640, 480, 307200}},
      {"rows top to bottom", BmpHeader(40, 640, -480), DeclaredRaster{640, 480, 307200}},
      {"core header", BmpHeader(12, 65535, 2), DeclaredRaster{65535, 2, 131070}},
      {"version 5 header", BmpHeader(124, 3, 5), DeclaredRaster{3, 5, 15}},
      {"huge", BmpHeader(40, 0x7FFFFFFF, -0x7FFFFFFF - 1),
       DeclaredRaster{0x7FFFFFFF, 0x80000000LL, 0x7FFFFFFFLL * 0x80000000LL}},
      {"zero width", BmpHeader(40, 0, 10), std::nullopt},
      {"negative width", BmpHeader(40, -5, 10), std::nullopt},
      {"zero height", BmpHeader(40, 5, 0), std::nullopt},
      {"unknown header size", BmpHeader(200, 5, 5), std::nullopt},
      {"cut in the header", Cut(BmpHeader(40, 5, 5), 20), std::nullopt},
      {"no signature", [] { Bytes b = BmpHeader(40, 5, 5); b[0] = 'X'; return b; }(), std::nullopt},
      {"file header only", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"real file", testing::Encode(testing::GradientImage(7, 3), "bmp"), DeclaredRaster{7, 3, 21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BmpDeclared(c.data), c.want);
  }
}

// For the PNG entry the directory says 44, the low byte of 300, so the image's own header has to
// win over it. The case pointing past the end patches byte 18, which is the 6-byte file header
// plus the offset field at 12 of the first entry. Cutting the file to 12 bytes leaves 6 of the
// entry's 16.
TEST(BitmapHeaderTest, IcoCountsEveryImageAtItsLargerSize) {
  using testing::IcoBitmap;
  using testing::IcoImage;
  using testing::IcoOf;
  const IcoImage small = IcoBitmap(testing::GradientImage(16, 16));
  const IcoImage big = IcoBitmap(testing::GradientImage(256, 256));  // entry sides 0: 256
  const Bytes png = testing::Encode(testing::GradientImage(300, 200), "png");
  // A directory that says 16 x 16 over a bitmap header declaring far more.
  IcoImage lying = small;
  // The image data starts with a bitmap info header, so 4 and 8 are its width and height, while
  // the directory entry keeps saying 16 x 16.
  PutLe(lying.data, 4, 40000, 4);
  PutLe(lying.data, 8, 80000, 4);  // counts the mask: 40000 rows
  struct Case {
    const char* name;
    Bytes data;
    std::optional<DeclaredRaster> want;
  } cases[] = {
      {"one bitmap", IcoOf({small}), DeclaredRaster{16, 16, 256}},
      {"two bitmaps", IcoOf({small, big}), DeclaredRaster{256, 256, 256 + 65536}},
      {"png entry", IcoOf({IcoImage{44, 200, png}}), DeclaredRaster{300, 200, 60000}},
      {"header larger than its entry", IcoOf({lying}), DeclaredRaster{40000, 40000, 1600000000}},
      {"no images", IcoOf({}), std::nullopt},
      {"entry cut short", [&] { Bytes b = IcoOf({small}); b.resize(b.size() - 1); return b; }(), std::nullopt},
      {"directory cut short", Cut(IcoOf({small}), 12), std::nullopt},
      {"entry pointing past the end", [&] { Bytes b = IcoOf({small}); PutLe(b, 18, 0xFFFFFFF0u, 4); return b; }(),
       std::nullopt},
      {"empty entry", IcoOf({IcoImage{16, 16, {}}}), std::nullopt},
      {"entry of neither kind", IcoOf({IcoImage{16, 16, Bytes(64, 0x41)}}), std::nullopt},
      {"bad type", [&] { Bytes b = IcoOf({small}); b[2] = 3; return b; }(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IcoDeclared(c.data), c.want);
  }
}

}  // namespace
}  // namespace hollvane::adapters::imaging
