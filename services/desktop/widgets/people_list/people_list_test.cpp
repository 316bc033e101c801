/*
 * Tests the drawn list end to end: a harness runs frames and clicks at real positions over a
 * temporary library with photos on disk. Background work does not run by itself but collects in
 * tasks_, so each test decides when and in which order it finishes. Settle runs that work, lets
 * the UI loop deliver the results and draws again until nothing is queued. Calls to OnSelect and
 * OnAlbums are recorded and compared. The last two tests need no window and check the texts alone.
 */
#include "services/desktop/widgets/people_list/people_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/data/adapters/image_adapter.h"
#include "services/desktop/shared/ui/translate.h"
#include "testing/browse_library.h"
#include "testing/image_fixtures.h"
#include "testing/texture_uploaders.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::widgets::people_list {
namespace {

// The list reports rectangles in absolute coordinates, so their centre can be clicked directly.
ImVec2 CentreOf(const ui::TargetRect& r) { return ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2); }

class PeopleListTest : public ::testing::Test {
 protected:
  // The tests compare exact English headings and names, so the language is fixed first.
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  // From here on, work started in the background is queued instead of run. The window is 600 high,
  // which bounds how many rows fit.
  PeopleListTest() : h_(ImVec2(360, 600)), swap_([this](std::function<void()> t) { tasks_.push_back(std::move(t)); }) {
    album_ = b_.Album("Family");
    avatars_ = entities::person::NewAvatarLoader(
        b_.lib.faces, b_.photos, b_.read_thumb,
        entities::person::FaceCropPortrait(std::make_shared<adapters::ImageAdapter>(),
                                           std::make_shared<std::atomic<int>>(84)));
    list_ = NewPeopleList(NewPeopleListPresenter(b_.lib.people, b_.lib.faces), avatars_, b_.lib.log.logger(),
                          uploader_);
    list_->OnSelect = [this](int64_t id) { selections_.push_back(id); };
    list_->OnAlbums = [this] { ++albums_; };
    h_.Content = [this] { list_->Draw(); };
  }
  // The list goes first: selections_, which its callback writes to, is declared after it and would
  // otherwise be destroyed before it.
  ~PeopleListTest() override { list_.reset(); }

  // Runs queued background work (reloads, avatar workers) and the UI
  // thread's posts until nothing is left.
  void Settle() {
    h_.Frames(2);
    // The bound keeps a test from hanging if tasks went on queueing new ones.
    for (int i = 0; i < 20 && !tasks_.empty(); ++i) {
      // Taken out as a batch, because a running task or the frames after it may queue more; those
      // wait for the next round.
      auto batch = std::move(tasks_);
      tasks_.clear();
      for (auto& t : batch) t();
      // Lets the loop deliver what the tasks posted, before the frames show it.
      h_.Loop().Advance(std::chrono::milliseconds(1));
      h_.Frames(2);  // rows drawn now may ask for avatars
    }
  }
  int64_t PersonWithFace(const std::string& last, const std::string& first) {
    const int64_t person = b_.lib.rows->Person(last, first);
    const std::string name = "p" + std::to_string(person) + ".jpg";
    const int64_t photo = b_.Photo(album_, name);
    // The stored size has to agree with the 64 by 48 image written below, as the face box is given
    // in those pixels.
    b_.lib.rows->Exec("UPDATE photos SET width = 64, height = 48 WHERE id = ?", {photo});
    EXPECT_FALSE(b_.fs->WriteBytes((std::filesystem::path(b_.AlbumPath(album_)) / name).string(), jpeg_));
    const int64_t face = b_.lib.rows->Face(photo, person);
    // The box runs from 16 to 40 across and from 8 to 32 down, well inside the photo, so a
    // portrait can be cut from it.
    b_.lib.rows->Exec("UPDATE faces SET x = 16, y = 8, w = 24, h = 24 WHERE id = ?", {face});
    return person;
  }

