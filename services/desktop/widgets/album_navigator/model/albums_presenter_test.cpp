/*
 * Seeds albums, folders and photo rows, then checks what AlbumsPresenter makes of them. Most tests
 * share a fixture whose presenter reads the very repositories the seeding calls write to, so a row
 * added in a test is visible to the next presenter call. Folder trees are turned into text lines,
 * which lets one vector comparison cover order, nesting, ids and counts. Selection tests also read
 * the stored key past the presenter. The last test builds its own library and fills it by scanning
 * real files.
 */
#include "services/desktop/widgets/album_navigator/model/albums_presenter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/data/consts/errors.h"
#include "testing/browse_library.h"
#include "testing/image_fixtures.h"
#include "testing/scan_library.h"

namespace hollvane::widgets::album_navigator {
namespace {

// GoogleTest constructs a new fixture for each TEST_F, so albums and the stored selection of one
// test don't reach another.
class AlbumsPresenterTest : public ::testing::Test {
 protected:
  testing::BrowseLibrary& b() { return b_; }

  // The tree flattened in display order as "path id photo/total/missing".
  static void Flatten(const FolderNode& node, std::vector<std::string>* out) {
    // A folder's line is written before the recursion, so parents precede their children and the
    // vector order also checks the sibling order. An unregistered "2019/june" with two photos, one
    // of them missing, gives "2019/june [june] 0 2/2/1".
    for (const FolderNode& c : node.Children) {
      out->push_back(c.RelPath.str() + " [" + c.Name + "] " + std::to_string(c.ID) + " " +
                     std::to_string(c.PhotoCount) + "/" + std::to_string(c.TotalCount) + "/" +
                     std::to_string(c.MissingTotal));
      Flatten(c, out);
    }
  }
  // Flatten visits children only, so the root gets its own first line here. The checks are EXPECTs
  // because ASSERT macros need a void function. On an error the result is an empty vector, which
  // matches no expected tree, as each of those starts with a root line.
  std::vector<std::string> Tree(int64_t album) {
    Result<FolderNode> root = presenter_.FolderTree(Context(), album);
    EXPECT_TRUE(root.ok()) << root.error().Message();
    if (!root.ok()) return {};
    EXPECT_TRUE(root->RelPath.empty());
    EXPECT_EQ(root->ID, 0);
    EXPECT_EQ(root->Name, "");
    std::vector<std::string> out{"root " + std::to_string(root->PhotoCount) + "/" +
                                 std::to_string(root->TotalCount) + "/" + std::to_string(root->MissingTotal)};
    Flatten(*root, &out);
    return out;
  }
  // Reads the key directly from the repository. SelectedAlbumID answers nullopt for a bad value as
  // well as for an absent key, so only this shows that the key was really removed.
  std::string Stored() {
    Result<repositories::AppStateValue> v = b_.state->Get(Context(), kSelectedAlbumKey);
    EXPECT_TRUE(v.ok());
    return v.ok() && v->found ? v->value : "<absent>";
  }

  // Must stay declared before presenter_: members are initialised in declaration order, and
  // presenter_ takes its repositories from this one.
  testing::BrowseLibrary b_;
  AlbumsPresenter presenter_{b_.albums, b_.subfolders, b_.photos, b_.state, b_.verify};
};

TEST_F(AlbumsPresenterTest, LoadListsAlbumsByTitleWithPresentAndMissingCounts) {
  // Created out of title order, so rows returned in creation order would fail the comparison
  // below.
  const int64_t zoo = b().Album("Zoo");
  const int64_t empty = b().Album("Empty");
  const int64_t beach = b().Album("Beach");
  b().Photo(zoo, "a.jpg");
  b().Photo(zoo, "2019/b.jpg", {.missing = true});
  b().Photo(zoo, "2019/june/c.jpg", {.missing = true});
  b().Photo(beach, "x/y.jpg");

  Result<std::vector<AlbumRowData>> rows = presenter_.Load(Context());
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  ASSERT_EQ(rows->size(), 3u);
  struct Want {
    int64_t id;
    int photos;
    int missing;
  };
  // Zoo has one present photo and two missing ones at different depths: PhotoCount is 3 because
  // missing photos count too, and MissingCount is 2. Missing photos don't make the album itself
  // missing.
  const Want want[] = {{beach, 1, 0}, {empty, 0, 0}, {zoo, 3, 2}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*rows)[i].Album.ID, want[i].id);
    EXPECT_EQ((*rows)[i].PhotoCount, want[i].photos);
    EXPECT_EQ((*rows)[i].MissingCount, want[i].missing);
    EXPECT_FALSE((*rows)[i].IsMissing());
  }
}

