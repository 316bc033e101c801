/*
 * Drives a real panel through the UI harness and checks what it shows and what its taps do. Most
 * tests flatten the built page into lines of text and compare them with the expected list; clicks
 * look a piece up by the start of its line and aim at the middle of where it was last drawn, so a
 * page needs a frame before it can be clicked. A test fills the slots, calls Make and then Open,
 * in that order, because the panel takes its slots when it is constructed. The actions log whether
 * the panel was still visible, which is how the order of closing and acting is checked.
 */
#include "services/desktop/widgets/account_panel/account_panel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/data/consts/errors.h"
#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/resources.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"
#include "testing/account_screen_doubles.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::widgets::account_panel {
namespace {

using entities::account::AccountPresenter;
using testing::SignedInAccountInfo;
using Lines = std::vector<std::string>;

// Turns a piece into the one line the expectations are written in. A header or signature row
// appends the line of its first child after a bar. An action row must have its Row set and a
// kBeside piece its button, as both are used without a check. A kProgress line does not tell
// whether the indicator runs; ProgressRunning does.
std::string PanelLine(const Piece& p) {
  std::string flags;
  if (p.Disabled) flags += " [disabled]";
  switch (p.Kind) {
    case PieceKind::kParagraph:
      return (p.Muted ? "muted " : "text ") + p.Text;
    case PieceKind::kButton:
      if (p.Importance == ui::Importance::High) flags += " [primary]";
      if (p.Icon != nullptr) flags += " [" + std::string(ui::IconNameOf(*p.Icon)) + "]";
      return "button " + p.Text + flags;
    case PieceKind::kCheckBox:
      return "check " + p.Text + (p.Checked ? " [x]" : " [ ]") + flags;
    case PieceKind::kActionRow:
      return "row " + p.Row->Title + (p.Row->Detail.empty() ? "" : " / " + p.Row->Detail) +
             (p.Row->Disabled ? " [disabled]" : "");
    case PieceKind::kSeparator:
      return "---";
    case PieceKind::kCaption:
      return "caption " + p.Text;
    case PieceKind::kHeader:
      return "header " + p.Text + (p.Children.empty() ? "" : " | " + PanelLine(p.Children.front()));
    case PieceKind::kBeside:
      return "beside '" + p.Text + "' | " + PanelLine(p.Children.front());
    case PieceKind::kContent:
      return "content";
    case PieceKind::kProgress:
      return "progress";
  }
  // Reached only with a value outside the enum, as each kind returns above.
  return "?";
}

// Each card starts with a marker for its frame, so index 0 is the marker of the first card and its
// pieces follow from index 1. Tests that index into the result count on this.
Lines PanelLines(const Page& page) {
  Lines out;
  for (const Card& card : page.Cards) {
    out.push_back(card.Framed ? "[card]" : "[list]");
    for (const Piece& p : card.Pieces) out.push_back(PanelLine(p));
  }
  return out;
}

// The first piece whose line starts with `prefix`, searched into headers and
// rows beside a signature; null when none.
Piece* PanelFind(Page& page, const std::string& prefix) {
  // Searches in page order and one level deep, and matches the start of the line, so flags such as
  // [disabled] at its end need not be given. The pointer leads into the page and is dead after the
  // next rebuild, so look the piece up again after a click.
  for (Card& card : page.Cards) {
    for (Piece& p : card.Pieces) {
      if (PanelLine(p).rfind(prefix, 0) == 0) return &p;
      for (Piece& child : p.Children) {
        if (PanelLine(child).rfind(prefix, 0) == 0) return &child;
      }
    }
  }
  return nullptr;
}

// A read that answers the signed-in account and, while it reads, runs a
// probe of the panel.
class PanelProbingRead final : public usecases::IAccountReadUseCase {
 public:
  usecases::AccountInfoOutcome Execute(const Context&) override {
    // Runs inside Execute, while the presenter still waits for the answer: the moment at which the
    // loading state can be seen.
    if (during) during();
    return {answer, Error()};
  }
  std::function<void()> during;
  models::AccountInfo answer = SignedInAccountInfo(7, "ann.lee", true);
};

ImVec2 PanelCentre(ui::TargetRect r) { return ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2); }

