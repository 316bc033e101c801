// The face write buttons that every viewer page offers after its own edit
// action: confirm and refuse a suggestion everywhere, and on the caption also
// clear the name and remove a false face.
//
// UI thread only, like the buttons themselves.
#pragma once

#include <functional>
#include <memory>

#include "core/data/adapters/log/logger_adapter.h"
#include "services/desktop/entities/face/caption_action.h"
#include "services/desktop/entities/face/model/face_view_data.h"
#include "services/desktop/features/clear_face_name/model/clear_face_name_presenter.h"
#include "services/desktop/features/confirm_guess/model/confirm_guess_presenter.h"
#include "services/desktop/features/forget_face/model/forget_face_presenter.h"
#include "services/desktop/features/reject_guess/model/reject_guess_presenter.h"

namespace hollvane::pages {

struct FaceWritePresenters {
  std::shared_ptr<features::confirm_guess::ConfirmGuessPresenter> Confirm;
  std::shared_ptr<features::reject_guess::RejectGuessPresenter> Reject;
  std::shared_ptr<features::clear_face_name::ClearFaceNamePresenter> ClearName;
  std::shared_ptr<features::forget_face::ForgetFacePresenter> Forget;
};

// `out` (the page's own actions) followed by the write buttons that apply to
// the face; `changed` runs after each write, failed or not.
entities::face::FaceActions AppendFaceWrites(entities::face::FaceActions out, const FaceWritePresenters& presenters,
                                             const entities::face::FaceViewData& face,
                                             const std::shared_ptr<adapters::ILoggerAdapter>& log,
                                             const std::function<void()>& changed, bool caption);

}  // namespace hollvane::pages