TEST_F(AlbumsPresenterTest, AlbumWithoutPhotosOrFoldersHasABareRoot) {
  const int64_t album = b().Album("Empty");
  EXPECT_EQ(Tree(album), std::vector<std::string>{"root 0/0/0"});
}

TEST_F(AlbumsPresenterTest, FolderTreeShapes) {
  struct Case {
    const char* name;
    std::vector<std::string> registered;
    std::vector<std::pair<std::string, bool>> photos;  // path, missing
    std::vector<std::string> want;                     // ids shown as R (registered) or 0
  };
  // In the second case a plain byte sort of whole paths would fail: space and '-' both sort before
  // '/', so "2019 trip" and "2019-x" would land between "2019" and "2019/june". In the third, the
  // root has r.jpg directly (1), four photos in all (1 + 2 + 1) and two missing, a/x2.jpg and
  // b/c/y.jpg.
  const Case cases[] = {
      {"ancestors of a deep photo folder",
       {},
       {{"2019/june/day1/a.jpg", false}, {"2019/june/day1/b.jpg", true}},
       {"root 0/2/1", "2019 [2019] 0 0/2/1", "2019/june [june] 0 0/2/1", "2019/june/day1 [day1] 0 2/2/1"}},
      {"a subtree sorts before siblings sharing the prefix",
       {"2019", "2019 trip", "2019/june", "2019-x"},
       {},
       {"root 0/0/0", "2019 [2019] R 0/0/0", "2019/june [june] R 0/0/0", "2019 trip [2019 trip] R 0/0/0",
        "2019-x [2019-x] R 0/0/0"}},
      {"registered and photo-only folders mixed, root photos counted at the root",
       {"b"},
       {{"r.jpg", false}, {"a/x.jpg", false}, {"a/x2.jpg", true}, {"b/c/y.jpg", true}},
       {"root 1/4/2", "a [a] 0 2/2/1", "b [b] R 0/1/1", "b/c [c] 0 1/1/1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case adds an album to the same library, so the later trees also prove that folders and
    // photos of other albums stay out.
    const int64_t album = b().Album(c.name);
    for (const std::string& f : c.registered) b().Folder(album, f);
    for (const auto& [path, missing] : c.photos) b().Photo(album, path, {.missing = missing});
    std::vector<std::string> got = Tree(album);
    // Registered folders carry their own row ids; show them as "R".
    Result<std::vector<models::AlbumFolderInfo>> reg = b().subfolders->ForAlbum(Context(), album);
    ASSERT_TRUE(reg.ok());
    // Only a line carrying the folder's actual row id is rewritten: with id 7, "b [b] 7 0/1/1"
    // becomes "b [b] R 0/1/1". A wrong id keeps its number and fails the comparison. The space
    // ending the mark stops id 1 from matching 12.
    for (const models::AlbumFolderInfo& f : *reg) {
      for (std::string& line : got) {
        const std::string mark = f.RelPath.str() + " [" + f.RelPath.Name() + "] " + std::to_string(f.ID) + " ";
        if (line.rfind(mark, 0) == 0) line = f.RelPath.str() + " [" + f.RelPath.Name() + "] R " + line.substr(mark.size());
      }
    }
    EXPECT_EQ(got, c.want);
  }
}

// The empty folder has 0 photos and 0 missing, equal numbers that must still not count as all
// missing. "gone" has 2 of 2 missing, "half" 1 of 2, and the root 3 of 4.
TEST_F(AlbumsPresenterTest, AllMissingNeedsPhotosAndEveryOneMissing) {
  const int64_t album = b().Album("A");
  b().Folder(album, "empty");
  b().Photo(album, "gone/a.jpg", {.missing = true});
  b().Photo(album, "gone/b.jpg", {.missing = true});
  b().Photo(album, "half/a.jpg", {.missing = true});
  b().Photo(album, "half/b.jpg");
  Result<FolderNode> root = presenter_.FolderTree(Context(), album);
  ASSERT_TRUE(root.ok());
  ASSERT_EQ(root->Children.size(), 3u);
  EXPECT_EQ(root->Children[0].Name, "empty");
  EXPECT_FALSE(root->Children[0].AllMissing());
  EXPECT_EQ(root->Children[1].Name, "gone");
  EXPECT_TRUE(root->Children[1].AllMissing());
  EXPECT_EQ(root->Children[2].Name, "half");
  EXPECT_FALSE(root->Children[2].AllMissing());
  EXPECT_FALSE(root->AllMissing());
}

TEST_F(AlbumsPresenterTest, GetAnswersNotFoundWithoutAnError) {
  const int64_t album = b().Album("A");
  // Zero, a negative id and an id beyond the only album must all give a successful result holding
  // nullopt.
  for (int64_t id : {int64_t{0}, album + 100, int64_t{-3}}) {
    SCOPED_TRACE(id);
    Result<std::optional<models::AlbumInfo>> got = presenter_.Get(Context(), id);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_FALSE(got->has_value());
  }
  Result<std::optional<models::AlbumInfo>> got = presenter_.Get(Context(), album);
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->Title, "A");
}

TEST_F(AlbumsPresenterTest, SelectionRoundTripsAndZeroRemovesTheKey) {
  const int64_t album = b().Album("A");
  // An Error tests true when it holds a failure, so ASSERT_FALSE here means the call succeeded.
  ASSERT_FALSE(presenter_.Select(Context(), album));
  EXPECT_EQ(Stored(), std::to_string(album));
  Result<std::optional<int64_t>> got = presenter_.SelectedAlbumID(Context());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, std::optional<int64_t>(album));

  ASSERT_FALSE(presenter_.Select(Context(), 0));
  EXPECT_EQ(Stored(), "<absent>");
  // With the key gone, reading the selection is still a success without a value.
  got = presenter_.SelectedAlbumID(Context());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_FALSE(got->has_value());
}

