/*
 * Drives the album page against an SQL database and real folders of image files, and checks the
 * page's state, the tables and the disk together. The fixture's helpers import albums, show a
 * folder and look up points on navigator rows and grid sections. A test then calls the page
 * directly or sends pointer events through the window harness, and settles so that background
 * results reach the page before it checks them. Places on screen exist once frames have been
 * drawn, so showing comes before pointing. Tables of destructive cases build a new world per case.
 */
#include "services/desktop/pages/album_browser/album_browser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"
#include "testing/album_browser_fixtures.h"

namespace hollvane::pages::album_browser {
namespace {

namespace fs = std::filesystem;
using models::LibraryItem;
using models::RelPath;
using testing::AlbumBrowserWorld;
using Centre = AlbumBrowser::Centre;
using Clock = std::chrono::steady_clock;

// Family: top.jpg, 2019/b.jpg, 2019/june/a.jpg, 2020/c.jpg, 2020/top.jpg,
// archive/old/o.jpg. Beach: sand/s.jpg.
class AlbumBrowserTest : public ::testing::Test {
 protected:
  // The derived fixtures below pass options here to change the world before the page exists:
  // choosers made afresh per request, or no move use case.
  explicit AlbumBrowserTest(testing::AlbumBrowserOptions options = {}) : w_(options) {}

  // A failed ASSERT in this void helper returns from the helper alone, and the test would run on
  // with family_ at 0. The count of 6 also shows that the import has scanned the files by the time
  // AddAlbum returns.
  void AddFamily() {
    family_root_ = w_.AlbumFolder("Family", {"top.jpg", "2019/b.jpg", "2019/june/a.jpg", "2020/c.jpg",
                                             "2020/top.jpg", "archive/old/o.jpg"});
    family_ = w_.AddAlbum(family_root_);
    ASSERT_GT(family_, 0);
    ASSERT_EQ(w_.rows().Int("SELECT count(*) FROM photos WHERE album_id = ?", {family_}), 6);
  }
  void AddBeach() {
    beach_root_ = w_.AlbumFolder("Beach", {"sand/s.jpg"});
    beach_ = w_.AddAlbum(beach_root_);
    ASSERT_GT(beach_, 0);
  }

  AlbumBrowser& page() { return w_.page(); }
  // Looks a photo up by path alone, without its album, so the albums of one test must not share a
  // relative path. After a move the old path finds nothing and the new one must give the same id.
  int64_t PhotoID(const std::string& rel) { return w_.rows().Int("SELECT id FROM photos WHERE rel_path = ?", {rel}); }
  LibraryItem Folder(int64_t album, const std::string& rel) { return w_.FolderItem(album, rel); }
  LibraryItem Photo(int64_t album, const std::string& rel) {
    return {std::string(models::LibraryItemPhoto), album, RelPath(rel), PhotoID(rel), 0};
  }

  // Shows the node and draws it, so that rows and sections have places.
  // The Family album's folder renamed to `moved` outside the program, and
  // the navigator's row for the album, whose menu asks where it went.
  void MoveFamilyAway(const fs::path& moved, widgets::album_navigator::AlbumRowData& row) {
    // The database still holds the old path after this rename, which is the state the relocation
    // has to repair. The row carries the album record and default counts, enough for AlbumActions;
    // its first entry is the relocation whether or not the album is marked missing.
    fs::rename(family_root_, moved);
    Result<models::AlbumInfo> album = w_.deps().Albums->Album(Context(), family_, "");
    ASSERT_TRUE(album.ok());
    row.Album = album.value();
  }
  // Waits for the grid's rows and then draws three frames, because rectangles of rows and sections
  // come from drawing. Tests that check state alone call ShowGrid directly and save the wait.
  void Show(int64_t album, const std::string& folder) {
    page().ShowGrid(album, RelPath(folder));
    EXPECT_TRUE(w_.SettleUntil([&] { return !page().Grid()->Loading(); })) << "the grid's rows never arrived";
    w_.h().Frames(3);
  }
  // Shares its name with the enum alias above. Lookup before `::` passes over functions, so
  // `Centre::Grid` means the enum inside a test while `Centre(rect)` calls this.
  static ImVec2 Centre(const ui::TargetRect& r) { return ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2); }
  const widgets::album_navigator::NavRow* Row(const std::string& folder) {
    // Finds the first folder row of that path in whichever album is open, so a path must be unique
    // among the rows on show. A folder under a collapsed parent has no row and gives nullptr. Ask
    // again after a reload instead of keeping the pointer.
    for (const auto& r : page().Navigator()->Rows()) {
      if (!r.IsAlbum && r.Folder.str() == folder) return &r;
    }
    return nullptr;
  }
  const widgets::album_navigator::NavRow* AlbumRow(int64_t album) {
    for (const auto& r : page().Navigator()->Rows()) {
      if (r.IsAlbum && r.Album == album) return &r;
    }
    return nullptr;
  }
  ImVec2 RowPoint(const std::string& folder) {
    const std::optional<ImVec2> p = w_.RowPoint(folder);
    // Reports a missing row without ending the test and hands back -1, -1, a point off the canvas;
    // callers that cannot go on from there check for it, as the table of drag candidates does.
    EXPECT_TRUE(p) << "no navigator row " << folder;
    return p.value_or(ImVec2(-1, -1));
  }
  // A point inside the grid section of `folder`, found by probing the centre.
  std::optional<ImVec2> SectionPoint(const std::string& folder) {
    // Samples every 4 px down and every 60 px across, starting 40 px right of the navigator. A
    // section lower than 4 px or one scrolled out of view can be missed, which gives nullopt.
    for (float y = 0; y < w_.display().y; y += 4) {
      for (float x = widgets::album_navigator::AlbumsView::kWidth + 40; x < w_.display().x; x += 60) {
        if (page().Grid()->FolderAt(ImVec2(x, y)).Folder.str() == folder) return ImVec2(x, y);
      }
    }
    return std::nullopt;
  }
  // Points across the grid section at `inside`, a tile's width and a row's
  // height apart, in reading order: where a photo's tile is looked for.
  std::vector<ImVec2> PointsAcrossSection(ImVec2 inside) {
    const widgets::photo_grid::FolderHit section = page().Grid()->FolderAt(inside);
    std::vector<ImVec2> out;
    // The steps have to stay smaller than a tile, or a press could fall on either side of the
    // photo looked for. The first point lies 4 px inside the section's corner.
    for (float y = section.Pos.y + 4; y < section.Pos.y + section.Size.y; y += 24) {
      for (float x = section.Pos.x + 4; x < section.Pos.x + section.Size.x; x += 48) out.emplace_back(x, y);
    }
    return out;
  }
  bool Expanded(int64_t album, const std::string& folder) {
    const auto flags = page().Navigator()->Expanded(album);
    auto it = flags.find(RelPath(folder));
    // A folder that is absent from the map counts as closed, just like one whose flag is false.
    return it != flags.end() && it->second;
  }
  // Deletes the item through the page's delete dialog, library only.
  void Delete(const LibraryItem& target) {
    // Two waits are needed: the first lets the preview load, since the confirm button belongs to
    // the loaded dialog, and the second lets the deletion run and the dialog close. As in the
    // other helpers, a failed ASSERT ends the helper, not the test.
    page().Deleter().Show(target);
    w_.Settle();
    ASSERT_TRUE(page().Deleter().Dialog().Visible());
    ASSERT_TRUE(page().Deleter().Confirm());
    page().Deleter().Confirm()->on_tapped();
    w_.Settle();
    ASSERT_TRUE(page().Deleter().Closed());
  }
  void AddPendingMove(int64_t album, const std::string& op) {
    // Stands in for a move cut short before it finished. The page does not notice the row by
    // itself; it reads the pending moves when a grid or the placeholder is shown, so add the row
    // before that call.
    w_.rows().Exec(
        "INSERT INTO library_moves (operation_id, album_id, version, phase, snapshot) VALUES (?, ?, 1, 'prepared', '{}')",
        {op, album});
  }
  std::vector<std::string> Labels(const std::vector<ui::MenuItem>& items) {
    std::vector<std::string> out;
    // Separators carry no label, so they become "---" and their place in the order is compared
    // too.
    for (const auto& item : items) out.push_back(item.separator ? "---" : item.label);
    return out;
  }

