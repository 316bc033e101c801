/*
 * Tests AlbumsView against a real presenter over a test library, through its public calls and
 * through simulated clicks and keys. Reload, Select and OpenAlbum leave freshly built rows that
 * can be read at once. Row rectangles and the scroll area are filled in only by Draw, so tests
 * that click or probe a position run frames first. Expected rows are compared as text lines, and
 * the saved album is read back from the state repository, not from the view.
 */
#include "services/desktop/widgets/album_navigator/albums_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "services/desktop/shared/ui/text.h"
#include "testing/browse_library.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::widgets::album_navigator {
namespace {

using hollvane::testing::KitHarness;
using models::RelPath;

// Member order matters: the presenter takes its repositories from b_, the view takes the
// presenter, and h_ draws the view. Destruction runs the other way, so the harness, whose content
// callback points at view_, goes first.
class AlbumsViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The hint tests compare whole English sentences, so the language is fixed before any test of
    // the suite runs.
    testing::UseEnglishTexts();
  }
  void SetUp() override {
    h_.Content = [this] { view_->Draw(ImVec2(272, 600)); };
  }

  // The rows as "album" / "  folder" lines with their marks.
  std::vector<std::string> Lines() {
    // Two spaces per depth, then the title for an album or the full path for a folder: 2019/june
    // at depth 2, expanded, gives "    2019/june v". The marks are appended in a fixed order,
    // which the expected strings must follow.
    std::vector<std::string> out;
    for (const NavRow& r : view_->Rows()) {
      std::string line(static_cast<size_t>(r.Depth) * 2, ' ');
      line += r.IsAlbum ? r.Text : r.Folder.str();
      if (r.HasChevron) line += r.Open ? " v" : " >";
      if (r.Highlighted) line += " *";
      if (r.Faint) line += " faint";
      if (r.Missing) line += " missing";
      out.push_back(line);
    }
    return out;
  }
  // The pointer refers into the view's own rows, so look the row up again after anything that
  // rebuilds them. A missing row fails the test and gives null.
  const NavRow* Row(const std::string& folder, bool album = false) {
    for (const NavRow& r : view_->Rows()) {
      if (r.IsAlbum == album && (album ? r.Text == folder : r.Folder.str() == folder)) return &r;
    }
    ADD_FAILURE() << "no row " << folder;
    return nullptr;
  }
  // Reads through the repository, so it shows what was really saved. A key that is not found and a
  // failed read both give "<absent>", but the failed read also fails the test.
  std::string Stored() {
    Result<repositories::AppStateValue> v = b_.state->Get(Context(), kSelectedAlbumKey);
    EXPECT_TRUE(v.ok());
    return v.ok() && v->found ? v->value : "<absent>";
  }
  static ImVec2 Centre(const ui::TargetRect& r) { return ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2); }

  testing::BrowseLibrary b_;
  std::shared_ptr<AlbumsPresenter> presenter_ =
      NewAlbumsPresenter(b_.albums, b_.subfolders, b_.photos, b_.state, b_.verify);
  // No add-album button is passed; Draw leaves that part of the heading out when the pointer is
  // null.
  std::unique_ptr<AlbumsView> view_ = New(presenter_, nullptr, b_.lib.log.logger());
  // Larger than the 272 by 600 panel, which leaves room for positions that hit no row.
  KitHarness h_{ImVec2(800, 700)};
};

TEST_F(AlbumsViewTest, NoAlbumsLeavesOnlyTheHint) {
  view_->Reload();
  // Drawing with no rows also runs the branch of Draw that lays out the hint paragraph.
  h_.Frames(2);
  EXPECT_TRUE(view_->Empty());
  EXPECT_TRUE(view_->Rows().empty());
  EXPECT_EQ(view_->Hint(), "No albums yet.\nAdd a folder with + Album.");
}

