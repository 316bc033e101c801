// The caption button that refuses the person suggested for a face.
//
// UI thread only; the tap writes synchronously and then runs the refresh.
#pragma once

#include <functional>
#include <memory>

#include "core/data/adapters/log/logger_adapter.h"
#include "services/desktop/entities/face/caption_action.h"
#include "services/desktop/entities/face/model/face_view_data.h"
#include "services/desktop/features/reject_guess/model/reject_guess_presenter.h"

namespace hollvane::features::reject_guess {

// One button for a guessed face whose person has a name, else none. The face is copied into the button.
entities::face::FaceActions Action(std::shared_ptr<RejectGuessPresenter> presenter, const entities::face::FaceViewData& face,
                                   std::shared_ptr<adapters::ILoggerAdapter> log, std::function<void()> refresh);

}  // namespace hollvane::features::reject_guess