  AlbumBrowserWorld w_;
  fs::path family_root_, beach_root_;
  int64_t family_ = 0, beach_ = 0;
};

// ---- Selection and the centre ---------------------------------------------------

TEST_F(AlbumBrowserTest, RestoreSelectionPicksGridHintOrWelcome) {
  // The order matters: the welcome case needs a database without albums, so it is checked before
  // the first import. The later cases edit the stored key by hand to reach states the page would
  // not write itself.
  page().RestoreSelection();
  EXPECT_EQ(page().Shown(), Centre::Welcome) << "no album at all";
  w_.h().Frames(2);

  AddFamily();
  EXPECT_EQ(page().Shown(), Centre::Grid) << "a new album opens in the grid";
  ASSERT_EQ(w_.rows().Text("SELECT value FROM app_state WHERE key = 'selected_album_id'"), std::to_string(family_));

  page().ShowPlaceholder();
  page().RestoreSelection();
  EXPECT_EQ(page().Shown(), Centre::Grid);
  EXPECT_EQ(page().Grid()->AlbumID(), family_);
  EXPECT_TRUE(page().Grid()->Folder().empty()) << "restored at the album root";

  // A stored album that is gone: the hint, and the key no longer names it.
  w_.rows().Exec("UPDATE app_state SET value = '999' WHERE key = 'selected_album_id'");
  page().RestoreSelection();
  EXPECT_EQ(page().Shown(), Centre::Hint);
  EXPECT_EQ(page().Grid()->AlbumID(), 0);
  // Accepts a deleted row as well as an emptied value; what counts is that the id 999 is no longer
  // stored. A vanished album is an ordinary case here, so nothing about it may appear in the log.
  EXPECT_EQ(w_.rows().Int("SELECT count(*) FROM app_state WHERE key = 'selected_album_id' AND value <> ''"), 0);
  EXPECT_FALSE(w_.log().Find("selected album").has_value());

  // Albums but none stored: the hint.
  w_.rows().Exec("DELETE FROM app_state WHERE key = 'selected_album_id'");
  page().RestoreSelection();
  EXPECT_EQ(page().Shown(), Centre::Hint);
  w_.h().Frames(2);
}

// Nothing moves on the welcome screen or in an open album: once drawn, the
// page asks the window for no further frame.
TEST_F(AlbumBrowserTest, AnIdlePageAsksForNoMoreFrames) {
  // Frames drawn after the first ones, which settle the layout.
  auto asks_after_settling = [&] {
    // Taking the request also clears it. The requests raised while the layout settles are
    // therefore thrown away, and the answer covers the three frames drawn afterwards.
    w_.h().Frames(3);
    (void)ui::TakeAnimationRequest();
    w_.h().Frames(3);
    return ui::TakeAnimationRequest();
  };
  page().RestoreSelection();
  ASSERT_EQ(page().Shown(), Centre::Welcome);
  EXPECT_FALSE(asks_after_settling()) << "the welcome screen";
  AddFamily();
  Show(family_, "");
  w_.Settle();
  EXPECT_FALSE(asks_after_settling()) << "the open album";
}

// One Escape undoes one layer: first the viewer, with the photo still marked, then a running drag,
// then the mark itself. The test walks through these in that order, so a step that undid two
// layers at once would fail the check after it.
TEST_F(AlbumBrowserTest, ATapOpensTheViewerAndEscapeGoesBackWithThePhotoMarked) {
  AddFamily();
  Show(family_, "2019");
  const int64_t b = PhotoID("2019/b.jpg");
  const int64_t a = PhotoID("2019/june/a.jpg");
  // Calls the grid's callback as a tile tap would, which saves finding the tile on screen; the
  // gesture itself has its own test below.
  page().Grid()->OnOpen(b);
  EXPECT_EQ(page().SelectedPhoto(), b);
  EXPECT_EQ(page().Shown(), Centre::Viewer);
  EXPECT_EQ(page().Viewer()->PhotoID(), b);
  EXPECT_EQ(page().Viewer()->Where().Folder.str(), "2019") << "the viewer steps through the grid's folder";
  w_.Settle();
  EXPECT_TRUE(page().Viewer()->Found());

  // Stepping walks the folder; at its end nothing changes.
  page().Step(-1);
  EXPECT_EQ(page().SelectedPhoto(), a) << "june/ comes before the folder's own photos";
  // The second step back finds no earlier photo. The sequence does not wrap around: it would
  // otherwise land on b.jpg.
  page().Step(-1);
  EXPECT_EQ(page().SelectedPhoto(), a);
  page().Step(1);
  EXPECT_EQ(page().SelectedPhoto(), b);

  // Escape returns to the grid with the photo marked.
  page().Escape();
  EXPECT_EQ(page().Shown(), Centre::Grid);
  EXPECT_EQ(page().SelectedPhoto(), b);
  EXPECT_EQ(page().Grid()->Selected(), b);
  EXPECT_FALSE(page().Viewer()->Found()) << "the viewer let go of the photo";

  // A drag first, then the mark.
  ASSERT_TRUE(page().BeginDrag(Folder(family_, "2020"), RowPoint("2020")));
  page().Escape();
  EXPECT_FALSE(page().Drag().Active);
  EXPECT_EQ(page().Grid()->Selected(), b) << "the first Escape only ends the drag";
  page().Escape();
  EXPECT_EQ(page().SelectedPhoto(), 0);
  EXPECT_EQ(page().Grid()->Selected(), 0);

  page().Step(1);  // no viewer: nothing happens
  EXPECT_EQ(page().SelectedPhoto(), 0);
}

TEST_F(AlbumBrowserTest, ShowGridClearsTheSelectedPhoto) {
  AddFamily();
  Show(family_, "2019");
  // The photo is open in the viewer when another folder is shown, so the selection has to go
  // although nobody pressed Escape. No wait follows, since the page must clear it within the call.
  page().Grid()->OnOpen(PhotoID("2019/b.jpg"));
  page().ShowGrid(family_, RelPath("2020"));
  EXPECT_EQ(page().SelectedPhoto(), 0);
}

// ---- Deletions ----------------------------------------------------------------------

TEST_F(AlbumBrowserTest, DeletingTheShownAlbumShowsThePlaceholder) {
  AddFamily();
  AddBeach();
  Show(family_, "2019");
  page().Grid()->OnOpen(PhotoID("2019/b.jpg"));
  // An album as a deletion target has an empty path and no photo id; the kind and the album id
  // alone name it.
  LibraryItem album{std::string(models::LibraryItemAlbum), family_, RelPath(), 0, 0};
  Delete(album);
  EXPECT_EQ(w_.rows().Int("SELECT count(*) FROM albums WHERE id = ?", {family_}), 0);
  EXPECT_EQ(page().Shown(), Centre::Hint) << "Beach is left";
  EXPECT_EQ(page().Grid()->AlbumID(), 0);
  EXPECT_EQ(page().Grid()->Selected(), 0);
  EXPECT_EQ(page().SelectedPhoto(), 0);
  EXPECT_GT(w_.mutated(), 0);

  // Repeats the deletion for the last album. The placeholder depends on what is left in the
  // library: the hint while an album remains, the welcome screen once there is none.
  Show(beach_, "");
  Delete(LibraryItem{std::string(models::LibraryItemAlbum), beach_, RelPath(), 0, 0});
  EXPECT_EQ(page().Shown(), Centre::Welcome) << "no album left";
}

// The grid climbs from the shown folder until it reaches one that still exists. With "2019/june"
// shown and "2019" deleted, both are gone and the album root "" is left; with "2019/june" itself
// deleted, "2019" is near enough. The last two cases delete a folder elsewhere and must leave the
// grid alone.
TEST_F(AlbumBrowserTest, DeletingAFolderMovesTheGridToTheNearestSurvivingAncestor) {
  struct Case {
    const char* shown;
    const char* deleted;
    const char* after;
  };
  const Case cases[] = {
      {"2019/june", "2019/june", "2019"},
      {"2019/june", "2019", ""},
      {"2019", "2019", ""},
      {"2019/june", "2020", "2019/june"},
      {"2019", "archive/old", "2019"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shown) + " - " + c.deleted);
    // Deleting cannot be undone between cases, so each one imports its own album.
    AlbumBrowserWorld world;
    const fs::path root = world.AlbumFolder("Family", {"top.jpg", "2019/b.jpg", "2019/june/a.jpg", "2020/c.jpg",
                                                       "archive/old/o.jpg"});
    const int64_t album = world.AddAlbum(root);
    world.page().ShowGrid(album, RelPath(c.shown));
    world.h().Frames(2);
    world.page().Deleter().Show(world.FolderItem(album, c.deleted));
    world.Settle();
    ASSERT_TRUE(world.page().Deleter().Confirm());
    world.page().Deleter().Confirm()->on_tapped();
    world.Settle();
    // Proves that the deletion took place; without it the two cases where the grid stays put would
    // pass even if nothing had been deleted.
    EXPECT_EQ(world.rows().Int("SELECT count(*) FROM album_subfolders WHERE rel_path = ?", {std::string(c.deleted)}), 0);
    EXPECT_EQ(world.page().Grid()->AlbumID(), album);
    EXPECT_EQ(world.page().Grid()->Folder().str(), c.after);
    EXPECT_EQ(world.page().Shown(), Centre::Grid);
  }
}

TEST_F(AlbumBrowserTest, DeletingPhotosThatIncludeTheSelectedOneUnmarksIt) {
  AddFamily();
  Show(family_, "2019");
  const int64_t b = PhotoID("2019/b.jpg");

  // Another photo goes: the viewer stays on its photo.
  page().Grid()->OnOpen(b);
  // Deleting a neighbour in the same folder must leave both the selection and the viewer
  // untouched, so the page has to compare the deleted photos with the selected one.
  Delete(Photo(family_, "2019/june/a.jpg"));
  EXPECT_EQ(w_.rows().Int("SELECT count(*) FROM photos WHERE rel_path = '2019/june/a.jpg'"), 0);
  EXPECT_EQ(page().SelectedPhoto(), b);
  EXPECT_EQ(page().Shown(), Centre::Viewer);

  // The shown photo goes: back to the grid, nothing marked.
  Delete(Photo(family_, "2019/b.jpg"));
  EXPECT_EQ(page().SelectedPhoto(), 0);
  EXPECT_EQ(page().Shown(), Centre::Grid);
  EXPECT_EQ(page().Grid()->Selected(), 0);

  // A folder holding the selected photo goes.
  Show(family_, "");
  const int64_t c = PhotoID("2020/c.jpg");
  page().Grid()->OnOpen(c);
  // The target names the folder, not the photo, so the selection must be dropped because
  // "2020/c.jpg" lies inside it. The grid shows the root and has no reason to move, which keeps
  // the two effects apart.
  Delete(Folder(family_, "2020"));
  EXPECT_EQ(page().SelectedPhoto(), 0);
  EXPECT_EQ(page().Grid()->Selected(), 0);
  EXPECT_EQ(page().Grid()->Folder().str(), "") << "the root was shown and survives";
}

// ---- Menus --------------------------------------------------------------------------

TEST_F(AlbumBrowserTest, AlbumMenuEntriesInOrderWithIcons) {
  AddFamily();
  // The row is filled by hand instead of taken from the navigator, so that the missing count and
  // the missing date can be set without touching files.
  widgets::album_navigator::AlbumRowData row;
  Result<models::AlbumInfo> album = w_.deps().Albums->Album(Context(), family_, "");
  ASSERT_TRUE(album.ok());
  row.Album = album.value();
  row.PhotoCount = 6;

  const std::vector<ui::MenuItem> plain = page().AlbumActions(row);
  EXPECT_EQ(Labels(plain), (std::vector<std::string>{"Change folder…", "Rename", "Scan again", "---", "Delete"}));

  // A count above zero brings in the extra entry and puts the number in its label. It stands after
  // the separator, ahead of "Delete", and the other entries keep their places.
  row.MissingCount = 2;
  const std::vector<ui::MenuItem> missing = page().AlbumActions(row);
  EXPECT_EQ(Labels(missing),
            (std::vector<std::string>{"Change folder…", "Rename", "Scan again", "---", "Delete missing (2)", "Delete"}));
  // Runs parallel to the labels just checked; nullptr stands for the separator at index 3. An
  // entry added to the menu needs its icon at the same index here, as the loop runs over the
  // menu's length.
  const char* icons[] = {"folderOpen", "documentCreate", "viewRefresh", nullptr, "broken-image", "delete"};
  for (size_t i = 0; i < missing.size(); ++i) {
    SCOPED_TRACE(missing[i].label);
    if (icons[i] == nullptr) {
      EXPECT_TRUE(missing[i].separator);
      continue;
    }
    EXPECT_NE(missing[i].icon, nullptr);
    EXPECT_EQ(missing[i].icon, ui::CurrentTheme().Icon(icons[i]).source);
    EXPECT_TRUE(missing[i].action);
  }

  // The value of the date does not matter, as having one is what makes the row missing. The first
  // entry then changes its label and keeps its place.
  row.Album.MissingSince = Time(std::chrono::seconds(1700000000));
  ASSERT_TRUE(row.IsMissing());
  EXPECT_EQ(page().AlbumActions(row).front().label, "Point to the new location…");

  // "Delete" opens the delete dialog for the album.
  missing.back().action();
  w_.Settle();
  EXPECT_TRUE(page().Deleter().Dialog().Visible());
  EXPECT_EQ(page().Deleter().Snapshot().Target.Kind, models::LibraryItemAlbum);
  EXPECT_EQ(page().Deleter().Snapshot().Target.AlbumID, family_);
}

