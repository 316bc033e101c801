// Texts a few random edits away from a valid one, for holding two readers of
// a format to each other where hand-written parsing goes wrong: near the
// valid text, not in random noise that both refuse at the first byte.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace hollvane::testing {

// `text` with 1 to `max_edits` edits: a byte replaced by, or inserted from,
// `alphabet`, or a run of one to three bytes removed.
inline std::string EditedText(std::string text, std::string_view alphabet, int max_edits, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_edits));
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const size_t at = rng() % text.size();
    const char c = alphabet[rng() % alphabet.size()];
    switch (rng() % 3) {
      case 0: text[at] = c; break;
      case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
      default: text.erase(at, 1 + rng() % 3); break;
    }
  }
  return text;
}

}  // namespace hollvane::testing
