/*
 * Builds the captions from translated templates, leaving out whatever is unknown. LifeYears picks
 * a template by which of the two years exist, and its empty result is the signal by which FullName
 * and PersonDetails drop their years part.
 */
#include "services/desktop/entities/person/model/person_captions.h"

#include <optional>
#include <vector>

#include "services/desktop/shared/lib/i18n/translations.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::entities::person {
namespace {

std::string JoinNonEmpty(const std::string& sep, const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    // Skipping empty parts avoids doubled or leading separators: "Ivanov", "", "Petrovich" gives
    // "Ivanov Petrovich".
    if (p.empty()) continue;
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

std::string LifeYears(const models::PersonInfo& person) {
  // Only the year is used, so a partial date such as "1900-05" counts as 1900.
  const std::optional<int> born = person.Born.Year();
  const std::optional<int> died = person.Died.Year();
  if (born && died) return ui::Tr("life_years", {{"Born", *born}, {"Died", *died}});
  if (born) return ui::Tr("life_years_born", {{"Born", *born}});
  if (died) return ui::Tr("life_years_died", {{"Died", *died}});
  return "";
}

std::string FullName(const models::PersonInfo& person) {
  const std::string name =
      JoinNonEmpty(" ", {person.LastName.str(), person.FirstName.str(), person.Patronymic.str()});
  const std::string years = LifeYears(person);
  if (years.empty()) return name;
  return ui::Tr("full_name_with_years", {{"Name", name}, {"Years", years}});
}

std::string PersonPhotos(int64_t count) {
  // Zero has a text of its own and does not go through the plural forms.
  if (count == 0) return ui::Tr("person_photos_none");
  return i18n::Plural("person_photos", count, {{"Count", count}});
}

std::string PersonDetails(int64_t count, const models::PersonInfo& person) {
  const std::string where =
      count < 1 ? ui::Tr("person_photos_none") : i18n::Plural("person_details_where", count, {{"Count", count}});
  const std::string years = LifeYears(person);
  if (years.empty()) return where;
  return ui::Tr("person_details", {{"Years", years}, {"Where", where}});
}

}  // namespace hollvane::entities::person
