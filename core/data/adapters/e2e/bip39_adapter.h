// The 24-word recovery phrase: the 32-byte recovery key as a BIP-39 mnemonic
// of 256 bits of entropy over the English word list.
//
// The phrase encodes 264 bits: the 32 key bytes, then the first byte of their
// SHA-256 as a checksum; word i is the word whose index is bits 11i to
// 11i + 10, most significant first. Reading accepts any letter case, any run
// of white space between words, and each word written out or as its first 4
// letters (the English list's first four letters are all different).
//
// Thread safety: immutable after construction; calls may run in parallel.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/models/key.h"
#include "core/lib/result.h"

namespace hollvane::adapters::e2e {

inline constexpr size_t kPhraseWords = 24;

class IBip39Adapter {
 public:
  virtual ~IBip39Adapter() = default;
  // consts::PhraseLengthError (not 24 words), consts::PhraseWordError (the
  // first word not in the list, counted from 1), or consts::ErrPhraseChecksum.
  virtual Result<models::Key> ParsePhrase(std::string_view phrase) const = 0;
  virtual std::array<std::string, kPhraseWords> Phrase(const models::Key& recovery) const = 0;
  // The positions (from 1) of the white-space separated pieces of `phrase`
  // that are neither a list word nor its first 4 letters, in any letter case.
  virtual std::vector<int> UnknownWords(std::string_view phrase) const = 0;
};

// The list must have the pinned SHA-256 ("e2e: the BIP-39 list does not
// match its pinned hash", checked first) and then hold exactly 2048 words
// ("e2e: the BIP-39 list has %d words"). Tests pin another digest.
Result<std::shared_ptr<IBip39Adapter>> NewBip39Adapter(std::span<const uint8_t> word_list,
                                                       std::string_view pinned_sha256);
// With the digest pinned at build time.
Result<std::shared_ptr<IBip39Adapter>> NewBip39Adapter(std::span<const uint8_t> word_list);

// The word list embedded in the program.
std::span<const uint8_t> EmbeddedBip39English();

}  // namespace hollvane::adapters::e2e