TEST_F(AlbumsPresenterTest, StaleOrGarbledSelectionIsRemoved) {
  const int64_t kept = b().Album("Kept");
  const int64_t deleted = b().Album("Deleted");
  // Deletes the row behind the presenter's back, leaving an id that is a valid number but names no
  // album.
  b().lib.rows->Exec("DELETE FROM albums WHERE id = ?", {deleted});
  // A lenient parser would accept some of these: the kept album's id followed by "x" starts with a
  // living id, and " 1" has a space that strtoll skips. The last value is above the int64_t
  // maximum of 9223372036854775807.
  const std::string cases[] = {"abc", std::to_string(deleted), std::to_string(kept) + "x", " 1", "-1",
                               "99999999999999999999"};
  for (const std::string& value : cases) {
    SCOPED_TRACE(value);
    // Written through the repository because Select takes an int64_t and so can't store text such
    // as "abc".
    ASSERT_FALSE(b().state->Set(Context(), kSelectedAlbumKey, value));
    Result<std::optional<int64_t>> got = presenter_.SelectedAlbumID(Context());
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_FALSE(got->has_value());
    EXPECT_EQ(Stored(), "<absent>");
  }
}

TEST_F(AlbumsPresenterTest, CheckAvailabilityMarksVanishedFoldersAndClearsReturnedOnes) {
  const int64_t here = b().Album("Here");
  const int64_t gone = b().Album("Gone");
  const std::string gone_path = b().AlbumPath(gone);
  // A rename keeps the folder's contents, so the same folder can return later in the test.
  std::filesystem::rename(gone_path, gone_path + ".away");

  Result<std::vector<models::AlbumInfo>> missing = presenter_.CheckAvailability(Context());
  ASSERT_TRUE(missing.ok()) << missing.error().Message();
  ASSERT_EQ(missing->size(), 1u);
  EXPECT_EQ((*missing)[0].ID, gone);
  // Load reads the repositories afresh, so a missing row here shows that the check stored its
  // mark. "Gone" sorts before "Here" and is therefore row 0, although it was created second.
  Result<std::vector<AlbumRowData>> rows = presenter_.Load(Context());
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].Album.ID, gone);
  EXPECT_TRUE((*rows)[0].IsMissing());
  EXPECT_EQ((*rows)[1].Album.ID, here);
  EXPECT_FALSE((*rows)[1].IsMissing());

  std::filesystem::rename(gone_path + ".away", gone_path);
  // The return is noticed only by another check, which has to clear the stored mark before Load
  // reads it.
  missing = presenter_.CheckAvailability(Context());
  ASSERT_TRUE(missing.ok());
  rows = presenter_.Load(Context());
  ASSERT_TRUE(rows.ok());
  EXPECT_FALSE((*rows)[0].IsMissing());
}

