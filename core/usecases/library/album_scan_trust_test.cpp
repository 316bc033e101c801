// What a scan records must be the album's own files, as they are now: a
// folder or file swapped for a link is never read through, an edit that
// puts the modification time back is still noticed, and a library that
// refuses writes (a full disk, a lost write scope) gives one line a cause.
#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/consts/quote.h"
#include "core/usecases/library/album_scan_use_case.h"
#include "testing/fs_mounts.h"
#include "testing/fs_tree.h"
#include "testing/image_fixtures.h"
#include "testing/scan_library.h"
#include "testing/temp_dir.h"

namespace hollvane::usecases {
namespace {

namespace fs = std::filesystem;
using hollvane::testing::MakeFile;
using hollvane::testing::MakeSymlink;
using ::testing::HasSubstr;

// A small JPEG whose bytes (and hash) differ by `seed`; every seed gives a
// file of the same size.
std::string TrustJpeg(int seed) {
  adapters::Image img = hollvane::testing::GradientImage(24, 16);
  img.Pix[0] = static_cast<uint8_t>(seed * 37);
  const hollvane::testing::Bytes b = hollvane::testing::Encode(img, "jpeg");
  return std::string(b.begin(), b.end());
}

class ScanTrustTest : public ::testing::Test {
 public:
  void OpenLibrary(const std::string& db_path) {
    lib_ = std::make_unique<hollvane::testing::ScanLibrary>(
        db_path, hollvane::testing::ScanLibraryOptions{.fs = watch_, .models_dir = (dir_.path() / "none").string()});
    ASSERT_TRUE(lib_->ok());
    fs::create_directories(album_);
    Result<int64_t> id = lib_->AddAlbum(album_, "Family");
    ASSERT_TRUE(id.ok()) << id.error().Message();
    album_id_ = id.value();
  }
  void SetUp() override { OpenLibrary((dir_.path() / "library.db").string()); }

  std::string At(const std::string& rel) const { return album_ + "/" + rel; }
  std::string Outside(const std::string& rel) const { return (dir_.path() / "outside" / rel).string(); }
  std::string HashOf(const std::string& path) { return lib_->real_fs->FileHash(path)->str(); }

  std::map<std::string, std::string> HashesByPath() {
    std::map<std::string, std::string> out;
    auto rows = lib_->db->Rows(Context(), "SELECT rel_path, file_hash FROM photos WHERE album_id = ?", {album_id_});
    EXPECT_TRUE(rows.ok());
    while (rows.ok() && (*rows)->Next()) {
      std::string rel, hash;
      EXPECT_FALSE((*rows)->Scan({&rel, &hash}));
      out[rel] = hash;
    }
    return out;
  }
  std::vector<std::string> Warnings() const {
    std::vector<std::string> out;
    for (const auto& r : lib_->log.Records()) {
      if (r.level == "WARN") out.push_back(r.message);
    }
    return out;
  }
  std::vector<std::string> WarningsWith(const std::string& part) const {
    std::vector<std::string> out;
    for (const std::string& w : Warnings()) {
      if (w.find(part) != std::string::npos) out.push_back(w);
    }
    return out;
  }

