// AlbumRepository and AlbumSubFoldersRepository: the rows of the albums and
// album_subfolders tables.
//
// Safe from any thread; the repositories keep no state besides their adapters
// and every call is one statement or one transaction on the adapter's single
// connection. Writes that the library write admission guards go through the
// write-checked adapter, whose refusals come back unchanged; the revision
// columns are raised by the schema's triggers, never written here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/db/query_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/library.h"
#include "core/data/models/rel_path.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::repositories {

// One album's new place, the input of RelocateMany.
struct AlbumRelocation {
  int64_t ID = 0;
  std::string Path;
  std::optional<int64_t> DirDevice;
  std::optional<int64_t> DirInode;
};

class IAlbumRepository {
 public:
  virtual ~IAlbumRepository() = default;
  // Inserts path, title, marker, device, inode and created_at = now; returns
  // the new id. A registered path fails with an error matching both
  // consts::ErrAlreadyExists and the engine's unique-constraint error.
  virtual Result<int64_t> Add(const Context& ctx, const models::AlbumInfo& album) = 0;
  // The album matching every given key (id > 0, non-empty path);
  // consts::ErrNotFound when no key is given or no row matches.
  virtual Result<models::AlbumInfo> Album(const Context& ctx, int64_t id, const std::string& path) = 0;
  // Every album by title, byte-wise.
  virtual Result<std::vector<models::AlbumInfo>> All(const Context& ctx) = 0;
  virtual Error Relocate(const Context& ctx, int64_t id, const std::string& path,
                         std::optional<int64_t> device, std::optional<int64_t> inode) = 0;
  // All moves in one transaction: every album moves or none; albums may
  // exchange paths.
  virtual Error RelocateMany(const Context& ctx, const std::vector<AlbumRelocation>& moves) = 0;
  // Through the plain adapter: allowed while a write scope or move is active.
  virtual Error Rename(const Context& ctx, int64_t id, const std::string& title) = 0;
  // Through the plain adapter. Marking keeps an earlier mark's time.
  virtual Error SetMissingSince(const Context& ctx, int64_t id, bool missing) = 0;
  virtual Error SetScannedNow(const Context& ctx, int64_t id) = 0;
  virtual Error Delete(const Context& ctx, int64_t id) = 0;
};

class IAlbumSubFoldersRepository {
 public:
  virtual ~IAlbumSubFoldersRepository() = default;
  // In no defined order; sort with TreeOrder.
  virtual Result<std::vector<models::AlbumFolderInfo>> ForAlbum(const Context& ctx, int64_t album_id) = 0;
  // Makes the stored subfolders equal to `folders` in one transaction,
  // deletions first; writes nothing when they already are.
  virtual Error ReplaceForAlbum(const Context& ctx, int64_t album_id, const models::Folders& folders) = 0;
};

class AlbumRepository final : public IAlbumRepository {
 public:
  // `db` is the write-checked adapter, `metadata_db` the plain one.
  AlbumRepository(std::shared_ptr<adapters::IDbAdapter> db, std::shared_ptr<adapters::IDbAdapter> metadata_db,
                  std::shared_ptr<adapters::ITimeAdapter> clock);

  Result<int64_t> Add(const Context& ctx, const models::AlbumInfo& album) override;
  Result<models::AlbumInfo> Album(const Context& ctx, int64_t id, const std::string& path) override;
  Result<std::vector<models::AlbumInfo>> All(const Context& ctx) override;
  Error Relocate(const Context& ctx, int64_t id, const std::string& path, std::optional<int64_t> device,
                 std::optional<int64_t> inode) override;
  Error RelocateMany(const Context& ctx, const std::vector<AlbumRelocation>& moves) override;
  Error Rename(const Context& ctx, int64_t id, const std::string& title) override;
  Error SetMissingSince(const Context& ctx, int64_t id, bool missing) override;
  Error SetScannedNow(const Context& ctx, int64_t id) override;
  Error Delete(const Context& ctx, int64_t id) override;

 private:
  std::shared_ptr<adapters::IDbAdapter> db_;
  std::shared_ptr<adapters::IDbAdapter> metadata_db_;
  adapters::QueryAdapter<models::AlbumInfo> q_;
  std::shared_ptr<adapters::ITimeAdapter> clock_;
};

class AlbumSubFoldersRepository final : public IAlbumSubFoldersRepository {
 public:
  // `db` is the write-checked adapter.
  explicit AlbumSubFoldersRepository(std::shared_ptr<adapters::IDbAdapter> db);

  Result<std::vector<models::AlbumFolderInfo>> ForAlbum(const Context& ctx, int64_t album_id) override;
  Error ReplaceForAlbum(const Context& ctx, int64_t album_id, const models::Folders& folders) override;

 private:
  std::shared_ptr<adapters::IDbAdapter> db_;
  adapters::QueryAdapter<models::AlbumFolderInfo> q_;
};

}  // namespace hollvane::repositories