TEST_F(AlbumsPresenterTest, RepositoryErrorsComeBackUnchanged) {
  // A cancelled context stands in for a failing database: every read must
  // hand its error back instead of a half-filled answer.
  auto [ctx, cancel] = Context().WithCancel();
  // Cancelled before any presenter call. The seeding below doesn't receive this context.
  cancel();
  const int64_t album = b().Album("A");
  b().Photo(album, "a/b.jpg");
  EXPECT_TRUE(errors::Is(presenter_.Load(ctx).error(), context_errors::ErrCanceled));
  EXPECT_TRUE(errors::Is(presenter_.FolderTree(ctx, album).error(), context_errors::ErrCanceled));
  EXPECT_TRUE(errors::Is(presenter_.Get(ctx, album).error(), context_errors::ErrCanceled));
  EXPECT_TRUE(errors::Is(presenter_.SelectedAlbumID(ctx).error(), context_errors::ErrCanceled));
}

// The tree of a real folder after a real scan: scanned folders are
// registered (an empty one shows with counts 0), and a file removed from
// disk shows as missing after the next scan.
TEST(AlbumsPresenterScanTest, TreeOfAScannedFolder) {
  // Declared before lib, so it is destroyed after the library whose database file lies inside it.
  testing::TempDir dir;
  testing::ScanLibrary lib((dir.path() / "library.db").string());
  ASSERT_TRUE(lib.ok());
  const std::filesystem::path root = dir.path() / "Summer";
  // All four files get the same bytes, so the count of 4 below also shows that equal contents at
  // different paths stay separate photos.
  const testing::Bytes jpeg = testing::Encode(testing::GradientImage(40, 30), "jpeg");
  for (const char* rel : {"2019/june/a.jpg", "2019/june/b.jpg", "2019 trip/c.jpg", "top.jpg"}) {
    std::filesystem::create_directories((root / rel).parent_path());
    ASSERT_FALSE(lib.real_fs->WriteBytes((root / rel).string(), jpeg));
  }
  std::filesystem::create_directories(root / "empty");
  Result<int64_t> album = lib.AddAlbum(root.string(), "Summer");
  ASSERT_TRUE(album.ok()) << album.error().Message();
  ASSERT_FALSE(lib.Scan(*album).Err);
  // Only the file goes and its folder stays. The earlier scan is needed: without it the photo
  // would have no row to turn missing.
  std::filesystem::remove(root / "2019 trip/c.jpg");
  ASSERT_FALSE(lib.Scan(*album).Err);

  AlbumsPresenter presenter(lib.albums, lib.subfolders, lib.photos,
                            std::make_shared<repositories::AppStateRepository>(lib.db, lib.clock),
                            std::make_shared<usecases::AlbumVerifyUseCase>(lib.albums, lib.real_fs,
                                                                           lib.log.logger()));
  Result<FolderNode> tree = presenter.FolderTree(Context(), *album);
  ASSERT_TRUE(tree.ok()) << tree.error().Message();
  // Only top.jpg lies directly in the root. The removed c.jpg still counts towards the total of 4.
  EXPECT_EQ(tree->PhotoCount, 1);
  EXPECT_EQ(tree->TotalCount, 4);
  EXPECT_EQ(tree->MissingTotal, 1);
  std::vector<std::string> names;
  for (const FolderNode& c : tree->Children) names.push_back(c.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"2019", "2019 trip", "empty"}));
  ASSERT_EQ(tree->Children.size(), 3u);
  const FolderNode& y2019 = tree->Children[0];
  // "2019" holds no photo directly, yet has a row id because the scan registered it.
  EXPECT_NE(y2019.ID, 0);
  EXPECT_EQ(y2019.TotalCount, 2);
  ASSERT_EQ(y2019.Children.size(), 1u);
  EXPECT_EQ(y2019.Children[0].RelPath, models::RelPath("2019/june"));
  EXPECT_EQ(y2019.Children[0].PhotoCount, 2);
  EXPECT_TRUE(tree->Children[1].AllMissing());
  EXPECT_EQ(tree->Children[2].TotalCount, 0);
  EXPECT_FALSE(tree->Children[2].AllMissing());

  Result<std::vector<AlbumRowData>> rows = presenter.Load(Context());
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  // The album row must agree with the tree's root: 4 photos, 1 missing.
  EXPECT_EQ((*rows)[0].PhotoCount, 4);
  EXPECT_EQ((*rows)[0].MissingCount, 1);
}

}  // namespace
}  // namespace hollvane::widgets::album_navigator
