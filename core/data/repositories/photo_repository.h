// PhotoRepository: the rows of the photos table, one per image file of an
// album, located by album and relative path, never by an absolute path.
//
// Safe from any thread; stateless besides its adapters. Every read and write
// goes through the write-checked adapter, so a write outside the admitted
// library write scope, or in an album whose move is pending, is refused with
// the adapter's (or the schema trigger's) error unchanged. Revision columns
// are raised by the schema's triggers, never written here. Id and path lists
// of any length are served in chunks within SQLite's bound-parameter limit.
// An update or lookup that matches no row is no error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/db/query_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/consts/faces_filter.h"
#include "core/data/models/backup_manifest.h"
#include "core/data/models/file_hash.h"
#include "core/data/models/library.h"
#include "core/data/models/rel_path.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::repositories {

// One stored path of an album and whether its file was found missing.
struct PhotoPath {
  models::RelPath RelPath;
  bool Missing = false;
  int64_t ID = 0;
  models::FileFacts Facts;  // of the file as last read; unknown for older rows
  models::FileHash Hash;    // of the file as last read
};

// A present photo's file, as much of its row as reading the file takes.
struct PhotoFile {
  std::string Path;  // absolute
  models::RelPath RelPath;
  std::string Filename;
  models::FileHash FileHash;

  std::string Order() const { return models::PhotoOrder(RelPath, Filename); }
};

// An album's photos as a snapshot records them, with the files a backup
// reads among them: one read for both.
struct PhotoSnapshot {
  std::vector<models::BackupPhotoInfo> Records;  // as SnapshotRecords gives them
  // Beside each record: the absolute path of its file, as PresentFiles
  // gives it, or empty for a photo marked missing.
  std::vector<std::string> Paths;
};

// A photo whose file a scan read again.
struct PhotoFileUpdate {
  int64_t ID = 0;
  models::FileFacts Facts;  // as read now
  // Set when the content changed: the new hash and size. The photo then
  // needs face detection again; its faces stay until detection replaces
  // them.
  std::optional<models::FileHash> Hash;
  int Width = 0;
  int Height = 0;
};

