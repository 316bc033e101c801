#include "services/desktop/features/rename_person/model/rename_person_presenter.h"

#include <vector>

#include "core/data/models/unicode.h"

namespace hollvane::features::rename_person {
namespace {

std::string JoinNameWords(const std::vector<std::string_view>& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace

std::string NameLine(const models::PersonInfo& person) { return person.FullName(); }

models::PersonInfo Renamed(const models::PersonInfo& person, std::string_view text) {
  models::PersonInfo out = person;
  const std::vector<std::string_view> words = models::SplitSpace(text);
  if (words == models::SplitSpace(NameLine(person))) return out;
  // The parts the entry showed, in its order, with their words: a line of
  // as many words is read back into the same fields, run by run, so that no
  // name moves into another one.
  struct Shown {
    models::Name* part;
    size_t words;
  };
  std::vector<Shown> shown;
  size_t total = 0;
  for (models::Name* part : {&out.LastName, &out.FirstName, &out.Patronymic}) {
    const size_t n = models::SplitSpace(part->str()).size();
    if (n == 0) continue;
    shown.push_back({part, n});
    total += n;
  }
  if (!words.empty() && words.size() == total) {
    size_t at = 0;
    for (const Shown& s : shown) {
      *s.part = JoinNameWords(std::vector<std::string_view>(words.begin() + static_cast<std::ptrdiff_t>(at),
                                                            words.begin() + static_cast<std::ptrdiff_t>(at + s.words)),
                              0);
      at += s.words;
    }
    return out;
  }
  if (words.size() == 1) {
    // One word typed over several parts: it keeps the field of the part it
    // equals (the others were deleted), else it is the first name.
    for (const Shown& s : shown) {
      if (s.part->str() != words[0]) continue;
      const models::Name kept = *s.part;
      out.LastName = out.FirstName = out.Patronymic = models::Name();
      *s.part = kept;
      return out;
    }
  }
  out.LastName = words.size() >= 2 ? std::string(words[0]) : std::string();
  out.FirstName = words.empty() ? std::string() : std::string(words.size() >= 2 ? words[1] : words[0]);
  out.Patronymic = JoinNameWords(words, 2);
  return out;
}

RenameResult RenamePersonPresenter::Rename(const Context& ctx, std::string_view text,
                                           const models::PersonInfo& person) const {
  if (models::TrimSpace(text).empty()) return RenameResult{consts::SaveNameRequired, errors::New("name cannot be empty")};
  Result<consts::SaveOutcome> outcome = update_->Execute(ctx, Renamed(person, text));
  if (!outcome.ok()) return RenameResult{consts::SaveOK, outcome.error()};
  return RenameResult{outcome.value(), Error()};
}

std::shared_ptr<RenamePersonPresenter> NewRenamePersonPresenter(
    std::shared_ptr<usecases::IPersonUpdateUseCase> update) {
  return std::make_shared<RenamePersonPresenter>(std::move(update));
}

}  // namespace hollvane::features::rename_person
