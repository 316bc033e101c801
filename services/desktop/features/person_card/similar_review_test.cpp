// The similar-face review over the real presenter, a migrated database and
// real JPEG files in a temp folder: its loading task, the review's choices,
// late results after a cancel, a failed search, and the round trip through
// the naming card.
#include "services/desktop/features/person_card/similar_review.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "core/data/adapters/image_adapter.h"
#include "services/desktop/features/person_card/person_card_dialogs.h"
#include "testing/image_fixtures.h"
#include "testing/person_card_fixture.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::person_card {
namespace {

using entities::face::FaceViewData;
using hollvane::testing::Axis;
using hollvane::testing::Shifted;

// Drives the similar-face dialog through its whole life against rows in a library and photos in an
// album folder. FaceOn seeds the faces, Request and Crops build what the dialog is opened with,
// and their callbacks only count or collect, so the tests read the outcome from the fixture's
// members. Background work is held until Load, which lets a test act between opening the dialog
// and the arrival of its results. The named face lies on Axis(0) and the others are shifted away
// from it by known amounts, so their order of likeness is known too.
class SimilarReviewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { hollvane::testing::UseEnglishTexts(); }

  // The named face is made last because FaceOn needs both the folder and the album row.
  void SetUp() override {
    folder_ = l_.dir.path() / "album";
    std::filesystem::create_directories(folder_);
    album_ = l_.rows.Album(folder_.string());
    ivan_ = l_.Person("Ivanov", "Ivan");
    face_ = FaceOn("me.jpg", true, Axis(0));
  }
  // A face on a 24 x 16 photo of its own, the file written when `file`.
  FaceViewData FaceOn(const std::string& name, bool file, const models::Embedding& e) {
    const int64_t photo = l_.rows.Photo(album_, name);
    // The row and the scene below must give the same size, since both describe this one photo.
    l_.rows.Exec("UPDATE photos SET width = 24, height = 16 WHERE id = ?", {photo});
    // The photo row exists either way. Without the file the face is still found as a candidate,
    // but its crop cannot be read.
    if (file) std::ofstream(folder_ / name, std::ios::binary) << hollvane::testing::SeededJpeg(photo);
    FaceViewData v;
    // No person is given, so the face is unnamed and can turn up as a candidate for another.
    v.Face = l_.Face(l_.rows.Face(photo, std::nullopt, e));
    auto scene = std::make_shared<entities::face::FaceScene>();
    scene->Src = (folder_ / name).string();
    scene->PhotoWidth = 24;
    scene->PhotoHeight = 16;
    v.Scene = scene;
    return v;
  }
  // Texture uploads are replaced by a counter: the handles are 1, 2, 3 and so on, never the null
  // handle, and comparing the two counters shows whether all were released. The callbacks capture
  // the fixture, so nothing may use them after it is gone.
  entities::face::FaceCrops Crops() {
    return entities::face::FaceCrops{std::make_shared<adapters::ImageAdapter>(),
                                     [this](const adapters::Image&) {
                                       return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(++uploads_));
                                     },
                                     [this](ImTextureID) { ++releases_; }};
  }
  SimilarReviewRequest Request(std::vector<int64_t> ticked = {}) {
    SimilarReviewRequest r;
    r.DisplayName = "Ivan Ivanov";
    r.PersonID = ivan_;
    r.Ticked = std::move(ticked);
    // The copy still points at the fixture's scene, which lets a test change that scene after the
    // dialog has opened.
    r.Face = face_;
    r.OnSelect = [this](std::vector<int64_t> faces) { selected_.push_back(std::move(faces)); };
    r.OnClose = [this] { ++closed_; };
    r.OnFailure = [this] { ++failed_; };
    return r;
  }
  // Runs the loading task and what it posted to the UI thread.
  void Load() {
    // The task has to run first, since it posts the results that the zero-length advance then
    // delivers.
    tasks_.RunAll();
    h_.Loop().Advance(std::chrono::milliseconds(0));
    h_.Frames(2);
  }

  hollvane::testing::PersonCardLibrary l_;
  hollvane::testing::KitHarness h_{ImVec2(1200, 900)};
  hollvane::testing::HeldBackgroundTasks tasks_;
  std::filesystem::path folder_;
  int64_t album_ = 0, ivan_ = 0;
  FaceViewData face_;
  // One entry per confirmation, so a confirmed empty choice differs from no confirmation at all.
  std::vector<std::vector<int64_t>> selected_;
  int closed_ = 0, failed_ = 0, uploads_ = 0, releases_ = 0;
};

