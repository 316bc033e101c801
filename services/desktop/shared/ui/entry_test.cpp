#include "services/desktop/shared/ui/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/ui_kit_harness.h"

namespace hollvane::ui {
namespace {

using hollvane::testing::HeadlessUi;
using hollvane::testing::KitHarness;

struct EntryCase {
  const char* name;
  bool password;
};

class EntrySubmitTest : public ::testing::TestWithParam<EntryCase> {
 protected:
  void SetUp() override {
    entry_ = GetParam().password ? Entry::NewPassword() : Entry::New();
    entry_->OnSubmitted = [this](std::string_view text) { submitted_.emplace_back(text); };
    h_.Content = [this] {
      ImGui::SetCursorScreenPos(ImVec2(100, 100));
      entry_->Draw(300);
    };
    h_.Click(ImVec2(150, 110));
    ASSERT_TRUE(entry_->Focused());
  }
  KitHarness h_;
  std::shared_ptr<Entry> entry_;
  std::vector<std::string> submitted_;
};

TEST_P(EntrySubmitTest, ReturnInTheFrameOfTheTypingSubmitsTheTypedText) {
  h_.Ui().Type("heron 42");
  h_.Tap(HeadlessUi::kEnterKey);
  ASSERT_EQ(submitted_.size(), 1u);
  EXPECT_EQ(submitted_[0], "heron 42");
}

TEST_P(EntrySubmitTest, ReturnAfterTheTypingSubmitsTheTypedText) {
  h_.Ui().Type("heron 42");
  h_.Frame();
  h_.Tap(HeadlessUi::kEnterKey);
  ASSERT_EQ(submitted_.size(), 1u);
  EXPECT_EQ(submitted_[0], "heron 42");
}

INSTANTIATE_TEST_SUITE_P(Kinds, EntrySubmitTest,
                         ::testing::Values(EntryCase{"Plain", false}, EntryCase{"Password", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The words of `text`, whatever white space stands between them.
std::vector<std::string> EntryWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Each line of `text` as drawn by the harness's font, no wider than `width`
// unless it is a single word.
void ExpectLinesWithin(std::string_view text, float width) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (line.find(' ') != std::string_view::npos) {
      EXPECT_LE(ImGui::CalcTextSize(line.data(), line.data() + line.size()).x, width) << line;
    }
    start = end + 1;
  }
}

class WrappedEntryTest : public ::testing::TestWithParam<EntryCase> {
 protected:
  static constexpr float kWidth = 260;
  void SetUp() override {
    entry_ = GetParam().password ? Entry::NewPassword() : Entry::New();
    entry_->SetRows(4);
    entry_->OnSubmitted = [this](std::string_view text) { submitted_.emplace_back(text); };
    h_.Content = [this] {
      ImGui::SetCursorScreenPos(ImVec2(100, 100));
      entry_->Draw(kWidth);
    };
    h_.Click(ImVec2(150, 110));
    ASSERT_TRUE(entry_->Focused());
  }
  KitHarness h_;
  std::shared_ptr<Entry> entry_;
  std::vector<std::string> submitted_;
};

TEST_P(WrappedEntryTest, WordsWrapAtTheWidthAndReturnSubmitsThemAll) {
  // Typed with a line break of its own: that becomes a space.
  const std::string typed = "abandon ability able about above absent\nabsorb abstract absurd abuse access accident";
  h_.Ui().Type(typed.c_str());
  h_.Frames(2);
  const std::string text(entry_->Text());
  EXPECT_EQ(EntryWords(text), EntryWords("abandon ability able about above absent absorb abstract absurd abuse "
                                         "access accident"));
  EXPECT_NE(text.find('\n'), std::string::npos) << "twelve words do not fit one line of 260";
  EXPECT_EQ(text.find("  "), std::string::npos);
  if (!GetParam().password) ExpectLinesWithin(text, kWidth);
  h_.Tap(HeadlessUi::kEnterKey);
  ASSERT_EQ(submitted_.size(), 1u) << "Return submits; it never adds a line";
  EXPECT_EQ(submitted_[0], text);
}

TEST_P(WrappedEntryTest, TextSetWhileIdleIsWrappedWhenDrawn) {
  h_.Tap(HeadlessUi::kEscapeKey);  // the entry lets the keyboard go
  entry_->SetText("abandon ability able about above absent absorb abstract absurd abuse access accident");
  h_.Frames(2);
  EXPECT_NE(entry_->Text().find('\n'), std::string_view::npos);
  EXPECT_EQ(EntryWords(entry_->Text()).size(), 12u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WrappedEntryTest,
                         ::testing::Values(EntryCase{"Plain", false}, EntryCase{"Password", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A name typed or set in any script is drawn with its own glyphs, not the
// fallback mark: the field asks the font book for them.
TEST(EntryLettersTest, TextInAnyScriptGetsItsGlyphs) {
  KitHarness h;
  std::shared_ptr<Entry> entry = Entry::New();
  entry->SetText("\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E");  // 王小明
  h.Content = [&] { entry->Draw(300); };
  h.Frames(2);
  for (ImWchar c : {0x738B, 0x5C0F, 0x660E}) {
    EXPECT_NE(ImGui::GetFont()->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  }
}

// The clipboard of the tests: what the entry copies, and what it pastes.
struct EntryClipboard {
  std::string text;
  static const char* Get(void* self) { return static_cast<EntryClipboard*>(self)->text.c_str(); }
  static void Set(void* self, const char* text) { static_cast<EntryClipboard*>(self)->text = text; }
};

// Keys the shortcuts of these tests use, in slots of the harness's key table.
constexpr int kEntryKeyA = 300, kEntryKeyC = 301, kEntryKeyV = 302;

class EntryKeepsLettersTest : public ::testing::TestWithParam<EntryCase> {
 protected:
  void SetUp() override {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_A] = kEntryKeyA;
    io.KeyMap[ImGuiKey_C] = kEntryKeyC;
    io.KeyMap[ImGuiKey_V] = kEntryKeyV;
    io.GetClipboardTextFn = EntryClipboard::Get;
    io.SetClipboardTextFn = EntryClipboard::Set;
    io.ClipboardUserData = &clipboard_;
    entry_ = GetParam().password ? Entry::NewPassword() : Entry::New();
    entry_->SetRevealable(true);
    h_.Content = [this] {
      ImGui::SetCursorScreenPos(ImVec2(100, 100));
      entry_->Draw(300);
    };
  }
  void Focus() {
    h_.Click(ImVec2(150, 110));
    ASSERT_TRUE(entry_->Focused());
  }
  void Shortcut(int key) {
    ImGui::GetIO().KeyCtrl = true;
    h_.Tap(key);
    ImGui::GetIO().KeyCtrl = false;
    h_.Frame();
  }
  KitHarness h_;
  EntryClipboard clipboard_;
  std::shared_ptr<Entry> entry_;
};

// Letters beyond 16 bits, joined sequences, private-use letters and U+FFFD
// itself: typed or pasted, the entry's text is their UTF-8, byte for byte.
TEST_P(EntryKeepsLettersTest, EveryLetterTypedOrPastedIsKeptByteForByte) {
  const std::string texts[] = {
      "\xF0\x9F\x8E\x89",                                                  // 🎉
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",  // 👨‍👩‍👧
      "\xF0\x9D\x94\x98",                                                  // 𝔘
      "\xD0\x98\xD1\x80\xD0\xB8\xD0\xBD\xD0\xB0 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x89",  // Ирина 日本 🎉
      "\xEE\x80\x80 private \xEF\xA3\xBF",                                // U+E000, U+F8FF
      "\xEF\xBF\xBD kept",                                                   // U+FFFD
  };
  Focus();
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Shortcut(kEntryKeyA);
    h_.Ui().Type(text.c_str());
    h_.Frames(2);
    EXPECT_EQ(entry_->Text(), text) << "typed over the selection";
    Shortcut(kEntryKeyA);
    clipboard_.text = "(" + text + ")";
    Shortcut(kEntryKeyV);
    EXPECT_EQ(entry_->Text(), "(" + text + ")") << "pasted over the selection";
  }
}

// A stored name holding such a letter survives an edit of the entry: what
// is typed is added to it, and Backspace takes the letter whole.
TEST_P(EntryKeepsLettersTest, AnEditKeepsTheLettersAlreadyThere) {
  const std::string name = "\xD0\x9C\xD0\xB0\xD1\x80\xD1\x96\xD1\x8F \xF0\x9F\x8E\x89";  // Марія 🎉
  entry_->SetText(name);
  h_.Frames(2);
  // A click right of the text puts the cursor at its end.
  h_.Click(ImVec2(350, 110));
  ASSERT_TRUE(entry_->Focused());
  h_.Ui().Type("!");
  h_.Frames(2);
  EXPECT_EQ(entry_->Text(), name + "!");
  h_.Tap(HeadlessUi::kBackspaceKey);
  h_.Tap(HeadlessUi::kBackspaceKey);
  EXPECT_EQ(entry_->Text(), "\xD0\x9C\xD0\xB0\xD1\x80\xD1\x96\xD1\x8F ");
}

// What is copied out of an entry is its text, not the stand-ins it is
// edited in (a hidden password is not copied at all).
TEST_P(EntryKeepsLettersTest, ACopyIsTheTextItself) {
  const std::string text = "\xF0\x9F\x90\x88\xE2\x80\x8D\xE2\xAC\x9B \xEE\x80\x81";  // 🐈‍⬛ U+E001
  entry_->SetText(text);
  Focus();
  clipboard_.text = "before";
  Shortcut(kEntryKeyA);
  Shortcut(kEntryKeyC);
  EXPECT_EQ(clipboard_.text, GetParam().password ? "before" : text);
  EXPECT_EQ(entry_->Text(), text);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EntryKeepsLettersTest,
                         ::testing::Values(EntryCase{"Plain", false}, EntryCase{"Password", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RevealableEntryTest, TheSwitchShowsAndHidesTheTextAndKeepsItASecret) {
  KitHarness h;
  std::shared_ptr<Entry> entry = Entry::NewPassword();
  entry->SetRows(3);
  entry->SetRevealable(true);
  h.Content = [&] {
    ImGui::SetCursorScreenPos(ImVec2(100, 100));
    entry->Draw(300);
  };
  h.Click(ImVec2(150, 110));
  h.Ui().Type("abandon ability");
  h.Frames(2);
  EXPECT_FALSE(entry->Revealed());
  // The switch stands at the entry's right edge.
  h.Click(ImVec2(100 + 300 - 16, 116));
  EXPECT_TRUE(entry->Revealed());
  h.Frames(2);
  EXPECT_TRUE(entry->Focused()) << "the keyboard goes back to the words";
  h.Ui().Type(" able");
  h.Frames(2);
  EXPECT_EQ(entry->Text(), "abandon ability able");
  h.Click(ImVec2(100 + 300 - 16, 116));
  EXPECT_FALSE(entry->Revealed());
  const char* buffer = entry->Text().data();
  entry->Wipe();
  for (size_t i = 0; i < Entry::kPasswordCapacity; ++i) ASSERT_EQ(buffer[i], 0) << "shown or not, it is wiped";

  std::shared_ptr<Entry> plain = Entry::New();
  plain->SetRevealable(true);
  EXPECT_FALSE(plain->Revealable()) << "only a secret has something to hide";
}

}  // namespace
}  // namespace hollvane::ui
