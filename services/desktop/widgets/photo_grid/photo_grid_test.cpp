/*
 * Drives the photo grid through loading, layout, selection, filtering, thumbnails and reloads,
 * with time and background work under the test's control. The fixture swaps lib::StartInBackground
 * for a queue, tasks_, and gives the thumbnail cache a second one, decodes_, so work runs when a
 * test takes it out. A typical test fills the library, calls ShowNode, lets Load run the queued
 * read, and draws frames so the grid learns its width and builds tiles. Results reach the grid
 * through the UI loop, which Advance pumps; the tests about overtaken work run the queued
 * functions by hand in a chosen order.
 */
#include "services/desktop/widgets/photo_grid/photo_grid.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/translate.h"
#include "testing/browse_library.h"
#include "testing/image_fixtures.h"
#include "testing/ui_kit_harness.h"

namespace hollvane::widgets::photo_grid {
namespace {

using models::RelPath;

// Stands in for the graphics card. The counter is raised before use, so the first handle is 1:
// ThumbCache takes a null handle as a failed upload and would not show the thumbnail.
class NullUploader : public ITextureUploader {
 public:
  ImTextureID Upload(const adapters::Image&) override { return reinterpret_cast<ImTextureID>(++next_); }
  void Release(ImTextureID) override {}

 private:
  std::uintptr_t next_ = 0;
};

// Owns the library, the harness and the grid. The grid is the harness's content, so drawing a
// frame of h_ draws the grid.
class PhotoGridTest : public ::testing::Test {
 protected:
  PhotoGridTest() : h_(ImVec2(1000, 700)) {
    // The starter is a global. The old one is kept for the destructor to put back, or later tests
    // would push work into a fixture that is gone.
    previous_starter_ = lib::StartInBackground;
    lib::StartInBackground = [this](std::function<void()> task) { tasks_.push_back(std::move(task)); };
    presenter_ = NewGridPresenter(b_.albums, b_.photos, b_.lib.faces, b_.state, b_.read_thumb, b_.ensure_thumb);
    // Decodes go to their own queue, so the tests that count tasks_ are not thrown off by
    // thumbnails being drawn.
    auto thumbs = std::make_unique<ThumbCache>(
        ThumbCache::FileDecoder(std::make_shared<adapters::ImageAdapter>()), std::make_shared<NullUploader>(),
        ThumbCache::kDefaultBudget, [this](std::function<void()> t) { decodes_.push_back(std::move(t)); },
        [](std::function<void()> t) { return ui::RunOnUiThread(std::move(t)); });
    grid_ = std::make_unique<PhotoGrid>(presenter_, b_.lib.log.logger(), std::move(thumbs));
    h_.Content = [this] { grid_->Draw(); };
  }
  ~PhotoGridTest() override {
    // The grid goes first, while the queueing starter and the members it works with are still in
    // place.
    grid_.reset();
    lib::StartInBackground = previous_starter_;
  }

  // Adds a photo with a real JPEG behind it, for tests that need a thumbnail to be made. The file
  // is written before the row is added; the returned value is the photo's id.
  int64_t PhotoOnDisk(int64_t album, const std::string& rel) {
    const std::filesystem::path path = std::filesystem::path(b_.AlbumPath(album)) / rel;
    std::filesystem::create_directories(path.parent_path());
    EXPECT_FALSE(b_.fs->WriteBytes(path.string(), testing::Encode(testing::GradientImage(64, 48), "jpeg")));
    return b_.Photo(album, rel);
  }
  // Runs the queued background work in order, pumping the UI loop after
  // each task, until the grid's load has arrived.
  void Load() {
    // Stops as soon as the grid has its rows, so work queued behind the load, such as a warm-up,
    // stays in tasks_ for the test to count or run. The limit of 100 ends a load that keeps
    // queueing work.
    for (int i = 0; grid_->Loading() && !tasks_.empty() && i < 100; ++i) {
      auto task = std::move(tasks_.front());
      // The task is taken out of the queue before it runs, since running it or pumping the loop
      // may add more tasks.
      tasks_.erase(tasks_.begin());
      task();
      h_.Loop().Advance(std::chrono::milliseconds(1));
    }
    // A fatal check in a helper leaves just the helper, so the test itself goes on after this
    // failure.
    ASSERT_FALSE(grid_->Loading()) << "the load never arrived";
  }
  // Runs everything queued, including what the tasks and their delivered results queue in turn.
  // Unlike Load it does not stop when the rows arrive.
  void RunTasks() {
    while (!tasks_.empty()) {
      // The batch is moved out first: a task that queues another would otherwise grow the vector
      // being walked.
      auto t = std::move(tasks_);
      tasks_.clear();
      for (auto& f : t) f();
      h_.Loop().Advance(std::chrono::milliseconds(1));
    }
  }