class AccountPanelTest : public ::testing::Test {
 protected:
  // The expected lines are spelled out in English.
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  void SetUp() override { h_.Frames(2); }

  // The panel over the slots as the test filled them.
  Panel& Make(bool available = true) {
    // The panel gets a copy of slots_, so a later change to them needs another Make. The account
    // and the history are shared and keep their state across panels. The new panel is constructed
    // before the old one is destroyed.
    panel_ = std::make_unique<Panel>(&h_.Canvas(), account_, &history_, available, slots_);
    panel_->OnRead = [this] { ++reads_; };
    return *panel_;
  }
  void Open() {
    // On the 1000 x 800 canvas this anchor puts the pop-up at x 590 to 990, from y 52, 560 high,
    // as in the first placement case below. The frames afterwards let the pieces be drawn, so that
    // Drawn is filled in before a click.
    panel_->Open([] { return ui::TargetRect{ImVec2(880, 8), ImVec2(990, 44)}; });
    h_.Frames(3);
  }
  ui::MenuItem Item(const std::string& label, bool disabled = false) {
    // Visibility is read when the action runs, not when the item is made, so "(closed)" proves
    // that the panel was closed before the action.
    ui::MenuItem item{label, [this, label] { events_.push_back(label + (panel_->Visible() ? " (open)" : " (closed)")); }};
    item.disabled = disabled;
    return item;
  }
  // Builds rows named by their position, "Do 0", "Do 1" and so on, from pairs of group and whether
  // the row has an item. A row without one stands for an action that is not on offer.
  std::vector<SecurityAction> SecurityRows(std::vector<std::pair<std::string, bool>> rows) {
    std::vector<SecurityAction> out;
    for (auto& [group, with_item] : rows) {
      SecurityAction a;
      a.Label = "Do " + std::to_string(out.size()) + "…";
      a.Title = "Do " + std::to_string(out.size());
      a.Group = group;
      if (with_item) a.Item = Item(a.Title);
      out.push_back(std::move(a));
    }
    return out;
  }

  // Members are destroyed from last to first, so panel_, declared after the canvas, the account
  // and the history, goes before the things it points to.
  testing::KitHarness h_{ImVec2(1000, 800)};
  // Has no reader: tests put the account's state in with Set. The loading test, which needs
  // Reload, replaces the presenter before Make.
  std::shared_ptr<AccountPresenter> account_ = std::make_shared<AccountPresenter>(nullptr);
  notifications::Notifications history_;
  Slots slots_;
  std::unique_ptr<Panel> panel_;
  std::vector<std::string> events_;
  int reads_ = 0;
};

