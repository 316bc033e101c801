#include "core/data/adapters/e2e/bip39_adapter.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/data/adapters/primitives/sha2.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/secret_bytes.h"
#include "core/data/models/unicode.h"
#include "hollvane/assets/e2e_wordlist_assets.h"
#include "hollvane/build_config.h"

namespace hollvane::adapters::e2e {

using models::Key;

namespace {

constexpr size_t kListWords = 2048;
constexpr size_t kAbbreviation = 4;
constexpr size_t kPhraseBytes = 33;  // the key and its checksum byte
// Room for a lower-cased list word (at most 8 letters) written with
// characters of up to four bytes each; a longer piece is no list word.
constexpr size_t kMaxWordBytes = 32;

// `piece` lower-cased (by the simple Unicode mapping, as the list is
// compared) into `out`; nothing when it does not fit. Each character is
// lowered on its own, and its few bytes stay in a string's own inline
// buffer, which is wiped too.
std::optional<std::string_view> LowerWord(std::string_view piece, std::array<char, kMaxWordBytes>& out) {
  size_t len = 0;
  for (size_t i = 0; i < piece.size();) {
    const unsigned char lead = static_cast<unsigned char>(piece[i]);
    if (lead < 0x80) {
      if (len == out.size()) return std::nullopt;
      out[len++] = (lead >= 'A' && lead <= 'Z') ? static_cast<char>(lead + ('a' - 'A')) : static_cast<char>(lead);
      ++i;
      continue;
    }
    const size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::string one = models::ToLower(piece.substr(i, n));
    i += n;
    const bool fits = len + one.size() <= out.size();
    if (fits) {
      std::copy(one.begin(), one.end(), out.begin() + static_cast<std::ptrdiff_t>(len));
      len += one.size();
    }
    models::WipeBuffer(one);
    if (!fits) return std::nullopt;
  }
  return std::string_view(out.data(), len);
}

class Bip39Adapter final : public IBip39Adapter {
 public:
  // The list and its index of words and abbreviations are views into the
  // kept text: a few kilobytes, not four thousand strings.
  explicit Bip39Adapter(std::string text) : text_(std::move(text)), words_(models::SplitSpace(text_)) {
    index_.reserve(words_.size() * 2);
    for (size_t i = 0; i < words_.size(); ++i) {
      index_.emplace_back(words_[i], static_cast<int>(i));
      if (words_[i].size() > kAbbreviation) index_.emplace_back(words_[i].substr(0, kAbbreviation), static_cast<int>(i));
    }
    // A key given twice (a four-letter word that is also a later word's
    // abbreviation; the English list has none) stands for the later word.
    std::stable_sort(index_.begin(), index_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string_view, int>> unique;
    unique.reserve(index_.size());
    for (const auto& entry : index_) {
      if (!unique.empty() && unique.back().first == entry.first) unique.back() = entry;
      else unique.push_back(entry);
    }
    index_ = std::move(unique);
  }

  Result<Key> ParsePhrase(std::string_view phrase) const override {
    // The words are looked up one at a time through a lower-cased copy on
    // the stack, and every copy of the phrase or its bits is wiped on every
    // way out: nothing of it stays behind in freed memory.
    std::array<uint8_t, kPhraseBytes> bits{};
    std::array<char, kMaxWordBytes> word{};
    struct Wipe {
      std::array<uint8_t, kPhraseBytes>& bits;
      std::array<char, kMaxWordBytes>& word;
      ~Wipe() {
        models::WipeBytes(bits.data(), bits.size());
        models::WipeBytes(word.data(), word.size());
      }
    } wipe{bits, word};
    const std::vector<std::string_view> pieces = models::SplitSpace(phrase);
    if (pieces.size() != kPhraseWords) {
      return errors::Make(consts::PhraseLengthError{static_cast<int>(pieces.size())});
    }
    for (size_t w = 0; w < kPhraseWords; ++w) {
      const std::optional<std::string_view> lower = LowerWord(pieces[w], word);
      const std::optional<int> found = lower ? Find(*lower) : std::nullopt;
      if (!found) return errors::Make(consts::PhraseWordError{static_cast<int>(w + 1)});
      for (int b = 0; b < 11; ++b) {
        if ((*found >> (10 - b)) & 1) {
          const size_t bit = w * 11 + static_cast<size_t>(b);
          bits[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        }
      }
    }
    Key key(std::span<const uint8_t, Key::kSize>(bits.data(), Key::kSize));
    if (primitives::Sha256(key.bytes())[0] != bits[Key::kSize]) return consts::ErrPhraseChecksum;
    return key;
  }

  std::vector<int> UnknownWords(std::string_view phrase) const override {
    std::string lower = models::ToLower(phrase);
    std::vector<int> unknown;
    const std::vector<std::string_view> pieces = models::SplitSpace(lower);
    for (size_t w = 0; w < pieces.size(); ++w) {
      if (!Find(pieces[w])) unknown.push_back(static_cast<int>(w + 1));
    }
    models::WipeBuffer(lower);
    return unknown;
  }

  std::array<std::string, kPhraseWords> Phrase(const Key& recovery) const override {
    std::array<uint8_t, kPhraseBytes> bits{};
    std::copy(recovery.bytes().begin(), recovery.bytes().end(), bits.begin());
    bits[Key::kSize] = primitives::Sha256(recovery.bytes())[0];
    std::array<std::string, kPhraseWords> out;
    for (size_t w = 0; w < kPhraseWords; ++w) {
      int index = 0;
      for (size_t b = 0; b < 11; ++b) {
        const size_t bit = w * 11 + b;
        index = (index << 1) | ((bits[bit / 8] >> (7 - bit % 8)) & 1);
      }
      out[w] = std::string(words_[static_cast<size_t>(index)]);
    }
    models::WipeBytes(bits.data(), bits.size());
    return out;
  }

 private:
  // The list index of a word or abbreviation.
  std::optional<int> Find(std::string_view key) const {
    const auto it = std::lower_bound(index_.begin(), index_.end(), key,
                                     [](const auto& entry, std::string_view k) { return entry.first < k; });
    if (it == index_.end() || it->first != key) return std::nullopt;
    return it->second;
  }

  const std::string text_;
  const std::vector<std::string_view> words_;
  std::vector<std::pair<std::string_view, int>> index_;  // sorted by key
};

}  // namespace

Result<std::shared_ptr<IBip39Adapter>> NewBip39Adapter(std::span<const uint8_t> word_list,
                                                       std::string_view pinned_sha256) {
  if (models::HexLower(primitives::Sha256(word_list)) != pinned_sha256) {
    return errors::New("e2e: the BIP-39 list does not match its pinned hash");
  }
  const std::string_view text(reinterpret_cast<const char*>(word_list.data()), word_list.size());
  const size_t words = models::SplitSpace(text).size();
  if (words != kListWords) return errors::New("e2e: the BIP-39 list has " + std::to_string(words) + " words");
  return std::shared_ptr<IBip39Adapter>(std::make_shared<Bip39Adapter>(std::string(text)));
}

Result<std::shared_ptr<IBip39Adapter>> NewBip39Adapter(std::span<const uint8_t> word_list) {
  return NewBip39Adapter(word_list, build_config::kBip39EnglishSha256);
}

std::span<const uint8_t> EmbeddedBip39English() {
  const std::span<const std::byte> bytes = assets::e2e_wordlist::Find("english.txt");
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace hollvane::adapters::e2e