  testing::BrowseLibrary b_;
  testing::KitHarness h_;
  std::vector<std::function<void()>> tasks_;    // warm-ups
  std::vector<std::function<void()>> decodes_;  // thumbnail decodes
  lib::BackgroundStarter previous_starter_;
  // Shared with the grid, so a test can read back what the grid stored.
  std::shared_ptr<GridPresenter> presenter_;
  std::unique_ptr<PhotoGrid> grid_;
};

TEST_F(PhotoGridTest, OnlyTheRowsInViewAreBuiltAndSelectionScrollsToItsRow) {
  const int64_t album = b_.Album("Trip");
  std::vector<int64_t> ids;
  // Starting at 100 keeps the numbers three digits long, so the order by name is the order of the
  // ids: p100 to p159.
  for (int i = 0; i < 60; ++i) ids.push_back(b_.Photo(album, "p" + std::to_string(100 + i) + ".jpg"));
  grid_->ShowNode(album, RelPath(""));
  Load();
  EXPECT_TRUE(grid_->Layout().Rows.empty()) << "no rows before the first layout gives a width";
  h_.Frames(2);
  ASSERT_EQ(grid_->Width(), 1000);
  ASSERT_EQ(grid_->Layout().Metrics.Columns, 4);
  // 60 photos in 4 columns make 15 rows.
  ASSERT_EQ(grid_->Layout().Rows.size(), 15u);
  const std::vector<std::size_t> built = grid_->BuiltRows();
  ASSERT_FALSE(built.empty());
  EXPECT_EQ(built.front(), 0u);
  // A bound rather than an exact count, since rows next to the visible ones may be built too.
  EXPECT_LT(built.size(), 5u) << "rows out of view are not built";

  // Photo 49 (index 48) is the first tile of row 12.
  const uint64_t cut = grid_->Cut();
  grid_->MarkSelected(ids[48]);
  EXPECT_GT(grid_->Cut(), cut);
  h_.Frames(2);
  EXPECT_GT(grid_->ScrollOffset(), 0);
  // The scroll may stop short of the row's top but must not pass it, or the selected tile would be
  // cut off.
  EXPECT_LE(grid_->ScrollOffset(), grid_->Layout().Rows[12].Top);
  const std::vector<std::size_t> now = grid_->BuiltRows();
  EXPECT_NE(std::find(now.begin(), now.end(), 12u), now.end());
  EXPECT_EQ(std::find(now.begin(), now.end(), 0u), now.end()) << "rows scrolled away are dropped";
  EXPECT_NE(grid_->TileOf(ids[48]), nullptr);
  EXPECT_EQ(grid_->Selected(), ids[48]);
}

TEST_F(PhotoGridTest, EmptyStatesFollowFilterAndScanning) {
  const int64_t empty = b_.Album("Empty");
  int empty_actions = 0;
  grid_->EmptyActions = [&](const models::AlbumInfo&) {
    ++empty_actions;
    return std::vector<ui::Body>{[] { ui::Gap(80, 20); }};
  };
  grid_->SetScanning(true);
  grid_->ShowNode(empty, RelPath(""));
  Load();
  EXPECT_EQ(grid_->EmptyText(), ui::Tr("scanning"));
  h_.Frame();
  // While scanning, the empty text stands alone: the frame just drawn must not have asked for the
  // actions.
  EXPECT_EQ(empty_actions, 0);
  grid_->SetScanning(false);
  Load();
  EXPECT_EQ(grid_->EmptyText(), ui::Tr("no_images"));
  h_.Frame();
  EXPECT_GT(empty_actions, 0) << "the page's Scan again button stands under the text";

  const int64_t named = b_.Album("Named");
  // One photo has a named face and the other has no face, so the unnamed filter matches neither.
  // That leaves 0 shown of 2, which is a different empty state from an album without photos.
  b_.Face(b_.Photo(named, "a.jpg"), true);
  b_.Photo(named, "b.jpg");
  grid_->ShowNode(named, RelPath(""));
  Load();
  grid_->FilterControl().Segments()[1]->Tap();  // "With unnamed"
  h_.Frame();
  Load();
  EXPECT_EQ(grid_->Faces(), "unnamed");
  EXPECT_EQ(grid_->EmptyText(), ui::Tr("no_unnamed_here"));
  ASSERT_TRUE(grid_->Header());
  EXPECT_EQ(grid_->Header()->ShownCount, 0);
  EXPECT_EQ(grid_->Header()->PhotoCount, 2);
  // The filter outlives a change of album.
  grid_->ShowNode(empty, RelPath(""));
  EXPECT_EQ(grid_->Faces(), "unnamed");
}

TEST_F(PhotoGridTest, MissingPhotosOpenButCannotBeDragged) {
  const int64_t album = b_.Album("A");
  const int64_t gone = b_.Photo(album, "gone.jpg", {.missing = true});
  const int64_t here = b_.Photo(album, "here.jpg");
  int drags = 0;
  grid_->PhotoDrag = [&](const models::LibraryItem&, ui::Clickable& look) {
    // Counted when the drag source is made. Two frames are drawn below and the count must still be
    // 1: once for the present photo, not once a frame, and not for the missing one.
    ++drags;
    return std::make_unique<ui::DragSource>(look);
  };
  std::vector<int64_t> opened;
  grid_->OnOpen = [&](int64_t id) { opened.push_back(id); };
  grid_->ShowNode(album, RelPath(""));
  Load();
  h_.Frames(2);
  EXPECT_FALSE(grid_->Draggable(gone));
  EXPECT_TRUE(grid_->Draggable(here));
  EXPECT_EQ(drags, 1);
  ASSERT_NE(grid_->TileOf(gone), nullptr);
  // Tapping the tile directly tests opening without depending on where the tile was laid out.
  grid_->TileOf(gone)->Tap();
  h_.Frame();
  EXPECT_EQ(opened, std::vector<int64_t>{gone});
}

// The alpha of every vertex drawn with a thumbnail's texture in the last
// frame (anything textured but the font and icon atlas), once per draw
// command; the anti-aliased fringe of the rounded corners (alpha 0) aside.
std::multiset<int> GridThumbnailAlphas() {
  std::multiset<int> alphas;
  // The draw data is that of the last rendered frame, so a frame must have been drawn before this
  // is called; without one the result is empty.
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      // Callback commands carry no triangles, and the font atlas texture covers text, icons and
      // plain shapes, so what remains is thumbnails.
      if (cmd.UserCallback != nullptr || cmd.TextureId == ImGui::GetIO().Fonts->TexID) continue;
      // A set per command reduces a thumbnail's many vertices to its distinct alphas, while the
      // multiset outside still counts two thumbnails of equal alpha twice.
      std::set<int> seen;
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        // Indices count from the command's own vertex offset, so both offsets are needed to find
        // the vertex in the list's shared buffer.
        const ImDrawVert& v = list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset];
        const int alpha = static_cast<int>((v.col >> IM_COL32_A_SHIFT) & 0xFF);
        if (alpha != 0) seen.insert(alpha);
      }
      alphas.insert(seen.begin(), seen.end());
    }
  }
  return alphas;
}

