/*
 * Tests the gallery through a drawn window, with background loads under the test's control. The
 * fixture swaps the background starter for a queue, so a load runs only when Step takes it out,
 * and one Step brings in at most one id list or page. Tests can thus look at the gallery between
 * two loads, or change the person, the scroll or the repository's failure flag while one is
 * waiting.
 */
#include "services/desktop/widgets/person_photos/gallery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/data/adapters/image_adapter.h"
#include "testing/browse_library.h"
#include "testing/image_fixtures.h"
#include "testing/texture_uploaders.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::widgets::person_photos {
namespace {

// The real album repository, whose All fails while `fail` is set.
class FlakyAlbums final : public repositories::IAlbumRepository {
 public:
  explicit FlakyAlbums(std::shared_ptr<repositories::IAlbumRepository> real) : real_(std::move(real)) {}
  bool fail = false;

  Result<int64_t> Add(const Context& ctx, const models::AlbumInfo& a) override { return real_->Add(ctx, a); }
  Result<models::AlbumInfo> Album(const Context& ctx, int64_t id, const std::string& path) override {
    return real_->Album(ctx, id, path);
  }
  Result<std::vector<models::AlbumInfo>> All(const Context& ctx) override {
    // Read when the load runs, not when it is queued, so a test can make an already waiting page
    // read fail.
    if (fail) return errors::New("albums unreadable");
    return real_->All(ctx);
  }
  Error Relocate(const Context& ctx, int64_t id, const std::string& path, std::optional<int64_t> device,
                 std::optional<int64_t> inode) override {
    return real_->Relocate(ctx, id, path, device, inode);
  }
  Error RelocateMany(const Context& ctx, const std::vector<repositories::AlbumRelocation>& moves) override {
    return real_->RelocateMany(ctx, moves);
  }
  Error Rename(const Context& ctx, int64_t id, const std::string& title) override {
    return real_->Rename(ctx, id, title);
  }
  Error SetMissingSince(const Context& ctx, int64_t id, bool missing) override {
    return real_->SetMissingSince(ctx, id, missing);
  }
  Error SetScannedNow(const Context& ctx, int64_t id) override { return real_->SetScannedNow(ctx, id); }
  Error Delete(const Context& ctx, int64_t id) override { return real_->Delete(ctx, id); }

 private:
  std::shared_ptr<repositories::IAlbumRepository> real_;
};

class GalleryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  GalleryTest() : h_(ImVec2(1000, 700)), swap_([this](std::function<void()> t) { tasks_.push_back(std::move(t)); }) {
    albums_ = std::make_shared<FlakyAlbums>(b_.albums);
    gallery_ = NewGallery(NewGalleryPresenter(b_.photos, albums_, b_.read_thumb, b_.ensure_thumb, b_.fs,
                                              std::make_shared<adapters::ImageAdapter>()),
                          uploader_);
    gallery_->OnOpen = [this](int64_t id) { opened_.push_back(id); };
    album_ = b_.Album("Trip");
    h_.Content = [this] {
      ImGui::BeginChild("##page-scroll", ImVec2(width_ + 16, 600));
      // The exchange empties the request, so the scroll is set once and later frames keep the
      // position that results.
      if (scroll_to_) ImGui::SetScrollY(*std::exchange(scroll_to_, std::nullopt));
      ui::Gap(0, 100);  // the person's details above the gallery
      gallery_->Draw(width_);
      ImGui::EndChild();
    };
  }
  ~GalleryTest() override { gallery_.reset(); }