  testing::BrowseLibrary b_;
  testing::KitHarness h_;
  std::vector<std::function<void()>> tasks_;
  testing::BackgroundStarterSwap swap_;
  testing::Bytes jpeg_ = testing::Encode(testing::GradientImage(64, 48), "jpeg");
  int64_t album_ = 0;
  std::shared_ptr<testing::CountingTextureUploader> uploader_ = std::make_shared<testing::CountingTextureUploader>();
  std::shared_ptr<entities::person::AvatarLoader> avatars_;
  std::unique_ptr<PeopleList> list_;
  std::vector<int64_t> selections_;
  int albums_ = 0;
};

TEST_F(PeopleListTest, SpinsUntilTheFirstLoadThenOffersTheAlbums) {
  h_.Frames(2);
  EXPECT_TRUE(list_->Spinning());
  list_->Reload();
  Settle();
  EXPECT_FALSE(list_->Spinning());
  EXPECT_EQ(list_->Heading(), "PEOPLE · 0");
  EXPECT_EQ(list_->View().Empty, Empty::kNoPeople);
  // The rectangle is empty when no button was drawn, so this check comes before the click.
  ASSERT_GT(list_->EmptyActionRect().Width(), 0);
  h_.Click(CentreOf(list_->EmptyActionRect()));
  EXPECT_EQ(albums_, 1);
  // The selection was 0 before and after the load, and an unchanged 0 is not reported.
  EXPECT_TRUE(selections_.empty());
}

TEST_F(PeopleListTest, TapsSelectAndAQueryHidingTheSelectionClearsIt) {
  const int64_t ivan = b_.lib.rows->Person("Ivanov", "Ivan");
  const int64_t olga = b_.lib.rows->Person("Petrova", "Olga");
  list_->Reload();
  Settle();
  EXPECT_EQ(list_->Heading(), "PEOPLE · 2");
  ASSERT_NE(list_->RowOf(olga), nullptr);
  EXPECT_EQ(list_->RowOf(olga)->Hint.Text, "Petrova Olga");
  // The tap is queued during the frame and applied at its end, so the selection is already in
  // place when Click returns.
  h_.Click(CentreOf(list_->RowOf(olga)->Rect()));
  EXPECT_EQ(selections_, std::vector<int64_t>{olga});
  EXPECT_EQ(list_->View().Selected, olga);

  // A reload tells the page the selection again, changed or not.
  list_->Reload();
  Settle();
  EXPECT_EQ(selections_, (std::vector<int64_t>{olga, olga}));

  list_->SearchField().SetText("ivan");
  h_.Frames(1);
  // Olga does not match "ivan", so she leaves the rows and the page is told that nobody is
  // selected.
  EXPECT_EQ(selections_.back(), 0);
  EXPECT_EQ(list_->DrawnRows(), std::vector<int64_t>{ivan});
  list_->SearchField().SetText("nobody");
  h_.Frames(2);
  EXPECT_EQ(list_->View().Empty, Empty::kNoMatch);
  ASSERT_GT(list_->EmptyActionRect().Width(), 0);
  h_.Click(CentreOf(list_->EmptyActionRect()));
  // The click empties the field only after its frame is drawn; another frame is needed for the
  // rows to appear.
  h_.Frames(1);
  EXPECT_EQ(list_->SearchField().Text(), "");
  EXPECT_EQ(list_->DrawnRows(), (std::vector<int64_t>{ivan, olga}));
  EXPECT_EQ(list_->View().Selected, 0) << "clearing the query does not bring the selection back";

  list_->FilterControl().Set(1);
  h_.Frames(1);
  // Neither person has a photo, so the filter hides nobody and there is nothing to explain.
  EXPECT_EQ(list_->View().Empty, Empty::kNone) << "nobody here has photos";
  EXPECT_EQ(list_->DrawnRows().size(), 2u);
}