TEST_F(AlbumBrowserTest, FolderAndPhotoMenusDeleteTheirItem) {
  AddFamily();
  // Both menus are built before a dialog opens, and their actions run later: an action has to
  // carry its own album and path instead of reading what is selected when it is tapped.
  const std::vector<ui::MenuItem> folder = page().FolderActions(family_, RelPath("2019"));
  ASSERT_EQ(Labels(folder), (std::vector<std::string>{"Delete"}));
  EXPECT_EQ(page().PhotoActions(987654).size(), 0u) << "an unknown photo has no menu";

  const int64_t b = PhotoID("2019/b.jpg");
  const std::vector<ui::MenuItem> photo = page().PhotoActions(b);
  ASSERT_EQ(Labels(photo), (std::vector<std::string>{"Delete"}));
  photo.front().action();
  w_.Settle();
  ASSERT_TRUE(page().Deleter().Dialog().Visible());
  const LibraryItem& target = page().Deleter().Snapshot().Target;
  EXPECT_EQ(target.Kind, models::LibraryItemPhoto);
  EXPECT_EQ(target.AlbumID, family_);
  EXPECT_EQ(target.RelPath.str(), "2019/b.jpg");
  EXPECT_EQ(target.PhotoID, b);
  // Closed before the folder's entry is tapped, so that the snapshot checked next belongs to the
  // second dialog.
  page().Deleter().Close();

  folder.front().action();
  w_.Settle();
  ASSERT_TRUE(page().Deleter().Dialog().Visible());
  EXPECT_EQ(page().Deleter().Snapshot().Target.Kind, models::LibraryItemFolder);
  EXPECT_EQ(page().Deleter().Snapshot().Target.RelPath.str(), "2019");
}

// ---- Drag-and-drop ------------------------------------------------------------------

// "Inside" ends at a "/": a folder may go into a sibling whose name starts
// with its own, and the other way round.
TEST_F(AlbumBrowserTest, AFolderMayGoIntoASiblingThatSharesItsNamesStart) {
  const fs::path root = w_.AlbumFolder("Trips", {"2019/x.jpg", "2019 trip/y.jpg"});
  const int64_t album = w_.AddAlbum(root);
  ASSERT_GT(album, 0);
  Show(album, "");
  struct Case {
    const char* source;
    bool folder;
    const char* over;
  };
  // A bare comparison of beginnings would find "2019" at the start of "2019 trip" and refuse the
  // first case as a move into itself. With the slash, "2019/" is not a prefix of "2019 trip", and
  // the drop is accepted. The photo case does the same for the check on the item's present folder.
  const Case cases[] = {
      {"2019", true, "2019 trip"}, {"2019 trip", true, "2019"}, {"2019/x.jpg", false, "2019 trip"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " over " + c.over);
    const LibraryItem source = c.folder ? Folder(album, c.source) : Photo(album, c.source);
    ASSERT_TRUE(page().BeginDrag(source, RowPoint(c.over)));
    EXPECT_TRUE(page().Drag().Accepted);
    EXPECT_EQ(page().Drag().Status, ui::Tr("move_item_target", {{"Path", c.over}}));
    // Needed before the next case, because BeginDrag refuses while a drag is running.
    page().CancelDrag();
  }

  // And the move itself keeps the two apart on disk and in the library.
  ASSERT_TRUE(page().BeginDrag(Folder(album, "2019"), RowPoint("2019 trip")));
  page().Drop();
  w_.Settle();
  // The moved folder keeps its own name below the target, so x.jpg ends up in "2019 trip/2019" and
  // y.jpg stays where it was.
  EXPECT_TRUE(fs::exists(root / "2019 trip/2019/x.jpg"));
  EXPECT_TRUE(fs::exists(root / "2019 trip/y.jpg"));
  EXPECT_EQ(w_.rows().Int("SELECT count(*) FROM photos WHERE album_id = ? AND rel_path = '2019 trip/2019/x.jpg'",
                          {album}),
            1);
}

TEST_F(AlbumBrowserTest, DragStatusOfEachCandidate) {
  AddFamily();
  AddBeach();
  // "2020/top.jpg" makes "top.jpg" a conflict in 2020; "archive" is excluded.
  w_.rows().Exec("INSERT INTO library_exclusions (album_id, rel_path, subtree) VALUES (?, 'archive', 1)", {family_});
  Show(family_, "");
  // Opens the branch so that "2019/june" gets a row; the case of a folder held over its own
  // descendant needs a place to point at.
  page().Navigator()->Expand(family_, RelPath("2019"));
  w_.h().Frames(2);
  ASSERT_NE(Row("2019/june"), nullptr);

  const std::string blocked = ui::Tr("move_item_album_blocked");
  // Source and place are functions because ids come from the database and rectangles from the last
  // frame. They are called when their case runs, not while the table is built.
  struct Case {
    const char* name;
    std::function<LibraryItem()> source;
    std::function<ImVec2()> at;
    std::string status;
    std::string target;  // accepted target path; "-" for none
  };
  // The refusals differ by what lies under the pointer: the item itself or something inside it,
  // the folder it is already in, no folder of its own album, a folder with an entry of the same
  // name, and an excluded folder. "top.jpg" over "2020" is a conflict because "2020/top.jpg"
  // exists. Rows and grid sections must give the same verdict, so the photo cases try both.
  const Case cases[] = {
      {"folder over itself", [&] { return Folder(family_, "2019"); }, [&] { return RowPoint("2019"); },
       ui::Tr("move_item_self"), "-"},
      {"folder over its descendant", [&] { return Folder(family_, "2019"); }, [&] { return RowPoint("2019/june"); },
       ui::Tr("move_item_self"), "-"},
      {"folder into its own folder", [&] { return Folder(family_, "2019/june"); }, [&] { return RowPoint("2019"); },
       ui::Tr("move_item_same"), "-"},
      {"photo over its folder row", [&] { return Photo(family_, "2019/b.jpg"); }, [&] { return RowPoint("2019"); },
       ui::Tr("move_item_same"), "-"},
      {"photo over its grid section", [&] { return Photo(family_, "2019/b.jpg"); },
       [&] { return SectionPoint("2019").value_or(ImVec2(-1, -1)); }, ui::Tr("move_item_same"), "-"},
      {"photo over another grid section", [&] { return Photo(family_, "2019/b.jpg"); },
       [&] { return SectionPoint("2020").value_or(ImVec2(-1, -1)); }, ui::Tr("move_item_target", {{"Path", "2020"}}),
       "2020"},
      {"over the album row", [&] { return Folder(family_, "2020"); },
       [&] { return Centre(AlbumRow(family_)->Rect); }, blocked, "-"},
      {"over another album's row", [&] { return Folder(family_, "2020"); },
       [&] { return Centre(AlbumRow(beach_)->Rect); }, blocked, "-"},
      {"over empty navigator space", [&] { return Folder(family_, "2020"); },
       [&] { return ImVec2(100, w_.display().y - 10); }, blocked, "-"},
      {"occupied name", [&] { return Photo(family_, "top.jpg"); }, [&] { return RowPoint("2020"); },
       ui::Tr("move_item_conflict"), "-"},
      {"excluded folder", [&] { return Folder(family_, "2020"); }, [&] { return RowPoint("archive"); },
       ui::Tr("move_item_unsafe"), "-"},
      {"accepted folder row", [&] { return Folder(family_, "2019/june"); }, [&] { return RowPoint("2020"); },
       ui::Tr("move_item_target", {{"Path", "2020"}}), "2020"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImVec2 at = c.at();
    ASSERT_GE(at.x, 0) << "no place to point at";
    // The drag begins with the pointer already over the candidate, so the verdict is there without
    // a further move.
    ASSERT_TRUE(page().BeginDrag(c.source(), at));
    const AlbumBrowser::DragView& d = page().Drag();
    EXPECT_TRUE(d.Active);
    EXPECT_EQ(d.Status, c.status);
    EXPECT_EQ(d.Accepted, c.target != "-");
    // A refused candidate leaves the target's folder id at 0, the sign for Drop that there is
    // nowhere to go.
    EXPECT_EQ(d.Target.FolderID != 0, c.target != "-");
    if (c.target != "-") {
      EXPECT_EQ(d.Target.RelPath.str(), c.target);
      // The highlight has to enclose the pointer, whether it frames a row or a grid section.
      EXPECT_LE(d.Highlight.min.x, at.x);
      EXPECT_GE(d.Highlight.max.x, at.x);
      EXPECT_LE(d.Highlight.min.y, at.y);
      EXPECT_GE(d.Highlight.max.y, at.y);
    }
    // The card shows the last part of the path alone: "june" for "2019/june".
    const std::string name = c.source().RelPath.Name();
    EXPECT_EQ(d.Title, ui::Tr(c.source().Kind == models::LibraryItemPhoto ? "move_item_photo" : "move_item_folder",
                              {{"Name", name}}));
    w_.h().Frame();  // the card and highlight draw
    page().CancelDrag();
    EXPECT_FALSE(page().Drag().Active);
  }
  // Over a folder of another album, dragging a photo of the grid's album.
  page().Navigator()->OpenAlbum(beach_);
  w_.h().Frames(2);
  // "sand" is a proper folder row, unlike the album rows above, yet it lies in Beach, so it gets
  // the same blocked status.
  ASSERT_TRUE(page().BeginDrag(Photo(family_, "2019/b.jpg"), RowPoint("sand")));
  EXPECT_EQ(page().Drag().Status, blocked);
  page().CancelDrag();
}

// Goes through the reasons one at a time and clears each before the next, so that a refusal can be
// put down to the one being tested. The accepted drag in the middle shows that nothing was left
// behind.
TEST_F(AlbumBrowserTest, BeginDragIsRefusedWhileSomethingElseHoldsThePage) {
  AddFamily();
  AddBeach();
  Show(family_, "");
  const LibraryItem source = Folder(family_, "2020");
  const ImVec2 at = RowPoint("2019");

  // A dialog on the window.
  ui::Modal other("Other", &w_.h().Canvas());
  other.SetContent([] {}, {});
  other.Show();
  EXPECT_FALSE(page().BeginDrag(source, at));
  other.Hide();
  w_.h().Frames(1);

  // The move dialog shown on an interrupted move of another album.
  AddPendingMove(beach_, "op-beach");
  page().ShowGrid(beach_, RelPath());
  ASSERT_TRUE(page().Banner());
  // Opens the move dialog for Beach and then returns to Family. The drag is refused there too,
  // because the dialog holds the whole page and not just the album it is about.
  page().Mover()->Review(*page().Banner());
  ASSERT_TRUE(page().Mover()->Busy());
  Show(family_, "");
  EXPECT_FALSE(page().BeginDrag(source, RowPoint("2019")));
  page().Mover()->Close();
  ASSERT_FALSE(page().Mover()->Busy());
  w_.h().Frames(1);

  // Beach has a pending move, Family none: only Beach refuses.
  EXPECT_TRUE(page().BeginDrag(source, RowPoint("2019")));
  page().CancelDrag();
  page().Navigator()->OpenAlbum(beach_);
  w_.h().Frames(2);
  // With the dialog closed, the pending move itself still blocks Beach. The log check after it
  // makes sure that this is a decision and not a failed read of the source.
  EXPECT_FALSE(page().BeginDrag(Folder(beach_, "sand"), RowPoint("sand")));
  EXPECT_FALSE(w_.log().Find("read move source").has_value());

  // A drag already running.
  page().Navigator()->OpenAlbum(family_);
  w_.h().Frames(2);
  ASSERT_TRUE(page().BeginDrag(source, RowPoint("2019")));
  // The second call asks for another source and another place. It must change neither, so the
  // target is still the first drag's "2019".
  EXPECT_FALSE(page().BeginDrag(Folder(family_, "2019"), RowPoint("2020")));
  EXPECT_EQ(page().Drag().Target.RelPath.str(), "2019") << "the first drag goes on";
}

TEST_F(AlbumBrowserTest, DragEndsWhenThePointerLeavesOrAnOverlayAppears) {
  AddFamily();
  Show(family_, "");
  const LibraryItem source = Folder(family_, "2020");
  const ImVec2 canvas = w_.display();
  // The canvas is half open: 0 up to but not including the width. On a 1200 px canvas, 1199 is
  // inside and 1200 ends the drag; the same holds for the height. The four points leave by one
  // edge each.
  const ImVec2 outside[] = {{-1, 100}, {100, -1}, {canvas.x, 100}, {100, canvas.y}};
  for (const ImVec2& p : outside) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    // Starts afresh in the loop, since leaving the canvas has ended the previous drag for good;
    // coming back in would not revive it.
    ASSERT_TRUE(page().BeginDrag(source, RowPoint("2019")));
    page().DragTo(ImVec2(canvas.x - 1, canvas.y - 1));
    EXPECT_TRUE(page().Drag().Active) << "the last pixel is still inside";
    page().DragTo(p);
    EXPECT_FALSE(page().Drag().Active);
  }

  ASSERT_TRUE(page().BeginDrag(source, RowPoint("2019")));
  const Clock::time_point t0 = Clock::now();
  ui::Modal popup("Popup", &w_.h().Canvas());
  popup.SetContent([] {}, {});
  popup.Show();
  // The pulse gets its time as an argument, so no test has to sleep. 150 ms is past the 100 ms
  // between two pulses, which makes this one act and notice the popup.
  page().PulseDrag(t0 + std::chrono::milliseconds(150));
  EXPECT_FALSE(page().Drag().Active) << "cancelled at the next pulse";
  popup.Hide();
}

