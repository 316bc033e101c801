/*
 * Builds a sorted copy of a people list and answers word-prefix searches over it. NewPeopleIndex
 * sorts positions by name key, then fills people_ and words_ in one pass, so a position means the
 * same person in both. Search puts the query through NameKey and scans the list in index order.
 */
#include "core/data/models/people_index.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace hollvane::models {
namespace {

// Name keys have their white space collapsed to single spaces already.
void AppendWords(std::vector<std::string>& out, const std::string& key) {
  size_t start = 0;
  while (start < key.size()) {
    size_t at = key.find(' ', start);
    if (at == std::string::npos) at = key.size();
    if (at > start) out.push_back(key.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

PeopleIndex NewPeopleIndex(People people) {
  std::vector<PersonKey> keys;
  keys.reserve(people.size());
  for (const PersonInfo& p : people) keys.push_back(p.Key());
  std::vector<size_t> order(people.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const PersonKey& ka = keys[a];
    const PersonKey& kb = keys[b];
    // false sorts before true, which puts people without a last name at the end. The ID settles
    // equal names.
    return std::forward_as_tuple(ka.LastName.empty(), ka.LastName, ka.FirstName, ka.Patronymic, people[a].ID) <
           std::forward_as_tuple(kb.LastName.empty(), kb.LastName, kb.FirstName, kb.Patronymic, people[b].ID);
  });
  PeopleIndex index;
  index.people_.reserve(people.size());
  index.words_.reserve(people.size());
  for (size_t i : order) {
    std::vector<std::string> words;
    AppendWords(words, keys[i].LastName);
    AppendWords(words, keys[i].FirstName);
    AppendWords(words, keys[i].Patronymic);
    AppendWords(words, people[i].MaidenName.Key());
    index.words_.push_back(std::move(words));
    // Moved last, after MaidenName was read; order holds each position once, so no moved-from
    // person is read.
    index.people_.push_back(std::move(people[i]));
  }
  return index;
}

People PeopleIndex::Search(std::string_view query) const {
  std::vector<std::string> wanted;
  AppendWords(wanted, NameKey(query));
  // A blank query asks for nothing and so gives everyone.
  if (wanted.empty()) return people_;
  People out;
  for (size_t i = 0; i < people_.size(); ++i) {
    const std::vector<std::string>& words = words_[i];
    // Two query words may match the same name word: "an ann" finds someone whose one word is
    // "anna".
    bool all = std::all_of(wanted.begin(), wanted.end(), [&](const std::string& q) {
      return std::any_of(words.begin(), words.end(),
                         [&](const std::string& w) { return w.compare(0, q.size(), q) == 0; });
    });
    if (all) out.push_back(people_[i]);
  }
  return out;
}

}  // namespace hollvane::models
