#include "services/desktop/app/config/face_detection.h"

namespace hollvane::config {

std::unique_ptr<adapters::onnx::FaceDetectorAdapter> BuildFaceDetectorAdapter(const Result<ModelLocation>& location,
                                                                              const LogErrorFunc& log_error,
                                                                              adapters::ort::RuntimeSlot& runtime) {
  if (!location.ok()) {
    log_error("facedetector: locate", location.error().Message());
    return std::make_unique<adapters::onnx::FaceDetectorAdapter>("", "", "", runtime);
  }
  return std::make_unique<adapters::onnx::FaceDetectorAdapter>(
      location->LibPath, location->ModelsDir + "/" + models::FaceDetectionModel().Name,
      location->ModelsDir + "/" + models::FaceRecognitionModel().Name, runtime);
}

std::unique_ptr<usecases::CheckFaceModelsUseCase> BuildCheckFaceModelsUseCase(
    const Result<ModelLocation>& location, usecases::CheckFaceModelsUseCase::FileHashFunc file_hash,
    usecases::CheckFaceModelsUseCase::WarnFunc warn, models::FaceModelTable table) {
  const ModelLocation where = location.ok() ? location.value() : ModelLocation{};
  return std::make_unique<usecases::CheckFaceModelsUseCase>(std::move(file_hash), where.ModelsDir, where.LibPath,
                                                            std::move(warn), std::move(table));
}

}  // namespace hollvane::config
