/*
 * Draws small synthetic rasters and turns them into encoded files for tests. Encode passes most
 * formats to libvips through ToVips and FromBlob, while BMP, ICO, Exif and the scan TIFF are
 * assembled byte by byte on Put16 and Put32. The JPEG helpers work on finished bytes:
 * WithOrientation wraps an ExifTiff in a Segment and places it with InsertAfterSoi, and
 * WithDeclaredSize patches the frame header in a copy. The hand-written layouts depend on exact
 * offsets, so a field added to one of them shifts the positions computed after it.
 */
#include "testing/image_fixtures.h"

#include <vips/vips8>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace hollvane::testing {
namespace {

void EnsureVips() {
  // The static runs VIPS_INIT once, even with several threads, and keeps the outcome, so after a
  // failed start each later call throws as well.
  static const bool ready = VIPS_INIT("hollvane-test") == 0;
  if (!ready) throw std::runtime_error("libvips init failed");
}

vips::VImage ToVips(const adapters::Image& image) {
  EnsureVips();
  // The memory image does not own the pixels; copy so it outlives `image`.
  return vips::VImage::new_from_memory(const_cast<std::uint8_t*>(image.Pix.data()), image.Pix.size(),
                                       image.Width, image.Height, 4, VIPS_FORMAT_UCHAR)
      .copy_memory();
}

// Takes over the caller's reference: the bytes are copied out first, because the unref may free
// them, and the blob must not be used afterwards.
Bytes FromBlob(VipsBlob* blob) {
  size_t length = 0;
  const auto* p = static_cast<const std::uint8_t*>(vips_blob_get(blob, &length));
  Bytes out(p, p + length);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

// Appends v in the chosen byte order: 0x0112 becomes 12 01 with le and 01 12 without.
void Put16(Bytes& out, std::uint16_t v, bool le) {
  if (le) {
    out.push_back(v & 0xFF);
    out.push_back(v >> 8);
  } else {
    out.push_back(v >> 8);
    out.push_back(v & 0xFF);
  }
}

// The order of the two halves has to follow the order inside them: 0x01020304 becomes 04 03 02 01
// with le.
void Put32(Bytes& out, std::uint32_t v, bool le) {
  if (le) {
    Put16(out, v & 0xFFFF, le);
    Put16(out, v >> 16, le);
  } else {
    Put16(out, v >> 16, le);
    Put16(out, v & 0xFFFF, le);
  }
}

// A BMP info header (40 bytes) for `w` x `h` at `bits` per pixel.
void PutInfoHeader(Bytes& out, int w, int h, int bits) {
  Put32(out, 40, true);
  Put32(out, static_cast<std::uint32_t>(w), true);
  // A positive height means the rows are stored bottom up, which is the order PutPixels writes.
  Put32(out, static_cast<std::uint32_t>(h), true);
  Put16(out, 1, true);  // planes
  Put16(out, static_cast<std::uint16_t>(bits), true);
  for (int i = 0; i < 6; ++i) Put32(out, 0, true);  // no compression, sizes and palette unset
}

// Rows bottom to top, each padded to four bytes: BGR, or BGRA with `alpha`.
void PutPixels(Bytes& out, const adapters::Image& image, bool alpha) {
  const int channels = alpha ? 4 : 3;
  // Three pixels of BGR take 9 bytes, 9 % 4 is 1, so 3 bytes are added. The outer % 4 turns a
  // result of 4 into 0 for rows that already fit.
  const int pad = (4 - image.Width * channels % 4) % 4;
  for (int y = image.Height - 1; y >= 0; --y) {
    for (int x = 0; x < image.Width; ++x) {
      const std::uint8_t* p = image.At(x, y);
      out.insert(out.end(), {p[2], p[1], p[0]});
      if (alpha) out.push_back(p[3]);
    }
    out.insert(out.end(), static_cast<size_t>(pad), 0);
  }
}

// Written by hand rather than through ImageMagick, which the program's
// policy lets read these formats only.
Bytes EncodeBmp(const adapters::Image& image) {
  Bytes out{'B', 'M'};
  // Must agree with the padding in PutPixels: width 3 gives (9 + 3) / 4 * 4 = 12 bytes.
  const std::uint32_t row = static_cast<std::uint32_t>((image.Width * 3 + 3) / 4 * 4);
  // The pixels start at 54, after the 14-byte file header and the 40-byte info header. A 3 x 2
  // image gives 54 + 12 * 2 = 78 bytes in total.
  Put32(out, 54 + row * static_cast<std::uint32_t>(image.Height), true);
  Put32(out, 0, true);
  Put32(out, 54, true);
  PutInfoHeader(out, image.Width, image.Height, 24);
  PutPixels(out, image, false);
  return out;
}

}  // namespace

Bytes IcoOf(const std::vector<IcoImage>& images) {
  Bytes out;
  Put16(out, 0, true);
  Put16(out, 1, true);
  Put16(out, static_cast<std::uint16_t>(images.size()), true);
  // Image data begins after the 6-byte header and one 16-byte entry per image, so with two images
  // the first starts at 38. The second loop must append the data in the same order as the entries,
  // or these offsets point at the wrong image.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const IcoImage& i : images) {
    out.push_back(static_cast<std::uint8_t>(i.entry_width));
    out.push_back(static_cast<std::uint8_t>(i.entry_height));
    out.insert(out.end(), {0, 0});  // no palette, reserved
    Put16(out, 1, true);
    Put16(out, 32, true);
    Put32(out, static_cast<std::uint32_t>(i.data.size()), true);
    Put32(out, offset, true);
    offset += static_cast<std::uint32_t>(i.data.size());
  }
  for (const IcoImage& i : images) out.insert(out.end(), i.data.begin(), i.data.end());
  return out;
}

