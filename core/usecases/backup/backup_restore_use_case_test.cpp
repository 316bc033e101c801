/*
 * Restores chosen files of a small backed-up album and checks the files on disk, the library's
 * records and the reported stats against each other. SetUp scans three photos, names a face and
 * backs up to two local servers; a test then takes a catalog for a destination, passes file IDs
 * from it to the restore and inspects the outcome. A catalog describes the destination as it was
 * when taken, so it matters whether a test changes the disk or the servers before or after that.
 * With all three files chosen, results come as 2024/summer/b.jpg, a.jpg, c.jpg, and the checks by
 * index rely on it.
 */
#include "core/usecases/backup/backup_restore_use_case.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/data/adapters/e2e/stream.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/rel_path.h"
#include "core/usecases/backup/backup_restore_fixture_for_test.h"
#include "testing/fs_forwarding_adapter.h"
#include "testing/fs_mounts.h"
#include "testing/killed_restore.h"

namespace hollvane::usecases::backuptest {
namespace {

namespace fs = std::filesystem;

class SelectedRestoreTest : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the rest would run on a half-built fixture.
    if (HasFatalFailure()) return;
    // The number decides the photo's bytes: the same number gives the same content, so a second
    // a.jpg made with 1 can later stand in for this one in a comparison.
    AddPhoto("a.jpg", 1);
    AddPhoto("2024/summer/b.jpg", 2);
    AddPhoto("c.jpg", 3);
    Scan();
    // Needs the scan first, since it looks up the library's row for a.jpg, and must precede the
    // backup, or the snapshot would hold no faces.
    NameAFace();
    multi_ = Multi();
    Backup(multi_);
    dest_ = tmp_.path() / "restored";
  }

  // Anna on one face of a.jpg, refused for its second face.
  void NameAFace() {
    Result<LibraryWriteScope> scope = c().BuildLibraryWriteUseCase()->Execute(ctx(), {}, "");
    ASSERT_TRUE(scope.ok()) << scope.error().Message();
    const Context& w = scope->ctx;
    Result<models::PhotoInfo> a = c().BuildPhotoRepository()->Photo(w, 0, album_.ID, models::RelPath("a.jpg"));
    ASSERT_TRUE(a.ok() && a->ID != 0);
    models::PersonInfo anna;
    anna.LastName = "Ivanova";
    anna.FirstName = "Anna";
    Result<int64_t> anna_id = c().BuildPersonRepository()->Add(w, anna);
    ASSERT_TRUE(anna_id.ok());
    models::FaceInfo f1, f2;
    f1.X = 1, f1.Y = 2, f1.W = 10, f1.H = 12;
    f2.X = 5, f2.Y = 6, f2.W = 7, f2.H = 8;
    // Sets a different component in each face, so the two embeddings are not alike.
    f1.Embedding[0] = f2.Embedding[1] = 1.0f;
    ASSERT_FALSE(c().BuildFaceRepository()->AddDetected(w, a->ID, {f1, f2}));
    auto faces = c().BuildFaceRepository()->ByPhoto(w, a->ID);
    ASSERT_TRUE(faces.ok() && faces->size() == 2);
    // One face gets a person and the other a rejection of the same person, which a full restore
    // later reports as 2 faces and 1 rejection.
    ASSERT_FALSE(c().BuildFaceRepository()->Assign(w, (*faces)[0].ID, *anna_id));
    ASSERT_FALSE(c().BuildFaceRejectionRepository()->Add(w, (*faces)[1].ID, *anna_id));
    ASSERT_FALSE(scope->close());
  }

