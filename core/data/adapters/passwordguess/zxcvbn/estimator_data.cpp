/*
 * Turns the embedded text assets into lookup tables for the matchers. Data() runs Load once, which
 * splits each word list into lines and ranks a word by its position, and parses each graph line
 * into a key with its neighbour slots. The dictionaries keep views into the embedded bytes and
 * copy no words, while the graphs own their strings.
 */
#include "core/data/adapters/passwordguess/zxcvbn/estimator_data.h"

#include <cassert>

#include "hollvane/assets/passwordguess_assets.h"

namespace hollvane::adapters::zxcvbn {
namespace {

std::string_view Asset(std::string_view name) {
  std::span<const std::byte> bytes = assets::passwordguess::Find(name);
  assert(!bytes.empty() && "password estimator data missing from the build");
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Blank lines are dropped and so use up no rank; a last line without a newline still counts.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Empty fields are kept, because a field's position is its direction: a key, an empty field and a
// neighbour give three entries.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (true) {
    size_t tab = line.find('\t');
    out.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return out;
    line.remove_prefix(tab + 1);
  }
}

AdjacencyGraph LoadGraph(std::string name, bool keyboard) {
  AdjacencyGraph g;
  g.name = std::move(name);
  g.keyboard = keyboard;
  double degrees = 0;
  for (std::string_view line : Lines(Asset(g.name + ".graph"))) {
    std::vector<std::string_view> fields = Fields(line);
    assert(fields.size() > 1 && fields[0].size() == 1);
    std::vector<std::string>& slots = g.neighbours[fields[0][0]];
    for (size_t k = 1; k < fields.size(); ++k) {
      slots.emplace_back(fields[k]);
      if (!fields[k].empty()) degrees += 1;
    }
  }
  g.starting_positions = static_cast<double>(g.neighbours.size());
  // Only filled slots count as neighbours: 76 filled slots over 15 keys average 5.067.
  g.average_degree = g.neighbours.empty() ? 0 : degrees / g.starting_positions;
  return g;
}

EstimatorData Load() {
  EstimatorData d;
  for (const char* name :
       {"passwords", "english_wikipedia", "female_names", "surnames", "us_tv_and_film", "male_names"}) {
    // The vector from Lines dies with this statement, but its views point at the asset's bytes,
    // which the dictionary goes on using.
    d.dictionaries.emplace_back(name, Lines(Asset(std::string(name) + ".txt")));
  }
  d.graphs.push_back(LoadGraph("qwerty", true));
  d.graphs.push_back(LoadGraph("dvorak", true));
  d.graphs.push_back(LoadGraph("keypad", false));
  d.graphs.push_back(LoadGraph("mac_keypad", false));
  return d;
}

}  // namespace

RankedDictionary::RankedDictionary(std::string name, const std::vector<std::string_view>& words)
    : name_(std::move(name)) {
  ranks_.reserve(words.size());
  int rank = 1;
  for (std::string_view w : words) {
    // A word listed twice takes its later rank.
    ranks_[w] = rank++;
    if (w.size() > max_length_) max_length_ = w.size();
  }
}

int RankedDictionary::Rank(std::string_view word) const {
  // DictionaryMatch asks for each substring of a password, so this test spares hashing those
  // longer than the longest word.
  if (word.size() > max_length_) return 0;
  auto it = ranks_.find(word);
  return it == ranks_.end() ? 0 : it->second;
}

const EstimatorData& Data() {
  static const EstimatorData data = Load();
  return data;
}

}  // namespace hollvane::adapters::zxcvbn
