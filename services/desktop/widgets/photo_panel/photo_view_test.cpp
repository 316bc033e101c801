#include "services/desktop/widgets/photo_panel/photo_view.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "services/desktop/shared/ui/text.h"
#include "testing/people_fixtures.h"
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

// Holding an arrow key asks for photo after photo: one load runs at a time,
// and when it ends only the newest request starts.
TEST_F(PhotoViewTest, OneLoadRunsAtATimeAndTheNewestRequestFollowsIt) {
  std::vector<int64_t> ids;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) ids.push_back(w_.Jpeg(name, 1600, 1200));
  view_->Show(ids[0], {}, "all");
  view_->Show(ids[1], {}, "all");
  view_->Show(ids[2], {}, "all");
  EXPECT_EQ(held_.Held(), 1u) << "a load for each request runs side by side";
  held_.RunAll();  // the first load, cancelled: it ends at once
  h_.Loop().Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(held_.Held(), 1u) << "the newest request starts once the first load has ended";
  view_->Show(ids[3], {}, "all");
  EXPECT_EQ(held_.Held(), 1u);
  Settle();
  EXPECT_EQ(view_->PhotoID(), ids[3]);
  EXPECT_TRUE(view_->Found());
  EXPECT_EQ(view_->Data().Photo.ID, ids[3]);
  EXPECT_FALSE(view_->Loading());
  // Stopped while a load runs, then asked again: the old result is dropped
  // and the new load starts after the old one ends.
  view_->Reload();
  view_->Stop();
  view_->Reload();
  EXPECT_EQ(held_.Held(), 1u);
  Settle();
  EXPECT_TRUE(view_->Found());
  EXPECT_FALSE(view_->Loading());
}

// Stored 800 x 600 with EXIF orientation 6: shown upright, 600 wide.
TEST_F(PhotoViewTest, TheInspectorGivesTheDimensionsAsShown) {
  const testing::Bytes jpeg = testing::WithOrientation(testing::Encode(testing::GradientImage(800, 600), "jpeg"), 6);
  const int64_t turned = w_.Photo("turned.jpg", jpeg, 800, 600);
  const int64_t plain = w_.Jpeg("plain.jpg", 800, 600);
  view_->Show(turned, {}, "all");
  Settle();
  ASSERT_TRUE(view_->Found());
  EXPECT_EQ(view_->DimensionsText(), "600 × 800 px");
  view_->Show(plain, {}, "all");
  Settle();
  EXPECT_EQ(view_->DimensionsText(), "800 × 600 px");
}

// A build without face search, or a run whose face files are missing, has
// nothing to wait for: the inspector says why and how to turn faces on, and
// a photo with no faces to show offers no faces toggle.
TEST_F(PhotoViewTest, WithoutFaceSearchTheInspectorSaysSoInsteadOfWaiting) {
  const int64_t id = w_.Jpeg("new.jpg");
  w_.rows().Exec("UPDATE photos SET faces_scanned_at = NULL WHERE id = ?", {id});
  auto searching = std::make_shared<entities::face::FaceSearchNotice>(true);
  view_->FaceSearch = searching;
  view_->Show(id, {}, "all");
  Settle();
  EXPECT_EQ(view_->PeopleLine(), "still looking for faces…");
  EXPECT_TRUE(view_->FacesToggleOffered());
  searching->Checked(usecases::FaceModelsTrouble::kRecognitionModel);  // as the start-up's check tells it
  EXPECT_EQ(view_->PeopleLine(),
            "Faces are not searched on this computer yet: the face recognition file is missing or damaged. To turn "
            "them on, run “bash scripts/setup.sh” again in the Hollvane folder while online, then start Hollvane "
            "again.");
  EXPECT_FALSE(view_->FacesToggleOffered());
  view_->FaceSearch = std::make_shared<entities::face::FaceSearchNotice>(false);
  EXPECT_EQ(view_->PeopleLine(), "Face detection is not part of this build.");
  EXPECT_FALSE(view_->FacesToggleOffered());

  // Faces found earlier (a restore, or a model that went missing since) are
  // still there to show and hide.
  const int64_t with_faces = w_.Jpeg("earlier.jpg");
  (void)w_.Face(with_faces, std::nullopt, 10, 10, 50, 50);
  view_->Show(with_faces, {}, "all");
  Settle();
  ASSERT_EQ(view_->Data().Faces.size(), 1u);
  EXPECT_TRUE(view_->FacesToggleOffered());
}