  // A failure is recorded without stopping, and an empty catalog is returned, because ASSERT
  // cannot be used in a function that returns a value.
  models::BackupRestoreCatalog CatalogAt(const fs::path& dest) {
    Result<models::BackupRestoreCatalog> catalog = Catalog(multi_, dest.string());
    EXPECT_TRUE(catalog.ok()) << catalog.error().Message();
    return catalog.ok() ? *catalog : models::BackupRestoreCatalog{};
  }
  // Reads the album's own file at each call, so it cannot serve as the reference once a test has
  // removed that file.
  std::string Original(const std::string& rel) { return RestoreFileBytes(album_dir_ / rel); }
  // The library's photo at `rel` of the album at `folder`; ID 0 when none.
  models::PhotoInfo Registered(const fs::path& folder, const std::string& rel) {
    Result<models::AlbumInfo> album = c().BuildAlbumRepository()->Album(ctx(), 0, folder.string());
    if (!album.ok()) return {};
    Result<models::PhotoInfo> photo = c().BuildPhotoRepository()->Photo(ctx(), 0, album->ID, models::RelPath(rel));
    return photo.ok() ? *photo : models::PhotoInfo{};
  }
  static bool NoTemporaryFiles(const std::vector<std::string>& tree) {
    return std::none_of(tree.begin(), tree.end(),
                        [](const std::string& p) { return p.find(".hollvane-restore-") != std::string::npos; });
  }
  // The stored object at both providers replaced by `data`.
  void ReplaceObject(const std::string& id, const std::string& data) {
    {
      // Each server's files are changed under that server's lock. The inner scope releases this
      // one before the other is taken, so the two are not held together.
      std::lock_guard l(drive_server_.mu);
      for (auto& f : drive_server_.files)
        if (f.name == id) f.data = data;
    }
    std::lock_guard l(dropbox_server_.mu);
    // Both copies must change, or a good one could still be read from the other provider. Here a
    // missing path would gain an entry, while the loop above changes nothing for an unknown name.
    dropbox_server_.files["/objects/" + id].data = data;
  }
  // Follows the file's first candidate to the sealed snapshot of its source, opens that with the
  // epoch keys and picks the object by index. The file must exist in the catalog and have a
  // candidate; neither is checked.
  const models::BackupObjectRecord& RecordOf(const models::BackupRestoreCatalog& catalog, const std::string& rel) {
    const models::BackupRestoreFile* f = FileAt(catalog, rel);
    const models::BackupRestoreCandidate& cand = f->Candidates.front();
    opened_ = *OpenManifest(*docs_, catalog.Sources[cand.Source].Sealed, keys_.Epochs);
    return opened_.Objects[cand.Object];
  }

  std::shared_ptr<adapters::MultiBackupStorageAdapter> multi_;
  fs::path dest_;
  // Held as a member so that the reference RecordOf returns outlives the call. The next call
  // overwrites it, so a record must be used before another is asked for.
  models::BackupManifest opened_;
};