IcoImage IcoBitmap(const adapters::Image& image) {
  // An entry has one byte per side, so 256 is stated as 0. Smaller sides stay as they are.
  IcoImage out{image.Width % 256, image.Height % 256, {}};
  // In an ICO bitmap the header height counts the colour rows and the mask rows together, hence
  // twice the image height. There is no BMP file header in front.
  PutInfoHeader(out.data, image.Width, image.Height * 2, 32);
  PutPixels(out.data, image, true);
  // The transparency mask, one bit per pixel, all clear (opaque).
  const size_t mask_row = static_cast<size_t>((image.Width + 31) / 32 * 4);
  // Mask rows are padded to 32 bits: a width of 33 gives (33 + 31) / 32 * 4 = 8 bytes per row.
  out.data.insert(out.data.end(), mask_row * static_cast<size_t>(image.Height), 0);
  return out;
}

adapters::Image GradientImage(int w, int h) {
  adapters::Image img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.At(x, y);
      // The divisor w - 1 makes the last column reach exactly 255, and max keeps a one-pixel side
      // from dividing by zero.
      p[0] = static_cast<std::uint8_t>(255 * x / std::max(1, w - 1));
      p[1] = static_cast<std::uint8_t>(255 * y / std::max(1, h - 1));
      p[2] = static_cast<std::uint8_t>((x + y) % 256);
      p[3] = 255;
    }
  }
  return img;
}

adapters::Image QuadrantImage(int w, int h) {
  adapters::Image img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // With an odd side the extra column or row falls to the right or bottom: for w = 5 the right
      // half starts at x = 2.
      const bool right = x >= w / 2, bottom = y >= h / 2;
      std::uint8_t* p = img.At(x, y);
      if (!right && !bottom) {
        p[0] = 255;
      } else if (right && !bottom) {
        p[1] = 255;
      } else if (!right && bottom) {
        p[2] = 255;
      } else {
        p[0] = p[1] = p[2] = 255;
      }
      p[3] = 255;
    }
  }
  return img;
}

adapters::Image FaceSquareRaster() {
  adapters::Image image(120, 80);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 120; ++x) {
      const bool face = x >= 20 && x < 44 && y >= 10 && y < 34;
      std::uint8_t* p = image.At(x, y);
      p[0] = p[1] = p[2] = face ? 250 : 40;
      p[3] = 255;
    }
  }
  return image;
}

bool WhiteAtCentre(const adapters::Image& image) {
  const std::uint8_t* p = image.At(image.Width / 2, image.Height / 2);
  return p[0] > 200 && p[1] > 200 && p[2] > 200;
}

std::string SeededJpeg(int seed, int w, int h) {
  adapters::Image img = GradientImage(w, h);
  // Changes the red value of the top-left pixel only. As 37 is odd, seeds 0 to 255 give 256
  // different values after the cut to one byte.
  img.Pix[0] = static_cast<uint8_t>(seed * 37);
  const Bytes b = Encode(img, "jpeg");
  return std::string(b.begin(), b.end());
}

