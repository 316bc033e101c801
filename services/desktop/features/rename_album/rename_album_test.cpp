/*
 * Drives the real dialog with simulated keys and clicks over a test library, then checks three
 * results: the dialog's state, the title the repository returns and the number of reload
 * callbacks. A typical test creates an album, opens the dialog through Open, retypes the title and
 * saves by click or Enter. Input helpers run frames afterwards because the dialog reacts to input
 * only while frames are processed. The last test calls the presenter directly, without a dialog.
 */
#include "services/desktop/features/rename_album/rename_album.h"

#include <gtest/gtest.h>

#include <string>

#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "testing/browse_library.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::rename_album {
namespace {

using hollvane::testing::HeadlessUi;
using hollvane::testing::KitHarness;

// The drawn bounds are filled in by drawing, so the button must have been through a frame before
// its centre is of use as a click target.
ImVec2 Centre(const ui::ButtonModel& b) {
  return ImVec2((b.drawn_min.x + b.drawn_max.x) / 2, (b.drawn_min.y + b.drawn_max.y) / 2);
}

class RenameAlbumTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseEnglishTexts();
  }

  // Asks the repository for the albums on every call, so a title read after a save is not the copy
  // the dialog was given. An unknown id records a failure and yields an empty album, and the test
  // carries on.
  models::AlbumInfo Album(int64_t id) {
    Result<std::vector<models::AlbumInfo>> all = b_.albums->All(Context());
    EXPECT_TRUE(all.ok());
    if (all.ok()) {
      for (const models::AlbumInfo& a : *all) {
        if (a.ID == id) return a;
      }
    }
    ADD_FAILURE() << "no album " << id;
    return {};
  }
  std::string StoredTitle(int64_t id) { return Album(id).Title; }

  // The callback only counts, so reloads_ tells how often a dialog reported a rename. The frames
  // let the modal be drawn and the requested focus take effect before a test types or clicks.
  std::shared_ptr<RenameDialog> Open(int64_t id) {
    auto dialog = RenameDialog::Ask(presenter_, &h_.Canvas(), [this] { ++reloads_; }, b_.lib.log.logger(), Album(id));
    h_.Frames(3);
    return dialog;
  }
  // Erases the freshly focused entry (its text is selected) with one
  // Backspace, then types the text.
  void Retype(RenameDialog& dialog, const std::string& text) {
    h_.Tap(HeadlessUi::kBackspaceKey);
    // A failed ASSERT leaves only this helper, not the calling test, so later checks in the test
    // may fail as well.
    ASSERT_EQ(dialog.TitleEntry()->Text(), "");
    TypeMore(dialog, text);
  }
  void Refocus(RenameDialog& dialog) {
    dialog.TitleEntry()->RequestFocus();
    h_.Frames(2);
  }
  // Types at the end of the entry's text.
  void TypeMore(RenameDialog& dialog, const std::string& text) {
    // The expected text is built before typing, from what the entry holds now, so blanks left from
    // an earlier step count too.
    const std::string want = std::string(dialog.TitleEntry()->Text()) + text;
    h_.Ui().Type(text.c_str());
    h_.Frames(2);
    ASSERT_EQ(dialog.TitleEntry()->Text(), want);
  }
  void PressEnter() {
    // Press and release fall in separate frames, so that one frame sees the key held down.
    h_.Ui().Key(HeadlessUi::kEnterKey, true);
    h_.Frame();
    h_.Ui().Key(HeadlessUi::kEnterKey, false);
    h_.Frame();
  }

  // Must stay above presenter_, whose initializer reads b_.albums; members are initialized in the
  // order they are declared.
  testing::BrowseLibrary b_;
  std::shared_ptr<RenameAlbumPresenter> presenter_ = NewRenameAlbumPresenter(b_.albums);
  KitHarness h_{ImVec2(1200, 800)};
  int reloads_ = 0;
};

TEST_F(RenameAlbumTest, OpensWithTheCurrentTitleAndTheEntryFocused) {
  const int64_t id = b_.Album("Summer");
  // Only the label of this item is checked; its action is not run, and the dialog below comes from
  // Open.
  ui::MenuItem item = MenuItem(presenter_, &h_.Canvas(), [] {}, b_.lib.log.logger(), Album(id));
  EXPECT_EQ(item.label, "Rename");

  auto dialog = Open(id);
  EXPECT_TRUE(dialog->Dialog().Visible());
  EXPECT_EQ(dialog->Dialog().Title(), "Rename album");
  EXPECT_EQ(dialog->TitleEntry()->Text(), "Summer");
  EXPECT_TRUE(dialog->TitleEntry()->Focused());
  EXPECT_FALSE(dialog->SaveButton()->disabled);
  EXPECT_EQ(dialog->SaveButton()->text, "Save");
  EXPECT_EQ(dialog->SaveButton()->importance, ui::Importance::High);
}

