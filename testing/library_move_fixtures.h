// A whole library for move tests: an album folder on disk, a migrated real
// database recording it (photos with faces and a named person, subfolders,
// an exclusion), the real write scope and move repository, and checks that
// the disk and the database still tell the same story.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/repositories/library_move_repository.h"
#include "core/data/repositories/library_write_repository.h"
#include "core/usecases/library/library_move_use_case.h"
#include "core/usecases/library/library_write_use_case.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/db_fixtures.h"
#include "testing/fs_tree.h"
#include "testing/fs_tree_contents.h"
#include "testing/library_fixtures.h"

namespace hollvane::testing {

// Album layout: trip/day1/beach.jpg, trip/map.png, other.jpg, archive/;
// `extra` more photos in trip/bulk.
class MoveLibrary {
 public:
  // Builds the library under `dir` (the album at dir/album, the database at
  // dir/library.db); `fresh` false opens one that exists.
  MoveLibrary(const std::string& dir, bool fresh, int extra = 0)
      : dir_(dir), root_(dir + "/album"), db_path_(dir + "/library.db") {
    // The tree has to be on disk before Record runs, since Record stats the album folder for its
    // device and inode.
    if (fresh) {
      MakeFile(root_ + "/trip/day1/beach.jpg", "beach");
      MakeFile(root_ + "/trip/map.png", "map");
      MakeFile(root_ + "/other.jpg", "other");
      MakeDirs(root_ + "/archive");
      for (int i = 0; i < extra; ++i) MakeFile(root_ + "/trip/bulk/" + std::to_string(i) + ".jpg", std::to_string(i));
    }
    db_ = adapters::NewSqliteAdapter(Context(), db_path_, log_.logger(), disk_);
    // When the database does not open, the members set below stay null, so a test must not go on
    // to use rows(), scopes() or Deps().
    if (!db_) return;
    EXPECT_FALSE(migrations::Run(*db_, *log_));
    write_repo_ = std::make_shared<repositories::LibraryWriteRepository>(db_);
    scopes_ = std::make_shared<usecases::LibraryWriteUseCase>(db_->WriteLock(), write_repo_);
    // The write check is built from scopes_, so scopes_ has to exist first. Moves go through this
    // checked adapter, while rows_ and write_repo_ work on the plain one.
    checked_ = db_->WithWriteCheck(scopes_->AsWriteCheck());
    moves_ = std::make_shared<repositories::LibraryMoveRepository>(checked_);
    rows_ = std::make_unique<LibraryRows>(*db_);
    // Record comes before the two look-ups below, which read the ids of the rows it inserts. For
    // an existing library the rows are already there.
    if (fresh) Record(extra);
    // Needs no WHERE, because Record registers a single album.
    album_ = rows_->Int("SELECT id FROM albums");
    Load(extra);
  }
  ~MoveLibrary() {
    checked_.reset();
    if (db_) (void)db_->Close();
  }

  // A null argument selects the fixture's own part, so a test can replace just the disk or just
  // the move repository, for instance with one that fails midway, and keep the real write scopes.
  usecases::LibraryMoveDeps Deps(std::shared_ptr<adapters::IFsAdapter> disk = nullptr,
                                 std::shared_ptr<repositories::ILibraryMoveRepository> moves = nullptr) {
    return {moves ? moves : moves_, scopes_, disk ? disk : disk_};
  }
  // A folder item carries its id in the last field and 0 in the photo field before it; Photo fills
  // them the other way round.
  models::LibraryItem Folder(const std::string& rel) {
    return {std::string(models::LibraryItemFolder), album_, models::RelPath(rel), 0, FolderID(rel)};
  }
  models::LibraryItem Photo(const std::string& rel) {
    return {std::string(models::LibraryItemPhoto), album_, models::RelPath(rel),
            rows_->Int("SELECT id FROM photos WHERE rel_path = ?", {rel}), 0};
  }
  models::AlbumFolderInfo Destination(const std::string& rel) {
    return {FolderID(rel), album_, models::RelPath(rel)};
  }
  int64_t Revision() { return rows_->Int("SELECT revision FROM albums WHERE id = ?", {album_}); }
  int64_t FolderID(const std::string& rel) {
    // Unlike LibraryRows::Int, a failed look-up here is no test failure: the error is dropped and
    // the id starts at 0. Record stores no row for "", so Destination("") takes this path.
    int64_t id = 0;
    (void)db_->Row(Context(), "SELECT id FROM album_subfolders WHERE rel_path = ?", {rel}, {&id});
    return id;
  }
  // Only prepares the move. The revision is read at the time of the call, so a plan kept while the
  // album changes still carries the older number.
  Result<usecases::LibraryMove> Plan(const std::string& item, const std::string& dest, bool folder = true) {
    usecases::LibraryItemMovePrepareUseCase prepare(Deps());
    return prepare.Execute(Context(), folder ? Folder(item) : Photo(item), Destination(dest), Revision());
  }
  int64_t Journals() { return rows_->Int("SELECT count(*) FROM library_moves"); }