  // `n` photos of a new person; with files on disk when `files`.
  int64_t PersonWith(int n, bool files = false) {
    // people_ is raised here, before the names are built, so the first person's third photo is
    // p001-002.jpg and names of different people do not clash.
    const int64_t person = b_.lib.rows->Person("Person", std::to_string(++people_));
    for (int i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "p%03d-%03d.jpg", people_, i);
      const int64_t photo = b_.Photo(album_, name);
      if (files) {
        EXPECT_FALSE(b_.fs->WriteBytes((std::filesystem::path(b_.AlbumPath(album_)) / name).string(), jpeg_));
      }
      b_.lib.rows->Face(photo, person);
    }
    return person;
  }
  // Runs the one queued load, hands its result to the UI thread and draws.
  bool Step() {
    // A frame comes first because Draw calls Kick, which may queue the load. Only the oldest task
    // runs; the loop then delivers its result, and the last two frames paint it and may queue the
    // next load without running it.
    h_.Frames(1);
    if (tasks_.empty()) return false;
    auto task = std::move(tasks_.front());
    tasks_.erase(tasks_.begin());
    task();
    h_.Loop().Advance(std::chrono::milliseconds(1));
    h_.Frames(2);
    return true;
  }
  void Settle() {
    for (int i = 0; i < 50 && Step(); ++i) {
    }
  }
  std::vector<int> CurrentPages() const {
    std::vector<int> out;
    for (auto [page, current] : gallery_->Pages()) {
      if (current) out.push_back(page);
    }
    return out;
  }

  testing::BrowseLibrary b_;
  testing::KitHarness h_;
  std::vector<std::function<void()>> tasks_;
  testing::BackgroundStarterSwap swap_;
  testing::Bytes jpeg_ = testing::Encode(testing::GradientImage(64, 48), "jpeg");
  std::shared_ptr<FlakyAlbums> albums_;
  std::shared_ptr<testing::CountingTextureUploader> uploader_ = std::make_shared<testing::CountingTextureUploader>();
  std::unique_ptr<Gallery> gallery_;
  std::vector<int64_t> opened_;
  int64_t album_ = 0;
  int people_ = 0;
  float width_ = 900;
  std::optional<float> scroll_to_;
};

TEST_F(GalleryTest, ColumnsAndHeightFollowTheWidthAndTheLoad) {
  gallery_->ShowPerson(PersonWith(33));
  // Each added column needs 224 more, the last without its gap of 4: 443 + 4 is 447, one short of
  // 2 * 224, while 444 gives exactly 448. The other pairs sit on either side of the limits for 3
  // and 4 columns, and 200, less than a tile, still gives one.
  for (auto [width, cols] : std::vector<std::pair<float, int>>{{200, 1}, {443, 1}, {444, 2}, {667, 2}, {668, 3},
                                                               {891, 3}, {892, 4}}) {
    SCOPED_TRACE(width);
    width_ = width;
    h_.Frames(1);
    EXPECT_EQ(gallery_->Columns(), cols);
  }
  width_ = 700;  // 3 columns
  h_.Frames(1);
  EXPECT_EQ(gallery_->MinHeight(), 80) << "only the status block while the ids load";
  ASSERT_TRUE(Step());
  ASSERT_TRUE(gallery_->Loaded());
  // 33 photos in 3 columns make 11 rows, and the status block goes once the ids are loaded.
  EXPECT_EQ(gallery_->MinHeight(), 11 * 208 - 4);
  albums_->fail = true;
  Settle();
  EXPECT_TRUE(gallery_->Failed());
  // A failed page read leaves the ids in place, so the rows keep their height and the status block
  // is added above them.
  EXPECT_EQ(gallery_->MinHeight(), 80 + 11 * 208 - 4);
}

TEST_F(GalleryTest, ScrollingReadsOnlyThePagesInViewOneAtATime) {
  gallery_->ShowPerson(PersonWith(200));  // 4 columns: 50 rows, 7 pages
  ASSERT_TRUE(Step());
  ASSERT_EQ(gallery_->PhotoIDs().size(), 200u);
  ASSERT_TRUE(Step());
  EXPECT_EQ(CurrentPages(), std::vector<int>{0});
  // The grid starts about 100 down in a window 600 high, so about 500 of it shows: 500 / 208 is 2,
  // plus 2 gives rows 0 to 3, or photos 0 to 15, all on page 0.
  EXPECT_FALSE(Step()) << "nothing more is in view";

  std::vector<std::vector<int>> seen;
  // At the bottom the rows wanted, with the extra one, start near row 46 and end at row 49: photo
  // 184 is on page 5 and photo 199 on page 6.
  scroll_to_ = 1e6f;  // the bottom, taken from the next frame on
  h_.Frames(2);
  while (Step()) seen.push_back(CurrentPages());
  EXPECT_EQ(seen, (std::vector<std::vector<int>>{{5}, {5, 6}})) << "in page order, one per load, page 0 dropped";
  const std::map<int, bool> held = gallery_->Pages();
  EXPECT_EQ(held.count(0), 0u);
}