TEST_F(AlbumBrowserTest, RestingOnAnAcceptedCollapsedFolderOpensIt) {
  AddFamily();
  Show(family_, "");
  ASSERT_FALSE(Expanded(family_, "archive"));
  ASSERT_FALSE(Expanded(family_, "2019"));

  // Refused: a folder over itself stays closed however long it rests.
  Clock::time_point t0 = Clock::now();
  // Even 1600 ms, more than twice the resting time, must not open a folder that refuses the item.
  ASSERT_TRUE(page().BeginDrag(Folder(family_, "2019"), RowPoint("2019")));
  page().PulseDrag(t0 + std::chrono::milliseconds(800));
  page().PulseDrag(t0 + std::chrono::milliseconds(1600));
  EXPECT_FALSE(Expanded(family_, "2019"));
  page().CancelDrag();

  // Accepted: not before 700 ms, then open. The rest starts within the
  // BeginDrag call, between `before` and `after`.
  const Clock::time_point before = Clock::now();
  ASSERT_TRUE(page().BeginDrag(Folder(family_, "2019"), RowPoint("archive")));
  const Clock::time_point after = Clock::now();
  ASSERT_TRUE(page().Drag().Accepted);
  // The start of the rest is known to lie between `before` and `after`. 690 ms counted from
  // `before` is therefore at most 690 ms of rest, short of the 700 needed, while 800 ms counted
  // from `after` is at least 800. However slow the machine is, both checks hold.
  page().PulseDrag(before + std::chrono::milliseconds(400));
  EXPECT_FALSE(Expanded(family_, "archive"));
  page().PulseDrag(before + std::chrono::milliseconds(690));
  EXPECT_FALSE(Expanded(family_, "archive"));
  page().PulseDrag(after + std::chrono::milliseconds(800));
  EXPECT_TRUE(Expanded(family_, "archive"));
  page().CancelDrag();

  // A photo resting over an accepted grid section opens nothing.
  page().Navigator()->Select(family_, RelPath());
  t0 = Clock::now();
  const std::optional<ImVec2> section = SectionPoint("2020");
  ASSERT_TRUE(section);
  // Sections of the grid are accepted targets too but have nothing to unfold. 900 ms would open a
  // navigator row, so "2020" staying closed shows that the rest counts for rows alone.
  ASSERT_TRUE(page().BeginDrag(Photo(family_, "2019/b.jpg"), *section));
  ASSERT_TRUE(page().Drag().Accepted);
  page().PulseDrag(t0 + std::chrono::milliseconds(900));
  EXPECT_FALSE(Expanded(family_, "2020"));
  page().CancelDrag();
}

TEST_F(AlbumBrowserTest, FeedbackCardStaysInsideTheCanvas) {
  AddFamily();
  Show(family_, "");
  ASSERT_TRUE(page().BeginDrag(Folder(family_, "2020"), RowPoint("2019")));
  const ImVec2 canvas = w_.display();
  // Where the card must stand for the pointer, given its size of that move.
  struct Case {
    ImVec2 pointer;
    bool right, bottom;  // against that edge
  };
  // The card hangs 18 px right of and 20 px below the pointer, so 300, 200 puts it at 318, 220.
  // Where that would cross an edge it is pushed back until it touches it, in each direction on its
  // own, which is why the second and third cases are held on one side and the fourth on both.
  const Case cases[] = {
      {{300, 200}, false, false},
      {{canvas.x - 5, 200}, true, false},
      {{300, canvas.y - 5}, false, true},
      {{canvas.x - 1, canvas.y - 1}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pointer.x) + "," + std::to_string(c.pointer.y));
    page().DragTo(c.pointer);
    ASSERT_TRUE(page().Drag().Active);
    // Read again after each move, because the status text changes with the candidate and the
    // card's size may change with it.
    const ImVec2 size = page().Drag().CardSize;
    ASSERT_GT(size.x, 100);
    ASSERT_GT(size.y, 30);
    EXPECT_FLOAT_EQ(page().Drag().Card.x, c.right ? canvas.x - size.x : c.pointer.x + 18);
    EXPECT_FLOAT_EQ(page().Drag().Card.y, c.bottom ? canvas.y - size.y : c.pointer.y + 20);
  }
}

TEST_F(AlbumBrowserTest, PhotoTileGesturesTapAndDrag) {
  AddFamily();
  Show(family_, "2019");
  auto& h = w_.h();
  const int64_t b = PhotoID("2019/b.jpg");
  ASSERT_TRUE(page().Grid()->Draggable(b));
  // The "2019" section holds b.jpg alone: find its tile by pressing through
  // the section with under 6 px of travel, a tap that opens (marks) it.
  const std::optional<ImVec2> inside = SectionPoint("2019");
  ASSERT_TRUE(inside);
  std::optional<ImVec2> found;
  for (const ImVec2& p : PointsAcrossSection(*inside)) {
    h.MoveTo(p);
    h.Press(p);
    // 3 px across and 2 down is about 3.6 px of travel, below the 6 px that turn a press into a
    // drag. The release therefore counts as a tap if there is a tile under it, and does nothing if
    // the point fell into a gap.
    h.MoveTo(ImVec2(p.x + 3, p.y + 2));
    EXPECT_FALSE(page().Drag().Active) << "no drag under 6 px";
    h.Release(ImVec2(p.x + 3, p.y + 2));
    h.Frames(1);
    if (page().SelectedPhoto() == b) {
      found = p;
      break;
    }
  }
  ASSERT_TRUE(found) << "no tap on the section opened its photo";
  EXPECT_EQ(page().Shown(), Centre::Viewer);
  // The tap opened the viewer in place of the grid. Going back brings the tile to the screen
  // again, at the point where the next press needs it.
  page().Escape();
  h.Frames(1);
  EXPECT_EQ(page().Grid()->Selected(), b);
  const ImVec2 p = *found;

  // A drag onto the "2020" row moves the file.
  const ImVec2 to = RowPoint("2020");
  h.MoveTo(p);
  h.Press(p);
  // Moves in six equal steps, as a real pointer would, and ends exactly on the target at i = 6.
  // The first step already passes the 6 px threshold.
  for (int i = 1; i <= 6; ++i) h.MoveTo(ImVec2(p.x + (to.x - p.x) * i / 6, p.y + (to.y - p.y) * i / 6));
  ASSERT_TRUE(page().Drag().Active);
  EXPECT_EQ(page().Drag().Title, ui::Tr("move_item_photo", {{"Name", "b.jpg"}}));
  EXPECT_EQ(page().Drag().Target.RelPath.str(), "2020");
  h.Release(to);
  w_.Settle();
  EXPECT_TRUE(fs::exists(family_root_ / "2020" / "b.jpg"));
  // The same id under the new path: the photo's record was moved, not deleted and made anew, so
  // what is tied to the id stays with it. The grid stays in "2019", as moving a photo does not
  // take the view along.
  EXPECT_EQ(PhotoID("2020/b.jpg"), b);
  EXPECT_EQ(page().Grid()->Folder().str(), "2019");
}

