#include "core/usecases/people/face_assign_use_case.h"

#include <cassert>
#include <set>
#include <string>

#include "core/data/consts/errors.h"

namespace hollvane::usecases {

Error FaceAssignUseCase::Execute(const Context& ctx, int64_t face_id, int64_t person_id,
                                 const std::vector<int64_t>& also, int* named) {
  assert(named != nullptr);
  *named = 0;
  std::set<int64_t> allowed;
  if (!also.empty()) {
    HV_ASSIGN_OR_RETURN(models::FaceInfo face, faces_->ByID(ctx, face_id));
    // A face that is gone reads as the all-zero embedding, which lies at
    // distance 1 from every unit-length face, within the threshold: every
    // picked face would pass. It is refused like any other change made
    // while the user was choosing.
    if (face.ID == 0) return errors::Wrap(consts::ErrItemChanged, "name face " + std::to_string(face_id));
    HV_ASSIGN_OR_RETURN(std::vector<FaceHit> like,
                        suggest_->UnassignedLike(ctx, face.Embedding, face_id, face.PhotoID, person_id));
    for (const FaceHit& hit : like) allowed.insert(hit.FaceID);
  }
  HV_RETURN_IF_ERROR(rejections_->Remove(ctx, face_id, person_id));
  HV_RETURN_IF_ERROR(faces_->Assign(ctx, face_id, person_id));
  for (int64_t id : also) {
    // Taken out of the set, an id given twice is handled once.
    if (allowed.erase(id) == 0) continue;
    HV_ASSIGN_OR_RETURN(bool assignable, StillAssignable(ctx, id, person_id));
    if (!assignable) continue;
    HV_RETURN_IF_ERROR(faces_->Assign(ctx, id, person_id));
    ++*named;
  }
  return Error();
}

Result<bool> FaceAssignUseCase::StillAssignable(const Context& ctx, int64_t face_id, int64_t person_id) {
  Result<models::FaceInfo> face = faces_->ByID(ctx, face_id);
  if (!face.ok() && errors::Is(face.error(), consts::ErrNotFound)) return false;
  if (!face.ok()) return face.error();
  if (face->ID == 0 || face->PersonID) return false;
  HV_ASSIGN_OR_RETURN(std::vector<models::FaceInfo> on_photo, faces_->ByPhoto(ctx, face->PhotoID));
  for (const models::FaceInfo& other : on_photo) {
    // A person is named at most once per photo.
    if (other.PersonID == person_id) return false;
  }
  HV_ASSIGN_OR_RETURN(bool refused, suggest_->Rejected(ctx, face_id, person_id));
  return !refused;
}

Error FaceGuessRejectUseCase::Execute(const Context& ctx, int64_t face_id, int64_t person_id) {
  HV_RETURN_IF_ERROR(rejections_->Add(ctx, face_id, person_id));
  // The suggestion index holds the refused pairs; this makes it reload them.
  faces_->Touch();
  return Error();
}

}  // namespace hollvane::usecases