Bytes Encode(const adapters::Image& image, std::string_view format, int tiff_orientation) {
  vips::VImage v = ToVips(image);
  // The JPEG and GIF branches save these three bands, so alpha is dropped there. PNG, WebP and
  // TIFF save all four.
  vips::VImage rgb = v.extract_band(0, vips::VImage::option()->set("n", 3));
  if (format == "jpeg") return FromBlob(rgb.jpegsave_buffer(vips::VImage::option()->set("Q", 95)->set("strip", true)));
  if (format == "png") return FromBlob(v.pngsave_buffer());
  if (format == "webp") return FromBlob(v.webpsave_buffer(vips::VImage::option()->set("lossless", true)));
  if (format == "gif") return FromBlob(rgb.gifsave_buffer());
  if (format == "tiff") {
    vips::VImage t = v.copy();
    // The tag is set on a copy, as libvips images may be shared and their metadata should not be
    // changed in place. Pixels are not turned.
    if (tiff_orientation != 0) t.set("orientation", tiff_orientation);
    return FromBlob(t.tiffsave_buffer());
  }
  if (format == "bmp") return EncodeBmp(image);
  if (format == "ico") return IcoOf({IcoBitmap(image)});
  throw std::invalid_argument("unknown test format " + std::string(format));
}

Bytes EncodeGrey(const adapters::Image& image, std::string_view format) {
  // Band 0 keeps its values. The new interpretation only tells the savers that the single band is
  // grey.
  vips::VImage grey = ToVips(image).extract_band(0).copy(
      vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
  if (format == "jpeg") return FromBlob(grey.jpegsave_buffer(vips::VImage::option()->set("Q", 95)->set("strip", true)));
  if (format == "png") return FromBlob(grey.pngsave_buffer());
  throw std::invalid_argument("unknown grey test format " + std::string(format));
}

Bytes Png16(int w, int h) {
  EnsureVips();
  std::vector<std::uint16_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint16_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      // Multiplying by 257 repeats the byte in both halves: 0x12 becomes 0x1212 and 255 becomes
      // 65535, so the high byte is the exact 8-bit value expected back.
      p[0] = static_cast<std::uint16_t>(257 * (x % 256));
      p[1] = static_cast<std::uint16_t>(257 * (y % 256));
      p[2] = static_cast<std::uint16_t>(257 * ((x + y) % 256));
      p[3] = 65535;
    }
  }
  // The size is in bytes, two per sample. libvips reads px in place, so px must live until
  // pngsave_buffer has run.
  vips::VImage v = vips::VImage::new_from_memory(px.data(), px.size() * 2, w, h, 4, VIPS_FORMAT_USHORT)
                       .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
  return FromBlob(v.pngsave_buffer(vips::VImage::option()->set("bitdepth", 16)));
}

Bytes ExifTiff(std::uint16_t value, bool le) {
  Bytes t;
  t.push_back(le ? 'I' : 'M');
  t.push_back(le ? 'I' : 'M');
  Put16(t, 42, le);
  Put32(t, 8, le);     // first directory right after the header
  Put16(t, 1, le);     // one entry
  Put16(t, 0x0112, le);
  Put16(t, 3, le);     // SHORT
  Put32(t, 1, le);     // one value
  // The value field is four bytes wide and a SHORT sits in its first two in either byte order, so
  // the zero padding comes after it.
  Put16(t, value, le);
  Put16(t, 0, le);
  Put32(t, 0, le);     // no next directory
  return t;
}

