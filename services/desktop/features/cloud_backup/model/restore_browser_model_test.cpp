/*
 * Checks what the restore browser shows and does with a catalog, using small catalogs built in
 * memory. BrowserCatalogOf turns short specs into catalog files with ids numbered by position and
 * a preset selection; most tests hand the result to a RestoreBrowserModel, narrow it by folder or
 * search, tick rows and compare the rows, summary or texts that come back. The free functions for
 * the tree, the notices, the default destination, the source line and the result text are called
 * directly. Expected texts are literal English, so the fixture sets the language once for the
 * suite, and a test that changes it has to set it back.
 */
#include "services/desktop/features/cloud_backup/model/restore_browser_model.h"

#include <gtest/gtest.h>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/lib/context.h"
#include "testing/ui_texts.h"

namespace hollvane::features::cloud_backup {
namespace {

// The specs are written as positional brace lists, so the order of these fields is part of every
// test below. Five of them are bools: a new one put between them would silently shift the meaning
// of existing specs, while one added at the end with a default leaves them alone.
struct BrowserFileSpec {
  const char* folder;
  const char* rel;
  int64_t size = 1000;
  bool available = true;
  bool present = false;
  bool older = false;
  bool different = false;
  bool in_library = false;
  const char* in_library_as = "";
  bool changed_in_library = false;
};

// Ids follow the position in the list: the first spec becomes "id-0", the fourth "id-3". Tests
// name files by these ids in SelectedIDs and in the restore stats, so inserting a spec in the
// middle of a list renumbers those after it.
models::BackupRestoreCatalog BrowserCatalogOf(std::initializer_list<BrowserFileSpec> specs) {
  models::BackupRestoreCatalog c;
  c.AccountID = 42;
  int n = 0;
  for (const BrowserFileSpec& s : specs) {
    models::BackupRestoreFile f;
    f.ID = "id-" + std::to_string(n++);
    f.Folder = s.folder;
    f.RelPath = s.rel;
    f.Size = s.size;
    f.Available = s.available;
    f.Present = s.present;
    f.Older = s.older;
    f.Different = s.different;
    f.InLibrary = s.in_library;
    f.InLibraryAs = s.in_library_as;
    f.ChangedInLibrary = s.changed_in_library;
    // The catalog's own proposal: available, not an earlier version and not yet at the
    // destination. Being in the library plays no part here, so a held photo starts ticked, which
    // gives ProposeWhatIsLost something to clear.
    f.Selected = s.available && !s.older && !s.present;
    f.CreatedAt = 1'551'744'000;  // 2019-03-05 00:00 UTC
    c.Files.push_back(f);
  }
  return c;
}

// Visible() holds indexes into Catalog().Files, not the files, so each one is looked up there. The
// result keeps the catalog's order, and the comparisons check order as well as content.
std::vector<std::string> ShownPaths(const RestoreBrowserModel& m) {
  std::vector<std::string> out;
  for (size_t i : m.Visible()) out.push_back(m.Catalog().Files[i].Folder + "/" + m.Catalog().Files[i].RelPath);
  return out;
}

class RestoreBrowserModelTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, not before each test, so a language set inside a
  // test stays in force for the tests after it.
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }
};

// The folder matches whole path parts while the search matches any piece of the text: folder
// "Album/2020" leaves out "Album/2020b/d.jpg", but the search "ALBUM/2020" finds it. The Cyrillic
// names require case folding beyond ASCII, and "отпуск/мо" has to match across the slash that
// joins album folder and path.
TEST_F(RestoreBrowserModelTest, AFolderShowsOnlyWhatLiesBelowItAndTheSearchIgnoresCase) {
  RestoreBrowserModel m(BrowserCatalogOf({{"Album", "2020/a.jpg"},
                                          {"Album", "2020/x/b.jpg"},
                                          {"Album", "2021/c.jpg"},
                                          {"Album", "2020b/d.jpg"},
                                          {"Отпуск", "Море.JPG"}}));
  struct Case {
    const char* folder;
    const char* search;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", "", {"Album/2020/a.jpg", "Album/2020/x/b.jpg", "Album/2021/c.jpg", "Album/2020b/d.jpg", "Отпуск/Море.JPG"}},
      {"Album/2020", "", {"Album/2020/a.jpg", "Album/2020/x/b.jpg"}},
      {"Album/2020/x", "", {"Album/2020/x/b.jpg"}},
      {"", "ALBUM/2020", {"Album/2020/a.jpg", "Album/2020/x/b.jpg", "Album/2020b/d.jpg"}},
      {"", "отпуск/мо", {"Отпуск/Море.JPG"}},
      {"Album/2021", "a.jpg", {}},
  };
  // One model serves all the cases, so a new folder or search has to replace the previous one
  // instead of narrowing it further. Both apply together: in the last case a.jpg exists, but under
  // 2020, so folder "Album/2021" shows nothing.
  for (const Case& tc : cases) {
    m.SetFolder(tc.folder);
    m.SetSearch(tc.search);
    EXPECT_EQ(ShownPaths(m), tc.want) << tc.folder << " / " << tc.search;
  }
  // The last case left "a.jpg" as the search, which would hide four of the five files. The
  // all-albums id begins with a NUL byte and is passed as a std::string; as a const char*, like
  // Case::folder, it would be cut to "" and repeat the empty-folder case.
  m.SetSearch("");
  m.SetFolder(kAllAlbumsNode);
  EXPECT_EQ(m.Visible().size(), 5u);
}

