/*
 * Cleans an entered person, judges the cleaned record and writes it only when the verdict is
 * SaveOK. Creating and updating share one check, which reports the first problem in a fixed order:
 * missing name, bad birth date, bad death date, death before birth, name taken. Only the last
 * needs the repository, so a lookup error can arise only for a record that passed the others.
 */
#include "core/usecases/people/person_save_use_case.h"

#include <utf8proc.h>

#include "core/data/models/unicode.h"

namespace hollvane::usecases {
namespace {

using consts::SaveOutcome;
using models::PersonInfo;

struct Checked {
  PersonInfo person;  // cleaned, whatever the verdict
  SaveOutcome outcome = consts::SaveOK;
};

// Cleans `in` and judges it; the only error is a failed namesake lookup.
Result<Checked> CheckPerson(const Context& ctx, repositories::IPersonRepository& people, const PersonInfo& in) {
  Checked c{in, consts::SaveOK};
  PersonInfo& p = c.person;
  Result<models::PartialDate> born = models::ParsePartialDate(in.Born.str());
  Result<models::PartialDate> died = models::ParsePartialDate(in.Died.str());
  p.FirstName = CollapseSpace(in.FirstName.str());
  p.LastName = CollapseSpace(in.LastName.str());
  p.Patronymic = CollapseSpace(in.Patronymic.str());
  p.MaidenName = CollapseSpace(in.MaidenName.str());
  p.Birthplace = CollapseSpace(in.Birthplace);
  // An unknown value is cleared, not refused.
  if (p.Sex != models::kSexMale && p.Sex != models::kSexFemale) p.Sex.clear();
  p.Born = born.ok() ? *born : models::PartialDate();
  p.Died = died.ok() ? *died : models::PartialDate();
  // Reads the parsed date, so it must follow the line that sets p.Died.
  p.Deceased = in.Deceased || !p.Died.empty();
  p.Notes = std::string(models::TrimSpace(in.Notes));

  if (p.FirstName.empty() && p.LastName.empty()) {
    c.outcome = consts::SaveNameRequired;
  } else if (!born.ok()) {
    c.outcome = consts::SaveBornInvalid;
  } else if (!died.ok()) {
    c.outcome = consts::SaveDiedInvalid;
  } else if (p.DiedBeforeBorn()) {
    c.outcome = consts::SaveDiedBeforeBorn;
  } else {
    HV_ASSIGN_OR_RETURN(models::People same, people.FindSame(ctx, p.Key()));
    for (const PersonInfo& other : same) {
      // Skipping the record's own id lets an unchanged person be saved again.
      if (other.ID != p.ID && !other.IsNamesakeOf(p)) {
        c.outcome = consts::SaveNameTaken;
        break;
      }
    }
  }
  return c;
}

}  // namespace

// A space is only noted when met and written before the next text, so "  a  b  " gives "a b":
// leading space finds `out` empty, trailing space is never written.
std::string CollapseSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) n = 1;  // an invalid byte is text, kept as it is
    if (cp >= 0 && models::IsSpace(static_cast<char32_t>(cp))) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    }
    p += n;
    left -= n;
  }
  return out;
}

Result<PersonCreated> PersonCreateUseCase::Execute(const Context& ctx, const PersonInfo& person) {
  PersonInfo fresh = person;
  // A leftover id would exempt the existing person with that id from the name check.
  fresh.ID = 0;
  HV_ASSIGN_OR_RETURN(Checked c, CheckPerson(ctx, *people_, fresh));
  if (c.outcome != consts::SaveOK) return PersonCreated{c.outcome, 0};
  HV_ASSIGN_OR_RETURN(int64_t id, people_->Add(ctx, c.person));
  return PersonCreated{consts::SaveOK, id};
}

Result<SaveOutcome> PersonUpdateUseCase::Execute(const Context& ctx, const PersonInfo& person) {
  if (person.ID == 0) return consts::SaveNameRequired;
  HV_ASSIGN_OR_RETURN(Checked c, CheckPerson(ctx, *people_, person));
  if (c.outcome != consts::SaveOK) return c.outcome;
  HV_RETURN_IF_ERROR(people_->Update(ctx, c.person));
  return consts::SaveOK;
}

}  // namespace hollvane::usecases
