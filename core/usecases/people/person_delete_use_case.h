// Deleting a person in two steps: a preview of what the deletion covers (the
// person as read, their faces and the faces revision), and the deletion,
// which happens only while nothing the preview showed has changed.
//
// Stateless; safe from any thread. The deletion guard is one statement, so a
// change between preview and deletion is always caught. Repository errors
// are returned unchanged; a changed or vanished person is an outcome.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/data/consts/people_outcomes.h"
#include "core/data/models/person.h"
#include "core/data/repositories/face_repository.h"
#include "core/data/repositories/person_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::usecases {

struct PersonDeletion {
  models::PersonInfo Person;     // as read
  std::vector<int64_t> FaceIDs;  // the person's faces, ascending
  int Photos = 0;                // distinct photos among those faces
  int64_t FacesRevision = 0;     // the person's faces revision as read
};

struct PersonDeleteResult {
  consts::PersonDeleteOutcome Outcome = consts::PersonDeleted;
  PersonDeletion Current;  // the preview read again; only with PersonDeleteChanged
};

class IPersonDeletionReadUseCase {
 public:
  virtual ~IPersonDeletionReadUseCase() = default;
  // consts::ErrNotFound for an absent person.
  [[nodiscard]] virtual Result<PersonDeletion> Execute(const Context& ctx, int64_t person_id) = 0;
};

class IPersonDeleteUseCase {
 public:
  virtual ~IPersonDeleteUseCase() = default;
  [[nodiscard]] virtual Result<PersonDeleteResult> Execute(const Context& ctx, const PersonDeletion& preview) = 0;
};

class PersonDeletionReadUseCase final : public IPersonDeletionReadUseCase {
 public:
  PersonDeletionReadUseCase(std::shared_ptr<repositories::IPersonRepository> people,
                            std::shared_ptr<repositories::IFaceRepository> faces)
      : people_(std::move(people)), faces_(std::move(faces)) {}
  Result<PersonDeletion> Execute(const Context& ctx, int64_t person_id) override;

 private:
  const std::shared_ptr<repositories::IPersonRepository> people_;
  const std::shared_ptr<repositories::IFaceRepository> faces_;
};

class PersonDeleteUseCase final : public IPersonDeleteUseCase {
 public:
  PersonDeleteUseCase(std::shared_ptr<repositories::IPersonRepository> people,
                      std::shared_ptr<repositories::IFaceRepository> faces,
                      std::shared_ptr<IPersonDeletionReadUseCase> read)
      : people_(std::move(people)), faces_(std::move(faces)), read_(std::move(read)) {}
  Result<PersonDeleteResult> Execute(const Context& ctx, const PersonDeletion& preview) override;

 private:
  const std::shared_ptr<repositories::IPersonRepository> people_;
  const std::shared_ptr<repositories::IFaceRepository> faces_;
  const std::shared_ptr<IPersonDeletionReadUseCase> read_;
};

}  // namespace hollvane::usecases
