// How the container builds the face detector and the face models check
// from the models location: one of each for the process.
//
// A failed location leaves every path empty, so the check fails and the
// detector refuses to load anything: face detection is simply off.
#pragma once

#include <memory>

#include "core/data/adapters/facedetector/onnx/face_detector_adapter.h"
#include "core/usecases/library/check_face_models_use_case.h"
#include "services/desktop/app/config/models.h"

namespace hollvane::config {

// Logs a failed location as the error record "facedetector: locate" with
// the error's text as its value.
std::unique_ptr<adapters::onnx::FaceDetectorAdapter> BuildFaceDetectorAdapter(
    const Result<ModelLocation>& location, adapters::ILoggerAdapter& log,
    adapters::ort::RuntimeSlot& runtime = adapters::ort::RuntimeSlot::Process());

// A failed location is not logged here (the detector's factory does that).
std::unique_ptr<usecases::CheckFaceModelsUseCase> BuildCheckFaceModelsUseCase(
    const Result<ModelLocation>& location, std::shared_ptr<adapters::IFsAdapter> fs,
    std::shared_ptr<adapters::ILoggerAdapter> log,
    models::FaceModelTable table = models::BuiltInFaceModelTable());

}  // namespace hollvane::config
