/*
 * Drives dialogs through a harness that runs UI frames, presses Escape and clicks, then checks
 * where cards and buttons land and which callbacks run. A test gives a dialog its content, shows
 * it on the harness canvas and runs frames before it reads rectangles or clicks, since positions
 * come from what was drawn. Escape goes to the top entry of that canvas, so the order of Show and
 * Raise calls decides which dialog reacts.
 */
#include "services/desktop/shared/ui/modal.h"

#include <gtest/gtest.h>

#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_points.h"

namespace hollvane::ui {
namespace {

using hollvane::testing::KitHarness;

using hollvane::testing::Centre;

class ModalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Result<i18n::Catalog> tables = EmbeddedTranslations();
    ASSERT_TRUE(tables.ok()) << tables.error().Message();
    i18n::Install(std::move(tables).value());
    ASSERT_TRUE(i18n::SetLanguage("en"));
  }

  // A dialog whose body is a block of the given height.
  std::unique_ptr<Modal> NewDialog(std::string title, float body_height = 40) {
    // The body lambda copies body_height because it runs in later frames, when this call has
    // returned.
    auto m = std::make_unique<Modal>(std::move(title), &h_.Canvas());
    (void)m->SetContent([body_height] { ImGui::Dummy(ImVec2(10, body_height)); },
                        {ModalAction{"OK", Importance::High, 0, false, nullptr}});
    return m;
  }

  // Dialogs keep to this canvas and are locals of the tests, so they are destroyed before it. The
  // centring sums rely on the 1200 by 800 size.
  KitHarness h_{ImVec2(1200, 800)};
};

TEST_F(ModalTest, WidthDefaultsTo440AndHeightFollowsTheContent) {
  auto dialog = NewDialog("Rename album");
  EXPECT_FLOAT_EQ(dialog->Width(), 440);
  dialog->Show();
  // A self-sizing overlay window takes its size from the content of the frame before, so the card
  // is measured after several frames, not one.
  h_.Frames(3);
  const TargetRect card = dialog->CardRect();
  EXPECT_FLOAT_EQ(card.Width(), 440);
  EXPECT_FLOAT_EQ(card.min.x, (1200 - 440) / 2.0f) << "centred";
  EXPECT_NEAR(card.min.y, (800 - card.Height()) / 2, 1);

  auto tall = NewDialog("Rename album", 140);
  tall->SetWidth(960);
  (void)tall->SetContent([] { ImGui::Dummy(ImVec2(10, 140)); }, {});
  tall->Show();
  h_.Frames(3);
  EXPECT_FLOAT_EQ(tall->CardRect().Width(), 960);
  // The body grows by 140 - 40 = 100 and the missing action row gives back 36, so the second card
  // is 64 taller.
  EXPECT_NEAR(tall->CardRect().Height() - card.Height(), 100 - 36, 0.5f) << "100 more body, no buttons";
  tall->SetWidth(-5);
  EXPECT_FLOAT_EQ(tall->Width(), 440);
}

TEST_F(ModalTest, ActionButtonsHonourTheirMinimumSizesAndStandRightAligned) {
  auto dialog = std::make_unique<Modal>("Delete", &h_.Canvas());
  std::vector<ModalButton> buttons =
      dialog->SetContent([] { ImGui::Dummy(ImVec2(10, 10)); },
                         {ModalAction{"No", Importance::Medium, 120, false, nullptr},
                          ModalAction{"Delete", Importance::Danger, -4, false, nullptr}});
  dialog->Show();
  h_.Frames(3);
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_GE(buttons[0]->drawn_max.x - buttons[0]->drawn_min.x, 120);
  for (const ModalButton& b : buttons) EXPECT_GE(b->drawn_max.y - b->drawn_min.y, 36);
  // With the default card, centred from 380 to 820, the last button ends at 796 and the one before
  // it stops 12 short of its left edge.
  EXPECT_NEAR(buttons[1]->drawn_max.x, dialog->CardRect().max.x - 24, 1) << "24 from the card's right edge";
  EXPECT_NEAR(buttons[1]->drawn_min.x - buttons[0]->drawn_max.x, 12, 0.5f);
}

TEST_F(ModalTest, EscapeDismissesTheTopmostOnlyAndRaiseReorders) {
  auto lower = NewDialog("Lower");
  auto upper = NewDialog("Upper");
  int lower_closed = 0, upper_closed = 0;
  lower->OnClosed = [&] { ++lower_closed; };
  upper->OnClosed = [&] { ++upper_closed; };
  lower->Show();
  upper->Show();
  h_.Frames(2);

  lower->Escape();  // not on top: nothing
  EXPECT_TRUE(lower->Visible());
  h_.Escape();
  EXPECT_FALSE(upper->Visible());
  EXPECT_TRUE(lower->Visible()) << "one press dismisses exactly one dialog";
  EXPECT_EQ(upper_closed, 1);

  upper->Show();
  h_.Frame();
  // Showing upper again put it back on top, so it takes Raise to make the next Escape reach lower.
  lower->Raise();
  EXPECT_TRUE(h_.Canvas().IsTop(*lower->Overlay()));
  h_.Escape();
  EXPECT_FALSE(lower->Visible()) << "after Raise the lower dialog is dismissed first";
  EXPECT_TRUE(upper->Visible());
  h_.Escape();
  EXPECT_FALSE(upper->Visible());
  EXPECT_EQ(lower_closed, 1);
  EXPECT_EQ(upper_closed, 2);
  // No key is pressed in this frame, so the result is None; Content would mean a press that found
  // no overlay open.
  EXPECT_EQ(h_.Frame(), EscapeTarget::None);
}