TEST_F(PhotoGridTest, AMissingPhotosThumbnailIsDrawnSixtyPercentTransparent) {
  const int64_t album = b_.Album("A");
  const int64_t gone = PhotoOnDisk(album, "gone.jpg");
  PhotoOnDisk(album, "here.jpg");
  grid_->ShowNode(album, RelPath(""));
  Load();
  h_.Frames(2);
  RunTasks();  // both thumbnails are made while both files are there
  // The row is changed behind the grid's back, so the Reload below is needed for the grid to see
  // it.
  b_.lib.rows->Exec("UPDATE photos SET missing_since = '2024-05-01T00:00:00Z' WHERE id = ?", {gone});
  grid_->Reload();
  Load();
  h_.Frames(2);
  // Each round decodes what was asked for, delivers it and draws again, which may ask for more.
  // The limit of 10 keeps a thumbnail that is requested over and over from hanging the test.
  for (int i = 0; i < 10 && !decodes_.empty(); ++i) {
    auto decodes = std::move(decodes_);
    decodes_.clear();
    for (auto& d : decodes) d();
    h_.Loop().Advance(std::chrono::milliseconds(1));
    h_.Frames(2);
  }
  ASSERT_EQ(grid_->Layout().Rows.size(), 1u);
  // Without a thumbnail path no texture would be drawn, and the alpha check below would fail for
  // the wrong reason.
  for (const PhotoPreview& p : grid_->Layout().Rows[0].Previews) ASSERT_FALSE(p.Src.empty()) << p.Filename;
  // 0.4 of 255 is 102. Both photos are in one row and each thumbnail adds one alpha.
  EXPECT_EQ(GridThumbnailAlphas(), (std::multiset<int>{102, 255})) << "missing at 0.4 opacity, present opaque";
}

