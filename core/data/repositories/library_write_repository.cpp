/*
 * Keeps two facts in the database, which write scope is current and which lock file the library is
 * bound to, and checks both before a caller changes the library. Open overwrites the scope row
 * under a raised generation and then puts its own record through ReadAdmission, so opening and
 * later admission pass the same test. Because the generation moves with each successful open, a
 * record from an earlier open stops matching. Rebind leaves the scope values alone and changes the
 * lock identity, so it has to run before the Open that brings a new lock file.
 */
#include "core/data/repositories/library_write_repository.h"

#include "core/data/consts/errors.h"

namespace hollvane::repositories {

// ReadAdmission compares this text with SQL equality, so the form must stay the same for as long
// as a scope is stored: {5,3} gives "[5,3]" and does not match a stored "[3,5]".
std::string EncodeLibraryAlbums(const std::vector<int64_t>& albums) {
  std::string out = "[";
  for (size_t i = 0; i < albums.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(albums[i]);
  }
  out += ']';
  return out;
}

Result<LibraryWriteOpened> LibraryWriteRepository::Open(const Context& ctx,
                                                        const models::LibraryWriteOpen& request) {
  // Refused before the transaction starts, so a bad request cannot use up a generation or push out
  // the current scope.
  if (!request.Valid()) return consts::ErrWriteScopeStale;
  const std::string albums = EncodeLibraryAlbums(request.Albums);
  LibraryWriteOpened opened;
  // The base-class assignment copies the request's fields and leaves Generation alone; that is
  // filled from the row below.
  opened.Record.LibraryWriteOpen::operator=(request);
  Error err = db_->Transaction(ctx, [&](adapters::IDbTransaction& tx) -> Error {
    // Overwrites the previous scope without asking whether it was closed: the newest open wins.
    // With generation 1 stored, this writes 2 and the holder of 1 is stale.
    HV_RETURN_IF_ERROR(tx.Execute(ctx,
                                  "UPDATE library_write_scope SET generation = generation + 1, token = ?, "
                                  "albums = ?, operation_id = ? WHERE id = 1",
                                  {request.Token, albums, request.Operation}));
    // Read in the same transaction as the update, so this is the number just written and not that
    // of a later open.
    HV_RETURN_IF_ERROR(tx.Row(ctx, "SELECT generation FROM library_write_scope WHERE id = 1", {},
                              {&opened.Record.Generation}));
    // An identity already stored stays, even if it names another file; that mismatch is caught by
    // ReadAdmission next.
    HV_RETURN_IF_ERROR(
        tx.Execute(ctx, "INSERT OR IGNORE INTO library_lock_identity VALUES (1,?)", {request.Identity}));
    // The scope values were written a moment ago, so what can still refuse here is the lock
    // identity. An error also undoes the raised generation.
    HV_ASSIGN_OR_RETURN(opened.Pending, ReadAdmission(ctx, tx, opened.Record));
    return Error();
  });
  if (err) return err;
  return opened;
}

Error LibraryWriteRepository::Close(const Context& ctx, const models::LibraryWriteRecord& record) {
  if (!record.Valid()) return consts::ErrWriteScopeStale;
  // A late Close from a replaced holder matches no row and reports no error. The generation is
  // kept, so the next open still gets a number higher than this one.
  return db_->Execute(ctx,
                      "UPDATE library_write_scope SET token = NULL, albums = '[]', operation_id = '' "
                      "WHERE id = 1 AND generation = ? AND token = ?",
                      {record.Generation, record.Token});
}

Result<std::vector<models::LibraryWritePending>> LibraryWriteRepository::ReadAdmission(
    const Context& ctx, adapters::IDbTransaction& tx, const models::LibraryWriteRecord& record) {
  if (!record.Valid()) return consts::ErrWriteScopeStale;
  // A write that changes nothing: from here to the end of tx it holds the
  // database's write lock, so the check and the caller's writes see one state.
  HV_RETURN_IF_ERROR(tx.Execute(ctx, "UPDATE library_write_scope SET generation = generation WHERE id = 1", {}));
  // count(*) yields a row even when nothing matches, so a stale record shows up as 0 and not as a
  // missing row. A closed scope has a NULL token, which equals no value in SQL, so it gives 0 too.
  int64_t matching = 0;
  HV_RETURN_IF_ERROR(tx.Row(ctx,
                            "SELECT count(*) FROM library_write_scope WHERE id = 1 AND generation = ? "
                            "AND token = ? AND albums = ? AND operation_id = ?",
                            {record.Generation, record.Token, EncodeLibraryAlbums(record.Albums),
                             record.Operation},
                            {&matching}));
  if (matching != 1) return consts::ErrWriteScopeStale;
  // The stored identity is compared by lock file (device and inode), not as
  // text: its change-time fields move with a chmod or a touch of the file,
  // and a text match would then refuse every later scope for good.
  std::string stored;
  Error err = tx.Row(ctx, "SELECT identity FROM library_lock_identity WHERE id = 1", {}, {&stored});
  if (errors::Is(err, consts::ErrNotFound)) return consts::ErrWriteScopeStale;
  HV_RETURN_IF_ERROR(err);
  // For example, "5:7:100:1" and "5:7:200:9" are the same file, while "5:9:300:0" is another one.
  if (!models::SameLockFile(stored, record.Identity)) {
    return errors::Join(consts::ErrWriteScopeStale, consts::ErrLockFileReplaced);
  }

  std::string pending_json;
  // Aggregating into one JSON text fits the single-row read: an empty table gives "[]", not a
  // missing row.
  HV_RETURN_IF_ERROR(tx.Row(ctx,
                            "SELECT json_group_array(json_object('ID', operation_id, 'AlbumID', album_id)) "
                            "FROM library_moves",
                            {}, {&pending_json}));
  return models::DecodeLibraryWritePending(pending_json);
}

Result<std::string> LibraryWriteRepository::Rebind(const Context& ctx, const models::LibraryWriteOpen& request,
                                                   const std::function<bool(const std::string&)>& old_held) {
  if (!request.Valid()) return consts::ErrWriteScopeStale;
  std::string replaced;
  Error err = db_->Transaction(ctx, [&](adapters::IDbTransaction& tx) -> Error {
    // Holds the database's write lock from here: no other process opens a
    // scope or records a move while this decides.
    HV_RETURN_IF_ERROR(tx.Execute(ctx, "UPDATE library_write_scope SET generation = generation WHERE id = 1", {}));
    std::string stored;
    Error read = tx.Row(ctx, "SELECT identity FROM library_lock_identity WHERE id = 1", {}, {&stored});
    if (errors::Is(read, consts::ErrNotFound)) return Error();  // the next open records the first one
    HV_RETURN_IF_ERROR(read);
    if (models::SameLockFile(stored, request.Identity)) return Error();
    int64_t moves = 0;
    // With request.Operation "M", a pending move of "M" is not counted; with an empty one, it is
    // counted and refuses the rebind.
    HV_RETURN_IF_ERROR(tx.Row(ctx, "SELECT count(*) FROM library_moves WHERE operation_id <> ?",
                              {request.Operation}, {&moves}));
    if (moves > 0) {
      return errors::WrapWithMessage(
          consts::ErrLockFileReplaced,
          "the library's lock file was replaced while a move was left unfinished: restart Hollvane so that it "
          "finishes the move, then try again");
    }
    int64_t live = 0;
    HV_RETURN_IF_ERROR(tx.Row(ctx, "SELECT count(*) FROM library_write_scope WHERE id = 1 AND token IS NOT NULL",
                              {}, {&live}));
    // The order of the tests matters: calling an empty std::function would throw, so having nobody
    // to ask counts as still held. Without a live token the callback is not called at all. It runs
    // while this transaction holds the write lock, so it must not wait for another writer of this
    // database.
    if (live > 0 && (!old_held || old_held(stored))) {
      return errors::WrapWithMessage(
          consts::ErrLockFileReplaced,
          "the library's lock file was replaced while another running Hollvane may still be changing the "
          "library: close every other Hollvane, then try again");
    }
    HV_RETURN_IF_ERROR(
        tx.Execute(ctx, "UPDATE library_lock_identity SET identity = ? WHERE id = 1", {request.Identity}));
    // Set only after the update succeeded, so the early returns above leave it empty and the
    // caller can tell that nothing was replaced.
    replaced = stored;
    return Error();
  });
  if (err) return err;
  return replaced;
}

}  // namespace hollvane::repositories