TEST_F(ModalTest, OnDismissDecidesAndHideClosesOnce) {
  auto dialog = std::make_unique<Modal>("Sign in", &h_.Canvas());
  int dismissed = 0, closed = 0;
  // This comes before SetContent, which is where the close control is created or dropped according
  // to the tooltip.
  dialog->SetDismiss("Close", [&] { ++dismissed; });
  dialog->OnClosed = [&] { ++closed; };
  (void)dialog->SetContent([] { ImGui::Dummy(ImVec2(10, 10)); }, {});
  ASSERT_NE(dialog->CloseControl(), nullptr);
  dialog->Show();
  h_.Frames(2);
  h_.Escape();
  const TargetRect x = dialog->CloseControl()->Rect();
  h_.Click(ImVec2((x.min.x + x.max.x) / 2, (x.min.y + x.max.y) / 2));
  EXPECT_EQ(dismissed, 2) << "Escape and the close control both go to OnDismiss";
  EXPECT_TRUE(dialog->Visible()) << "not hidden unless the callback hides it";
  EXPECT_EQ(closed, 0);

  dialog->Hide();
  dialog->Hide();
  EXPECT_EQ(closed, 1);
  dialog->Escape();
  EXPECT_EQ(dismissed, 2) << "a hidden dialog ignores Escape";

  // An empty tooltip removes the close control at the next SetContent.
  dialog->SetDismiss("", nullptr);
  EXPECT_NE(dialog->CloseControl(), nullptr);
  (void)dialog->SetContent([] {}, {});
  EXPECT_EQ(dialog->CloseControl(), nullptr);
  dialog->Dismiss();  // no OnDismiss and not shown: nothing
  EXPECT_EQ(closed, 1);
}

TEST_F(ModalTest, ConfirmHidesFirstAndCancelSkipsOnDismiss) {
  bool hidden_when_confirmed = false;
  int dismissed = 0;
  // Declared before it is filled because the confirm callback captures it by reference and reads
  // it only on a click, after the assignment.
  std::unique_ptr<Modal> dialog;
  dialog = NewConfirm("Delete album", [] { ModalParagraph("The photos stay on disk."); },
                      ModalAction{"Delete", Importance::Danger, 0, false,
                                  [&] { hidden_when_confirmed = !dialog->Visible(); }},
                      &h_.Canvas());
  dialog->OnDismiss = [&] { ++dismissed; };
  // NewConfirm puts its own Cancel button ahead of the given action.
  ASSERT_EQ(dialog->Buttons().size(), 2u);
  EXPECT_EQ(dialog->Buttons()[0]->text, "Cancel");
  EXPECT_FALSE(dialog->Visible()) << "returned unshown";

  dialog->Show();
  h_.Frames(3);
  h_.Click(Centre(*dialog->Buttons()[0]));
  EXPECT_FALSE(dialog->Visible());
  EXPECT_EQ(dismissed, 0) << "cancel hides without OnDismiss";

  dialog->Show();
  h_.Frames(3);
  h_.Click(Centre(*dialog->Buttons()[1]));
  // The flag turns true only if Visible() was already false when the callback ran, which proves
  // the order.
  EXPECT_TRUE(hidden_when_confirmed);

  auto info = NewInformation("Done", "All photos were scanned.", &h_.Canvas());
  ASSERT_EQ(info->Buttons().size(), 1u);
  EXPECT_EQ(info->Buttons()[0]->text, "Close");
  EXPECT_EQ(info->Buttons()[0]->importance, Importance::Medium);
}

TEST_F(ModalTest, StaysOnScreenInAWindowSmallerThanTheCard) {
  auto dialog = NewDialog("A very long title that does not fit into the narrow card at all", 900);
  dialog->Show();
  h_.Frames(2);
  ImGui::GetIO().DisplaySize = ImVec2(300, 200);  // the window shrinks while it is open
  h_.Frames(3);
  const TargetRect card = dialog->CardRect();
  // Plain centring would give (300 - 440) / 2 = -70 and push the card off the left edge, so the
  // position is held at 0 and the card is drawn narrower.
  EXPECT_FLOAT_EQ(card.min.x, 0) << "a window narrower than the card places it at x 0";
  EXPECT_GE(card.min.y, 0);
  EXPECT_LE(card.max.x, 300);
  EXPECT_LE(card.max.y, 200);
  EXPECT_FLOAT_EQ(dialog->Width(), 440) << "the requested width stays";
  // The action row is reachable by scrolling; Escape still works.
  h_.Escape();
  EXPECT_FALSE(dialog->Visible());
}

TEST_F(ModalTest, ACallbackMayDestroyTheDialog) {
  std::unique_ptr<Modal> dialog = std::make_unique<Modal>("Bye", &h_.Canvas());
  // The callback captures the owning pointer and destroys the dialog while its own button's click
  // is being handled, so nothing after the callback may touch the dialog.
  auto buttons = dialog->SetContent([] {}, {ModalAction{"Go", Importance::High, 0, false, [&] { dialog.reset(); }}});
  dialog->Show();
  h_.Frames(3);
  h_.Click(Centre(*buttons[0]));
  EXPECT_EQ(dialog, nullptr);
  EXPECT_EQ(h_.Canvas().Size(), 0u) << "destroying a shown dialog removes it";
  h_.Frame();
}

}  // namespace
}  // namespace hollvane::ui