// A scan that ends reloads the grid: the tile that began a drag is rebuilt
// away while the button is still down. The drag goes on, and the release
// still drops.
TEST_F(AlbumBrowserTest, ADragWhoseTileIsRebuiltAwayStillDrops) {
  AddFamily();
  Show(family_, "2019");
  auto& h = w_.h();
  const int64_t b = PhotoID("2019/b.jpg");
  const std::optional<ImVec2> inside = SectionPoint("2019");
  ASSERT_TRUE(inside);
  const ImVec2 to = RowPoint("2020");
  // The tile: the first point of the section where a press and a move
  // begin a drag.
  std::optional<ImVec2> start;
  for (const ImVec2& p : PointsAcrossSection(*inside)) {
    h.MoveTo(p);
    h.Press(p);
    // Goes half of the way, steps 1 to 3 of 6, far enough to start a drag. The rest is kept for
    // after the reload, so that the tile vanishes in the middle of the gesture.
    for (int i = 1; i <= 3; ++i) h.MoveTo(ImVec2(p.x + (to.x - p.x) * i / 6, p.y + (to.y - p.y) * i / 6));
    if (page().Drag().Active) {
      start = p;
      break;
    }
    // No drag began, so this point was no tile. Letting go and drawing a frame ends the press, and
    // the next point starts with the button up.
    h.Release(p);
    h.Frames(1);
  }
  ASSERT_TRUE(start) << "no drag began on the tile";
  const ImVec2 p = *start;
  page().Grid()->Reload();
  w_.Settle();
  h.Frames(2);
  // Steps 4 to 6 come after the pressed tile is gone. The target can reach "2020" only if the page
  // itself goes on following the pointer.
  for (int i = 4; i <= 6; ++i) h.MoveTo(ImVec2(p.x + (to.x - p.x) * i / 6, p.y + (to.y - p.y) * i / 6));
  EXPECT_TRUE(page().Drag().Active);
  EXPECT_EQ(page().Drag().Target.RelPath.str(), "2020") << "the card no longer follows the pointer";
  h.Release(to);
  // With no tile left to receive the release, the page gets a frame in which to see that the
  // button is up and to drop.
  h.Frames(1);
  w_.Settle();
  EXPECT_FALSE(page().Drag().Active);
  EXPECT_TRUE(fs::exists(family_root_ / "2020" / "b.jpg"));
  EXPECT_EQ(PhotoID("2020/b.jpg"), b);
}

// ---- Drops: the real move ------------------------------------------------------------------

TEST_F(AlbumBrowserTest, DroppingAFolderMovesItAndTheGridFollows) {
  struct Case {
    const char* name;
    const char* shown_album;  // "family" or "beach"
    const char* shown;
    const char* moved;
    const char* onto;
    const char* grid_after;
  };
  // If the grid shows the moved folder or something inside it, the new path keeps the part below:
  // "2019/june" becomes "archive/2019/june". If it shows anything else, even another album, it
  // goes to the moved folder, "archive/2019". The last two cases pin down that second rule.
  const Case cases[] = {
      {"inside the moved folder", "family", "2019/june", "2019", "archive", "archive/2019/june"},
      {"the moved folder itself", "family", "2019", "2019", "archive", "archive/2019"},
      {"another folder shown", "family", "2020", "2019", "archive", "archive/2019"},
      {"another album shown", "beach", "", "2019", "archive", "archive/2019"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlbumBrowserWorld world;
    const fs::path family_root =
        world.AlbumFolder("Family", {"top.jpg", "2019/b.jpg", "2019/june/a.jpg", "2020/c.jpg", "archive/o.jpg"});
    const int64_t family = world.AddAlbum(family_root);
    const int64_t beach = world.AddAlbum(world.AlbumFolder("Beach", {"sand/s.jpg"}));
    const int64_t shown_album = std::string(c.shown_album) == "family" ? family : beach;
    const int64_t a = world.rows().Int("SELECT id FROM photos WHERE rel_path = '2019/june/a.jpg'");
    world.page().ShowGrid(shown_album, RelPath(c.shown));
    // Opens Family in the navigator without relying on the grid, since the case with Beach on show
    // would otherwise have no Family rows to drag.
    world.page().Navigator()->OpenAlbum(family);
    world.h().Frames(3);

    const std::optional<ImVec2> from = world.RowPoint(c.moved), to = world.RowPoint(c.onto);
    ASSERT_TRUE(from && to);
    ASSERT_TRUE(world.page().BeginDrag(world.FolderItem(family, c.moved), *from));
    world.page().DragTo(*to);
    ASSERT_TRUE(world.page().Drag().Accepted) << world.page().Drag().Status;
    world.page().Drop();
    EXPECT_FALSE(world.page().Drag().Active);
    // Checked ahead of the wait: the rest of the program must hear of the change when the drop
    // starts it, not after the files have moved.
    EXPECT_EQ(world.changing(), 1);
    world.Settle();

    // Builds the destination from the target and the moved folder's last name: "archive" and
    // "2019" give "archive/2019".
    const std::string final_path = std::string(c.onto) + "/" + RelPath(c.moved).Name();
    EXPECT_TRUE(fs::exists(family_root / final_path / "june" / "a.jpg"));
    EXPECT_FALSE(fs::exists(family_root / c.moved));
    EXPECT_EQ(world.rows().Int("SELECT id FROM photos WHERE rel_path = ?", {final_path + "/june/a.jpg"}), a)
        << "the photo kept its identity";
    EXPECT_EQ(world.rows().Int("SELECT count(*) FROM album_subfolders WHERE rel_path = ?", {final_path}), 1);
    // A finished move leaves no journal row; a row left over would come back as an interrupted
    // move with a banner.
    EXPECT_EQ(world.rows().Int("SELECT count(*) FROM library_moves"), 0);
    EXPECT_EQ(world.page().Grid()->AlbumID(), family);
    EXPECT_EQ(world.page().Grid()->Folder().str(), c.grid_after);
    ASSERT_TRUE(world.page().Navigator()->Selected());
    EXPECT_EQ(world.page().Navigator()->Selected()->Folder.str(), c.grid_after);
    EXPECT_EQ(world.notes(), (std::vector<std::string>{ui::Tr("move_item_success", {{"Path", final_path}})}));
    EXPECT_TRUE(world.page().Navigator()->Expanded(family).count(RelPath(c.onto)))
        << "the new location's ancestors open";
    EXPECT_FALSE(world.log().Find("refresh availability after move").has_value());
    EXPECT_GT(world.mutated(), 0) << "the availability refresh reloads the albums";
  }
}

TEST_F(AlbumBrowserTest, DroppingAPhotoMovesItAndLeavesTheGridWhereItWas) {
  AddFamily();
  Show(family_, "2019");
  const int64_t b = PhotoID("2019/b.jpg");
  // The drag starts over the photo's own folder, where it is refused, and becomes acceptable once
  // it moves on. The verdict has to be made anew with each move.
  ASSERT_TRUE(page().BeginDrag(Photo(family_, "2019/b.jpg"), RowPoint("2019")));
  page().DragTo(RowPoint("archive"));
  ASSERT_TRUE(page().Drag().Accepted);
  page().Drop();
  w_.Settle();
  EXPECT_TRUE(fs::exists(family_root_ / "archive" / "b.jpg"));
  EXPECT_FALSE(fs::exists(family_root_ / "2019" / "b.jpg"));
  EXPECT_EQ(PhotoID("archive/b.jpg"), b);
  EXPECT_EQ(page().Grid()->Folder().str(), "2019");
  EXPECT_EQ(w_.notes(), (std::vector<std::string>{ui::Tr("move_item_success", {{"Path", "archive/b.jpg"}})}));
}

TEST_F(AlbumBrowserTest, ADropWithoutAnAcceptedTargetOnlyEndsTheDrag) {
  AddFamily();
  Show(family_, "");
  // Held over itself, the folder has no accepted target. The drop must then announce no change and
  // leave the move dialog idle, not start a move that fails later.
  ASSERT_TRUE(page().BeginDrag(Folder(family_, "2019"), RowPoint("2019")));
  page().Drop();
  EXPECT_FALSE(page().Drag().Active);
  EXPECT_EQ(w_.changing(), 0);
  EXPECT_FALSE(page().Mover()->Busy());
  w_.Settle();
  EXPECT_TRUE(fs::exists(family_root_ / "2019" / "june" / "a.jpg"));
}

TEST_F(AlbumBrowserTest, AFailedMoveLeavesTheGridAndNotifiesNothing) {
  AddFamily();
  Show(family_, "2019/june");
  // A folder of that name appeared at the destination since the last scan.
  fs::create_directories(family_root_ / "archive" / "2019");
  ASSERT_TRUE(page().BeginDrag(Folder(family_, "2019"), RowPoint("2019")));
  page().DragTo(RowPoint("archive"));
  // While dragging, names are judged by the database, which has not been told of the new folder.
  // The clash on disk comes to light when the move runs, and it must stop there before any file
  // has changed place.
  ASSERT_TRUE(page().Drag().Accepted) << "the database does not know the folder";
  page().Drop();
  w_.Settle();
  EXPECT_TRUE(fs::exists(family_root_ / "2019" / "june" / "a.jpg")) << "nothing moved";
  EXPECT_EQ(w_.rows().Int("SELECT count(*) FROM album_subfolders WHERE rel_path LIKE 'archive/2019%'"), 0);
  // A move that was refused cleanly is not an interrupted one: no journal row stays behind, and so
  // no banner appears either.
  EXPECT_EQ(w_.rows().Int("SELECT count(*) FROM library_moves"), 0);
  EXPECT_TRUE(w_.notes().empty());
  EXPECT_EQ(page().Grid()->Folder().str(), "2019/june");
  EXPECT_TRUE(page().Mover()->Dialog().Visible()) << "the dialog tells what went wrong";
  EXPECT_FALSE(page().Banner());
}

// ---- The banner of interrupted moves -----------------------------------------------------

TEST_F(AlbumBrowserTest, BannerShowsOnlyTheGridAlbumsPendingMoveAndReviewOpensRecovery) {
  AddFamily();
  AddBeach();
  AddPendingMove(beach_, "op-beach");
  Show(family_, "");
  EXPECT_FALSE(page().Banner()) << "Beach's move is not Family's";
  // The list holds the pending moves of all albums, while the banner picks from it by the grid's
  // album. This tells a hidden banner apart from a move that was not read.
  ASSERT_EQ(page().PendingMoves().size(), 1u);

  Show(beach_, "");
  ASSERT_TRUE(page().Banner());
  EXPECT_EQ(page().Banner()->OperationID, "op-beach");
  EXPECT_EQ(page().Banner()->Source.AlbumID, beach_);

  page().ShowPlaceholder();
  ASSERT_TRUE(page().Banner()) << "without an album in the grid the first pending move shows";
  Show(beach_, "");

  // The banner's Review button, at the right end of the top strip.
  const std::string review = ui::Tr("move_item_review");
  const float button_w = ui::MeasureText(review, 14, true).x + 32;
  // Repeats the arithmetic of DrawBanner: the button is its text plus 32 px wide and ends 16 px
  // from the right edge. Height 30 is the middle of a strip of the least height, 60, so the click
  // relies on a text short enough for that.
  w_.h().Click(ImVec2(w_.display().x - 16 - button_w / 2, 30));
  w_.h().Frames(1);
  ASSERT_TRUE(page().Mover()->Dialog().Visible());
  EXPECT_EQ(page().Mover()->State(), "recovery");
  EXPECT_EQ(page().Mover()->Request().OperationID, "op-beach");
}

TEST_F(AlbumBrowserTest, AScanEndingWhileTheMoveDialogIsOpenWaitsForTheMove) {
  AddFamily();
  AddBeach();
  AddPendingMove(beach_, "op-beach");
  Show(beach_, "");
  ASSERT_TRUE(page().Banner());
  // Opened for Beach's pending move and kept open while the grid goes to Family. The scan below
  // therefore ends in an album that has nothing to do with the dialog, and its reload is held back
  // all the same.
  page().Mover()->Review(*page().Banner());
  ASSERT_TRUE(page().Mover()->Busy());
  Show(family_, "");
  ASSERT_TRUE(page().Grid()->Header());
  const int shown = page().Grid()->Header()->PhotoCount;
  ASSERT_EQ(shown, 6);
  const int mutated = w_.mutated();

  // A new photo in Family, scanned while the dialog is open.
  AlbumBrowserWorld::Jpeg(family_root_, "2020/new.jpg");
  Result<models::AlbumInfo> family = w_.deps().Albums->Album(Context(), family_, "");
  ASSERT_TRUE(family.ok());
  page().Scanner().Scan(family.value());
  w_.Settle();
  EXPECT_EQ(w_.rows().Int("SELECT count(*) FROM photos WHERE rel_path = '2020/new.jpg'"), 1) << "the scan ran";
  // Holding back the reload must not hold back the end of the scan: the page, the navigator and
  // the add feature still have to leave their scanning state, or they would show progress for a
  // scan that is over.
  EXPECT_EQ(page().ScanningID(), 0) << "the scan's end reached the page";
  EXPECT_EQ(page().Navigator()->Scanning(), 0) << "the progress strip followed";
  EXPECT_FALSE(page().Adder().Scanning());
  EXPECT_EQ(w_.mutated(), mutated) << "no reload while the move dialog is open";
  w_.h().Frames(2);
  EXPECT_EQ(page().Grid()->Header()->PhotoCount, shown) << "the grid was not reloaded";

  // Once the dialog is gone, the next change reloads as usual.
  page().Mover()->Close();
  // Closing the dialog is followed by a second scan to bring about a reload. The new photo has
  // been in the database since the first one, so the header goes from 6 to 7 now.
  page().Scanner().Scan(family.value());
  w_.Settle();
  EXPECT_GT(w_.mutated(), mutated);
  w_.h().Frames(2);
  EXPECT_EQ(page().Grid()->Header()->PhotoCount, 7);
}

TEST_F(AlbumBrowserTest, ThePlaceholderBannersAnyPendingMoveAndAFailedReadKeepsTheBanner) {
  AddFamily();
  AddBeach();
  AddPendingMove(beach_, "op-beach");
  Show(family_, "");
  ASSERT_FALSE(page().Banner());
  page().ShowPlaceholder();
  ASSERT_TRUE(page().Banner()) << "the grid no longer shows Family";
  EXPECT_EQ(page().Banner()->OperationID, "op-beach");

  Show(beach_, "");
  ASSERT_TRUE(page().Banner());
  // Renaming the table makes the next read of pending moves fail. Showing Family would normally
  // take Beach's banner away; after a failed read the page knows nothing new and must keep both
  // the banner and the list.
  w_.rows().Exec("ALTER TABLE library_moves RENAME TO library_moves_gone");
  Show(family_, "");
  EXPECT_TRUE(w_.log().Find("read pending library moves").has_value());
  ASSERT_TRUE(page().Banner()) << "the banner stays as it was";
  EXPECT_EQ(page().Banner()->OperationID, "op-beach");
  EXPECT_EQ(page().PendingMoves().size(), 1u);
}

// The availability refresh after a completed move: a failure is logged and
// notified and the albums reload all the same; after Stop its result is
// dropped.
TEST(AlbumBrowserAfterMove, AvailabilityRefreshFailsOrArrivesAfterStop) {
  // Both runs share the same move up to the point where the refresh is waiting, and part there:
  // one page is stopped, the other finds its table gone.
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "refresh fails");
    AlbumBrowserWorld w;
    const fs::path root = w.AlbumFolder("Family", {"2019/b.jpg", "archive/o.jpg"});
    const int64_t album = w.AddAlbum(root);
    w.page().ShowGrid(album, RelPath());
    ASSERT_TRUE(w.SettleUntil([&] { return !w.page().Grid()->Loading(); }));
    w.h().Frames(3);
    const std::optional<ImVec2> from = w.RowPoint("2019"), to = w.RowPoint("archive");
    ASSERT_TRUE(from && to);
    ASSERT_TRUE(w.page().BeginDrag(w.FolderItem(album, "2019"), *from));
    w.page().DragTo(*to);
    ASSERT_TRUE(w.page().Drag().Accepted);
    w.page().Drop();
    // Waits for the success notice and no longer. A full settle would let the refresh finish as
    // well, and there would be nothing left to disturb.
    ASSERT_TRUE(w.SettleUntil([&] { return !w.notes().empty(); }));
    ASSERT_EQ(w.notes().back(), ui::Tr("move_item_success", {{"Path", "archive/2019"}}));
    ASSERT_GT(w.Queued(), 0u) << "the refresh runs in the background";
    const int mutated = w.mutated();
    if (stop) {
      w.page().Stop();
    } else {
      // Takes the table away from under the queued refresh. The move is complete by then, so the
      // failure touches the refresh alone, and the files stay where they were put.
      w.rows().Exec("ALTER TABLE albums RENAME TO albums_gone");
    }
    w.Settle();
    if (stop) {
      EXPECT_EQ(w.mutated(), mutated) << "a stopped page takes no late result";
      EXPECT_EQ(w.notes().size(), 1u);
    } else {
      EXPECT_TRUE(w.log().Find("refresh availability after move").has_value());
      EXPECT_EQ(w.notes().back(), ui::Tr("move_item_refresh_failed"));
      // Exactly one reload is expected, counted from just before the failure.
      EXPECT_EQ(w.mutated(), mutated + 1) << "the albums reload all the same";
    }
    EXPECT_TRUE(fs::exists(root / "archive" / "2019" / "b.jpg"));
  }
}

