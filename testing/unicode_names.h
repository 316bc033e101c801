// File names as macOS, cameras and phones write them: the same word in
// composed (NFC) and decomposed (NFD) Unicode, in Latin and Cyrillic.
// Written as bytes, so that no editor or compiler can compose them.
#pragma once

#include <string>
#include <vector>

namespace hollvane::testing {

struct SpelledTwice {
  const char* what;  // for test traces
  std::string nfc;
  std::string nfd;
};

// café: é = e + COMBINING ACUTE ACCENT.
inline const SpelledTwice kCafe{"café", "caf\xC3\xA9", "cafe\xCC\x81"};
// Київ: ї = і + COMBINING DIAERESIS.
inline const SpelledTwice kKyiv{"Київ", "\xD0\x9A\xD0\xB8\xD1\x97\xD0\xB2", "\xD0\x9A\xD0\xB8\xD1\x96\xCC\x88\xD0\xB2"};
// Йошкар-Ола: Й = И + COMBINING BREVE.
inline const SpelledTwice kYoshkar{"Йошкар-Ола",
                                   "\xD0\x99\xD0\xBE\xD1\x88\xD0\xBA\xD0\xB0\xD1\x80-\xD0\x9E\xD0\xBB\xD0\xB0",
                                   "\xD0\x98\xCC\x86\xD0\xBE\xD1\x88\xD0\xBA\xD0\xB0\xD1\x80-\xD0\x9E\xD0\xBB\xD0\xB0"};
// ёлка: ё = е + COMBINING DIAERESIS.
inline const SpelledTwice kYolka{"ёлка", "\xD1\x91\xD0\xBB\xD0\xBA\xD0\xB0", "\xD0\xB5\xCC\x88\xD0\xBB\xD0\xBA\xD0\xB0"};

// café alone, for tests that need one word in both spellings.
inline const std::string kComposed = kCafe.nfc;
inline const std::string kDecomposed = kCafe.nfd;

inline const std::vector<SpelledTwice>& SpelledTwiceNames() {
  static const std::vector<SpelledTwice> names = {kCafe, kKyiv, kYoshkar, kYolka};
  return names;
}

}  // namespace hollvane::testing