TEST_F(PhotoGridTest, TheSizeSliderSavesOnlyRealChangesAndRelaysOut) {
  const int64_t album = b_.Album("A");
  for (int i = 0; i < 7; ++i) b_.Photo(album, "p" + std::to_string(i) + ".jpg");
  grid_->ShowNode(album, RelPath(""));
  Load();
  h_.Frames(2);
  ASSERT_EQ(grid_->TileSize(), 220);
  const uint64_t cut = grid_->Cut();
  // The slider reports positions, not sizes: 1 stands for 220 and 2 for 300.
  grid_->SizeSlider().OnChangeEnded(1);  // already 220
  h_.Frame();
  EXPECT_EQ(grid_->Cut(), cut) << "same position: nothing rebuilt";
  {
    // Reads the store itself, since the presenter's TileSize could not tell a stored 220 from one
    // that was never saved.
    Result<repositories::AppStateValue> stored = b_.state->Get(Context(), kTileSizeKey);
    ASSERT_TRUE(stored.ok());
    EXPECT_FALSE(stored->found) << "same position: nothing saved";
  }
  grid_->SizeSlider().OnChangeEnded(2);
  h_.Frame();
  EXPECT_EQ(grid_->TileSize(), 300);
  EXPECT_EQ(grid_->Layout().Metrics.Columns, 3) << "relaid out at once; the size is stored in the background";
  // Also empties the queue, so the two stores counted further down are the only tasks in it.
  RunTasks();
  EXPECT_EQ(presenter_->TileSize(Context()), 300);

  // Two quick choices whose stores finish in the reverse order still leave
  // the last one stored.
  grid_->SizeSlider().OnChangeEnded(0);
  h_.Frame();
  grid_->SizeSlider().OnChangeEnded(1);
  h_.Frame();
  ASSERT_EQ(tasks_.size(), 2u);
  // The later choice, 220, is stored first and the earlier one runs after it; the earlier one must
  // not overwrite it.
  tasks_[1]();
  tasks_[0]();
  tasks_.clear();
  EXPECT_EQ(grid_->TileSize(), 220);
  EXPECT_EQ(presenter_->TileSize(Context()), 220);
}

TEST_F(PhotoGridTest, AWarmUpMakesThumbnailsAndReloadsTheSameNodeOnly) {
  const int64_t album = b_.Album("A");
  const int64_t photo = PhotoOnDisk(album, "a.jpg");
  grid_->ShowNode(album, RelPath(""));
  Load();
  h_.Frames(2);
  ASSERT_EQ(tasks_.size(), 1u) << "a preview without thumbnail starts a warm-up";
  // Runs the warm-up and then the load that its result starts, since both pass through tasks_.
  RunTasks();
  h_.Frames(2);
  ASSERT_EQ(grid_->Layout().Rows.size(), 1u);
  const PhotoPreview& p = grid_->Layout().Rows[0].Previews[0];
  EXPECT_EQ(p.PhotoID, photo);
  EXPECT_FALSE(p.Src.empty()) << "the reload after the warm-up shows the thumbnail";
  EXPECT_TRUE(tasks_.empty()) << "everything cached: no further warm-up";
  EXPECT_EQ(decodes_.size(), 1u) << "the shown thumbnail is decoded in the background";

  // A warm-up cancelled by leaving the node neither reloads nor logs.
  const int64_t other = b_.Album("B");
  PhotoOnDisk(other, "b.jpg");
  grid_->ShowNode(other, RelPath(""));
  Load();
  ASSERT_EQ(tasks_.size(), 1u);
  // Stop comes while the warm-up is queued but not begun. The task still runs below and has to
  // notice the cancellation itself.
  grid_->Stop();
  RunTasks();
  // Either outcome is accepted, no rows or rows without a thumbnail; what is ruled out is a reload
  // that shows one.
  EXPECT_TRUE(grid_->Layout().Rows.empty() || grid_->Layout().Rows[0].Previews[0].Src.empty());
  EXPECT_FALSE(b_.lib.log.Find("warm previews").has_value());
}

