// Creating and editing people. The entered record is cleaned (white space of
// names collapsed, sex kept only as "m" or "f", dates in their stored form,
// deceased when a date of death is given) and judged before anything is
// written; a verdict other than SaveOK is an answer for the person card, not
// an error, and writes nothing.
//
// Stateless; safe from any thread. People are the user's own records and are
// written through the plain adapter, without a library write scope.
// Repository errors are returned unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/data/consts/people_outcomes.h"
#include "core/data/models/person.h"
#include "core/data/repositories/person_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::usecases {

// `text` split at runs of Unicode white space and joined with one space.
std::string CollapseSpace(std::string_view text);

struct PersonCreated {
  consts::SaveOutcome Outcome = consts::SaveOK;
  int64_t ID = 0;  // the new person's id; 0 unless saved
};

class IPersonCreateUseCase {
 public:
  virtual ~IPersonCreateUseCase() = default;
  // The given ID is ignored.
  [[nodiscard]] virtual Result<PersonCreated> Execute(const Context& ctx, const models::PersonInfo& person) = 0;
};

class IPersonUpdateUseCase {
 public:
  virtual ~IPersonUpdateUseCase() = default;
  // A person with ID 0 is SaveNameRequired at once.
  [[nodiscard]] virtual Result<consts::SaveOutcome> Execute(const Context& ctx,
                                                            const models::PersonInfo& person) = 0;
};

class PersonCreateUseCase final : public IPersonCreateUseCase {
 public:
  explicit PersonCreateUseCase(std::shared_ptr<repositories::IPersonRepository> people)
      : people_(std::move(people)) {}
  Result<PersonCreated> Execute(const Context& ctx, const models::PersonInfo& person) override;

 private:
  const std::shared_ptr<repositories::IPersonRepository> people_;
};

class PersonUpdateUseCase final : public IPersonUpdateUseCase {
 public:
  explicit PersonUpdateUseCase(std::shared_ptr<repositories::IPersonRepository> people)
      : people_(std::move(people)) {}
  Result<consts::SaveOutcome> Execute(const Context& ctx, const models::PersonInfo& person) override;

 private:
  const std::shared_ptr<repositories::IPersonRepository> people_;
};

}  // namespace hollvane::usecases
