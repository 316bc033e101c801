/*
 * Derives from the detection model's pinned digest whether this build can search faces, and turns
 * a notice's current trouble into translated text for the screens.
 */
#include "services/desktop/entities/face/model/face_search.h"

#include "core/data/models/face_model_info.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::entities::face {

std::shared_ptr<FaceSearchNotice> NewFaceSearchOfBuild() {
  return std::make_shared<FaceSearchNotice>(!models::FaceDetectionModel().SHA256.empty());
}

std::string FacesOffText(const FaceSearchNotice& faces) {
  switch (faces.Trouble()) {
    case usecases::FaceModelsTrouble::kNone:
      return "";
    case usecases::FaceModelsTrouble::kNotInBuild:
      return ui::Tr("faces_not_in_build");
    case usecases::FaceModelsTrouble::kRecognitionModel:
      // The one file the set-up fetches: running it again brings it.
      return ui::Tr("faces_off_recognition_model");
    case usecases::FaceModelsTrouble::kInstallation:
      return ui::Tr("faces_off_installation");
  }
  // Reached only by a value that no case above handles; it reads the same as faces being on.
  return "";
}

}  // namespace hollvane::entities::face