// A read the database refuses (a full disk, a damaged table) must not read
// as an empty library: the albums shown stay, and the line says the list
// could not be read, never that there are no albums.
TEST_F(AlbumsViewTest, AFailedLoadKeepsTheAlbumsShownAndNeverSaysThereAreNone) {
  const int64_t zoo = b_.Album("Zoo");
  b_.Album("Beach");
  b_.Folder(zoo, "2019");
  view_->Select(zoo, RelPath());
  ASSERT_EQ(Lines(), (std::vector<std::string>{"Beach >", "Zoo v *", "  2019"}));
  EXPECT_EQ(view_->Hint(), "");

  // Renaming the table makes the next read fail while keeping its data, so the rename below can
  // bring the same albums back.
  b_.lib.rows->Exec("ALTER TABLE albums RENAME TO albums_gone");
  view_->Reload();
  h_.Frames(2);
  EXPECT_TRUE(b_.lib.log.Find("load albums").has_value());
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Beach >", "Zoo v *", "  2019"}));
  EXPECT_FALSE(view_->Empty());
  EXPECT_EQ(view_->Hint(),
            "The album list could not be read. Nothing was removed: the albums and their files are as they were.");

  // Closing the album still works on what was read.
  view_->OpenAlbum(0);
  // Zoo keeps its star although it is closed: the selection and the open album are separate state.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Beach >", "Zoo > *"}));

  // Once the albums read again, the line goes.
  b_.lib.rows->Exec("ALTER TABLE albums_gone RENAME TO albums");
  view_->Reload();
  EXPECT_EQ(Lines().size(), 2u);
  EXPECT_EQ(view_->Hint(), "");
}

// Unlike the test above, nothing was read earlier that could stay listed. The rows are empty, so
// only the hint tells a failed read from an empty library.
TEST_F(AlbumsViewTest, AFailedFirstLoadDoesNotSayTheLibraryIsEmpty) {
  b_.Album("Zoo");
  b_.lib.rows->Exec("ALTER TABLE albums RENAME TO albums_gone");
  view_->Reload();
  h_.Frames(2);
  EXPECT_TRUE(view_->Rows().empty());
  EXPECT_NE(view_->Hint().find("could not be read"), std::string::npos) << view_->Hint();
}

TEST_F(AlbumsViewTest, SelectionHighlightsOneRowAndOpensItsAncestors) {
  const int64_t zoo = b_.Album("Zoo");
  const int64_t beach = b_.Album("Beach");
  b_.Folder(zoo, "2019");
  // The photo's path alone brings in 2019/june and 2019/june/day1, which are not registered here.
  // top.jpg lies in the album's own folder and so adds no folder row.
  b_.Photo(zoo, "2019/june/day1/a.jpg");
  b_.Photo(zoo, "top.jpg");
  b_.Photo(beach, "sand/b.jpg");

  view_->Select(zoo, RelPath());
  // Selecting the album row opens the album but expands no folder, so 2019 shows a closed chevron.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Beach >", "Zoo v *", "  2019 >"}));
  EXPECT_EQ(Stored(), std::to_string(zoo));

  view_->Select(zoo, RelPath("2019/june/day1"));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Beach >", "Zoo v", "  2019 v", "    2019/june v",
                                               "      2019/june/day1 *"}));
  EXPECT_TRUE(view_->Expanded(zoo).count(RelPath("2019/june")));
  EXPECT_FALSE(view_->Expanded(zoo).count(RelPath("2019/june/day1"))) << "the folder itself stays closed";

  // Another album's folder opens that album instead.
  view_->Select(beach, RelPath("sand"));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Beach v", "  sand *", "Zoo >"}));
  EXPECT_EQ(Stored(), std::to_string(beach));

  // Zoo's flags survived its closing.
  view_->OpenAlbum(zoo);
  // Beach, Zoo, 2019, 2019/june and 2019/june/day1: the deepest row shows only if both ancestors
  // are still expanded.
  EXPECT_EQ(Lines().size(), 5u);
  // Album 0 clears the selection only; the tree stays open until OpenAlbum(0).
  view_->Select(0, RelPath());
  EXPECT_FALSE(view_->Selected().has_value());
  EXPECT_EQ(view_->OpenAlbumID(), zoo);

  view_->OpenAlbum(0);
  EXPECT_EQ(Stored(), "<absent>") << "closing the tree forgets the album";
}

