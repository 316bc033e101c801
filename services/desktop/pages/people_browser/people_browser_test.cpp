/*
 * Checks the people page from the click or call down to the database rows. A world object builds
 * the program's services over a temporary database and photo folder, and catches background work
 * in a queue instead of letting threads run it. A test acts on the page or one of its controls,
 * checks what must change at once, then settles the world, which alternates frames and queued work
 * until both are quiet, and checks what arrived. Rows written straight in SQL change behind the
 * page's back, so they show up only once something is read again.
 */
#include "services/desktop/pages/people_browser/people_browser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "services/desktop/app/people_page.h"
#include "services/desktop/app/startup_deps.h"
#include "services/desktop/shared/ui/ui_loop.h"
#include "testing/album_browser_fixtures.h"
#include "testing/app_container.h"
#include "testing/image_fixtures.h"
#include "testing/people_fixtures.h"
#include "testing/temp_dir.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::pages::people_browser {
namespace {

namespace fs = std::filesystem;
using Right = PeopleBrowser::Right;

// The page on the program's real services over a migrated database file,
// with an album folder of real JPEGs whose rows, people and faces are
// written in SQL. Background work is recorded and run on the test thread.
class PeopleBrowserWorld {
 public:
  // Builds from the bottom up: database, services, album folder, then the page. The page's
  // callbacks only count or record, so a test can compare the values before and after an action.
  PeopleBrowserWorld() : h_(ImVec2(1100, 700)) {
    testing::UseEnglishTexts();
    testing::MigratedContainer app = testing::NewMigratedContainer(dir_.path() / "library.db", log_);
    container_ = std::move(app.container);
    db_ = std::move(app.db);
    rows_ = std::make_unique<testing::PeopleRows>(db_);
    deps_ = app::NewBuildDeps(*container_)(Context::Background());
    // Whatever building the services queued is dropped without being run, so the page starts with
    // an empty queue.
    tasks_.clear();
    album_root_ = dir_.path() / "Family";
    fs::create_directories(album_root_);
    album_ = rows_->Album(album_root_.string());

    PeopleBrowserHost host;
    host.Window = &h_.Canvas();
    auto uploader = std::make_shared<testing::NullTextureUploader>();
    host.Uploader = uploader;
    host.Viewer.Decoder = std::make_shared<widgets::photo_panel::PhotoDecoder>(deps_.Images);
    host.Viewer.Uploader = uploader;
    // The starter given to the tile cache ignores the work it is handed. Thumbnails are therefore
    // not decoded here and do not add to the queue that tests count.
    host.Viewer.Tiles = std::make_unique<widgets::photo_grid::ThumbCache>(
        widgets::photo_grid::ThumbCache::FileDecoder(deps_.Images), uploader,
        widgets::photo_grid::ThumbCache::kDefaultBudget, [](std::function<void()>) {},
        [](std::function<void()> t) { return ui::RunOnUiThread(std::move(t)); });
    page_ = New(app::PeopleBrowserDepsOf(deps_), std::move(host));
    page_->OnPersonSaved = [this] { ++saved_; };
    page_->OnAlbums = [this] { ++albums_; };
    page_->OnOpenFolder = [this](const models::PhotoInfo& photo) { opened_folders_.push_back(photo); };
    page_->Notify = [this](const std::string& text) { notes_.push_back(text); };
    // Each frame of the harness draws the page at the full canvas size, so coordinates used by the
    // tests are page coordinates too.
    h_.Content = [this] { page_->Draw(ImVec2(1100, 700)); };
  }
  // The queue is emptied here and not left to the members' destruction: it is declared before the
  // container and would be destroyed after it, so the captures of unrun tasks would outlive the
  // services they may use.
  ~PeopleBrowserWorld() {
    page_->Stop();
    page_.reset();
    tasks_.clear();
  }