TEST_F(RenameAlbumTest, SavesTheTrimmedTitleAndReloads) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  const Case cases[] = {
      {"  Beach 2019  ", "Beach 2019"},
      {"Summer", "Summer"},  // unchanged: written again, page reloaded
      {" a  b ", "a  b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // reloads_ grows by one per passing case, so the names run f0, f1, f2 and differ between
    // albums that share a title.
    const int64_t id = b_.Album("Summer", std::string("f") + std::to_string(reloads_));
    const int before = reloads_;
    auto dialog = Open(id);
    Retype(*dialog, c.typed);
    EXPECT_FALSE(dialog->SaveButton()->disabled);
    h_.Click(Centre(*dialog->SaveButton()));
    EXPECT_FALSE(dialog->Dialog().Visible());
    EXPECT_EQ(StoredTitle(id), c.stored);
    EXPECT_EQ(reloads_, before + 1);
  }
}

TEST_F(RenameAlbumTest, EnterSavesButNotABlankTitle) {
  const int64_t id = b_.Album("Summer");
  auto dialog = Open(id);
  // Three blanks make the entry non-empty but trim to nothing, which is the case Validate has to
  // refuse.
  Retype(*dialog, "   ");
  EXPECT_TRUE(dialog->SaveButton()->disabled);
  EXPECT_TRUE(dialog->TitleProblem().visible);
  EXPECT_EQ(dialog->TitleProblem().text, "Enter a title");
  PressEnter();
  EXPECT_TRUE(dialog->Dialog().Visible());
  EXPECT_EQ(reloads_, 0);
  EXPECT_EQ(StoredTitle(id), "Summer");

  Refocus(*dialog);  // Enter leaves the entry
  // The three blanks are still in the entry, so it now reads "   Winter"; the stored "Winter"
  // shows that the trimming happened on saving.
  TypeMore(*dialog, "Winter");
  EXPECT_FALSE(dialog->SaveButton()->disabled);
  EXPECT_FALSE(dialog->TitleProblem().visible);
  PressEnter();
  EXPECT_FALSE(dialog->Dialog().Visible());
  EXPECT_EQ(StoredTitle(id), "Winter");
  EXPECT_EQ(reloads_, 1);
}

TEST_F(RenameAlbumTest, ABlankStoredTitleOpensEnabledButSavesNothingUntilATitleIsTyped) {
  const int64_t id = b_.Album("Summer");
  // Written straight to the table, since the presenter would refuse to store a blank title.
  b_.lib.rows->Exec("UPDATE albums SET title = ? WHERE id = ?", {std::string("  "), id});
  auto dialog = Open(id);
  EXPECT_FALSE(dialog->SaveButton()->disabled);
  // The button is enabled here, so the click does reach Save, and its own blank check is what
  // keeps the dialog open.
  h_.Click(Centre(*dialog->SaveButton()));
  EXPECT_TRUE(dialog->Dialog().Visible());
  EXPECT_EQ(reloads_, 0);
  EXPECT_EQ(StoredTitle(id), "  ");

  Refocus(*dialog);  // the click took the focus
  Retype(*dialog, "Named ");
  h_.Click(Centre(*dialog->SaveButton()));
  EXPECT_EQ(StoredTitle(id), "Named");
  EXPECT_EQ(reloads_, 1);
}

TEST_F(RenameAlbumTest, CancelWritesNothing) {
  const int64_t id = b_.Album("Summer");
  auto dialog = Open(id);
  Retype(*dialog, "Other");
  // Button 0 is cancel, the first action the dialog passes to its modal.
  h_.Click(Centre(*dialog->Dialog().Buttons().at(0)));
  EXPECT_FALSE(dialog->Dialog().Visible());
  EXPECT_EQ(StoredTitle(id), "Summer");
  EXPECT_EQ(reloads_, 0);
}

TEST_F(RenameAlbumTest, AFailedWriteIsLoggedAndThePageStillReloads) {
  const int64_t id = b_.Album("Summer");
  // The trigger aborts any update of the title column, so the album can still be read while the
  // dialog's write fails with a known message.
  b_.lib.rows->Exec(
      "CREATE TRIGGER no_renames BEFORE UPDATE OF title ON albums BEGIN SELECT RAISE(ABORT, 'renames refused'); "
      "END",
      {});
  auto dialog = Open(id);
  Retype(*dialog, "Winter");
  h_.Click(Centre(*dialog->SaveButton()));
  EXPECT_FALSE(dialog->Dialog().Visible());
  // The failed write still runs the callback, as the outcome says a write was attempted.
  EXPECT_EQ(reloads_, 1);
  EXPECT_EQ(StoredTitle(id), "Summer");
  std::optional<testing::DbLogRecord> rec = b_.lib.log.Find("rename album");
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->level, "ERROR");
  EXPECT_EQ(rec->value["album"], id);
  EXPECT_NE(rec->value["err"].get<std::string>().find("renames refused"), std::string::npos);
}

TEST_F(RenameAlbumTest, PresenterIgnoresBlankTitles) {
  const int64_t id = b_.Album("Summer");
  for (const char* blank : {"", " ", "\t\n"}) {
    SCOPED_TRACE(::testing::PrintToString(blank));
    // Goes past the dialog, whose Save would stop a blank title before the presenter saw it.
    RenameOutcome out = presenter_->Rename(Context(), blank, Album(id));
    EXPECT_FALSE(out.Renamed);
    EXPECT_FALSE(out.Err);
    EXPECT_EQ(StoredTitle(id), "Summer");
  }
}

}  // namespace
}  // namespace hollvane::features::rename_album
