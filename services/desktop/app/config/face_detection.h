// How the container builds the face detector and the face models check
// from the models location: one of each for the process.
//
// A failed location leaves every path empty, so the check fails and the
// detector refuses to load anything: face detection is simply off.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "core/data/adapters/facedetector/onnx/face_detector_adapter.h"
#include "core/usecases/check_face_models_use_case.h"
#include "services/desktop/app/config/models.h"

namespace hollvane::config {

// An error record: message and the value's text (the logger's Error).
using LogErrorFunc = std::function<void(std::string_view message, std::string_view value)>;

// Logs a failed location as "facedetector: locate" with the error's text.
std::unique_ptr<adapters::onnx::FaceDetectorAdapter> BuildFaceDetectorAdapter(
    const Result<ModelLocation>& location, const LogErrorFunc& log_error,
    adapters::ort::RuntimeSlot& runtime = adapters::ort::RuntimeSlot::Process());

// A failed location is not logged here (the detector's factory does that).
std::unique_ptr<usecases::CheckFaceModelsUseCase> BuildCheckFaceModelsUseCase(
    const Result<ModelLocation>& location, usecases::CheckFaceModelsUseCase::FileHashFunc file_hash,
    usecases::CheckFaceModelsUseCase::WarnFunc warn,
    models::FaceModelTable table = models::BuiltInFaceModelTable());

}  // namespace hollvane::config
