/*
 * Drives the feature with real mouse clicks and drawn frames over the real relocate use case and a
 * library on disk. The chooser is a stub that records its request and answers at once with
 * answer_. Relocations are held back until Settle runs them and delivers their outcomes, so a test
 * can look at the feature while one is pending. Most checks then compare the stored album path
 * with relocated_ and the dialog's text.
 */
#include "services/desktop/features/relocate_album/relocate_album.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/usecases/library/album_fixture_for_test.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::relocate_album {
namespace {

using hollvane::testing::KitHarness;

// Uses the rectangle from the last drawing, so the button must have been drawn first. Corners
// (100, 40) and (180, 70) give (140, 55).
ImVec2 Centre(const ui::ButtonModel& b) {
  return ImVec2((b.drawn_min.x + b.drawn_max.x) / 2, (b.drawn_min.y + b.drawn_max.y) / 2);
}

// One call of OnRelocated, kept so that tests can count the calls and see whether the user forced
// the move.
struct Relocated {
  models::AlbumInfo album;
  bool forced = false;
};

class RelocateAlbumTest : public usecases::albumtest::LibraryTest {
 protected:
  static void SetUpTestSuite() {
    testing::UseEnglishTexts();
  }
  void SetUp() override {
    LibraryTest::SetUp();
    // Held back until Settle, to see the feature while a relocation runs.
    held_.emplace();
    use_case_ = std::make_shared<usecases::AlbumRelocateUseCase>(albums_, Photos(), fs_, writes_);
    view_ = NewRelocateAlbum(NewRelocateAlbumPresenter(use_case_), &h_.Canvas(), log_.logger());
    view_->OnRelocated = [this](const models::AlbumInfo& a, bool forced) { relocated_.push_back({a, forced}); };
    // Answers inside Ask itself, so a chosen folder has already started its relocation when Ask
    // returns.
    view_->ChooseFolder = [this](const FolderRequest& request, FolderChosen done) {
      requests_.push_back(request);
      done(answer_);
    };
  }

  // An album "<rel>" with `photos` recorded files; its folder is then gone.
  int64_t MissingAlbum(const std::string& rel, int photos) {
    // The files are written before their rows and removed with the folder afterwards, which leaves
    // an album with recorded photos and nothing on disk.
    const std::string path = Dir(rel);
    const int64_t id = AlbumRow(path, std::filesystem::path(path).filename().string());
    for (int i = 0; i < photos; ++i) {
      const std::string name = "p" + std::to_string(i) + ".jpg";
      File(rel + "/" + name, "photo " + std::to_string(i));
      PhotoRow(id, path, name);
    }
    std::filesystem::remove_all(path);
    EXPECT_FALSE(albums_->SetMissingSince(Context(), id, true));
    return id;
  }
  // A folder with the album's first `matching` files as recorded and the
  // rest edited.
  std::string NewPlace(const std::string& rel, int photos, int matching) {
    // The names stay p0.jpg, p1.jpg and so on, and only the content differs. With 10 photos and 5
    // matching, p0 to p4 hold "photo 0" to "photo 4", and p5 to p9 hold "edited 5" to "edited 9".
    const std::string path = Dir(rel);
    for (int i = 0; i < photos; ++i) {
      File(rel + "/p" + std::to_string(i) + ".jpg",
           (i < matching ? "photo " : "edited ") + std::to_string(i));
    }
    return path;
  }
  void TearDown() override {
    // The held tasks are let go before the library they work on is torn down.
    held_.reset();
    LibraryTest::TearDown();
  }
  // Runs the held relocations and delivers their outcomes.
  void Settle() {
    // The relocations run first and post their outcomes, then the loop delivers them. The frames
    // come last, so that a new dialog's buttons have positions to click.
    held_->RunAll();
    h_.Loop().Advance(std::chrono::milliseconds(0));
    h_.Frames(3);
  }
  // Reads the album afresh, so the move starts from the stored state and is not refused as out of
  // date.
  void Choose(int64_t id, const std::string& folder) {
    answer_ = std::optional<std::string>(folder);
    view_->Ask(ReadAlbum(id));
    Settle();
  }
  // Dialog still returns a dialog that was closed, so a pointer alone does not prove that one is
  // on screen.
  bool DialogShown() const { return view_->Dialog() != nullptr && view_->Dialog()->Visible(); }

