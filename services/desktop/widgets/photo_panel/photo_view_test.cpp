#include "services/desktop/widgets/photo_panel/photo_view.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/photo_viewer_fixtures.h"
#include "testing/ui_kit_harness.h"

namespace hollvane::widgets::photo_panel {
namespace {

// Hands out texture ids and remembers what was uploaded and is still held.
class CountingUploader final : public photo_grid::ITextureUploader {
 public:
  ImTextureID Upload(const adapters::Image& image) override {
    const auto id = ++next_;
    live_[id] = image.Pix.size();
    largest_ = std::max(largest_, static_cast<std::size_t>(image.Width) * image.Height);
    return reinterpret_cast<ImTextureID>(id);
  }
  void Release(ImTextureID texture) override { live_.erase(reinterpret_cast<std::uintptr_t>(texture)); }
  std::size_t LiveBytes() const {
    std::size_t n = 0;
    for (const auto& [id, bytes] : live_) n += bytes;
    return n;
  }
  std::size_t Largest() const { return largest_; }
  void ResetLargest() { largest_ = 0; }

 private:
  std::uintptr_t next_ = 0;
  std::map<std::uintptr_t, std::size_t> live_;
  std::size_t largest_ = 0;
};

// The viewer on a real library, drawn headless in a 1100 x 700 window;
// its background work is held until the test runs it.
class PhotoViewTest : public ::testing::Test {
 protected:
  PhotoViewTest() : h_(ImVec2(1100, 700)) {
    PhotoViewHost host;
    host.Decoder = std::make_shared<PhotoDecoder>(w_.deps().Images);
    host.Uploader = uploader_;
    host.Tiles = std::make_unique<photo_grid::ThumbCache>(
        photo_grid::ThumbCache::FileDecoder(w_.deps().Images), uploader_, 32u << 20,
        [this](std::function<void()> task) { tasks_.push_back(std::move(task)); },
        [](std::function<void()> t) { return ui::RunOnUiThread(std::move(t)); });
    decoder_ = host.Decoder;
    view_ = std::make_unique<PhotoView>(w_.Presenter(), w_.log().logger(), std::move(host));
    view_->SetPanelSize(ImVec2(1100, 700));
    h_.Content = [this] { view_->Draw(ImVec2(1100, 700)); };
  }
  ~PhotoViewTest() override {
    view_->Stop();
    Settle();
    view_.reset();
  }

  // Runs the held background work and what it posts, until nothing is left.
  void Settle() {
    for (int round = 0; round < 50; ++round) {
      const std::size_t held = tasks_.size() + held_.Held();
      std::vector<std::function<void()>> now = std::move(tasks_);
      tasks_.clear();
      for (auto& t : now) t();
      held_.RunAll();
      const int posted = h_.Loop().Advance(std::chrono::milliseconds(1));
      h_.Frame();
      if (held == 0 && posted == 0 && tasks_.empty() && held_.Held() == 0) return;
    }
    ADD_FAILURE() << "the viewer's work never settled";
  }

