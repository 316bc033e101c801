/*
 * Writes a backup payload's records into the library database, reusing rows that already match and
 * inserting the rest. RestoreBackupPayload runs the steps in one transaction, and they share a
 * MergeState. The steps for albums, photos, people and faces each fill a map from backup id to
 * library id, for matched and inserted rows alike. Later steps find their parents through those
 * maps, so parents must be merged before the records that refer to them.
 */
#include "core/usecases/backup/backup_restore_merge.h"

#include <map>

#include "core/data/consts/errors.h"
#include "core/data/models/embedding.h"
#include "core/data/models/rel_path.h"

namespace hollvane::usecases {

namespace {

struct MergeState {
  const BackupRestoreMergeInput& in;
  const adapters::IEmbeddingSerializerAdapter* embeddings;
  std::map<int64_t, int64_t> albumIDs, photoIDs, personIDs, faceIDs;
  models::BackupRestoreStats counts;
};

// The backup's id when the table does not use it, else one past the largest.
int64_t MergeNewID(const Context& ctx, adapters::IDbTransaction& tx, const std::string& table, int64_t wanted) {
  // Starts as taken, so a count query that fails leads to a fresh id and not to reuse of the
  // wanted one.
  int64_t taken = 1;
  if (wanted > 0) (void)tx.Row(ctx, "SELECT COUNT(*) FROM " + table + " WHERE id = ?", {wanted}, {&taken});
  if (wanted > 0 && taken == 0) return wanted;
  // Ids are checked row by row, after earlier inserts. If 10 is the largest id in use and the
  // backup brings new records 10 and 11, the first becomes 11, and the second then finds 11 taken
  // and becomes 12.
  int64_t next = 1;
  (void)tx.Row(ctx, "SELECT COALESCE(MAX(id), 0) + 1 FROM " + table, {}, {&next});
  return next;
}

const std::string& MergeTime(const MergeState& s, const std::string& created) {
  return created.empty() ? s.in.now : created;
}

Error MergeAlbums(const Context& ctx, adapters::IDbTransaction& tx, MergeState& s) {
  for (const auto& a : s.in.payload.Albums) {
    int64_t id = 0;
    // Row gives no error when it has read a row, so this branch is the match. Two payload albums
    // with one path share an id, because the second finds the row the first inserted.
    if (!tx.Row(ctx, "SELECT id FROM albums WHERE path = ?", {a.Path}, {&id})) {
      s.albumIDs[a.ID] = id;
      continue;
    }
    id = MergeNewID(ctx, tx, "albums", a.ID);
    HV_RETURN_IF_ERROR(tx.Execute(ctx, "INSERT INTO albums (id, path, title, marker_id, created_at) VALUES (?, ?, ?, ?, ?)",
                                  {id, a.Path, a.Title, a.MarkerID, MergeTime(s, a.CreatedAt)}));
    s.albumIDs[a.ID] = id;
    ++s.counts.RestoredAlbums;
  }
  return {};
}

Error MergePhotos(const Context& ctx, adapters::IDbTransaction& tx, MergeState& s) {
  for (const auto& p : s.in.payload.Photos) {
    auto album = s.albumIDs.find(p.AlbumID);
    // Without a mapped album there is no valid album_id to write, so the photo is left out, and
    // its faces with it.
    if (album == s.albumIDs.end()) continue;
    int64_t id = 0;
    if (!tx.Row(ctx, "SELECT id FROM photos WHERE album_id = ? AND rel_path = ?", {album->second, p.RelPath}, {&id})) {
      s.photoIDs[p.ID] = id;
      continue;
    }
    id = MergeNewID(ctx, tx, "photos", p.ID);
    // The folder is what stands before the last slash: "x/y/n.jpg" gives "x/y", while "a.jpg" has
    // no slash and gives an empty folder.
    size_t slash = p.RelPath.rfind('/');
    std::string folder = slash == std::string::npos ? "" : p.RelPath.substr(0, slash);
    HV_RETURN_IF_ERROR(tx.Execute(ctx,
                                  "INSERT INTO photos (id, album_id, rel_path, folder, filename, width, height, "
                                  "file_hash, taken_at, scanned_at, faces_scanned_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                  {id, album->second, p.RelPath, folder, p.Filename, p.Width, p.Height, p.FileHash,
                                   p.TakenAt, p.ScannedAt, p.FacesScannedAt}));
    s.photoIDs[p.ID] = id;
    ++s.counts.RestoredPhotos;
  }
  return {};
}

Error MergePeople(const Context& ctx, adapters::IDbTransaction& tx, MergeState& s) {
  for (const auto& p : s.in.payload.People) {
    int64_t id = 0;
    std::string notes;
    // Patronymic and maiden name take no part in the match, so two backup people who differ only
    // there end on one row.
    if (!tx.Row(ctx, "SELECT id, notes FROM people WHERE last_name = ? AND first_name = ? AND born = ?",
                {p.LastName, p.FirstName, p.Born}, {&id, &notes})) {
      s.personIDs[p.ID] = id;
      if (!p.Notes.empty() && notes.empty()) {
        (void)tx.Execute(ctx, "UPDATE people SET notes = ? WHERE id = ? AND notes = ''", {p.Notes, id});
        ++s.counts.UpdatedPeople;
      }
      continue;
    }
    id = MergeNewID(ctx, tx, "people", p.ID);
    HV_RETURN_IF_ERROR(tx.Execute(ctx,
                                  "INSERT INTO people (id, last_name, first_name, patronymic, maiden_name, sex, born, "
                                  "died, birthplace, notes, created_at, deceased) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                  {id, p.LastName, p.FirstName, p.Patronymic, p.MaidenName, p.Sex, p.Born, p.Died,
                                   p.Birthplace, p.Notes, MergeTime(s, p.CreatedAt), p.Deceased}));
    s.personIDs[p.ID] = id;
    ++s.counts.RestoredPeople;
  }
  return {};
}

