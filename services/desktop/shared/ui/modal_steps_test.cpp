/*
 * Drives the dialog's steps through a headless ImGui harness: texts are typed or set, buttons are
 * clicked where they were drawn, and the tests check captions, enabled states, callbacks and
 * leftover memory. The fixture shows one dialog on the harness's canvas, and a test may replace
 * its content with several steps in turn. Its log records closing next to other callbacks, so
 * their order can be compared. The wiping tests first prove that the secret can be found in
 * ImGui's edit state, then that it is gone. The final test exercises the entry alone, without a
 * dialog.
 */
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstring>

#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "services/desktop/shared/ui/modal.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_points.h"

namespace hollvane::ui {
namespace {

using hollvane::testing::HeadlessUi;
using hollvane::testing::KitHarness;

using hollvane::testing::Centre;

// Looks at all `n` bytes instead of stopping at the first zero, so remains behind a cleared first
// character are found. The memory must still be alive.
bool AllZero(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Whether Dear ImGui's edit state still holds `secret` anywhere in its
// buffers (as UTF-8 or as wide characters).
bool EditStateHolds(const std::string& secret) {
  ImGuiContext& g = *GImGui;
  const ImGuiInputTextState& s = g.InputTextState;
  // Searches the whole capacity, not just the size: a buffer that was shortened still holds its
  // old characters past the end.
  auto in_chars = [&](const ImVector<char>& v) {
    if (v.Data == nullptr) return false;
    return std::string_view(v.Data, static_cast<size_t>(v.Capacity)).find(secret) != std::string_view::npos;
  };
  if (in_chars(s.TextA) || in_chars(s.InitialTextA)) return true;
  if (s.TextW.Data != nullptr) {
    std::string narrow;
    // Narrowing each wide character to one byte finds ASCII secrets only, so the tests must use
    // such passwords.
    for (int i = 0; i < s.TextW.Capacity; ++i) narrow += static_cast<char>(s.TextW.Data[i]);
    if (narrow.find(secret) != std::string::npos) return true;
  }
  // The undo storage is read over its full array, whatever part of it is in use, since deleted
  // text may linger there.
  const auto* undo = reinterpret_cast<const ImWchar*>(s.Stb.undostate.undo_char);
  std::string narrow;
  for (size_t i = 0; i < sizeof(s.Stb.undostate.undo_char) / sizeof(ImWchar); ++i) narrow += static_cast<char>(undo[i]);
  if (narrow.find(secret) != std::string::npos) return true;
  // Typed characters pass through this queue before they reach the entry, so it is searched to its
  // capacity as well.
  const ImVector<ImWchar>& queue = g.IO.InputQueueCharacters;
  std::string typed;
  for (int i = 0; i < queue.Capacity; ++i) typed += static_cast<char>(queue.Data[i]);
  return typed.find(secret) != std::string::npos;
}

class ModalStepsTest : public ::testing::Test {
 protected:
  // The tests compare captions with their English texts, so the translations are installed and the
  // language fixed once for the whole suite.
  static void SetUpTestSuite() {
    Result<i18n::Catalog> tables = EmbeddedTranslations();
    ASSERT_TRUE(tables.ok()) << tables.error().Message();
    i18n::Install(std::move(tables).value());
    ASSERT_TRUE(i18n::SetLanguage("en"));
  }
  void SetUp() override {
    dialog_.OnClosed = [this] { log_.push_back("closed"); };
    dialog_.Show();
  }
  // Types into the entry that has keyboard focus (focus takes a frame).
  void Type(const char* text) {
    // With an empty text this just lets a requested focus take effect, which the Return tests use
    // before pressing the key.
    h_.Frames(2);
    h_.Ui().Type(text);
    h_.Frame();
  }
  void Key(int key) { h_.Tap(key); }
  void ClickButton(const ModalButton& b) {
    // Draws a frame first, so that a button from content just set has a place to be clicked at.
    h_.Frame();
    h_.Click(Centre(*b));
  }

  // Declared before the dialog and so destroyed after it: the dialog refers to the harness's
  // overlay stack to the end.
  KitHarness h_{ImVec2(1000, 800)};
  Modal dialog_{"Account", &h_.Canvas()};
  // Destroyed before the dialog, whose OnClosed writes here. That holds because destroying a shown
  // dialog does not run OnClosed.
  std::vector<std::string> log_;
};

TEST_F(ModalStepsTest, NewPasswordNeedsBothAndComparesThemExactly) {
  EntryRef first = Entry::NewPassword(), second = Entry::NewPassword();
  int continued = 0;
  ProblemRef problem = dialog_.ShowNewPassword("New password", "Choose one", first, second, [&] { ++continued; });
  ASSERT_EQ(dialog_.Buttons().size(), 2u);
  const ModalButton primary = dialog_.Buttons()[1];
  EXPECT_EQ(primary->text, "Continue");
  EXPECT_EQ(dialog_.Buttons()[0]->text, "Cancel");
  EXPECT_EQ(primary->importance, Importance::High);
  EXPECT_TRUE(primary->disabled);

  // SetText runs the entry's change handler, so the button's state can be checked without drawing
  // a frame.
  first->SetText("correct horse");
  EXPECT_TRUE(primary->disabled) << "both entries must be filled";
  second->SetText("   ");
  EXPECT_TRUE(primary->disabled) << "spaces only count as empty";
  // Trimmed, this is not empty, so the button is enabled; compared byte for byte it has 14
  // characters against 13, so Continue reports the mismatch.
  second->SetText("correct horse ");
  EXPECT_FALSE(primary->disabled);
  ClickButton(primary);
  EXPECT_EQ(continued, 0) << "a trailing space makes a different password";
  EXPECT_TRUE(problem->visible);
  EXPECT_EQ(problem->text, "The passwords do not match.");

  // Shown again after the error, the screen's entries keep their texts.
  problem = dialog_.ShowNewPassword("New password", "Choose one", first, second, [&] { ++continued; });
  EXPECT_EQ(second->Text(), "correct horse ");
  second->SetText("correct horse");
  ClickButton(dialog_.Buttons()[1]);
  EXPECT_EQ(continued, 1);
}

TEST_F(ModalStepsTest, TheMismatchGoesOnceTheTwoPasswordsAgreeAndOtherProblemsStay) {
  EntryRef first = Entry::NewPassword(), second = Entry::NewPassword();
  ProblemRef problem = dialog_.ShowNewPassword("New password", "Choose one", first, second, nullptr);
  first->SetText("correct horse");
  // Differs by one letter, so both entries count as filled and only the comparison in Continue can
  // object.
  second->SetText("correct hose");
  ClickButton(dialog_.Buttons()[1]);
  ASSERT_TRUE(problem->visible);
  // Corrected step by step: still different, then equal.
  second->SetText("correct hors");
  EXPECT_TRUE(problem->visible);
  second->SetText("correct horse");
  EXPECT_FALSE(problem->visible) << "the two agree now, before Continue";

  // A problem the screen said after Continue (a weak password) is not the
  // step's to take away.
  int continued = 0;
  problem = dialog_.ShowNewPassword("New password", "Choose one", first, second, [&] {
    ++continued;
  });
  // The entries still agree from above, so the step came up with its button enabled and Continue
  // goes straight to the callback.
  ClickButton(dialog_.Buttons()[1]);
  ASSERT_EQ(continued, 1);
  Say(*problem, "Too easy to guess.");
  // The two texts are equal here, so only the cleared mismatch flag keeps the change handler from
  // hiding the label.
  first->SetText("correct horse");
  EXPECT_TRUE(problem->visible);
  EXPECT_EQ(problem->text, "Too easy to guess.");
}

TEST_F(ModalStepsTest, ReturnTapsThePrimaryFromTheLastEntryOnlyWhileEnabled) {
  EntryRef handle = Entry::New();
  int continued = 0;
  dialog_.ShowHandleConfirm("Start over", "This deletes everything.", "anna", handle,
                            [](std::string_view t) { return t == "@anna"; }, [&] { ++continued; });
  // One letter short of what the predicate accepts, so the primary is still disabled when Return
  // is pressed.
  Type("@ann");
  Key(HeadlessUi::kEnterKey);
  EXPECT_EQ(continued, 0) << "Return on a disabled primary does nothing";
  // Return gives up the entry's focus: take it again.
  handle->RequestFocus();
  Type("a");
  EXPECT_EQ(handle->Text(), "@anna");
  EXPECT_FALSE(dialog_.Buttons()[1]->disabled);
  handle->RequestFocus();
  Type("");
  Key(HeadlessUi::kEnterKey);
  EXPECT_EQ(continued, 1);

  // In a step with two entries, Return in the first one does nothing.
  EntryRef a = Entry::NewPassword(), b = Entry::NewPassword();
  // Filled and equal entries leave the primary enabled, so the count would rise if Return in the
  // first entry submitted. It stays at the 1 reached above.
  a->SetText("x");
  b->SetText("x");
  dialog_.ShowNewPassword("New password", "", a, b, [&] { ++continued; });
  Type("");  // focus is on the first entry
  Key(HeadlessUi::kEnterKey);
  EXPECT_EQ(continued, 1);
}

TEST_F(ModalStepsTest, PrimaryIsAlwaysHighAndCaptionsFollowTheStep) {
  // Passed as Danger to show that StepBody overrides the importance; ShowReauth, further down,
  // keeps it.
  ModalButton b = dialog_.ShowStep("Step", ModalAction{"Next", Importance::Danger, 0, false, nullptr}, {});
  EXPECT_EQ(b->importance, Importance::High) << "a step's primary is high whatever the screen passed";
  dialog_.ShowPasswordOnly("Unlock", "Enter it", "Password", "Unlock", nullptr);
  EXPECT_EQ(dialog_.Buttons()[0]->text, "Close");
  EXPECT_EQ(dialog_.Buttons()[1]->text, "Unlock");
  dialog_.ShowWords("Words", "Write them down", {"a", "b"}, nullptr);
  EXPECT_EQ(dialog_.Buttons()[0]->text, "Cancel");
  EXPECT_EQ(dialog_.Buttons()[1]->text, "I wrote them down");
  EXPECT_FALSE(dialog_.Buttons()[1]->disabled) << "always enabled";
  ReauthStep danger = dialog_.ShowReauth(Reauth{"Delete account", "Gone for good", "anna", "Delete", true, nullptr, nullptr});
  EXPECT_EQ(danger.confirm->importance, Importance::Danger);
  EXPECT_EQ(dialog_.Title(), "Confirm this action");
  ReauthStep plain = dialog_.ShowReauth(Reauth{"Rotate keys", "", "anna", "Rotate", false, nullptr, nullptr});
  EXPECT_EQ(plain.confirm->importance, Importance::High);
  EXPECT_EQ(plain.forgot, nullptr) << "no forgot button without OnForgot";
  // Draws the last step, so its rows are also run without the forgotten-password button.
  h_.Frames(2);
}

TEST_F(ModalStepsTest, WordAnswersAskForThosePositions) {
  int continued = 0;
  WordAnswersStep step = dialog_.ShowWordAnswers("Check", {3, 17, 22}, [&] { ++continued; });
  ASSERT_EQ(step.entries.size(), 3u);
  EXPECT_EQ(step.entries[0]->Placeholder, "Word 3");
  EXPECT_EQ(step.entries[2]->Placeholder, "Word 22");
  EXPECT_TRUE(dialog_.Buttons()[1]->disabled);
  // Any non-empty word will do: the step does not know the right ones, and judging them is left to
  // the screen.
  for (const EntryRef& e : step.entries) e->SetText("oak");
  EXPECT_FALSE(dialog_.Buttons()[1]->disabled);
  ClickButton(dialog_.Buttons()[1]);
  EXPECT_EQ(continued, 1);
  EXPECT_EQ(step.entries[1]->Text(), "oak") << "the screen reads the words afterwards";
}

TEST_F(ModalStepsTest, ReauthEnablesOnAnyCharacterAndForgotClosesFirst) {
  std::vector<std::string> confirmed;
  Reauth o{"Change password", "You will sign in again.", "anna", "Confirm", false, nullptr, nullptr};
  o.OnConfirm = [&](std::string_view pw) { confirmed.emplace_back(pw); };
  o.OnForgot = [&] { log_.push_back("forgot"); };
  ReauthStep step = dialog_.ShowReauth(o);
  EXPECT_TRUE(step.confirm->disabled);
  // Filled would treat this as empty; the re-authentication step has its own predicate, which does
  // not trim.
  Type(" ");
  EXPECT_FALSE(step.confirm->disabled) << "a space is a character of a password";
  ASSERT_NE(step.forgot, nullptr);
  EXPECT_EQ(step.forgot->text, "Forgot your password?");
  ClickButton(step.forgot);
  // "closed" comes from the fixture's OnClosed, which Hide runs before the button's handler goes
  // on to OnForgot.
  EXPECT_EQ(log_, std::vector<std::string>({"closed", "forgot"})) << "hidden before OnForgot";
  EXPECT_TRUE(confirmed.empty());
}

// Typed passwords leave no copy in our buffers or the toolkit's.
TEST_F(ModalStepsTest, ASubmittedPasswordIsWipedEverywhere) {
  std::string received;
  const char* buffer = nullptr;
  Reauth o{"Delete account", "", "anna", "Delete", true, nullptr, nullptr};
  o.OnConfirm = [&](std::string_view pw) {
    received.assign(pw);
    // Points into the entry's own buffer. It can be read after the call because the callback
    // leaves the content in place, and the content keeps the entry alive.
    buffer = pw.data();
  };
  dialog_.ShowReauth(o);
  Type("hunter2-secret");
  ASSERT_TRUE(EditStateHolds("hunter2-secret")) << "the check below must be able to see it";
  Key(HeadlessUi::kEnterKey);
  EXPECT_EQ(received, "hunter2-secret");
  ASSERT_NE(buffer, nullptr);
  EXPECT_TRUE(AllZero(buffer, Entry::kPasswordCapacity)) << "the entry's buffer is zeroed after the hand-over";
  // Looking again after further frames would also catch a copy that the toolkit put back later.
  h_.Frames(2);
  EXPECT_FALSE(EditStateHolds("hunter2-secret")) << "ImGui's edit state still holds the password";
}

TEST_F(ModalStepsTest, ACancelledPasswordIsWipedEverywhere) {
  struct Case {
    const char* name;
    bool escape;  // Escape instead of the Cancel button
  };
  for (const Case& c : {Case{"cancel button", false}, Case{"Escape", true}}) {
    SCOPED_TRACE(c.name);
    // The test holds the entries itself, so it can read them after the dialog is hidden and see
    // that they were emptied, not merely released.
    EntryRef first = Entry::NewPassword(), second = Entry::NewPassword();
    // The first case leaves the dialog hidden, so the second has to show it again.
    dialog_.Show();
    dialog_.ShowNewPassword("New password", "", first, second, nullptr);
    Type("tr0ub4dor&3");
    ASSERT_EQ(first->Text(), "tr0ub4dor&3");
    ASSERT_TRUE(EditStateHolds("tr0ub4dor&3"));
    if (c.escape) {
      h_.Escape();
    } else {
      ClickButton(dialog_.Buttons()[0]);
    }
    EXPECT_FALSE(dialog_.Visible());
    EXPECT_TRUE(first->Text().empty());
    h_.Frames(2);
    EXPECT_FALSE(EditStateHolds("tr0ub4dor&3"));
  }
}

TEST(EntryTest, PasswordsStayInTheirFixedBuffer) {
  EntryRef e = Entry::NewPassword();
  // Remembered to show that the text never moves: a reallocation could leave a copy of the
  // password in freed memory.
  const char* before = e->Text().data();
  e->SetText(std::string(5000, 'a'));
  EXPECT_EQ(e->Text().size(), Entry::kPasswordCapacity) << "cut at the capacity";
  EXPECT_EQ(e->Text().data(), before) << "never reallocated";
  // The last character takes two bytes, which makes the text one byte too long. Cutting at the
  // capacity would keep half of it, so the whole character goes and capacity - 1 bytes remain.
  e->SetText(std::string(Entry::kPasswordCapacity - 1, 'b') + "\xD0\x96");
  EXPECT_EQ(e->Text().size(), Entry::kPasswordCapacity - 1) << "cut between characters";
  e->Wipe();
  // One byte more than the capacity, to cover the byte after the longest possible text.
  EXPECT_TRUE(AllZero(before, Entry::kPasswordCapacity + 1));
  // The contrast: an ordinary entry takes all 5000 characters, and setting them counts as a single
  // change.
  EntryRef plain = Entry::New("Search");
  int changes = 0;
  plain->OnChanged = [&](std::string_view) { ++changes; };
  plain->SetText(std::string(5000, 'a'));
  EXPECT_EQ(plain->Text().size(), 5000u);
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace hollvane::ui