TEST_F(RestoreBrowserModelTest, SelectingShownFilesNeverTicksWhatCannotBeRestoredAndClearingReachesHiddenFiles) {
  RestoreBrowserModel m(BrowserCatalogOf({{"A", "gone.jpg", 10, false},
                                          {"A", "here.jpg", 10, true, true},
                                          {"A", "old.jpg", 10, true, false, true},
                                          {"B", "hidden.jpg"}}));
  // hidden.jpg starts ticked by the catalog's proposal. Without this call "id-3" would still be
  // selected after SelectShown, although folder "A" does not show it.
  m.ClearAll();
  m.SetFolder("A");
  m.SelectShown();
  m.SetChecked(0, true);  // unavailable: stays unticked
  m.SetChecked(1, true);  // present: stays unticked
  // old.jpg is an earlier version, so the catalog did not propose it, yet it can be restored and
  // SelectShown ticks it. Being proposed and being restorable are separate rules.
  EXPECT_EQ(m.SelectedIDs(), (std::vector<std::string>{"id-2"}));

  m.SetFolder("");
  // Positions count shown rows. With no folder set all four files are listed, so position 3 is
  // hidden.jpg; under folder "A" the list ends at position 2.
  m.SetChecked(3, true);
  m.SetFolder("A");
  m.ClearAll();
  EXPECT_TRUE(m.SelectedIDs().empty());
}

// The sizes add up in steps of 1000: 1500 + 500 bytes read "2.0 KB".
TEST_F(RestoreBrowserModelTest, TheSummaryLeadsWithWhatIsMissingAndTheButtonNeedsFilesAndAFolder) {
  RestoreBrowserModel m(BrowserCatalogOf({{"A", "a.jpg", 1500}, {"A", "b.jpg", 500, true, false, false, true}}));
  RestoreSummary s = m.Summary("/home/ann/Restored");
  EXPECT_EQ(s.Text,
            "Files selected: 2 · 2.0 KB. Album folders will be preserved. Different versions will be saved as "
            "separate files.");
  EXPECT_EQ(s.Confirm, "Restore files (2)");
  EXPECT_TRUE(s.CanRestore);

  // The search hides both files but does not untick them, so the text still counts 2. The missing
  // folder is named before the empty list, and the empty target alone is enough to refuse the
  // restore.
  m.SetSearch("nothing like it");
  s = m.Summary("");
  // rfind with position 0 can match only at the start of the string, so this is a prefix check;
  // the rest of the text is left open.
  EXPECT_EQ(s.Text.rfind("Choose a destination folder. No files found. Change your search. Files selected: 2", 0), 0u)
      << s.Text;
  EXPECT_FALSE(s.CanRestore);

  // The opposite case: a folder is given but no file is ticked.
  m.ClearAll();
  s = m.Summary("/home/ann/Restored");
  EXPECT_EQ(s.Confirm, "Restore files (0)");
  EXPECT_FALSE(s.CanRestore);
}