// The navigator's folder rows as the user handles them: a tap selects, a
// press on the chevron never drags, a gesture cancelled while pressed
// neither taps nor drops, and travel past 6 px drags and drops.
TEST_F(AlbumBrowserTest, FolderRowGesturesTapDragAndDrop) {
  AddFamily();
  Show(family_, "");
  auto& h = w_.h();
  // Looks the row up on each call, because opening, selecting and moving folders shifts the rows.
  // A missing row is reported and gives an empty rectangle instead of a null access.
  const auto row_rect = [&](const std::string& folder) {
    const auto* row = Row(folder);
    EXPECT_NE(row, nullptr) << folder;
    return row ? row->Rect : ui::TargetRect{};
  };
  // `x` counts from the row's left edge: 120 falls on the name, 10 on the chevron.
  const auto at = [&](const std::string& folder, float x) {
    const ui::TargetRect r = row_rect(folder);
    return ImVec2(r.min.x + x, (r.min.y + r.max.y) / 2);
  };

  h.Click(at("2020", 120));
  h.Frames(2);
  EXPECT_EQ(page().Grid()->Folder().str(), "2020") << "a tap selects the folder";

  // The secondary tap still opens the folder menu, and no drag starts under it.
  h.Click(at("2019", 120), 1);
  h.Frames(2);
  ASSERT_TRUE(h.Canvas().BlocksInput()) << "the folder menu is shown";
  EXPECT_FALSE(page().BeginDrag(Folder(family_, "2019"), at("2019", 120)));
  h.Escape();
  h.Frames(2);
  ASSERT_FALSE(h.Canvas().BlocksInput());

  // On the chevron: no drag however far the pointer goes.
  ImVec2 p = at("2019", 10);
  h.MoveTo(p);
  h.Press(p);
  // Ends 20 px across and 40 px down, well past the 6 px that start a drag elsewhere on the row.
  // The distance cannot be the reason that none begins; the place of the press is.
  for (int i = 1; i <= 5; ++i) h.MoveTo(ImVec2(p.x + 4.0f * i, p.y + 8.0f * i));
  EXPECT_FALSE(page().Drag().Active);
  h.Release(ImVec2(p.x + 20, p.y + 40));
  h.Frames(2);

  // Pressed, then cancelled (the section switches): the release is nothing.
  p = at("2019", 120);
  h.MoveTo(p);
  h.Press(p);
  h.MoveTo(ImVec2(p.x + 2, p.y + 1));
  // The pointer has gone about 2 px, so there is no drag yet, just a press. CancelDrag must forget
  // the press as well, or the release would select "2019".
  page().CancelDrag();
  h.Release(ImVec2(p.x + 2, p.y + 1));
  h.Frames(2);
  EXPECT_EQ(page().Grid()->Folder().str(), "2020") << "a cancelled press does not tap";

  // A real drag onto "archive".
  const ImVec2 to = at("archive", 120);
  h.MoveTo(p);
  h.Press(p);
  for (int i = 1; i <= 6; ++i) {
    h.MoveTo(ImVec2(p.x + (to.x - p.x) * i / 6, p.y + (to.y - p.y) * i / 6));
  }
  ASSERT_TRUE(page().Drag().Active);
  EXPECT_TRUE(page().Drag().Accepted) << page().Drag().Status;
  EXPECT_EQ(page().Drag().Target.RelPath.str(), "archive");
  h.Release(to);
  EXPECT_FALSE(page().Drag().Active);
  w_.Settle();
  EXPECT_TRUE(fs::exists(family_root_ / "archive" / "2019" / "june" / "a.jpg"));
  // The subfolder's record moved along with its parent, so the database matches the disk for the
  // whole branch.
  EXPECT_EQ(w_.rows().Int("SELECT count(*) FROM album_subfolders WHERE rel_path = 'archive/2019/june'"), 1);
  EXPECT_EQ(page().Grid()->Folder().str(), "archive/2019") << "another folder was shown: the moved one is now";
}