// Two reloads whose reads end in the other order: only the newer one's
// end refreshes the list and tells the page the selection again (which
// rebuilds the person's gallery).
TEST_F(PeopleListTest, AnOutdatedReloadChangesNothing) {
  const int64_t olga = b_.lib.rows->Person("Petrova", "Olga");
  list_->Reload();
  Settle();
  list_->Tap(olga);
  // Forgets the report caused by the tap, so only those from the reloads below are counted.
  selections_.clear();
  list_->Reload();
  b_.lib.rows->Person("Ivanov", "Ivan");
  list_->Reload();
  // Both tasks are taken by index next, hence an assertion that stops the test.
  ASSERT_EQ(tasks_.size(), 2u);
  auto older = std::move(tasks_[0]);
  auto newer = std::move(tasks_[1]);
  tasks_.clear();
  // The three reloads carry the numbers 1, 2 and 3. This one carries 3, the latest, so its end
  // refreshes the list and reports olga.
  newer();
  h_.Loop().Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(selections_, std::vector<int64_t>{olga});
  EXPECT_EQ(list_->Heading(), "PEOPLE · 2");
  // Carries 2 while the counter stands at 3, so its end is ignored. Both reads find two people,
  // which is why the number of reports, not the heading, shows the difference.
  older();
  h_.Loop().Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(selections_, std::vector<int64_t>{olga}) << "the outdated reload selected the person again";
  EXPECT_EQ(list_->Heading(), "PEOPLE · 2");
}

TEST_F(PeopleListTest, AvatarsOfTheRowsInViewLoadAsOneBatch) {
  std::vector<int64_t> people;
  // Forty rows of 48 need 1920, far more than the window shows, so most people stay out of view.
  for (int i = 0; i < 40; ++i) people.push_back(PersonWithFace("Family" + std::to_string(100 + i), "Member"));
  list_->Reload();
  Settle();  // the reload, then one worker for the rows drawn
  const std::vector<int64_t> drawn = list_->DrawnRows();
  ASSERT_FALSE(drawn.empty());
  // A window of 600 fits about 12 rows, and the header takes part of that.
  EXPECT_LT(drawn.size(), 20u) << "only the rows in view are built";
  for (int64_t id : drawn) {
    SCOPED_TRACE(id);
    EXPECT_NE(avatars_->Get(id).first, nullptr);
  }
  // The second value tells whether the loader has an answer; for a row never drawn it has none.
  EXPECT_FALSE(avatars_->Get(people.back()).second) << "rows out of view ask for nothing";
  EXPECT_EQ(list_->AvatarTextures(), drawn.size());
  // Counts textures uploaded and not yet released, so a leaked one would show here.
  EXPECT_EQ(uploader_->live, static_cast<int>(drawn.size()));
  // A reset drops the textures with the cache: the placeholder stands in
  // until the next batch.
  avatars_->Reset();
  // One frame is enough: the cache has no image, so the textures stay unmarked and are released at
  // its end. The same frame asks for the avatars again, and Settle then carries that out.
  h_.Frames(1);
  EXPECT_EQ(uploader_->live, 0);
  Settle();
  EXPECT_EQ(uploader_->live, static_cast<int>(drawn.size()));
}

TEST_F(PeopleListTest, AFailedLoadShowsRetryAndKeepsTheRows) {
  const int64_t ivan = b_.lib.rows->Person("Ivanov", "Ivan");
  list_->Reload();
  Settle();
  // Renaming the table away makes the next read fail while keeping the data for the retry.
  b_.lib.rows->Exec("ALTER TABLE people RENAME TO people_away");
  list_->Reload();
  Settle();
  EXPECT_TRUE(list_->View().Failed);
  // The spinner belongs to the first load only; a later failure shows the message row instead.
  EXPECT_FALSE(list_->Spinning());
  EXPECT_EQ(list_->DrawnRows(), std::vector<int64_t>{ivan}) << "the rows of the last good load stay";
  ASSERT_GT(list_->RetryRect().Width(), 0);
  // The table must be back before Olga can be added and before the retry reads.
  b_.lib.rows->Exec("ALTER TABLE people_away RENAME TO people");
  b_.lib.rows->Person("Petrova", "Olga");
  // The click only queues a reload; Settle runs the task and shows its result.
  h_.Click(CentreOf(list_->RetryRect()));
  Settle();
  EXPECT_FALSE(list_->View().Failed);
  EXPECT_EQ(list_->RetryRect().Width(), 0);
  EXPECT_EQ(list_->View().Total, 2);
}