Bytes Segment(std::uint8_t marker, const Bytes& payload) {
  Bytes s = {0xFF, marker};
  // The length counts its own two bytes but not the marker, and JPEG stores it big-endian. With 16
  // bits a payload can hold at most 65533 bytes.
  Put16(s, static_cast<std::uint16_t>(payload.size() + 2), false);
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

Bytes InsertAfterSoi(const Bytes& jpeg, const std::vector<Bytes>& segments) {
  // The start-of-image marker is the first two bytes, so `jpeg` must hold at least those.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

Bytes WithOrientation(const Bytes& jpeg, std::uint16_t orientation) {
  // An Exif segment names itself with "Exif" and two zero bytes. Offsets inside the TIFF count
  // from after this prefix, which is why the TIFF is built separately.
  Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
  Bytes tiff = ExifTiff(orientation, true);
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  return InsertAfterSoi(jpeg, {Segment(0xE1, payload)});
}

Bytes WithDeclaredSize(const Bytes& jpeg, int w, int h) {
  Bytes out = jpeg;
  // Starts behind the start-of-image marker and hops from segment to segment until a frame header
  // turns up.
  for (size_t i = 2; i + 9 < out.size();) {
    if (out[i] != 0xFF) throw std::invalid_argument("not a JPEG segment");
    const std::uint8_t marker = out[i + 1];
    const size_t length = static_cast<size_t>(out[i + 2]) << 8 | out[i + 3];
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      // Marker (2), length (2) and sample precision (1) come first, so height is at i + 5 and
      // width at i + 7. A height of 300 is written as 01 2C.
      out[i + 5] = static_cast<std::uint8_t>(h >> 8);
      out[i + 6] = static_cast<std::uint8_t>(h & 0xFF);
      out[i + 7] = static_cast<std::uint8_t>(w >> 8);
      out[i + 8] = static_cast<std::uint8_t>(w & 0xFF);
      return out;
    }
    // The stored length leaves out the two marker bytes, so they are added here.
    i += 2 + length;
  }
  throw std::invalid_argument("no frame header");
}

Bytes ScanTiffHead(int w, int h, int rows_per_strip) {
  constexpr bool le = true;
  constexpr int kEntries = 10;
  const std::uint32_t row_bytes = static_cast<std::uint32_t>(w) * 3 * 2;
  // Rounds up, so a short last strip is counted: h = 40 with 16 rows per strip gives 55 / 16 = 3.
  const std::uint32_t strips = static_cast<std::uint32_t>((h + rows_per_strip - 1) / rows_per_strip);
  // Layout: header, entry count, entries, next-directory link, then the three arrays. For w = 100,
  // h = 40 and 16 rows per strip, bits_at is 134, offsets_at 140, counts_at 152 and data_at 164,
  // which is also the size of the head.
  const std::uint32_t bits_at = 8 + 2 + 12 * kEntries + 4;
  const std::uint32_t offsets_at = bits_at + 6, counts_at = offsets_at + 4 * strips;
  const std::uint32_t data_at = counts_at + 4 * strips;
  Bytes t = {'I', 'I'};
  Put16(t, 42, le);
  Put32(t, 8, le);
  Put16(t, kEntries, le);
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    Put16(t, tag, le);
    Put16(t, type, le);
    Put32(t, count, le);
    // A single SHORT fills only the first half of the four-byte value field, so it is padded.
    // Other entries write all four bytes.
    if (type == 3 && count == 1) {
      Put16(t, static_cast<std::uint16_t>(value), le);
      Put16(t, 0, le);
    } else {
      Put32(t, value, le);
    }
  };
  constexpr std::uint16_t kShort = 3, kLong = 4;
  // TIFF wants entries in ascending tag order. A new one must go in its place and raise kEntries,
  // from which the array offsets are computed.
  entry(256, kLong, 1, static_cast<std::uint32_t>(w));   // ImageWidth
  entry(257, kLong, 1, static_cast<std::uint32_t>(h));   // ImageLength
  entry(258, kShort, 3, bits_at);                         // BitsPerSample 16, 16, 16
  entry(259, kShort, 1, 1);                               // no compression
  entry(262, kShort, 1, 2);                               // RGB
  entry(273, kLong, strips, offsets_at);                  // StripOffsets
  entry(277, kShort, 1, 3);                               // SamplesPerPixel
  entry(278, kLong, 1, static_cast<std::uint32_t>(rows_per_strip));
  entry(279, kLong, strips, counts_at);                   // StripByteCounts
  entry(284, kShort, 1, 1);                               // chunky
  Put32(t, 0, le);                                        // no next directory
  for (int i = 0; i < 3; ++i) Put16(t, 16, le);
  for (std::uint32_t i = 0; i < strips; ++i) Put32(t, data_at + i * rows_per_strip * row_bytes, le);
  for (std::uint32_t i = 0; i < strips; ++i) {
    // The last strip holds what remains: with h = 40 the strips have 16, 16 and 8 rows, so at 600
    // bytes per row the counts are 9600, 9600 and 4800.
    const std::uint32_t rows = std::min<std::uint32_t>(rows_per_strip, h - i * rows_per_strip);
    Put32(t, rows * row_bytes, le);
  }
  return t;
}

}  // namespace hollvane::testing
