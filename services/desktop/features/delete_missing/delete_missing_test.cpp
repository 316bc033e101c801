/*
 * Plays the ask, preview, confirm and delete steps through the real feature and presenter, with
 * fakes standing in for the use cases. Background work is held, so a test can check the busy state
 * before Finish runs it and delivers the result to the UI loop. A test first sets what the fakes
 * return, then asks, calls Finish and reads the dialog, tapping its last button to confirm.
 */
#include "services/desktop/features/delete_missing/delete_missing.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "core/data/consts/errors.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::delete_missing {
namespace {

// One object serves both preview interfaces: the overload taking a list of ids notes them in
// asked, the one taking a single id notes it in album. Both return the same result, so a test
// checks which route was taken by the field that was filled.
class FakePreviews final : public usecases::IPhotoMissingDeletePreviewUseCase,
                           public usecases::IPhotoMissingDeleteAlbumPreviewUseCase {
 public:
  Result<usecases::MissingPhotosDeletion> Execute(const Context&, const std::vector<int64_t>& ids) override {
    asked = ids;
    return result;
  }
  Result<usecases::MissingPhotosDeletion> Execute(const Context&, int64_t album_id) override {
    album = album_id;
    return result;
  }
  Result<usecases::MissingPhotosDeletion> result = usecases::MissingPhotosDeletion{};
  std::vector<int64_t> asked;
  int64_t album = 0;
};

class FakeDelete final : public usecases::IPhotoMissingDeleteUseCase {
 public:
  Result<int> Execute(const Context&, const usecases::MissingPhotosDeletion& p) override {
    // Counted before the error check, so a refused deletion counts as a call too. The error stays
    // set after use, unlike a one-time failure.
    ++calls;
    if (err) return err;
    return static_cast<int>(p.PhotoIDs.size());
  }
  Error err;
  int calls = 0;
};

class DeleteMissingFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseEnglishTexts();
  }
  void SetUp() override {
    // From here background tasks wait for Finish, which is what lets a test see the feature while
    // it is busy.
    held_.emplace();
    feature_ = NewDeleteMissing(NewDeleteMissingPresenter(previews_, previews_, delete_), &h_.Canvas(), nullptr);
    feature_->OnDeleted = [this](const usecases::MissingPhotosDeletion&, int n) { deleted_.push_back(n); };
  }
  void TearDown() override { held_.reset(); }
  void Finish() {
    // The order matters: the held work has to run before the loop has any result to deliver, and
    // the frames then draw the dialog that the result opened.
    held_->RunAll();
    h_.Loop().Advance(std::chrono::milliseconds(0));
    h_.Frames(2);
  }
  void SetPreview(std::vector<int64_t> ids) {
    usecases::MissingPhotosDeletion p;
    p.PhotoIDs = std::move(ids);
    // Replaces the whole result, so an error left there by an earlier step is cleared as well.
    previews_->result = p;
  }

  testing::KitHarness h_{ImVec2(1200, 800)};
  std::shared_ptr<FakePreviews> previews_ = std::make_shared<FakePreviews>();
  std::shared_ptr<FakeDelete> delete_ = std::make_shared<FakeDelete>();
  std::shared_ptr<DeleteMissing> feature_;
  std::vector<int> deleted_;
  std::optional<testing::HeldBackgroundTasks> held_;
};

TEST_F(DeleteMissingFlow, MenuItemOnlyWhenSomethingIsMissing) {
  models::AlbumInfo album;
  album.ID = 3;
  album.Title = "Trips";
  EXPECT_TRUE(feature_->MenuItems(0, album).empty());
  auto items = feature_->MenuItems(4, album);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "Delete missing (4)");

  SetPreview({1, 2, 3, 4});
  items[0].action();
  EXPECT_TRUE(feature_->Busy());
  Finish();
  EXPECT_EQ(previews_->album, 3);
  ASSERT_NE(feature_->Dialog(), nullptr);
  EXPECT_EQ(feature_->Dialog()->Title(), "Delete the missing photos from “Trips”?");
  // The last button confirms. The fake returns the number of ids it was sent, so the four
  // previewed photos arrive in deleted_ as 4.
  feature_->Dialog()->Buttons().back()->on_tapped();
  Finish();
  EXPECT_EQ(deleted_, (std::vector<int>{4}));
}

TEST_F(DeleteMissingFlow, FilesBackMeansNothingToDeleteAndNoDeletion) {
  SetPreview({});
  feature_->AskPhoto(9);
  Finish();
  EXPECT_EQ(previews_->asked, (std::vector<int64_t>{9}));
  ASSERT_NE(feature_->Dialog(), nullptr);
  EXPECT_EQ(feature_->Dialog()->Title(), "Nothing to delete");
  EXPECT_EQ(delete_->calls, 0);
}

TEST_F(DeleteMissingFlow, FailuresShowCouldNotDelete) {
  previews_->result = errors::Wrap(consts::ErrMoveRecoveryRequired, "scope");
  feature_->AskPhoto(9);
  Finish();
  ASSERT_NE(feature_->Dialog(), nullptr);
  EXPECT_EQ(feature_->Dialog()->Title(), "Could not delete");

  SetPreview({9});
  // This time the preview succeeds and the deletion itself is refused, so the failure dialog must
  // follow the confirmation and OnDeleted must stay silent.
  delete_->err = consts::ErrItemChanged;
  feature_->AskPhoto(9);
  Finish();
  EXPECT_EQ(feature_->Dialog()->Title(), "Delete the photo from the album?");
  feature_->Dialog()->Buttons().back()->on_tapped();
  Finish();
  EXPECT_EQ(delete_->calls, 1);
  EXPECT_TRUE(deleted_.empty());
  EXPECT_EQ(feature_->Dialog()->Title(), "Could not delete");
}

}  // namespace
}  // namespace hollvane::features::delete_missing