TEST_F(AlbumsViewTest, MissingAlbumsAndFoldersAreMarked) {
  const int64_t zoo = b_.Album("Zoo");
  const int64_t gone = b_.Album("Gone");
  b_.lib.rows->Exec("UPDATE albums SET missing_since = '2024-01-01T00:00:00Z' WHERE id = ?", {gone});
  for (const char* p : {"lost/a.jpg", "lost/b.jpg", "lost/c.jpg"}) b_.Photo(zoo, p, {.missing = true});
  b_.Photo(zoo, "kept/a.jpg");
  // A folder without photos is not faint. Faint needs photos that are all missing, as in lost with
  // 3 of 3.
  b_.Folder(zoo, "empty");
  view_->OpenAlbum(zoo);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Gone > missing", "Zoo v", "  empty", "  kept", "  lost faint"}));
  const NavRow* g = Row("Gone", true);
  const NavRow* z = Row("Zoo", true);
  ASSERT_TRUE(g && z);
  // Gone's title gives up 26 for the warning icon and its gap, as DrawRow lays it out. Each title
  // also gives up the width of its own count, "4" for Zoo and "0" for Gone, so that difference is
  // taken off the 26.
  EXPECT_FLOAT_EQ(z->TitleBudget - g->TitleBudget, 26 - (ui::MeasureText("4", 12, false).x -
                                                          ui::MeasureText("0", 12, false).x));
  // Missing photos still count: 3 in lost and 1 in kept.
  EXPECT_EQ(z->Count, "4");
}

TEST_F(AlbumsViewTest, ScanStripFollowsTheScannedAlbum) {
  const int64_t zoo = b_.Album("Zoo");
  b_.Album("Beach");
  view_->Reload();
  struct Case {
    int64_t album;
    double fraction;
    double ratio;
  };
  // A fraction of 0.01 is raised to kMinScanRatio, 0.08, so that the strip can be seen. 1.5 is
  // stored as given, since DrawRow clamps it to 1 when drawing. Album 0 means no scan, and its
  // ratio stays 0 instead of being raised.
  const Case cases[] = {{zoo, 0.01, 0.08}, {zoo, 0.5, 0.5}, {zoo, 1.5, 1.5}, {0, 0.0, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fraction);
    view_->SetScan(c.album, c.fraction);
    h_.Frames(1);
    EXPECT_DOUBLE_EQ(view_->ScanRatio(), c.ratio);
    EXPECT_EQ(Row("Zoo", true)->Scanning, c.album == zoo);
    EXPECT_FALSE(Row("Beach", true)->Scanning);
  }
}

TEST_F(AlbumsViewTest, AutoScrollStepsOnlyNearTheEdges) {
  struct Case {
    float dy;
    float step;
  };
  const float h = 400;
  // The edge zones are 28 high and exclude their inner border. In an area 400 high, 27 scrolls up
  // and 28 does not, while 372 stays still and 373 scrolls down.
  const Case cases[] = {{0, -16}, {27, -16}, {28, 0}, {200, 0}, {h - 28, 0}, {h - 27, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dy);
    EXPECT_EQ(AlbumsView::AutoScrollStep(c.dy, h), c.step);
  }
  b_.Album("Zoo");
  view_->Reload();
  // Draw sets the scroll rectangle, so it has to run before ScrollRect is read.
  h_.Frames(2);
  const ui::TargetRect area = view_->ScrollRect();
  view_->AutoScroll(ImVec2(area.min.x + 10, area.min.y + 5));
  h_.Frames(2);
  EXPECT_EQ(view_->ScrollY(), 0) << "never above the top";
  view_->AutoScroll(ImVec2(area.max.x + 50, area.min.y + 5));
  EXPECT_EQ(view_->ScrollY(), 0);
}

