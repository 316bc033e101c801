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
  const std::string line = NameLine(person);
  if (words == models::SplitSpace(line)) return out;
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
