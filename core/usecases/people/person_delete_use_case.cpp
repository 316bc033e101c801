#include "core/usecases/people/person_delete_use_case.h"

#include <set>

#include "core/data/consts/errors.h"

namespace hollvane::usecases {

Result<PersonDeletion> PersonDeletionReadUseCase::Execute(const Context& ctx, int64_t person_id) {
  PersonDeletion d;
  // The revision is read first: a face named while the rest is read then
  // shows as a change when the deletion compares it.
  HV_ASSIGN_OR_RETURN(d.FacesRevision, people_->FacesRevision(ctx, person_id));
  HV_ASSIGN_OR_RETURN(d.Person, people_->ByID(ctx, person_id));
  HV_ASSIGN_OR_RETURN(std::vector<models::FaceInfo> faces, faces_->ForPerson(ctx, person_id));
  std::set<int64_t> photos;
  d.FaceIDs.reserve(faces.size());
  for (const models::FaceInfo& f : faces) {
    d.FaceIDs.push_back(f.ID);
    photos.insert(f.PhotoID);
  }
  d.Photos = static_cast<int>(photos.size());
  return d;
}

Result<PersonDeleteResult> PersonDeleteUseCase::Execute(const Context& ctx, const PersonDeletion& preview) {
  HV_ASSIGN_OR_RETURN(bool deleted, people_->DeleteIfUnchanged(ctx, preview.Person, preview.FacesRevision));
  if (deleted) {
    // The schema un-named the faces and dropped the refusals; the
    // suggestion index must forget them.
    faces_->Touch();
    return PersonDeleteResult{consts::PersonDeleted, {}};
  }
  Result<PersonDeletion> current = read_->Execute(ctx, preview.Person.ID);
  if (!current.ok() && errors::Is(current.error(), consts::ErrNotFound)) {
    return PersonDeleteResult{consts::PersonDeleteGone, {}};
  }
  if (!current.ok()) return current.error();
  return PersonDeleteResult{consts::PersonDeleteChanged, std::move(current).value()};
}

}  // namespace hollvane::usecases