// The face data the view hands out (to a caption's buttons, to the naming
// card and from there to the similar-face review on a background thread)
// keeps the scene it had: a new orientation makes a new scene.
TEST_F(PhotoViewTest, AFacesSceneIsNeverChangedOnceHandedOut) {
  const testing::Bytes jpeg = testing::WithOrientation(testing::Encode(testing::GradientImage(400, 300), "jpeg"), 6);
  const int64_t id = w_.Photo("turned.jpg", jpeg, 400, 300);
  (void)w_.Face(id, std::nullopt, 0, 0, 100, 50);
  std::vector<std::shared_ptr<const entities::face::FaceScene>> handed;
  std::vector<int> seen;
  view_->FaceActions = [&](const entities::face::FaceViewData& face) {
    handed.push_back(face.Scene);
    seen.push_back(face.Scene->Orientation);
    return std::vector<std::unique_ptr<ui::Clickable>>{};
  };
  view_->Show(id, {}, "all");
  Settle();
  ASSERT_TRUE(view_->Found());
  ASSERT_GE(handed.size(), 2u) << "rendered before and after the picture was decoded";
  for (std::size_t i = 0; i < handed.size(); ++i) EXPECT_EQ(handed[i]->Orientation, seen[i]) << i;
  EXPECT_EQ(view_->Data().Faces[0].Scene->Orientation, 6);
}