  testing::ViewerWorld w_;
  testing::KitHarness h_;
  testing::HeldBackgroundTasks held_;
  std::vector<std::function<void()>> tasks_;
  std::shared_ptr<CountingUploader> uploader_ = std::make_shared<CountingUploader>();
  std::shared_ptr<PhotoDecoder> decoder_;
  std::unique_ptr<PhotoView> view_;
};

TEST_F(PhotoViewTest, AThumbnailStandsInAtOnceAndTheNewestLoadWins) {
  const int64_t a = w_.Jpeg("a.jpg", 1600, 1200);
  const int64_t b = w_.Jpeg("b.jpg", 1600, 1200);
  const int64_t c = w_.Jpeg("c.jpg", 1600, 1200);
  view_->StandIn = [](int64_t) { return std::optional<Thumb>(Thumb{reinterpret_cast<ImTextureID>(999), 256, 192}); };
  view_->Show(a, {}, "all");
  h_.Frame();
  // The first frame after the tap already shows a picture: the stand-in.
  EXPECT_TRUE(view_->Picture().stand_in);
  EXPECT_TRUE(view_->Loading());
  // Two more photos asked for before anything arrived: only the last shows.
  view_->Show(b, {}, "all");
  view_->Show(c, {}, "all");
  Settle();
  EXPECT_EQ(view_->PhotoID(), c);
  EXPECT_TRUE(view_->Found());
  EXPECT_EQ(view_->Data().Photo.ID, c);
  EXPECT_FALSE(view_->Picture().stand_in);
  EXPECT_EQ(view_->Data().Position, 3);
  EXPECT_EQ(view_->Strip().size(), 3u);
}

TEST_F(PhotoViewTest, FitsThenZoomsInStepsAndDecodesSharperOnlyWhenNeeded) {
  // 4000 x 3000: larger than the pane, so the screen-sized picture is far
  // smaller than the photo.
  const int64_t id = w_.Jpeg("big.jpg", 4000, 3000);
  view_->Show(id, {}, "all");
  Settle();
  ASSERT_TRUE(view_->Found());
  const float fit = view_->Zoom();
  EXPECT_LT(fit, 0.25f);
  EXPECT_FALSE(view_->FitPending());
  const PhotoView::Shown first = view_->Picture();
  EXPECT_LE(first.base_w, 1100);
  EXPECT_LE(first.base_h, 700);
  EXPECT_EQ(first.detail_w, 0) << "nothing sharper is needed at the fit";
  // The photo fits inside the pane.
  EXPECT_LE(view_->PhotoRect().size.x, 1100 - 300);

  // Zoom in steps of 1.25; a sharper picture follows.
  view_->SetZoom(view_->Zoom() * kZoomStep);
  EXPECT_EQ(view_->ZoomCaption(), std::to_string(ZoomPercent(fit * kZoomStep)) + "%");
  Settle();
  // 100 %: only the part in view is decoded, never the 12-megapixel whole.
  uploader_->ResetLargest();
  view_->SetZoom(1);
  Settle();
  const PhotoView::Shown sharp = view_->Picture();
  EXPECT_GT(sharp.detail_w, 0);
  EXPECT_LT(uploader_->Largest(), 4000u * 3000 / 4) << "a texture near the photo's whole size was uploaded";
  EXPECT_LE(static_cast<double>(sharp.detail_w) * sharp.detail_h, 2.5 * 1100 * 700);
  // Clamps.
  view_->SetZoom(100);
  EXPECT_EQ(view_->Zoom(), kMaxZoom);
  view_->SetZoom(0);
  EXPECT_EQ(view_->Zoom(), kMinZoom);
  view_->SetZoom(std::nanf(""));
  EXPECT_EQ(view_->Zoom(), kMinZoom);
  // Fit again.
  view_->FitPhoto();
  h_.Frame();
  EXPECT_EQ(view_->Zoom(), fit);
  Settle();
  // A reload keeps the user's zoom.
  view_->SetZoom(0.5f);
  view_->Reload();
  Settle();
  EXPECT_EQ(view_->Zoom(), 0.5f);
}

TEST_F(PhotoViewTest, NeighboursAreDecodedAheadSoAStepIsSharpAtOnce) {
  const int64_t a = w_.Jpeg("a.jpg", 1600, 1200);
  const int64_t b = w_.Jpeg("b.jpg", 1600, 1200);
  view_->Show(a, {}, "all");
  Settle();
  EXPECT_TRUE(decoder_->Holds(b)) << "the next photo was not decoded ahead";
  EXPECT_LE(decoder_->KeptCount(), PhotoDecoder::kKept);
  view_->Show(b, {}, "all");
  // Before any background work ran: the sharp picture is there.
  const PhotoView::Shown shown = view_->Picture();
  EXPECT_FALSE(shown.stand_in);
  EXPECT_GT(shown.base_w, 256);
  EXPECT_EQ(view_->Neighbour(-1), a);
  EXPECT_EQ(view_->Neighbour(1), 0);
  Settle();
  EXPECT_TRUE(view_->Found());
}

TEST_F(PhotoViewTest, FaceBoxesFollowTheOrientationAndTheFacesToggle) {
  // Stored 400 x 300 turned a quarter clockwise (upright 300 x 400); the
  // face at the stored top-left corner shows at the upright top-right.
  const testing::Bytes jpeg =
      testing::WithOrientation(testing::Encode(testing::GradientImage(400, 300), "jpeg"), 6);
  const int64_t id = w_.Photo("turned.jpg", jpeg, 400, 300);
  const int64_t anna = w_.Person("Petrova", "Anna", "1931", "2004");
  const int64_t face = w_.Face(id, anna, 0, 0, 100, 50);
  view_->Show(id, {}, "all");
  Settle();
  ASSERT_TRUE(view_->Found());
  const Rect photo = view_->PhotoRect();
  EXPECT_LT(photo.size.x, photo.size.y) << "shown upright";
  const auto rects = view_->FaceRects();
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].first, face);
  const Rect box = rects[0].second;
  const float k = photo.size.x / 300;
  EXPECT_NEAR(box.pos.x, photo.pos.x + (300 - 50) * k, 1);
  EXPECT_NEAR(box.pos.y, photo.pos.y, 1);
  EXPECT_NEAR(box.size.x, 50 * k, 1);
  EXPECT_NEAR(box.size.y, 100 * k, 1);
  ASSERT_EQ(view_->Boxes().size(), 1u);
  EXPECT_EQ(view_->Boxes()[0]->Look().Label, "Anna Petrova");
  // Hovering the box lights its inspector row.
  h_.MoveTo(ImVec2(box.pos.x + box.size.x / 2, box.pos.y + box.size.y / 2));
  h_.Frame();
  EXPECT_TRUE(view_->RowHighlighted(face));
  h_.MoveTo(ImVec2(5, 300));
  EXPECT_FALSE(view_->RowHighlighted(face));
  // Hidden faces take no pointer: the row stays dark under the pointer.
  view_->ToggleFaces();
  h_.MoveTo(ImVec2(box.pos.x + box.size.x / 2 + 1, box.pos.y + box.size.y / 2));
  EXPECT_FALSE(view_->RowHighlighted(face));
}

