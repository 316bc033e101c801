// The texts that name a person on every people screen and in the photo
// viewer's face captions: life years, the full name, photo counts.
//
// Pure functions of their arguments and the translation tables; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/data/models/person.h"

namespace hollvane::entities::person {

// "1900–1980", "b. 1900", "d. 1980", or "" when neither year is known.
std::string LifeYears(const models::PersonInfo& person);
// Last, first and patronymic name, with the life years in brackets when
// known; "" for a person with neither.
std::string FullName(const models::PersonInfo& person);
// "no photos", "1 photo", "5 photos".
std::string PersonPhotos(int64_t count);
// "In 3 photos", or with years "1900–1980 · In 3 photos".
std::string PersonDetails(int64_t count, const models::PersonInfo& person);

}  // namespace hollvane::entities::person
