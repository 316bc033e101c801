#include "core/data/adapters/e2e/bip39_adapter.h"

#include <malloc.h>
#include <string.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/data/adapters/primitives/sha2.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/unicode.h"
#include "testing/e2e_fixtures.h"
#include "testing/temp_dir.h"

// While a test watches for it, a heap block freed with the text below in it
// is counted: what a parse leaves behind in freed memory can be read by
// whatever gets that memory next. Replaces the global delete of this test
// program; nothing changes while nobody watches.
namespace bip39_freed {
std::atomic<const char*> watched{nullptr};
std::atomic<int> found{0};

void Check(void* p) {
  const char* text = watched.load();
  if (p == nullptr || text == nullptr) return;
  if (::memmem(p, ::malloc_usable_size(p), text, std::strlen(text)) != nullptr) found.fetch_add(1);
}
}  // namespace bip39_freed

void operator delete(void* p) noexcept {
  bip39_freed::Check(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  bip39_freed::Check(p);
  std::free(p);
}

namespace hollvane::adapters::e2e {
namespace {

using models::Key;
using testing::KeyOf;

std::string Join(const std::array<std::string, kPhraseWords>& words, const std::string& sep = " ") {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : sep) + w;
  return out;
}

// What parsing gives, in one text: the key's first bytes, or the error.
std::string Parse(const IBip39Adapter& bip, std::string_view phrase, const Key* want = nullptr) {
  Result<Key> key = bip.ParsePhrase(phrase);
  if (key.ok()) return want == nullptr || *key == *want ? "ok" : "other key";
  if (const auto* e = errors::As<consts::PhraseLengthError>(key.error())) return "words:" + std::to_string(e->Words);
  if (const auto* e = errors::As<consts::PhraseWordError>(key.error())) return "word at:" + std::to_string(e->Position);
  if (errors::Is(key.error(), consts::ErrPhraseChecksum)) return "checksum";
  return key.error().Message();
}

class Bip39AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bip = NewBip39Adapter(EmbeddedBip39English());
    ASSERT_TRUE(bip.ok()) << bip.error().Message();
    bip_ = *bip;
  }
  std::shared_ptr<IBip39Adapter> bip_;
};