// A warm-up cut short by a newer load may have finished a thumbnail that
// load's filmstrip did not see yet, and the next warm-up then finds nothing
// left to make: the thumbnail must still show.
TEST_F(PhotoViewTest, ThumbnailsOfACancelledWarmUpStillShowInTheFilmstrip) {
  const int64_t a = w_.Jpeg("a.jpg");
  (void)w_.Jpeg("b.jpg");
  class Hooked final : public usecases::IPhotoThumbnailEnsureUseCase {
   public:
    explicit Hooked(std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> real) : real_(std::move(real)) {}
    std::string Execute(const std::string& album, const std::string& rel, const models::FileHash& hash) override {
      if (before && rel == "b.jpg") std::exchange(before, nullptr)();
      return real_->Execute(album, rel, hash);
    }
    std::function<void()> before;

   private:
    std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> real_;
  };
  const app::Deps& d = w_.deps();
  auto ensure = std::make_shared<Hooked>(d.EnsureThumb);
  PhotoViewHost host;
  host.Decoder = std::make_shared<PhotoDecoder>(d.Images);
  host.Uploader = uploader_;
  PhotoView view(NewPhotoPresenter(d.Photos, d.Albums, d.Faces, d.People, d.Suggest, d.ReadThumb, ensure, d.Fs),
                 w_.log().logger(), std::move(host));
  view.SetPanelSize(ImVec2(1100, 700));
  // While the warm-up makes b's thumbnail, the photo is read again (a face
  // was named, say), and that load reads its filmstrip first.
  ensure->before = [&] {
    view.Reload();
    held_.RunAll();
  };
  view.Show(a, {}, "all");
  Settle();
  ASSERT_TRUE(view.Found());
  ASSERT_EQ(view.Strip().size(), 2u);
  for (const FilmstripItem& item : view.Strip()) EXPECT_TRUE(item.Cached) << item.PhotoID;
  view.Stop();
  Settle();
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
  // The banner holds its text and, under it, the page's actions.
  view_->MissingActions = [](const PhotoViewData&) {
    return std::vector<ui::Body>{[] { ImGui::Dummy(ImVec2(80, 32)); }};
  };
  view_->Show(gone, {}, "all");
  Settle();
  EXPECT_TRUE(view_->Found());
  EXPECT_TRUE(view_->Data().Missing());
  h_.Frames(2);
  const float text_h = ui::MeasureText("File not found", 12, false).y;
  EXPECT_EQ(view_->BannerShownHeight(), BannerHeight(text_h, 32));
  EXPECT_GT(view_->BannerShownHeight(), 72) << "the actions stick out of the banner";
  view_->MissingActions = nullptr;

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

// Seven photos of one folder; the band is the view's last 72 (y 628 to 700).
TEST_F(PhotoViewTest, TheFilmstripArrowsShowOnlyUnderThePointerAndTheirTapsAreTheirsAlone) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(w_.Jpeg("s" + std::to_string(i) + ".jpg"));
  std::vector<int64_t> opened;
  view_->OnOpen = [&opened](int64_t id) { opened.push_back(id); };
  auto show = [&](std::size_t at) {
    view_->Show(ids[at], {}, "all");
    Settle();
    ASSERT_EQ(view_->Strip().size(), ids.size());
  };
  const ImVec2 outside(300, 300), band(700, 640), previous(32, 664), next(1100 - 32, 664);
  show(5);
  h_.MoveTo(outside);
  EXPECT_FALSE(view_->StripHovered());
  EXPECT_FALSE(view_->StripArrowVisible(false));
  EXPECT_FALSE(view_->StripArrowVisible(true));
  // Over the band both arrows show; over an arrow it takes the pointer
  // (hover look, tooltip armed).
  h_.MoveTo(band);
  EXPECT_TRUE(view_->StripHovered());
  EXPECT_TRUE(view_->StripArrowVisible(false));
  EXPECT_TRUE(view_->StripArrowVisible(true));
  h_.MoveTo(previous);
  EXPECT_TRUE(view_->StripArrowButton(false)->Hovered());
  EXPECT_TRUE(view_->StripArrowButton(false)->Hint.Pending());
  // Straight out of the band: the arrow's pointer-out, then both hidden.
  h_.MoveTo(outside);
  EXPECT_FALSE(view_->StripArrowButton(false)->Hovered());
  EXPECT_FALSE(view_->StripArrowButton(false)->Hint.Pending());
  EXPECT_FALSE(view_->StripArrowVisible(false));
  // The previous arrow lies over the tile five places back (x -18 to 78):
  // its tap opens the neighbour only.
  h_.Click(previous);
  h_.Frame();
  EXPECT_EQ(opened, (std::vector<int64_t>{ids[4]}));
  // A tile's tap opens its photo; the outlined one's does nothing.
  opened.clear();
  h_.Click(ImVec2(1100 / 2.0f - 104, 664));
  h_.Click(ImVec2(1100 / 2.0f, 664));
  h_.Frame();
  EXPECT_EQ(opened, (std::vector<int64_t>{ids[4]}));

  // At the ends only the arrow towards a neighbour shows.
  struct End {
    std::size_t at;
    bool previous, next;
  } ends[] = {{0, false, true}, {6, true, false}};
  for (const End& e : ends) {
    SCOPED_TRACE(e.at);
    show(e.at);
    h_.MoveTo(outside);
    h_.MoveTo(band);
    EXPECT_EQ(view_->StripArrowVisible(false), e.previous);
    EXPECT_EQ(view_->StripArrowVisible(true), e.next);
  }
  // Stopping ends the band's hover; the arrows hide at once.
  view_->Stop();
  EXPECT_FALSE(view_->StripHovered());
  EXPECT_FALSE(view_->StripArrowVisible(false));
}

// Three faces: Ivan named, an unnamed one, and one that looks like Anna
// (named on another photo), so it is suggested.
class PhotoInspectorTest : public PhotoViewTest {
 protected:
  void ShowThreeFaces() {
    const int64_t other = w_.Jpeg("anna.jpg");
    photo_ = w_.Jpeg("three.jpg", 400, 300);
    const int64_t anna = w_.Person("Petrova", "Anna", "1931", "2004");
    (void)w_.Face(other, anna, 1, 1, 5, 5, testing::Axis(0));
    ivan_ = w_.Face(photo_, w_.Person("Ivanov", "Ivan"), 20, 20, 60, 60, testing::Axis(3));
    unnamed_ = w_.Face(photo_, std::nullopt, 150, 20, 60, 60, testing::Axis(5));
    guessed_ = w_.Face(photo_, std::nullopt, 280, 20, 60, 60, testing::Shifted(testing::Axis(0), 1, 0.5f));
    view_->OnAssign = [this](const entities::face::FaceViewData& f) { assigned_.push_back(f.Face.ID); };
    view_->Show(photo_, {}, "all");
    Settle();
    ASSERT_TRUE(view_->Found());
    ASSERT_EQ(view_->Data().Faces.size(), 3u);
    for (int64_t id : {ivan_, unnamed_, guessed_}) ASSERT_NE(view_->Row(id), nullptr);
  }
  ImVec2 RowCentre(int64_t face) const {
    const ui::TargetRect r = view_->Row(face)->Rect();
    return ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
  }
  // The row that has the keyboard focus, 0 when none.
  int64_t FocusedRow() const {
    for (int64_t id : {ivan_, unnamed_, guessed_}) {
      if (view_->Row(id)->Focused()) return id;
    }
    return 0;
  }
  void ShiftTab() {
    ImGui::GetIO().KeyShift = true;
    h_.Tap(testing::HeadlessUi::kTabKey);
    ImGui::GetIO().KeyShift = false;
  }

