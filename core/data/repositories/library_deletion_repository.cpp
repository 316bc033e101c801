/*
 * Deletes an album, or chosen photos and folders of it, from the database and lists the paths
 * excluded for an album. Apply turns the change into a list of statements before it opens a
 * transaction. Inside, it reads the album's state again and runs the list only if the change still
 * matches, so a plan made on an older state deletes nothing.
 */
#include "core/data/repositories/library_deletion_repository.h"

#include <string>
#include <utility>
#include <vector>

#include "core/data/consts/errors.h"
#include "core/data/repositories/library_move_repository.h"

namespace hollvane::repositories {

using adapters::IDbTransaction;
using adapters::Statement;
using models::LibraryDeletionChange;

namespace {

// With DeleteAlbum set, the photo, folder and exclusion lists are ignored. Otherwise two photos,
// one folder, one exclusion and ClearSelection give five statements, in that order.
std::vector<Statement> DeletionStatements(const LibraryDeletionChange& change) {
  const int64_t album_id = change.Expected.ID;
  std::vector<Statement> out;
  if (change.DeleteAlbum) {
    out.push_back({"DELETE FROM albums WHERE id = ?", {album_id}});
  } else {
    for (const models::PhotoInfo& p : change.Photos) {
      // Album and path are matched besides the id, so a row that no longer sits where the plan saw
      // it is not deleted.
      out.push_back({"DELETE FROM photos WHERE id = ? AND album_id = ? AND rel_path = ?",
                     {p.ID, album_id, p.RelPath.str()}});
    }
    for (const models::AlbumFolderInfo& f : change.Folders) {
      out.push_back({"DELETE FROM album_subfolders WHERE id = ? AND album_id = ? AND rel_path = ?",
                     {f.ID, album_id, f.RelPath.str()}});
    }
    for (const models::ScanExclusion& e : change.Exclusions) {
      // OR IGNORE skips a row that would break a uniqueness constraint, leaving the stored one as
      // it is, where a plain INSERT would fail the whole change.
      out.push_back({"INSERT OR IGNORE INTO library_exclusions (album_id, rel_path, subtree) VALUES (?, ?, ?)",
                     {album_id, e.RelPath.str(), e.Subtree}});
    }
  }
  if (change.ClearSelection) {
    // Emptied only while it still names this album: the user may have
    // picked another one since the plan was made.
    out.push_back({"UPDATE app_state SET value = '' WHERE key = ? AND value = ?",
                   {"selected_album_id", std::to_string(album_id)}});
  }
  return out;
}

}  // namespace

// q_ is built from the member, since the parameter is empty after the move. This needs db_ to be
// declared before q_ in the class.
LibraryDeletionRepository::LibraryDeletionRepository(std::shared_ptr<adapters::IDbAdapter> db)
    : db_(std::move(db)), q_(db_) {}

Result<models::ScanExclusions> LibraryDeletionRepository::Exclusions(const Context& ctx, int64_t album_id) {
  HV_ASSIGN_OR_RETURN(
      std::vector<models::ScanExclusion> rows,
      q_.Rows(ctx, "SELECT rel_path, subtree FROM library_exclusions WHERE album_id = ?", {album_id},
              [](const adapters::QueryAdapter<models::ScanExclusion>::ScanRow& scan) -> Result<models::ScanExclusion> {
                std::string path;
                int64_t subtree = 0;
                HV_RETURN_IF_ERROR(scan({&path, &subtree}));
                // Only a stored 1 counts as true; any other number reads as false.
                return models::ScanExclusion{models::RelPath(std::move(path)), subtree == 1};
              }));
  return models::ScanExclusions(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

Error LibraryDeletionRepository::Apply(const Context& ctx, const LibraryDeletionChange& change) {
  if (!change.Valid()) return consts::ErrUnsafeDeletionPath;
  const std::vector<Statement> statements = DeletionStatements(change);
  return db_->Transaction(ctx, [&](IDbTransaction& tx) -> Error {
    // A write that changes nothing takes the write lock now, so that the
    // state read next is the one the deletions below change.
    HV_RETURN_IF_ERROR(
        tx.Execute(ctx, "UPDATE albums SET items_revision = items_revision WHERE id = ?", {change.Expected.ID}));
    // Routes the state query through tx, so it runs inside this transaction and under its lock.
    // The lambda holds tx by reference and must not outlive this call.
    const LibraryMoveRowFunc row = [&tx](const Context& c, std::string_view q, adapters::DbArgs a,
                                         adapters::DbDests d) { return tx.Row(c, q, a, d); };
    HV_ASSIGN_OR_RETURN(models::LibraryMoveState state, ReadLibraryMoveState(ctx, row, change.Expected.ID));
    if (!change.Matches(state)) return consts::ErrDeletionTargetChanged;
    for (const Statement& s : statements) {
      // The first failing statement leaves the lambda with its error, and the later ones are not
      // run.
      HV_RETURN_IF_ERROR(tx.Execute(ctx, s.SQL, s.Args));
    }
    return Error();
  });
}

}  // namespace hollvane::repositories
