/*
 * Cuts the window around a face out of an upright picture and shrinks it to the requested size.
 * ReadFaceCrop opens and decodes the scene's file, settles the orientation and passes the pixels
 * to CropPixels, which does the geometry in fractions of the photo, so a thumbnail and the full
 * photo give the same region. Every refusal is an empty optional.
 */
#include "services/desktop/entities/face/face_crop.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/data/adapters/fs/fs_adapter.h"

namespace hollvane::entities::face {
namespace {

int64_t Round(double v) { return static_cast<int64_t>(std::llround(v)); }

// Checks the open descriptor rather than the path, so the file tested is the file decoded. A
// failed open, with a negative descriptor, is refused here too.
bool IsRegularFile(int fd) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<adapters::Image> CropPixels(const adapters::Image* image, const FaceScene* scene, int pixel_size,
                                          const models::FaceInfo& face) {
  if (image == nullptr || image->Empty() || scene == nullptr || scene->PhotoWidth <= 0 || scene->PhotoHeight <= 0) {
    return std::nullopt;
  }
  pixel_size = std::max(pixel_size, 1);
  const auto [uw, uh] = DisplaySize(scene->PhotoWidth, scene->PhotoHeight, scene->Orientation);
  // The photo's offset and size on a canvas where the window fills one kFaceTile tile; the offset
  // is negative when the window starts inside the photo.
  const auto [ox, oy, pw, ph] =
      CropWindowIn(DisplayBoxOf(face, scene), static_cast<double>(uw), static_cast<double>(uh), kFaceTile);
  const int64_t iw = image->Width, ih = image->Height;
  // Dividing by the photo's canvas size gives fractions. For a 4000-wide photo and an 800-wide
  // window pw is 420, so rw = 84 / 420 = 0.2, and a 256-wide thumbnail gives 51 pixels.
  const float rx = -ox / pw, ry = -oy / ph, rw = kFaceTile / pw, rh = kFaceTile / ph;
  int64_t x = Round(static_cast<double>(rx) * iw), y = Round(static_cast<double>(ry) * ih);
  const int64_t sw = std::max<int64_t>(1, Round(static_cast<double>(rw) * iw));
  const int64_t sh = std::max<int64_t>(1, Round(static_cast<double>(rh) * ih));
  // With the start inside the image and a size of at least 1, the cut is never empty. The far end
  // is limited to the image, so a face near an edge can give a crop that is not square.
  x = std::clamp<int64_t>(x, 0, iw - 1);
  y = std::clamp<int64_t>(y, 0, ih - 1);
  const int64_t x1 = std::min(x + sw, iw), y1 = std::min(y + sh, ih);
  const int cw = static_cast<int>(x1 - x), ch = static_cast<int>(y1 - y);
  adapters::Image cut(cw, ch);
  for (int row = 0; row < ch; ++row) {
    // Row by row, because the source rows are longer than the cut; 4 bytes per pixel.
    std::memcpy(cut.At(0, row), image->At(static_cast<int>(x), static_cast<int>(y) + row),
                static_cast<size_t>(cw) * 4);
  }
  // Capped at 1 so that a crop is never enlarged: 64 x 64 asked at 30 gives 30 x 30, asked at 126
  // it stays 64 x 64.
  const double factor = std::min(static_cast<double>(pixel_size) / std::max(cw, ch), 1.0);
  // A thin strip could round to 0: 100 x 1 reduced to 10 would be 0.1 high, so 1 is the least.
  const int ow = std::max(1, static_cast<int>(Round(cw * factor)));
  const int oh = std::max(1, static_cast<int>(Round(ch * factor)));
  if (ow == cw && oh == ch) return cut;
  return adapters::ScaleCubic(cut, ow, oh);
}

std::optional<adapters::Image> ReadFaceCrop(const adapters::IImageAdapter& images, const FaceScene* scene,
                                            int pixel_size, const models::FaceInfo& face) {
  // Refused before any file access, since CropPixels could make nothing of a scene without a photo
  // size.
  if (scene == nullptr || scene->Src.empty() || scene->PhotoWidth <= 0 || scene->PhotoHeight <= 0) {
    return std::nullopt;
  }
  // O_NONBLOCK: a FIFO named like the photo must not wait for a writer;
  // anything but a regular file is refused before it is read.
  const adapters::OpenedFile file(::open(scene->Src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!IsRegularFile(file.Descriptor())) return std::nullopt;
  std::optional<adapters::DisplayImage> decoded =
      images.DecodeDisplay(adapters::ImageData::File(file.Descriptor()), {});
  if (!decoded || decoded->Pixels.Empty()) return std::nullopt;
  // The photo file's own tag is the truth; a thumbnail carries none and
  // stands in with the scene's orientation or the guess from its sides.
  FaceScene upright = *scene;
  upright.Orientation = decoded->Orientation != 1
                            ? decoded->Orientation
                            : StandInOrientation(scene->Orientation, scene->PhotoWidth, scene->PhotoHeight,
                                                 decoded->Pixels.Width, decoded->Pixels.Height);
  return CropPixels(&decoded->Pixels, &upright, pixel_size, face);
}

}  // namespace hollvane::entities::face