TEST_F(SelectedRestoreTest, ChosenFilesComeBackByteForByteWithTheirFacesAndFolders) {
  models::BackupRestoreCatalog catalog = CatalogAt(dest_);
  std::vector<models::BackupProgress> seen;
  BackupRestoreOutcome out = Restore(multi_, catalog, SelectedIDs(catalog),
                                     [&](const models::BackupProgress& p) { seen.push_back(p); });
  ASSERT_FALSE(out.Err) << out.Err.Message();

  const fs::path album = dest_ / "Pictures";
  ASSERT_EQ(out.Stats.Files.size(), 3u);
  for (const auto& r : out.Stats.Files) EXPECT_FALSE(r.Err) << r.Path;
  EXPECT_EQ(out.Stats.DownloadedFiles, 3);
  for (const std::string rel : {"a.jpg", "2024/summer/b.jpg", "c.jpg"}) {
    EXPECT_EQ(RestoreFileBytes(album / rel), Original(rel)) << rel;
    struct stat st{};
    ASSERT_EQ(::stat((album / rel).c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << rel;
    models::PhotoInfo photo = Registered(album, rel);
    EXPECT_NE(photo.ID, 0) << rel;
    // The hash in the new library row must be the one the catalog promised, which ties the record
    // to the bytes compared above.
    EXPECT_EQ(photo.FileHash.str(), FileAt(catalog, rel)->Hash) << rel;
  }
  // The nested photo comes first although it was added second: its path starts with '2', which
  // sorts before 'a' and 'c'.
  EXPECT_EQ(out.Stats.Files[0].Path, (album / "2024/summer/b.jpg").string());
  EXPECT_TRUE(NoTemporaryFiles(TreeOf(dest_)));

  // The faces came with a.jpg, on the person the library already knows.
  EXPECT_EQ(out.Stats.RestoredAlbums, 1);
  EXPECT_EQ(out.Stats.RestoredPhotos, 3);
  EXPECT_EQ(out.Stats.RestoredPeople, 0);
  EXPECT_EQ(out.Stats.RestoredFaces, 2);
  EXPECT_EQ(out.Stats.RestoredFaceRejections, 1);
  auto faces = c().BuildFaceRepository()->ByPhoto(ctx(), Registered(album, "a.jpg").ID);
  ASSERT_TRUE(faces.ok() && faces->size() == 2);
  Result<models::People> people = c().BuildPersonRepository()->All(ctx());
  ASSERT_TRUE(people.ok() && people->size() == 1);
  EXPECT_EQ((*faces)[0].PersonID, people->front().ID);

  // Each folder level of a nested photo is an album subfolder.
  Result<models::AlbumInfo> restored = c().BuildAlbumRepository()->Album(ctx(), 0, album.string());
  ASSERT_TRUE(restored.ok());
  auto folders = c().BuildAlbumSubFoldersRepository()->ForAlbum(ctx(), restored->ID);
  ASSERT_TRUE(folders.ok());
  std::vector<std::string> names;
  for (const auto& f : *folders) names.push_back(f.RelPath.str());
  // Sorted here so that the check does not depend on the order in which the repository returns the
  // folders.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"2024", "2024/summer"}));

  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen.front().Phase, "downloading");
  // Progress carries the bare file name, without the 2024/summer folders.
  EXPECT_EQ(seen.front().CurrentFile, "b.jpg");
  EXPECT_EQ(seen.front().TotalFiles, 3);
  EXPECT_EQ(seen.back().ProcessedFiles, 3);
  EXPECT_EQ(seen.back().SuccessfulFiles, 3);
  EXPECT_EQ(seen.back().ProcessedBytes, seen.back().TotalBytes);

  // The original album is untouched, and a second catalog sees everything home.
  for (const std::string rel : {"a.jpg", "2024/summer/b.jpg", "c.jpg"}) EXPECT_NE(Registered(album_dir_, rel).ID, 0);
  for (const auto& f : CatalogAt(dest_).Files) EXPECT_TRUE(f.Present && !f.Selected) << f.RelPath;
}

// A restore killed mid-file left its temporary file where the next one
// writes; that one clears it. Restored files keep the time they were
// backed up with.
TEST_F(SelectedRestoreTest, TheNextRestoreClearsAKilledOnesLeftoversAndKeepsTheRecordedTimes) {
  constexpr time_t kTaken = 1262304000;  // 2010-01-01
  // The first entry is the access time and the second the modification time; the restore is
  // checked on the second.
  const struct timespec times[2] = {{kTaken, 0}, {kTaken, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (album_dir_ / "a.jpg").c_str(), times, 0), 0);
  // The snapshot made in SetUp has the photo's earlier time, so the changed one must be scanned
  // and backed up again before the catalog is taken.
  Scan();
  Backup(multi_);
  models::BackupRestoreCatalog catalog = CatalogAt(dest_);
  const std::string left = testing::KillRestoreWriterMidFile(tmp_.path().string(), "restored/Pictures/c.jpg");
  ASSERT_FALSE(left.empty());

  // Only a.jpg is chosen while the leftover belongs to c.jpg, so the clean-up has to cover the
  // folder and not just the names being restored. The exact tree below would show the leftover if
  // it stayed.
  BackupRestoreOutcome out = Restore(multi_, catalog, {FileAt(catalog, "a.jpg")->ID});
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(TreeOf(dest_), (std::vector<std::string>{"Pictures", "Pictures/a.jpg"}));
  struct stat st{};
  ASSERT_EQ(::stat((dest_ / "Pictures/a.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, kTaken);
}

// An album restored elsewhere is titled as a copy, so the navigator tells
// it from the original; restoring into the folder that holds an album fills
// that album's gaps, even when another album has the same title, and makes
// no second album.
TEST_F(SelectedRestoreTest, ACopyIsTitledAsOneAndTheAlbumsOwnPlaceGetsItsGapsFilled) {
  copy_suffix_ = "(restored copy)";
  auto restore = [&](const models::BackupRestoreCatalog& catalog, const std::vector<std::string>& ids) {
    return Restore(multi_, catalog, ids);
  };
  models::BackupRestoreCatalog elsewhere = CatalogAt(dest_);
  ASSERT_FALSE(restore(elsewhere, {FileAt(elsewhere, "c.jpg")->ID}).Err);
  Result<models::AlbumInfo> copy = c().BuildAlbumRepository()->Album(ctx(), 0, (dest_ / "Pictures").string());
  ASSERT_TRUE(copy.ok()) << copy.error().Message();
  EXPECT_EQ(copy->Title, "Pictures (restored copy)");

  // An album of the same title as the original, as an older restore left it.
  AddAlbum("older-restore/Pictures", {{"a.jpg", 1}});
  // Backed up while a.jpg still exists, so the snapshot keeps the photo that the removal and the
  // scan then take out of the library.
  Backup(multi_);
  fs::remove(album_dir_ / "a.jpg");
  Scan();
  // Counted after the copy and the older album were added, so an equal count at the end means that
  // filling the gap made no album.
  const size_t albums = c().BuildAlbumRepository()->All(ctx())->size();
  // The original album is the Pictures folder directly under this path, so its targets fall on its
  // own files.
  models::BackupRestoreCatalog home = CatalogAt(tmp_.path());
  std::map<std::string, std::string> originals;  // rel path to target of the original album's files
  // Other albums hold an a.jpg too, so files are picked by AlbumKey, the album's folder path,
  // together with the relative path. FileAt takes the relative path alone and could return the
  // wrong album's file.
  for (const auto& f : home.Files)
    if (f.AlbumKey == album_dir_.string()) originals[f.RelPath] = f.TargetRel + (f.Present ? " present" : "");
  EXPECT_EQ(originals, (std::map<std::string, std::string>{{"2024/summer/b.jpg", "Pictures/2024/summer/b.jpg present"},
                                                           {"a.jpg", "Pictures/a.jpg"},
                                                           {"c.jpg", "Pictures/c.jpg present"}}));
  const models::BackupRestoreFile* lost = nullptr;
  for (const auto& f : home.Files)
    if (f.AlbumKey == album_dir_.string() && f.RelPath == "a.jpg") lost = &f;
  ASSERT_NE(lost, nullptr);
  EXPECT_TRUE(lost->Selected);
  // Every other album must be given a different folder, or its files would be mixed into the
  // original's.
  for (const auto& f : home.Files)
    if (f.AlbumKey != album_dir_.string()) EXPECT_NE(f.Folder, "Pictures") << f.AlbumKey << " took the album's folder";

  BackupRestoreOutcome out = restore(home, {lost->ID});
  ASSERT_FALSE(out.Err) << out.Err.Message();
  // The original a.jpg was deleted above, so the restored one is compared with the older album's
  // copy, which was made from the same number.
  EXPECT_EQ(RestoreFileBytes(album_dir_ / "a.jpg"), RestoreFileBytes(tmp_.path() / "older-restore/Pictures/a.jpg"));
  EXPECT_EQ(out.Stats.RestoredAlbums, 0);
  EXPECT_EQ(c().BuildAlbumRepository()->All(ctx())->size(), albums);
  EXPECT_EQ(c().BuildAlbumRepository()->Album(ctx(), album_.ID, "")->Title, "Pictures") << "the original keeps its title";
}

TEST_F(SelectedRestoreTest, TheSameBytesAtTheTargetAreRegisteredWithoutADownload) {
  tmp_.Write("restored/Pictures/a.jpg", Original("a.jpg"));
  models::BackupRestoreCatalog catalog = CatalogAt(dest_);
  const models::BackupRestoreFile* a = FileAt(catalog, "a.jpg");
  // The bytes are already in place but the library has no record of them, so the file counts as
  // not present and is still selected.
  ASSERT_TRUE(a->Selected && !a->Present);
  // Stopped only after the catalog was loaded. With no provider left to answer, a restore that
  // succeeds must have used the bytes on disk.
  drive_server_.http().Stop();
  dropbox_server_.http().Stop();
  BackupRestoreOutcome out = Restore(multi_, catalog, {a->ID});
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Stats.DownloadedFiles, 0);
  EXPECT_NE(Registered(dest_ / "Pictures", "a.jpg").ID, 0);
  // The faces still arrive without a server, because the catalog itself carries the sealed
  // snapshot that holds them.
  EXPECT_EQ(out.Stats.RestoredFaces, 2);
}

TEST_F(SelectedRestoreTest, OneFileThatCannotBeWrittenNeverStopsTheOthersNorLeavesAnythingBehind) {
  struct Case {
    const char* name;
    std::function<void(const models::BackupRestoreCatalog&)> damage;
    Error want;  // none: any failure
  };
  const Case cases[] = {
      {"its place now holds other bytes",
       [&](const auto&) { tmp_.Write("restored/Pictures/a.jpg", "someone else's"); },
       consts::ErrBackupUnsafeDestination},
      {"its object decrypts to other bytes",
       [&](const auto& catalog) {
         const models::BackupObjectRecord& r = RecordOf(catalog, "a.jpg");
         std::string other = testing::SeededJpeg(77);
         // Cut or padded to the recorded size and sealed with the record's own key, so neither the
         // length nor the decryption gives the swap away; only the content differs from what was
         // backed up.
         other.resize(static_cast<size_t>(r.Size), 'x');
         models::Bytes sealed;
         adapters::e2e::BytesSink sink(sealed);
         testing::StringByteSource plain(other);
         ASSERT_FALSE(dek_->EncryptObject(sink, *r.GetKey(), plain, r.Size));
         ReplaceObject(r.ID, std::string(sealed.begin(), sealed.end()));
       },
       consts::ErrBackupCorrupted},
      {"its object was tampered with",
       [&](const auto& catalog) {
         const models::BackupObjectRecord& r = RecordOf(catalog, "a.jpg");
         std::string stored = DriveObjects().at(r.ID);
         // Flips one bit in the middle of the sealed bytes and leaves their length as it was.
         stored[stored.size() / 2] ^= 1;
         ReplaceObject(r.ID, stored);
       },
       {}},
  };
  // Kept from before the first case, so that the end of each round can put the good objects back
  // at both providers and no damage carries over.
  const std::map<std::string, std::string> stored = DriveObjects();
  for (const auto& tc : cases) {
    fs::remove_all(dest_);
    models::BackupRestoreCatalog catalog = CatalogAt(dest_);
    // The damage has to follow the catalog: in the first case the catalog must see an empty place,
    // so that it is the restore itself that meets the foreign bytes.
    tc.damage(catalog);
    BackupRestoreOutcome out = Restore(multi_, catalog, SelectedIDs(catalog));
    ASSERT_TRUE(out.Err) << tc.name;
    if (tc.want) {
      EXPECT_TRUE(errors::Is(out.Err, tc.want)) << tc.name << ": " << out.Err.Message();
    }
    ASSERT_EQ(out.Stats.Files.size(), 3u) << tc.name;
    EXPECT_FALSE(out.Stats.Files[0].Err) << tc.name;  // 2024/summer/b.jpg
    EXPECT_TRUE(out.Stats.Files[1].Err) << tc.name;   // a.jpg
    EXPECT_FALSE(out.Stats.Files[2].Err) << tc.name;  // c.jpg
    EXPECT_EQ(RestoreFileBytes(dest_ / "Pictures/c.jpg"), Original("c.jpg")) << tc.name;
    EXPECT_EQ(Registered(dest_ / "Pictures", "a.jpg").ID, 0) << tc.name;
    const std::vector<std::string> tree = TreeOf(dest_);
    EXPECT_TRUE(NoTemporaryFiles(tree)) << tc.name;
    // In that case a.jpg on disk is the test's own file and must survive unchanged. In the two
    // cases with a bad object nothing may appear under that name.
    const bool placed_by_hand = tc.want == consts::ErrBackupUnsafeDestination;
    EXPECT_EQ(std::count(tree.begin(), tree.end(), "Pictures/a.jpg"), placed_by_hand ? 1 : 0) << tc.name;
    if (placed_by_hand) EXPECT_EQ(RestoreFileBytes(dest_ / "Pictures/a.jpg"), "someone else's");
    for (const auto& [id, data] : stored) ReplaceObject(id, data);
  }
}

// Someone creates the file in the moment between the restore's look at the
// place and its write.
class RestoreRaceFs final : public testing::ForwardingFsAdapter {
 public:
  // Puts the rival file in place just before the real write, when the caller's own look at the
  // target is already over. Only a write that refuses an existing name can still protect it.
  Error WriteNew(const Context& c, const std::string& root, const std::string& rel,
                 const adapters::DirectoryIdentity& id, const adapters::WriterFunc& w,
                 std::optional<Time> modified) override {
    // The leading slash makes the match cover the whole file name, so b.jpg and c.jpg are written
    // without interference.
    if (rel.ends_with("/a.jpg")) {
      // Files are written several at once: the album's folder may not be
      // made yet, and someone else would make it too.
      const fs::path taken = fs::path(root) / rel;
      fs::create_directories(taken.parent_path());
      // The unnamed stream is closed at the end of this statement, so the rival file is complete
      // before the forwarded write starts.
      std::ofstream(taken, std::ios::binary) << "written meanwhile";
    }
    return ForwardingFsAdapter::WriteNew(c, root, rel, id, w, modified);
  }
};

TEST_F(SelectedRestoreTest, ANameTakenBetweenTheCheckAndTheWriteIsNeverOverwritten) {
  models::BackupRestoreCatalog catalog = CatalogAt(dest_);
  // Built by hand instead of through Restore, so that the racing file system can take the place of
  // the usual one.
  BackupRestoreUseCase restorer({c().BuildLibraryWriteUseCase(), c().BuildAlbumRepository(), Loader(multi_), dek_,
                                 multi_, std::make_shared<RestoreRaceFs>(), clock_, c().BuildEmbeddingSerializer(),
                                 c().BuildLibraryDB()});
  models::BackupRestoreSelection sel{catalog, SelectedIDs(catalog)};
  BackupRestoreRequest req;
  req.AccountID = kAccount;
  req.Keys = keys_.Epochs;
  // The request holds only a pointer, so sel must stay alive until Execute returns.
  req.Selection = &sel;
  BackupRestoreOutcome out = restorer.Execute(ctx(), req);
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(RestoreFileBytes(dest_ / "Pictures/a.jpg"), "written meanwhile");
  EXPECT_EQ(Registered(dest_ / "Pictures", "a.jpg").ID, 0);
  // The photos b.jpg and c.jpg count as downloaded; a.jpg does not, since it never reached its
  // place.
  EXPECT_EQ(out.Stats.DownloadedFiles, 2);
  EXPECT_TRUE(NoTemporaryFiles(TreeOf(dest_)));
}

TEST_F(SelectedRestoreTest, AnAlbumFolderSwappedForALinkAfterTheCatalogIsNeverFollowed) {
  // A real, empty folder when the catalog is taken, then a link to a folder outside the
  // destination. Being empty is also what lets the plain remove below succeed.
  fs::create_directories(dest_ / "Pictures");
  models::BackupRestoreCatalog catalog = CatalogAt(dest_);
  fs::remove(dest_ / "Pictures");
  fs::create_directories(tmp_.path() / "elsewhere");
  fs::create_directory_symlink(tmp_.path() / "elsewhere", dest_ / "Pictures");
  BackupRestoreOutcome out = Restore(multi_, catalog, SelectedIDs(catalog));
  ASSERT_TRUE(errors::Is(out.Err, consts::ErrBackupUnsafeDestination)) << out.Err.Message();
  ASSERT_EQ(out.Stats.Files.size(), 3u);
  // All three files go below Pictures, so each one is refused and not just the first.
  for (const auto& r : out.Stats.Files) EXPECT_TRUE(errors::Is(r.Err, consts::ErrBackupUnsafeDestination));
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "elsewhere"));
  EXPECT_EQ(out.Stats.RestoredPhotos, 0);
}

TEST_F(SelectedRestoreTest, AlbumsWhoseTitlesDifferInCaseNeverShareAFolder) {
  AddAlbum("one/Trip", {{"x.jpg", 11}});
  AddAlbum("two/trip", {{"x.jpg", 12}});
  Backup(multi_);
  models::BackupRestoreCatalog catalog = CatalogAt(dest_);
  std::vector<std::string> trips;
  // Both files have the relative path x.jpg, so their IDs are collected from the catalog directly.
  // On a file system that ignores case, Trip and trip would be one folder and the second file
  // would meet the first.
  for (const auto& f : catalog.Files)
    if (f.RelPath == "x.jpg") trips.push_back(f.ID);
  ASSERT_EQ(trips.size(), 2u);
  BackupRestoreOutcome out = Restore(multi_, catalog, trips);
  ASSERT_FALSE(out.Err) << out.Err.Message();
  ASSERT_EQ(out.Stats.Files.size(), 2u);
  EXPECT_NE(out.Stats.Files[0].Path, out.Stats.Files[1].Path);
  // The two photos were made from different numbers. Had one replaced the other, the set would
  // hold a single entry; a set also leaves the order of the results open.
  std::set<std::string> contents;
  for (const auto& r : out.Stats.Files) contents.insert(RestoreFileBytes(r.Path));
  EXPECT_EQ(contents, (std::set<std::string>{RestoreFileBytes(tmp_.path() / "one/Trip/x.jpg"),
                                             RestoreFileBytes(tmp_.path() / "two/trip/x.jpg")}));
}

TEST_F(SelectedRestoreTest, ASelectionThatNoLongerMatchesItsCatalogIsRefusedBeforeAnythingIsWritten) {
  fs::create_directories(dest_);
  const models::BackupRestoreCatalog catalog = CatalogAt(dest_);
  const std::vector<std::string> ids = SelectedIDs(catalog);
  struct Case {
    const char* name;
    std::function<void(models::BackupRestoreCatalog&, std::vector<std::string>&)> change;
    Error want;
  };
  // Each case spoils one thing and leaves the rest valid, and the whole restore must be refused
  // for it. With the unknown id, for example, the other chosen ids are still good, yet none of
  // them may be restored.
  const Case cases[] = {
      {"nothing chosen", [](auto&, auto& chosen) { chosen.clear(); }, consts::ErrBackupSelectionChanged},
      {"an id twice", [](auto&, auto& chosen) { chosen.push_back(chosen[0]); }, consts::ErrBackupSelectionChanged},
      {"an unknown id", [](auto&, auto& chosen) { chosen[1] = std::string(64, '0'); }, consts::ErrBackupSelectionChanged},
      {"a target the catalog could not give",
       [](auto& cat, auto&) { cat.Files[0].TargetRel = "Pictures/../../escape.jpg"; }, consts::ErrBackupSelectionChanged},
      {"another target name",
       [](auto& cat, auto&) { cat.Files[0].TargetRel = "Pictures/elsewhere.jpg"; }, consts::ErrBackupSelectionChanged},
      {"another account", [](auto& cat, auto&) { cat.AccountID = kAccount + 1; }, consts::ErrBackupSelectionChanged},
      {"no destination", [](auto& cat, auto&) { cat.Destination = {}; }, consts::ErrBackupSelectionChanged},
      {"a damaged snapshot",
       [](auto& cat, auto&) { cat.Sources[0].Sealed[cat.Sources[0].Sealed.size() / 2] ^= 1; },
       consts::ErrBackupDecryption},
      // Last: the destination stays replaced.
      {"a replaced destination",
       [&](auto&, auto&) {
         // The new folder has the same path and is as empty as the old one, so the path and the
         // contents cannot show the swap; the catalog has to recognise the folder itself.
         fs::rename(dest_, tmp_.path() / "restored-old");
         fs::create_directories(dest_);
       },
       consts::ErrBackupUnsafeDestination},
  };
  for (const auto& tc : cases) {
    // Fresh copies for each round, so that one case's change does not reach the next.
    models::BackupRestoreCatalog changed = catalog;
    std::vector<std::string> chosen = ids;
    tc.change(changed, chosen);
    BackupRestoreOutcome out = Restore(multi_, changed, chosen);
    ASSERT_TRUE(out.Err) << tc.name;
    EXPECT_TRUE(errors::Is(out.Err, tc.want)) << tc.name << ": " << out.Err.Message();
    EXPECT_TRUE(out.Stats.Files.empty()) << tc.name;
    EXPECT_TRUE(TreeOf(dest_).empty()) << tc.name;
    // Matters in the last case: a restore that went on using the moved folder would write there
    // and leave the new destination empty.
    EXPECT_FALSE(fs::exists(tmp_.path() / "restored-old" / "Pictures")) << tc.name;
  }
}

// A destination that fills up: what fitted is restored and registered, no
// file is begun after the first that did not fit, nothing half-written
// stays, and the failure says how much room the files left need.
TEST_F(SelectedRestoreTest, AFullDestinationEndsTheRestoreAndSaysHowMuchRoomTheRestNeeds) {
  // One file at a time makes the outcome fixed: b.jpg takes the free page, a.jpg fails, and c.jpg
  // is not begun.
  restores_at_once_ = 1;
  fs::create_directories(dest_);
  testing::PrivateMounts mounts;
  if (!mounts.ok() || !mounts.Tmpfs(dest_.string(), "64k")) GTEST_SKIP() << "needs a mount namespace of its own";
  {
    // Full, but for one page: room for the first file only.
    std::ofstream filler(dest_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // The flush pushes each block to the file system, so a full disk shows up here and ends the
    // loop instead of staying hidden in the stream's buffer.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  // The stream is closed by now. The size is rounded down to whole blocks and one is given back:
  // 65536 / 4096 = 16, and 16 * 4096 - 4096 = 61440.
  fs::resize_file(dest_ / "filler", fs::file_size(dest_ / "filler") / 4096 * 4096 - 4096);
  models::BackupRestoreCatalog catalog = CatalogAt(dest_);
  BackupRestoreOutcome out = Restore(multi_, catalog, SelectedIDs(catalog));
  ASSERT_TRUE(out.Err);
  const auto* full = errors::As<consts::RestoreNoSpaceError>(out.Err);
  ASSERT_NE(full, nullptr) << out.Err.Message();
  EXPECT_EQ(full->Folder, dest_.string());
  // The room needed covers the file that failed and the one not begun, a.jpg and c.jpg, but not
  // b.jpg, which is already in place.
  EXPECT_EQ(full->Needed, FileAt(catalog, "a.jpg")->Size + FileAt(catalog, "c.jpg")->Size);
  EXPECT_GE(full->Free, 0);
  EXPECT_LT(full->Free, FileAt(catalog, "a.jpg")->Size);
  ASSERT_EQ(out.Stats.Files.size(), 2u) << "nothing begun after the first file that did not fit";
  EXPECT_FALSE(out.Stats.Files[0].Err);
  // The file's own result keeps the system error, while the outcome as a whole carries the typed
  // one with folder, need and free space.
  EXPECT_EQ(adapters::ErrnoOf(out.Stats.Files[1].Err), ENOSPC) << out.Stats.Files[1].Err.Message();
  EXPECT_EQ(RestoreFileBytes(dest_ / "Pictures/2024/summer/b.jpg"), Original("2024/summer/b.jpg"));
  EXPECT_NE(Registered(dest_ / "Pictures", "2024/summer/b.jpg").ID, 0);
  EXPECT_EQ(TreeOf(dest_), (std::vector<std::string>{"Pictures", "Pictures/2024", "Pictures/2024/summer",
                                                     "Pictures/2024/summer/b.jpg", "filler"}));
}

// The cancel comes after the first file is in place and before its records
// are written: the file is registered all the same, and nothing later is
// begun.
TEST_F(SelectedRestoreTest, ACancelWhileAFileIsBeingRegisteredStillGivesItItsRecords) {
  restores_at_once_ = 1;
  models::BackupRestoreCatalog catalog = CatalogAt(dest_);
  // The lambda below takes its own copy of cancel by name, since not every compiler lets a lambda
  // capture a structured binding directly.
  auto [run, cancel] = ctx().WithCancel();
  BackupRestoreOutcome out = Restore(
      multi_, catalog, SelectedIDs(catalog),
      [&, cancel = cancel](const models::BackupProgress& p) {
        // A count of 0 means the first file is not yet counted as done; the next test waits for 1
        // instead.
        if (p.ProcessedFiles == 0) cancel();
      },
      run);
  EXPECT_TRUE(errors::Is(out.Err, context_errors::ErrCanceled)) << out.Err.Message();
  ASSERT_EQ(out.Stats.Files.size(), 1u);
  EXPECT_FALSE(out.Stats.Files[0].Err) << out.Stats.Files[0].Err.Message();
  EXPECT_EQ(RestoreFileBytes(dest_ / "Pictures/2024/summer/b.jpg"), Original("2024/summer/b.jpg"));
  EXPECT_NE(Registered(dest_ / "Pictures", "2024/summer/b.jpg").ID, 0);
  EXPECT_EQ(TreeOf(dest_), (std::vector<std::string>{"Pictures", "Pictures/2024", "Pictures/2024/summer",
                                                     "Pictures/2024/summer/b.jpg"}));
}

TEST_F(SelectedRestoreTest, ProvidersThatVanishOrACancelMidRestoreKeepWhatWasDone) {
  // One file after the other, so that what happens after the first file
  // finds the next not begun (files under way at once: RestoreOverlapTest).
  restores_at_once_ = 1;
  models::BackupRestoreCatalog catalog = CatalogAt(dest_);
  // Cancelled after the first file.
  auto [run, cancel] = ctx().WithCancel();
  BackupRestoreOutcome cancelled = Restore(
      multi_, catalog, SelectedIDs(catalog),
      [&, cancel = cancel](const models::BackupProgress& p) {
        if (p.ProcessedFiles == 1) cancel();
      },
      run);
  EXPECT_TRUE(errors::Is(cancelled.Err, context_errors::ErrCanceled)) << cancelled.Err.Message();
  ASSERT_EQ(cancelled.Stats.Files.size(), 1u);
  EXPECT_EQ(RestoreFileBytes(dest_ / "Pictures/2024/summer/b.jpg"), Original("2024/summer/b.jpg"));
  EXPECT_NE(Registered(dest_ / "Pictures", "2024/summer/b.jpg").ID, 0);

  // The rest, with both providers gone after the first of them.
  models::BackupRestoreCatalog rest = CatalogAt(dest_);
  BackupRestoreOutcome vanished = Restore(multi_, rest, SelectedIDs(rest), [&](const models::BackupProgress& p) {
    if (p.ProcessedFiles == 1) {
      drive_server_.http().Stop();
      dropbox_server_.http().Stop();
    }
  });
  ASSERT_TRUE(vanished.Err);
  ASSERT_EQ(vanished.Stats.Files.size(), 2u);
  EXPECT_FALSE(vanished.Stats.Files[0].Err);
  EXPECT_TRUE(vanished.Stats.Files[1].Err);
  EXPECT_EQ(RestoreFileBytes(dest_ / "Pictures/a.jpg"), Original("a.jpg"));
  EXPECT_FALSE(fs::exists(dest_ / "Pictures/c.jpg"));
  EXPECT_TRUE(NoTemporaryFiles(TreeOf(dest_)));
  for (const std::string rel : {"a.jpg", "2024/summer/b.jpg", "c.jpg"}) {
    EXPECT_EQ(RestoreFileBytes(album_dir_ / rel), Original(rel));
    EXPECT_NE(Registered(album_dir_, rel).ID, 0) << "the library keeps " << rel;
  }
}

}  // namespace
}  // namespace hollvane::usecases::backuptest
