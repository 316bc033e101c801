/*
 * Tests the orientation reader at two levels, the bare TIFF structure and the JPEG segments around
 * it, and then the turning of images. Malformed inputs start from a valid structure with a few
 * bytes changed or cut off, and most of them must give 1. The image test ties the forward point
 * mapping to the pixel copy, which uses the inverse mapping, so a mistake in one of them shows up
 * as a mismatch.
 */
#include "core/data/adapters/imaging/exif_orientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testing/image_fixtures.h"

namespace hollvane::adapters::imaging {
namespace {

using testing::Bytes;
using testing::ExifTiff;
using testing::Segment;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kSoi = {0xFF, 0xD8};
const Bytes kExif = {'E', 'x', 'i', 'f', 0, 0};

// Wraps a TIFF structure the way a JPEG carries it: the six-byte EXIF header in front, inside a
// segment with marker E1.
Bytes App1Exif(const Bytes& tiff) { return Segment(0xE1, Concat({kExif, tiff})); }

TEST(ParseExifOrientationTest, ReadsTheOrientationEntry) {
  for (bool le : {true, false}) {
    for (std::uint16_t v = 1; v <= 8; ++v) {
      SCOPED_TRACE(std::to_string(v) + (le ? " little-endian" : " big-endian"));
      EXPECT_EQ(ParseExifOrientation(ExifTiff(v, le)), v);
    }
  }
}

// The directory starts at byte 8 in these structures, with its entry count at 8 and 9 and the
// first entry at 10. The cases damage one of these places at a time. A false count is harmless if
// the orientation comes before the data ends, which is why one case still expects 6.
TEST(ParseExifOrientationTest, MalformedStructuresGiveOne) {
  Bytes huge_offset = ExifTiff(6, true);
  huge_offset[4] = huge_offset[5] = huge_offset[6] = huge_offset[7] = 0xFF;  // 0xFFFFFFFF: +2 wraps in 32 bits
  Bytes offset_wraps = ExifTiff(6, true);
  offset_wraps[4] = 0xFE, offset_wraps[5] = offset_wraps[6] = offset_wraps[7] = 0xFF;
  Bytes many_entries = ExifTiff(6, true);
  many_entries[8] = many_entries[9] = 0xFF;  // 65535 entries declared; the first is read
  Bytes lying_count = ExifTiff(5, true);
  lying_count[8] = 0xFF, lying_count[9] = 0xFF;
  // Changes the low byte of the first tag, making it 0x0113 in place of 0x0112.
  lying_count[10] = 0x13;  // first entry is not the orientation: the walk runs off the end
  Bytes cut_entry = ExifTiff(6, true);
  // Eight header bytes, two for the count and 11 of the entry's 12.
  cut_entry.resize(8 + 2 + 11);  // the entry lacks its last byte
  Bytes cut_directory = ExifTiff(6, true);
  cut_directory.resize(9);  // the entry count lacks its second byte
  Bytes bad_order = ExifTiff(6, true);
  bad_order[0] = 'I', bad_order[1] = 'M';

  struct Case {
    const char* name;
    Bytes tiff;
    int want;
  } cases[] = {
      {"empty", {}, 1},
      {"seven bytes", Bytes(7, 'I'), 1},
      {"unknown byte order", bad_order, 1},
      {"directory offset 0xFFFFFFFF", huge_offset, 1},
      {"directory offset 0xFFFFFFFE", offset_wraps, 1},
      {"directory cut short", cut_directory, 1},
      {"entry cut short", cut_entry, 1},
      {"count larger than the data, orientation first", many_entries, 6},
      {"count larger than the data, no orientation", lying_count, 1},
      {"value 0", ExifTiff(0, true), 1},
      {"value 9", ExifTiff(9, false), 1},
      {"value 0xFFFF", ExifTiff(0xFFFF, true), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseExifOrientation(c.tiff), c.want);
  }
}

// Two E1 segments test different checks: the five-byte payload is too short for the EXIF header,
// while the longer one passes the size check and fails the comparison. In "first exif segment
// decides" the value 0 gives 1, and the 6 behind it must not be reached. The cases that stop the
// walk place a valid orientation 6 after the stopping point, so walking on would be noticed.
TEST(ExifOrientationTest, WalksJpegSegments) {
  const Bytes app0 = Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1});
  const Bytes xmp = Segment(0xE1, {'h', 't', 't', 'p', ':', '/', '/', 'n', 's'});
  const Bytes short_app1 = Segment(0xE1, {'E', 'x', 'i', 'f', 0});
  const Bytes sos = Segment(0xDA, {0, 1, 2});
  const Bytes eoi = {0xFF, 0xD9, 0, 0};
  Bytes cut_length = Concat({kSoi, App1Exif(ExifTiff(8, true))});
  // Bytes 0 and 1 are the start of image and 2 and 3 the segment marker, so byte 5 is the low byte
  // of the big-endian length.
  cut_length[5] += 40;  // the length reaches past the end: the payload is cut there

