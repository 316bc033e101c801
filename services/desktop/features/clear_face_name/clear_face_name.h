// The caption button that clears a named face's name.
//
// UI thread only; the tap writes synchronously and then runs the refresh.
#pragma once

#include <functional>
#include <memory>

#include "core/data/adapters/log/logger_adapter.h"
#include "services/desktop/entities/face/caption_action.h"
#include "services/desktop/entities/face/model/face_view_data.h"
#include "services/desktop/features/clear_face_name/model/clear_face_name_presenter.h"

namespace hollvane::features::clear_face_name {

// One button for a named face, else none. The face is copied into the button.
entities::face::FaceActions Action(std::shared_ptr<ClearFaceNamePresenter> presenter, const entities::face::FaceViewData& face,
                                   std::shared_ptr<adapters::ILoggerAdapter> log, std::function<void()> refresh);

}  // namespace hollvane::features::clear_face_name