// ---- Results of the album features --------------------------------------------------------

TEST_F(AlbumBrowserTest, RelocatingAMovedAlbumShowsItFoundAndScansIt) {
  AddFamily();
  AddBeach();
  // Beach is on show at the start, which makes the grid's switch to Family at the end an effect of
  // the relocation.
  Show(beach_, "");
  const fs::path moved = w_.dir() / "Family moved";
  widgets::album_navigator::AlbumRowData row;
  ASSERT_NO_FATAL_FAILURE(MoveFamilyAway(moved, row));

  // The answer is queued before the menu entry runs, since the test's chooser takes it from there
  // when the page asks.
  w_.chooser().queue.push_back(moved.string());
  const int opened = w_.chooser().opened;
  page().AlbumActions(row).front().action();
  EXPECT_EQ(w_.chooser().opened, opened + 1) << "the page's folder chooser asks where the album went";
  w_.Settle();

  EXPECT_EQ(w_.rows().Text("SELECT path FROM albums WHERE id = ?", {family_}), moved.string());
  ASSERT_FALSE(w_.statuses().empty());
  bool found = false;
  // Looks through all the status texts, as the scan that follows the relocation may have added its
  // own after this one. The text must come with the busy flag off.
  for (const auto& [text, busy] : w_.statuses()) {
    if (text == ui::Tr("album_found", {{"Title", row.Album.Title}})) {
      found = true;
      EXPECT_FALSE(busy);
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(page().Shown(), Centre::Grid);
  EXPECT_EQ(page().Grid()->AlbumID(), family_);
  EXPECT_TRUE(page().Grid()->Folder().empty());
  // All six photos are present without a missing mark, which takes a scan of the new folder and
  // not just a changed path.
  EXPECT_EQ(w_.rows().Int("SELECT count(*) FROM photos WHERE album_id = ? AND missing_since IS NULL", {family_}), 6)
      << "the album was scanned at its new place";
}

TEST_F(AlbumBrowserTest, DeletingTheSelectedMissingPhotoUnmarksIt) {
  AddFamily();
  Show(family_, "2019");
  const int64_t b = PhotoID("2019/b.jpg");
  // Removes the file and marks the record by hand, so the photo is missing without a scan that
  // would reload the page in between.
  fs::remove(family_root_ / "2019" / "b.jpg");
  w_.rows().MarkMissing(b);
  page().Grid()->OnOpen(b);
  ASSERT_EQ(page().Shown(), Centre::Viewer);
  w_.Settle();
  EXPECT_TRUE(page().Viewer()->Data().Missing()) << "the viewer shows the banner's state";

  page().MissingDeleter().AskPhoto(b);
  w_.Settle();
  ASSERT_NE(page().MissingDeleter().Dialog(), nullptr);
  ASSERT_FALSE(page().MissingDeleter().Dialog()->Buttons().empty());
  // Taps the last button of the dialog, the one that deletes; the test depends on that order.
  page().MissingDeleter().Dialog()->Buttons().back()->on_tapped();
  w_.Settle();
  EXPECT_EQ(w_.rows().Int("SELECT count(*) FROM photos WHERE id = ?", {b}), 0);
  ASSERT_FALSE(w_.statuses().empty());
  EXPECT_EQ(w_.statuses().back(), std::make_pair(ui::Tr("deleted", {{"Count", 1}}), false));
  EXPECT_EQ(page().SelectedPhoto(), 0);
  EXPECT_EQ(page().Grid()->Selected(), 0);
}

TEST_F(AlbumBrowserTest, ScanAgainShowsTheAlbumAndReloadsWhenTheScanEnds) {
  AddFamily();
  AddBeach();
  // Starts in a subfolder of another album, so both the switch to Family and the return to its
  // root can be seen.
  Show(beach_, "sand");
  AlbumBrowserWorld::Jpeg(family_root_, "2020/new.jpg");
  widgets::album_navigator::AlbumRowData row;
  Result<models::AlbumInfo> album = w_.deps().Albums->Album(Context(), family_, "");
  ASSERT_TRUE(album.ok());
  row.Album = album.value();
  const int mutated = w_.mutated();
  const size_t statuses = w_.statuses().size();

  // Index 2 is fixed by the menu order checked above: change folder, rename, scan again. The grid
  // must show the album before the scan is done, hence the checks ahead of the wait.
  page().AlbumActions(row)[2].action();  // "Scan again"
  EXPECT_EQ(page().Grid()->AlbumID(), family_) << "the grid shows the album at once";
  EXPECT_TRUE(page().Grid()->Folder().empty());
  w_.Settle();
  w_.h().Frames(2);
  // Six imported photos and the new one make 7. The same number has to arrive in three places: the
  // table, the grid's header and the navigator's row.
  EXPECT_EQ(w_.rows().Int("SELECT count(*) FROM photos WHERE album_id = ?", {family_}), 7);
  ASSERT_TRUE(page().Grid()->Header());
  EXPECT_EQ(page().Grid()->Header()->PhotoCount, 7) << "the grid was reloaded";
  EXPECT_EQ(AlbumRow(family_)->Count, "7") << "the navigator was reloaded";
  EXPECT_GT(w_.mutated(), mutated);
  ASSERT_GT(w_.statuses().size(), statuses) << "the scanner's result reaches the status line";
  EXPECT_FALSE(w_.statuses().back().second);
  EXPECT_EQ(page().ScanningID(), 0);
}

// A restore brought photos back into the album's own folder: their albums
// are scanned again, so the photos no longer count as missing and the album
// menu no longer offers to delete their records.
TEST_F(AlbumBrowserTest, FilesReturnedByARestoreAreNoLongerMissing) {
  AddFamily();
  AddBeach();
  const std::string lost[] = {"2019/b.jpg", "2020/c.jpg"};
  std::map<std::string, std::string> bytes;
  for (const std::string& rel : lost) {
    std::ifstream in(family_root_ / rel, std::ios::binary);
    // Keeps the contents before removing the files, so the same bytes can be put back later as a
    // restore would.
    bytes[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    fs::remove(family_root_ / rel);
  }
  Result<models::AlbumInfo> family = w_.deps().Albums->Album(Context(), family_, "");
  ASSERT_TRUE(family.ok());
  // The scan is what turns removed files into missing records; until it runs, the database still
  // counts them as present.
  page().Scanner().Scan(*family);
  w_.Settle();
  auto menu = [&] {
    // Loads rows through a new presenter over the same repositories, so the menu reflects the
    // stored counts and not what the page's navigator happens to hold.
    auto rows = widgets::album_navigator::NewAlbumsPresenter(w_.deps().Albums, w_.deps().Folders, w_.deps().Photos,
                                                             w_.deps().State, w_.deps().Verify)
                    ->Load(Context());
    EXPECT_TRUE(rows.ok());
    for (const auto& row : *rows)
      if (row.Album.ID == family_) return Labels(page().AlbumActions(row));
    return std::vector<std::string>{};
  };
  const std::vector<std::string> before = menu();
  ASSERT_EQ(std::count(before.begin(), before.end(), "Delete missing (2)"), 1);

  std::vector<std::string> written;
  for (const std::string& rel : lost) {
    // The stream is a temporary, closed at the end of this statement. The file is therefore
    // complete on disk before its path is handed over.
    std::ofstream(family_root_ / rel, std::ios::binary) << bytes[rel];
    written.push_back((family_root_ / rel).string());
  }
  const int mutated = w_.mutated();
  // Gets absolute paths and no album ids; the page has to work out which albums hold them. Nobody
  // starts a scan here, so the records can only be put right by the one the page starts.
  page().FilesReturned(written);
  w_.Settle();
  EXPECT_EQ(w_.rows().Int("SELECT count(*) FROM photos WHERE album_id = ? AND missing_since IS NOT NULL", {family_}), 0);
  const std::vector<std::string> after = menu();
  EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const std::string& l) { return l.starts_with("Delete missing"); }))
      << "the menu still offers to delete the restored photos";
  EXPECT_GT(w_.mutated(), mutated) << "the navigator was reloaded";
}

// The page's own choosers are held by nobody else: the one asking where an
// album went must outlive the call that opened it.
class AlbumBrowserOwnChoosersTest : public AlbumBrowserTest {
 protected:
  // With this option the world makes a new chooser for each request and leaves it to the page to
  // keep it alive.
  AlbumBrowserOwnChoosersTest() : AlbumBrowserTest(testing::AlbumBrowserOptions{.fresh_choosers = true}) {}
};

TEST_F(AlbumBrowserOwnChoosersTest, TheRelocationChooserStaysOpenUntilItIsAnswered) {
  AddFamily();
  Show(family_, "");
  const fs::path moved = w_.dir() / "Family moved";
  widgets::album_navigator::AlbumRowData row;
  ASSERT_NO_FATAL_FAILURE(MoveFamilyAway(moved, row));

  page().AlbumActions(row).front().action();
  w_.Settle();
  // Fetched after the menu action has returned and the queue has run. A chooser that is still
  // there at this point must be held by the page, which is what the check for null establishes.
  std::shared_ptr<testing::QueuedFolderChooser> chooser = w_.LastFreshChooser();
  ASSERT_NE(chooser, nullptr) << "the chooser went with the call that opened it";
  chooser->Answer(moved.string());
  // Gives up the test's own reference after answering, so the rest of the relocation runs without
  // the test propping the chooser up.
  chooser.reset();
  w_.Settle();
  EXPECT_EQ(w_.rows().Text("SELECT path FROM albums WHERE id = ?", {family_}), moved.string());
}

TEST_F(AlbumBrowserTest, TheWelcomeButtonOpensTheFolderChooser) {
  page().RestoreSelection();
  ASSERT_EQ(page().Shown(), Centre::Welcome);
  w_.h().Frames(2);
  // The button stands centred in the centre area; find it by tapping down
  // the middle (nothing else there reacts to a tap).
  const float mid = (widgets::album_navigator::AlbumsView::kWidth + 1 + w_.display().x) / 2;
  // Steps of 8 px cannot skip a button 40 px high, and the loop ends as soon as the chooser has
  // opened, so a single opening is counted. Starting at 40 and going down spares the test from
  // repeating the column's layout.
  for (float y = 40; y < w_.display().y && w_.chooser().opened == 0; y += 8) w_.h().Click(ImVec2(mid, y));
  EXPECT_EQ(w_.chooser().opened, 1);
  // No answer was queued, so the chooser closes empty-handed; the page must then stay as it is and
  // add no album.
  w_.Settle();
  EXPECT_EQ(page().Shown(), Centre::Welcome) << "nothing was chosen";
  EXPECT_EQ(w_.rows().Int("SELECT count(*) FROM albums"), 0);
}