  // A photo file of the album with its row (recorded size, own hash).
  int64_t Photo(const std::string& rel) {
    const fs::path path = album_root_ / rel;
    fs::create_directories(path.parent_path());
    const testing::Bytes bytes = testing::Encode(testing::GradientImage(480, 360), "jpeg");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const int64_t id = rows_->Photo(album_, rel);
    // The id's last digit keeps the hash at 64 characters for any id: id 12 gives 63 letters and a
    // 2. The recorded size matches the encoded image.
    rows_->Exec("UPDATE photos SET width = 480, height = 360, file_hash = ? WHERE id = ?",
                {std::string(63, 'b') + std::to_string(id % 10), id});
    return id;
  }
  // A face of the person on the photo, boxed in the photo's middle.
  int64_t Face(int64_t photo, std::optional<int64_t> person) {
    // Without a person the face is stored unnamed.
    const int64_t id = rows_->Face(photo, person);
    // In a photo of 480 by 360 this box spans 140 to 340 across and 80 to 280 down, so its centre
    // is at 240, 180.
    rows_->Exec("UPDATE faces SET x = 140, y = 80, w = 200, h = 200 WHERE id = ?", {id});
    return id;
  }

  // Runs the queue until it is empty, including work that the tasks themselves queue, then
  // advances the UI loop by a millisecond. The result adds the loop's own count to the number of
  // tasks, so 0 means that nothing happened.
  int RunRound() {
    int ran = 0;
    while (!tasks_.empty()) {
      // Moved out before running, because a task may push to the queue while the loop walks over
      // it.
      std::vector<std::function<void()>> now = std::move(tasks_);
      tasks_.clear();
      for (auto& task : now) {
        task();
        ++ran;
      }
    }
    return ran + h_.Loop().Advance(std::chrono::milliseconds(1));
  }
  // Runs the work and draws until nothing is left.
  void Settle() {
    // A frame comes first because drawing can itself ask for work, as the avatar does. After a
    // quiet round two more frames are drawn, and the page counts as settled only if they queued
    // nothing. The limit of 100 rounds turns endless work into a failure instead of a hang.
    for (int round = 0; round < 100; ++round) {
      h_.Frames(1);
      if (RunRound() == 0 && tasks_.empty()) {
        h_.Frames(2);
        if (tasks_.empty()) return;
      }
    }
    ADD_FAILURE() << "the page's background work never settled";
  }
  // Enters the section, selects the person and lets everything arrive.
  void Open(int64_t person) {
    // The list has to be loaded before the tap, or there would be no row to select; hence a settle
    // after each step.
    page_->Enter();
    Settle();
    page_->List().Tap(person);
    Settle();
  }

  PeopleBrowser& page() { return *page_; }
  testing::KitHarness& h() { return h_; }
  testing::PeopleRows& rows() { return *rows_; }
  testing::DbTestLog& log() { return log_; }
  // Work started but not yet run. Tests read it before settling to see whether an action began a
  // reload.
  size_t Queued() const { return tasks_.size(); }
  int64_t album() const { return album_; }
  int saved() const { return saved_; }
  const std::vector<std::string>& notes() const { return notes_; }
  const std::vector<models::PhotoInfo>& opened_folders() const { return opened_folders_; }

 private:
  // Declared first and so destroyed last, after the members that use the database file and the
  // photos in it.
  testing::TempDir dir_;
  testing::DbTestLog log_;
  testing::KitHarness h_;
  std::vector<std::function<void()>> tasks_;
  // As a member initialiser this is in place before the constructor body builds the services. It
  // stands after the queue it fills, so the queue outlives it.
  testing::BackgroundStarterSwap starter_{[this](std::function<void()> task) { tasks_.push_back(std::move(task)); }};
  std::unique_ptr<app::Container> container_;
  std::shared_ptr<adapters::SqliteAdapter> db_;
  std::unique_ptr<testing::PeopleRows> rows_;
  app::Deps deps_;
  fs::path album_root_;
  int64_t album_ = 0;
  std::shared_ptr<PeopleBrowser> page_;
  int saved_ = 0;
  int albums_ = 0;
  std::vector<std::string> notes_;
  std::vector<models::PhotoInfo> opened_folders_;
};

// Anna with five photos, Boris with one, Vera with none.
class PeopleBrowserTest : public ::testing::Test {
 protected:
  // The counts matter to the tests below: five faces become unnamed when Anna is deleted, and four
  // photos remain hers when one face is cleared.
  void SetUp() override {
    anna_ = w_.rows().Person("Ivanova", "Anna");
    boris_ = w_.rows().Person("Petrov", "Boris");
    vera_ = w_.rows().Person("Sidorova", "Vera");
    for (int i = 0; i < 5; ++i) {
      const int64_t photo = w_.Photo("2020/a" + std::to_string(i) + ".jpg");
      w_.Face(photo, anna_);
    }
    w_.Face(w_.Photo("2021/b.jpg"), boris_);
  }
  PeopleBrowser& page() { return w_.page(); }
  // Opens the person's gallery photo at that place of the gallery order.
  int64_t OpenAt(int64_t person, size_t at) {
    // Returns 0 when the gallery is shorter than asked. The check is an EXPECT with an explicit
    // return because ASSERT cannot be used in a function that returns a value.
    w_.Open(person);
    const std::vector<int64_t> ids = page().Gallery().PhotoIDs();
    EXPECT_GT(ids.size(), at);
    if (ids.size() <= at) return 0;
    page().OpenPhoto(ids[at]);
    w_.Settle();
    return ids[at];
  }