class IPhotoRepository {
 public:
  virtual ~IPhotoRepository() = default;
  // Inserts the photo with scanned_at = now and returns its id. A path that
  // already has a row fails with the engine's unique-constraint error.
  virtual Result<int64_t> Add(const Context& ctx, const models::PhotoInfo& photo) = 0;
  // Add for every photo in one transaction (one write check, one commit);
  // returns the ids in the order of `photos`. Any failure rolls back the
  // whole batch and returns the error. An empty list touches nothing.
  virtual Result<std::vector<int64_t>> AddBatch(const Context& ctx, const std::vector<models::PhotoInfo>& photos) = 0;
  // The first photo matching every given key (id > 0, album_id > 0,
  // non-empty rel_path). No key or no row: the zero record (ID 0), no error.
  virtual Result<models::PhotoInfo> Photo(const Context& ctx, int64_t id, int64_t album_id,
                                          const models::RelPath& rel_path) = 0;
  // In the order of `ids`; ids without a row are skipped, repeats repeated.
  virtual Result<std::vector<models::PhotoInfo>> ByIDs(const Context& ctx, const std::vector<int64_t>& ids) = 0;
  // The photos showing the person, ordered for the person's gallery.
  virtual Result<std::vector<int64_t>> IDsForPerson(const Context& ctx, int64_t person_id) = 0;
  // Every photo of the album, missing or not, in no defined order.
  virtual Result<std::vector<PhotoPath>> RelPathsForAlbum(const Context& ctx, int64_t album_id) = 0;
  // The album's first n photos by id; a negative n means all.
  virtual Result<std::vector<models::PhotoInfo>> Sample(const Context& ctx, int64_t album_id, int n) = 0;
  // Marks those of `paths` not yet marked and sets `*marked` to how many.
  // Chunks are separate statements: on failure `*marked` holds the finished
  // chunks' count beside the error, and their changes stay.
  virtual Error MarkMissing(const Context& ctx, int64_t album_id, const std::vector<models::RelPath>& paths,
                            int* marked) = 0;
  virtual Error MarkPresent(const Context& ctx, int64_t album_id, const std::vector<models::RelPath>& paths,
                            int* marked) = 0;
  // For those of `paths` that have rows: their paths grouped by stored hash.
  virtual Result<std::map<models::FileHash, std::vector<models::RelPath>>> RelPathsByHash(
      const Context& ctx, int64_t album_id, const std::vector<models::RelPath>& paths) = 0;
  // Stores what a scan read of each photo's file, in one transaction; any
  // failure rolls back all of them. An empty list touches nothing.
  virtual Error UpdateFiles(const Context& ctx, const std::vector<PhotoFileUpdate>& updates) = 0;
  // Gives the photo a new place in its album and clears its missing mark.
  virtual Error Move(const Context& ctx, int64_t id, const models::RelPath& rel_path, const std::string& filename) = 0;
  virtual Error SetFacesScannedNow(const Context& ctx, int64_t id) = 0;
  // Present photos of the album whose detection has not run, in tree order.
  virtual Result<std::vector<models::PhotoInfo>> NeedingFaces(const Context& ctx, int64_t album_id) = 0;
  // How many photos NeedingFaces would list, without reading them.
  virtual Result<int> CountNeedingFaces(const Context& ctx, int64_t album_id) = 0;
  // Those of `ids` marked missing, in the given order with repeats.
  virtual Result<std::vector<int64_t>> MissingIDs(const Context& ctx, const std::vector<int64_t>& ids) = 0;
  // The album's missing photos, in tree order.
  virtual Result<std::vector<int64_t>> MissingIDsForAlbum(const Context& ctx, int64_t album_id) = 0;
  // Per folder with photos (the root is the empty path), from the figures
  // the schema keeps beside the rows: its cost follows the folders, not the
  // photos.
  virtual Result<std::map<models::RelPath, models::FolderCount>> CountByFolder(const Context& ctx,
                                                                               int64_t album_id) = 0;
  // Photos of the album, or of `folder` and every folder below it, passing
  // the filter, in tree order. An unknown filter keeps everything.
  virtual Result<std::vector<models::PhotoInfo>> ForSubtree(const Context& ctx, int64_t album_id,
                                                            const models::RelPath& folder,
                                                            consts::FacesFilter filter) = 0;
  // The first `limit` photos of one folder of the album (its own photos,
  // not its subfolders'), passing the filter, in tree order: a statement
  // whose cost follows `limit`, not the folder.
  virtual Result<std::vector<models::PhotoInfo>> FirstInFolder(const Context& ctx, int64_t album_id,
                                                               const models::RelPath& folder,
                                                               consts::FacesFilter filter, int limit) = 0;
  // The album's photos not marked missing, in tree order: the files a
  // backup reads, without the rest of each row.
  virtual Result<std::vector<PhotoFile>> PresentFiles(const Context& ctx, int64_t album_id) = 0;
  // Every photo of the album, missing ones included, in tree order, as a
  // snapshot records it (times as whole-second RFC 3339 texts in UTC): what
  // ForSubtree of the whole album gives, without the rest of each row.
  virtual Result<std::vector<models::BackupPhotoInfo>> SnapshotRecords(const Context& ctx, int64_t album_id) = 0;
  // SnapshotRecords with the present photos' paths.
  virtual Result<PhotoSnapshot> SnapshotWithPaths(const Context& ctx, int64_t album_id) = 0;
  // Deletes, in one transaction, those of `ids` still marked missing;
  // returns how many were found missing.
  virtual Result<int> DeleteMissing(const Context& ctx, const std::vector<int64_t>& ids) = 0;
};

class PhotoRepository final : public IPhotoRepository {
 public:
  // `db` is the write-checked adapter.
  PhotoRepository(std::shared_ptr<adapters::IDbAdapter> db, std::shared_ptr<adapters::ITimeAdapter> clock,
                  std::shared_ptr<adapters::IFsAdapter> fs);

