/*
 * Turns album operations into SQL on the albums and album_subfolders tables and turns the rows
 * back into models. Reads share one column list and one scan function, which have to agree in
 * order. Writes go through one of two adapters: db_ for most, metadata_db_ for titles and missing
 * marks. Changes that need several statements are first collected in a list and then handed to
 * ExecuteTx in one call, so the order of that list is the order of execution. Times come from the
 * injected clock and are stored as text.
 */
#include "core/data/repositories/album_repository.h"

#include <set>
#include <utility>

#include "core/data/consts/errors.h"
#include "core/data/repositories/timefmt.h"

namespace hollvane::repositories {

using adapters::DbValue;
using adapters::Statement;
using models::AlbumFolderInfo;
using models::AlbumInfo;

namespace {

// The eleven columns are read by position, so a change here needs the same change in ScanAlbum.
// Callers append their own WHERE or ORDER BY.
constexpr const char* kAlbumSelect =
    "SELECT id, path, title, marker_id, dir_device, dir_inode, missing_since, scanned_at, created_at,"
    " revision, items_revision FROM albums";

Result<AlbumInfo> ScanAlbum(const adapters::QueryAdapter<AlbumInfo>::ScanRow& scan) {
  AlbumInfo a;
  // The three times are read as optional text because a column may be NULL, for example
  // missing_since on an album that is present; ScanTime then converts them.
  std::optional<std::string> missing, scanned, created;
  HV_RETURN_IF_ERROR(scan({&a.ID, &a.Path, &a.Title, &a.MarkerID, &a.DirDevice, &a.DirInode, &missing, &scanned,
                           &created, &a.Revision, &a.ItemsRevision}));
  a.MissingSince = ScanTime(missing);
  a.ScannedAt = ScanTime(scanned);
  a.CreatedAt = ScanTime(created);
  return a;
}

// No real path begins with a NUL byte, and the path column is unique, so an
// album parked here collides with nothing while paths are exchanged.
std::string ParkingPath(int64_t id) {
  // Built piece by piece because a literal that starts with a NUL would be taken as an empty C
  // string. Id 12 gives 14 bytes: NUL, the ten letters, NUL and "12". The id keeps albums parked
  // at the same time apart.
  std::string p;
  p += '\0';
  p += "relocating";
  p += '\0';
  p += std::to_string(id);
  return p;
}

}  // namespace

// q_ is built from the member db_, not from the parameter, which has been moved from by then. This
// relies on db_ being declared before q_.
AlbumRepository::AlbumRepository(std::shared_ptr<adapters::IDbAdapter> db,
                                 std::shared_ptr<adapters::IDbAdapter> metadata_db,
                                 std::shared_ptr<adapters::ITimeAdapter> clock)
    : db_(std::move(db)), metadata_db_(std::move(metadata_db)), q_(db_), clock_(std::move(clock)) {}

Result<int64_t> AlbumRepository::Add(const Context& ctx, const AlbumInfo& album) {
  Error err = db_->Execute(ctx,
                           "INSERT INTO albums (path, title, marker_id, dir_device, dir_inode, created_at)"
                           " VALUES (?, ?, ?, ?, ?, ?)",
                           {album.Path, album.Title, album.MarkerID, album.DirDevice, album.DirInode,
                            FormatTime(clock_->Now())});
  if (err) {
    // The cause is recognised by the engine's message text, so this check depends on that wording.
    // Other errors are returned unchanged.
    if (err.Message().find("UNIQUE constraint failed") != std::string::npos) {
      return errors::WrapWithMessage(errors::Join(consts::ErrAlreadyExists, err),
                                     consts::ErrAlreadyExists.Message() + ": " + err.Message());
    }
    return err;
  }
  int64_t id = 0;
  // The path is unique, so it identifies the row just inserted.
  HV_RETURN_IF_ERROR(db_->Row(ctx, "SELECT id FROM albums WHERE path = ?", {album.Path}, {&id}));
  return id;
}

// Conditions and arguments are added in the same order, since the placeholders are filled by
// position. Id 3 with a path gives "id = ? AND path = ?"; an id of 0 or below is left out.
Result<AlbumInfo> AlbumRepository::Album(const Context& ctx, int64_t id, const std::string& path) {
  std::string where;
  std::vector<DbValue> args;
  if (id > 0) {
    where = "id = ?";
    args.emplace_back(id);
  }
  if (!path.empty()) {
    if (!where.empty()) where += " AND ";
    where += "path = ?";
    args.emplace_back(path);
  }
  // Also keeps the query below from ending in a bare WHERE.
  if (where.empty()) return consts::ErrNotFound;
  HV_ASSIGN_OR_RETURN(auto rows, q_.Rows(ctx, std::string(kAlbumSelect) + " WHERE " + where, args, ScanAlbum));
  if (rows.empty()) return consts::ErrNotFound;
  return std::move(rows.front());
}

Result<std::vector<AlbumInfo>> AlbumRepository::All(const Context& ctx) {
  return q_.Rows(ctx, std::string(kAlbumSelect) + " ORDER BY title", {}, ScanAlbum);
}

// A new place means that the folder was found, so the missing mark is cleared in the same
// statement.
Error AlbumRepository::Relocate(const Context& ctx, int64_t id, const std::string& path,
                                std::optional<int64_t> device, std::optional<int64_t> inode) {
  return db_->Execute(
      ctx, "UPDATE albums SET path = ?, dir_device = ?, dir_inode = ?, missing_since = NULL WHERE id = ?",
      {path, device, inode, id});
}

// Uniqueness is checked at each statement, so albums 1 at /a and 2 at /b cannot swap directly:
// moving 1 to /b would fail while 2 is still there. All albums are parked first, which frees both
// paths, and then get their final ones, four statements in total.
Error AlbumRepository::RelocateMany(const Context& ctx, const std::vector<AlbumRelocation>& moves) {
  if (moves.empty()) return Error();
  std::vector<Statement> statements;
  statements.reserve(moves.size() * 2);
  for (const AlbumRelocation& m : moves) {
    statements.push_back({"UPDATE albums SET path = ? WHERE id = ?", {ParkingPath(m.ID), m.ID}});
  }
  for (const AlbumRelocation& m : moves) {
    statements.push_back(
        {"UPDATE albums SET path = ?, dir_device = ?, dir_inode = ?, missing_since = NULL WHERE id = ?",
         {m.Path, m.DirDevice, m.DirInode, m.ID}});
  }
  return db_->ExecuteTx(ctx, statements);
}

Error AlbumRepository::Rename(const Context& ctx, int64_t id, const std::string& title) {
  return metadata_db_->Execute(ctx, "UPDATE albums SET title = ? WHERE id = ?", {title, id});
}

Error AlbumRepository::SetMissingSince(const Context& ctx, int64_t id, bool missing) {
  if (missing) {
    // The IS NULL condition makes a second mark match no row: an album marked at 10:00 and again
    // at 11:00 keeps 10:00.
    return metadata_db_->Execute(ctx, "UPDATE albums SET missing_since = ? WHERE id = ? AND missing_since IS NULL",
                                 {FormatTime(clock_->Now()), id});
  }
  return metadata_db_->Execute(ctx, "UPDATE albums SET missing_since = NULL WHERE id = ?", {id});
}

Error AlbumRepository::SetScannedNow(const Context& ctx, int64_t id) {
  return db_->Execute(ctx, "UPDATE albums SET scanned_at = ? WHERE id = ?", {FormatTime(clock_->Now()), id});
}

Error AlbumRepository::Delete(const Context& ctx, int64_t id) {
  return db_->Execute(ctx, "DELETE FROM albums WHERE id = ?", {id});
}

AlbumSubFoldersRepository::AlbumSubFoldersRepository(std::shared_ptr<adapters::IDbAdapter> db)
    : db_(std::move(db)), q_(db_) {}

Result<std::vector<AlbumFolderInfo>> AlbumSubFoldersRepository::ForAlbum(const Context& ctx, int64_t album_id) {
  return q_.Rows(ctx, "SELECT id, album_id, rel_path FROM album_subfolders WHERE album_id = ?", {album_id},
                 [](const auto& scan) -> Result<AlbumFolderInfo> {
                   AlbumFolderInfo f;
                   std::string rel;
                   HV_RETURN_IF_ERROR(scan({&f.ID, &f.AlbumID, &rel}));
                   f.RelPath = models::RelPath(std::move(rel));
                   return f;
                 });
}

// Writes only the difference. With a and b stored and b and c given, it deletes a and inserts c,
// while b keeps its row and id.
Error AlbumSubFoldersRepository::ReplaceForAlbum(const Context& ctx, int64_t album_id,
                                                 const models::Folders& folders) {
  HV_ASSIGN_OR_RETURN(auto stored, ForAlbum(ctx, album_id));
  std::set<std::string> stored_paths, given_paths;
  for (const auto& f : stored) stored_paths.insert(f.RelPath.str());
  for (const auto& p : folders) given_paths.insert(p.str());
  std::vector<Statement> statements;
  for (const auto& f : stored) {
    if (!given_paths.count(f.RelPath.str())) {
      statements.push_back({"DELETE FROM album_subfolders WHERE id = ?", {f.ID}});
    }
  }
  for (const auto& p : folders) {
    if (!stored_paths.count(p.str())) {
      statements.push_back({"INSERT INTO album_subfolders (album_id, rel_path) VALUES (?, ?)", {album_id, p.str()}});
    }
  }
  // With equal lists no row is touched, so the revision triggers have nothing to react to.
  if (statements.empty()) return Error();
  return db_->ExecuteTx(ctx, statements);
}

}  // namespace hollvane::repositories