// With nobody named and faces off, the list does not ask for a naming that
// cannot happen: it says why faces are off and how to turn them on. The
// other empty lists are the same either way.
TEST(PeopleListEmptyMessage, WithFacesOffNoPeopleSaysWhyAndHowToTurnThemOn) {
  testing::UseEnglishTexts();
  // The first notice stays as created, two get a fault through Checked, and the last stands for a
  // build without face detection. All but the first count as off.
  entities::face::FaceSearchNotice on(true), recognition(true), installation(true), not_in_build(false);
  recognition.Checked(usecases::FaceModelsTrouble::kRecognitionModel);
  installation.Checked(usecases::FaceModelsTrouble::kInstallation);
  const std::string named = "People appear here once their faces are named on photos.";
  struct Case {
    const char* name;
    Empty kind;
    const entities::face::FaceSearchNotice* faces;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"faces on", Empty::kNoPeople, &on, {"Name someone in a photo — they will appear here"}},
      {"recognition model",
       Empty::kNoPeople,
       &recognition,
       {named, "Faces are not searched on this computer yet: the face recognition file is missing or damaged. To "
               "turn them on, run “bash scripts/setup.sh” again in the Hollvane folder while online, then start "
               "Hollvane again."}},
      {"installation",
       Empty::kNoPeople,
       &installation,
       {named, "Faces are not searched on this computer: files of this installation that finding faces needs are "
               "missing or damaged. Reinstall Hollvane to turn them on."}},
      {"not in build", Empty::kNoPeople, &not_in_build, {named, "Face detection is not part of this build."}},
      {"no match", Empty::kNoMatch, &recognition, {"No one found"}},
      {"all have photos", Empty::kAllHavePhotos, &recognition, {"Everyone has photos"}},
      {"not empty", Empty::kNone, &recognition, {}},
  };
  // The last three cases use a notice that is off, which shows that only kNoPeople takes the faces
  // into account.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EmptyMessage(c.kind, *c.faces), c.want);
  }
  for (const char* language : {"ru", "uk"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(i18n::SetLanguage(language));
    const std::vector<std::string> message = EmptyMessage(Empty::kNoPeople, recognition);
    ASSERT_EQ(message.size(), 2u);
    // The command has to appear unchanged inside the translated sentence, or it could not be
    // copied into a terminal.
    EXPECT_NE(message[1].find("«bash scripts/setup.sh»"), std::string::npos) << message[1];
  }
  // The language applies to the whole program, so it is set back for the tests that follow.
  ASSERT_TRUE(i18n::SetLanguage("en"));
}

TEST(PersonRowDetailsTest, YearsAndCountsOrNoPhotos) {
  testing::UseEnglishTexts();
  struct Case {
    std::string born, died;
    int photos;
    std::string want;
  };
  // Covers each mix of years and photos. A birth date of 1900-05 shows as the year alone, a
  // missing death year turns the range into "b. 1950", and "no photos" starts with a small letter
  // when it follows years.
  for (const Case& c : {Case{"", "", 0, "No photos"}, Case{"1950", "", 3, "b. 1950 · 3 photos"},
                        Case{"", "", 1, "1 photo"}, Case{"1900-05", "1980", 0, "1900–1980 · no photos"}}) {
    SCOPED_TRACE(c.want);
    PersonRow row;
    row.Person.Born = models::PartialDate(c.born);
    row.Person.Died = models::PartialDate(c.died);
    row.Photos = c.photos;
    EXPECT_EQ(PersonRowDetails(row), c.want);
  }
}

}  // namespace
}  // namespace hollvane::widgets::people_list
