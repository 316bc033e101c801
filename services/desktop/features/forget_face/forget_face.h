// The caption button that deletes a detected face that is not a face, in red.
//
// UI thread only; the tap writes synchronously and then runs the refresh.
#pragma once

#include <functional>
#include <memory>

#include "core/data/adapters/log/logger_adapter.h"
#include "services/desktop/entities/face/caption_action.h"
#include "services/desktop/entities/face/model/face_view_data.h"
#include "services/desktop/features/forget_face/model/forget_face_presenter.h"

namespace hollvane::features::forget_face {

// One button for a face that is not named, else none. The face is copied into the button.
entities::face::FaceActions Action(std::shared_ptr<ForgetFacePresenter> presenter, const entities::face::FaceViewData& face,
                                   std::shared_ptr<adapters::ILoggerAdapter> log, std::function<void()> refresh);

}  // namespace hollvane::features::forget_face