  // Declared before view_, which keeps a raw pointer to its canvas, and therefore destroyed after
  // it.
  KitHarness h_{ImVec2(1200, 800)};
  std::shared_ptr<usecases::AlbumRelocateUseCase> use_case_;
  std::unique_ptr<RelocateAlbum> view_;
  std::vector<FolderRequest> requests_;
  // Starts as a cancelled choice.
  Result<std::optional<std::string>> answer_ = std::optional<std::string>();
  std::vector<Relocated> relocated_;
  std::optional<testing::HeldBackgroundTasks> held_;
};

TEST_F(RelocateAlbumTest, MenuItemAndButtonOfferTheRightWording) {
  const int64_t id = MissingAlbum("trip", 0);
  const models::AlbumInfo album = ReadAlbum(id);
  EXPECT_EQ(view_->MenuItem(true, album).label, "Point to the new location…");
  EXPECT_EQ(view_->MenuItem(false, album).label, "Change folder…");
  ui::ButtonModel button = view_->Button(album);
  EXPECT_EQ(button.text, "Point to the new location…");
  EXPECT_EQ(button.importance, ui::Importance::Medium);

  // The stub's answer is still a cancel, so the feature does not become busy and the second action
  // can open the chooser too.
  button.on_tapped();
  view_->MenuItem(false, album).action();
  ASSERT_EQ(requests_.size(), 2u) << "both open the chooser";
}

TEST_F(RelocateAlbumTest, ChooserIsTitledAndStartsBesideTheOldFolderWhenItCanBeListed) {
  const int64_t id = MissingAlbum("photos/trip", 0);
  answer_ = std::optional<std::string>();
  view_->Ask(ReadAlbum(id));
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].Title, "Where is the folder of “trip” now?");
  EXPECT_EQ(requests_[0].StartDir, root_ + "/photos");
  EXPECT_EQ(requests_[0].Size.x, 800);
  EXPECT_EQ(requests_[0].Size.y, 560);

  // With the parent gone the directory cannot be opened, and the request carries an empty start
  // folder.
  std::filesystem::remove_all(root_ + "/photos");
  view_->Ask(ReadAlbum(id));
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[1].StartDir, "") << "a vanished parent leaves the chooser's default";
}

TEST_F(RelocateAlbumTest, CancellingOrAFailingChooserChangesAndShowsNothing) {
  const int64_t id = MissingAlbum("trip", 2);
  const std::string before = ReadAlbum(id).Path;
  answer_ = std::optional<std::string>();
  view_->Ask(ReadAlbum(id));
  // An error in place of a path stands for the chooser's own failure, which ends up in the log and
  // not in a dialog.
  answer_ = errors::New("portal gone");
  view_->Ask(ReadAlbum(id));
  h_.Frames(2);
  EXPECT_EQ(view_->Dialog(), nullptr);
  EXPECT_TRUE(relocated_.empty());
  EXPECT_EQ(ReadAlbum(id).Path, before);
  std::optional<testing::DbLogRecord> rec = log_.Find("choose album folder");
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->level, "ERROR");
  EXPECT_EQ(rec->value["err"], "portal gone");
}

