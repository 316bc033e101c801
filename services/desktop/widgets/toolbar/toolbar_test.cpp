/*
 * Drives one toolbar on a headless window and checks its history, status pill, toast and account
 * button. The fixture gives the toolbar a counting clock and a tap counter, and hands the harness
 * a draw callback that puts the toast on top of the bar. State checks read the toolbar's members
 * right after a call, with no frame between. Input checks draw a frame first, then click at a
 * fixed point and read the counter.
 */
#include "services/desktop/widgets/toolbar/toolbar.h"

#include <gtest/gtest.h>

#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/ui_loop.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::widgets {
namespace {

using hollvane::testing::KitHarness;

class ToolbarTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseEnglishTexts();
  }
  void SetUp() override {
    // Each reading is one second after the last, so the n-th call gives 1700000000 + n and a time
    // tells which call made it.
    bar_.Now = [this] { return FromUnixSeconds(1700000000 + ++ticks_); };
    h_.Content = [this] {
      bar_.Draw();
      bar_.Toast.Draw(ImVec2(0, 60), ImVec2(1000, 700));
    };
  }

  KitHarness h_{ImVec2(1000, 700)};
  int account_taps_ = 0;
  // The tap callback writes account_taps_ through `this`, so the counter is declared ahead of the
  // toolbar.
  Toolbar bar_{{[] { ImGui::Dummy(ImVec2(160, 30)); }}, {}, [this] { ++account_taps_; }};
  int ticks_ = 0;
};

TEST_F(ToolbarTest, HistoryKeepsTheFiftyNewestAndCountsUnreadUpToThem) {
  // Sixty notes against room for fifty: 1 to 10 fall out, 11 to 60 stay, newest first. The last
  // stamp is 1700000060 only if Now is read once per note.
  for (int i = 1; i <= 60; ++i) bar_.Notify("note " + std::to_string(i));
  ASSERT_EQ(bar_.Notifications.Items().size(), 50u);
  EXPECT_EQ(bar_.Notifications.Items().front().Text, "note 60");
  EXPECT_EQ(bar_.Notifications.Items().back().Text, "note 11") << "the 51st dropped the oldest";
  EXPECT_EQ(bar_.Notifications.Unread(), 50u);
  EXPECT_EQ(bar_.Notifications.Items().front().At, FromUnixSeconds(1700000060)) << "stamped by Now";
  EXPECT_TRUE(bar_.UnreadVisible());
  bar_.Notifications.MarkRead();
  EXPECT_TRUE(bar_.UnreadVisible()) << "the dot follows only after SyncUnread";
  bar_.SyncUnread();
  EXPECT_FALSE(bar_.UnreadVisible());
  bar_.NotifyLevel(ui::ToastLevel::Error, "");
  EXPECT_EQ(bar_.Notifications.Items().size(), 50u) << "empty texts are ignored";
}

