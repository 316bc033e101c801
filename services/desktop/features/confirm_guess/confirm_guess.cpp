/*
 * Builds the caption button that confirms a face's suggested person: Action checks that the face
 * qualifies, then gives the button a tap handler that writes through the presenter and is passed
 * the refresh.
 */
#include "services/desktop/features/confirm_guess/confirm_guess.h"

#include <utility>

#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::confirm_guess {

entities::face::FaceActions Action(std::shared_ptr<ConfirmGuessPresenter> presenter,
                                   const entities::face::FaceViewData& face,
                                   std::shared_ptr<adapters::ILoggerAdapter> log, std::function<void()> refresh) {
  entities::face::FaceActions out;
  if (face.State != entities::face::FaceState::kGuessed || face.GuessPersonID == 0 || face.PersonName.empty()) {
    return out;
  }
  // The ids are copied out so the handler does not depend on the caller's face, which may be gone
  // by the time of the tap.
  const int64_t id = face.Face.ID;
  const int64_t person = face.GuessPersonID;
  out.push_back(entities::face::CaptionAction(
      entities::face::ThemeIcon("confirm"), ui::Tr("confirm_guess", {{"Name", face.PersonName}}),
      [presenter = std::move(presenter), log = std::move(log), refresh = std::move(refresh), id, person] {
        entities::face::TapFaceWrite(*log, "confirm guess", id,
                                     [&] { return presenter->Confirm(Context(), id, person); }, refresh);
      }));
  return out;
}

}  // namespace hollvane::features::confirm_guess
