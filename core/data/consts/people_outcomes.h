// Verdicts of the people use cases: saving a person and deleting one.
// Outcomes other than SaveOK and PersonDeleted are answers to show the user,
// not errors.
#pragma once

namespace hollvane::consts {

enum SaveOutcome : int {
  SaveOK = 0,
  SaveNameRequired = 1,    // neither a first nor a last name
  SaveNameTaken = 2,       // another person has the same name and is no namesake
  SaveBornInvalid = 3,     // the date of birth is not a date
  SaveDiedInvalid = 4,     // the date of death is not a date
  SaveDiedBeforeBorn = 5,  // the date of death lies before the date of birth
};

enum PersonDeleteOutcome : int {
  PersonDeleted = 0,
  PersonDeleteGone = 1,     // the person no longer exists; nothing was deleted
  PersonDeleteChanged = 2,  // the person or their faces changed since the preview; nothing was deleted
};

}  // namespace hollvane::consts
