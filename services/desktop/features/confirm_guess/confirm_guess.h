// The caption button that confirms the person suggested for a face.
//
// UI thread only; the tap writes synchronously and then runs the refresh.
#pragma once

#include <functional>
#include <memory>

#include "core/data/adapters/log/logger_adapter.h"
#include "services/desktop/entities/face/caption_action.h"
#include "services/desktop/entities/face/model/face_view_data.h"
#include "services/desktop/features/confirm_guess/model/confirm_guess_presenter.h"

namespace hollvane::features::confirm_guess {

// One button for a guessed face whose person has a name, else none. The face is copied into the button.
entities::face::FaceActions Action(std::shared_ptr<ConfirmGuessPresenter> presenter, const entities::face::FaceViewData& face,
                                   std::shared_ptr<adapters::ILoggerAdapter> log, std::function<void()> refresh);

}  // namespace hollvane::features::confirm_guess