  Result<int64_t> Add(const Context& ctx, const models::PhotoInfo& photo) override;
  Result<std::vector<int64_t>> AddBatch(const Context& ctx, const std::vector<models::PhotoInfo>& photos) override;
  Result<models::PhotoInfo> Photo(const Context& ctx, int64_t id, int64_t album_id,
                                  const models::RelPath& rel_path) override;
  Result<std::vector<models::PhotoInfo>> ByIDs(const Context& ctx, const std::vector<int64_t>& ids) override;
  Result<std::vector<int64_t>> IDsForPerson(const Context& ctx, int64_t person_id) override;
  Result<std::vector<PhotoPath>> RelPathsForAlbum(const Context& ctx, int64_t album_id) override;
  Result<std::vector<models::PhotoInfo>> Sample(const Context& ctx, int64_t album_id, int n) override;
  Error MarkMissing(const Context& ctx, int64_t album_id, const std::vector<models::RelPath>& paths,
                    int* marked) override;
  Error MarkPresent(const Context& ctx, int64_t album_id, const std::vector<models::RelPath>& paths,
                    int* marked) override;
  Result<std::map<models::FileHash, std::vector<models::RelPath>>> RelPathsByHash(
      const Context& ctx, int64_t album_id, const std::vector<models::RelPath>& paths) override;
  Error UpdateFiles(const Context& ctx, const std::vector<PhotoFileUpdate>& updates) override;
  Error Move(const Context& ctx, int64_t id, const models::RelPath& rel_path, const std::string& filename) override;
  Error SetFacesScannedNow(const Context& ctx, int64_t id) override;
  Result<std::vector<models::PhotoInfo>> NeedingFaces(const Context& ctx, int64_t album_id) override;
  Result<int> CountNeedingFaces(const Context& ctx, int64_t album_id) override;
  Result<std::vector<int64_t>> MissingIDs(const Context& ctx, const std::vector<int64_t>& ids) override;
  Result<std::vector<int64_t>> MissingIDsForAlbum(const Context& ctx, int64_t album_id) override;
  Result<std::map<models::RelPath, models::FolderCount>> CountByFolder(const Context& ctx,
                                                                       int64_t album_id) override;
  Result<std::vector<models::PhotoInfo>> ForSubtree(const Context& ctx, int64_t album_id,
                                                    const models::RelPath& folder,
                                                    consts::FacesFilter filter) override;
  Result<std::vector<models::PhotoInfo>> FirstInFolder(const Context& ctx, int64_t album_id,
                                                       const models::RelPath& folder, consts::FacesFilter filter,
                                                       int limit) override;
  Result<std::vector<PhotoFile>> PresentFiles(const Context& ctx, int64_t album_id) override;
  Result<std::vector<models::BackupPhotoInfo>> SnapshotRecords(const Context& ctx, int64_t album_id) override;
  Result<PhotoSnapshot> SnapshotWithPaths(const Context& ctx, int64_t album_id) override;
  Result<int> DeleteMissing(const Context& ctx, const std::vector<int64_t>& ids) override;

 private:
  // The absolute paths of one read's rows; lives for that read only.
  class PhotoPathCache {
   public:
    std::string Join(adapters::IFsAdapter& fs, const std::string& album_path, const std::string& rel);

   private:
    static bool IsCleanRelative(std::string_view rel);
    bool has_album_ = false;
    std::string album_path_;  // as stored
    std::string prefix_;      // cleaned and rooted, or empty to always take the full join
  };

  Result<PhotoSnapshot> Snapshot(const Context& ctx, int64_t album_id, bool with_paths);
  Result<models::PhotoInfo> ScanPhoto(const adapters::QueryAdapter<models::PhotoInfo>::ScanRow& scan,
                                      PhotoPathCache& paths) const;
  // The photo select with `condition` after WHERE.
  Result<std::vector<models::PhotoInfo>> Select(const Context& ctx, const std::string& condition,
                                                adapters::DbArgs args) const;
  Result<std::vector<models::PhotoInfo>> SelectInTreeOrder(const Context& ctx, const std::string& condition,
                                                           adapters::DbArgs args) const;
  // The single int64 column of every row.
  Result<std::vector<int64_t>> Ids(const Context& ctx, const std::string& query, adapters::DbArgs args) const;
  Error UpdatePaths(const Context& ctx, int64_t album_id, const std::vector<models::RelPath>& paths, bool missing,
                    int* marked);

  std::shared_ptr<adapters::IDbAdapter> db_;
  adapters::QueryAdapter<models::PhotoInfo> q_;
  std::shared_ptr<adapters::ITimeAdapter> clock_;
  std::shared_ptr<adapters::IFsAdapter> fs_;
};

}  // namespace hollvane::repositories