  PeopleBrowserWorld w_;
  int64_t anna_ = 0, boris_ = 0, vera_ = 0;
};

TEST_F(PeopleBrowserTest, AvatarsDecodeAtTheCanvasPixelScale) {
  struct Case {
    float scale;
    int pixels;
  };
  // The avatar is 84 units, so the scale of 1.5 gives 126 pixels and 2 gives 168. At 0.001 the
  // product is 0.084, and the result is held at 1 so that a crop never has size 0.
  for (const Case& c : {Case{1, 84}, Case{1.5f, 126}, Case{2, 168}, Case{0.001f, 1}}) {
    SCOPED_TRACE(c.scale);
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(c.scale, c.scale);
    page().Enter();
    EXPECT_EQ(page().AvatarPixels(), c.pixels);
    w_.Settle();
  }
  // The crops the loader keeps are of that size.
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(2, 2);
  w_.Open(anna_);
  auto [avatar, known] = page().Avatars().Get(anna_);
  // Known and present are separate answers: a person can be known to have no avatar, so both are
  // checked.
  ASSERT_TRUE(known);
  ASSERT_NE(avatar, nullptr) << "the face on Anna's photo makes her avatar";
  EXPECT_EQ(avatar->Width, 168);
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(1, 1);
}

TEST_F(PeopleBrowserTest, TheDetailIsBuiltOnceForATapAndAgainForAReloadKeepingItsScroll) {
  // Enough photos for the detail to scroll.
  for (int i = 0; i < 12; ++i) w_.Face(w_.Photo("2022/more" + std::to_string(i) + ".jpg"), anna_);
  w_.Open(anna_);
  ASSERT_EQ(page().Shown(), Right::kDetail);
  EXPECT_EQ(page().DetailPersonID(), anna_);
  ASSERT_TRUE(page().DetailRow());
  // Five photos from the set-up and the twelve added here.
  EXPECT_EQ(page().DetailRow()->Photos, 17);
  EXPECT_EQ(page().Gallery().PersonID(), anna_);
  EXPECT_EQ(page().Gallery().PhotoIDs().size(), 17u);

  // Tapping the selected person again: no new detail, no read started.
  const int builds = page().DetailBuilds();
  page().List().Tap(anna_);
  EXPECT_EQ(page().DetailBuilds(), builds);
  EXPECT_EQ(w_.Queued(), 0u) << "nothing reloads";

  // Scrolled down, then a reload that keeps the selection.
  const ImVec2 inside(900, 400);
  // The point lies right of the list, so the wheel scrolls the detail and not the list.
  w_.h().MoveTo(inside);
  for (int i = 0; i < 4; ++i) {
    // ImGui clears the wheel at the end of a frame, so it is set again before each one. Negative
    // values scroll down.
    ImGui::GetIO().MouseWheel = -3;
    w_.h().Frames(1);
  }
  w_.h().Frames(2);
  const float scrolled = page().DetailScrollY();
  // Guards the comparison below: if the detail had not scrolled, an offset of 0 would match even
  // with nothing restored.
  ASSERT_GT(scrolled, 100);
  page().List().Reload();
  w_.Settle();
  // Exactly one more build: the reload counts, while the repeated tap above added none.
  EXPECT_EQ(page().DetailBuilds(), builds + 1) << "the reload rebuilt the detail";
  EXPECT_FLOAT_EQ(page().DetailScrollY(), scrolled) << "at the same offset";

  // Another person starts at the top.
  page().List().Tap(boris_);
  w_.Settle();
  EXPECT_EQ(page().DetailPersonID(), boris_);
  EXPECT_EQ(page().DetailScrollY(), 0);
}

TEST_F(PeopleBrowserTest, AReloadKeepsTheViewerAndAnotherPersonClosesIt) {
  const int64_t shown = OpenAt(anna_, 1);
  ASSERT_EQ(page().Shown(), Right::kViewer);
  ASSERT_TRUE(page().Viewer().Found());
  ASSERT_TRUE(page().Sequence());
  // Stepping follows the gallery, so both must hold the same ids in the same order.
  EXPECT_EQ(page().Sequence()->ids(), page().Gallery().PhotoIDs());
  EXPECT_EQ(page().Viewer().Where().PersonID, anna_);

  // The reload finds Anna still selected, so the open photo has to survive it; only the change of
  // person further down closes the viewer.
  page().List().Reload();
  w_.Settle();
  EXPECT_EQ(page().Shown(), Right::kViewer);
  EXPECT_EQ(page().Viewer().PhotoID(), shown);
  EXPECT_TRUE(page().PhotoShown());

  page().List().Tap(boris_);
  w_.Settle();
  EXPECT_FALSE(page().PhotoShown());
  EXPECT_EQ(page().Shown(), Right::kDetail);
  EXPECT_EQ(page().DetailPersonID(), boris_);
  EXPECT_FALSE(page().Viewer().Found()) << "the viewer let go of the photo";
  EXPECT_EQ(page().Gallery().PersonID(), boris_);
}

TEST_F(PeopleBrowserTest, ASearchOrFilterThatHidesTheSelectedPersonShowsTheHint) {
  w_.Open(anna_);
  ASSERT_EQ(page().Shown(), Right::kDetail);
  // The search leaves only Boris, so the selected row disappears and the selection goes with it:
  // the detail's person becomes 0 instead of staying on a hidden one.
  page().List().SearchField().SetText("Petrov");
  w_.Settle();
  EXPECT_EQ(page().Shown(), Right::kHint);
  EXPECT_EQ(page().DetailPersonID(), 0);
  EXPECT_FALSE(page().DetailRow());

  page().List().ClearQuery();
  page().List().Tap(anna_);
  w_.Settle();
  ASSERT_EQ(page().Shown(), Right::kDetail);
  page().List().FilterControl().Segments().at(1)->Tap();  // "No photos": Vera only
  w_.Settle();
  EXPECT_EQ(page().Shown(), Right::kHint);
  EXPECT_EQ(page().List().View().Selected, 0);
}

// "Choose a person" only while there is somebody to choose: with nobody in
// the list, or none the search leaves, the list itself says why.
TEST(PeopleBrowserEmptyTest, NobodyToChooseShowsNoHint) {
  // Uses a world of its own, because the fixture's set-up already adds three people.
  PeopleBrowserWorld w;
  w.page().Enter();
  w.Settle();
  EXPECT_EQ(w.page().Shown(), Right::kHint);
  EXPECT_EQ(w.page().HintText(), "");

  w.rows().Person("Ivanova", "Anna");
  // The person was inserted in SQL, so the page has to be entered again for the list to read her.
  w.page().Enter();
  w.Settle();
  EXPECT_EQ(w.page().HintText(), "Choose a person");
  w.page().List().SearchField().SetText("Nobody");
  w.Settle();
  // The text is cleared and set while drawing, so this holds only after a frame has been drawn;
  // settling ends with some.
  EXPECT_EQ(w.page().HintText(), "");
}

TEST_F(PeopleBrowserTest, DeletingTheSelectedPersonClearsNotifiesAndReports) {
  // The first pass deletes Anna through the confirm button. In the second, Boris's row vanishes
  // before the dialog has read it, which leads to the state for a person who is already gone. Both
  // must end with nobody selected and the shell told.
  for (bool gone_first : {false, true}) {
    SCOPED_TRACE(gone_first ? "already gone" : "deleted here");
    const int64_t person = gone_first ? boris_ : anna_;
    w_.Open(person);
    ASSERT_EQ(page().DetailPersonID(), person);
    const int saved = w_.saved();
    const size_t notes = w_.notes().size();
    ASSERT_TRUE(page().DetailRow());
    page().DeletePerson(page().DetailRow()->Person);
    // Placed between the request and the settle on purpose: the read is still queued, so it runs
    // against a database without the row.
    if (gone_first) w_.rows().Exec("DELETE FROM people WHERE id = ?", {person});
    w_.Settle();
    if (gone_first) {
      ASSERT_EQ(page().Deletion().CurrentState(), features::delete_person::DeletePerson::State::kGone);
      page().Deletion().Dialog().Buttons().at(0)->on_tapped();
    } else {
      ASSERT_NE(page().Deletion().Confirm(), nullptr);
      page().Deletion().Confirm()->on_tapped();
    }
    w_.Settle();
    EXPECT_EQ(page().Shown(), Right::kHint);
    EXPECT_EQ(page().List().View().Selected, 0);
    EXPECT_GE(w_.saved(), saved + 1);
    EXPECT_EQ(w_.rows().Int("SELECT count(*) FROM people WHERE id = ?", {person}), 0);
    // The note is only for a deletion made here; finding the person already gone adds none.
    EXPECT_EQ(w_.notes().size(), notes + (gone_first ? 0 : 1));
    if (!gone_first) {
      EXPECT_EQ(w_.notes().back(), "Person deleted");
      EXPECT_EQ(w_.rows().Int("SELECT count(*) FROM faces WHERE person_id IS NULL"), 5) << "the faces stay, unnamed";
    }
    for (const auto& row : page().List().View().Rows) EXPECT_NE(row.Person.ID, person) << "the list was reloaded";
  }
}

TEST_F(PeopleBrowserTest, StepAndBackActOnlyWhileAPhotoIsShown) {
  // Without a photo: nothing.
  w_.Open(anna_);
  // With no photo open, none of the three may change the page; Escape in particular must not close
  // the detail.
  page().Step(1);
  page().Back();
  page().Escape();
  EXPECT_EQ(page().Shown(), Right::kDetail);
  EXPECT_FALSE(page().PhotoShown());
  EXPECT_FALSE(page().Viewer().Found());

  const std::vector<int64_t> ids = page().Gallery().PhotoIDs();
  ASSERT_EQ(ids.size(), 5u);
  page().OpenPhoto(ids.front());
  w_.Settle();
  // At either end a step keeps the shown photo and does not wrap round.
  page().Step(-1);
  w_.Settle();
  EXPECT_EQ(page().Viewer().PhotoID(), ids.front()) << "nothing before the first";
  for (size_t i = 1; i < ids.size(); ++i) {
    page().Step(1);
    w_.Settle();
    EXPECT_EQ(page().Viewer().PhotoID(), ids[i]) << "gallery order";
  }
  page().Step(1);
  w_.Settle();
  EXPECT_EQ(page().Viewer().PhotoID(), ids.back()) << "nothing after the last";

  page().Escape();
  // Checked before settling: leaving the viewer takes effect at once and waits for no background
  // work.
  EXPECT_FALSE(page().PhotoShown());
  EXPECT_EQ(page().Shown(), Right::kDetail);
  EXPECT_EQ(page().DetailPersonID(), anna_);
  w_.Settle();
  EXPECT_EQ(page().Gallery().PhotoIDs(), ids) << "the gallery is back";
}

TEST_F(PeopleBrowserTest, OpenFolderHandsThePhotoToTheShellOrSaysTheFolderIsGone) {
  const int64_t shown = OpenAt(anna_, 2);
  page().OpenFolder();
  ASSERT_EQ(w_.opened_folders().size(), 1u);
  EXPECT_EQ(w_.opened_folders()[0].ID, shown);
  EXPECT_EQ(w_.opened_folders()[0].AlbumID, w_.album());
  EXPECT_EQ(page().FolderGone(), nullptr);

  // The album leaves the library while the photo is shown.
  w_.rows().Exec("PRAGMA foreign_keys = OFF");
  w_.rows().Exec("DELETE FROM albums WHERE id = ?", {w_.album()});
  page().OpenFolder();
  // Still 1: the shell is not called again, and the dialog is shown in its place.
  EXPECT_EQ(w_.opened_folders().size(), 1u);
  ASSERT_NE(page().FolderGone(), nullptr);
  ASSERT_TRUE(page().FolderGone()->Visible());
  EXPECT_EQ(page().FolderGone()->Title(), "Source folder no longer exists");
  // Closing the dialog also leaves the viewer, since the photo's folder is gone, and starts a
  // reload of the list.
  page().FolderGone()->Buttons().at(0)->on_tapped();
  EXPECT_FALSE(page().PhotoShown());
  EXPECT_EQ(page().Shown(), Right::kDetail);
  EXPECT_GT(w_.Queued(), 0u) << "the list reloads";
  w_.Settle();
}

TEST_F(PeopleBrowserTest, EnterWithAPhotoShownReloadsThePhotoAndTheListNotTheGallery) {
  const int64_t shown = OpenAt(anna_, 0);
  ASSERT_FALSE(page().Gallery().Running());
  // Written past the page, so the new name can appear only where something is read again. The list
  // row and the face in the viewer are checked separately because each comes from its own reload.
  w_.rows().Exec("UPDATE people SET first_name = 'Anya' WHERE id = ?", {anna_});
  page().Leave();
  page().Enter();
  EXPECT_TRUE(page().Viewer().Loading()) << "the photo reloads";
  w_.Settle();
  EXPECT_EQ(page().Viewer().PhotoID(), shown);
  EXPECT_TRUE(page().PhotoShown());
  EXPECT_FALSE(page().Gallery().Running());
  bool renamed = false;
  for (const auto& row : page().List().View().Rows) renamed |= row.Person.FirstName == "Anya";
  EXPECT_TRUE(renamed) << "the list reloaded";
  ASSERT_FALSE(page().Viewer().Data().Faces.empty());
  EXPECT_NE(page().Viewer().Data().Faces[0].PersonFullName.find("Anya"), std::string::npos);
}

TEST_F(PeopleBrowserTest, CancellingTheEditCardStillReloadsAndReports) {
  w_.Open(anna_);
  // Clicks the middle of the rectangle recorded when the button was last drawn, so the detail must
  // have been drawn before.
  w_.h().Click(ImVec2((page().EditRect().min.x + page().EditRect().max.x) / 2,
                      (page().EditRect().min.y + page().EditRect().max.y) / 2));
  w_.h().Frames(1);
  ASSERT_NE(page().EditCard(), nullptr) << "Edit opened the card";
  ASSERT_TRUE(page().EditCard()->Visible());
  const int saved = w_.saved();
  page().EditCard()->card().Cancel();
  // Cancel counts as a save for the shell and does so at once, before any queued work runs.
  EXPECT_EQ(w_.saved(), saved + 1);
  EXPECT_GT(w_.Queued(), 0u) << "the list reloads";
  w_.Settle();
  EXPECT_EQ(page().DetailPersonID(), anna_);
}

TEST_F(PeopleBrowserTest, RenameSavesAndRebuildsTheDetail) {
  w_.Open(anna_);
  const ui::TargetRect r = page().RenameRect();
  w_.h().Click(ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2));
  w_.h().Frames(1);
  ASSERT_NE(page().RenameDialog(), nullptr);
  // One text holds the whole name in the order surname, first name, patronymic. The third word
  // must end up in the patronymic column, which Anna's row had no value for when it was added.
  page().RenameDialog()->NameEntry()->SetText("Ivanova Anna Petrovna");
  page().RenameDialog()->Save();
  w_.Settle();
  EXPECT_EQ(w_.rows().Int("SELECT count(*) FROM people WHERE id = ? AND patronymic = 'Petrovna'", {anna_}), 1);
  ASSERT_TRUE(page().DetailRow());
  EXPECT_EQ(page().DetailRow()->Person.Patronymic, "Petrovna");
  EXPECT_GE(w_.saved(), 1);
}