TEST_F(RelocateAlbumTest, ConvincingFoldersAttachWithoutAQuestionOthersAsk) {
  struct Case {
    const char* name;
    int photos;
    int matching;
    bool asks;
    const char* first_line;
  };
  // The samples must match by more than half: 6 of 10 attaches at once, while 5 of 10 asks. An
  // album without photos has nothing to compare and attaches too. The last case checks the
  // singular wording.
  const Case cases[] = {
      {"no photos", 0, 0, false, ""},
      {"half", 10, 5, true, "5 of 10 files match."},
      {"one over half", 10, 6, false, ""},
      {"one match", 3, 1, true, "1 of 3 files matches."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own parent folder, so the albums of earlier cases do not overlap the new
    // one.
    const std::string rel = "case" + std::to_string(n++);
    const int64_t id = MissingAlbum(rel + "/old", c.photos);
    const std::string to = NewPlace(rel + "/new", c.photos, c.matching);
    relocated_.clear();
    Choose(id, to);
    if (!c.asks) {
      ASSERT_EQ(relocated_.size(), 1u);
      EXPECT_FALSE(relocated_[0].forced);
      EXPECT_EQ(relocated_[0].album.Path, to);
      EXPECT_EQ(ReadAlbum(id).Path, to);
      continue;
    }
    EXPECT_TRUE(relocated_.empty());
    ASSERT_TRUE(DialogShown());
    EXPECT_EQ(view_->Dialog()->Title(), "This looks like a different folder");
    EXPECT_EQ(view_->DialogText(), std::string(c.first_line) +
                                       "\nThis happens when files were renamed or replaced with edited versions. "
                                       "Attach it anyway?");
    EXPECT_NE(ReadAlbum(id).Path, to) << "nothing moves before the answer";
    // Closed here, or the next case could mistake this dialog for its own.
    view_->Dialog()->Hide();
  }
}

TEST_F(RelocateAlbumTest, AttachForcesAndCancelLeavesTheAlbum) {
  const int64_t id = MissingAlbum("old", 4);
  const std::string before = ReadAlbum(id).Path;
  const std::string to = NewPlace("new", 4, 0);

  Choose(id, to);
  ASSERT_TRUE(DialogShown());
  const std::vector<ui::ModalButton> buttons = view_->Dialog()->Buttons();
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[1]->text, "Attach");
  EXPECT_EQ(buttons[1]->importance, ui::Importance::High);
  // The first button is Cancel. It closes the question without starting a relocation, so no Settle
  // follows.
  h_.Click(Centre(*buttons[0]));
  EXPECT_FALSE(DialogShown());
  EXPECT_TRUE(relocated_.empty());
  EXPECT_EQ(ReadAlbum(id).Path, before);

  // A cancelled question is not remembered: choosing the same folder again asks again.
  Choose(id, to);
  ASSERT_TRUE(DialogShown());
  h_.Click(Centre(*view_->Dialog()->Buttons().at(1)));
  // The forced relocation is held back like the first one, and has to be run before its result can
  // be seen.
  Settle();
  ASSERT_EQ(relocated_.size(), 1u);
  EXPECT_TRUE(relocated_[0].forced);
  EXPECT_EQ(ReadAlbum(id).Path, to);
  EXPECT_FALSE(DialogShown());
}

TEST_F(RelocateAlbumTest, AForcedAttachThatFailsIsExplained) {
  const int64_t id = MissingAlbum("old", 2);
  const std::string to = NewPlace("new", 2, 0);
  Choose(id, to);
  ASSERT_TRUE(DialogShown());
  // The folder vanishes while the question is open.
  std::filesystem::remove_all(to);
  // Force skips the question about content, but a folder that no longer exists is still refused,
  // and the refusal replaces the question's dialog.
  h_.Click(Centre(*view_->Dialog()->Buttons().at(1)));
  Settle();
  EXPECT_TRUE(relocated_.empty());
  ASSERT_TRUE(DialogShown());
  EXPECT_EQ(view_->Dialog()->Title(), "Could not attach the folder");
  EXPECT_EQ(view_->DialogText(), "Folder not found: " + to);
}

