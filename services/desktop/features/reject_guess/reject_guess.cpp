/*
 * Builds the caption button that refuses a guessed person, with a tap handler that passes the face
 * and person ids to the presenter.
 */
#include "services/desktop/features/reject_guess/reject_guess.h"

#include <utility>

#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::reject_guess {

entities::face::FaceActions Action(std::shared_ptr<RejectGuessPresenter> presenter,
                                   const entities::face::FaceViewData& face,
                                   std::shared_ptr<adapters::ILoggerAdapter> log, std::function<void()> refresh) {
  entities::face::FaceActions out;
  // The name goes into the label, so a guess without one gets no button.
  if (!face.Guessed() || face.PersonName.empty()) return out;
  // Plain ids are captured, so the handler does not need the view data later.
  const int64_t id = face.Face.ID;
  const int64_t person = face.GuessPersonID;
  out.push_back(entities::face::FaceWriteAction(
      "cancel", ui::Tr("reject_guess", {{"Name", face.PersonName}}), "reject guess", id,
      [presenter = std::move(presenter), id, person] { return presenter->Reject(Context(), id, person); },
      std::move(log), std::move(refresh)));
  return out;
}

}  // namespace hollvane::features::reject_guess