// A face action in the viewer writes, reloads the shown photo and the list,
// and tells the shell. The caption carries the clearing and forgetting
// buttons besides the inspector row's edit, confirm and reject.
TEST_F(PeopleBrowserTest, AFaceActionInTheViewerReloadsAndReports) {
  // The photo holds a single named face, so the first entry is Anna's and the button counts below
  // belong to that state.
  const int64_t shown = OpenAt(anna_, 0);
  ASSERT_EQ(page().Viewer().Data().Faces.size(), 1u);
  const entities::face::FaceViewData face = page().Viewer().Data().Faces[0];
  EXPECT_EQ(page().FaceButtons(face, false).size(), 1u) << "the inspector row: edit only, for a named face";
  entities::face::FaceActions caption = page().FaceButtons(face, true);
  ASSERT_EQ(caption.size(), 2u) << "edit and clear name, for a named face";
  ui::Clickable* clear = nullptr;
  for (auto& b : caption) {
    // Found by its hint and not by its place, so the order of the buttons may change.
    if (b->Hint.Text == ui::Tr("clear_name")) clear = b.get();
  }
  ASSERT_NE(clear, nullptr);
  const int saved = w_.saved();
  clear->Tap();
  // The write is done within the tap: the row is already unnamed before any queued work has run.
  // Only the reloads that follow need settling.
  EXPECT_EQ(w_.rows().Int("SELECT count(*) FROM faces WHERE id = ? AND person_id IS NULL", {face.Face.ID}), 1);
  EXPECT_EQ(w_.saved(), saved + 1);
  EXPECT_TRUE(page().Viewer().Loading()) << "the photo reloads";
  w_.Settle();
  EXPECT_TRUE(page().PhotoShown()) << "the viewer stays on the photo";
  EXPECT_EQ(page().Viewer().PhotoID(), shown);
  ASSERT_EQ(page().Viewer().Data().Faces.size(), 1u);
  // Her other faces carry the same embedding, so she is now the guess.
  EXPECT_EQ(page().Viewer().Data().Faces[0].State, entities::face::FaceState::kGuessed);
  ASSERT_TRUE(page().DetailRow());
  for (const auto& row : page().List().View().Rows) {
    // Five photos less the one whose face was just cleared.
    if (row.Person.ID == anna_) EXPECT_EQ(row.Photos, 4) << "the list was reloaded";
  }
  // Guessed: confirm and reject in the row, "not a face" too in the caption.
  const entities::face::FaceViewData guessed = page().Viewer().Data().Faces[0];
  // The buttons follow the face's state, so the reloaded face is taken instead of the copy from
  // before the tap.
  EXPECT_EQ(page().FaceButtons(guessed, false).size(), 2u);
  EXPECT_EQ(page().FaceButtons(guessed, true).size(), 3u);
}

