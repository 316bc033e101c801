// The estimator's data: ranked word lists and keyboard adjacency graphs,
// read once from the embedded files the build extracted from the zxcvbn
// package (lists: one word per line, most frequent first; graphs: a key, then
// its neighbour in each direction, tab-separated, empty for none).
//
// Built on first use, then constant; safe from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hollvane::adapters::zxcvbn {

// Words with their rank, 1 for the most frequent.
class RankedDictionary {
 public:
  RankedDictionary() = default;
  // `words` must outlive the dictionary.
  RankedDictionary(std::string name, const std::vector<std::string_view>& words);
  RankedDictionary(const RankedDictionary&) = delete;
  RankedDictionary& operator=(const RankedDictionary&) = delete;
  RankedDictionary(RankedDictionary&&) = default;
  RankedDictionary& operator=(RankedDictionary&&) = default;

  const std::string& name() const { return name_; }
  // 0 when the word is not in the list.
  int Rank(std::string_view word) const;
  size_t max_length() const { return max_length_; }

 private:
  std::string name_;
  std::unordered_map<std::string_view, int> ranks_;
  size_t max_length_ = 0;
};

// For each key, the neighbouring key (a text of the unshifted and, on a
// keyboard, the shifted character) in each direction, empty where there is
// none.
struct AdjacencyGraph {
  std::string name;
  std::unordered_map<char, std::vector<std::string>> neighbours;
  // Keyboards (not keypads) have shifted characters.
  bool keyboard = false;
  double starting_positions = 0;  // number of keys
  double average_degree = 0;      // average number of neighbours of a key
};

struct EstimatorData {
  // "passwords", "english_wikipedia", "female_names", "surnames",
  // "us_tv_and_film", "male_names", in that order.
  std::vector<RankedDictionary> dictionaries;
  // "qwerty", "dvorak", "keypad", "mac_keypad".
  std::vector<AdjacencyGraph> graphs;
};

// Asserts when the embedded files are missing: the build always embeds them.
const EstimatorData& Data();

}  // namespace hollvane::adapters::zxcvbn
