/*
 * Gathers the buttons of up to four face features behind the actions a page has already collected.
 * AppendFaceWrites owns its copy of the list, asks each feature in a fixed order and moves the
 * answers onto the end, so the page's own actions keep their place in front.
 */
#include "services/desktop/pages/face_writes/face_writes.h"

#include <utility>

#include "services/desktop/features/clear_face_name/clear_face_name.h"
#include "services/desktop/features/confirm_guess/confirm_guess.h"
#include "services/desktop/features/forget_face/forget_face.h"
#include "services/desktop/features/reject_guess/reject_guess.h"

namespace hollvane::pages {

entities::face::FaceActions AppendFaceWrites(entities::face::FaceActions out, const FaceWritePresenters& presenters,
                                             const entities::face::FaceViewData& face,
                                             const std::shared_ptr<adapters::ILoggerAdapter>& log,
                                             const std::function<void()>& changed, bool caption) {
  // An empty answer from a feature adds nothing, so no call below needs a check of its own.
  auto add = [&out](entities::face::FaceActions more) {
    for (auto& b : more) out.push_back(std::move(b));
  };
  add(features::confirm_guess::Action(presenters.Confirm, face, log, changed));
  add(features::reject_guess::Action(presenters.Reject, face, log, changed));
  if (caption) {
    add(features::clear_face_name::Action(presenters.ClearName, face, log, changed));
    add(features::forget_face::Action(presenters.Forget, face, log, changed));
  }
  return out;
}

}  // namespace hollvane::pages