// A reload that arrives while a warm-up's result is on its way to the UI
// thread starts another warm-up, which finds nothing left to make; the
// thumbnails the first one made must still be shown.
TEST_F(PhotoGridTest, ThumbnailsOfAnOvertakenWarmUpAreStillShown) {
  const int64_t album = b_.Album("A");
  PhotoOnDisk(album, "a.jpg");
  PhotoOnDisk(album, "b.jpg");
  grid_->ShowNode(album, RelPath(""));
  Load();
  h_.Frames(2);
  ASSERT_EQ(tasks_.size(), 1u);
  // The library changed (a scan ended): a reload reads the rows before the
  // warm-up has written anything...
  grid_->Reload();
  // The first task is the warm-up of the first load and the second is the read started by Reload.
  ASSERT_EQ(tasks_.size(), 2u);
  auto warm = std::move(tasks_[0]);
  auto load = std::move(tasks_[1]);
  tasks_.clear();
  // Runs the read, but its result stays in the UI loop until Advance, so the warm-up can still
  // write before the grid sees the new rows.
  load();
  // ... then the warm-up writes, and both results reach the UI thread, the
  // reload's first: its own warm-up finds nothing left to make.
  warm();
  // One pump delivers both results, in the order they were posted.
  h_.Loop().Advance(std::chrono::milliseconds(1));
  RunTasks();
  h_.Frames(2);
  ASSERT_EQ(grid_->Layout().Rows.size(), 1u);
  for (const PhotoPreview& p : grid_->Layout().Rows[0].Previews) {
    SCOPED_TRACE(p.PhotoID);
    EXPECT_FALSE(p.Src.empty()) << "the made thumbnail is shown";
  }
}

TEST_F(PhotoGridTest, FolderAtAnswersNoneForAMissingAlbum) {
  const int64_t album = b_.Album("A");
  b_.Photo(album, "a.jpg");
  grid_->ShowNode(album, RelPath(""));
  Load();
  h_.Frames(2);
  // A height of 0 in the answer means there is no folder at that point.
  EXPECT_GT(grid_->FolderAt(ImVec2(100, 150)).Size.y, 0);
  EXPECT_EQ(grid_->FolderAt(ImVec2(995, 150)).Size.y, 0) << "the scroll strip is no drop target";
  // Marks the album itself as missing, not its photo, so its rows still load but must not take
  // drops.
  b_.lib.rows->Exec("UPDATE albums SET missing_since = ? WHERE id = ?", {std::string("2024-01-01T00:00:00Z"), album});
  grid_->Reload();
  h_.Frame();
  EXPECT_EQ(grid_->FolderAt(ImVec2(100, 150)).Size.y, 0) << "no drop target while the rows are loading";
  Load();
  h_.Frames(2);
  EXPECT_EQ(grid_->FolderAt(ImVec2(100, 150)).Size.y, 0);
}


TEST_F(PhotoGridTest, AHeaderErrorLeavesTheGridBlankAndIsLogged) {
  const int64_t album = b_.Album("A");
  b_.Photo(album, "a.jpg");
  grid_->ShowNode(album, RelPath(""));
  Load();
  h_.Frames(2);
  ASSERT_TRUE(grid_->Header());
  // An id 1000 past the one just made belongs to no album, so reading the header fails.
  grid_->ShowNode(album + 1000, RelPath(""));  // no such album
  Load();
  h_.Frames(2);
  EXPECT_FALSE(grid_->Header());
  EXPECT_TRUE(grid_->Layout().Rows.empty());
  EXPECT_TRUE(grid_->BuiltRows().empty());
  EXPECT_EQ(grid_->FolderAt(ImVec2(100, 150)).Size.y, 0);
  EXPECT_TRUE(b_.lib.log.Find("grid header").has_value());
  // Album 0 shows nothing and keeps what was there.
  grid_->ShowNode(0, RelPath(""));
  EXPECT_EQ(grid_->AlbumID(), 0);
}