// Several files carry more than one flag, to fix which status wins. Present beats older and
// different, unavailable beats the same two, different beats older, and older beats in-library.
// For files with different content, another name in the library or a change there is told instead
// of "Save a separate copy".
TEST_F(RestoreBrowserModelTest, RowsNameTheFileAndTellItsStatusInOrderOfWeight) {
  RestoreBrowserModel m(BrowserCatalogOf({{"A", "2020/x.jpg", 1500, true, true, true, true},
                                          {"A", "gone", 1, false, false, true, true},
                                          {"A", "d.jpg", 1, true, false, true, true},
                                          {"A", "o.jpg", 1, true, false, true, false, true},
                                          {"A", "kept.jpg", 1, true, false, false, false, true},
                                          {"A", "new.jpg", 1},
                                          {"A", "renamed.jpg", 1, true, false, false, true, false, "/p/A/2021/now.jpg"},
                                          {"A", "saved-over.jpg", 1, true, false, false, true, false, "", true},
                                          {"A", "same.jpg", 1, true, false, false, false, false, "/p/B/same.jpg"}}));
  // In the order of the specs above, matched by index. A file held elsewhere is told by its name
  // alone when that differs (now.jpg for renamed.jpg); for same.jpg the name would say nothing
  // new, so the folder is added: B/same.jpg.
  const char* statuses[] = {"Already present · skipped",
                            "File unavailable",
                            "Save a separate copy",
                            "Earlier version",
                            "In the library",
                            "Not in the library",
                            "In the library as now.jpg",
                            "Changed in the library",
                            "In the library as B/same.jpg"};
  for (size_t i = 0; i < std::size(statuses); ++i) {
    std::optional<RestoreFileRow> row = m.Row(i);
    ASSERT_TRUE(row);
    // Without a line break find returns npos, and npos + 1 wraps to 0: the whole text would then
    // be compared, and the size in front of the status would fail the check.
    EXPECT_EQ(row->Size.substr(row->Size.find('\n') + 1), statuses[i]) << i;
  }
  std::optional<RestoreFileRow> first = m.Row(0);
  EXPECT_EQ(first->Check, "x.jpg");
  EXPECT_FALSE(first->Enabled);
  EXPECT_EQ(first->Size.substr(0, first->Size.find('\n')), "1.5 KB");
  EXPECT_EQ(first->Detail.substr(0, first->Detail.find(" · ")), "A/2020/x.jpg");
  EXPECT_TRUE(m.Row(4)->Enabled) << "a held photo may still be chosen";
  EXPECT_TRUE(m.Row(5)->Enabled);
  // Nine files take positions 0 to 8, so 9 is the first one past the end.
  EXPECT_FALSE(m.Row(9));

  // Proposed by the catalog, a photo the library still holds, here or
  // under another name, is not ticked; one it holds other content for is.
  m.ProposeWhatIsLost();
  // These four rows all start ticked by the catalog's proposal, so the two cleared ones show the
  // work of ProposeWhatIsLost. Row 6 is cleared despite its different flag, because the library
  // has it as now.jpg.
  EXPECT_FALSE(m.Row(4)->Checked);
  EXPECT_TRUE(m.Row(5)->Checked);
  EXPECT_FALSE(m.Row(6)->Checked);
  EXPECT_TRUE(m.Row(7)->Checked);
}

// A file's date reads as every other date of the language does, the
// source line's among them.
TEST_F(RestoreBrowserModelTest, RowDatesTakeTheLanguagesOwnForm) {
  models::BackupRestoreCatalog c = BrowserCatalogOf({{"A", "x.jpg"}});
  // Noon, so that the day is the 5th in any time zone the tests run in.
  c.Files[0].CreatedAt = 1'551'787'200;
  // Equal first and last dates make the source line print one date, which can be compared with the
  // row's.
  c.FirstDate = c.LastDate = c.Files[0].CreatedAt;
  // Built before the language changes and kept through both cases, so the row's text has to be
  // made when Row is called, not stored with the model.
  const RestoreBrowserModel m(c);
  struct Case {
    const char* language;
    const char* detail;
    const char* source;
  } cases[] = {
      {"en", "A/x.jpg · Mar 5, 2019", "Google Drive · Mar 5, 2019"},
      {"ru", "A/x.jpg · 05.03.2019", "Google Диск · 05.03.2019"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.language);
    ASSERT_TRUE(i18n::SetLanguage(tc.language));
    EXPECT_EQ(m.Row(0)->Detail, tc.detail);
    EXPECT_EQ(RestoreSourceLine(m.Catalog(), {.GoogleDrive = true}), tc.source);
  }
  // Later tests of the suite compare English texts, and the suite's setup does not run again.
  ASSERT_TRUE(i18n::SetLanguage("en"));
}