  hollvane::testing::TempDir dir_;
  std::string album_ = (dir_.path() / "album").string();
  std::shared_ptr<hollvane::testing::ScanWatchFs> watch_ = std::make_shared<hollvane::testing::ScanWatchFs>();
  std::unique_ptr<hollvane::testing::ScanLibrary> lib_;
  int64_t album_id_ = 0;
};

// The walk lists sub/ and b.jpg; then, before anything is read, one of them
// is swapped for a link to an outside folder or file that holds other bytes
// under the same names. Nothing of the outside may be recorded.
TEST_F(ScanTrustTest, AFolderOrFileSwappedForALinkAfterTheWalkIsRefusedAndLogged) {
  struct Case {
    const char* name;
    std::function<void(ScanTrustTest&)> swap;
    std::vector<std::string> refused;  // relative paths the log names
  };
  const Case cases[] = {
      {"the folder",
       [](ScanTrustTest& t) {
         fs::remove_all(t.At("sub"));
         MakeSymlink(t.Outside("sub"), t.At("sub"));
       },
       {"sub/a.jpg", "sub/b.jpg"}},
      {"a file",
       [](ScanTrustTest& t) {
         fs::remove(t.At("b.jpg"));
         MakeSymlink(t.Outside("b.jpg"), t.At("b.jpg"));
       },
       {"b.jpg"}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenLibrary((dir_.path() / ("library" + std::to_string(round++) + ".db")).string());
    fs::remove_all(album_);
    fs::remove_all(dir_.path() / "outside");
    MakeFile(At("sub/a.jpg"), TrustJpeg(1));
    MakeFile(At("sub/b.jpg"), TrustJpeg(2));
    MakeFile(At("b.jpg"), TrustJpeg(3));
    MakeFile(Outside("sub/a.jpg"), TrustJpeg(11));
    MakeFile(Outside("sub/b.jpg"), TrustJpeg(12));
    MakeFile(Outside("b.jpg"), TrustJpeg(13));
    std::set<std::string> outside_hashes = {HashOf(Outside("sub/a.jpg")), HashOf(Outside("sub/b.jpg")),
                                            HashOf(Outside("b.jpg"))};
    watch_->after_walk = [&](const adapters::WalkResult&) { c.swap(*this); };
    ScanOutcome out = lib_->Scan(album_id_);
    watch_->after_walk = nullptr;

    EXPECT_FALSE(out.Err) << out.Err.Message();
    EXPECT_EQ(out.Stats.PhotosSeen, 3);
    EXPECT_EQ(out.Stats.PhotosAdded, 3 - static_cast<int>(c.refused.size()));
    EXPECT_EQ(out.Stats.Errors, static_cast<int>(c.refused.size()));
    for (const auto& [rel, hash] : HashesByPath()) {
      EXPECT_EQ(outside_hashes.count(hash), 0u) << rel << " took an outside file's content";
    }
    for (const std::string& rel : c.refused) {
      EXPECT_EQ(HashesByPath().count(rel), 0u) << rel;
      EXPECT_THAT(WarningsWith("failed to register " + At(rel) + ": "),
                  ::testing::ElementsAre(HasSubstr("leads outside the album folder or through a symbolic link")));
    }
  }
}

// A recorded photo whose facts changed is read again; a folder swapped for
// a link by then is refused the same way, and the row keeps its content.
TEST_F(ScanTrustTest, ARecordedPhotoIsNotReadAgainThroughALink) {
  MakeFile(At("sub/a.jpg"), TrustJpeg(1));
  ASSERT_FALSE(lib_->Scan(album_id_).Err);
  const std::string recorded = HashesByPath().at("sub/a.jpg");
  MakeFile(At("sub/a.jpg"), TrustJpeg(3) + "grown");  // new facts: it is read again
  MakeFile(Outside("sub/a.jpg"), TrustJpeg(2) + "grown");
  watch_->after_walk = [&](const adapters::WalkResult&) {
    fs::rename(At("sub"), dir_.path() / "moved");
    MakeSymlink(Outside("sub"), At("sub"));
  };
  ScanOutcome out = lib_->Scan(album_id_);
  watch_->after_walk = nullptr;
  EXPECT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Stats.Errors, 1);
  EXPECT_EQ(out.Stats.PhotosChanged, 0);
  EXPECT_EQ(HashesByPath().at("sub/a.jpg"), recorded);
  EXPECT_THAT(WarningsWith("failed to check " + At("sub/a.jpg")),
              ::testing::ElementsAre(HasSubstr("leads outside the album folder or through a symbolic link")));
}

// touch -r, cp -p and some metadata editors put the modification time back
// after changing a file; the inode change time still moves.
TEST_F(ScanTrustTest, AnEditThatPutsTheModificationTimeBackIsNoticed) {
  // Bytes after the end of the picture: the same size, another content.
  MakeFile(At("a.jpg"), TrustJpeg(1) + "before");
  MakeFile(At("b.jpg"), TrustJpeg(2));
  ASSERT_FALSE(lib_->Scan(album_id_).Err);
  struct stat before {};
  ASSERT_EQ(::stat(At("a.jpg").c_str(), &before), 0);
  MakeFile(At("a.jpg"), TrustJpeg(1) + "edited");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, At("a.jpg").c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(At("a.jpg").c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  const int hashes = watch_->hashes;

  ScanOutcome out = lib_->Scan(album_id_);

  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Stats.PhotosChanged, 1);
  EXPECT_EQ(out.Stats.PhotosSkipped, 1);
  EXPECT_EQ(watch_->hashes, hashes + 1);
  EXPECT_EQ(HashesByPath().at("a.jpg"), HashOf(At("a.jpg")));
  // Recorded as it is now: the next scan opens nothing.
  ASSERT_FALSE(lib_->Scan(album_id_).Err);
  EXPECT_EQ(watch_->hashes, hashes + 1);
}

// Rows recorded before the change time was kept are not all read again on
// the first scan after the upgrade: their change time is stored as found.
TEST_F(ScanTrustTest, RowsWithoutAChangeTimeTakeItWithoutARead) {
  MakeFile(At("a.jpg"), TrustJpeg(1));
  ASSERT_FALSE(lib_->Scan(album_id_).Err);
  ASSERT_FALSE(lib_->db->Execute(Context(), "UPDATE photos SET file_ctime_ns = NULL", {}));
  const int hashes = watch_->hashes;
  ScanOutcome out = lib_->Scan(album_id_);
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Stats.PhotosSkipped, 1);
  EXPECT_EQ(watch_->hashes, hashes);
  struct stat st {};
  ASSERT_EQ(::stat(At("a.jpg").c_str(), &st), 0);
  int64_t stored = 0;
  ASSERT_FALSE(lib_->db->Row(Context(), "SELECT file_ctime_ns FROM photos", {}, {&stored}));
  EXPECT_EQ(stored, st.st_ctim.tv_sec * 1'000'000'000 + st.st_ctim.tv_nsec);
}

// Links the scan does not follow are each logged with why and counted with
// their first few names for the summary: file links that lead outside the
// album, links that lead to nothing, and links to folders, wherever these
// lead. A file link within the album is followed.
TEST_F(ScanTrustTest, LinksLeftOutAreLoggedAndCountedByReason) {
  using adapters::SkippedName;
  MakeFile(At("a.jpg"), TrustJpeg(1));
  MakeFile(Outside("secret.jpg"), TrustJpeg(2));
  MakeFile(At("2019/b.jpg"), TrustJpeg(3));
  MakeSymlink(Outside("secret.jpg"), At("secret.jpg"));
  MakeSymlink("../outside/secret.jpg", At("relative.jpg"));
  MakeSymlink("a.jpg", At("copy.jpg"));
  MakeSymlink("nowhere.jpg", At("gone.jpg"));
  MakeSymlink("2019", At("also-2019"));
  MakeSymlink(Outside(""), At("2019/elsewhere"));
  ScanOutcome out = lib_->Scan(album_id_);
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Stats.LinksSkipped, 5);
  EXPECT_EQ(out.Stats.NamesSkipped, 0);
  EXPECT_EQ(out.Stats.PhotosAdded, 3);
  EXPECT_EQ(out.Stats.Errors, 0) << "a link left out is no error";
  const std::pair<const char*, const char*> logged[] = {
      {"secret.jpg", "symbolic link leads outside the album folder or through another link"},
      {"relative.jpg", "symbolic link leads outside the album folder or through another link"},
      {"gone.jpg", "symbolic link leads to nothing"},
      {"also-2019", "symbolic link to a folder, which scans do not follow"},
      {"2019/elsewhere", "symbolic link to a folder, which scans do not follow"},
  };
  for (const auto& [rel, why] : logged) {
    EXPECT_THAT(Warnings(), ::testing::Contains("left out " + consts::Quote(At(rel)) + ": " + why));
  }
  const auto& by = out.Stats.LeftOut.ByReason;
  ASSERT_EQ(by.size(), 3u);
  EXPECT_EQ(by.at(SkippedName::kLinkOutside).Count, 2);
  EXPECT_THAT(by.at(SkippedName::kLinkOutside).First, ::testing::UnorderedElementsAre("secret.jpg", "relative.jpg"));
  EXPECT_EQ(by.at(SkippedName::kLinkDangling), (usecases::LeftOutGroup{1, {"gone.jpg"}}));
  EXPECT_THAT(by.at(SkippedName::kLinkFolder).First, ::testing::UnorderedElementsAre("also-2019", "2019/elsewhere"));
  RescanOutcome all = lib_->rescan->Execute(Context(), {}, {});
  ASSERT_FALSE(all.Err) << all.Err.Message();
  EXPECT_EQ(all.Summary.LinksSkipped, 5);
  EXPECT_EQ(all.Summary.LeftOut, out.Stats.LeftOut);
}

// The lock file beside the database deleted mid-scan: every later write is
// refused for the same reason, which the log tells once, with its count.
TEST_F(ScanTrustTest, ALostWriteScopeIsOneLineWithItsCount) {
  for (int i = 0; i < 6; ++i) MakeFile(At("p" + std::to_string(i) + ".jpg"), TrustJpeg(i));
  bool deleted = false;
  ScanOutcome out = lib_->Scan(album_id_, [&](const ScanProgress& p) {
    if (deleted || p.Processed != 1) return;
    deleted = true;
    fs::remove(adapters::DbWriteLockPath(lib_->db->Path()));
  });
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(errors::Is(out.Err, adapters::fs_errors::ErrLockIdentityChanged)) << out.Err.Message();
  EXPECT_EQ(out.Stats.Errors, 6);
  EXPECT_EQ(out.Stats.PhotosAdded, 0);
  EXPECT_THAT(WarningsWith("lock identity changed"), ::testing::ElementsAre("6 files left for the next scan: lock identity changed"));
}

// The database's disk filling up during a scan: one line per cause with
// its count, and never a statement or its arguments (the write scope's
// token among them).
TEST_F(ScanTrustTest, AFullDiskIsOneLineWithItsCountAndNoStatement) {
  hollvane::testing::PrivateMounts mounts;
  if (!mounts.ok()) GTEST_SKIP() << "no private mount namespace";
  const fs::path disk = dir_.path() / "disk";
  fs::create_directories(disk);
  ASSERT_TRUE(mounts.Tmpfs(disk.string(), "4m"));
  lib_.reset();
  OpenLibrary((disk / "library.db").string());
  for (int i = 0; i < 5; ++i) MakeFile(At("p" + std::to_string(i) + ".jpg"), TrustJpeg(i));
  bool filled = false;
  ScanOutcome out = lib_->Scan(album_id_, [&](const ScanProgress& p) {
    if (filled || p.Processed != 1) return;
    filled = true;
    // An emptied write-ahead log needs new room for every write; one that
    // kept its length would take the next writes into its old pages.
    ASSERT_FALSE(lib_->db->Execute(Context(), "PRAGMA wal_checkpoint(TRUNCATE)", {}));
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string block(1 << 16, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  });
  ASSERT_TRUE(filled);
  EXPECT_TRUE(out.Err) << "the scan time cannot be stored either";
  EXPECT_TRUE(adapters::IsDiskFull(out.Err)) << out.Err.Message();
  EXPECT_EQ(out.Stats.PhotosAdded, 0);
  EXPECT_EQ(out.Stats.Errors, 5);
  // Counted apart from unreadable files, with their cause, and none of them
  // has a line of its own.
  EXPECT_EQ(out.Stats.Unrecorded, 5);
  EXPECT_TRUE(adapters::IsDiskFull(out.Stats.UnrecordedCause)) << out.Stats.UnrecordedCause.Message();
  EXPECT_EQ(out.Stats.ErrorsLogged, 0);
  EXPECT_THAT(WarningsWith("full"), ::testing::ElementsAre("5 files left for the next scan: database or disk is full"));
  for (const auto& r : lib_->log.Records()) {
    EXPECT_THAT(r.message, ::testing::Not(HasSubstr("INSERT")));
    EXPECT_THAT(r.message, ::testing::Not(HasSubstr("with args")));
  }
  EXPECT_THAT(out.Err.Message(), ::testing::Not(HasSubstr("with args")));
}

}  // namespace
}  // namespace hollvane::usecases