  // Every pending journal recovered with the real adapter, as the next start
  // of the program does.
  void RecoverAll() {
    // The list is taken once, before the first recovery, and each entry is then recovered by its
    // ID.
    auto pending = moves_->Pending(Context());
    ASSERT_TRUE(pending.ok());
    usecases::LibraryItemMoveRecoverUseCase recover(Deps());
    for (const auto& op : pending.value()) {
      usecases::LibraryMoveOutcome out = recover.Execute(Context(), op.ID);
      EXPECT_FALSE(out.Err) << out.Err.Message();
      // Both ends are accepted: recovery may finish the move or leave the library as it was.
      // ExpectConsistent tells which one it was.
      EXPECT_TRUE(out.Result.Complete || out.Result.Unchanged);
    }
  }

  // The disk and the database agree, every photo kept its id, file and
  // faces, no journal is left and the album takes writes again. Returns
  // whether the tree is at `moved_to` (else it must be where it started).
  bool ExpectConsistent(const std::string& moved_to = "archive/trip") {
    EXPECT_EQ(Journals(), 0);
    // The disk alone decides which outcome is expected, and the database is then held to it. If
    // "archive/trip" is in the tree, the beach photo must be at "archive/trip/day1/beach.jpg" in
    // both; otherwise at "trip/day1/beach.jpg".
    const auto tree = TreeContents(root_);
    const bool moved = tree.count(moved_to) == 1;
    const std::string trip = moved ? moved_to : "trip";
    std::map<std::string, std::string> want_photos = {{trip + "/day1/beach.jpg", "beach"},
                                                      {trip + "/map.png", "map"},
                                                      {"other.jpg", "other"}};
    for (int i = 0; i < extra_; ++i) want_photos[trip + "/bulk/" + std::to_string(i) + ".jpg"] = std::to_string(i);
    std::map<std::string, std::string> disk_photos;
    for (const auto& [path, content] : tree) {
      // Folders have "<dir>" as their content. Without them the two maps compare files only, so a
      // stray file in the tree fails the check just as a lost one does.
      if (content != "<dir>") disk_photos[path] = content;
    }
    EXPECT_EQ(disk_photos, want_photos);
    for (const auto& [path, content] : want_photos) {
      // Record stored each hash as "h:" plus the file's content, so this ties a path to the photo
      // that belongs there: "trip/map.png" must have "h:map". Two rows with swapped paths would
      // fail.
      EXPECT_EQ(rows_->Int("SELECT count(*) FROM photos WHERE rel_path = ? AND file_hash = ?", {path, "h:" + content}),
                1)
          << path;
    }
    // The loop shows that each wanted row exists once; the total rules out rows beyond those.
    EXPECT_EQ(rows_->Int("SELECT count(*) FROM photos"), static_cast<int64_t>(want_photos.size()));
    // Compares with the id remembered by Load, so a photo that was deleted and inserted again
    // under a new id is caught, as are faces that lost their photo or person.
    EXPECT_EQ(rows_->Int("SELECT id FROM photos WHERE rel_path = ?", {trip + "/day1/beach.jpg"}), beach_);
    EXPECT_EQ(rows_->Int("SELECT count(*) FROM faces WHERE photo_id = ? AND person_id = ?", {beach_, person_}), 1);
    // Ordered by id, the paths come in the order in which Record inserted them. After a move
    // without extra photos that is "archive/trip,archive/trip/day1,archive"; rows that were
    // inserted anew would change the order.
    EXPECT_EQ(rows_->Text("SELECT group_concat(rel_path, ',') FROM (SELECT rel_path FROM album_subfolders ORDER BY id)"),
              trip + "," + trip + "/day1,archive" + (extra_ ? "," + trip + "/bulk" : std::string()));
    // No file exists for this exclusion, so only the database can show that it followed its
    // folder.
    EXPECT_EQ(rows_->Text("SELECT rel_path FROM library_exclusions"), trip + "/day1/skip.jpg");
    for (const std::string& f : {trip, trip + "/day1", std::string("archive")}) {
      EXPECT_EQ(tree.count(f) ? tree.at(f) : "", "<dir>") << f;
    }
    // A scope that opens and closes without an error shows that the finished move no longer holds
    // the album.
    auto scope = scopes_->Execute(Context(), {album_}, "");
    EXPECT_TRUE(scope.ok()) << (scope.ok() ? "" : scope.error().Message());
    if (scope.ok()) {
      EXPECT_FALSE(scope.value().close());
    }
    return moved;
  }

