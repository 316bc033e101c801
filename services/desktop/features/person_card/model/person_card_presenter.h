// PersonCardPresenter: the one door of the person card, its dialogs and the
// similar-face review to the archive: name offers and the sex hint, reading
// a person, the person suggested for a face, saving and creating people,
// naming a face (with reviewed similar faces), photo counts, and the
// unnamed faces that look like a face.
//
// Holds only its services: no state of its own, so it may be used from any
// thread; the services bring their own locking. Every call blocks on the
// database. Errors are returned, never logged: the callers log them.
//
// A missing person is "not found" (an empty optional) for Get and
// Suggestion, and the consts::ErrNotFound error for Save. An error never
// comes with an outcome: a failed save can not be taken for a saved one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/consts/people_outcomes.h"
#include "core/data/models/face.h"
#include "core/data/models/person.h"
#include "core/data/models/library.h"
#include "core/data/repositories/face_repository.h"
#include "core/data/repositories/person_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/people/face_assign_use_case.h"
#include "core/usecases/people/person_save_use_case.h"
#include "core/usecases/people/person_suggest_use_case.h"

namespace hollvane::features::person_card {

// A snapshot of every person for the card's name offers and sex hint.
// Plain value; any thread.
class NameLookup {
 public:
  static constexpr size_t kMaxOffers = 8;

  NameLookup() = default;
  // `people` in the order the offers keep (by last name, then first name).
  explicit NameLookup(const models::People& people);

  // The first eight people whose first-name key begins with the key of `text`.
  models::People ByFirstName(std::string_view text) const { return Matches(text, false); }
  // The first eight whose last-name or maiden-name key begins with it.
  models::People BySurname(std::string_view text) const { return Matches(text, true); }
  // "f" or "m" when everyone of known sex with that first name has that
  // sex; "" for a name not seen, seen with both, or empty.
  std::string SexHint(std::string_view first_name) const;

  size_t Size() const { return people_.size(); }

 private:
  struct Person {
    models::PersonInfo person;
    std::string first, last, maiden;  // Name::Key forms
  };
  models::People Matches(std::string_view text, bool surname) const;

  std::vector<Person> people_;
  std::map<std::string, unsigned, std::less<>> sexes_;  // first-name key -> 1 "f" | 2 "m"
};

// A similar unnamed face with the photo that holds it.
struct SimilarFace {
  models::FaceInfo Face;
  models::PhotoInfo Photo;
};

// The person suggested for a face and how far the face is from them.
struct Suggested {
  models::PersonInfo Person;
  double Distance = 0;
};

class PersonCardPresenter {
 public:
  PersonCardPresenter(std::shared_ptr<repositories::IPersonRepository> people,
                      std::shared_ptr<repositories::IFaceRepository> faces,
                      std::shared_ptr<repositories::IPhotoRepository> photos,
                      std::shared_ptr<usecases::IPersonSuggestUseCase> suggest,
                      std::shared_ptr<usecases::IFaceAssignUseCase> assign,
                      std::shared_ptr<usecases::IPersonCreateUseCase> create,
                      std::shared_ptr<usecases::IPersonUpdateUseCase> update);

  // Fills `*out` with every person; on a failed read `*out` is the empty
  // look-up (still usable) and the error is returned.
  [[nodiscard]] Error NameLookup(const Context& ctx, person_card::NameLookup* out) const;
  // The person, or nothing when there is no such person.
  [[nodiscard]] Result<std::optional<models::PersonInfo>> Get(const Context& ctx, int64_t person_id) const;
  // The person the face's caption suggests: the same computation over the
  // faces of its photo; nothing when none is suggested.
  [[nodiscard]] Result<std::optional<Suggested>> Suggestion(const Context& ctx, const models::FaceInfo& face) const;
  // Writes an existing person; ErrNotFound when they are gone meanwhile.
  [[nodiscard]] Result<consts::SaveOutcome> Save(const Context& ctx, const models::PersonInfo& person) const;
  [[nodiscard]] Result<usecases::PersonCreated> Create(const Context& ctx, const models::PersonInfo& person) const;
  // Names the face and those of `similar` still free; the number of them
  // named too. On an error the faces named so far stay named.
  [[nodiscard]] Result<int> Assign(const Context& ctx, int64_t face_id, int64_t person_id,
                                   const std::vector<int64_t>& similar) const;
  // Distinct photos per named person; people without faces are absent.
  [[nodiscard]] Result<std::map<int64_t, int>> PhotoCounts(const Context& ctx) const;
  // Unnamed faces like this one, one per other photo, nearest first.
  [[nodiscard]] Result<std::vector<usecases::FaceHit>> SimilarUnassigned(const Context& ctx,
                                                                         const models::FaceInfo& face) const;
  // As SimilarUnassigned, leaving out faces refused for the person, with
  // each face and photo read again: faces named, gone or on a gone photo
  // since the search are left out.
  [[nodiscard]] Result<std::vector<SimilarFace>> SimilarCandidates(const Context& ctx, int64_t person_id,
                                                                   const models::FaceInfo& face) const;

 private:
  const std::shared_ptr<repositories::IPersonRepository> people_;
  const std::shared_ptr<repositories::IFaceRepository> faces_;
  const std::shared_ptr<repositories::IPhotoRepository> photos_;
  const std::shared_ptr<usecases::IPersonSuggestUseCase> suggest_;
  const std::shared_ptr<usecases::IFaceAssignUseCase> assign_;
  const std::shared_ptr<usecases::IPersonCreateUseCase> create_;
  const std::shared_ptr<usecases::IPersonUpdateUseCase> update_;
};

std::shared_ptr<PersonCardPresenter> NewPersonCardPresenter(
    std::shared_ptr<repositories::IPersonRepository> people, std::shared_ptr<repositories::IFaceRepository> faces,
    std::shared_ptr<repositories::IPhotoRepository> photos, std::shared_ptr<usecases::IPersonSuggestUseCase> suggest,
    std::shared_ptr<usecases::IFaceAssignUseCase> assign, std::shared_ptr<usecases::IPersonCreateUseCase> create,
    std::shared_ptr<usecases::IPersonUpdateUseCase> update);

}  // namespace hollvane::features::person_card