TEST_F(PhotoGridTest, ASecondaryTapOpensThePhotosMenuWhenThereAreItems) {
  const int64_t album = b_.Album("A");
  const int64_t with_items = b_.Photo(album, "a.jpg");
  const int64_t without = b_.Photo(album, "b.jpg");
  std::vector<int64_t> asked;
  grid_->PhotoActions = [&](int64_t id) {
    asked.push_back(id);
    // The empty list for the second photo is the case where no menu may open.
    return id == with_items ? std::vector<ui::MenuItem>{{"Delete", [] {}}} : std::vector<ui::MenuItem>{};
  };
  grid_->ShowNode(album, RelPath(""));
  Load();
  h_.Frames(2);
  ASSERT_NE(grid_->TileOf(without), nullptr);
  // The rectangle comes from the last drawn frame, which is why frames are drawn before the
  // clicks.
  const auto centre = [](const ui::TargetRect& r) { return ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2); };
  h_.Click(centre(grid_->TileOf(without)->Rect()), 1);
  h_.Frames(2);
  EXPECT_EQ(h_.Canvas().OpenCount(), 0u) << "no items: no menu";
  h_.Click(centre(grid_->TileOf(with_items)->Rect()), 1);
  h_.Frames(2);
  // Each photo is asked about once, at its click, although two frames follow each one.
  EXPECT_EQ(asked, (std::vector<int64_t>{without, with_items}));
  EXPECT_EQ(h_.Canvas().OpenCount(), 1u);
}


// Only the load of the node shown last is applied, whenever the earlier
// one runs or delivers.
TEST_F(PhotoGridTest, ALoadOvertakenByAnotherNodeIsDropped) {
  enum class Stale { RunsBeforeTheSecondShow, RunsAfterIt, DeliversLast };
  for (Stale when : {Stale::RunsBeforeTheSecondShow, Stale::RunsAfterIt, Stale::DeliversLast}) {
    SCOPED_TRACE(static_cast<int>(when));
    // The case number in the names keeps the albums of the three rounds apart in the one library.
    const int64_t first = b_.Album("First" + std::to_string(static_cast<int>(when)));
    for (int i = 0; i < 5; ++i) b_.Photo(first, "f" + std::to_string(i) + ".jpg");
    const int64_t second = b_.Album("Second" + std::to_string(static_cast<int>(when)));
    const int64_t only = b_.Photo(second, "s.jpg");
    // Warm-ups left by the round before would spoil the count of 1 below.
    tasks_.clear();

    grid_->ShowNode(first, RelPath(""));
    ASSERT_EQ(tasks_.size(), 1u);
    // Held outside the queue, so that Load cannot run it and each case chooses its moment.
    std::function<void()> stale = std::move(tasks_.front());
    tasks_.clear();
    if (when == Stale::RunsBeforeTheSecondShow) stale();  // its result waits in the UI loop
    grid_->ShowNode(second, RelPath("sub"));
    EXPECT_EQ(grid_->AlbumID(), second) << "the new node is known at once";
    EXPECT_EQ(grid_->Folder(), RelPath("sub"));
    EXPECT_TRUE(grid_->Loading());
    EXPECT_FALSE(grid_->Header()) << "the first album's rows are not shown under the second";
    EXPECT_TRUE(grid_->Layout().Rows.empty());
    if (when == Stale::RunsAfterIt) stale();
    h_.Frames(2);
    EXPECT_FALSE(grid_->Header()) << "the first album's load was dropped";

    // The second album's photo lies in its root, not in "sub", so the grid is moved there before
    // the rows are checked.
    grid_->FollowFolder(RelPath(""));
    Load();
    if (when == Stale::DeliversLast) {
      stale();
      h_.Loop().Advance(std::chrono::milliseconds(1));
    }
    h_.Frames(2);
    ASSERT_TRUE(grid_->Header());
    EXPECT_EQ(grid_->Header()->Album.ID, second);
    // The first album has five photos and the second one, so a wrongly applied load would show
    // here.
    EXPECT_EQ(grid_->Header()->PhotoCount, 1);
    ASSERT_EQ(grid_->Layout().Rows.size(), 1u);
    EXPECT_NE(grid_->TileOf(only), nullptr);
    EXPECT_FALSE(grid_->Loading());
  }
}

