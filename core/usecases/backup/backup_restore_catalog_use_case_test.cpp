#include "core/usecases/backup/backup_restore_catalog_use_case.h"

#include <gtest/gtest.h>

#include "core/data/consts/typed_errors.h"
#include "core/usecases/backup/backup_formats.h"
#include "core/usecases/backup/backup_restore_files.h"
#include "core/usecases/backup/backup_restore_fixture_for_test.h"

namespace hollvane::usecases::backuptest {
namespace {

namespace fs = std::filesystem;
using consts::ErrBackupUnsafeDestination;

class RestoreCatalogTest : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    if (HasFatalFailure()) return;
    AddPhoto("a.jpg", 1);
    AddPhoto("2024/b.jpg", 2);
    Scan();
  }
};

TEST_F(RestoreCatalogTest, SnapshotsOfBothProvidersMergeIntoOneListAndKeptSourcesNeedNoStorage) {
  auto multi = Multi();
  Backup(multi);
  AddPhoto("c.jpg", 3);
  Scan();
  Backup(multi);

  Result<models::BackupRestoreCatalog> catalog = Catalog(multi);
  ASSERT_TRUE(catalog.ok()) << catalog.error().Message();
  EXPECT_EQ(catalog->AccountID, kAccount);
  EXPECT_EQ(catalog->Sources.size(), 2u);
  EXPECT_EQ(catalog->SkippedSources, 0);
  EXPECT_EQ(catalog->FirstDate, 1'760'000'000);
  EXPECT_EQ(catalog->LastDate, 1'760'000'060);
  EXPECT_TRUE(catalog->Destination.Path.empty());
  std::vector<std::string> rels;
  for (const auto& f : catalog->Files) {
    rels.push_back(f.RelPath);
    EXPECT_EQ(f.Folder, "Pictures");
    EXPECT_TRUE(f.Available && f.Selected) << f.RelPath;
    EXPECT_TRUE(f.TargetRel.empty());
    EXPECT_EQ(f.Candidates.size(), f.RelPath == "c.jpg" ? 1u : 2u) << f.RelPath;
    EXPECT_EQ(f.CreatedAt, 1'760'000'060);
  }
  EXPECT_EQ(rels, (std::vector<std::string>{"2024/b.jpg", "a.jpg", "c.jpg"}));

  // Every snapshot gone from storage: the kept sealed copies still open.
  ASSERT_FALSE(multi->DeleteManifest(ctx(), 1));
  ASSERT_FALSE(multi->DeleteManifest(ctx(), 2));
  Result<models::BackupRestoreCatalog> again = Catalog(multi, "", catalog->Sources);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  ASSERT_EQ(again->Files.size(), 3u);
  EXPECT_EQ(again->Files[1].ID, catalog->Files[1].ID);
  EXPECT_TRUE(errors::Is(Catalog(multi).error(), consts::ErrBackupManifestNotFound));
}

TEST_F(RestoreCatalogTest, TargetsTellWhatTheDestinationAlreadyHolds) {
  auto multi = Multi();
  Backup(multi);
  const std::string a_bytes = RestoreFileBytes(album_dir_ / "a.jpg");

  // Not there yet: the parent is the root, the name the prefix of every target.
  Result<models::BackupRestoreCatalog> fresh = Catalog(multi, (tmp_.path() / "restored").string());
  ASSERT_TRUE(fresh.ok()) << fresh.error().Message();
  EXPECT_EQ(fresh->Destination.Root, tmp_.path().string());
  EXPECT_EQ(fresh->Destination.Prefix, "restored");
  EXPECT_EQ(fresh->Destination.Path, (tmp_.path() / "restored").string());
  EXPECT_EQ(FileAt(*fresh, "a.jpg")->TargetRel, "restored/Pictures/a.jpg");
  EXPECT_FALSE(fs::exists(tmp_.path() / "restored")) << "a catalog writes nothing";

  // The library's own album at its own place: present and registered.
  Result<models::BackupRestoreCatalog> home = Catalog(multi, tmp_.path().string());
  ASSERT_TRUE(home.ok()) << home.error().Message();
  EXPECT_TRUE(home->Destination.Prefix.empty());
  for (const auto& f : home->Files) {
    EXPECT_TRUE(f.Present && !f.Selected && !f.Different) << f.RelPath;
    EXPECT_EQ(f.TargetRel, "Pictures/" + f.RelPath);
  }

  // Same bytes, but no album knows them there: proposed, to be registered.
  tmp_.Write("other/Pictures/a.jpg", a_bytes);
  // Other bytes at b's place: a version name beside it.
  tmp_.Write("other/Pictures/2024/b.jpg", "someone else's picture");
  Result<models::BackupRestoreCatalog> other = Catalog(multi, (tmp_.path() / "other").string());
  ASSERT_TRUE(other.ok()) << other.error().Message();
  const models::BackupRestoreFile* a = FileAt(*other, "a.jpg");
  EXPECT_FALSE(a->Present);
  EXPECT_TRUE(a->Selected);
  const models::BackupRestoreFile* b = FileAt(*other, "2024/b.jpg");
  EXPECT_TRUE(b->Different);
  EXPECT_FALSE(b->Selected);
  EXPECT_EQ(b->TargetRel, "Pictures/2024/b (backup-" + b->Hash.substr(0, 12) + ").jpg");

  // The version name taken by other bytes too: no place is left.
  tmp_.Write("other/" + b->TargetRel, "and another one");
  Result<models::BackupRestoreCatalog> full = Catalog(multi, (tmp_.path() / "other").string());
  ASSERT_FALSE(full.ok());
  EXPECT_TRUE(errors::Is(full.error(), ErrBackupUnsafeDestination)) << full.error().Message();
}

TEST_F(RestoreCatalogTest, UnusableDestinationsAreRefusedAndNothingIsWritten) {
  auto multi = Multi();
  Backup(multi);
  tmp_.Write("file.txt", "not a folder");
  fs::create_directories(tmp_.path() / "linked");
  fs::create_directories(tmp_.path() / "elsewhere");
  fs::create_directory_symlink(tmp_.path() / "elsewhere", tmp_.path() / "linked" / "Pictures");
  AddAlbum("around/Pictures/Holiday", {{"h.jpg", 9}});

  struct Case {
    const char* name;
    fs::path destination;
  };
  const Case cases[] = {
      {"a regular file", tmp_.path() / "file.txt"},
      {"below a missing folder", tmp_.path() / "missing" / "deeper"},
      {"inside an album", album_dir_ / "2024"},
      {"around an album", tmp_.path() / "around"},
      {"an album folder that is a link", tmp_.path() / "linked"},
  };
  const std::vector<std::string> before = TreeOf(tmp_.path());
  for (const auto& tc : cases) {
    Result<models::BackupRestoreCatalog> catalog = Catalog(multi, tc.destination.string());
    ASSERT_FALSE(catalog.ok()) << tc.name;
    EXPECT_TRUE(errors::Is(catalog.error(), ErrBackupUnsafeDestination)) << tc.name << ": " << catalog.error().Message();
  }
  EXPECT_EQ(TreeOf(tmp_.path()), before);
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "elsewhere"));

  // A link to a folder as the destination itself is the folder it names.
  fs::create_directory_symlink(tmp_.path() / "elsewhere", tmp_.path() / "shortcut");
  Result<models::BackupRestoreCatalog> linked = Catalog(multi, (tmp_.path() / "shortcut").string());
  ASSERT_TRUE(linked.ok()) << linked.error().Message();
  EXPECT_EQ(linked->Destination.Path, (tmp_.path() / "elsewhere").string());
}

// A destination whose album folders would lie in an album, or hold one,
// is refused with the album named, so the screen can say which and why.
TEST_F(RestoreCatalogTest, ADestinationInOrAroundAnAlbumNamesThatAlbum) {
  auto multi = Multi();
  Backup(multi);
  AddAlbum("around/Pictures/Holiday", {{"h.jpg", 9}});
  const struct {
    const char* name;
    fs::path destination;
    consts::Nesting kind;
    std::string title;
    fs::path album;
  } cases[] = {
      {"the album itself", album_dir_, consts::Nesting::kInside, "Pictures", album_dir_},
      {"inside an album", album_dir_ / "2024", consts::Nesting::kInside, "Pictures", album_dir_},
      {"around an album", tmp_.path() / "around", consts::Nesting::kContains, "Holiday",
       tmp_.path() / "around/Pictures/Holiday"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Result<models::BackupRestoreCatalog> catalog = Catalog(multi, tc.destination.string());
    ASSERT_FALSE(catalog.ok());
    EXPECT_TRUE(errors::Is(catalog.error(), ErrBackupUnsafeDestination)) << catalog.error().Message();
    const auto* nesting = errors::As<consts::AlbumNestingError>(catalog.error());
    ASSERT_NE(nesting, nullptr) << catalog.error().Message();
    EXPECT_EQ(nesting->Kind, tc.kind);
    EXPECT_EQ(nesting->Title, tc.title);
    EXPECT_EQ(nesting->Path, tc.album.string());
  }
}

// Whether the library still holds each file at its place, whatever the
// destination: what was deleted in the program, or on disk (found by a scan
// or not yet), is not held.
TEST_F(RestoreCatalogTest, EachFileSaysWhetherTheLibraryStillHoldsIt) {
  AddPhoto("c.jpg", 3);
  AddPhoto("d.jpg", 4);
  Scan();
  auto multi = Multi();
  Backup(multi);
  fs::remove(album_dir_ / "a.jpg");
  Scan();
  fs::remove(album_dir_ / "d.jpg");
  ASSERT_FALSE(app_.db->Execute(ctx(), "DELETE FROM photos WHERE rel_path = '2024/b.jpg'", {}));
  for (const std::string destination : {std::string(), (tmp_.path() / "restored").string()}) {
    SCOPED_TRACE(destination);
    Result<models::BackupRestoreCatalog> catalog = Catalog(multi, destination);
    ASSERT_TRUE(catalog.ok()) << catalog.error().Message();
    std::map<std::string, bool> held;
    for (const auto& f : catalog->Files) held[f.RelPath] = f.InLibrary;
    EXPECT_EQ(held, (std::map<std::string, bool>{
                        {"2024/b.jpg", false}, {"a.jpg", false}, {"c.jpg", true}, {"d.jpg", false}}));
  }
}

// "In the library" is said of the same photo only: the content at the
// place is compared, not the name. A picture saved under the name of a
// lost one (a camera that restarts its numbering, an editor's save over
// the original, with or without a rescan since) leaves the backed-up one
// lost there; a photo renamed or copied since is in the library under its
// new name, and is not lost.
TEST_F(RestoreCatalogTest, TheLibraryHoldsAFileOnlyWhenItHoldsItsContent) {
  AddPhoto("c.jpg", 3);
  AddPhoto("d.jpg", 4);
  AddPhoto("e.jpg", 5);
  AddPhoto("f.jpg", 6);
  Scan();
  auto multi = Multi();
  Backup(multi);
  tmp_.Write("Pictures/d.jpg", testing::SeededJpeg(44));  // a new photo under the name, scanned
  fs::rename(album_dir_ / "c.jpg", album_dir_ / "c renamed.jpg");
  fs::copy_file(album_dir_ / "f.jpg", album_dir_ / "2024/f copy.jpg");
  fs::remove(album_dir_ / "e.jpg");
  fs::remove(album_dir_ / "f.jpg");
  Scan();
  // Saved over since the scan: the library's record still names the
  // backed-up content, the disk holds another.
  tmp_.Write("Pictures/2024/b.jpg", testing::SeededJpeg(23));

  struct Want {
    bool in_library;
    std::string as;
    bool changed;
  };
  const std::map<std::string, Want> want{
      {"a.jpg", {true, "", false}},
      {"2024/b.jpg", {false, "", true}},
      {"c.jpg", {false, (album_dir_ / "c renamed.jpg").string(), false}},
      {"d.jpg", {false, "", true}},
      {"e.jpg", {false, "", false}},
      {"f.jpg", {false, (album_dir_ / "2024/f copy.jpg").string(), false}},
  };
  for (const std::string destination : {std::string(), (tmp_.path() / "restored").string(), tmp_.path().string()}) {
    SCOPED_TRACE(destination);
    Result<models::BackupRestoreCatalog> catalog = Catalog(multi, destination);
    ASSERT_TRUE(catalog.ok()) << catalog.error().Message();
    ASSERT_EQ(catalog->Files.size(), want.size());
    for (const auto& f : catalog->Files) {
      SCOPED_TRACE(f.RelPath);
      const Want& w = want.at(f.RelPath);
      EXPECT_EQ(f.InLibrary, w.in_library);
      EXPECT_EQ(f.InLibraryAs, w.as);
      EXPECT_EQ(f.ChangedInLibrary, w.changed);
      // What the library lost is proposed, also where the album's own
      // folder holds the other picture now (it comes back beside it).
      if (w.changed) EXPECT_TRUE(f.Selected);
    }
  }
  Result<models::BackupRestoreCatalog> home = Catalog(multi, tmp_.path().string());
  ASSERT_TRUE(home.ok()) << home.error().Message();
  const models::BackupRestoreFile* d = FileAt(*home, "d.jpg");
  EXPECT_TRUE(d->Different);
  EXPECT_EQ(d->TargetRel, "Pictures/d (backup-" + d->Hash.substr(0, 12) + ").jpg");
}

// Snapshots sealed straight into one provider: copies of a real snapshot
// under other sequences, some of them damaged.
class RestoreCatalogSourcesTest : public RestoreCatalogTest {
 protected:
  void SetUp() override {
    RestoreCatalogTest::SetUp();
    if (HasFatalFailure()) return;
    Backup(memory_);
    std::lock_guard l(memory_->mu);
    ASSERT_EQ(memory_->manifests.size(), 1u);
    Result<models::BackupManifest> m = OpenManifest(*docs_, models::TextBytes(memory_->manifests[0].Data), keys_.Epochs);
    ASSERT_TRUE(m.ok()) << m.error().Message();
    real_ = *m;
    memory_->manifests.clear();
  }
  void Store(int64_t sequence, const std::string& data) {
    std::lock_guard l(memory_->mu);
    memory_->manifests.push_back({"m" + std::to_string(sequence), sequence, data, {}});
  }
  std::string Sealed(models::BackupManifest m) {
    Result<models::Bytes> sealed = SealManifest(*docs_, m, keys_.Master);
    EXPECT_TRUE(sealed.ok());
    return sealed.ok() ? std::string(sealed->begin(), sealed->end()) : "";
  }
  std::shared_ptr<testing::MemoryCloudProvider> memory_ = std::make_shared<testing::MemoryCloudProvider>("gdrive");
  models::BackupManifest real_;
};

TEST_F(RestoreCatalogSourcesTest, OnlyTheHundredNewestAreReadAndDamagedOnesAreSkipped) {
  for (int64_t seq = 1; seq <= 130; ++seq) {
    models::BackupManifest m = real_;
    m.Sequence = seq;
    m.CreatedAt = 1'000'000 + seq;
    if (seq == 130) m.Schema = 2;                              // a format this program does not read
    if (seq == 129) m.AccountID = kAccount + 1;                // another account's
    Store(seq, seq == 128 ? std::string("not a snapshot") : Sealed(m));
  }
  Result<models::BackupRestoreCatalog> catalog = Catalog(memory_);
  ASSERT_TRUE(catalog.ok()) << catalog.error().Message();
  EXPECT_EQ(memory_->calls["ReadManifest"], 100);
  EXPECT_EQ(catalog->SkippedSources, 33);
  EXPECT_EQ(catalog->Sources.size(), 97u);
  EXPECT_EQ(catalog->LastDate, 1'000'127);
  EXPECT_EQ(catalog->FirstDate, 1'000'031);
  ASSERT_EQ(catalog->Files.size(), 2u);
  EXPECT_EQ(catalog->Files[0].Candidates.size(), 97u);
}

// Two computers of one account back up albums of the same folder name that
// share photos; each computer's restore lists both. A photo this library
// lost is proposed once, in this library's own album: proposed again in
// the other computer's album it would come back twice, as a second album
// of the same photos.
TEST_F(RestoreCatalogSourcesTest, ContentSharedWithAnotherComputersAlbumIsProposedOnce) {
  Store(1, Sealed(real_));
  for (const std::string other : {"/home/other/Pictures", "/media/third/Pictures"}) {
    models::BackupManifest m = real_;
    m.Sequence = static_cast<int64_t>(memory_->manifests.size()) + 1;
    m.CreatedAt += 60 * m.Sequence;
    for (auto& a : m.Payload.Albums) {
      a.Path = other;
      a.MarkerID = "marker of " + other;
    }
    for (auto& o : m.Objects) o.Path = other + o.Path.substr(album_dir_.string().size());
    Store(m.Sequence, Sealed(m));
  }
  fs::remove(album_dir_ / "a.jpg");
  Scan();
  for (const std::string destination : {std::string(), (tmp_.path() / "restored").string(), tmp_.path().string()}) {
    SCOPED_TRACE(destination);
    Result<models::BackupRestoreCatalog> catalog = Catalog(memory_, destination);
    ASSERT_TRUE(catalog.ok()) << catalog.error().Message();
    ASSERT_EQ(catalog->Files.size(), 6u);
    std::vector<std::string> lost;
    for (const auto& f : catalog->Files)
      if (f.Selected && !f.InLibrary && f.InLibraryAs.empty()) lost.push_back(f.AlbumKey + "/" + f.RelPath);
    EXPECT_EQ(lost, std::vector<std::string>{(album_dir_ / "a.jpg").string()});
  }
}

// This library's own copies of a photo, under two names of one album or in
// two albums, are each a file the library lost: all are proposed.
TEST_F(RestoreCatalogTest, EveryCopyOfAPhotoThisLibraryLostIsProposed) {
  AddPhoto("a copy.jpg", 1);
  Scan();
  const models::AlbumInfo old = AddAlbum("Old/Pictures", {{"a.jpg", 1}});
  auto multi = Multi();
  Backup(multi);
  for (const fs::path& p : {album_dir_ / "a.jpg", album_dir_ / "a copy.jpg", fs::path(old.Path) / "a.jpg"})
    ASSERT_TRUE(fs::remove(p)) << p;
  Scan();
  ASSERT_FALSE(c().BuildAlbumScanUseCase()->Execute(ctx(), old, {}).Err);
  Result<models::BackupRestoreCatalog> catalog = Catalog(multi, (tmp_.path() / "restored").string());
  ASSERT_TRUE(catalog.ok()) << catalog.error().Message();
  std::vector<std::string> lost;
  for (const auto& f : catalog->Files)
    if (f.Selected && !f.InLibrary && f.InLibraryAs.empty()) lost.push_back(f.AlbumKey + "/" + f.RelPath);
  std::sort(lost.begin(), lost.end());
  EXPECT_EQ(lost, (std::vector<std::string>{old.Path + "/a.jpg", (album_dir_ / "a copy.jpg").string(),
                                            (album_dir_ / "a.jpg").string()}));
}

TEST_F(RestoreCatalogSourcesTest, FailuresOfTheWholeCatalog) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int64_t account;
    Error want;
  };
  const Error offline = errors::New("provider offline");
  const Case cases[] = {
      {"no account", [] {}, 0, consts::ErrKeyWrapsMismatch},
      {"nothing stored", [] {}, kAccount, consts::ErrBackupManifestNotFound},
      {"nothing opens", [&] { Store(1, "garbage"); }, kAccount, consts::ErrBackupDecryption},
      {"listing fails",
       [&] {
         Store(1, Sealed(real_));
         memory_->fail["ListManifests"] = offline;
       },
       kAccount, offline},
      {"object listing fails",
       [&] {
         Store(1, Sealed(real_));
         memory_->fail["ListObjects"] = offline;
       },
       kAccount, offline},
  };
  for (const auto& tc : cases) {
    {
      std::lock_guard l(memory_->mu);
      memory_->manifests.clear();
      memory_->fail.clear();
    }
    tc.arrange();
    BackupRestoreCatalogUseCase uc({memory_, Loader(memory_), c().BuildFsAdapter(), c().BuildAlbumRepository(),
                                    c().BuildPhotoRepository()});
    BackupRestoreCatalogRequest req;
    req.AccountID = tc.account;
    req.Keys = keys_.Epochs;
    Result<models::BackupRestoreCatalog> catalog = uc.Execute(ctx(), req);
    ASSERT_FALSE(catalog.ok()) << tc.name;
    EXPECT_TRUE(errors::Is(catalog.error(), tc.want)) << tc.name << ": " << catalog.error().Message();
  }
}

TEST_F(RestoreCatalogSourcesTest, ACancelledTaskEndsTheCatalog) {
  for (int64_t seq = 1; seq <= 3; ++seq) Store(seq, Sealed(real_));
  auto [cancelled, cancel] = ctx().WithCancel();
  cancel();
  BackupRestoreCatalogUseCase uc({memory_, Loader(memory_), c().BuildFsAdapter(), c().BuildAlbumRepository(),
                                  c().BuildPhotoRepository()});
  BackupRestoreCatalogRequest req;
  req.AccountID = kAccount;
  req.Keys = keys_.Epochs;
  Result<models::BackupRestoreCatalog> catalog = uc.Execute(cancelled, req);
  ASSERT_FALSE(catalog.ok());
  EXPECT_TRUE(errors::Is(catalog.error(), context_errors::ErrCanceled)) << catalog.error().Message();
  EXPECT_EQ(memory_->calls["ReadManifest"], 0);
}

}  // namespace
}  // namespace hollvane::usecases::backuptest