  struct Case {
    const char* name;
    Bytes data;
    int want;
  } cases[] = {
      {"empty", {}, 1},
      {"three bytes", {0xFF, 0xD8, 0xFF}, 1},
      {"no start of image", Concat({{0xFF, 0xD9}, App1Exif(ExifTiff(6, true))}), 1},
      {"start of image only", Concat({kSoi, {0, 0}}), 1},
      {"exif first", Concat({kSoi, App1Exif(ExifTiff(6, true))}), 6},
      {"exif after app0", Concat({kSoi, app0, App1Exif(ExifTiff(3, false))}), 3},
      {"xmp app1 is skipped", Concat({kSoi, xmp, App1Exif(ExifTiff(7, true))}), 7},
      {"app1 shorter than the exif header", Concat({kSoi, short_app1, App1Exif(ExifTiff(2, true))}), 2},
      {"first exif segment decides", Concat({kSoi, App1Exif(ExifTiff(0, true)), App1Exif(ExifTiff(6, true))}), 1},
      {"length 0 stops", Concat({kSoi, {0xFF, 0xE0, 0, 0}, App1Exif(ExifTiff(6, true))}), 1},
      {"length 1 stops", Concat({kSoi, {0xFF, 0xE0, 0, 1}, App1Exif(ExifTiff(6, true))}), 1},
      {"missing FF stops", Concat({kSoi, {0x00, 0xE0, 0, 2}, App1Exif(ExifTiff(6, true))}), 1},
      {"start of scan stops", Concat({kSoi, sos, App1Exif(ExifTiff(6, true))}), 1},
      {"end of image stops", Concat({kSoi, eoi, App1Exif(ExifTiff(6, true))}), 1},
      {"length past the end", cut_length, 8},
      {"length 0xFFFF past the end", Concat({kSoi, {0xFF, 0xE0, 0xFF, 0xFF, 1, 2, 3}}), 1},
      {"segment header cut", Concat({kSoi, {0xFF, 0xE1, 0x00}}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExifOrientation(c.data), c.want);
  }
}

// Every pixel moves to where OrientPoint takes its centre, and turning back
// by the inverse gives the stored raster again.
TEST(OrientImageTest, MovesEveryPixelWhereItsCentreGoes) {
  // Unequal sides make a missed exchange of width and height visible.
  adapters::Image stored = testing::GradientImage(5, 3);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const adapters::Image upright = OrientImage(stored, orientation);
    // The sizes are asserted, not merely expected, because the pixel reads below rely on them.
    ASSERT_EQ(upright.Width, SwapsSides(orientation) ? 3 : 5);
    ASSERT_EQ(upright.Height, SwapsSides(orientation) ? 5 : 3);
    for (int y = 0; y < stored.Height; ++y) {
      for (int x = 0; x < stored.Width; ++x) {
        // Centres are used because a corner can land on the far edge: under orientation 2, x = 0
        // goes to 5, outside the columns 0 to 4, while 0.5 goes to 4.5 and truncates to column 4.
        const PixelPoint to = OrientPoint({x + 0.5, y + 0.5}, 5, 3, orientation);
        const std::uint8_t* want = stored.At(x, y);
        const std::uint8_t* got = upright.At(static_cast<int>(to.X), static_cast<int>(to.Y));
        EXPECT_TRUE(std::equal(want, want + 4, got)) << x << ", " << y;
      }
    }
    EXPECT_EQ(OrientImage(upright, InverseOrientation(orientation)).Pix, stored.Pix);
  }
  // Orientation 6 is shown turned a quarter clockwise: the stored top-left
  // corner ends at the top right.
  EXPECT_EQ(OrientPoint({0, 0}, 5, 3, 6), (PixelPoint{3, 0}));
}

}  // namespace
}  // namespace hollvane::adapters::imaging
