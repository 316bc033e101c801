#include "services/desktop/entities/face/model/face_search.h"

#include "core/data/models/face_model_info.h"

namespace hollvane::entities::face {

std::shared_ptr<FaceSearchNotice> FaceSearchOfBuild() {
  static const std::shared_ptr<FaceSearchNotice> notice =
      std::make_shared<FaceSearchNotice>(!models::FaceDetectionModel().SHA256.empty());
  return notice;
}

}  // namespace hollvane::entities::face