  int64_t photo_ = 0, ivan_ = 0, unnamed_ = 0, guessed_ = 0;
  std::vector<int64_t> assigned_;
};

TEST_F(PhotoInspectorTest, TheKeyboardMovesBetweenTheFaceRowsAndTheFocusedOneLightsItsBox) {
  ShowThreeFaces();
  // Tab while the viewer has the keyboard enters the first row; its box
  // lights with it.
  h_.Click(ImVec2(300, 300));  // the photo pane
  EXPECT_EQ(FocusedRow(), 0);
  h_.MoveTo(ImVec2(1099, 350));  // the pointer rests over nothing of a face
  h_.Tap(testing::HeadlessUi::kTabKey);
  EXPECT_EQ(FocusedRow(), ivan_);
  EXPECT_TRUE(view_->RowHighlighted(ivan_));
  ASSERT_EQ(view_->Boxes().size(), 3u);
  EXPECT_TRUE(view_->Boxes()[0]->Highlighted());
  // Tab and Down go on, Shift+Tab and Up back, and the ends hold.
  struct Step {
    const char* key;
    int64_t* focused;
  } steps[] = {{"tab", &unnamed_}, {"down", &guessed_}, {"down", &guessed_},
               {"up", &unnamed_},  {"shift-tab", &ivan_}, {"up", &ivan_}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    const std::string key = step.key;
    if (key == "tab") h_.Tap(testing::HeadlessUi::kTabKey);
    if (key == "shift-tab") ShiftTab();
    if (key == "down") h_.Tap(testing::HeadlessUi::kDownKey);
    if (key == "up") h_.Tap(testing::HeadlessUi::kUpKey);
    EXPECT_EQ(FocusedRow(), *step.focused);
    for (std::size_t i = 0; i < 3; ++i) {
      const int64_t id = view_->Data().Faces[i].Face.ID;
      EXPECT_EQ(view_->RowHighlighted(id), id == *step.focused) << "row of face " << id;
      EXPECT_EQ(view_->Boxes()[i]->Highlighted(), id == *step.focused) << "box of face " << id;
    }
  }
  // Space and Return on the focused row hand its face to the page, as a tap does.
  h_.Tap(testing::HeadlessUi::kSpaceKey);
  h_.Tap(testing::HeadlessUi::kEnterKey);
  EXPECT_EQ(assigned_, (std::vector<int64_t>{ivan_, ivan_}));
  // A click on another row moves the focus there and taps it; the light
  // stays with the focus once the pointer leaves.
  h_.Click(RowCentre(guessed_));
  EXPECT_EQ(FocusedRow(), guessed_);
  EXPECT_EQ(assigned_.back(), guessed_);
  h_.MoveTo(ImVec2(1099, 690));
  EXPECT_TRUE(view_->RowHighlighted(guessed_));
  EXPECT_FALSE(view_->RowHighlighted(ivan_));
  // A click on the photo takes the keyboard away from the rows.
  h_.Click(ImVec2(300, 500));
  EXPECT_EQ(FocusedRow(), 0);
  EXPECT_FALSE(view_->RowHighlighted(guessed_));
}

// The faces are made anew when they are read again (a scan's end) or the
// decoded picture comes; a box or row pressed just before still takes the
// tap at the release.
TEST_F(PhotoInspectorTest, APressOnAFaceSurvivesTheFacesBeingMadeAnew) {
  ShowThreeFaces();
  std::optional<Rect> box;
  for (const auto& [id, rect] : view_->FaceRects()) {
    if (id == unnamed_) box = rect;
  }
  ASSERT_TRUE(box.has_value());
  const ImVec2 on_box(box->pos.x + box->size.x / 2, box->pos.y + box->size.y / 2);
  const ImVec2 on_row = RowCentre(ivan_);
  for (const ImVec2 at : {on_box, on_row}) {
    assigned_.clear();
    h_.MoveTo(at);
    h_.Press(at);
    view_->Show(photo_, {}, "all");
    Settle();
    h_.Release(at);
    h_.Frame();
    EXPECT_EQ(assigned_, std::vector<int64_t>{at.x == on_box.x ? unnamed_ : ivan_});
  }
}

