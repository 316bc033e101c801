/*
 * Builds the caption actions for one detected face. A named face gets an empty list; any other
 * gets one delete button whose tap calls the presenter's Forget.
 */
#include "services/desktop/features/forget_face/forget_face.h"

#include <utility>

#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::forget_face {

entities::face::FaceActions Action(std::shared_ptr<ForgetFacePresenter> presenter,
                                   const entities::face::FaceViewData& face,
                                   std::shared_ptr<adapters::ILoggerAdapter> log, std::function<void()> refresh) {
  entities::face::FaceActions out;
  if (face.Named()) return out;
  // Copied out because the button's callback runs after this call returns, when the `face`
  // reference may be gone.
  const int64_t id = face.Face.ID;
  auto button = entities::face::FaceWriteAction(
      "delete", ui::Tr("not_a_face"), "forget face", id,
      [presenter = std::move(presenter), id] { return presenter->Forget(Context(), id); }, std::move(log),
      std::move(refresh));
  button->Normal = ui::ColorError;
  out.push_back(std::move(button));
  return out;
}

}  // namespace hollvane::features::forget_face
