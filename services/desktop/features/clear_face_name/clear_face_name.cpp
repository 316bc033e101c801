/*
 * Builds the caption action for one face: an unnamed face yields an empty list, a named one a
 * single write action whose tap calls the presenter's Clear with the face's id.
 */
#include "services/desktop/features/clear_face_name/clear_face_name.h"

#include <utility>

#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::clear_face_name {

entities::face::FaceActions Action(std::shared_ptr<ClearFaceNamePresenter> presenter,
                                   const entities::face::FaceViewData& face,
                                   std::shared_ptr<adapters::ILoggerAdapter> log, std::function<void()> refresh) {
  entities::face::FaceActions out;
  if (!face.Named()) return out;
  // The id is copied out so that the closure does not depend on the caller's face reference.
  const int64_t id = face.Face.ID;
  out.push_back(entities::face::FaceWriteAction(
      "cancel", ui::Tr("clear_name"), "clear face name", id,
      [presenter = std::move(presenter), id] { return presenter->Clear(Context(), id); }, std::move(log),
      std::move(refresh)));
  return out;
}

}  // namespace hollvane::features::clear_face_name