TEST_F(PhotoInspectorTest, EachRowIsAButtonLabelledByItsTooltipAndItsButtonsKeepTheirTaps) {
  int action_taps = 0;
  view_->InspectorActions = [&action_taps](const entities::face::FaceViewData&) {
    std::vector<std::unique_ptr<ui::Clickable>> out;
    out.push_back(ui::IconButton(nullptr, "foreground", "Name", [&action_taps] { ++action_taps; }, 18, 28));
    return out;
  };
  ShowThreeFaces();
  struct Case {
    int64_t face;
    std::string label;
  } cases[] = {{ivan_, "Ivanov Ivan — click to view person"},
               {unnamed_, "A face with no name — click to name it"},
               {guessed_, "Review suggested person: Petrova Anna (1931–2004)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(view_->Row(c.face)->AccessibilityLabel(), c.label);
    EXPECT_EQ(InspectorFaceRow::AccessibilityRole(), "button");
  }
  // The guessed row is 88 high with its button under the texts; the others 60.
  EXPECT_EQ(view_->Row(guessed_)->Rect().Height(), 88);
  EXPECT_EQ(view_->Row(ivan_)->Rect().Height(), 60);
  // Pointing at the row arms its tooltip and lights row and box.
  h_.MoveTo(RowCentre(unnamed_));
  EXPECT_TRUE(view_->Row(unnamed_)->Hint.Pending());
  EXPECT_TRUE(view_->RowHighlighted(unnamed_));
  // On its button the row's tooltip goes, the light stays (the button
  // holds it), and a tap is the button's alone.
  const ui::TargetRect r = view_->Row(unnamed_)->Rect();
  const ImVec2 button(r.max.x - 8 - 14, (r.min.y + r.max.y) / 2);
  h_.MoveTo(button);
  h_.Frame();
  EXPECT_FALSE(view_->Row(unnamed_)->Hint.Pending());
  EXPECT_FALSE(view_->Row(unnamed_)->Hovered());
  EXPECT_TRUE(view_->RowHighlighted(unnamed_));
  h_.Click(button);
  EXPECT_EQ(action_taps, 1);
  EXPECT_TRUE(assigned_.empty()) << "a tap on a row's button also tapped the row";
  h_.MoveTo(ImVec2(1099, 690));
  h_.Frame();
  EXPECT_FALSE(view_->RowHighlighted(unnamed_));
}

TEST(PhotoInspectorTextTest, LongTextsAreCutToTheirRoomAndVanishWhereNotEvenTheEllipsisFits) {
  testing::HeadlessUi ui;
  ui.Frame([] {
    const float ellipsis = ui::MeasureText("…", 13, false).x;
    struct Case {
      std::string text;
      float width;
    } cases[] = {{"IMG_20190704_183512_HDR_panorama_final_version.jpg", 200},
                 {"Семейный архив / Поездка на дачу летом 1987 года", 200},
                 {"Родословная Петровых, Ивановых и Сидоровых", 120},
                 {"a.jpg", 200}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      const std::string fitted = FitInspectorText(c.text, 13, false, c.width);
      EXPECT_LE(ui::MeasureText(fitted, 13, false).x, c.width);
      if (ui::MeasureText(c.text, 13, false).x <= c.width) {
        EXPECT_EQ(fitted, c.text);
      } else {
        ASSERT_GT(fitted.size(), std::string("…").size());
        EXPECT_EQ(fitted.substr(fitted.size() - 3), "…");
        EXPECT_EQ(c.text.rfind(fitted.substr(0, fitted.size() - 3), 0), 0u) << "not a leading part: " << fitted;
      }
    }
    EXPECT_EQ(FitInspectorText("Petrova", 13, false, ellipsis), "");
    EXPECT_EQ(FitInspectorText("Petrova", 13, true, 0), "");
  });
}

}  // namespace
}  // namespace hollvane::widgets::photo_panel
