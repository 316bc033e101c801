// Test support for the album and deletion use cases: a real database file
// migrated by the real migrations, the real library write scope over its
// write lock, the real repositories over the write-checked adapter, and real
// folders in a temp folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/library_deletion_repository.h"
#include "core/data/repositories/library_write_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/usecases/library/library_write_use_case.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/db_fixtures.h"
#include "testing/fs_tree.h"
#include "testing/temp_dir.h"

namespace hollvane::usecases::albumtest {

class FixedClock final : public adapters::ITimeAdapter {
 public:
  Time Now() const override { return FromUnixSeconds(1700000000); }
};

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<std::string> root = fs_->Normalize(dir_.str());
    ASSERT_TRUE(root);
    root_ = *root;
    db_ = adapters::NewSqliteAdapter(Context(), root_ + "/library.db", log_.logger(), fs_);
    ASSERT_NE(db_, nullptr);
    ASSERT_FALSE(migrations::Run(*db_, *log_));
    writes_ = std::make_shared<LibraryWriteUseCase>(
        db_->WriteLock(), std::make_shared<repositories::LibraryWriteRepository>(db_));
    checked_ = db_->WithWriteCheck(writes_->AsWriteCheck());
    albums_ = std::make_shared<repositories::AlbumRepository>(checked_, db_, clock_);
    folders_ = std::make_shared<repositories::AlbumSubFoldersRepository>(checked_);
  }
  void TearDown() override {
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
  }

  // The photo and deletion repositories, built only by the tests that use them.
  std::shared_ptr<repositories::IPhotoRepository> Photos() {
    if (!photos_) photos_ = std::make_shared<repositories::PhotoRepository>(checked_, clock_, fs_);
    return photos_;
  }
  std::shared_ptr<repositories::ILibraryDeletionRepository> Deletions() {
    if (!deletions_) deletions_ = std::make_shared<repositories::LibraryDeletionRepository>(checked_);
    return deletions_;
  }

  // A folder below the temp root, made with its parents; returns its path.
  std::string Dir(const std::string& rel) {
    std::string path = root_ + "/" + rel;
    hollvane::testing::MakeDirs(path);
    return path;
  }
  std::string File(const std::string& rel, const std::string& content) {
    std::string path = root_ + "/" + rel;
    hollvane::testing::MakeFile(path, content);
    return path;
  }

  // Rows written straight through the plain adapter (no scope is open, so
  // the triggers let them through), as an earlier scan would have left them.
  int64_t AlbumRow(const std::string& path, const std::string& title, bool with_identity = true) {
    std::optional<int64_t> dev, ino;
    if (with_identity) {
      if (auto id = fs_->Identity(path)) {
        dev = id->Device;
        ino = id->Inode;
      }
    }
    EXPECT_FALSE(Exec("INSERT INTO albums (path, title, dir_device, dir_inode, created_at) VALUES (?, ?, ?, ?, ?)",
                      {path, title, dev, ino, std::string("2023-11-14T22:13:20Z")}));
    return Int("SELECT id FROM albums WHERE path = ?", {path});
  }
  // A photo row of album_id at rel; the hash is the file's when it exists
  // under album_path, else `hash`.
  int64_t PhotoRow(int64_t album_id, const std::string& album_path, const std::string& rel,
                   const std::string& hash = std::string(64, 'a')) {
    std::optional<models::FileHash> h = fs_->FileHash(album_path + "/" + rel);
    models::RelPath p(rel);
    EXPECT_FALSE(Exec("INSERT INTO photos (album_id, rel_path, folder, filename, file_hash) VALUES (?, ?, ?, ?, ?)",
                      {album_id, rel, p.Folder().str(), p.Name(), h ? h->str() : hash}));
    return Int("SELECT id FROM photos WHERE album_id = ? AND rel_path = ?", {album_id, rel});
  }
  int64_t FolderRow(int64_t album_id, const std::string& rel) {
    EXPECT_FALSE(Exec("INSERT INTO album_subfolders (album_id, rel_path) VALUES (?, ?)", {album_id, rel}));
    return Int("SELECT id FROM album_subfolders WHERE album_id = ? AND rel_path = ?", {album_id, rel});
  }
  // Another operation's move of the album, pending in the journal.
  Error PendingMove(int64_t album_id) {
    return Exec("INSERT INTO library_moves VALUES (?, ?, 1, 'prepared', '{}')",
                {std::string("other-op-") + std::to_string(album_id), album_id});
  }
  models::AlbumInfo ReadAlbum(int64_t id) {
    auto a = albums_->Album(Context(), id, "");
    EXPECT_TRUE(a.ok()) << a.error().Message();
    return a.ok() ? a.value() : models::AlbumInfo{};
  }

  Error Exec(const std::string& sql, adapters::DbArgs args = {}) { return db_->Execute(Context(), sql, args); }
  int64_t Int(const std::string& sql, adapters::DbArgs args = {}) {
    int64_t n = -1;
    Error err = db_->Row(Context(), sql, args, {&n});
    EXPECT_FALSE(err) << sql << ": " << err.Message();
    return n;
  }
  std::string Text(const std::string& sql, adapters::DbArgs args = {}) {
    std::optional<std::string> s;
    Error err = db_->Row(Context(), sql, args, {&s});
    EXPECT_FALSE(err) << sql << ": " << err.Message();
    return s.value_or("<null>");
  }

  hollvane::testing::TempDir dir_;
  std::string root_;  // dir_ normalised
  hollvane::testing::DbTestLog log_;
  std::shared_ptr<adapters::IFsAdapter> fs_ = adapters::NewFsAdapter();
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>();
  std::shared_ptr<adapters::SqliteAdapter> db_;
  std::shared_ptr<LibraryWriteUseCase> writes_;
  std::shared_ptr<adapters::IDbAdapter> checked_;
  std::shared_ptr<repositories::AlbumRepository> albums_;
  std::shared_ptr<repositories::AlbumSubFoldersRepository> folders_;
  std::shared_ptr<repositories::IPhotoRepository> photos_;
  std::shared_ptr<repositories::ILibraryDeletionRepository> deletions_;
};

// The lines written to standard error while `fn` runs.
template <class Fn>
std::string StderrOf(Fn&& fn) {
  ::testing::internal::CaptureStderr();
  fn();
  return ::testing::internal::GetCapturedStderr();
}

// A regular expression for one information line carrying `message`.
inline std::string InfoLine(const std::string& message) {
  std::string quoted;
  for (char c : message) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) quoted += '\\';
    quoted += c;
  }
  return "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} INFO " + quoted + "\n";
}

}  // namespace hollvane::usecases::albumtest
