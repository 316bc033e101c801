// A sorted, searchable copy of a people list, as the people screens show it.
// Immutable after construction; safe to read from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/data/models/person.h"

namespace hollvane::models {

class PeopleIndex {
 public:
  PeopleIndex() = default;

  // Sorted by last name (people without one last), first name, patronymic,
  // all by Name::Key, then by ID.
  const People& people() const { return people_; }
  // Every person each of whose query words begins one of their name words
  // (last, first, patronymic, maiden), in index order; all for no words.
  People Search(std::string_view query) const;

 private:
  friend PeopleIndex NewPeopleIndex(People people);
  People people_;
  std::vector<std::vector<std::string>> words_;  // same positions as people_
};

PeopleIndex NewPeopleIndex(People people);

}  // namespace hollvane::models