// Before a restore the browser says where each album of the selection
// goes, with the album's recorded folder where a title alone could be
// either of two albums.
TEST_F(RestoreBrowserModelTest, TheAlbumsOfTheSelectionAreNamedWithTheirPlace) {
  using Kind = models::BackupRestoreAlbumPlace::Kind;
  models::BackupRestoreCatalog c = BrowserCatalogOf({{"Photos", "x.jpg"}, {"Photos-1bc214c1", "y.jpg"}, {"Trip", "z.jpg"}});
  // AlbumKey ties a file to the entry of c.Albums that starts with the same path. Titles could not
  // do it, since two of the albums are called "Photos".
  c.Files[0].AlbumKey = "/home/ann/Photos";
  c.Files[1].AlbumKey = "/home/ann/Old/Photos";
  c.Files[2].AlbumKey = "/media/old/Trip";
  // Each entry gives the recorded folder, the title, the place the files go to and the kind, which
  // picks the wording. For the first album the recorded folder and the place are the same, and its
  // line shows the path once.
  c.Albums = {{"/home/ann/Photos", "Photos", "/home/ann/Photos", Kind::kOwnPlace},
              {"/home/ann/Old/Photos", "Photos", "/home/ann/Photos-1bc214c1", Kind::kNewCopy},
              {"/media/old/Trip", "Trip", "/home/ann/Trip", Kind::kRestoredCopy}};
  RestoreBrowserModel m(c);
  EXPECT_EQ(m.AlbumPlaces(),
            (std::vector<std::string>{
                "“Photos” is filled in place: /home/ann/Photos",
                "“Photos” (/home/ann/Old/Photos) becomes a new album: /home/ann/Photos-1bc214c1",
                "“Trip” (/media/old/Trip) is filled into the copy restored earlier: /home/ann/Trip",
            }));
  // Leaves y.jpg as the one ticked file: an album without a selected file loses its line.
  m.SetChecked(0, false);
  m.SetChecked(2, false);
  EXPECT_EQ(m.AlbumPlaces(), (std::vector<std::string>{
                                 "“Photos” (/home/ann/Old/Photos) becomes a new album: /home/ann/Photos-1bc214c1"}));
  m.ClearAll();
  EXPECT_TRUE(m.AlbumPlaces().empty());
}

// The files come unsorted, and B/z/y is met before B/z gets a file of its own, yet "z" must appear
// once, after "a". File names make no nodes: A holds just 3.jpg and so has no children.
TEST_F(RestoreBrowserModelTest, TheTreeHoldsEveryFolderOnceInByteOrderAfterAllAlbums) {
  std::vector<RestoreFolderNode> tree = RestoreFolderTree(
      BrowserCatalogOf({{"B", "z/y/1.jpg"}, {"B", "a/2.jpg"}, {"A", "3.jpg"}, {"B", "z/4.jpg"}, {"B", "5.jpg"}}));
  // Asserted, not just expected, because the lines below index into the tree: all albums, A and B.
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0].ID, kAllAlbumsNode);
  EXPECT_EQ(tree[0].Label, "All albums");
  EXPECT_EQ(tree[1].ID, "A");
  EXPECT_TRUE(tree[1].Children.empty());
  ASSERT_EQ(tree[2].Children.size(), 2u);
  EXPECT_EQ(tree[2].Children[0].ID, "B/a");
  EXPECT_EQ(tree[2].Children[1].ID, "B/z");
  ASSERT_EQ(tree[2].Children[1].Children.size(), 1u);
  EXPECT_EQ(tree[2].Children[1].Children[0].ID, "B/z/y");
  EXPECT_EQ(tree[2].Children[1].Children[0].Label, "y");
}