TEST_F(GalleryTest, AnotherPersonWhileAPageLoadsDropsTheLateResult) {
  const int64_t first = PersonWith(5);
  const int64_t second = PersonWith(3);
  gallery_->ShowPerson(first);
  ASSERT_TRUE(Step());
  h_.Frames(1);
  ASSERT_EQ(tasks_.size(), 1u) << "the first person's page is being read";
  gallery_->ShowPerson(second);
  // running_ is still set from the first person's page, so the second person's ids are not queued
  // until this result has come in and Kick runs again.
  ASSERT_TRUE(Step());  // the stale page arrives and is dropped
  EXPECT_TRUE(gallery_->Pages().empty());
  EXPECT_FALSE(gallery_->Loaded());
  ASSERT_TRUE(Step());  // then the second person's ids
  EXPECT_EQ(gallery_->PhotoIDs().size(), 3u);
  Settle();
  EXPECT_EQ(CurrentPages(), std::vector<int>{0});
  EXPECT_EQ(gallery_->PersonID(), second);

  // The person deleted while shown: their faces stay, unnamed, and the
  // gallery has nothing left to show.
  ASSERT_FALSE(b_.lib.people->Delete(Context(), second));
  gallery_->Reload();
  Settle();
  EXPECT_TRUE(gallery_->Loaded());
  EXPECT_FALSE(gallery_->Failed());
  EXPECT_TRUE(gallery_->PhotoIDs().empty());
  EXPECT_TRUE(gallery_->Pages().empty());
  EXPECT_EQ(uploader_->live, 0);
  EXPECT_EQ(gallery_->MinHeight(), 80) << "the no-photos message";
}

TEST_F(GalleryTest, ReloadKeepsKnownTilesInTheirNewPlaces) {
  // Files on disk give the tiles pixels to upload; the live texture counts below depend on them.
  const int64_t person = PersonWith(5, /*files=*/true);
  gallery_->ShowPerson(person);
  Settle();
  const std::vector<int64_t> before = gallery_->PhotoIDs();
  ASSERT_EQ(before.size(), 5u);
  EXPECT_EQ(uploader_->live, 5);
  b_.lib.rows->Exec("DELETE FROM faces WHERE photo_id = ?", {before[1]});

  gallery_->Reload();
  ASSERT_TRUE(Step());  // the ids only
  EXPECT_EQ(gallery_->PhotoIDs().size(), 4u);
  // Step ends with the page read queued but not run, which is when the tiles carried over by
  // Reconcile can be seen.
  EXPECT_EQ(gallery_->Pages(), (std::map<int, bool>{{0, false}})) << "carried over, to be read again";
  EXPECT_EQ(uploader_->live, 4) << "the remaining pictures stay; the dropped one is released";
  ASSERT_NE(gallery_->TileOf(before[2]), nullptr);
  EXPECT_EQ(gallery_->TileOf(before[2])->Hint.Text, "Trip / p001-002.jpg");
  Settle();
  EXPECT_EQ(CurrentPages(), std::vector<int>{0});
  EXPECT_EQ(uploader_->live, 4);
}

TEST_F(GalleryTest, AFailureStopsLoadingUntilReloadAndUnreadTilesStillOpen) {
  const int64_t person = PersonWith(40);
  gallery_->ShowPerson(person);
  ASSERT_TRUE(Step());
  h_.Frames(1);
  // A tile whose page is not read yet: a placeholder that still opens.
  const int64_t first = gallery_->PhotoIDs()[0];
  ASSERT_NE(gallery_->TileOf(first), nullptr);
  EXPECT_EQ(gallery_->TileOf(first)->Hint.Text, "");
  const ui::TargetRect r = gallery_->TileOf(first)->Rect();
  // The tap is deferred to the end of Draw and needs only the photo id, so it works without an
  // entry.
  h_.Click(ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2));
  EXPECT_EQ(opened_, std::vector<int64_t>{first});

  albums_->fail = true;
  Settle();
  EXPECT_TRUE(gallery_->Failed());
  scroll_to_ = 1000;
  h_.Frames(3);
  // Each frame still calls Kick, which returns while failed_ is set.
  EXPECT_TRUE(tasks_.empty()) << "scrolling does not retry";
  albums_->fail = false;
  gallery_->Reload();
  Settle();
  EXPECT_FALSE(gallery_->Failed());
  EXPECT_FALSE(CurrentPages().empty());

  // Nobody selected: nothing loads.
  gallery_->ShowPerson(0);
  // Person 0 leaves active_ false, so Kick returns on each frame without queuing an id read.
  h_.Frames(2);
  EXPECT_TRUE(tasks_.empty());
  EXPECT_TRUE(gallery_->PhotoIDs().empty());
}

}  // namespace
}  // namespace hollvane::widgets::person_photos