TEST_F(AlbumsViewTest, FolderAtFindsRegisteredFoldersOnly) {
  const int64_t zoo = b_.Album("Zoo");
  const int64_t reg = b_.Folder(zoo, "registered");
  b_.Photo(zoo, "registered/a.jpg");
  b_.Photo(zoo, "photos_only/b.jpg");
  view_->OpenAlbum(zoo);
  // The hit test needs the rectangles of a drawn frame. Nothing below rebuilds the rows, so the
  // three pointers stay good.
  h_.Frames(2);
  const NavRow* known = Row("registered");
  const NavRow* unknown = Row("photos_only");
  const NavRow* album = Row("Zoo", true);
  ASSERT_TRUE(known && unknown && album);
  FolderHit hit = view_->FolderAt(Centre(known->Rect));
  EXPECT_EQ(hit.Item.Kind, models::LibraryItemFolder);
  EXPECT_EQ(hit.Item.FolderID, reg);
  EXPECT_EQ(hit.Item.RelPath, RelPath("registered"));
  EXPECT_EQ(hit.Pos.x, known->Rect.min.x);
  EXPECT_EQ(hit.Size.y, AlbumsView::kRowHeight);
  EXPECT_TRUE(view_->FolderAt(Centre(unknown->Rect)).Item.Kind.empty());
  EXPECT_TRUE(view_->FolderAt(Centre(album->Rect)).Item.Kind.empty()) << "album rows are no targets";
  EXPECT_TRUE(view_->FolderAt(ImVec2(700, 300)).Item.Kind.empty());
}

TEST_F(AlbumsViewTest, OnlyRegisteredFoldersDragAndNeverFromTheChevron) {
  const int64_t zoo = b_.Album("Zoo");
  b_.Folder(zoo, "registered");
  b_.Photo(zoo, "photos_only/b.jpg");
  std::vector<models::LibraryItem> offered;
  // Set before OpenAlbum because the drag sources are made while the rows are built. The single
  // offer expected below also shows that drawing frames makes no new ones.
  view_->FolderDrag = [&](const models::LibraryItem& item, const ui::Clickable& look) {
    offered.push_back(item);
    return std::make_unique<ui::DragSource>(look);
  };
  view_->OpenAlbum(zoo);
  h_.Frames(2);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].RelPath, RelPath("registered"));
  const NavRow* known = Row("registered");
  ASSERT_TRUE(known && known->Drag);
  // Positions are relative to the row. kDragArmX is 35, the 7 and 28 that DrawRow leaves for the
  // chevron before the row's content, so 34 is still the chevron's and 35 may start a drag.
  EXPECT_FALSE(known->Drag->CanStart(ImVec2(34, 10)));
  EXPECT_TRUE(known->Drag->CanStart(ImVec2(35, 10)));
  EXPECT_EQ(Row("photos_only")->Drag, nullptr);
}

TEST_F(AlbumsViewTest, TappingARowPicksIt) {
  const int64_t zoo = b_.Album("Zoo");
  b_.Folder(zoo, "a");
  std::vector<std::string> picked;
  view_->OnSelect = [&](int64_t album, const RelPath& folder) {
    picked.push_back(std::to_string(album) + ":" + folder.str());
  };
  view_->OpenAlbum(zoo);
  h_.Frames(2);
  const NavRow* row = Row("a");
  ASSERT_TRUE(row);
  h_.Click(Centre(row->Rect));
  EXPECT_EQ(picked, (std::vector<std::string>{std::to_string(zoo) + ":a"}));
  // Looked up afresh, since picking a row rebuilds the list and the earlier pointer may no longer
  // be a shown row.
  EXPECT_TRUE(Row("a")->Highlighted);
}