// After Stop, a deletion preview that was still being read is dropped.
TEST_F(PeopleBrowserTest, AfterStopTheDeleteDialogDropsLateResults) {
  w_.Open(boris_);
  ASSERT_TRUE(page().DetailRow());
  page().DeletePerson(page().DetailRow()->Person);
  // Makes sure that the preview is still waiting; without it the test would pass with nothing to
  // drop.
  ASSERT_GT(w_.Queued(), 0u);
  page().Stop();
  // Runs the waiting read after the stop. Its result must neither open the dialog nor delete the
  // row.
  w_.Settle();
  EXPECT_FALSE(page().Deletion().Dialog().Visible());
  EXPECT_EQ(w_.rows().Int("SELECT count(*) FROM people WHERE id = ?", {boris_}), 1);
  EXPECT_TRUE(w_.notes().empty());
}

TEST_F(PeopleBrowserTest, AnIdlePageAsksForNoMoreFrames) {
  // Taking the request also clears it. The first three frames let the page come to rest and their
  // request is thrown away, so the answer covers only the three idle frames after them.
  auto asks_after_settling = [&] {
    w_.h().Frames(3);
    (void)ui::TakeAnimationRequest();
    w_.h().Frames(3);
    return ui::TakeAnimationRequest();
  };
  w_.Open(anna_);
  EXPECT_FALSE(asks_after_settling()) << "the detail";
  OpenAt(anna_, 0);
  EXPECT_FALSE(asks_after_settling()) << "the viewer";
}

}  // namespace
}  // namespace hollvane::pages::people_browser
