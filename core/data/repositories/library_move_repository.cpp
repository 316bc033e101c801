#include "core/data/repositories/library_move_repository.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/data/consts/errors.h"

namespace hollvane::repositories {

using adapters::DbDests;
using adapters::IDbTransaction;
using models::LibraryMoveOperation;
using models::LibraryMoveState;

namespace {

// The largest step of a publication that did not fit one transaction.
constexpr size_t kPublishStepRows = 1024;

// The whole album as one JSON text. Each list is wrapped in json() so that it
// is embedded as an array, not as a string holding one.
constexpr const char* kStateQuery =
    "SELECT json_object("
    "'album_id', a.id, 'revision', a.revision, 'items_revision', a.items_revision, 'root', a.path,"
    " 'Device', a.dir_device, 'Inode', a.dir_inode,"
    " 'photos', json((SELECT json_group_array(json_object('id', p.id, 'rel_path', p.rel_path,"
    " 'hash', p.file_hash, 'missing', p.missing_since))"
    " FROM (SELECT id, rel_path, file_hash, missing_since FROM photos WHERE album_id = a.id ORDER BY id) p)),"
    " 'folders', json((SELECT json_group_array(json_object('ID', f.id, 'AlbumID', f.album_id,"
    " 'RelPath', f.rel_path))"
    " FROM (SELECT id, album_id, rel_path FROM album_subfolders WHERE album_id = a.id ORDER BY id) f)),"
    " 'exclusions', json((SELECT json_group_array(json_object('RelPath', e.rel_path,"
    " 'Subtree', json(CASE WHEN e.subtree = 1 THEN 'true' ELSE 'false' END)))"
    " FROM (SELECT rel_path, subtree FROM library_exclusions WHERE album_id = a.id"
    " ORDER BY rel_path, subtree) e)))"
    " FROM albums a WHERE a.id = ?";

LibraryMoveRowFunc TxRow(IDbTransaction& tx) {
  return [&tx](const Context& ctx, std::string_view query, adapters::DbArgs args, DbDests dest) {
    return tx.Row(ctx, query, args, dest);
  };
}

LibraryMoveRowFunc AdapterRow(adapters::IDbAdapter& db) {
  return [&db](const Context& ctx, std::string_view query, adapters::DbArgs args, DbDests dest) {
    return db.Row(ctx, query, args, dest);
  };
}

// A stored journal is trusted only when it decodes and agrees with its row;
// anything else needs a person to look at it, so it is never acted on.
Result<LibraryMoveOperation> DecodeMove(const std::string& id, int64_t album_id, int64_t version,
                                        const std::string& phase, const std::string& snapshot) {
  auto decoded = models::DecodeLibraryMoveOperation(snapshot);
  if (!decoded.ok()) return errors::Join(consts::ErrMoveRecoveryRequired, decoded.error());
  LibraryMoveOperation op = std::move(decoded).value();
  const bool known_phase = phase == models::LibraryMovePrepared || phase == models::LibraryMovePublished;
  if (op.ID != id || op.AlbumID != album_id || op.Version != version || !op.Valid() || !known_phase) {
    return consts::ErrMoveRecoveryRequired;
  }
  op.Phase = phase;
  return op;
}

// `stored`, when given, receives the snapshot text as stored.
Result<LibraryMoveOperation> ReadMove(const Context& ctx, const LibraryMoveRowFunc& row, const std::string& id,
                                      std::string* stored = nullptr) {
  int64_t album_id = 0;
  int64_t version = 0;
  std::string phase;
  std::string snapshot;
  Error err = row(ctx, "SELECT album_id,version,phase,snapshot FROM library_moves WHERE operation_id = ?", {id},
                  {&album_id, &version, &phase, &snapshot});
  if (err) return err;
  auto op = DecodeMove(id, album_id, version, phase, snapshot);
  if (stored) *stored = std::move(snapshot);
  return op;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// How far a publication got: the album is the journal's Before with some
// photo and folder rows already at their After path (and the items revision
// raised by exactly that many), or nullopt when it is anything else.
// Exclusions move only in the last step, so they must still be Before's.
std::optional<int64_t> PublishedRows(const LibraryMoveState& s, const LibraryMoveOperation& j) {
  const LibraryMoveState& b = j.Before;
  const LibraryMoveState& a = j.After;
  if (s.AlbumID != b.AlbumID || s.Revision != b.Revision || s.Root != b.Root || s.Device != b.Device ||
      s.Inode != b.Inode || s.Photos.size() != b.Photos.size() || s.Folders.size() != b.Folders.size()) {
    return std::nullopt;
  }
  LibraryMoveState exclusions_only = b;
  exclusions_only.Exclusions = s.Exclusions;
  if (!exclusions_only.Equal(b)) return std::nullopt;
  int64_t done = 0;
  for (size_t i = 0; i < s.Photos.size(); ++i) {
    if (s.Photos[i] == b.Photos[i]) continue;
    if (s.Photos[i] != a.Photos[i]) return std::nullopt;
    ++done;
  }
  for (size_t i = 0; i < s.Folders.size(); ++i) {
    if (s.Folders[i] == b.Folders[i]) continue;
    if (s.Folders[i] != a.Folders[i]) return std::nullopt;
    ++done;
  }
  if (s.ItemsRevision != b.ItemsRevision + done) return std::nullopt;
  return done;
}

size_t RowsToWrite(const LibraryMoveState& now, const LibraryMoveOperation& j) {
  size_t n = 0;
  for (size_t i = 0; i < now.Photos.size(); ++i) n += now.Photos[i].RelPath != j.After.Photos[i].RelPath;
  for (size_t i = 0; i < now.Folders.size(); ++i) n += now.Folders[i].RelPath != j.After.Folders[i].RelPath;
  return n;
}

// Rewrites at most `limit` photo and folder rows that are not yet at their
// new path.
Error WriteRows(const Context& ctx, IDbTransaction& tx, const LibraryMoveState& now,
                         const LibraryMoveOperation& j, size_t limit) {
  size_t written = 0;
  for (size_t i = 0; i < now.Photos.size() && written < limit; ++i) {
    const models::LibraryMovePhoto& want = j.After.Photos[i];
    if (now.Photos[i].RelPath == want.RelPath) continue;
    const std::string& path = want.RelPath.str();
    HV_RETURN_IF_ERROR(tx.Execute(ctx,
                                  "UPDATE photos SET rel_path = ?, folder = ?, filename = ?"
                                  " WHERE id = ? AND album_id = ?",
                                  {path, FolderOf(path), FileNameOf(path), want.ID, j.AlbumID}));
    ++written;
  }
  for (size_t i = 0; i < now.Folders.size() && written < limit; ++i) {
    const models::AlbumFolderInfo& want = j.After.Folders[i];
    if (now.Folders[i].RelPath == want.RelPath) continue;
    HV_RETURN_IF_ERROR(tx.Execute(ctx, "UPDATE album_subfolders SET rel_path = ? WHERE id = ? AND album_id = ?",
                                  {want.RelPath.str(), want.ID, j.AlbumID}));
    ++written;
  }
  return Error();
}

Error WriteExclusions(const Context& ctx, IDbTransaction& tx, const models::LibraryMovePublication& p,
                      int64_t album_id) {
  for (const models::LibraryMoveExclusionChange& change : p.Exclusions) {
    HV_RETURN_IF_ERROR(tx.Execute(ctx,
                                  "UPDATE library_exclusions SET rel_path = ?"
                                  " WHERE album_id = ? AND rel_path = ? AND subtree = ?",
                                  {change.After.RelPath.str(), album_id, change.Before.RelPath.str(),
                                   change.Before.Subtree}));
  }
  return Error();
}

// A publication step's answer: whether the journal is published now.
struct PublishStep {
  bool published = false;
};

// One transaction of a publication: proves the album against the journal,
// rewrites up to `limit` rows and, once every row is at its new path, the
// exclusions and the phase.
Result<PublishStep> PublishSome(const Context& ctx, adapters::IDbAdapter& db,
                                const models::LibraryMovePublication& publication, size_t limit) {
  PublishStep step;
  Error err = db.Transaction(ctx, [&](IDbTransaction& tx) -> Error {
    step = PublishStep{};
    std::string snapshot;
    HV_ASSIGN_OR_RETURN(LibraryMoveOperation journal, ReadMove(ctx, TxRow(tx), publication.ID, &snapshot));
    if (!publication.Matches(journal)) return consts::ErrItemChanged;
    HV_ASSIGN_OR_RETURN(LibraryMoveState state, ReadLibraryMoveState(ctx, TxRow(tx), journal.AlbumID));
    if (journal.Phase == models::LibraryMovePublished) {
      step.published = true;
      return state.Equal(journal.After) ? Error() : consts::ErrItemChanged;
    }
    if (!PublishedRows(state, journal)) return consts::ErrItemChanged;
    const size_t pending = RowsToWrite(state, journal);
    // Every row written below runs admission triggers that look the journal
    // row up, and SQLite reads a row's whole overflowing payload to find it:
    // with a journal of a large tree that makes the rewrite quadratic. So
    // the snapshot is parked while the rows are written and put back, word
    // for word, before this transaction commits; nobody sees the placeholder.
    HV_RETURN_IF_ERROR(
        tx.Execute(ctx, "UPDATE library_moves SET snapshot = '{}' WHERE operation_id = ?", {publication.ID}));
    HV_RETURN_IF_ERROR(WriteRows(ctx, tx, state, journal, limit));
    std::string phase = journal.Phase;
    if (pending <= limit) {
      HV_RETURN_IF_ERROR(WriteExclusions(ctx, tx, publication, journal.AlbumID));
      HV_ASSIGN_OR_RETURN(LibraryMoveState after, ReadLibraryMoveState(ctx, TxRow(tx), journal.AlbumID));
      if (!after.Equal(journal.After)) return consts::ErrItemChanged;
      phase = std::string(models::LibraryMovePublished);
      step.published = true;
    }
    // Otherwise more rows are to go: this step commits, the next reads the
    // state afresh.
    return tx.Execute(ctx, "UPDATE library_moves SET phase = ?, snapshot = ? WHERE operation_id = ?",
                      {phase, snapshot, publication.ID});
  });
  if (err) return err;
  return step;
}

bool OutOfTime(const Error& err) { return errors::Is(err, context_errors::ErrDeadlineExceeded); }

}  // namespace

Result<LibraryMoveState> ReadLibraryMoveState(const Context& ctx, const LibraryMoveRowFunc& row, int64_t album_id) {
  std::string json;
  Error err = row(ctx, kStateQuery, {album_id}, {&json});
  if (err) return err;
  return models::DecodeLibraryMoveState(json);
}

LibraryMoveRepository::LibraryMoveRepository(std::shared_ptr<adapters::IDbAdapter> db) : db_(std::move(db)), q_(db_) {}

Result<LibraryMoveState> LibraryMoveRepository::State(const Context& ctx, int64_t album_id) {
  return ReadLibraryMoveState(ctx, AdapterRow(*db_), album_id);
}

Result<LibraryMoveOperation> LibraryMoveRepository::ByID(const Context& ctx, const std::string& id) {
  return ReadMove(ctx, AdapterRow(*db_), id);
}

Result<std::vector<LibraryMoveOperation>> LibraryMoveRepository::Pending(const Context& ctx) {
  return q_.Rows(ctx, "SELECT operation_id,album_id FROM library_moves ORDER BY operation_id", {},
                 [](const adapters::QueryAdapter<LibraryMoveOperation>::ScanRow& scan) -> Result<LibraryMoveOperation> {
                   LibraryMoveOperation op;
                   HV_RETURN_IF_ERROR(scan({&op.ID, &op.AlbumID}));
                   return op;
                 });
}

Error LibraryMoveRepository::Prepare(const Context& ctx, const LibraryMoveOperation& operation) {
  if (!operation.Valid() || operation.Phase != models::LibraryMovePrepared) return consts::ErrUnsafeMove;
  HV_ASSIGN_OR_RETURN(std::string json, models::EncodeLibraryMoveOperation(operation));
  return db_->Transaction(ctx, [&](IDbTransaction& tx) -> Error {
    // A journal is only worth writing when the commit that stores it
    // survives a power cut; otherwise recovery could find the disk moved and
    // no record of why.
    int64_t synchronous = -1;
    HV_RETURN_IF_ERROR(tx.Row(ctx, "PRAGMA synchronous", {}, {&synchronous}));
    if (synchronous != 2) return consts::ErrMoveUnsupported;
    HV_ASSIGN_OR_RETURN(LibraryMoveState state, ReadLibraryMoveState(ctx, TxRow(tx), operation.AlbumID));
    if (!state.Equal(operation.Before)) return consts::ErrItemChanged;
    return tx.Execute(ctx,
                      "INSERT INTO library_moves (operation_id,album_id,version,phase,snapshot) VALUES (?,?,?,?,?)",
                      {operation.ID, operation.AlbumID, operation.Version, operation.Phase, json});
  });
}

Error LibraryMoveRepository::Publish(const Context& ctx, const models::LibraryMovePublication& publication) {
  // One transaction normally. A move too large to rewrite within the
  // adapter's time limit would otherwise fail the same way on every
  // recovery and block its album for good, so it continues in smaller steps,
  // each proving that the album holds nothing but this publication's rows.
  size_t limit = publication.Photos.size() + publication.Folders.size() + 1;
  for (;;) {
    auto step = PublishSome(ctx, *db_, publication, limit);
    if (step.ok()) {
      if (step.value().published) return Error();
      continue;
    }
    if (!OutOfTime(step.error()) || ctx.Err() || limit == 1) return step.error();
    limit = std::max<size_t>(1, std::min(limit / 2, kPublishStepRows));
  }
}

Error LibraryMoveRepository::Finish(const Context& ctx, const models::LibraryMoveCompletion& completion) {
  if (!completion.Valid()) return consts::ErrUnsafeMove;
  return db_->Transaction(ctx, [&](IDbTransaction& tx) -> Error {
    auto journal = ReadMove(ctx, TxRow(tx), completion.ID);
    if (!journal.ok()) {
      return errors::Is(journal.error(), consts::ErrNotFound) ? Error() : journal.error();
    }
    if (!completion.Matches(journal.value())) return consts::ErrItemChanged;
    HV_ASSIGN_OR_RETURN(LibraryMoveState state, ReadLibraryMoveState(ctx, TxRow(tx), journal.value().AlbumID));
    if (!state.Equal(completion.State)) return consts::ErrItemChanged;
    return tx.Execute(ctx, "DELETE FROM library_moves WHERE operation_id = ?", {completion.ID});
  });
}

}  // namespace hollvane::repositories
