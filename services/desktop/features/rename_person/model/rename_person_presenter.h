// RenamePersonPresenter: renames a person from one line of text, saving
// through the person update use case, which judges the name as the person
// card does (a namesake, a missing name).
//
// The dialog fills the line in display order (last name, first name,
// patronymic, the empty ones left out). A line with the same words changes
// nothing; one with as many words as the entry showed is read back into
// the same parts, each taking as many words as it showed: a person with
// only a last name renamed with one word keeps it as the last name. A
// single word typed over several parts keeps the field of the part it
// equals, and is otherwise the first name. Any other line is read in
// display order: last name, first name, then the patronymic of every
// further word.
//
// Stateless apart from the use case (constant after construction); Rename
// blocks on the database.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/data/consts/people_outcomes.h"
#include "core/data/models/person.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/people/person_save_use_case.h"

namespace hollvane::features::rename_person {

// How a rename ended: saved only with no error and the outcome SaveOK.
struct RenameResult {
  consts::SaveOutcome Outcome = consts::SaveOK;
  Error Err;
  bool Saved() const { return !Err && Outcome == consts::SaveOK; }
};

class RenamePersonPresenter {
 public:
  explicit RenamePersonPresenter(std::shared_ptr<usecases::IPersonUpdateUseCase> update)
      : update_(std::move(update)) {}

  // A blank line fails with "name cannot be empty" and writes nothing.
  [[nodiscard]] RenameResult Rename(const Context& ctx, std::string_view text,
                                    const models::PersonInfo& person) const;

 private:
  const std::shared_ptr<usecases::IPersonUpdateUseCase> update_;
};

[[nodiscard]] std::shared_ptr<RenamePersonPresenter> NewRenamePersonPresenter(
    std::shared_ptr<usecases::IPersonUpdateUseCase> update);

// The line the dialog starts with: last, first and patronymic name, the
// non-empty ones, joined by single spaces.
[[nodiscard]] std::string NameLine(const models::PersonInfo& person);
// The person with the name parts read from `text` (see above); everything
// else as given.
[[nodiscard]] models::PersonInfo Renamed(const models::PersonInfo& person, std::string_view text);

}  // namespace hollvane::features::rename_person