// Wrapped and joined errors must be recognised by what they contain. The joined one holds both the
// unsafe destination and the album nesting, so the album has to be looked for first; otherwise it
// would end as "destination-error".
TEST_F(RestoreBrowserModelTest, CatalogErrorsBecomeTheirNotices) {
  const struct {
    Error err;
    const char* want;
  } cases[] = {
      {consts::ErrBackupNotConnected, "disconnected"},
      {errors::Wrap(consts::ErrBackupUnauthorized, "list manifests"), "disconnected"},
      {consts::ErrBackupManifestNotFound, "empty"},
      {errors::Wrap(consts::ErrBackupUnsafeDestination, "resolve"), "destination-error"},
      {errors::Join(consts::ErrBackupUnsafeDestination,
                    errors::Make(consts::AlbumNestingError{consts::Nesting::kInside, "Family", "/home/u/Family"})),
       "destination-album"},
      {context_errors::ErrDeadlineExceeded, "error"},
      {consts::ErrBackupDecryption, "error"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(RestoreNoticeState(tc.err), tc.want) << tc.err.Message();
    // RestoreText falls back to the key itself, so a text that still begins with
    // "restore_browser_" has no translation. For "destination-album" the key is
    // restore_browser_destination_album_detail.
    EXPECT_NE(RestoreText(RestoreNoticeState(tc.err) + ".detail").rfind("restore_browser_", 0), 0u)
        << "untranslated notice for " << tc.err.Message();
  }
}

// The album's title and path come from the nesting error inside the join, and the wrapping word
// "overlaps" does not reach the user. The storage can stay empty, as neither destination notice
// names it.
TEST_F(RestoreBrowserModelTest, ADestinationInAnAlbumNamesTheAlbumAndTheWayOut) {
  const Error err = errors::Join(errors::Wrap(consts::ErrBackupUnsafeDestination, "overlaps"),
                                 errors::Make(consts::AlbumNestingError{consts::Nesting::kInside, "Family", "/home/u/Family"}));
  const std::string text = RestoreNoticeText(RestoreNoticeState(err), err, {});
  EXPECT_EQ(text, "The chosen folder overlaps the album “Family” (/home/u/Family): restored files would belong to two "
                  "albums. Choose a folder outside your albums or, to fill in an album’s missing photos, the folder "
                  "that holds it.");
  EXPECT_EQ(RestoreNoticeText("destination-error", consts::ErrBackupUnsafeDestination, {}),
            RestoreText("destination-error.detail"));
}

// The destination offered first lies apart from every album, so that a
// restore never lands in one; with every candidate in an album, none.
TEST_F(RestoreBrowserModelTest, TheDefaultDestinationIsTheFirstCandidateApartFromEveryAlbum) {
  // In order of preference: the second is taken only when an album meets the first.
  const std::vector<std::string> candidates = {"/home/u/Pictures/Hollvane Restored", "/home/u/Hollvane Restored"};
  auto album = [](std::string path) {
    models::AlbumInfo a;
    a.Path = std::move(path);
    return a;
  };
  // An album around the first candidate, inside it or equal to it rules that candidate out. The
  // second lies directly in /home/u, so an album at Pictures leaves it free, while one at /home/u
  // contains both and the answer is "".
  const struct {
    const char* name;
    std::vector<models::AlbumInfo> albums;
    std::string want;
  } cases[] = {
      {"no albums", {}, candidates[0]},
      {"albums elsewhere", {album("/home/u/Photos"), album("/home/u/Pictures-old")}, candidates[0]},
      {"Pictures is an album", {album("/home/u/Pictures")}, candidates[1]},
      {"an album inside the first", {album("/home/u/Pictures/Hollvane Restored/Family")}, candidates[1]},
      {"the first is an album", {album("/home/u/Pictures/Hollvane Restored")}, candidates[1]},
      {"home is an album", {album("/home/u")}, ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(RestoreFolderApartFrom(candidates, tc.albums), tc.want) << tc.name;
}

// The line and the empty notice name the storage the catalog was read
// from: a family with only Dropbox is never told about a Google Drive.
TEST_F(RestoreBrowserModelTest, TheSourceLineShowsOneDateARangeOrTheStorageAlone) {
  const struct {
    const char* name;
    RestoreStorage storage;
    std::string alone, line_start, empty;
  } cases[] = {
      {"Google Drive", {true, false}, "Google Drive", "Google Drive · ", "No backups found in this Google Drive."},
      {"Dropbox", {false, true}, "Dropbox", "Dropbox · ", "No backups found in this Dropbox."},
      {"both", {true, true}, "Google Drive and Dropbox", "Google Drive and Dropbox · ",
       "No backups found in this Google Drive or this Dropbox."},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    models::BackupRestoreCatalog c;
    EXPECT_EQ(RestoreSourceLine(c, tc.storage), tc.alone);
    c.FirstDate = c.LastDate = 1'551'787'200;  // 2019-03-05 12:00 UTC
    const std::string one = RestoreSourceLine(c, tc.storage);
    EXPECT_EQ(one.rfind(tc.line_start, 0), 0u) << one;
    EXPECT_EQ(one.find(" — "), std::string::npos) << one;
    // Snapshots hours apart on one day: still one date.
    c.FirstDate -= 3600;
    // The snapshots now span 11:00 to 13:00 UTC on March 5, and the line must equal the one made
    // from a single moment: days are compared, not seconds.
    c.LastDate += 3600;
    EXPECT_EQ(RestoreSourceLine(c, tc.storage), one);
    // Forty days later the last date is April 14, so the line needs both dates and the dash.
    c.LastDate += 86400 * 40;
    const std::string range = RestoreSourceLine(c, tc.storage);
    EXPECT_EQ(range.rfind(tc.line_start, 0), 0u) << range;
    EXPECT_NE(range.find(" — "), std::string::npos) << range;
    const std::string empty = RestoreNoticeText("empty", Error(), tc.storage);
    EXPECT_EQ(empty.rfind(tc.empty, 0), 0u) << empty;
  }
}

TEST_F(RestoreBrowserModelTest, AFailedRestoreCountsWhatWasSavedAndNamesTheFilesThatFailed) {
  RestoreBrowserModel m(
      BrowserCatalogOf({{"A", "1.jpg"}, {"A", "2.jpg"}, {"A", "x/3.jpg"}, {"A", "4.jpg"}, {"A", "5.jpg"}}));
  models::BackupRestoreStats stats;
  // Each entry is a file id, the path it was saved to and its error, with {} for success. id-2
  // failed and id-4 has no entry, as when a run stops before reaching it.
  stats.Files = {{"id-0", "/d/A/1.jpg", {}},
                 {"id-1", "/d/A/2.jpg", {}},
                 {"id-2", "", consts::ErrBackupCorrupted},
                 {"id-3", "/d/A/4.jpg", {}}};
  EXPECT_EQ(m.MarkRestored(stats), 3);
  EXPECT_TRUE(m.Catalog().Files[0].Present);
  EXPECT_FALSE(m.Catalog().Files[0].Selected);
  EXPECT_FALSE(m.Catalog().Files[2].Present);
  // A failed file keeps its tick, so it remains part of the selection for another attempt.
  EXPECT_TRUE(m.Catalog().Files[2].Selected);

  // Remaining is the number sent less the number saved, 5 - 3 = 2, which covers both the failed
  // id-2 and the unreached id-4. Only id-2 is named, and its name comes from the catalog by id,
  // because its saved path is empty.
  EXPECT_EQ(RestoreResultText("failed", m.Catalog(), stats, 5, "/d", "Why."),
            "Files restored: 3 of 5. Files remaining: 2. Saved files stay in the chosen folder.\nWhy.\nA/x/3.jpg");
  EXPECT_EQ(RestoreResultText("cancelled", m.Catalog(), stats, 5, "/d", ""),
            "Restore stopped. Files already saved (3) stay in the chosen folder. You can return to selecting the "
            "remaining files.");
  // The stats still hold the failed id-2, but the explanation and the failed names belong to the
  // "failed" state alone.
  EXPECT_EQ(RestoreResultText("complete", m.Catalog(), stats, 3, "/d", ""), "Files restored: 3. Folder: /d.");
}

// A restore into a library without people brings back files only: the
// result never claims names or face labels that were not there.
TEST_F(RestoreBrowserModelTest, ACompleteRestoreNamesOnlyTheRecordsThatCameBack) {
  RestoreBrowserModel m(BrowserCatalogOf({{"A", "1.jpg"}, {"A", "2.jpg"}}));
  // A count of zero drops its sentence, and the three counts are independent: faces can be
  // reported without people, and completed records without restored ones.
  struct Case {
    const char* name;
    int64_t people, updated, faces;
    const char* want;
  } cases[] = {
      {"files only", 0, 0, 0, "Files restored: 2. Folder: /d."},
      {"faces without people", 0, 0, 5, "Files restored: 2. Folder: /d. Faces restored on the photos: 5."},
      {"people and faces", 2, 0, 7,
       "Files restored: 2. Folder: /d. People restored: 2. Faces restored on the photos: 7."},
      {"people completed", 0, 1, 0, "Files restored: 2. Folder: /d. People records completed: 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::BackupRestoreStats stats;
    stats.Files = {{"id-0", "/d/A/1.jpg", {}}, {"id-1", "/d/A/2.jpg", {}}};
    // Set to 2 in all the cases, including "files only", so the sentence about faces has to depend
    // on RestoredFaces and not on this count.
    stats.RestoredPhotos = 2;
    stats.RestoredPeople = c.people;
    stats.UpdatedPeople = c.updated;
    stats.RestoredFaces = c.faces;
    EXPECT_EQ(RestoreResultText("complete", m.Catalog(), stats, 2, "/d", ""), c.want);
  }
}

}  // namespace
}  // namespace hollvane::features::cloud_backup