  const std::string& root() const { return root_; }
  int64_t album() const { return album_; }
  LibraryRows& rows() { return *rows_; }
  usecases::LibraryWriteUseCase& scopes() { return *scopes_; }
  const std::shared_ptr<adapters::IDbAdapter>& checked() const { return checked_; }
  const std::shared_ptr<repositories::LibraryMoveRepository>& moves() const { return moves_; }

 private:
  // The order of the folder inserts matters: ExpectConsistent expects trip, trip/day1, archive and
  // then trip/bulk by id. The hashes must stay "h:" plus the content the constructor wrote.
  void Record(int extra) {
    struct stat st {};
    EXPECT_EQ(::stat(root_.c_str(), &st), 0);
    // The real device and inode of the folder on disk, so that the row identifies the folder that
    // the moves will work on.
    const int64_t album = rows_->Album(root_, static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino));
    rows_->Folder(album, "trip");
    rows_->Folder(album, "trip/day1");
    rows_->Folder(album, "archive");
    rows_->Photo(album, "trip/day1/beach.jpg", "h:beach");
    rows_->Photo(album, "trip/map.png", "h:map");
    rows_->Photo(album, "other.jpg", "h:other");
    rows_->Exclusion(album, "trip/day1/skip.jpg", false);
    if (extra > 0) {
      rows_->Folder(album, "trip/bulk");
      std::vector<std::vector<adapters::DbValue>> photos;
      for (int i = 0; i < extra; ++i) {
        const std::string name = std::to_string(i) + ".jpg";
        photos.push_back({album, "trip/bulk/" + name, "trip/bulk", name, "h:" + std::to_string(i)});
      }
      EXPECT_FALSE(db_->ExecuteBatch(
          Context(), "INSERT INTO photos (album_id, rel_path, folder, filename, file_hash) VALUES (?, ?, ?, ?, ?)",
          photos));
    }
    const int64_t person = rows_->Person("Ann");
    rows_->Face(rows_->Int("SELECT id FROM photos WHERE rel_path = 'trip/day1/beach.jpg'"), person);
  }

 public:
  // Remembers what ExpectConsistent compares against (also for a library
  // opened again after another process worked on it).
  void Load(int extra) {
    extra_ = extra;
    // Looked up by file name, not by path, because a library opened again may already have been
    // moved. The name occurs once, and Record adds a single person.
    beach_ = rows_->Int("SELECT id FROM photos WHERE filename = 'beach.jpg'");
    person_ = rows_->Int("SELECT id FROM people");
  }

 private:
  std::string dir_, root_, db_path_;
  // Declared before db_: members are destroyed in reverse order, so the fixture lets go of the
  // adapter before the log whose logger it was given.
  DbTestLog log_;
  std::shared_ptr<adapters::IFsAdapter> disk_ = adapters::NewFsAdapter();
  std::shared_ptr<adapters::SqliteAdapter> db_;
  std::shared_ptr<repositories::LibraryWriteRepository> write_repo_;
  std::shared_ptr<usecases::LibraryWriteUseCase> scopes_;
  std::shared_ptr<adapters::IDbAdapter> checked_;
  std::shared_ptr<repositories::LibraryMoveRepository> moves_;
  std::unique_ptr<LibraryRows> rows_;
  int64_t album_ = 0, beach_ = 0, person_ = 0;
  int extra_ = 0;
};

}  // namespace hollvane::testing
