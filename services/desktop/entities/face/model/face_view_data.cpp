/*
 * Works out how a face is presented: its caption and outline, its box in the upright photo, and
 * where to draw the photo so that a tile shows the face. Stored boxes pass through the orientation
 * mapping before they meet upright pixels, while the crop window is plain arithmetic on whatever
 * box and size it is given. Nothing here keeps state.
 */
#include "services/desktop/entities/face/model/face_view_data.h"

#include <algorithm>

#include "core/data/adapters/imaging/exif_orientation.h"
#include "services/desktop/shared/lib/text.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::entities::face {

FaceLook Decorate(const FaceViewData& face) {
  const std::string& display = face.PersonFullName.empty() ? face.PersonName : face.PersonFullName;
  FaceLook look;
  // The state alone is not enough: a named or guessed face with an empty PersonName falls through
  // to the unknown look, so no caption is ever built around a blank name.
  if (face.State == FaceState::kNamed && !face.PersonName.empty()) {
    look.Label = face.PersonName;
    look.Color = ui::ColorFaceConfirmed;
    look.Dashed = false;
    look.LabelColor = ui::ColorText;
    look.Hint = ui::Tr("confirmed_tooltip", {{"Name", display}});
  } else if (face.State == FaceState::kGuessed && !face.PersonName.empty()) {
    look.Label = ui::Tr("guess_label", {{"Name", face.PersonName}});
    look.Color = ui::ColorFaceSuggested;
    look.Dashed = true;
    look.LabelColor = ui::ColorAccent;
    look.Hint = ui::Tr("suggested_tooltip", {{"Name", display}, {"Distance", lib::Decimal(2, face.Distance)}});
  } else {
    look.Label = ui::Tr("unknown_face");
    look.Color = ui::ColorFaceUnknown;
    look.Dashed = true;
    look.LabelColor = ui::ColorText;
    look.Hint = ui::Tr("unnamed_face_tooltip");
  }
  return look;
}

bool SwapsSides(int orientation) { return adapters::imaging::SwapsSides(orientation); }

int StandInOrientation(int known, int64_t photo_w, int64_t photo_h, int64_t pic_w, int64_t pic_h) {
  if (photo_w <= 0 || photo_h <= 0 || pic_w <= 0 || pic_h <= 0 || photo_w == photo_h || pic_w == pic_h) return known;
  const bool turned = (photo_w > photo_h) != (pic_w > pic_h);
  // A known orientation that agrees with the sides is kept, since it also tells the direction: 8
  // stays 8 for a 120 x 80 photo shown as 40 x 60.
  if (SwapsSides(known) == turned) return known;
  return turned ? 6 : 1;
}

std::array<int64_t, 2> DisplaySize(int64_t w, int64_t h, int orientation) {
  if (SwapsSides(orientation)) return {h, w};
  return {w, h};
}

BoxF DisplayBox(BoxF b, int64_t w, int64_t h, int orientation) {
  const adapters::imaging::PixelRect r = adapters::imaging::OrientRect(
      {b.X, b.Y, b.W, b.H}, static_cast<double>(w), static_cast<double>(h), orientation);
  return BoxF{r.X, r.Y, r.W, r.H};
}

BoxF DisplayBoxOf(const models::FaceInfo& face, const FaceScene* scene) {
  const BoxF stored{static_cast<double>(face.X), static_cast<double>(face.Y), static_cast<double>(face.W),
                    static_cast<double>(face.H)};
  if (scene == nullptr) return stored;
  return DisplayBox(stored, scene->PhotoWidth, scene->PhotoHeight, scene->Orientation);
}

std::array<float, 4> CropWindowIn(BoxF box, double pw, double ph, float size) {
  // Capping by both photo sides keeps the square inside the photo, and the floor of 1 keeps the
  // division below defined when a size is 0. A 100 x 100 box in 4000 x 3000 gives 160.
  const double side = std::max(std::min({1.6 * std::max(box.W, box.H), pw, ph}), 1.0);
  const double k = static_cast<double>(size) / side;
  // Centres the window on the box, then clamps it to the photo. The inner max keeps the upper
  // limit from going negative when the photo is narrower than the window.
  const double x0 = std::min(std::max(box.X + 0.5 * box.W - 0.5 * side, 0.0), std::max(pw - side, 0.0));
  const double y0 = std::min(std::max(box.Y + 0.5 * box.H - 0.5 * side, 0.0), std::max(ph - side, 0.0));
  return {static_cast<float>(-x0 * k), static_cast<float>(-y0 * k), static_cast<float>(pw * k),
          static_cast<float>(ph * k)};
}

// Ignores scene.Orientation: both box and size are in the stored raster, so the result suits a
// picture drawn in that raster.
std::array<float, 4> CropWindow(const models::FaceInfo& face, const FaceScene& scene, float size) {
  return CropWindowIn(BoxF{static_cast<double>(face.X), static_cast<double>(face.Y), static_cast<double>(face.W),
                           static_cast<double>(face.H)},
                      static_cast<double>(scene.PhotoWidth), static_cast<double>(scene.PhotoHeight), size);
}

}  // namespace hollvane::entities::face