TEST(AccountPanelPlace, HangsBelowTheAnchorRightAlignedAndNeverLeavesTheWindow) {
  struct Case {
    const char* name;
    ui::TargetRect anchor;
    ImVec2 canvas;
    ui::TargetRect want;
  };
  // The height is the smaller of 70 % of the canvas and the room left below. With 800 it is 560,
  // as 800 - 52 - 12 = 736 is more. With 500 and the top at 344 the room is 500 - 344 - 12 = 144,
  // less than 350. With the top at 508 the room is negative and the height is 0. In the second
  // case 130 - 400 is negative, so the left edge stays at 0.
  const Case cases[] = {
      {"plenty of room", {{880, 8}, {990, 44}}, {1000, 800}, {{590, 52}, {990, 52 + 560}}},
      {"anchor near the left edge", {{20, 8}, {130, 44}}, {1000, 800}, {{0, 52}, {400, 52 + 560}}},
      {"little room below", {{880, 300}, {990, 336}}, {1000, 500}, {{590, 344}, {990, 344 + 144}}},
      {"no room below", {{880, 480}, {990, 500}}, {1000, 500}, {{590, 508}, {990, 508}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ui::TargetRect got = PopupPlace(c.anchor, c.canvas);
    EXPECT_FLOAT_EQ(got.min.x, c.want.min.x);
    EXPECT_FLOAT_EQ(got.min.y, c.want.min.y);
    EXPECT_FLOAT_EQ(got.Width(), 400);
    // A tolerance, because 70 % has no exact binary value.
    EXPECT_NEAR(got.Height(), c.want.Height(), 0.01);
  }
}

TEST_F(AccountPanelTest, TheProfileShowsTheAccountsStateAndTheActionsThatFitIt) {
  // The slot asks the account at each build, so one panel can go through the cases below. "Sign
  // out" comes second on purpose of the check: it is expected in the header and the other item as
  // a button in the card, whatever their order.
  slots_.Primary = [this] {
    std::vector<ui::MenuItem> items;
    if (!account_->View().Account.Status.SignedIn) {
      items.push_back(Item("Sign in"));
    } else {
      items.push_back(Item("Unlock the account…"));
      items.push_back(Item("Sign out"));
    }
    return items;
  };
  slots_.Signature = [this] {
    if (!account_->View().Account.Status.SignedIn) return std::vector<ui::MenuItem>{};
    return std::vector<ui::MenuItem>{Item("Edit signature")};
  };
  // A guest has no id, so the slot returns no rows and the guest's page is expected without the
  // security row.
  slots_.Security = [this] { return account_->View().ID() > 0 ? SecurityRows({{"Keys", true}}) : std::vector<SecurityAction>{}; };
  slots_.Retry = [this] { events_.push_back("retry"); };
  Make();
  Open();

  models::AccountInfo signed_with = SignedInAccountInfo(7, "ann.lee", true);
  signed_with.Status.Signature = "Anna K.";
  models::AccountInfo not_kept = SignedInAccountInfo(7, "ann.lee", false);
  // Kept is the field behind the keychain note; only the case that uses this account expects that
  // line.
  not_kept.Status.Kept = false;
  struct Case {
    const char* name;
    models::AccountInfo info;
    Error err;
    Lines want;
  };
  // The lines are compared in full, so a piece that should be absent is checked too: the guest has
  // no signature or security card, and "Check again" appears only in the case with an error.
  const Case cases[] = {
      {"guest",
       models::AccountInfo{},
       Error(),
       {"[card]", "header You are not signed in", "muted Albums, people and photos are available without an account.",
        "button Sign in [primary]"}},
      {"signed in, unlocked, with a signature",
       signed_with,
       Error(),
       {"[card]", "header @ann.lee | button Sign out [logout]", "muted The library is open. Your network session is active.", "button Unlock the account…",
        "[card]", "caption Signature on this computer", "beside 'Anna K.' | button Edit signature [edit]", "[card]",
        "row Security / Password, recovery and account access",
        "muted One password is required at every start. Signing out preserves library protection."}},
      {"no signature, keychain unavailable",
       not_kept,
       Error(),
       {"[card]", "header @ann.lee | button Sign out [logout]", "muted The account is locked on this computer.",
        "muted The system keychain is unavailable: sign-in lasts until the app closes", "button Unlock the account…",
        "[card]", "caption Signature on this computer", "beside '' | button Edit signature [edit]", "[card]",
        "row Security / Password, recovery and account access"}},
      {"local setup failed",
       SignedInAccountInfo(7, "ann.lee", true),
       errors::New("disk I/O error"),
       {"[card]", "header @ann.lee | button Sign out [logout]",
        "muted Sign-in confirmed, but local setup is incomplete. Check disk access and try again.", "button Check again", "button Unlock the account…",
        "[card]", "caption Signature on this computer", "beside '' | button Edit signature [edit]", "[card]",
        "row Security / Password, recovery and account access",
        "muted One password is required at every start. Signing out preserves library protection."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)account_->Set(c.info, c.err);
    // The same panel is rebuilt for each case, so anything left over from the case before would
    // show up in the comparison.
    panel_->Refresh();
    EXPECT_EQ(PanelLines(panel_->Shown()), c.want);
    EXPECT_FALSE(panel_->ProgressRunning());
  }
}

TEST_F(AccountPanelTest, ALoadingProfileHoldsOnlyItsHeaderTheIndicatorAndTheKeychainNote) {
  slots_.Primary = [this] { return std::vector<ui::MenuItem>{Item("Sign out"), Item("Unlock the account…")}; };
  slots_.Security = [this] { return SecurityRows({{"Keys", true}}); };
  slots_.Retry = [this] { events_.push_back("retry"); };
  auto reader = std::make_shared<PanelProbingRead>();
  // Replaced before Make, because the panel holds on to the presenter it was constructed with.
  account_ = std::make_shared<AccountPresenter>(reader);
  models::AccountInfo not_kept = SignedInAccountInfo(7, "ann.lee", true);
  not_kept.Status.Kept = false;
  (void)account_->Set(not_kept, errors::New("connection refused"));
  Make();
  Open();
  Lines during;
  bool running = false;
  // Set only after Open, so the probe runs for the Reload below. It copies the lines and the flag
  // out, as both are different once the read is over.
  reader->during = [&] {
    panel_->Refresh();
    during = PanelLines(panel_->Shown());
    running = panel_->ProgressRunning();
  };
  (void)account_->Reload(Context::Background());
  // The slots are filled and an error was set, yet no button, no "Check again" and no security row
  // may show while the account is being read.
  EXPECT_EQ(during, (Lines{"[card]", "header Checking account…", "progress",
                           "muted The system keychain is unavailable: sign-in lasts until the app closes", "[card]",
                           "caption Signature on this computer"}));
  EXPECT_TRUE(running);

  // The page built by the probe stays until the next Refresh, and it is this rebuild that stops
  // the indicator.
  panel_->Refresh();
  EXPECT_FALSE(panel_->ProgressRunning()) << "the read is done";
  panel_->Close();
  EXPECT_FALSE(panel_->ProgressRunning());
}

TEST_F(AccountPanelTest, AProfileButtonClosesThePanelBeforeItsActionButCheckAgainLeavesItOpen) {
  slots_.Primary = [this] { return std::vector<ui::MenuItem>{Item("Sign out"), Item("Create account…")}; };
  slots_.Retry = [this] { events_.push_back(std::string("retry") + (panel_->Visible() ? " (open)" : " (closed)")); };
  (void)account_->Set(SignedInAccountInfo(7, "ann.lee", true), errors::New("connection refused"));
  Make();
  Open();

  // Shown returns a const page while PanelFind wants a mutable one; the cast only serves the
  // lookup, and nothing is written through the pointer.
  Piece* retry = PanelFind(const_cast<Page&>(panel_->Shown()), "button Check again");
  ASSERT_NE(retry, nullptr);
  h_.Click(PanelCentre(retry->Drawn));
  EXPECT_EQ(events_, Lines{"retry (open)"});
  EXPECT_TRUE(panel_->Visible());

  // Looked up anew, since the tap before may have rebuilt the page and freed the old pieces.
  Piece* create = PanelFind(const_cast<Page&>(panel_->Shown()), "button Create account…");
  ASSERT_NE(create, nullptr);
  h_.Click(PanelCentre(create->Drawn));
  EXPECT_EQ(events_, (Lines{"retry (open)", "Create account… (closed)"}));
  EXPECT_FALSE(panel_->Visible());

  // The last tap closed the panel, so it is opened again for the header's button, which is found
  // as a child of the header piece.
  Open();
  Piece* sign_out = PanelFind(const_cast<Page&>(panel_->Shown()), "button Sign out");
  ASSERT_NE(sign_out, nullptr);
  h_.Click(PanelCentre(sign_out->Drawn));
  EXPECT_EQ(events_.back(), "Sign out (closed)");
}

TEST_F(AccountPanelTest, TheSecurityPageGroupsItsRowsAndALockedAccountUnlocksFromAnyRow) {
  slots_.Unlock = [this] { events_.push_back(std::string("unlock") + (panel_->Visible() ? " (open)" : " (closed)")); };
  // Covers the kinds of row: two that share a group, one of them without an item, one on its own,
  // and a last one whose item is disabled on the next line.
  std::vector<SecurityAction> rows = SecurityRows({{"Keys", true}, {"Keys", false}, {"Access", true}, {"Danger", true}});
  rows[3].Item->disabled = true;
  slots_.Security = [&rows] { return rows; };
  (void)account_->Set(SignedInAccountInfo(7, "ann.lee", true), Error());
  Make();
  Open();
  ASSERT_NE(panel_->SecurityEntry(), nullptr);
  h_.Click(PanelCentre(PanelFind(const_cast<Page&>(panel_->Shown()), "row Security")->Drawn));
  ASSERT_TRUE(panel_->SecurityShown());
  // The focus is checked only after some frames, as it is the drawn row that takes it.
  h_.Frames(2);
  EXPECT_TRUE(panel_->SecurityBack()->Focused()) << "the back row takes the keyboard";
  // Rows of one group share a caption and separators stand only between groups. A row without an
  // item is shown as disabled, just like one whose item is disabled.
  EXPECT_EQ(PanelLines(panel_->Shown()),
            (Lines{"[list]", "row ‹  Back to profile", "caption Security", "caption Keys", "row Do 0",
                   "row Do 1 [disabled]", "---", "caption Access", "row Do 2", "---", "caption Danger",
                   "row Do 3 [disabled]"}));
  h_.Click(PanelCentre(PanelFind(const_cast<Page&>(panel_->Shown()), "row Do 2")->Drawn));
  EXPECT_EQ(events_, Lines{"Do 2 (closed)"});

  struct Case {
    const char* name;
    models::AccountInfo info;
    Error err;
    bool unlock_slot;
    Lines rows;  // the rows' lines after the captions
    const char* note;
  };
  // With the keys locked here and an Unlock slot, even "Do 1" without an item and the disabled "Do
  // 3" can be tapped, since the tap leads to unlocking. Without the slot the same account leaves
  // both disabled.
  const Case cases[] = {
      {"locked here", SignedInAccountInfo(7, "ann.lee", false), Error(), true,
       {"row Do 0", "row Do 1", "row Do 2", "row Do 3"}, nullptr},
      {"locked here, no unlock", SignedInAccountInfo(7, "ann.lee", false), Error(), false,
       {"row Do 0", "row Do 1 [disabled]", "row Do 2", "row Do 3 [disabled]"}, nullptr},
      {"offline and locked", SignedInAccountInfo(0, "", false), errors::New("connection refused"), true,
       {"row Do 0", "row Do 1 [disabled]", "row Do 2", "row Do 3 [disabled]"},
       "text No connection. Account changes are temporarily unavailable."},
      {"pending", SignedInAccountInfo(7, "ann.lee", true), consts::ErrRegistrationAnswerUnknown, true,
       {"row Do 0", "row Do 1 [disabled]", "row Do 2", "row Do 3 [disabled]"},
       "text An attempt is unfinished. Check its result before making another change."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    (void)account_->Set(c.info, c.err);
    if (!c.unlock_slot) slots_.Unlock = nullptr;
    Make();
    Open();
    panel_->ShowSecurity(true);
    Lines got;
    // Only the action rows are kept, so the captions, separators and notes need not be repeated in
    // each case.
    for (const std::string& line : PanelLines(panel_->Shown())) {
      if (line.rfind("row Do", 0) == 0) got.push_back(line);
    }
    EXPECT_EQ(got, c.rows);
    if (c.note != nullptr) {
      EXPECT_NE(PanelFind(const_cast<Page&>(panel_->Shown()), c.note), nullptr) << c.note;
    }
    // A row of an absent item, tapped while the keys are locked here.
    PanelFind(const_cast<Page&>(panel_->Shown()), "row Do 1")->Row->Tap();
    if (std::string(c.name) == "locked here") {
      EXPECT_EQ(events_, Lines{"unlock (closed)"}) << "the unlock dialog instead of the row's own action";
    } else {
      // Tap is called on the row directly, past the mouse, so this also shows that a disabled row
      // runs nothing by itself.
      EXPECT_TRUE(events_.empty());
    }
  }
}

// Every row of the security page says all it has to say at the panel's
// width in each language, also with the locked-here prefix: a detail cut
// mid-word hides what the action does.
TEST_F(AccountPanelTest, SecurityRowsFitThePanelInEveryLanguage) {
  // The three arrays go together by index and must stay equally long: entry i of each describes
  // the same row. An empty detail means a row with a title only, and the last array tells which
  // rows get the locked prefix.
  const char* const titles[] = {"account_security_fingerprint", "change_password", "renew_recovery",
                                "account_security_rotate_keys", "sign_out_everywhere", "start_over",
                                "delete_account"};
  const char* const details[] = {"account_security_fingerprint_detail", "", "account_security_words_detail",
                                 "account_security_rotate_keys_detail", "account_security_sessions_detail",
                                 "account_security_start_detail", ""};
  const bool locked_prefix[] = {true, false, true, true, false, false, false};
  (void)account_->Set(SignedInAccountInfo(7, "ann.lee", true), Error());
  for (const char* language : {"en", "ru", "uk"}) {
    ASSERT_TRUE(i18n::SetLanguage(language));
    for (bool locked : {false, true}) {
      SCOPED_TRACE(std::string(language) + (locked ? " locked" : ""));
      std::vector<SecurityAction> rows;
      for (size_t i = 0; i < std::size(titles); ++i) {
        SecurityAction a;
        a.Title = ui::Tr(titles[i]);
        // size() counts bytes, and the ellipsis takes several in UTF-8, so its whole length is cut
        // rather than one character.
        if (a.Title.ends_with("…")) a.Title.resize(a.Title.size() - std::string_view("…").size());
        a.Label = a.Title;
        const std::string prefix = locked && locked_prefix[i] ? ui::Tr("account_security_status_locked") + " — " : "";
        if (*details[i]) a.Detail = prefix + ui::Tr(details[i]);
        a.Group = "Keys";
        a.Item = Item(a.Title);
        rows.push_back(std::move(a));
      }
      slots_.Security = [&rows] { return rows; };
      Make();
      Open();
      panel_->ShowSecurity(true);
      // The shown texts are compared after the rows have been drawn at the panel's width, where
      // they would be shortened.
      h_.Frames(3);
      for (const Card& card : panel_->Shown().Cards) {
        for (const Piece& p : card.Pieces) {
          // The back row is told apart by the arrow in its title and is left out.
          if (p.Kind != PieceKind::kActionRow || p.Row->Title.find("‹") != std::string::npos) continue;
          EXPECT_EQ(p.Row->ShownTitle(), p.Row->Title);
          EXPECT_EQ(p.Row->ShownDetail(), p.Row->Detail);
        }
      }
    }
  }
  // The language is global, so English is put back for the tests that run after this one.
  ASSERT_TRUE(i18n::SetLanguage("en"));
}

TEST_F(AccountPanelTest, ReadingTheNotificationsMarksThemReadEachTimeAndClearEmptiesThem) {
  Make();
  Open();
  panel_->Select(Tab::kNotifications);
  EXPECT_EQ(PanelLines(panel_->Shown()), (Lines{"[list]", "text Nothing yet"}));
  // Both entries get the same time, so the order expected below follows from the order of adding.
  const Time at = std::chrono::system_clock::now();
  history_.Add("Scan finished", at);
  history_.Add("Signed out", at);
  // Earlier builds of the page have run OnRead too, so only the difference counts. Two refreshes
  // add 2 and the frames after them add nothing: drawing does not build the page.
  const int before = reads_;
  panel_->Refresh();
  panel_->Refresh();
  h_.Frames(2);
  EXPECT_EQ(reads_ - before, 2);
  EXPECT_EQ(history_.Unread(), 0u);
  const Lines lines = PanelLines(panel_->Shown());
  // The card marker, the Clear button, and a separator, a time and a text for each of two entries:
  // 1 + 1 + 2 * 3 = 8.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[1], "button Clear");
  EXPECT_EQ(lines[2], "---");
  // The time depends on the clock and the time zone, so only its form is checked. "caption " takes
  // 8 characters and the hours 2, which puts the colon at index 10.
  EXPECT_EQ(lines[3].size(), std::string("caption 12:34").size());
  EXPECT_EQ(lines[3][10], ':');
  EXPECT_EQ(lines[4], "text Signed out") << "newest first";
  EXPECT_EQ(lines[7], "text Scan finished");

  h_.Click(PanelCentre(PanelFind(const_cast<Page&>(panel_->Shown()), "button Clear")->Drawn));
  EXPECT_TRUE(history_.Items().empty());
  EXPECT_EQ(PanelLines(panel_->Shown()), (Lines{"[list]", "text Nothing yet"}));
  EXPECT_TRUE(panel_->Visible());
}

TEST_F(AccountPanelTest, SettingsRowsPlaceTheExtraBlockBeforeTheFirstButton) {
  // An item with a checked value becomes a check box, and one without an action, like the status
  // below, becomes plain text.
  auto update_switch = [this](bool checked) {
    ui::MenuItem item = Item("Check for updates");
    item.checked = checked;
    return item;
  };
  ui::MenuItem status{"Downloading version 1.2.3…", nullptr};
  // Draws nothing; only its position among the rows matters here.
  slots_.SettingsExtra = [](float) -> ui::Body { return [] {}; };
  struct Case {
    const char* name;
    std::vector<ui::MenuItem> items;
    Lines want;
  };
  // The block stands before "Download page", the first button, or at the end when there is no
  // button. The menu separator between the two buttons leaves no piece in the list.
  const Case cases[] = {
      {"switch, status and buttons",
       {update_switch(true), status, Item("Download page"), ui::MenuSeparator(), Item("What's new")},
       {"[list]", "check Check for updates [x]", "text Downloading version 1.2.3…", "content", "button Download page",
        "button What's new"}},
      {"only the switch and text", {update_switch(false), status},
       {"[list]", "check Check for updates [ ]", "text Downloading version 1.2.3…", "content"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slots_.Settings = [items = c.items] { return items; };
    Make();
    Open();
    panel_->Select(Tab::kSettings);
    EXPECT_EQ(PanelLines(panel_->Shown()), c.want);
    EXPECT_EQ(panel_->BackupEntry(), nullptr) << "no backup slot, no backup row";
  }

  // The switch runs its action and redraws the panel, which stays open.
  bool checked = false;
  // Holds the flag by reference and reads it at each build, so the tick can appear only if the
  // panel rebuilds its page after the action.
  slots_.Settings = [&checked, this] {
    ui::MenuItem item{"Check for updates", [&checked] { checked = !checked; }};
    item.checked = checked;
    return std::vector<ui::MenuItem>{item};
  };
  Make();
  Open();
  panel_->Select(Tab::kSettings);
  h_.Frames(2);
  h_.Click(PanelCentre(PanelFind(const_cast<Page&>(panel_->Shown()), "check")->Drawn));
  EXPECT_TRUE(checked);
  EXPECT_TRUE(panel_->Visible());
  EXPECT_EQ(PanelLines(panel_->Shown())[1], "check Check for updates [x]");
}

TEST_F(AccountPanelTest, EscapeStepsBackFromTheBackupPageThenClosesButNotUnderADialog) {
  slots_.Backup = [](float) -> ui::Body { return [] {}; };
  Make();
  Open();
  panel_->Select(Tab::kSettings);
  h_.Frames(2);
  ASSERT_NE(panel_->BackupEntry(), nullptr);
  h_.Click(PanelCentre(PanelFind(const_cast<Page&>(panel_->Shown()), "row Cloud Backup")->Drawn));
  ASSERT_TRUE(panel_->BackupShown());
  EXPECT_EQ(PanelLines(panel_->Shown()), (Lines{"[list]", "row ‹  Back to settings", "caption Cloud Backup", "content"}));

  // Goes through the window like a real key press, while panel_->Escape() further down calls the
  // panel directly.
  h_.Escape();
  EXPECT_TRUE(panel_->Visible());
  EXPECT_FALSE(panel_->BackupShown());
  // Gives the rebuilt settings page time to be drawn and its entry row to take the focus.
  h_.Frames(2);
  EXPECT_TRUE(panel_->BackupEntry()->Focused()) << "back on the entry row";
  h_.Escape();
  EXPECT_FALSE(panel_->Visible());

  // A dialog above the panel takes Escape for itself.
  Open();
  ui::Modal dialog("Above", &h_.Canvas());
  (void)dialog.SetContent([] {}, {});
  dialog.Show();
  h_.Frames(2);
  // Called past the window's own routing: the panel itself has to notice that it is not the top
  // overlay and do nothing.
  panel_->Escape();
  EXPECT_TRUE(panel_->Visible());
  h_.Escape();
  EXPECT_FALSE(dialog.Visible());
  EXPECT_TRUE(panel_->Visible());

  // Without the backup slot a set flag is dropped at the next refresh.
  slots_.Backup = nullptr;
  // A new panel is needed for the emptied slot to count.
  Make();
  Open();
  panel_->Select(Tab::kSettings);
  panel_->ShowBackup(true);
  EXPECT_FALSE(panel_->BackupShown());
}

// The backup page grows in a frame (an offer that came with a refresh): the
// scroll area, which takes its range from the frame before, gets the next
// frame at once rather than at the next input, and then the window rests.
TEST_F(AccountPanelTest, APageThatGrowsGetsTheNextFrameAndThenRests) {
  float height = 100;
  // The height is held by reference, so the page can grow between two frames without a Refresh.
  slots_.Backup = [&height](float) -> ui::Body { return [&height] { ImGui::Dummy(ImVec2(300, height)); }; };
  Make();
  Open();
  panel_->Select(Tab::kSettings);
  panel_->ShowBackup(true);
  // Lets the scroll range settle first. The request left over from these frames is then taken
  // away, so that the check below sees only what the next frame asks for.
  h_.Frames(4);
  (void)ui::TakeAnimationRequest();
  h_.Frame();
  ASSERT_FALSE(ui::TakeAnimationRequest()) << "an unchanged page asks for no frames";

  height = 900;
  // In this frame the content is 900 high while the scroll area still has the 100 of the frame
  // before, and that difference makes the panel ask for another frame.
  h_.Frame();
  EXPECT_TRUE(ui::TakeAnimationRequest()) << "the grown page waits for the next input";
  h_.Frames(3);
  (void)ui::TakeAnimationRequest();
  h_.Frame();
  EXPECT_FALSE(ui::TakeAnimationRequest()) << "settled";
}

TEST_F(AccountPanelTest, OpeningAgainRebuildsOnTheProfileAndTheTabsSwitchPages) {
  slots_.Security = [this] { return SecurityRows({{"Keys", true}}); };
  (void)account_->Set(SignedInAccountInfo(7, "ann.lee", true), Error());
  Make();
  Open();
  panel_->ShowSecurity(true);
  ASSERT_TRUE(panel_->SecurityShown());
  // Opened while already open and on a sub-page: the panel has to return to the profile, leave the
  // sub-page and still be a single overlay on the stack.
  Open();
  EXPECT_EQ(panel_->Selected(), Tab::kProfile);
  EXPECT_FALSE(panel_->SecurityShown());
  EXPECT_EQ(PanelLines(panel_->Shown())[1], "header @ann.lee");
  EXPECT_EQ(h_.Canvas().OpenCount(), 1u) << "one panel";

  std::vector<ui::Clickable*> segments = panel_->Tabs().Segments();
  ASSERT_EQ(segments.size(), 3u);
  // The segments stand in the order of the Tab values, so index 1 is the notifications.
  h_.Click(PanelCentre(segments[1]->Rect()));
  EXPECT_EQ(panel_->Selected(), Tab::kNotifications);
  EXPECT_EQ(PanelLines(panel_->Shown()), (Lines{"[list]", "text Nothing yet"}));
  h_.Frames(1);
  // Fetched again after the switch and a frame, so the click uses the place where the segment is
  // drawn now.
  segments = panel_->Tabs().Segments();
  h_.Click(PanelCentre(segments[0]->Rect()));
  EXPECT_EQ(panel_->Selected(), Tab::kProfile);
}

}  // namespace
}  // namespace hollvane::widgets::account_panel