// Reloading the same node keeps drawing its rows until the new ones arrive,
// but offers no drop target meanwhile.
TEST_F(PhotoGridTest, AReloadKeepsTheRowsUntilTheNewOnesArrive) {
  const int64_t album = b_.Album("A");
  const int64_t kept = b_.Photo(album, "a.jpg");
  grid_->ShowNode(album, RelPath(""));
  Load();
  h_.Frames(2);
  ASSERT_GT(grid_->FolderAt(ImVec2(100, 150)).Size.y, 0);
  const int64_t added = b_.Photo(album, "b.jpg");
  grid_->Reload();
  h_.Frames(2);
  EXPECT_NE(grid_->TileOf(kept), nullptr);
  // The new row is already in the library, but the grid may not show it before the load arrives.
  EXPECT_EQ(grid_->TileOf(added), nullptr);
  EXPECT_EQ(grid_->FolderAt(ImVec2(100, 150)).Size.y, 0);
  Load();
  h_.Frames(2);
  EXPECT_NE(grid_->TileOf(added), nullptr);
  EXPECT_GT(grid_->FolderAt(ImVec2(100, 150)).Size.y, 0);
  EXPECT_EQ(grid_->Header()->PhotoCount, 2);
}

// The page marks the photo it returns to right after showing its folder,
// before the rows exist; the scroll waits for them.
TEST_F(PhotoGridTest, ASelectionMadeBeforeTheRowsArriveScrollsOnceTheyDo) {
  const int64_t album = b_.Album("Trip");
  std::vector<int64_t> ids;
  for (int i = 0; i < 60; ++i) ids.push_back(b_.Photo(album, "p" + std::to_string(100 + i) + ".jpg"));
  struct Case {
    const char* name;
    // 0 clears the selection, so nothing is scrolled to.
    int64_t mark;
    bool reload_first;  // the node is already shown and reloads
    bool scrolled;
  };
  for (const Case& c : {Case{"new node", ids[48], false, true}, Case{"reload of the node", ids[48], true, true},
                        Case{"cleared", 0, false, false}}) {
    SCOPED_TRACE(c.name);
    grid_->ShowNode(album, RelPath(""));
    if (c.reload_first) {
      Load();
      h_.Frames(2);
      // The case before left this same album scrolled down to row 12, so 0 here also shows that
      // ShowNode starts again at the top.
      ASSERT_EQ(grid_->ScrollOffset(), 0);
      grid_->Reload();
    }
    grid_->MarkSelected(c.mark);
    EXPECT_EQ(grid_->Selected(), c.mark);
    h_.Frames(2);
    Load();
    h_.Frames(2);
    ASSERT_EQ(grid_->Layout().Rows.size(), 15u);
    if (c.scrolled) {
      EXPECT_GT(grid_->ScrollOffset(), 0);
      const std::vector<std::size_t> built = grid_->BuiltRows();
      // Index 48 with 4 columns is the first tile of row 12.
      EXPECT_NE(std::find(built.begin(), built.end(), 12u), built.end());
      EXPECT_NE(grid_->TileOf(c.mark), nullptr);
    } else {
      EXPECT_EQ(grid_->ScrollOffset(), 0);
    }
    tasks_.clear();
  }
}