// The welcome screen promises faces only while they are searched: with
// faces off, its body says why and how to turn them on, and its step says
// that finding faces is off. The page's grid and viewer read the same
// notice, so they learn of it too.
TEST_F(AlbumBrowserTest, WithFacesOffTheWelcomeScreenSaysSoAndHowToTurnThemOn) {
  page().RestoreSelection();
  ASSERT_EQ(page().Shown(), Centre::Welcome);
  EXPECT_EQ(page().WelcomeBody(), std::vector<std::string>{ui::Tr("welcome_body")});
  EXPECT_EQ(page().WelcomeFacesStep(), "We find the faces");

  const std::shared_ptr<entities::face::FaceSearchNotice>& faces = w_.deps().FaceSearch;
  // Compares pointers, not contents: grid and viewer have to hold the very object that is changed
  // below, or they would go on with an old state.
  EXPECT_EQ(page().Grid()->FaceSearch, faces);
  EXPECT_EQ(page().Viewer()->FaceSearch, faces);
  // Changes the shared notice after the page was built. The texts are made anew on each call, so
  // the page needs no message to show the second paragraph.
  faces->Checked(usecases::FaceModelsTrouble::kRecognitionModel);
  EXPECT_EQ(page().WelcomeBody(),
            (std::vector<std::string>{
                "Hollvane keeps your family’s photographs in albums on this computer. It all works even offline, "
                "and nothing leaves it unencrypted without your consent.",
                "Faces are not searched on this computer yet: the face recognition file is missing or damaged. To "
                "turn them on, run “bash scripts/setup.sh” again in the Hollvane folder while online, then start "
                "Hollvane again."}));
  EXPECT_EQ(page().WelcomeFacesStep(), "Finding faces is off");
  w_.h().Frames(2);
  struct Language {
    const char* name;
    std::string step;
  };
  for (const Language& l : {Language{"ru", "Поиск лиц выключен"}, Language{"uk", "Пошук облич вимкнено"}}) {
    SCOPED_TRACE(l.name);
    // The language is set for the whole process, not for this page. The page keeps running while
    // it changes, and the texts have to follow; English is put back at the end for the tests that
    // come after.
    ASSERT_TRUE(i18n::SetLanguage(l.name));
    EXPECT_EQ(page().WelcomeFacesStep(), l.step);
    const std::vector<std::string> body = page().WelcomeBody();
    // Two paragraphs in the other languages as well: the general one and the one on faces. The
    // command in it must stay untranslated, within that language's own quotation marks.
    ASSERT_EQ(body.size(), 2u);
    EXPECT_NE(body[1].find("«bash scripts/setup.sh»"), std::string::npos) << body[1];
    w_.h().Frames(2);
  }
  ASSERT_TRUE(i18n::SetLanguage("en"));
}

// ---- Scrolling while dragging -----------------------------------------------------------------

TEST(AlbumBrowserDragScroll, PulsesScrollTheNavigatorAndForPhotosTheGrid) {
  // The same pulses run for a folder and for a photo. Both scroll the navigator, but a folder has
  // its targets in the navigator alone, so the grid must stand still for it.
  for (const bool photo : {false, true}) {
    SCOPED_TRACE(photo ? "photo" : "folder");
    AlbumBrowserWorld w;
    std::vector<std::string> files;
    // Forty folders from f10 to f49, enough to overflow the navigator. Two digits throughout keep
    // the order by name equal to the order by number.
    for (int i = 0; i < 40; ++i) files.push_back("f" + std::to_string(10 + i) + "/p.jpg");
    const int64_t album = w.AddAlbum(w.AlbumFolder("Many", files));
    w.page().ShowGrid(album, RelPath());
    ASSERT_TRUE(w.SettleUntil([&] { return !w.page().Grid()->Loading(); }));
    w.h().Frames(3);
    const ui::TargetRect nav = w.page().Navigator()->ScrollRect();
    ASSERT_GT(nav.Height(), 0);

    LibraryItem source;
    if (photo) {
      source = {std::string(models::LibraryItemPhoto), album, RelPath("f10/p.jpg"),
                w.rows().Int("SELECT id FROM photos WHERE rel_path = 'f10/p.jpg'"), 0};
    } else {
      source = w.FolderItem(album, "f10");
    }
    // Pulses on a clock far ahead, so that the frames' own pulses on the
    // real clock never act in between.
    Clock::time_point t = Clock::now() + std::chrono::hours(1);
    const auto pulse = [&] {
      // 150 ms per pulse stays clear of the 100 ms limit, so each call acts.
      t += std::chrono::milliseconds(150);
      w.page().PulseDrag(t);
      w.h().Frames(2);  // the scroll lands in one frame and reads back in the next
    };

    // Near the navigator's bottom edge: 16 px per pulse.
    ASSERT_TRUE(w.page().BeginDrag(source, ImVec2(100, nav.max.y - 8)));
    // Starting the drag near the edge must not scroll by itself; the first 16 px come with the
    // first pulse.
    EXPECT_EQ(w.page().Navigator()->ScrollY(), 0);
    pulse();
    EXPECT_FLOAT_EQ(w.page().Navigator()->ScrollY(), 16);
    pulse();
    EXPECT_FLOAT_EQ(w.page().Navigator()->ScrollY(), 32);
    // Pulses come no closer than 100 ms.
    w.page().PulseDrag(t + std::chrono::milliseconds(50));
    w.h().Frames(2);
    EXPECT_FLOAT_EQ(w.page().Navigator()->ScrollY(), 32);

    // Near the grid's bottom edge, over a section.
    std::optional<ImVec2> edge;
    // Walks up from the bottom through the last 28 px until a point lies on a section, as gaps
    // between sections have no height to report. The point has to be near the edge and over a
    // target at once.
    for (float y = w.display().y - 2; y > w.display().y - 28 && !edge; y -= 1) {
      const ImVec2 p(widgets::album_navigator::AlbumsView::kWidth + 200, y);
      if (w.page().Grid()->FolderAt(p).Size.y > 0) edge = p;
    }
    ASSERT_TRUE(edge);
    w.page().DragTo(*edge);
    const float before = w.page().Grid()->ScrollOffset();
    pulse();
    pulse();
    if (photo) {
      EXPECT_GT(w.page().Grid()->ScrollOffset(), before) << "a photo drag scrolls the grid";
    } else {
      EXPECT_EQ(w.page().Grid()->ScrollOffset(), before) << "a folder drag leaves the grid alone";
    }
    w.page().CancelDrag();
  }
}

TEST_F(AlbumBrowserTest, StopHidesTheDialogsAndTakesNoLateResult) {
  AddFamily();
  AddBeach();
  AddPendingMove(beach_, "op-beach");
  Show(beach_, "");
  ASSERT_TRUE(page().Banner());
  page().Mover()->Review(*page().Banner());
  // Shown without a wait, so that its preview is still on the way when Stop runs. The move dialog
  // is open at the same time, and one call has to hide both.
  page().Deleter().Show(Folder(family_, "2019"));  // its preview is still being read
  ASSERT_TRUE(page().Mover()->Dialog().Visible());
  ASSERT_TRUE(page().Deleter().Dialog().Visible());
  const int mutated = w_.mutated();

  page().Stop();
  EXPECT_TRUE(page().Stopped());
  EXPECT_FALSE(page().Mover()->Dialog().Visible());
  EXPECT_FALSE(page().Deleter().Dialog().Visible());
  w_.Settle();  // the preview arrives late
  EXPECT_FALSE(page().Deleter().Dialog().Visible());
  // A dialog hidden without its overlay being removed would still swallow input, so the window is
  // checked too and not just the dialogs.
  EXPECT_FALSE(w_.h().Canvas().BlocksInput());
  Result<models::AlbumInfo> family = w_.deps().Albums->Album(Context(), family_, "");
  ASSERT_TRUE(family.ok());
  // Asking for a scan after Stop is allowed and has to do nothing: no reload follows, and the
  // database can be closed without a worker still using it.
  page().Scanner().Scan(family.value());
  w_.Settle();
  EXPECT_EQ(w_.mutated(), mutated) << "no scan runs after Stop";
  EXPECT_EQ(w_.rows().Int("SELECT count(*) FROM album_subfolders WHERE rel_path = '2019'"), 1);
  w_.h().Frames(2);
}

// ---- Without the move use case -------------------------------------------------------------

class AlbumBrowserWithoutMoveTest : public AlbumBrowserTest {
 protected:
  // Leaves the move use case out, as a program without it would.
  AlbumBrowserWithoutMoveTest() : AlbumBrowserTest(testing::AlbumBrowserOptions{.with_move = false}) {}
};

TEST_F(AlbumBrowserWithoutMoveTest, NoDragNoBannerAndReloadsNeverHeldBack) {
  AddFamily();
  // The journal holds a row for this very album, so a missing banner comes from the missing use
  // case and not from an empty journal.
  AddPendingMove(family_, "op-family");
  Show(family_, "");
  EXPECT_EQ(page().Mover(), nullptr);
  EXPECT_FALSE(page().Banner());
  EXPECT_TRUE(page().PendingMoves().empty());
  // Rows carry no drag source at all, so a press on one can become nothing but a tap.
  for (const auto& r : page().Navigator()->Rows()) EXPECT_EQ(r.Drag, nullptr) << r.Folder.str();
  EXPECT_FALSE(page().Grid()->Draggable(PhotoID("top.jpg")));
  EXPECT_FALSE(page().BeginDrag(Folder(family_, "2019"), RowPoint("2020")));
  // Both calls are made by the window whether or not moves exist, so they have to cope without a
  // mover and without a drag.
  page().CancelDrag();
  page().Escape();

  const int mutated = w_.mutated();
  page().PeopleChanged();
  Result<models::AlbumInfo> family = w_.deps().Albums->Album(Context(), family_, "");
  ASSERT_TRUE(family.ok());
  // The check that holds reloads back while a move dialog is open must count a missing mover as
  // idle; the end of this scan shows that it does.
  page().Scanner().Scan(family.value());
  w_.Settle();
  EXPECT_GT(w_.mutated(), mutated) << "the scan's end reloads the albums";
}

}  // namespace
}  // namespace hollvane::pages::album_browser
