/*
 * Turns the card's requests into calls on the repositories and use cases and folds their results
 * into one form: a value, an empty optional or an error. NameLookup is a snapshot built from one
 * read of the people, after which matching and the sex hint run in memory on keys computed once.
 * The presenter methods go to the database on each call, and Get is the shared read that
 * Suggestion and Save build on, because it tells a missing person from a failed read.
 * SimilarCandidates reads its search results again, since the archive can change between the two
 * steps.
 */
#include "services/desktop/features/person_card/model/person_card_presenter.h"

#include <utility>

#include "core/data/consts/errors.h"

namespace hollvane::features::person_card {

// ---- NameLookup ---------------------------------------------------------------

NameLookup::NameLookup(const models::People& people) {
  people_.reserve(people.size());
  for (const models::PersonInfo& p : people) {
    Person entry{p, p.FirstName.Key(), p.LastName.Key(), p.MaidenName.Key()};
    // The sexes seen for a first name gather as bits: a woman sets 1, a man sets 2, so a name
    // borne by both ends at 3. A person of unknown sex sets no bit and so does not spoil the hint
    // given by the others.
    if (p.Sex == models::kSexFemale) sexes_[entry.first] |= 1u;
    if (p.Sex == models::kSexMale) sexes_[entry.first] |= 2u;
    // The move empties the entry's strings, so it has to come after the key has been used for the
    // sex bits.
    people_.push_back(std::move(entry));
  }
}

// Scans the snapshot from the front and keeps its order, so the offers come out in the order in
// which the constructor received the people.
models::People NameLookup::Matches(std::string_view text, bool surname) const {
  models::People out;
  const std::string key = models::NameKey(text);
  // Every string starts with the empty string, so without this check a blank field would offer the
  // first people of the snapshot.
  if (key.empty()) return out;
  for (const Person& p : people_) {
    // The surname search also takes the maiden name: a Petrova born Ivanova is offered for "ivan".
    // It is one test per person, so someone matching on both names is offered once.
    const bool match = surname ? (p.last.starts_with(key) || p.maiden.starts_with(key)) : p.first.starts_with(key);
    if (!match) continue;
    out.push_back(p.person);
    if (out.size() == kMaxOffers) break;
  }
  return out;
}

// Looks the name up by the same key the constructor stored, so case and outer spaces do not
// matter.
std::string NameLookup::SexHint(std::string_view first_name) const {
  const std::string key = models::NameKey(first_name);
  if (key.empty()) return "";
  auto it = sexes_.find(key);
  if (it == sexes_.end()) return "";
  // The whole mask is compared, not a single bit: 3, a name seen with both sexes, equals neither 1
  // nor 2 and falls through to the empty hint.
  if (it->second == 1u) return std::string(models::kSexFemale);
  if (it->second == 2u) return std::string(models::kSexMale);
  return "";
}

// ---- PersonCardPresenter ------------------------------------------------------

PersonCardPresenter::PersonCardPresenter(std::shared_ptr<repositories::IPersonRepository> people,
                                         std::shared_ptr<repositories::IFaceRepository> faces,
                                         std::shared_ptr<repositories::IPhotoRepository> photos,
                                         std::shared_ptr<usecases::IPersonSuggestUseCase> suggest,
                                         std::shared_ptr<usecases::IFaceAssignUseCase> assign,
                                         std::shared_ptr<usecases::IPersonCreateUseCase> create,
                                         std::shared_ptr<usecases::IPersonUpdateUseCase> update)
    : people_(std::move(people)),
      faces_(std::move(faces)),
      photos_(std::move(photos)),
      suggest_(std::move(suggest)),
      assign_(std::move(assign)),
      create_(std::move(create)),
      update_(std::move(update)) {}

// Inside this class the plain name NameLookup means this method, which is why the type is written
// with its namespace.
Error PersonCardPresenter::NameLookup(const Context& ctx, person_card::NameLookup* out) const {
  Result<models::People> all = people_->All(ctx);
  if (!all.ok()) {
    *out = person_card::NameLookup();
    return all.error();
  }
  *out = person_card::NameLookup(*all);
  return {};
}

Result<std::optional<models::PersonInfo>> PersonCardPresenter::Get(const Context& ctx, int64_t person_id) const {
  Result<models::PersonInfo> person = people_->ByID(ctx, person_id);
  if (person.ok()) return std::optional<models::PersonInfo>(std::move(*person));
  // Only "not found" becomes an empty optional; other errors pass on, so callers can tell a
  // deleted person from a database that can not be read.
  if (errors::Is(person.error(), consts::ErrNotFound)) return std::optional<models::PersonInfo>();
  return person.error();
}

Result<std::optional<Suggested>> PersonCardPresenter::Suggestion(const Context& ctx,
                                                                 const models::FaceInfo& face) const {
  Result<std::vector<models::FaceInfo>> on_photo = faces_->ByPhoto(ctx, face.PhotoID);
  if (!on_photo.ok()) return on_photo.error();
  Result<std::map<int64_t, usecases::FaceMatch>> matches = suggest_->Execute(ctx, *on_photo);
  if (!matches.ok()) return matches.error();
  auto it = matches->find(face.ID);
  // The matches are keyed by face ID, and a face without a suggestion has no entry. That is an
  // ordinary empty answer, not an error.
  if (it == matches->end()) return std::optional<Suggested>();
  Result<std::optional<models::PersonInfo>> person = Get(ctx, it->second.PersonID);
  if (!person.ok()) return person.error();
  // The match carries only a person ID, so the person may be gone by the time it is read.
  if (!person->has_value()) return std::optional<Suggested>();
  return std::optional<Suggested>(Suggested{std::move(**person), it->second.Distance});
}

Result<consts::SaveOutcome> PersonCardPresenter::Save(const Context& ctx, const models::PersonInfo& person) const {
  Result<std::optional<models::PersonInfo>> stored = Get(ctx, person.ID);
  if (!stored.ok()) return stored.error();
  // Saving would otherwise write nothing and look like success.
  if (!stored->has_value()) return consts::ErrNotFound;
  // Refusals such as a taken name or an invalid date arrive as an outcome inside an ok result; the
  // error side is left for failures.
  return update_->Execute(ctx, person);
}

Result<usecases::PersonCreated> PersonCardPresenter::Create(const Context& ctx,
                                                            const models::PersonInfo& person) const {
  return create_->Execute(ctx, person);
}

Result<int> PersonCardPresenter::Assign(const Context& ctx, int64_t face_id, int64_t person_id,
                                        const std::vector<int64_t>& similar) const {
  int named = 0;
  // An Error is true when it holds a failure. The count gathered so far is then dropped, even
  // though some faces may already be named.
  if (Error err = assign_->Execute(ctx, face_id, person_id, similar, &named)) return err;
  return named;
}

Result<std::map<int64_t, int>> PersonCardPresenter::PhotoCounts(const Context& ctx) const {
  return faces_->PhotoCounts(ctx);
}

Result<std::vector<usecases::FaceHit>> PersonCardPresenter::SimilarUnassigned(const Context& ctx,
                                                                              const models::FaceInfo& face) const {
  // No person is chosen yet, so 0 stands in the person's place and nobody's refusals narrow the
  // search.
  return suggest_->UnassignedLike(ctx, face.Embedding, face.ID, face.PhotoID, 0);
}

Result<std::vector<SimilarFace>> PersonCardPresenter::SimilarCandidates(const Context& ctx, int64_t person_id,
                                                                        const models::FaceInfo& face) const {
  Result<std::vector<usecases::FaceHit>> hits =
      suggest_->UnassignedLike(ctx, face.Embedding, face.ID, face.PhotoID, person_id);
  if (!hits.ok()) return hits.error();
  std::vector<SimilarFace> out;
  for (const usecases::FaceHit& hit : *hits) {
    Result<models::FaceInfo> found = faces_->ByID(ctx, hit.FaceID);
    // A vanished face is skipped below, but a failed read ends the whole call: a shortened list
    // would look like a complete one.
    if (!found.ok() && !errors::Is(found.error(), consts::ErrNotFound)) return found.error();
    // Named or removed since the search: no longer a candidate.
    if (!found.ok() || found->ID == 0 || found->PersonID.has_value()) continue;
    Result<models::PhotoInfo> photo = photos_->Photo(ctx, found->PhotoID, 0, models::RelPath());
    if (!photo.ok() && !errors::Is(photo.error(), consts::ErrNotFound)) return photo.error();
    if (!photo.ok() || photo->ID == 0) continue;
    // The face is moved only here, after its PhotoID has served to read the photo.
    out.push_back(SimilarFace{std::move(*found), std::move(*photo)});
  }
  return out;
}

std::shared_ptr<PersonCardPresenter> NewPersonCardPresenter(
    std::shared_ptr<repositories::IPersonRepository> people, std::shared_ptr<repositories::IFaceRepository> faces,
    std::shared_ptr<repositories::IPhotoRepository> photos, std::shared_ptr<usecases::IPersonSuggestUseCase> suggest,
    std::shared_ptr<usecases::IFaceAssignUseCase> assign, std::shared_ptr<usecases::IPersonCreateUseCase> create,
    std::shared_ptr<usecases::IPersonUpdateUseCase> update) {
  return std::make_shared<PersonCardPresenter>(std::move(people), std::move(faces), std::move(photos),
                                               std::move(suggest), std::move(assign), std::move(create),
                                               std::move(update));
}

}  // namespace hollvane::features::person_card