Error MergeFaces(const Context& ctx, adapters::IDbTransaction& tx, MergeState& s) {
  for (const auto& f : s.in.payload.Faces) {
    auto photo = s.photoIDs.find(f.PhotoID);
    if (photo == s.photoIDs.end()) continue;
    int64_t id = 0;
    // If several faces on the photo have the same box, the lowest id is taken, which keeps the
    // mapping stable.
    Error found = tx.Row(ctx, "SELECT id FROM faces WHERE photo_id = ? AND x = ? AND y = ? AND w = ? AND h = ? ORDER BY id LIMIT 1",
                         {photo->second, f.X, f.Y, f.W, f.H}, {&id});
    if (!found) {
      s.faceIDs[f.ID] = id;
      continue;
    }
    // Only a missing row leads on to the insert. Any other error ends the merge, since inserting
    // after a failed lookup could add the same face twice.
    if (!errors::Is(found, consts::ErrNotFound)) return found;
    // The person is optional, unlike the photo: an id with no mapping leaves this null and the
    // face is still restored, unassigned.
    std::optional<int64_t> person;
    if (f.PersonID)
      if (auto it = s.personIDs.find(*f.PersonID); it != s.personIDs.end()) person = it->second;
    models::Bytes blob;
    if (s.embeddings) {
      // Zeroed first and filled up to the shorter length, so a short list is padded with zeros and
      // surplus values are dropped.
      models::Embedding e{};
      for (size_t i = 0; i < e.size() && i < f.Embedding.size(); ++i) e[i] = f.Embedding[i];
      std::vector<uint8_t> b = s.embeddings->ToBlob(e);
      blob.assign(b.begin(), b.end());
    }
    id = MergeNewID(ctx, tx, "faces", f.ID);
    HV_RETURN_IF_ERROR(tx.Execute(ctx,
                                  "INSERT INTO faces (id, photo_id, person_id, x, y, w, h, embedding, created_at) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                  {id, photo->second, person, f.X, f.Y, f.W, f.H, blob, MergeTime(s, f.CreatedAt)}));
    s.faceIDs[f.ID] = id;
    ++s.counts.RestoredFaces;
  }
  return {};
}

Error MergeRejections(const Context& ctx, adapters::IDbTransaction& tx, MergeState& s) {
  for (const auto& r : s.in.payload.FaceRejections) {
    auto face = s.faceIDs.find(r.FaceID);
    auto person = s.personIDs.find(r.PersonID);
    // Both ends must be mapped, or the row would point at a face or person the library does not
    // have.
    if (face == s.faceIDs.end() || person == s.personIDs.end()) continue;
    HV_RETURN_IF_ERROR(tx.Execute(ctx, "INSERT OR IGNORE INTO face_rejections (face_id, person_id, rejected_at) VALUES (?, ?, ?)",
                                  {face->second, person->second, s.in.now}));
    ++s.counts.RestoredFaceRejections;
  }
  return {};
}

Error MergeSubfolders(const Context& ctx, adapters::IDbTransaction& tx, MergeState& s) {
  // Goes through the payload and not photoIDs, so photos that were already in the library give
  // their folders too. A photo in "x/y" records both "x" and "x/y"; one at the album's root
  // records nothing.
  for (const auto& p : s.in.payload.Photos) {
    auto album = s.albumIDs.find(p.AlbumID);
    models::RelPath folder = models::RelPath(p.RelPath).Folder();
    if (album == s.albumIDs.end() || folder.empty()) continue;
    for (const models::RelPath& f : models::WithAncestors({folder}))
      HV_RETURN_IF_ERROR(tx.Execute(ctx, "INSERT OR IGNORE INTO album_subfolders (album_id, rel_path) VALUES (?, ?)",
                                    {album->second, f.str()}));
  }
  return {};
}

}  // namespace

Error RestoreBackupPayload(const Context& ctx, adapters::IDbAdapter& db,
                           const adapters::IEmbeddingSerializerAdapter* embeddings, const BackupRestoreMergeInput& in,
                           models::BackupRestoreStats& stats) {
  MergeState s{in, embeddings, {}, {}, {}, {}, {}};
  HV_RETURN_IF_ERROR(db.Transaction(ctx, [&](adapters::IDbTransaction& tx) -> Error {
    // A retried transaction starts again from nothing.
    s.albumIDs.clear(), s.photoIDs.clear(), s.personIDs.clear(), s.faceIDs.clear();
    s.counts = {};
    HV_RETURN_IF_ERROR(MergeAlbums(ctx, tx, s));
    HV_RETURN_IF_ERROR(MergePhotos(ctx, tx, s));
    HV_RETURN_IF_ERROR(MergePeople(ctx, tx, s));
    HV_RETURN_IF_ERROR(MergeFaces(ctx, tx, s));
    HV_RETURN_IF_ERROR(MergeRejections(ctx, tx, s));
    if (in.selected) HV_RETURN_IF_ERROR(MergeSubfolders(ctx, tx, s));
    return {};
  }));
  // Reached only once the transaction has succeeded. The counts are added, not assigned, so the
  // caller's earlier totals are kept.
  stats.RestoredAlbums += s.counts.RestoredAlbums;
  stats.RestoredPhotos += s.counts.RestoredPhotos;
  stats.RestoredPeople += s.counts.RestoredPeople;
  stats.UpdatedPeople += s.counts.UpdatedPeople;
  stats.RestoredFaces += s.counts.RestoredFaces;
  stats.RestoredFaceRejections += s.counts.RestoredFaceRejections;
  return {};
}

}  // namespace hollvane::usecases
