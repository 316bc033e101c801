/*
 * Runs the full library restore against backups held by two fake storage servers, and checks the
 * result in the database, in the folder tree and in the returned counts. SetUp builds a small
 * library with named faces and backs it up. A test then wipes or alters the library, the disk or
 * the stored objects, calls RestoreAll, and compares files with the bytes kept in originals_.
 * Trouble comes in three ways: file-system adapters that wrap the forwarding one, edits to the
 * servers' state under their locks, and the progress callback, which runs between finding a file
 * missing and starting its download.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/path_text.h"
#include "core/data/models/rel_path.h"
#include "core/usecases/backup/backup_restore_fixture_for_test.h"
#include "core/usecases/backup/backup_restore_use_case.h"
#include "testing/fs_forwarding_adapter.h"
#include "testing/killed_restore.h"

namespace hollvane::usecases::backuptest {
namespace {

namespace fs = std::filesystem;

// A file system whose disk fills up 10 bytes into the restored file
// after the first `complete` ones.
class FillingDiskFs final : public testing::ForwardingFsAdapter {
 public:
  explicit FillingDiskFs(int complete) : complete_(complete) {}
  // Swaps the sink the writer sees and forwards the rest unchanged, so the file is created, and on
  // failure cleaned up, by the adapter underneath.
  Error WriteNew(const Context& c, const std::string& r, const std::string& rel, const adapters::DirectoryIdentity& id,
                 const adapters::WriterFunc& w, std::optional<Time> modified) override {
    // Counts calls, not manifest order. With complete_ = 1 the first call reads 0 and gets
    // unlimited room, the second reads 1 and gets 10 bytes. When several files are under way,
    // which one comes first is up to the threads.
    int64_t room = started_++ < complete_ ? INT64_MAX : 10;
    return ForwardingFsAdapter::WriteNew(c, r, rel, id, [&](adapters::ByteSink& file) -> Error {
      Filling sink{file, room, rel};
      return w(sink);
    }, modified);
  }

 private:
  // Holds references into the WriteNew call that made it, so it must not outlive that call's
  // writer.
  struct Filling final : adapters::ByteSink {
    Filling(adapters::ByteSink& f, int64_t& r, const std::string& n) : file(f), room(r), name(n) {}
    Error Write(std::span<const uint8_t> bytes) override {
      // The size is taken off before anything is written, so a block that does not fit is refused
      // whole: 4096 bytes against a room of 10 leave -4086 and nothing reaches the file. The room
      // stays negative, so later writes of that file fail too. Exactly 10 bytes would still fit.
      if ((room -= static_cast<int64_t>(bytes.size())) < 0) return adapters::PathErr("write", name, ENOSPC);
      return file.Write(bytes);
    }
    adapters::ByteSink& file;
    int64_t& room;
    const std::string& name;
  };
  const int complete_;
  // Atomic because WriteNew is called from several transfer threads at once.
  std::atomic<int> started_{0};
};

// A file system that notes any new file begun in a folder while that
// folder is being cleared of leftovers. Each clearing waits a moment for
// such a file, so that one started beside it is seen.
class SweepWatchingFs final : public testing::ForwardingFsAdapter {
 public:
  // The folder is marked before the clearing and unmarked after it, with the lock released in
  // between, so that a WriteNew on another thread can get in and be counted.
  Result<int> RemoveRestoreLeftovers(const std::string& root, const std::string& folder) override {
    {
      std::unique_lock lock(mu_);
      sweeping_.insert({root, folder});
      // Waiting gives up mu_, which lets WriteNew record an overlap. When none happens, each
      // clearing lasts the full 200 ms, long enough for a file wrongly started beside it to show.
      // overlaps_ never goes down, so after a first overlap later clearings no longer wait.
      changed_.wait_for(lock, std::chrono::milliseconds(200), [&] { return overlaps_ > 0; });
    }
    Result<int> removed = ForwardingFsAdapter::RemoveRestoreLeftovers(root, folder);
    std::lock_guard lock(mu_);
    sweeping_.erase({root, folder});
    return removed;
  }
  Error WriteNew(const Context& c, const std::string& r, const std::string& rel, const adapters::DirectoryIdentity& id,
                 const adapters::WriterFunc& w, std::optional<Time> modified) override {
    {
      std::lock_guard lock(mu_);
      // The folder comes from the file's relative path: "Pictures/c.jpg" counts against a clearing
      // of "Pictures" under the same root. Both sides must spell root and folder alike for the
      // pair to match.
      if (sweeping_.contains({r, adapters::fs_internal::DirName(rel)})) ++overlaps_;
    }
    // Sent for each new file, overlapping or not; the waiting clearing checks overlaps_ itself.
    changed_.notify_all();
    return ForwardingFsAdapter::WriteNew(c, r, rel, id, w, modified);
  }
  int Overlaps() {
    std::lock_guard lock(mu_);
    return overlaps_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::set<std::pair<std::string, std::string>> sweeping_;
  int overlaps_ = 0;
};

// A library of two albums, Pictures (a.jpg with a named and a refused face,
// 2024/b.jpg, c.jpg) and Trip beside trip (one file each, same name,
// different bytes), backed up once. WipeLibrary then leaves the library and
// the disk as a new computer has them.
class LibraryRestoreTest : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this check the
    // steps below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    AddPhoto("a.jpg", 1);
    AddPhoto("2024/b.jpg", 2);
    AddPhoto("c.jpg", 3);
    Scan();
    // These two folders differ only in case, so the tests need a file system that tells "Trip"
    // from "trip". Equal file names with different seeds reveal a restore that mixes the two up.
    AddAlbum("Trip", {{"x.jpg", 4}});
    AddAlbum("trip", {{"x.jpg", 5}});
    // Has to come before Backup, or the snapshot would hold no person, faces or refusal.
    NameFaces();
    multi_ = Multi();
    Backup(multi_);
    // Read here, while the files are still as they were backed up; tests delete or overwrite them
    // later.
    for (const std::string rel : kFiles) originals_[rel] = RestoreFileBytes(tmp_.path() / rel);
  }

  // Writes the faces straight through the repositories, so the expected counts do not depend on a
  // face detector. All writes use the context of one library write scope, which is closed at the
  // end with its error checked.
  void NameFaces() {
    Result<LibraryWriteScope> scope = c().BuildLibraryWriteUseCase()->Execute(ctx(), {}, "");
    ASSERT_TRUE(scope.ok()) << scope.error().Message();
    const Context& w = scope->ctx;
    int64_t a = c().BuildPhotoRepository()->Photo(w, 0, album_.ID, models::RelPath("a.jpg"))->ID;
    models::PersonInfo anna;
    anna.LastName = "Ivanova", anna.FirstName = "Anna", anna.Notes = "aunt";
    int64_t anna_id = *c().BuildPersonRepository()->Add(w, anna);
    models::FaceInfo f1, f2;
    f1.X = 1, f1.Y = 2, f1.W = 10, f1.H = 12;
    f2.X = 5, f2.Y = 6, f2.W = 7, f2.H = 8;
    // Marks the first and the last of the 128 values. At four bytes each they make the 512 bytes
    // that a test below looks for.
    f1.Embedding[0] = 0.5f, f2.Embedding[127] = -1.0f;
    ASSERT_FALSE(c().BuildFaceRepository()->AddDetected(w, a, {f1, f2}));
    auto faces = *c().BuildFaceRepository()->ByPhoto(w, a);
    ASSERT_EQ(faces.size(), 2u);
    // One face is assigned to Anna and the other is refused for her, so the snapshot holds one of
    // each kind of link.
    ASSERT_FALSE(c().BuildFaceRepository()->Assign(w, faces[0].ID, anna_id));
    ASSERT_FALSE(c().BuildFaceRejectionRepository()->Add(w, faces[1].ID, anna_id));
    ASSERT_FALSE(scope->close());
  }

  void Sql(const std::string& statement) {
    Error err = app_.db->Execute(ctx(), statement, {});
    ASSERT_FALSE(err) << statement << ": " << err.Message();
  }
  int64_t Count(const std::string& query) {
    // Starts at -1 so that a failed query cannot pass for a count of zero.
    int64_t n = -1;
    Error err = app_.db->Row(ctx(), query, {}, {&n});
    EXPECT_FALSE(err) << query << ": " << err.Message();
    return n;
  }
  // Only albums and people are deleted by name; the tests rely on photos and faces going with
  // them, as they expect 5 restored photos afterwards. The stored backup is left alone, and
  // folders already gone are no error, so a test may call this once per round.
  void WipeLibrary() {
    Sql("DELETE FROM albums");
    Sql("DELETE FROM people");
    for (const char* dir : {"Pictures", "Trip", "trip"}) fs::remove_all(tmp_.path() / dir);
  }

  // Hides the fixture's Restorer, which takes a storage first. Here the storage is fixed to multi_
  // and the file system varies. restores_at_once_ is read at each call, so a test must set it
  // beforehand.
  BackupRestoreUseCase Restorer(std::shared_ptr<adapters::IFsAdapter> files) {
    return BackupRestoreUseCase({c().BuildLibraryWriteUseCase(), c().BuildAlbumRepository(), Loader(multi_), dek_,
                                 multi_, std::move(files), clock_, c().BuildEmbeddingSerializer(),
                                 c().BuildLibraryDB(), restores_at_once_});
  }
  BackupRestoreOutcome RestoreAll(std::function<void(const models::BackupProgress&)> progress = {},
                                  const Context& run = Context::Background(), bool markup_only = false,
                                  std::shared_ptr<adapters::IFsAdapter> files = nullptr) {
    BackupRestoreRequest req;
    req.AccountID = kAccount;
    req.Keys = keys_.Epochs;
    // A lower bound, not an exact match: a lone first snapshot passes with 1 and is refused with
    // 2, and the test that backs up twice still passes with 1.
    req.CurrentSequence = 1;
    req.MarkupOnly = markup_only;
    req.Progress = std::move(progress);
    return Restorer(files ? files : c().BuildFsAdapter()).Execute(run, req);
  }

  // The stored object of a file, at both providers.
  std::string ObjectOf(const std::string& rel) {
    // The id is looked up in the opened manifest by the file's absolute path, since the stored
    // objects are named by id and not by path.
    Result<models::BackupRestoreCatalog> catalog = Catalog(multi_);
    EXPECT_TRUE(catalog.ok());
    models::BackupManifest m = *OpenManifest(*docs_, catalog->Sources[0].Sealed, keys_.Epochs);
    for (const auto& o : m.Objects)
      if (o.Path == (tmp_.path() / rel).string()) return o.ID;
    ADD_FAILURE() << "no object for " << rel;
    return "";
  }
  // Replaces the object's bytes, or removes it when `data` is empty, at both providers; a good
  // copy left at one of them would be used instead and hide the damage.
  void SetObject(const std::string& id, const std::optional<std::string>& data) {
    {
      std::lock_guard l(drive_server_.mu);
      auto& files = drive_server_.files;
      if (!data) files.erase(std::remove_if(files.begin(), files.end(), [&](const auto& f) { return f.name == id; }), files.end());
      for (auto& f : files)
        if (f.name == id) f.data = *data;
    }
    if (!data) return DropDropboxObject(id);
    std::lock_guard l(dropbox_server_.mu);
    dropbox_server_.files["/objects/" + id].data = *data;
  }
  int RestoredFiles() {
    int n = 0;
    for (const std::string rel : kFiles) n += fs::exists(tmp_.path() / rel);
    return n;
  }
  // Looks through the whole test folder, so a temporary file left outside the album folders is
  // found as well.
  bool NoTemporaryFiles() {
    for (const auto& p : TreeOf(tmp_.path()))
      if (p.find(".hollvane-restore-") != std::string::npos) return false;
    return true;
  }

  static constexpr const char* kFiles[] = {"Pictures/a.jpg", "Pictures/2024/b.jpg", "Pictures/c.jpg", "Trip/x.jpg",
                                           "trip/x.jpg"};
  std::shared_ptr<adapters::MultiBackupStorageAdapter> multi_;
  std::map<std::string, std::string> originals_;
};

TEST_F(LibraryRestoreTest, ANewComputerGetsBackEveryRecordAndFileByteForByte) {
  // Read before the wipe, to compare with the id the restored album gets.
  const int64_t album_id = album_.ID;
  WipeLibrary();
  std::vector<models::BackupProgress> seen;
  // Needs no lock: progress is reported from the loop that hands out the files, not from the
  // transfer threads.
  BackupRestoreOutcome out = RestoreAll([&](const models::BackupProgress& p) { seen.push_back(p); });
  ASSERT_FALSE(out.Err) << out.Err.Message();

  int64_t sizes = 0, stored = 0;
  for (const std::string rel : kFiles) {
    EXPECT_EQ(RestoreFileBytes(tmp_.path() / rel), originals_[rel]) << rel;
    struct stat st{};
    ASSERT_EQ(::stat((tmp_.path() / rel).c_str(), &st), 0) << rel;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << rel;
    sizes += static_cast<int64_t>(originals_[rel].size());
    // Downloaded bytes are counted at the encrypted size, while the progress totals use the plain
    // size, hence two sums.
    stored += EncryptedObjectSize(static_cast<int64_t>(originals_[rel].size()));
  }
  EXPECT_TRUE(NoTemporaryFiles());
  EXPECT_EQ(out.Stats.DownloadedFiles, 5);
  EXPECT_EQ(out.Stats.DownloadedBytes, stored);
  EXPECT_EQ(out.Stats.SkippedFiles, 0);
  EXPECT_EQ(out.Stats.RestoredAlbums, 3);
  EXPECT_EQ(out.Stats.RestoredPhotos, 5);
  EXPECT_EQ(out.Stats.RestoredPeople, 1);
  EXPECT_EQ(out.Stats.RestoredFaces, 2);
  EXPECT_EQ(out.Stats.RestoredFaceRejections, 1);

  // Free ids are kept; faces carry 512-byte embeddings and their names.
  EXPECT_EQ(Count("SELECT id FROM albums WHERE path = '" + album_dir_.string() + "'"), album_id);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM faces WHERE length(embedding) = 512"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM faces f JOIN people p ON p.id = f.person_id WHERE p.notes = 'aunt'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM face_rejections"), 1);

  ASSERT_EQ(seen.size(), 5u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].Phase, "downloading");
    EXPECT_EQ(seen[i].ProcessedFiles, static_cast<int64_t>(i + 1));
    EXPECT_EQ(seen[i].TotalFiles, 5);
    EXPECT_EQ(seen[i].TotalBytes, sizes);
  }
  // A file's size is added after its own report, so the first report still shows zero bytes done.
  EXPECT_EQ(seen[0].ProcessedBytes, 0);
}

// A restore that was killed mid-file left its temporary file in an album
// folder; the next restore into that folder clears it, and every file comes
// back with the modification time it had when it was backed up.
TEST_F(LibraryRestoreTest, TheNextRestoreClearsAKilledOnesLeftoversAndKeepsTheRecordedTimes) {
  constexpr time_t kTaken = 1262304000;  // 2010-01-01, long before the restore
  for (const std::string rel : kFiles) {
    const struct timespec times[2] = {{kTaken, 0}, {kTaken, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp_.path() / rel).c_str(), times, 0), 0) << rel;
  }
  // SetUp scanned the files with their earlier times, so the library has to look at them again
  // before the next snapshot is made.
  RescanOutcome rescanned = c().BuildAlbumRescanAllUseCase()->Execute(ctx(), {}, {});
  ASSERT_FALSE(rescanned.Err) << rescanned.Err.Message();
  Backup(multi_);
  WipeLibrary();
  // Comes after the wipe, which would otherwise delete the leftover along with its folder.
  const std::string left = testing::KillRestoreWriterMidFile(tmp_.path().string(), "Pictures/c.jpg");
  ASSERT_FALSE(left.empty());

  BackupRestoreOutcome out = RestoreAll();
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_TRUE(NoTemporaryFiles());
  for (const std::string rel : kFiles) {
    EXPECT_EQ(RestoreFileBytes(tmp_.path() / rel), originals_[rel]) << rel;
    struct stat st{};
    ASSERT_EQ(::stat((tmp_.path() / rel).c_str(), &st), 0) << rel;
    EXPECT_EQ(st.st_mtim.tv_sec, kTaken) << rel;
  }
}

// With several files under way, a folder's second file waits for the
// clearing its first one began: a temporary file made meanwhile could be
// taken for a leftover and its restore would fail.
TEST_F(LibraryRestoreTest, NoFileIsBegunInAFolderBeingClearedOfLeftovers) {
  // Relies on the default of 4 files at once; a.jpg and c.jpg share the Pictures folder, which
  // gives the second a chance to start during the first one's clearing.
  WipeLibrary();
  auto watching = std::make_shared<SweepWatchingFs>();
  BackupRestoreOutcome out = RestoreAll({}, Context::Background(), false, watching);
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Stats.DownloadedFiles, 5);
  EXPECT_EQ(watching->Overlaps(), 0);
}

TEST_F(LibraryRestoreTest, WhatTheLibraryAndDiskHoldIsKept) {
  // a.jpg now holds other bytes, c.jpg is gone, Anna's notes were cleared.
  std::ofstream(album_dir_ / "a.jpg", std::ios::binary | std::ios::trunc) << "edited";
  fs::remove(album_dir_ / "c.jpg");
  // An emptied field is filled again from the backup and counted as an update, unlike the edited
  // photo, which stays because a file's mere existence is enough to skip it.
  Sql("UPDATE people SET notes = ''");
  std::vector<std::string> fetched;
  BackupRestoreOutcome out = RestoreAll([&](const models::BackupProgress& p) { fetched.push_back(p.CurrentFile); });
  ASSERT_FALSE(out.Err) << out.Err.Message();

  EXPECT_EQ(RestoreFileBytes(album_dir_ / "a.jpg"), "edited");
  EXPECT_EQ(RestoreFileBytes(album_dir_ / "c.jpg"), originals_["Pictures/c.jpg"]);
  EXPECT_EQ(fetched, std::vector<std::string>{"c.jpg"});
  EXPECT_EQ(out.Stats.DownloadedFiles, 1);
  // a.jpg, b.jpg and the two x.jpg files are there already; skipped files give no progress report,
  // so only c.jpg was seen above.
  EXPECT_EQ(out.Stats.SkippedFiles, 4);
  EXPECT_EQ(out.Stats.RestoredAlbums + out.Stats.RestoredPhotos + out.Stats.RestoredPeople + out.Stats.RestoredFaces, 0);
  EXPECT_EQ(out.Stats.UpdatedPeople, 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM people WHERE notes = 'aunt'"), 1);
}

TEST_F(LibraryRestoreTest, DamagedAndMissingObjectsAreNamedAndTheOtherFilesRestored) {
  const std::string damaged = ObjectOf("Pictures/a.jpg");
  const std::string missing = ObjectOf("Trip/x.jpg");
  // These bytes can be downloaded but not decrypted, so this object fails at a later step than the
  // missing one and the two messages differ.
  SetObject(damaged, std::string(4096, 'x'));
  SetObject(missing, std::nullopt);
  WipeLibrary();
  BackupRestoreOutcome out = RestoreAll();
  ASSERT_TRUE(out.Err);
  const std::string text = out.Err.Message();
  // Each file is named, and so is every provider whose copy was tried.
  EXPECT_NE(text.find("backup: restore object " + damaged + " to " + (album_dir_ / "a.jpg").string()), std::string::npos)
      << text;
  for (const char* provider : {"gdrive", "dropbox"}) {
    EXPECT_NE(text.find("backup: decrypt object " + damaged + " from " + provider), std::string::npos) << text;
    EXPECT_NE(text.find("backup: download object " + missing + " from " + provider), std::string::npos) << text;
  }

  EXPECT_FALSE(fs::exists(album_dir_ / "a.jpg"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "Trip/x.jpg"));
  for (const std::string rel : {"Pictures/2024/b.jpg", "Pictures/c.jpg", "trip/x.jpg"})
    EXPECT_EQ(RestoreFileBytes(tmp_.path() / rel), originals_[rel]) << rel;
  EXPECT_TRUE(NoTemporaryFiles());
  EXPECT_EQ(out.Stats.DownloadedFiles, 3);
  EXPECT_EQ(out.Stats.RestoredPhotos, 5);  // the records stay committed
}

TEST_F(LibraryRestoreTest, AProviderThatDisappearsMidRestore) {
  struct Case {
    const char* name;
    bool dropbox_too;
    int64_t restored;
  };
  for (const Case tc : {Case{"the other provider serves the rest", false, 5}, Case{"no provider is left", true, 1}}) {
    SCOPED_TRACE(tc.name);
    // Each round starts from an empty library with both tokens valid again, because the round
    // before revoked at least one.
    WipeLibrary();
    {
      std::lock_guard l(drive_server_.mu);
      drive_server_.token = "drive-token";
    }
    {
      std::lock_guard l(dropbox_server_.mu);
      dropbox_server_.token = "dbx-token";
    }
    BackupRestoreOutcome out = RestoreAll([&](const models::BackupProgress& p) {
      // Acts just before the second file is handed to a transfer thread, so that file and the
      // later ones meet the revoked token.
      if (p.ProcessedFiles != 2) return;
      std::lock_guard l(drive_server_.mu);
      drive_server_.token = "revoked";
      if (!tc.dropbox_too) return;
      std::lock_guard d(dropbox_server_.mu);
      dropbox_server_.token = "revoked";
    });
    // The report of the second file comes as it is started, when the first
    // may still be under way: that one alone may still come from Drive.
    if (tc.dropbox_too) {
      // The first file may itself be caught by the revocation, so either 0 or 1 is right here.
      // With Dropbox still serving, the count is exactly 5 whatever the timing.
      EXPECT_LE(out.Stats.DownloadedFiles, tc.restored);
    } else {
      EXPECT_EQ(out.Stats.DownloadedFiles, tc.restored);
    }
    EXPECT_EQ(RestoredFiles(), out.Stats.DownloadedFiles);
    EXPECT_EQ(static_cast<bool>(out.Err), tc.dropbox_too) << (out.Err ? out.Err.Message() : "");
    // The providers' copies were looked up when the first file started, before the tokens changed,
    // so the failure appears at the download.
    if (out.Err) EXPECT_NE(out.Err.Message().find("backup: download object"), std::string::npos);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM photos"), 5);
    EXPECT_TRUE(NoTemporaryFiles());
  }
}

TEST_F(LibraryRestoreTest, AFullDiskEndsTheMediaPhaseWithoutAPartialFile) {
  for (const size_t at_once : {size_t{1}, size_t{4}}) {
    SCOPED_TRACE(at_once);
    WipeLibrary();
    restores_at_once_ = at_once;
    int64_t tried = 0;
    BackupRestoreOutcome out = RestoreAll([&](const models::BackupProgress&) { ++tried; }, Context::Background(),
                                          false, std::make_shared<FillingDiskFs>(1));
    ASSERT_TRUE(out.Err);
    EXPECT_EQ(adapters::ErrnoOf(out.Err), ENOSPC) << out.Err.Message();
    // The count is checked and not the name, since with four threads any of the files may be the
    // one that got unlimited room.
    EXPECT_EQ(out.Stats.DownloadedFiles, 1);
    // Nothing is started once the disk is seen full: one file after the
    // other, that is the very next; several at once, those under way.
    if (at_once == 1) EXPECT_EQ(tried, 2);
    // One file can complete and make way for another while the rest are under way: at most 1 + 1 =
    // 2 reports one at a time, 1 + 4 = 5 with four.
    EXPECT_LE(tried, static_cast<int64_t>(1 + at_once));
    EXPECT_EQ(RestoredFiles(), 1);
    EXPECT_TRUE(NoTemporaryFiles());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM photos"), 5);
  }
}

TEST_F(LibraryRestoreTest, AFileMadeWhileItWasFetchedIsNeverReplaced) {
  WipeLibrary();
  BackupRestoreOutcome out = RestoreAll([&](const models::BackupProgress& p) {
    // The report comes after the restore has found c.jpg missing and before its download starts,
    // so the writer is certain to meet a file in its place. That counts as skipped, not as a
    // failure.
    if (p.CurrentFile == "c.jpg") tmp_.Write("Pictures/c.jpg", "theirs");
  });
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(RestoreFileBytes(album_dir_ / "c.jpg"), "theirs");
  EXPECT_EQ(out.Stats.DownloadedFiles, 4);
  EXPECT_EQ(out.Stats.SkippedFiles, 1);
  EXPECT_TRUE(NoTemporaryFiles());
}

TEST_F(LibraryRestoreTest, AnAlbumAroundALibraryAlbumIsRefusedBeforeAnythingChanges) {
  WipeLibrary();
  tmp_.Write("Pictures/2024/new.jpg", testing::SeededJpeg(9));
  // Makes the subfolder an album of its own, so that the backup's Pictures album would enclose it.
  Result<models::AlbumInfo> inner = c().BuildAlbumRegisterUseCase()->Execute(ctx(), (album_dir_ / "2024").string());
  ASSERT_TRUE(inner.ok()) << inner.error().Message();
  BackupRestoreOutcome out = RestoreAll();
  ASSERT_TRUE(out.Err);
  EXPECT_TRUE(errors::Is(out.Err, consts::ErrBackupUnsafeDestination)) << out.Err.Message();
  // The one album is the inner one just registered. Together with no people and an untouched tree,
  // it shows the refusal came before the records were merged.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM albums"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM people"), 0);
  EXPECT_EQ(TreeOf(album_dir_), (std::vector<std::string>{"2024", "2024/new.jpg"}));
}

TEST_F(LibraryRestoreTest, MarkupOnlyRollbackAndCancellation) {
  WipeLibrary();
  // Built by hand because RestoreAll fixes the sequence at 1. The three parts of this test build
  // on each other: the refusal leaves the library empty, the markup run adds records without
  // files, and the cancelled run then finds those files missing.
  BackupRestoreRequest stale;
  stale.AccountID = kAccount;
  stale.Keys = keys_.Epochs;
  stale.CurrentSequence = 2;
  BackupRestoreOutcome out = Restorer(c().BuildFsAdapter()).Execute(ctx(), stale);
  EXPECT_TRUE(errors::Is(out.Err, consts::ErrBackupSequenceRollback)) << out.Err.Message();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM albums"), 0);

  out = RestoreAll({}, Context::Background(), /*markup_only=*/true);
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Stats.RestoredPhotos, 5);
  // A markup run returns before it looks at any file, so nothing is counted even as skipped.
  EXPECT_EQ(out.Stats.DownloadedFiles + out.Stats.SkippedFiles, 0);
  EXPECT_TRUE(TreeOf(album_dir_).empty());

  auto [run, cancel] = ctx().WithCancel();
  out = RestoreAll([&, cancel = cancel](const models::BackupProgress& p) {
    // The second file is still handed over after this, but with a cancelled context; the loop
    // notices the cancellation before the third.
    if (p.ProcessedFiles == 2) cancel();
  }, run);
  EXPECT_TRUE(errors::Is(out.Err, context_errors::ErrCanceled)) << out.Err.Message();
  // Cancelled as the second file starts: the first, under way, finished or
  // stopped; nothing later began.
  EXPECT_LE(out.Stats.DownloadedFiles, 1);
  EXPECT_EQ(RestoredFiles(), out.Stats.DownloadedFiles);
  EXPECT_TRUE(NoTemporaryFiles());
}

}  // namespace
}  // namespace hollvane::usecases::backuptest
