/*
 * Turns one models location into the detector and the check of its files. Both factories take the
 * same Result and return an object even when it holds an error, so callers need no null check and
 * the failure shows on use.
 */
#include "services/desktop/app/config/face_detection.h"

namespace hollvane::config {

std::unique_ptr<adapters::onnx::FaceDetectorAdapter> BuildFaceDetectorAdapter(const Result<ModelLocation>& location,
                                                                              adapters::ILoggerAdapter& log,
                                                                              adapters::ort::RuntimeSlot& runtime) {
  if (!location.ok()) {
    log.Error("facedetector: locate", location.error().Message());
    // Joining an empty ModelsDir as below would give "/" plus the model's name, an absolute path,
    // so the failed case passes bare empty strings.
    return std::make_unique<adapters::onnx::FaceDetectorAdapter>("", "", "", runtime);
  }
  return std::make_unique<adapters::onnx::FaceDetectorAdapter>(
      location->LibPath, location->ModelsDir + "/" + models::FaceDetectionModel().Name,
      location->ModelsDir + "/" + models::FaceRecognitionModel().Name, runtime);
}

std::unique_ptr<usecases::CheckFaceModelsUseCase> BuildCheckFaceModelsUseCase(
    const Result<ModelLocation>& location, std::shared_ptr<adapters::IFsAdapter> fs,
    std::shared_ptr<adapters::ILoggerAdapter> log, models::FaceModelTable table) {
  // value() is read only on success.
  const ModelLocation where = location.ok() ? location.value() : ModelLocation{};
  return std::make_unique<usecases::CheckFaceModelsUseCase>(std::move(fs), where.ModelsDir, where.LibPath, std::move(log),
                                                            std::move(table));
}

}  // namespace hollvane::config
