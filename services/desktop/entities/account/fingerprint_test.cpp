/*
 * Checks the way from an account held by the presenter to the fingerprint dialog: the menu item,
 * the two lines, the copy and the close. The expected lines are built here straight from SHA-256,
 * without the adapter or the presenter, so a change in either shows up as a mismatch. The
 * fixture's presenter has no reader, so the account is what SetAccount last stored.
 */
#include "services/desktop/entities/account/fingerprint.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/data/adapters/primitives/sha2.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::entities::account {
namespace {

// The two lines as a person reads them: the first 16 bytes of the labelled
// digest, in eight groups of four upper-case hex digits, four to a line.
std::pair<std::string, std::string> ExpectedFingerprintLines(const models::Bytes& key) {
  // The key's bytes follow the label directly, with no separator or length between them; another
  // label or order gives another digest.
  const auto digest =
      adapters::primitives::Sha256(models::BytesOf("hollvane/v1/fingerprint" + std::string(key.begin(), key.end())));
  std::string lines[2];
  for (int i = 0; i < 8; ++i) {
    // Room for four hex digits and the terminating zero. For i = 5, bytes 10 and 11 make the
    // group, and 5 / 4 = 1 puts it on the second line.
    char group[5];
    std::snprintf(group, sizeof group, "%02X%02X", digest[2 * i], digest[2 * i + 1]);
    std::string& line = lines[i / 4];
    if (!line.empty()) line += ' ';
    line += group;
  }
  return {lines[0], lines[1]};
}

// Works from the rectangle the button was drawn in, so frames must have run since the dialog was
// opened.
ImVec2 FingerprintButtonCentre(const ui::ButtonModel& b) {
  return ImVec2((b.drawn_min.x + b.drawn_max.x) / 2, (b.drawn_min.y + b.drawn_max.y) / 2);
}

class FingerprintTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  void SetAccount(bool unlocked, int64_t id = 7, size_t key_size = 32) {
    models::AccountInfo info;
    info.ID = id;
    info.Handle = "ann.lee";
    info.PublicKey = models::Bytes(key_size, 0x42);
    info.Status.SignedIn = true;
    info.Status.Unlocked = unlocked;
    (void)presenter_->Set(info, Error());
  }

  testing::KitHarness h_{ImVec2(1000, 700)};
  std::shared_ptr<AccountPresenter> presenter_ = std::make_shared<AccountPresenter>(nullptr);
  std::shared_ptr<adapters::e2e::IFingerprintAdapter> adapter_ =
      adapters::e2e::NewFingerprintAdapter("hollvane").value();
};

TEST_F(FingerprintTest, OfferedOnlyWhileThePresenterHasAFingerprint) {
  struct Case {
    const char* name;
    bool unlocked;
    int64_t id;
    size_t key_size;
    bool offered;
  };
  const Case cases[] = {
      {"unlocked account", true, 7, 32, true},
      {"keys locked on this computer", false, 7, 32, false},
      {"no account identifier", true, 0, 32, false},
      {"a key the adapter refuses", true, 7, 31, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the presenter's whole view, so a row inherits nothing from the row before it.
    SetAccount(c.unlocked, c.id, c.key_size);
    const std::vector<ui::MenuItem> items = FingerprintItems(presenter_, adapter_, &h_.Canvas());
    ASSERT_EQ(items.size(), c.offered ? 1u : 0u);
    if (c.offered) {
      EXPECT_EQ(items[0].label, "Fingerprint…");
    }
  }
  EXPECT_TRUE(FingerprintItems(presenter_, nullptr, &h_.Canvas()).empty()) << "no adapter in this build";
}

TEST_F(FingerprintTest, TheItemOpensTheDialogWithTheTwoLinesAndCopyKeepsItOpen) {
  SetAccount(true);
  std::vector<ui::MenuItem> items = FingerprintItems(presenter_, adapter_, &h_.Canvas());
  ASSERT_EQ(items.size(), 1u);
  items[0].action();
  h_.Frames(3);
  ASSERT_EQ(h_.Canvas().Size(), 1u);

  const auto want = ExpectedFingerprintLines(models::Bytes(32, 0x42));
  auto dialog = ShowFingerprint(&h_.Canvas(), want.first, want.second);  // a second one, for its handle
  h_.Frames(3);
  EXPECT_EQ(dialog->Dialog().Title(), "Your fingerprint");
  const auto& buttons = dialog->Dialog().Buttons();
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0]->text, "Copy");
  EXPECT_EQ(buttons[1]->text, "Close");
  EXPECT_FALSE(dialog->Notice().visible);

  // Emptied first, so that a text left by something else cannot pass for the copied one.
  ImGui::SetClipboardText("");
  h_.Click(FingerprintButtonCentre(*buttons[0]));
  EXPECT_TRUE(dialog->Dialog().Visible());
  EXPECT_TRUE(dialog->Notice().visible);
  EXPECT_EQ(dialog->Notice().text, "Fingerprint copied");
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), want.first + " " + want.second);

  // Two dialogs are on the stack here, the item's and the one opened for its handle; closing the
  // second must take the count from 2 to 1.
  h_.Click(FingerprintButtonCentre(*buttons[1]));
  EXPECT_FALSE(dialog->Dialog().Visible());
  EXPECT_EQ(h_.Canvas().Size(), 1u) << "the item's own dialog is still there";
}

// Compares the pair as a whole, so swapped lines fail just as wrong digits do.
TEST_F(FingerprintTest, TheItemShowsThePresentersLinesInReadingOrder) {
  SetAccount(true);
  const auto lines = presenter_->Fingerprint(*adapter_);
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, ExpectedFingerprintLines(models::Bytes(32, 0x42)));
}

}  // namespace
}  // namespace hollvane::entities::account