TEST_F(PhotoViewTest, AGoneOrBrokenFileKeepsThePhotoWithItsBannerAndLogs) {
  const int64_t broken = w_.Photo("broken.jpg", testing::Bytes{0xff, 0xd8, 0xff, 0x00}, 100, 100);
  view_->Show(broken, {}, "all");
  Settle();
  EXPECT_TRUE(view_->Found());
  EXPECT_EQ(view_->Picture().base_w, 0);
  EXPECT_TRUE(w_.log().Find("decode photo").has_value());

  const int64_t gone = w_.Jpeg("gone.jpg");
  std::filesystem::remove(w_.root() / "gone.jpg");
  view_->Show(gone, {}, "all");
  Settle();
  EXPECT_TRUE(view_->Found());
  EXPECT_TRUE(view_->Data().Missing());

  view_->Show(987654, {}, "all");
  Settle();
  EXPECT_FALSE(view_->Found());

  // Closing lets go of every texture.
  const int64_t ok = w_.Jpeg("ok.jpg", 800, 600);
  view_->Show(ok, {}, "all");
  Settle();
  EXPECT_GT(uploader_->LiveBytes(), 0u);
  view_->ClosePhoto();
  EXPECT_EQ(view_->TextureBytes(), 0u);
  EXPECT_EQ(uploader_->LiveBytes(), 0u);
}

TEST_F(PhotoViewTest, TheHeaderNamesTheWayBackAndThePlaceInASequence) {
  // An album folder: the back button alone, "Back to gallery".
  const int64_t first = w_.Jpeg("first.jpg");
  view_->Show(first, {}, "all");
  Settle();
  ASSERT_NE(view_->BackButton(), nullptr);
  EXPECT_EQ(view_->BackButton()->Hint.Text, "Back to gallery");
  EXPECT_EQ(view_->BackButton()->Rect().min.x, 12);
  EXPECT_EQ(view_->BackButton()->Rect().min.y, 4);
  EXPECT_EQ(view_->BackButton()->Rect().Width(), 32);
  EXPECT_EQ(view_->PositionCaption(), "");

  // A person's sequence of seventeen, at the third: "3 of 17", and the
  // page's actions at the right end, centred on the row.
  std::vector<int64_t> ids{first};
  for (int i = 1; i < 17; ++i) ids.push_back(w_.Jpeg("p" + std::to_string(i) + ".jpg"));
  ViewingContext where;
  where.Sequence = std::make_shared<PhotoSequence>(ids);
  where.PersonID = w_.Person("Petrova", "Anna");
  ImVec2 action_at(-1, -1);
  view_->HeaderActions = [&action_at](const PhotoViewData&) {
    return std::vector<ui::Body>{[&action_at] {
      action_at = ImGui::GetCursorScreenPos();
      ImGui::Dummy(ImVec2(60, 28));
    }};
  };
  view_->ShowIn(ids[2], where);
  Settle();
  h_.Frames(2);
  EXPECT_EQ(view_->BackButton()->Hint.Text, "Back to person");
  EXPECT_EQ(view_->PositionCaption(), "3 of 17");
  EXPECT_EQ(action_at.x, 1100 - 12 - 60);
  EXPECT_EQ(action_at.y, (40 - 28) / 2);

  // Without the page's actions the right side stays empty.
  view_->HeaderActions = nullptr;
  action_at = ImVec2(-1, -1);
  h_.Frames(2);
  EXPECT_EQ(action_at.x, -1);
}

TEST_F(PhotoViewTest, TheSpinnerTurnsOnlyWhileNothingOfThePhotoIsThereYet) {
  const int64_t id = w_.Jpeg("slow.jpg", 800, 600);
  (void)ui::TakeAnimationRequest();
  view_->Show(id, {}, "all");  // no thumbnail stands in
  h_.Frame();
  EXPECT_TRUE(view_->SpinnerShown());
  EXPECT_TRUE(ui::TakeAnimationRequest()) << "a spinner that asks no frames does not turn";
  Settle();
  EXPECT_TRUE(view_->Found());
  EXPECT_FALSE(view_->SpinnerShown());
  // Loaded and left alone: no frame is asked for, so the window idles.
  h_.Frame();
  (void)ui::TakeAnimationRequest();
  h_.Frames(2);
  EXPECT_FALSE(ui::TakeAnimationRequest());

  // A stand-in on the first frame: no spinner, the picture instead.
  const int64_t other = w_.Jpeg("other.jpg", 800, 600);
  view_->StandIn = [](int64_t) { return std::optional<Thumb>(Thumb{reinterpret_cast<ImTextureID>(999), 256, 192}); };
  view_->Show(other, {}, "all");
  h_.Frame();
  EXPECT_FALSE(view_->SpinnerShown());
  Settle();
}

}  // namespace
}  // namespace hollvane::widgets::photo_panel