TEST_F(AlbumsViewTest, FollowMoveCarriesExpandedFlags) {
  const int64_t zoo = b_.Album("Zoo");
  // Opens a, a/b and a/b/c, but not d itself. None of these folders exist in the library, so the
  // flags are kept independently of the rows.
  view_->Select(zoo, RelPath("a/b/c/d"));
  view_->Expand(zoo, RelPath("a/b/c"));  // already open: stays open
  view_->Expand(zoo, RelPath("ab"));
  models::LibraryItem moved{std::string(models::LibraryItemFolder), zoo, RelPath("a/b"), 0, 7};
  view_->FollowMove(moved, RelPath("x/y/b"));
  const ExpandedFolders flags = view_->Expanded(zoo);
  std::vector<std::string> open;
  for (const auto& [path, flag] : flags) open.push_back(path.str() + (flag ? "" : " (closed)"));
  // a/b and a/b/c are carried to x/y/b and x/y/b/c, and the new ancestors x and x/y are opened so
  // the moved folder can be seen. The old parent a keeps its flag, and ab, which only begins with
  // the same letter, is untouched.
  EXPECT_EQ(open, (std::vector<std::string>{"a", "ab", "x", "x/y", "x/y/b", "x/y/b/c"}));
  EXPECT_TRUE(view_->Expanded(999).empty());
}


TEST_F(AlbumsViewTest, ChevronsOpenAndCloseAndSecondaryTapsShowTheMenus) {
  const int64_t zoo = b_.Album("Zoo");
  b_.Folder(zoo, "a/b");
  int album_menus = 0;
  std::vector<std::string> folder_menus;
  // The entries are asked for when a menu opens, not when rows are built; the count of 1 below
  // depends on that.
  view_->AlbumActions = [&](const AlbumRowData& row) {
    ++album_menus;
    EXPECT_EQ(row.Album.ID, zoo);
    return std::vector<ui::MenuItem>{{"Rename", [] {}}};
  };
  view_->FolderActions = [&](int64_t, const RelPath& folder) {
    folder_menus.push_back(folder.str());
    return std::vector<ui::MenuItem>{{"Move", [] {}}};
  };
  view_->Reload();
  h_.Frames(2);
  const ui::TargetRect album = Row("Zoo", true)->Rect;
  // The centre of the chevron: DrawRow places it 12 in and 18 wide, so its middle is at 21, or 7 +
  // 14.
  const ImVec2 chevron(album.min.x + 7 + 14, Centre(album).y);
  h_.Click(chevron);
  EXPECT_EQ(view_->OpenAlbumID(), zoo);
  EXPECT_FALSE(view_->Selected().has_value()) << "the chevron opens without selecting";
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Zoo v", "  a >"}));

  // The folder rows are new since the last frame and have no rectangle until they are drawn.
  h_.Frames(2);
  h_.Click(ImVec2(Row("a")->Rect.min.x + 7 + 14, Centre(Row("a")->Rect).y));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Zoo v", "  a v", "    a/b"}));

  h_.Frames(2);
  EXPECT_EQ(h_.Canvas().Size(), 0u);
  // Button 1 is the secondary button, which opens the menu instead of picking the row.
  h_.Click(Centre(Row("a/b")->Rect), 1);
  EXPECT_EQ(folder_menus, (std::vector<std::string>{"a/b"}));
  EXPECT_EQ(h_.Canvas().Size(), 1u) << "a pop-up menu";
  h_.Tap(testing::HeadlessUi::kEscapeKey);
  h_.Frames(2);
  ASSERT_EQ(h_.Canvas().OpenCount(), 0u) << "Escape closes the menu";

  h_.Click(Centre(Row("Zoo", true)->Rect), 1);
  EXPECT_EQ(album_menus, 1);
  h_.Tap(testing::HeadlessUi::kEscapeKey);
  h_.Frames(2);
  // The position taken at the start still fits, because the album row stays first and the folders
  // open below it.
  h_.Click(chevron);
  EXPECT_EQ(view_->OpenAlbumID(), 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Zoo >"}));
}

}  // namespace
}  // namespace hollvane::widgets::album_navigator