// The shifts 0.2, 0.3 and 0.4 rank the candidates a, gone, b. Both gone and b were ticked earlier,
// but only b has a file to show, so the old tick on gone must not survive.
TEST_F(SimilarReviewTest, ChoosesAmongTheFacesThatCanBeSeen) {
  const int64_t a = FaceOn("a.jpg", true, Shifted(Axis(0), 2, 0.2f)).Face.ID;
  const int64_t gone = FaceOn("gone.jpg", false, Shifted(Axis(0), 2, 0.3f)).Face.ID;
  const int64_t b = FaceOn("b.jpg", true, Shifted(Axis(0), 2, 0.4f)).Face.ID;
  auto dialog = SimilarReviewDialog::Show(&h_.Canvas(), Crops(), l_.presenter, Request({gone, b}), l_.log.logger());
  h_.Frames(2);
  EXPECT_EQ(dialog->LoadingText(), "Loading similar faces…");
  ASSERT_EQ(dialog->Review(), nullptr);

  Load();
  SimilarReview* review = dialog->Review();
  ASSERT_NE(review, nullptr);
  EXPECT_DOUBLE_EQ(dialog->Progress(), 1.0);
  // Three candidates and the reference face make 4 steps; the unreadable photo counts as one of
  // them.
  EXPECT_EQ(dialog->LoadingText(), "Preparing photos: 4 of 4");
  ASSERT_EQ(review->Candidates().size(), 3u);
  EXPECT_EQ(review->Candidates()[0].Face.ID, a) << "nearest first";
  EXPECT_FALSE(review->Available(gone)) << "its photo file is missing";
  EXPECT_FALSE(review->Ticked(gone)) << "chosen before, but nobody can see it now";
  EXPECT_EQ(review->SelectedFaces(), std::vector<int64_t>{b});
  EXPECT_EQ(review->ConfirmText(), "Use selection (1)");
  EXPECT_EQ(uploads_, 3) << "the reference face and the two readable candidates";

  // The box of an unreadable photo is disabled, so this changes nothing and only the next toggle
  // adds a face. The result is a, b although b was ticked first, because the order is that of the
  // candidates.
  review->Toggle(gone);
  review->Toggle(a);
  EXPECT_EQ(review->SelectedFaces(), (std::vector<int64_t>{a, b}));
  review->Confirm();
  EXPECT_FALSE(dialog->Visible());
  ASSERT_EQ(selected_.size(), 1u);
  EXPECT_EQ(selected_[0], (std::vector<int64_t>{a, b}));
  EXPECT_EQ(closed_, 1);
  EXPECT_EQ(l_.rows.Int("SELECT count(*) FROM faces WHERE person_id IS NOT NULL"), 0) << "the review writes nothing";
  // The test's own hold has to go before the releases are counted, as the dialog keeps its
  // textures while it lives.
  dialog.reset();
  EXPECT_EQ(releases_, uploads_);
}

// The viewer goes on drawing the face's photo while the review loads its
// crops on a background thread: the review reads a scene of its own, never
// the one the viewer may change.
TEST_F(SimilarReviewTest, TheLoadingTaskReadsItsOwnCopyOfTheFacesScene) {
  auto dialog = SimilarReviewDialog::Show(&h_.Canvas(), Crops(), l_.presenter, Request(), l_.log.logger());
  // Changed after opening but before the task runs. No file has the new name, so a task reading
  // the shared scene would find no photo and upload nothing.
  std::const_pointer_cast<entities::face::FaceScene>(face_.Scene)->Src = (folder_ / "elsewhere.jpg").string();
  Load();
  ASSERT_NE(dialog->Review(), nullptr);
  EXPECT_EQ(uploads_, 1) << "the reference face, cut from the photo the dialog was opened on";
}