TEST_F(RelocateAlbumTest, RefusalsAreExplainedAndLeaveTheAlbumWhereItWas) {
  const int64_t id = MissingAlbum("lost", 0);
  const std::string other = Dir("other");
  AlbumRow(other, "Other");
  struct Case {
    const char* name;
    std::string folder;
    std::string want;
  };
  // A folder equal to, inside or around another album's folder gives the same text, which names
  // that other album and its path.
  const std::string overlap = "The folder overlaps the album “Other” (" + other + ")";
  const Case cases[] = {
      {"same folder", other, overlap},
      {"inside it", Dir("other/inner"), overlap},
      {"containing it", root_, overlap},
      {"not there", root_ + "/nowhere", "Folder not found: " + root_ + "/nowhere"},
  };
  const std::string before = ReadAlbum(id).Path;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Choose(id, c.folder);
    EXPECT_TRUE(relocated_.empty());
    ASSERT_TRUE(DialogShown());
    EXPECT_EQ(view_->Dialog()->Title(), "Could not attach the folder");
    EXPECT_EQ(view_->DialogText(), c.want);
    EXPECT_EQ(ReadAlbum(id).Path, before);
    // Hidden so that the next case has to show a dialog of its own.
    view_->Dialog()->Hide();
  }
}

TEST_F(RelocateAlbumTest, AnAlbumChangedSinceItWasReadIsRefused) {
  const int64_t id = MissingAlbum("old", 0);
  // This copy keeps the old revision while the row moves on below, so the relocation is asked for
  // with outdated data.
  const models::AlbumInfo stale = ReadAlbum(id);
  ASSERT_FALSE(albums_->Rename(Context(), id, "renamed"));
  ASSERT_FALSE(Exec("UPDATE albums SET revision = revision + 1 WHERE id = ?", {id}));
  answer_ = std::optional<std::string>(Dir("new"));
  view_->Ask(stale);
  // The chooser opens and the work starts as usual; the stale copy is noticed only when the
  // relocation runs.
  Settle();
  EXPECT_TRUE(relocated_.empty());
  ASSERT_TRUE(DialogShown());
  EXPECT_EQ(view_->DialogText(), "library item changed; skipped");
}

TEST_F(RelocateAlbumTest, TheRelocationRunsOffTheUiThreadAndFurtherAsksWait) {
  const int64_t id = MissingAlbum("old", 3);
  const std::string before = ReadAlbum(id).Path;
  const std::string to = NewPlace("new", 3, 3);
  answer_ = std::optional<std::string>(to);
  view_->Ask(ReadAlbum(id));
  h_.Frames(2);
  // The chooser has already answered, and the relocation is waiting in held_.
  EXPECT_TRUE(view_->Busy());
  EXPECT_EQ(ReadAlbum(id).Path, before) << "the UI thread did not relocate";
  // Both ways in end in Ask, which returns before opening the chooser while the feature is busy.
  view_->Ask(ReadAlbum(id));
  view_->MenuItem(true, ReadAlbum(id)).action();
  EXPECT_EQ(requests_.size(), 1u) << "no second chooser while one relocation runs";

  Settle();
  EXPECT_FALSE(view_->Busy());
  ASSERT_EQ(relocated_.size(), 1u);
  EXPECT_EQ(ReadAlbum(id).Path, to);
  // Once the outcome has been delivered the feature accepts a new request.
  view_->Ask(ReadAlbum(id));
  EXPECT_EQ(requests_.size(), 2u);
}

TEST_F(RelocateAlbumTest, AnOutcomeAfterTheFeatureIsGoneIsDropped) {
  const int64_t id = MissingAlbum("old", 1);
  answer_ = std::optional<std::string>(NewPlace("new", 1, 1));
  view_->Ask(ReadAlbum(id));
  // Destroyed while the relocation is still held. The work has its own presenter pointer and can
  // run to the end, but its outcome finds the feature gone and calls nothing.
  view_.reset();
  Settle();  // must not reach the destroyed feature
  EXPECT_TRUE(relocated_.empty());
}

}  // namespace
}  // namespace hollvane::features::relocate_album