// A load lays its rows out for the width and tile size of its Reload; when
// either changed before it arrived, the rows are laid out again.
TEST_F(PhotoGridTest, ALoadLaidOutForAnOldWidthOrSizeIsLaidOutAgain) {
  const int64_t album = b_.Album("A");
  for (int i = 0; i < 12; ++i) b_.Photo(album, "p" + std::to_string(i) + ".jpg");
  struct Case {
    const char* name;
    float display_width;
    double slider;  // position of the tile size chosen while loading
    int columns;
  };
  for (const Case& c : {Case{"unchanged", 1000, 1, 4}, Case{"narrower window", 700, 1, 2},
                        Case{"larger tiles", 1000, 2, 3}}) {
    SCOPED_TRACE(c.name);
    // Width and tile size outlive a case, so both are put back to 1000 and 220 before the next one
    // starts.
    ImGui::GetIO().DisplaySize = ImVec2(1000, 700);
    grid_->SizeSlider().OnChangeEnded(1);
    grid_->ShowNode(album, RelPath(""));
    Load();
    h_.Frames(2);
    ASSERT_EQ(grid_->Layout().Metrics.Columns, 4);
    tasks_.clear();

    // The order matters: the load is queued for the old width and size, then both change and
    // frames are drawn, and the load arrives last.
    grid_->Reload();
    ImGui::GetIO().DisplaySize = ImVec2(c.display_width, 700);
    grid_->SizeSlider().OnChangeEnded(c.slider);
    h_.Frames(2);
    Load();
    EXPECT_EQ(grid_->Layout().Metrics.Columns, c.columns);
    EXPECT_EQ(grid_->Width(), c.display_width);
    ASSERT_FALSE(grid_->Layout().Rows.empty());
    // Rounds up, so a last row that is not full counts: 12 photos make 3 rows of 4, 6 rows of 2 or
    // 4 rows of 3.
    EXPECT_EQ(grid_->Layout().Rows.size(), static_cast<std::size_t>((12 + c.columns - 1) / c.columns));
    h_.Frames(2);
    EXPECT_EQ(grid_->Layout().Metrics.Columns, c.columns) << "drawing keeps the layout";
    tasks_.clear();
  }
}

// With faces off, a grid of photos never searched offers no face filter,
// and a scan of its album makes no tile say "finding faces…"; photos whose
// faces were searched before keep their filters.
TEST_F(PhotoGridTest, WithFacesOffTheFaceFiltersAreOfferedOnlyOverSearchedPhotos) {
  auto faces = std::make_shared<entities::face::FaceSearchNotice>(true);
  grid_->FaceSearch = faces;
  const int64_t album = b_.Album("Trip");
  (void)b_.Photo(album, "a.jpg");
  // An empty scan time marks the photo as one whose faces were never searched.
  b_.lib.rows->Exec("UPDATE photos SET faces_scanned_at = NULL", {});
  grid_->SetScanning(true);
  grid_->ShowNode(album, RelPath(""));
  Load();
  h_.Frames(2);
  EXPECT_TRUE(grid_->FaceFiltersOffered()) << "faces not known to be off";
  EXPECT_TRUE(grid_->SearchingFaces());

  // No reload follows, so the grid has to pick up the news from the notice while drawing.
  faces->Checked(usecases::FaceModelsTrouble::kRecognitionModel);
  h_.Frames(2);
  EXPECT_FALSE(grid_->FaceFiltersOffered());
  EXPECT_FALSE(grid_->SearchingFaces()) << "a scan without the face files searches no faces";

  b_.lib.rows->Exec("UPDATE photos SET faces_scanned_at = '2024-01-01T00:00:00Z'", {});
  grid_->Reload();
  Load();
  h_.Frames(2);
  EXPECT_TRUE(grid_->FaceFiltersOffered()) << "faces searched before can still be filtered";
}

TEST(TileBadgeText, FindingFacesOnlyWhileTheAlbumIsScanned) {
  struct Case {
    const char* name;
    TileBadge badge;
    int total, named;
    bool scanning;
    std::string want;
  };
  // The scanning flag matters to the searching badge alone. The unnamed count is the total less
  // the named, 3 - 1 = 2, and reads the same with or without a scan.
  const Case cases[] = {
      {"unscanned while scanning", TileBadgeSearching, 0, 0, true, ui::Tr("tile_searching")},
      {"unscanned, no scan running", TileBadgeSearching, 0, 0, false, ""},
      {"unnamed faces", TileBadgeUnnamed, 3, 1, false, ui::Tr("tile_unnamed", {{"Count", 2}})},
      {"unnamed faces while scanning", TileBadgeUnnamed, 3, 1, true, ui::Tr("tile_unnamed", {{"Count", 2}})},
      {"all named", TileBadgeNone, 3, 3, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhotoPreview p;
    p.Badge = c.badge;
    p.FacesTotal = c.total;
    p.FacesNamed = c.named;
    EXPECT_EQ(TileBadgeText(p, c.scanning), c.want);
  }
}

}  // namespace
}  // namespace hollvane::widgets::photo_grid