TEST_F(SimilarReviewTest, NothingToReviewStillConfirmsAnEmptyChoice) {
  // The library holds no face but the one being named, so the ticked id 5 matches no candidate and
  // drops out of the choice.
  auto dialog = SimilarReviewDialog::Show(&h_.Canvas(), Crops(), l_.presenter, Request({5}), l_.log.logger());
  Load();
  ASSERT_NE(dialog->Review(), nullptr);
  EXPECT_TRUE(dialog->Review()->Candidates().empty());
  EXPECT_EQ(dialog->Review()->ConfirmText(), "Use selection (0)");
  dialog->Review()->Confirm();
  ASSERT_EQ(selected_.size(), 1u);
  EXPECT_TRUE(selected_[0].empty());
}

TEST_F(SimilarReviewTest, CancelDuringLoadingDropsWhatArrivesLater) {
  // A candidate exists, so a late result would have something to show if it were let through.
  FaceOn("a.jpg", true, Shifted(Axis(0), 2, 0.2f));
  auto dialog = SimilarReviewDialog::Show(&h_.Canvas(), Crops(), l_.presenter, Request(), l_.log.logger());
  h_.Frame();
  dialog->Close();
  EXPECT_EQ(closed_, 1);
  // The held task runs only now, after the close. The counts below must stay as they were: one
  // close, no failure.
  Load();
  EXPECT_EQ(dialog->Review(), nullptr);
  EXPECT_EQ(dialog->LoadingText(), "Loading similar faces…");
  EXPECT_FALSE(dialog->Visible());
  EXPECT_TRUE(selected_.empty());
  EXPECT_EQ(closed_, 1);
  EXPECT_EQ(failed_, 0);
}

TEST_F(SimilarReviewTest, FailedSearchIsReportedAndCloses) {
  auto dialog = SimilarReviewDialog::Show(&h_.Canvas(), Crops(), l_.presenter, Request(), l_.log.logger());
  // The table is away only while the task runs, which makes the search itself fail; it is back
  // before anything else needs it.
  l_.rows.Exec("ALTER TABLE faces RENAME TO faces_away");
  Load();
  l_.rows.Exec("ALTER TABLE faces_away RENAME TO faces");
  EXPECT_EQ(failed_, 1);
  EXPECT_EQ(closed_, 1);
  EXPECT_FALSE(dialog->Visible());
  ASSERT_TRUE(l_.log.Find("load similar faces").has_value());
  EXPECT_EQ(l_.log.Find("load similar faces")->value["face"], face_.Face.ID);
}

TEST_F(SimilarReviewTest, TheCardHandsTheChoiceToTheNaming) {
  const int64_t a = FaceOn("a.jpg", true, Shifted(Axis(0), 2, 0.2f)).Face.ID;
  FaceOn("b.jpg", true, Shifted(Axis(0), 2, 0.3f));
  std::vector<int> done;
  auto dialog = NameFace(CardWindow(&h_.Canvas(), Crops()), l_.presenter, [&done](int n) { done.push_back(n); },
                         l_.log.logger(), face_);
  h_.Frames(2);
  Card& card = dialog->card();
  ASSERT_TRUE(card.ReviewShown());
  EXPECT_EQ(card.ReviewText(), "Review 2 similar faces");
  card.Input(kFirstName)->SetText("Olga");

  // Called directly in place of a tap on the card's review button.
  card.Opts().OnReview();
  EXPECT_FALSE(dialog->Visible()) << "the card steps aside";
  EXPECT_FALSE(card.ReviewEnabled());
  std::shared_ptr<SimilarReviewDialog> review = dialog->Review();
  ASSERT_NE(review, nullptr);
  Load();
  ASSERT_NE(review->Review(), nullptr);
  // Only a is ticked, so the card must come back with one of its two similar faces chosen.
  review->Review()->Toggle(a);
  review->Review()->Confirm();
  EXPECT_TRUE(dialog->Visible()) << "and comes back";
  EXPECT_TRUE(card.ReviewEnabled());
  EXPECT_EQ(card.ReviewedFaces(), std::vector<int64_t>{a});
  EXPECT_EQ(card.ReviewText(), "Review selection (1)");

  card.Save();
  EXPECT_EQ(done, std::vector<int>{1});
  // Only Ivan was seeded, so this person exists because saving the card created her from the typed
  // name.
  const int64_t olga = l_.rows.Int("SELECT id FROM people WHERE first_name = 'Olga'");
  EXPECT_EQ(l_.PersonOf(face_.Face.ID), olga);
  EXPECT_EQ(l_.PersonOf(a), olga);
}

}  // namespace
}  // namespace hollvane::features::person_card
