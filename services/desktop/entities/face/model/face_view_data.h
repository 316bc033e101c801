// One face as the screens show it: the stored face, what is known of its
// named or suggested person, and the photo it sits on; its look (caption,
// outline, hint); the square crop window around it; and the mapping of its
// box from the stored raster into the photo as it is displayed.
//
// Face boxes are stored in the pixels of the photo as its file stores the
// raster (before the EXIF orientation is applied), while the viewer, the
// thumbnails and the crops show the photo turned upright. Everything that
// draws a box over displayed pixels maps it with DisplayBox first.
//
// Plain values and pure functions (apart from the translation look-up);
// any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/data/models/face.h"
#include "services/desktop/shared/ui/palette.h"

namespace hollvane::entities::face {

enum class FaceState : int { kUnnamed = 0, kNamed = 1, kGuessed = 2 };

// The photo under the faces of one load; shared by all of them.
struct FaceScene {
  std::string Src;          // the file shown for the photo: the photo or its thumbnail
  int64_t PhotoWidth = 0;   // the recorded (stored) raster size; face boxes are in it
  int64_t PhotoHeight = 0;
  std::string Path;         // the album path of the photo's folder
  std::string Filename;
  int Orientation = 1;      // EXIF orientation (1 to 8) that turns the stored raster upright
};

struct FaceViewData {
  models::FaceInfo Face;
  FaceState State = FaceState::kUnnamed;
  std::string PersonName;      // first and last name
  std::string PersonFullName;  // the full name, with the life years
  std::string PersonDetails;   // years and photo count
  double Distance = 0;         // guessed faces: distance to the suggested person
  int64_t GuessPersonID = 0;   // guessed faces: the suggested person
  std::shared_ptr<const FaceScene> Scene;

  bool Named() const { return State == FaceState::kNamed; }
  bool Guessed() const { return State == FaceState::kGuessed && GuessPersonID != 0; }
};

struct FaceLook {
  std::string Label;  // the caption; empty means none
  ui::Rgba Color;     // outline
  bool Dashed = false;
  ui::Rgba LabelColor;
  std::string Hint;
};

FaceLook Decorate(const FaceViewData& face);

// A box in some pixel space: left, top, width, height.
struct BoxF {
  double X = 0, Y = 0, W = 0, H = 0;
  friend bool operator==(const BoxF&, const BoxF&) = default;
};

// Whether the orientation swaps the photo's sides (5 to 8).
bool SwapsSides(int orientation);
// The orientation to map boxes onto an upright picture of a photo whose
// stored raster is photo_w x photo_h, when only `known` is at hand (1 when
// nothing is). A thumbnail is written upright without a tag, so a missing
// photo's turn is unknown: its sides tell whether the photo is turned,
// though not which way, and a quarter turn clockwise is the common one.
// Square sides or unknown sizes keep `known`.
int StandInOrientation(int known, int64_t photo_w, int64_t photo_h, int64_t pic_w, int64_t pic_h);
// The displayed size of a stored w x h raster under the orientation.
std::array<int64_t, 2> DisplaySize(int64_t w, int64_t h, int orientation);
// The stored box (in a stored w x h raster) as it lies in the upright photo.
BoxF DisplayBox(BoxF stored, int64_t w, int64_t h, int orientation);
// The face's box in the upright photo of the scene (the scene's
// orientation; 1 when there is no scene).
BoxF DisplayBoxOf(const models::FaceInfo& face, const FaceScene* scene);

// Where to draw the whole pw x ph photo, relative to a size x size tile, so
// that the square window around the box (1.6 times its longer side, inside
// the photo) fills the tile: x, y, width, height.
std::array<float, 4> CropWindowIn(BoxF box, double pw, double ph, float size);
// CropWindowIn of the face's stored box over the recorded photo size.
std::array<float, 4> CropWindow(const models::FaceInfo& face, const FaceScene& scene, float size);

}  // namespace hollvane::entities::face