TEST_F(Bip39AdapterTest, TheEmbeddedListIsDebiansPinnedFile) {
  const auto list = EmbeddedBip39English();
  EXPECT_EQ(list.size(), 13116u);
  EXPECT_EQ(models::HexLower(primitives::Sha256(list)),
            "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
  const std::string debian = testing::ReadFile("/usr/lib/python3/dist-packages/mnemonic/wordlist/english.txt");
  EXPECT_EQ(std::string(list.begin(), list.end()), debian);
}

TEST_F(Bip39AdapterTest, AllZeroKeyAndWellKnownPhrases) {
  const auto words = bip_->Phrase(Key());
  for (size_t i = 0; i < 23; ++i) EXPECT_EQ(words[i], "abandon");
  EXPECT_EQ(words[23], "art");  // index 0x66, the first byte of SHA-256 of 32 zero bytes
  const Key zero;
  EXPECT_EQ(Parse(*bip_, Join(words), &zero), "ok");
  EXPECT_EQ(Join(bip_->Phrase(KeyOf(0xFF))),
            "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote");
  EXPECT_EQ(Join(bip_->Phrase(KeyOf(0x80))),
            "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor "
            "acoustic avoid letter advice cage absurd amount doctor acoustic bless");
}

TEST_F(Bip39AdapterTest, PhrasesAsPeopleTypeThemAndTheirErrors) {
  const Key key = KeyOf(0x5A);
  const auto words = bip_->Phrase(key);
  const std::string phrase = Join(words);
  auto with = [&](size_t at, const std::string& word) {
    auto w = words;
    w[at] = word;
    return Join(w);
  };
  auto abbreviated = [&] {
    auto w = words;
    for (size_t i = 0; i < w.size(); i += 2) w[i] = w[i].substr(0, 4);
    return Join(w);
  };
  std::string upper = phrase;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A last word whose index shares its top 3 bits (the key's last bits) but
  // not its checksum byte.
  const std::string list(EmbeddedBip39English().begin(), EmbeddedBip39English().end());
  const std::vector<std::string_view> all = models::SplitSpace(list);
  size_t last = 0;
  while (all[last] != words[23]) ++last;
  const std::string other_checksum(all[last ^ 1]);

  struct Case {
    const char* name;
    std::string phrase;
    std::string want;
  };
  const Case cases[] = {
      {"as shown", phrase, "ok"},
      {"upper case", upper, "ok"},
      {"tabs, line breaks and runs of spaces", "  " + Join(words, " \t\n  ") + "\n", "ok"},
      {"no-break spaces", Join(words, "\xC2\xA0"), "ok"},
      {"4-letter abbreviations mixed with whole words", abbreviated(), "ok"},
      {"a word replaced by its own abbreviation", with(5, words[5].substr(0, 4)), "ok"},
      {"23 words", Join(words).substr(0, phrase.rfind(' ')), "words:23"},
      {"25 words", phrase + " abandon", "words:25"},
      {"empty", "", "words:0"},
      {"blank", " \t ", "words:0"},
      {"third word outside the list, tenth too", [&] { auto w = words; w[2] = "bitcoin"; w[9] = "crypto"; return Join(w); }(),
       "word at:3"},
      {"a 5-letter abbreviation", with(0, "aband"), "word at:1"},
      {"a 3-letter prefix of a longer word", with(0, "aba"), "word at:1"},
      {"a word with a letter added", with(7, words[7] + "s"), "word at:8"},
      {"other checksum, same key bits", with(23, other_checksum), "checksum"},
      {"two words swapped", [&] { auto w = words; std::swap(w[0], w[1]); return Join(w); }(),
       words[0] == words[1] ? "ok" : "checksum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parse(*bip_, c.phrase, &key), c.want);
  }
  // A 3-letter word of the list is a word, not a short abbreviation.
  const auto act = bip_->Phrase(Key());
  auto w = act;
  w[0] = "act";
  EXPECT_NE(Parse(*bip_, Join(w)).rfind("word at", 0), 0u);
}

// A phrase typed in capitals is compared in lower case; no lower-cased copy
// of it may stay in freed memory.
TEST_F(Bip39AdapterTest, NoLowerCasedCopyOfAPhraseIsLeftInFreedMemory) {
  const auto words = bip_->Phrase(KeyOf(0x80));
  std::string upper = Join(words);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string lower_start = Join(words).substr(0, 24);  // "letter advice cage absur"
  for (const std::string& typed : {upper, upper.substr(0, upper.rfind(' ')) + " NOTAWORD"}) {
    SCOPED_TRACE(typed.substr(typed.rfind(' ')));
    bip39_freed::found = 0;
    bip39_freed::watched = lower_start.c_str();
    Result<Key> key = bip_->ParsePhrase(typed);
    bip39_freed::watched = nullptr;
    EXPECT_EQ(bip39_freed::found.load(), 0);
  }
}

TEST(Bip39AdapterListTest, TheDigestIsCheckedBeforeTheWordCount) {
  const auto list = EmbeddedBip39English();
  std::string changed(list.begin(), list.end());
  changed.replace(0, 7, "abandom");  // one word changed
  EXPECT_EQ(testing::Outcome(NewBip39Adapter(models::TextBytes(changed))),
            "e2e: the BIP-39 list does not match its pinned hash");
  const std::string short_list = "abandon\nability\n";
  EXPECT_EQ(testing::Outcome(NewBip39Adapter(models::TextBytes(short_list))),
            "e2e: the BIP-39 list does not match its pinned hash");
  // Past the digest (pinned to this list for the test), the count.
  EXPECT_EQ(testing::Outcome(NewBip39Adapter(models::TextBytes(short_list),
                                             models::HexLower(primitives::Sha256(models::TextBytes(short_list))))),
            "e2e: the BIP-39 list has 2 words");
}

}  // namespace
}  // namespace hollvane::adapters::e2e