TEST_F(ToolbarTest, StatusPillShowsBusyWorkAndFinishedWorkBecomesANotification) {
  struct Case {
    const char* name;
    std::string text;
    bool busy;
    bool pill;
    size_t notes;  // history entries afterwards
  };
  const Case cases[] = {
      {"busy with a text", "Scanning Summer…", true, true, 0},
      {"busy without a text", "", true, false, 0},
      {"idle with a text", "Scan finished", false, false, 1},
      {"idle without a text", "", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one toolbar, so what the last one left is removed before its entries are
    // counted.
    bar_.Notifications.Clear();
    bar_.Toast.Hide();
    // Starting busy makes the idle cases a change from running to finished, which is what yields
    // the notification.
    bar_.SetStatus("Working", true);  // something was running
    bar_.SetStatus(c.text, c.busy);
    EXPECT_EQ(bar_.PillVisible(), c.pill);
    EXPECT_EQ(bar_.SpinnerRunning(), c.pill);
    EXPECT_EQ(bar_.Notifications.Items().size(), c.notes);
    EXPECT_EQ(bar_.Toast.Visible(), c.notes > 0);
    if (c.notes > 0) {
      EXPECT_EQ(bar_.Toast.Level(), 0) << "an info toast";
      EXPECT_EQ(bar_.Notifications.Items()[0].Text, c.text);
    }
    h_.Frame();
  }
}

TEST_F(ToolbarTest, TheSpinnerAsksForFramesOnlyWhileBusy) {
  bar_.SetStatus("Scanning", true);
  h_.Frame();
  EXPECT_TRUE(ui::TakeAnimationRequest());
  // The empty text ends the work without a toast, so the idle frame differs from the busy one by
  // the spinner alone.
  bar_.SetStatus("", false);
  h_.Frame();
  EXPECT_FALSE(ui::TakeAnimationRequest()) << "an idle toolbar lets the window sleep";
}

TEST_F(ToolbarTest, AnOpenHistoryGetsTheNotificationButNoToast) {
  bool history_open = true;
  // Returning true holds the toast back. The callback refers to a local, so nothing may notify
  // once the test body has ended.
  bar_.OnNotify = [&] {
    // The open history marks everything read, as the shell's view does.
    bar_.Notifications.MarkRead();
    return history_open;
  };
  bar_.NotifyWarning("Album folder is missing");
  EXPECT_EQ(bar_.Notifications.Items().size(), 1u);
  EXPECT_FALSE(bar_.Toast.Visible());
  EXPECT_FALSE(bar_.UnreadVisible()) << "the dot follows the count OnNotify left";
  history_open = false;
  // This one leaves the note unread, so both toast and dot must appear.
  bar_.OnNotify = [&] { return history_open; };
  bar_.NotifyError("Could not rename");
  EXPECT_TRUE(bar_.Toast.Visible());
  EXPECT_EQ(bar_.Toast.Level(), 3);
  EXPECT_TRUE(bar_.UnreadVisible());
}

TEST_F(ToolbarTest, AccountCaptionIsFittedAndDefaultsToAccount) {
  EXPECT_EQ(bar_.Account.Caption(), "Account");
  bar_.Account.SetAccount("@anna");
  EXPECT_EQ(bar_.Account.Caption(), "@anna");
  bar_.Account.SetAccount("");
  EXPECT_EQ(bar_.Account.Caption(), "Account");
  bar_.Account.SetAccount("@" + std::string(200, 'w'));
  // These three bytes are the UTF-8 form of the ellipsis; the width limit below includes it.
  EXPECT_TRUE(bar_.Account.Caption().ends_with("\xE2\x80\xA6"));
  EXPECT_LE(ui::MeasureText(bar_.Account.Caption(), 13, false).x, 152);
  h_.Frame();
}

TEST_F(ToolbarTest, TheAccountButtonTapsUnlessDisabled) {
  h_.Frame();
  // The button stands at the right end, 16 from the edge.
  const ImVec2 at(1000 - 16 - 20, 8 + 18);
  h_.Click(at);
  EXPECT_EQ(account_taps_, 1);
  EXPECT_TRUE(bar_.Account.Hovered());
  EXPECT_TRUE(bar_.Account.Focused());
  // The key reaches the button because the click left it focused.
  h_.Tap(hollvane::testing::HeadlessUi::kSpaceKey);
  EXPECT_EQ(account_taps_, 2) << "keyboard activation";
  bar_.Account.Disabled = true;
  // Pointer and focus are still on the button from before, so the checks below show that disabling
  // hides both.
  h_.Click(at);
  h_.Tap(hollvane::testing::HeadlessUi::kSpaceKey);
  EXPECT_EQ(account_taps_, 2);
  EXPECT_FALSE(bar_.Account.Hovered()) << "a disabled button shows no hover";
  EXPECT_FALSE(bar_.Account.Focused()) << "nor focus";
}

TEST_F(ToolbarTest, ALongStatusNeverPushesTheAccountButtonAway) {
  bar_.Account.SetAccount("@anna");
  // 600 characters would need less than 1.7 units each to fit the 1000 wide window.
  bar_.SetStatus(std::string(600, 'x'), true);
  h_.Frames(2);
  h_.Click(ImVec2(1000 - 16 - 20, 8 + 18));
  EXPECT_EQ(account_taps_, 1) << "the button stays at the right end";
}

}  // namespace
}  // namespace hollvane::widgets
